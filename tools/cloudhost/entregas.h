// The public routes of the message service on the test host: the open and
// click tracking links that sent e-mails carry, and the e-mail providers'
// signed delivery webhooks. Both add tracking events to a stored message
// under its record lock; nothing is recorded for what fails its signature.
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

inline constexpr char kRotaDeRastreio[] = "/api/message/track/";
inline constexpr char kRotaDeWebhooks[] = "/api/message/webhooks/";

// GET /api/message/track/open/:id, GET /api/message/track/click/:id and
// POST /api/message/webhooks/:provider/:org/:integration.
absl::StatusOr<std::unique_ptr<app::Services>> EntregasERastreio(Ambiente& a);

}  // namespace dv::cloudhost
