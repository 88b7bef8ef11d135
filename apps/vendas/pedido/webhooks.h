// The webhooks of a sales document: a signed JSON notice posted to each
// endpoint that takes the event ("FECHADO", "CANCELADO") once the document
// is stored, and the outcome kept on the webhook. Best effort: one attempt
// per webhook and event, nothing reaches the caller.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido {

inline constexpr char kWebhookEntregue[] = "ENTREGUE";
inline constexpr char kWebhookFalhou[] = "FALHOU";
inline constexpr char kWebhooksSemCliente[] = "cliente de webhooks não iniciado neste dispositivo";

// A webhook with an address takes every event when its list is empty, else
// the events it lists (trimmed, case ignored).
bool WebhookHandlesEvent(const ::pedido::PedidoWebhook& w, std::string_view evento);

// The notice's exact bytes: compact, keys in their fixed order,
// `externalReference` only when set, <, > and & escaped.
struct NotificacaoDeWebhook {
  std::string evento;
  std::string pedidoId;
  int32_t pedidoNumero = 0;
  std::string situacao;
  std::string orgId;
  std::string externalReference;
  std::string occurredAt;
};
std::string CorpoDoWebhook(const NotificacaoDeWebhook& n);

// "sha256=" and the lower-case hex HMAC-SHA256 of body under the secret.
std::string AssinaWebhook(std::string_view segredo, std::string_view corpo);

// Posts the notice of evento to each webhook of doc that takes it (none on a
// sync request: the terminal told them when it closed or cancelled), then
// writes the outcomes back under the document's lock, onto the document as
// stored then (only its webhooks' results change). doc's webhooks get the
// same outcomes. Call it after the commit, never inside a transaction or
// under the document's lock: a post may take the client's whole 15 s.
void NotifyWebhooks(const Service& s, const Context& ctx, ::pedido::Pedido& doc,
                    std::string_view evento);

}  // namespace dv::pedido
