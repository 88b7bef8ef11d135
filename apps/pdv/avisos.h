// The terminal's notices: its event catalogue and the notifier its services
// are given. No notification service runs here, so every notice is logged as
// dropped and the operation that raised it goes on.
#pragma once

#include <memory>

#include "apps/notification/catalogo.h"
#include "models/token_interno.h"
#include "realtime/realtime.h"

namespace dv::pdv {

// The built-in entries, then the sync's and the cash closings'.
std::shared_ptr<notification::Catalogo> CatalogoDoTerminal();

// A notifier over that catalogue without a notification service.
std::shared_ptr<const notification::Notificador> NotificadorDoTerminal(
    std::shared_ptr<const notification::Catalogo> catalogo, models::TokenInterno token);

// The topics of notices ("notification", "job-export") on the program's feeds.
void RegistraTopicosDeAvisos(realtime::Feeds& feeds);

}  // namespace dv::pdv
