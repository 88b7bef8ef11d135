// The host's remote event bus: its one bus with the cloud's providers (Pub/Sub
// when the configuration file enables it), the receiver of Pub/Sub's pushes,
// and the secret store the configuration is read from when CONFIG_SECRET
// names a secret version.
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "apps/app/config/config.h"
#include "apps/eventbus/push.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

// Secret Manager at CONFIG_SECRET_API_URL (Google's when unset), signed in
// with the environment's Google credentials.
config::SecretReader LeitorDeSegredosDoHost();

// The host's one bus: in-process delivery, and the remote provider the
// configuration file enables at its first subscription (the file read again,
// through the secret store when CONFIG_SECRET is set), Pub/Sub at the
// addresses of message_broker.pubsub.* or at PUBSUB_EMULATOR_HOST.
std::shared_ptr<eventbus::Service> NovoBarramento(const config::ConfigModel& cfg);

// The line of the remote bus: the push receiver, POST eventbus::kRotaDoPush
// (a public route: the delivery's token is its credential) and, with --remote-subscriber, the
// test's recorder and its listing GET /cloudhost/barramento.
absl::StatusOr<std::unique_ptr<app::Services>> BarramentoRemoto(Ambiente& a);

}  // namespace dv::cloudhost
