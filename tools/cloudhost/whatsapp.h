// WhatsApp on the test host: the message service's WhatsApp sender over the
// providers, the inbound-message store its 24-hour window reads (fed through
// the process's bus by the accounts' signed webhooks), the connection test of
// an account, the clearing of a gateway account's send queue and the official
// accounts' message templates.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::message {
class ChannelSender;
}

namespace dv::cloudhost {

inline constexpr char kRotaDoWebhookDeWhatsApp[] = "/api/message/webhooks/whatsapp/";

// What the sender and the routes share, built on the first call and kept in
// the environment.
struct WhatsAppDoHost;
std::shared_ptr<WhatsAppDoHost> WhatsAppDoAmbiente(Ambiente& a);

// The entry of CHANNEL_WHATSAPP of the message service.
std::shared_ptr<message::ChannelSender> EnviadorDeWhatsApp(Ambiente& a);

// Messages a WhatsApp account sent today, from the counters the sender
// above keeps; none without the host's Redis.
std::function<int64_t(const Context&, const std::string&)> ContagemDiariaDoWhatsApp(
    const Ambiente& a);

// GET|POST /api/message/webhooks/whatsapp/:org/:integration (public: Meta's
// verification and its signed events), and the integrations service's
// TestConnection, ClearWhatsAppQueue and WhatsApp template methods.
absl::StatusOr<std::unique_ptr<app::Services>> WhatsApp(Ambiente& a);

}  // namespace dv::cloudhost
