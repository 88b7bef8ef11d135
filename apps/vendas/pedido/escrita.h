// The write hooks of the sales documents: the defaults a create gets, what an
// update may copy over the stored document (and when the totals stay frozen),
// and what a delete undoes first.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "apps/eventbus/eventbus.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido {

// The defaults of a new document: situation "PENDENTE" unless given, the
// kind's code, the organisation, the times.
void DefaultsDaCriacao(const Service& s, const Context& ctx, ::pedido::Pedido& doc);

// The update copy: R's fields copied into S by the copy rules. With a
// non-empty mask only the masked top-level fields are copied (a masked PUT of
// `obs` leaves the customer as stored).
void CopiaAlteracao(const Context& ctx, const models::TokenInterno& token, ::pedido::Pedido& stored,
                    const ::pedido::Pedido& novo, const std::vector<std::string>& mask);

// The update hook on the stored document S and the request.
absl::Status AntesDeAtualizar(Service& s, const Context& ctx, ::pedido::Pedido& stored,
                              ::pedido::UpdatePedidoRequest& req);
// The approval marks of an open document; skipped (and logged) while the
// company's configuration cannot be read on this terminal.
absl::Status MarcaLiberacaoNoCaixa(const Service& s, const Context& ctx, ::pedido::Pedido& doc);
// A line added without a document opens one: the create hooks number and
// check it, and `doc` becomes the document as stored.
absl::Status CriaDocumentoDaLinha(Service& s, const Context& ctx, ::pedido::Pedido& doc);

// The situation a document had before its update, kept from the update's
// before-hook to its after-hook within one request.
struct MarcadorDeSituacao {
  mutable std::string anterior;
};
// The request context of an update, carrying an empty marker.
Context ComMarcadorDeSituacao(const Context& ctx);
// The marker of the request; null outside an update.
const MarcadorDeSituacao* MarcadorDeSituacaoDoContexto(const Context& ctx);
// After an update is written: the contract's change and a sale's closing
// (only by the update that closed it) are announced. Never fails.
absl::Status DepoisDeAtualizar(Service& s, const Context& ctx, const ::pedido::Pedido& doc);
// Once that update's lock is released: the webhooks of the sale it closed
// (`antes` is the document as stored before it, `gravado` as written).
void DepoisDeSoltar(Service& s, const Context& ctx, const ::pedido::Pedido& antes,
                    const ::pedido::Pedido& gravado);

// After a create is written: a contract is announced, and a document that
// leaves stock at creation (a synced or online-store sale) takes its lines
// out of stock; a failed exit fails the create and, outside a sync upload,
// removes the stored document for good.
absl::Status DepoisDeCriar(Service& s, const Context& ctx, ::pedido::Pedido& doc);

// The create hook's steps after numbering: from outside, payment lines only
// when one is posted ("LANCADO"), else none and nothing paid; the customer
// from the registry
// (NotFound "Cliente não encontrado" for an unknown one), automatic
// discounts, approval marks, commission, and the company's automatic
// service-note and document QR code settings.
absl::Status CompletaCriacao(Service& s, const Context& ctx, ::pedido::Pedido& doc);

// The delete hook.
absl::Status AntesDeExcluir(Service& s, const Context& ctx, ::pedido::DeletePedidoRequest& req);

// Publishes the document, as JSON, under the event's name.
void Publica(Service& s, const Context& ctx, const std::string& evento, const ::pedido::Pedido& doc,
             std::optional<eventbus::Attributes> atributos = std::nullopt);

}  // namespace dv::pedido
