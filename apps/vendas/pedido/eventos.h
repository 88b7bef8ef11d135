// What the sales documents follow of other services, and the realtime topic
// on which a document's online-payment news reach the screens.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "realtime/realtime.h"

namespace dv::pedido {

inline constexpr char kTopicoDePagamento[] = "pedido.pagamento";

// "pedido-pagamento-" + organisation + "-" + document.
std::string CanalDePagamento(std::string_view org_id, std::string_view pedido_id);
// The channel of a subscription: its "pedidoId" trimmed of blanks, required.
absl::StatusOr<std::string> CanalDoTopicoDePagamento(const realtime::SubscribeRequest& req);
// Registers "pedido.pagamento" once for the process.
void RegistraTopicoDePagamento();

}  // namespace dv::pedido
