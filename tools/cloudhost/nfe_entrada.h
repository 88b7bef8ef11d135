// The incoming notes on the test host: the note service's incoming-note
// instance over the host's "dfe_entrada" store, with the configuration
// service (certificate, cursor, block), the organisations, the
// notifications and the AI as its neighbours, and the authority at the
// settings' address ("dfe.sefaz.host", "dfe.sefaz.ca_files").
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::notification {
class Notificador;
}

namespace dv::cloudhost {

absl::StatusOr<std::unique_ptr<app::Services>> NotasDeEntrada(Ambiente& a);

// A notifier that stores each notice where the host's notification service
// lists them (the services that tell the staff share it).
std::shared_ptr<notification::Notificador> NotificadorDoHost(Ambiente& a);

}  // namespace dv::cloudhost
