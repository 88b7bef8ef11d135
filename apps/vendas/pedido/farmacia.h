// Pharmacy prescriptions: a sale of antimicrobials (class 1) or of medicines
// under special control (class 2) needs a batch on each such line, one kind
// of prescription for the whole sale, and the prescription's prescriber,
// buyer and patient data. Checked when the sale is closed.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "absl/status/statusor.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"
#include "validation/validation.h"

namespace dv::pedido {

inline constexpr int kClasseAntimicrobiano = 1;
inline constexpr int kClasseControleEspecial = 2;
inline constexpr int kReceitaAntimicrobiano = 5;

// The catalogue products of the document's lines by id (repeats and empty ids
// skipped, in line order); no lookup when no line names a product.
absl::StatusOr<std::map<std::string, ::produto::Produto>> ProdutosDoPedidoMapById(
    Service& s, const Context& ctx, const ::pedido::Pedido& doc);

// The line's therapeutic class and prescription kind, completed from its
// catalogue product (null when unknown).
std::pair<int, int> ClasseEReceituarioDoItem(const ::pedido::Produto& linha,
                                             const ::produto::Produto* produto);

// The prescription checks of doc into v.
void ValidaFarmacia(const Context& ctx, validation::Validation& v, const ::pedido::Pedido& doc,
                    const std::map<std::string, ::produto::Produto>& produtos);

// A required prescription text of at most max code points.
void ExigeTextoReceita(validation::Validation& v, std::string_view campo, std::string_view texto,
                       int max);
void ValidaPrescritorFarmacia(validation::Validation& v, const ::pedido::FarmaciaReceita& r,
                              bool controleEspecial);
void ValidaCompradorFarmacia(validation::Validation& v, const ::pedido::FarmaciaReceita& r);
void ValidaPacienteFarmacia(validation::Validation& v, const ::pedido::FarmaciaReceita& r);

}  // namespace dv::pedido
