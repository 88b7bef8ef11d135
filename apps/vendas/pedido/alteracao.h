// Change control of stored sales documents: a closed or cancelled document is
// compared field by field (in the schema's declaration order) with its new
// version; free fields pass, a few pass with the "Altera documento fechado"
// permission, everything else is refused. An open document waiting for a
// discount approval keeps its customer, seller, lines and values.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"
#include "validation/validation.h"

namespace dv::pedido {

inline constexpr char kPermissaoAlteraFechadoPedido[] = "vendas.pedido.altera_fechado";
inline constexpr char kPermissaoAlteraFechadoOs[] = "vendas.os.altera_fechado";

// Whether the request's user holds key. The terminal's operator sessions
// carry no source: their own group permissions decide, as for the web screens.
bool TemPermissao(const Service& s, const Context& ctx, std::string_view key);

// A normalised deep copy for comparison: display-only and derived values
// cleared, so a difference in them alone is never a change.
::pedido::Pedido PreparaPedidoParaComparacao(const ::pedido::Pedido& doc);
// A new empty document carrying only field's value; an empty sub-record
// reads as a missing one.
::pedido::Pedido IsolaCampoPedido(const ::pedido::Pedido& doc, std::string_view field);
// Changed fields as (need the permission, locked), in schema order.
std::pair<std::vector<std::string>, std::vector<std::string>> ClassificaCamposAlterados(
    const ::pedido::Pedido& stored, const ::pedido::Pedido& novo);
// Labels of the fields joined by ", " (a field without label keeps its name).
std::string RotulaCamposPedido(const std::vector<std::string>& fields);

// The rules on the new version of a stored document: messages for a closed
// one go to v; the guards of an open one (when guarda_andamento) fail at once.
absl::Status ValidaAlteracaoPedido(Service& s, const Context& ctx, validation::Validation& v,
                                   const ::pedido::Pedido& novo, bool guarda_andamento);
// Whether every new version of a document stored as `stored` passes
// ValidaAlteracaoPedido: open, at no follow-up stage, awaiting no release.
bool AlteracaoLivre(const ::pedido::Pedido& stored);

}  // namespace dv::pedido
