// The notification service on the test host: its CRUD server, the event
// catalogue, publication with the fan-out, the caller's inbox and the
// channel preferences, over the host's stores. The audience reads the
// host's user groups and organisations in process.
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

// Builds the service over the host's stores and neighbours (the message
// service for e-mail and WhatsApp, the push clients of the settings) into
// a.avisos, and the notifier behind it into a.notificador. Needs a.mensagens;
// with a.tempo_real, registers the notices' topics there and publishes the
// new copies on it.
absl::Status PreparaAvisos(Ambiente& a);

// The routes of the service PreparaAvisos built.
absl::StatusOr<std::unique_ptr<app::Services>> NotificacoesDoHost(Ambiente& a);

}  // namespace dv::cloudhost
