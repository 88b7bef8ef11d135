// Numbers held by the makers' own WhatsApp instance server: the process's
// connection to it (one remote connection, the identity each call carries)
// and the provider of an integration of that kind, whose operations are
// calls of the server's InstanceService for one instance. gRPC stays inside
// instancia.cpp.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/whatsapp/whatsapp.pb.h"
#include "base/context.h"
#include "integrations/whatsapp/provider.h"
#include "models/token_interno.h"

namespace dv::config {
class ConfigModel;
}
namespace dv::gcp {
class FonteDeToken;
}
namespace dv::grpcutil {
struct ConexaoInterna;
}

namespace dv::waprov {

// The audience of the ID token this environment shows the server.
inline constexpr char kAudienciaDasInstancias[] = "orvantel-brelmont";
// Set to "1" on the calls the system makes on its own behalf.
inline constexpr char kChamadaDoSistema[] = "whatsapp-chamada-do-sistema";
inline constexpr char kSoATavimoreListaTudo[] =
    "Apenas a desenvolvedora TAVIMORE pode listar as instâncias de todas as organizações.";
inline constexpr char kClienteIndisponivel[] = "cliente do módulo de WhatsApp indisponível";
// A token failure is answered again for this long without asking anew...
inline constexpr absl::Duration kJanelaDaFalhaDoToken = absl::Seconds(10);
// ...and logged at most once in this period.
inline constexpr absl::Duration kIntervaloDoLogDoToken = absl::Seconds(60);
// Each call whose context has no deadline of its own.
inline constexpr absl::Duration kTempoDaInstancia = absl::Seconds(60);

// "scheme://host[:port]" of the base URL setting (`host`), trimmed; empty
// when it does not parse or lacks the scheme or the host.
std::string SystemBaseURL(std::string_view host);
// The host (with port) of SystemBaseURL: how this environment names itself
// to the server; empty with it.
std::string EnvironmentID(std::string_view host);

// The connection to the instance server, shared by every provider of the
// process: built once, dialled on first use and kept.
class ServidorDeInstancias {
 public:
  struct Opcoes {
    // apps.whatsapp.remote_address (trimmed on use); empty: the API
    // server's shared connection, with none of the identity below.
    std::string endereco_remoto;
    // The settings `host` and `env`, and apps.app.tavimore_id.
    std::string host;
    std::string env;
    std::string tavimore_id;
    // Marks the system's own calls (followSender) and recognises them.
    models::TokenInterno token_interno;
    // api.grpc.*: the shared connection and the channel options.
    std::shared_ptr<const grpcutil::ConexaoInterna> conexao;
    // The local port of the API server's own gRPC endpoint where it is
    // known only once serving (asked at each call; empty: conexao's).
    std::function<std::string()> porta_da_api;
    // TLS roots (PEM) of a remote server that is not on loopback; empty:
    // gRPC's default roots.
    std::string raizes_tls;
    // Whether the process runs where an ID token can be had (default: on
    // a Google Cloud compute host), the source of ID tokens for
    // kAudienciaDasInstancias (default: the machine's), and the clock of
    // the failure window.
    std::function<bool()> tem_identidade;
    std::function<absl::StatusOr<std::shared_ptr<gcp::FonteDeToken>>()> fonte_do_token;
    std::function<absl::Time()> relogio;
  };
  // The settings of cfg, with the defaults above.
  static Opcoes OpcoesDe(const config::ConfigModel& cfg, const models::TokenInterno& token);

  explicit ServidorDeInstancias(Opcoes o);
  ~ServidorDeInstancias();

  // apps.whatsapp.remote_address without surrounding blanks.
  std::string RemoteAddress() const;

  // Every instance of every organisation (the maker's own organisation
  // only): refused with PERMISSION_DENIED before any traffic otherwise; the
  // request's environment is always this one's.
  absl::StatusOr<::apps::whatsapp::ListAllResponse> ListAll(const Context& ctx,
                                                            ::apps::whatsapp::ListAllRequest r);

  struct Estado;
  const std::shared_ptr<Estado>& estado() const { return estado_; }

 private:
  std::shared_ptr<Estado> estado_;
};

// The provider of one instance; fails "cliente do módulo de WhatsApp
// indisponível: …" when no client can be had.
absl::StatusOr<std::shared_ptr<Provider>> NewInstanceProvider(
    const std::shared_ptr<ServidorDeInstancias>& servidor, const std::string& instancia);

// The kind-92 slot of Fabricas over servidor.
std::function<absl::StatusOr<std::shared_ptr<Provider>>(const std::string&)> FabricaDaInstancia(
    std::shared_ptr<ServidorDeInstancias> servidor);

}  // namespace dv::waprov
