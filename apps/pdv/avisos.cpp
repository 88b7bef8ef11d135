/*
 * Puts together the notice catalogue and the notifier for the terminal, and passes the
 * registration of topics on to the notification code.
 */
#include "apps/pdv/avisos.h"

#include <utility>

#include "apps/financeiro/fechamento.h"
#include "apps/notification/topicos.h"
#include "apps/sync/device/manager.h"

namespace dv::pdv {

std::shared_ptr<notification::Catalogo> CatalogoDoTerminal() {
  auto catalogo = std::make_shared<notification::Catalogo>();
  catalogo->Register({sync::AvisoDeTerminalAguardando()});
  catalogo->Register(financeiro::AvisosDosFechamentos());
  return catalogo;
}

std::shared_ptr<const notification::Notificador> NotificadorDoTerminal(
    std::shared_ptr<const notification::Catalogo> catalogo, models::TokenInterno token) {
  // The nullptr stands where the notification service would go; the catalogue is shared with the
  // caller, not copied.
  return std::make_shared<const notification::Notificador>(std::move(catalogo), nullptr,
                                                           std::move(token));
}

void RegistraTopicosDeAvisos(realtime::Feeds& feeds) { notification::RegistraTopicos(feeds); }

}  // namespace dv::pdv
