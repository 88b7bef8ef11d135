// Stock movements of a sales document's product lines: whether and when a
// document moves stock, the movement's origin and note, and the one request
// that moves all lines at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"
#include "types/time.h"

namespace dv::pedido {

// linhas: pointers into doc's product lines (their flags are updated).
absl::Status AddMovimentoEstoque(Service& s, const Context& ctx, const ::pedido::Pedido& doc,
                                 const std::vector<::pedido::Produto*>& linhas, bool saida,
                                 std::string_view obs);
// True when the company's stock leaves at closing.
absl::StatusOr<bool> BaixaEstoqueNoFechamentoCfg(const Service& s, const Context& ctx);
bool BaixaEstoque(const ::pedido::Pedido& doc);
bool SaiDoEstoqueNaCriacao(const Context& ctx, const models::TokenInterno& token,
                           const ::pedido::Pedido& doc);
std::string OrigemMovimentoEstoque(const ::pedido::Pedido* doc);
std::string ObsMovimentoEstoque(const ::pedido::Pedido& doc, std::string_view texto);
// When a sale happened: its closing (else creation) moment for a sync upload;
// now otherwise.
types::Time MomentoDaVenda(const Context& ctx, const models::TokenInterno& token,
                           const ::pedido::Pedido& doc);

// Outside a sync upload, for a document whose stock leaves at creation in a
// company that moves stock per item: the negative-stock rule's messages go
// into v. Only the configuration check fails.
absl::Status ValidaEstoqueDoPedidoDoCarrinho(Service& s, const Context& ctx,
                                             validation::Validation& v,
                                             const ::pedido::Pedido& doc);

}  // namespace dv::pedido
