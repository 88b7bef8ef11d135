// What the note instances are built with on the host: the company
// configuration, the host's numbering, the people registry (read through the
// people service's own list filters) and the catalogue as the host serves
// it (the product line, categories, tax rules and the NCM table); and what
// the host leaves out, each with its reason. And the notes' clients of the
// sales documents: the host's NF-e and NFC-e lines in process, the NFS-e
// service's client (which the period archive lists through too) and the
// carrier from the people registry.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "apps/dfe/nfe/envio_periodo.h"
#include "apps/dfe/nfe/ligacao.h"
#include "base/ligacao.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::app {
class EnderecosPublicos;
}  // namespace dv::app
namespace dv::nfse {
class NfseServiceClient;
}  // namespace dv::nfse
namespace dv::pedido {
class InstanciaAlvo;
class NfeOrvantel;
class PersonClient;
}  // namespace dv::pedido

namespace dv::cloudhost {

// The setting of the NFS-e service's gRPC address ("host:port": plaintext
// to a loopback IP address, TLS with the system's roots elsewhere); empty:
// the shared connection to the API server (api.grpc.host over TLS, else
// this host's own gRPC port), which does not serve the NFS-e service.
inline constexpr char kEnderecoDaNfse[] = "dfe.nfse.address";

// The NFS-e service's client for one holder, made on its first call (the
// host's own port is known once it serves). Each call names the request's
// organisation ("org") to the service, and waits 60 s at most where its
// context sets no deadline.
std::shared_ptr<nfse::NfseServiceClient> ClienteNfseDoHost(const Ambiente& a);

// The period archive's service invoices, through that client.
nfe::ListaDeNfse NfseDoPeriodo(const Ambiente& a);

// A service of the host's method table by its full name, called in process.
using InstanciaDoHost = std::function<std::shared_ptr<pedido::InstanciaAlvo>(std::string servico)>;

// The sales documents' fiscal integration: the NF-e and NFC-e through the
// host's note lines (every operation the adapter calls: issuing, reading,
// printing, listing by key, cancelling or returning, the product
// correction), the NFS-e through ClienteNfseDoHost, the carrier read from
// the people registry (a person gone from it reads as none).
std::shared_ptr<pedido::NfeOrvantel> IntegracaoDasVendas(
    const Ambiente& a, const InstanciaDoHost& instancia,
    std::shared_ptr<pedido::PersonClient> pessoas,
    std::shared_ptr<const app::EnderecosPublicos> enderecos);

// The product line is reached at each call (`a.produtos`), whatever the
// mounting order.
absl::StatusOr<nfe::ClientesDaNota> ClientesDasNotas(Ambiente& a);

const NaoAqui& NotasNaoAquiNoHost();

}  // namespace dv::cloudhost
