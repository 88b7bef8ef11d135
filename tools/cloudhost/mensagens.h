// The message service on the test host and the integrations hub it reads
// its sending accounts from (a CRUD of accounts listed by type, status and
// channel). The channel senders are the recording one (--recording-sender):
// without it e-mail goes through the e-mail channel sender and every other
// channel answers that it has no sender.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::message {
class Service;
}
namespace dv::person {
class EnviadorDeMensagens;
}
namespace dv::pedido {
class MensagensClient;
}

namespace dv::cloudhost {

inline constexpr char kServicoDeIntegracoes[] = "integrations.IntegrationService";

// The accounts' CRUD server over the host's store, listing by the
// request's integrationType, status and channels.
absl::StatusOr<std::shared_ptr<crud::CrudServer>> NovoServidorDeIntegracoes(Ambiente& a);

// The message service over the host's stores, the hub above (a.integracoes)
// and the organisations (the send guard's sender line).
absl::StatusOr<std::shared_ptr<message::Service>> NovoServicoDeMensagens(Ambiente& a);

// The service's 16 methods.
app::RegisterFunc RegistroDeMensagens(std::shared_ptr<message::Service> s);

// The senders other services are built with, in process over the service:
// the contact verification's and the sales documents'.
std::shared_ptr<person::EnviadorDeMensagens> EnviadorDePessoas(std::shared_ptr<message::Service> s);
// Messages a WhatsApp account sent today (the WhatsApp sender's daily
// counter); 0 when it cannot count.
using ContadorDeWhatsApp =
    std::function<int64_t(const Context& ctx, const std::string& integracao_id)>;
std::shared_ptr<pedido::MensagensClient> MensagensDoPedido(std::shared_ptr<message::Service> s,
                                                           ContadorDeWhatsApp contador = nullptr);

}  // namespace dv::cloudhost
