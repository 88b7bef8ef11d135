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
