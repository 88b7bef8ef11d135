// The repurchase agenda: the list of dated lines with their state, and the
// actions on them (send now, dismiss, postpone, reactivate, preview, the
// days a new line should get).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/recompra.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido {

inline constexpr char kMensagensNaoIniciadas[] = "serviço de mensagens não iniciado";

// The agenda's rows of a document, in the order of its dated lines.
std::vector<::pedido::Repurchase> LinhasRecompra(const ::pedido::Pedido& doc);

// Channel and destination from the customer: WhatsApp for a phone of 10
// digits or more, else a well-formed e-mail; both empty when neither.
std::pair<std::string, std::string> DestinoDaRecompra(const ::pedido::Pedido& doc);
// The destination of a chosen channel, the typed one before the customer's.
absl::StatusOr<std::string> DestinoDoEnvio(const ::pedido::Pedido& doc, std::string_view canal,
                                           std::string_view destino);

// Whether the messaging service and the message templates are both there.
bool MensagensIniciadas(const Service& s);

// What a reminder's send gave: the message's id, or the WhatsApp text for
// the sender's own application (nothing sent then).
struct EnvioDaRecompra {
  std::string mensagemId;
  std::string peloApp;
};
// Sends the repurchase reminder of itens to destino on canal ("whatsapp",
// "email", "sms"), with the account, template and own-application choices of
// req (each unset: the company's default).
absl::StatusOr<EnvioDaRecompra> MandaRecompra(Service& s, const Context& ctx,
                                              const ::pedido::Pedido& doc,
                                              const std::vector<std::string>& itens,
                                              const std::string& canal, const std::string& destino,
                                              const ::pedido::SendRepurchaseReminderRequest& req);

absl::StatusOr<::pedido::ListRepurchasesResponse> ListRepurchases(
    Service& s, const Context& ctx, const ::pedido::ListRepurchasesRequest& req);
absl::StatusOr<::pedido::SendRepurchaseReminderResponse> SendRepurchaseReminder(
    Service& s, const Context& ctx, const ::pedido::SendRepurchaseReminderRequest& req);
absl::StatusOr<::pedido::DismissRepurchaseReminderResponse> DismissRepurchaseReminder(
    Service& s, const Context& ctx, const ::pedido::DismissRepurchaseReminderRequest& req);
absl::StatusOr<::pedido::PostponeRepurchaseReminderResponse> PostponeRepurchaseReminder(
    Service& s, const Context& ctx, const ::pedido::PostponeRepurchaseReminderRequest& req);
absl::StatusOr<::pedido::ReactivateRepurchaseReminderResponse> ReactivateRepurchaseReminder(
    Service& s, const Context& ctx, const ::pedido::ReactivateRepurchaseReminderRequest& req);
absl::StatusOr<::pedido::PreviewRepurchaseReminderResponse> PreviewRepurchaseReminder(
    Service& s, const Context& ctx, const ::pedido::PreviewRepurchaseReminderRequest& req);
absl::StatusOr<::pedido::SuggestRepurchaseDaysResponse> SuggestRepurchaseDays(
    Service& s, const Context& ctx, const ::pedido::SuggestRepurchaseDaysRequest& req);

}  // namespace dv::pedido
