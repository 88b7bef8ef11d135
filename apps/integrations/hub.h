// The integrations hub: how other services reach the companies' integration
// records without the integrations service, whether one may be used, the
// context under which the shared tenant's platform records are read, and
// the catalogue of connectable providers.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/integrations/integrations.pb.h"
#include "base/context.h"
#include "dao/crud.h"
#include "models/token_interno.h"

namespace dv::config {
class ConfigModel;
}
namespace re2 {
class RE2;
}  // namespace re2

namespace dv::hub {

// The integration records' data access: nothing until one is installed.
class IntegrationManager {
 public:
  void Instala(std::shared_ptr<dao::Crud> crud);
  // The record of that id in the context's organisation; none (and no
  // error) when there is no such record; "manager not initialized" before
  // a data access is installed.
  absl::StatusOr<std::optional<::integrations::Integration>> GetIntegrationByID(
      const Context& ctx, const std::string& id) const;

 private:
  mutable std::shared_mutex mu_;
  std::shared_ptr<dao::Crud> crud_;
};

// Connected (status 1, or the unnamed 2) and switched on; a stored 2
// without an activation status of its own reads as switched off.
bool IsOperational(const ::integrations::Integration* integration);

// The caller's values without its cancellation or deadline (a fresh
// context when there is none), "org" and "tenant" set to the shared tenant
// as configured, marked as an internal call.
absl::StatusOr<Context> SharedTenantContext(const Context* ctx, const config::ConfigModel* cfg,
                                            const models::TokenInterno& token);

// One row of the catalogue: the listed form and what the listing leaves out.
struct AvailableIntegration {
  ::integrations::AvailableIntegrationInfo info;
  std::string revoke_url;
  bool use_pkce = false;
};

// The 98 rows, in catalogue order.
const std::vector<AvailableIntegration>& AvailableIntegrations();
// A copy of the row of a service key (trimmed, lower-cased); none for an
// empty or unknown key.
std::optional<AvailableIntegration> GetAvailableIntegrationByService(std::string_view key);
// The catalogue as the integrations service lists it.
::integrations::ListAvailableIntegrationsResponse ListAvailableIntegrations();
// The category of a provider kind (unspecified for a kind without a row).
::integrations::ProviderCategory CategoryOf(::integrations::Provider kind);

// Whether a connection field of the integration holds a secret: a secret
// field of its catalogue row, or a key the sensitive-key pattern names
// (token, secret, senha, password, api_key or apikey anywhere; pin alone or
// as the last word), in any letter case.
bool CampoSecreto(const ::integrations::Integration& i, std::string_view chave);
// The integration as an answer of the API shows it: besides the input-only
// fields (which the API's writer leaves out), its secret connection fields,
// the WhatsApp webhook secret and, where the client id is the provider's
// key (Mailgun, SendGrid, Resend, Zenvia, Telegram, the WhatsApp Cloud API,
// the AI providers, the rows whose form asks for a key or token there),
// that client id. The stored record keeps them all.
void SemSegredos(::integrations::Integration& i);

// The choice lists (the enum value's name and its label) and key sets the
// hub builds when it starts, for the integration screens and operations.
using Escolhas = std::vector<std::pair<std::string, std::string>>;
struct TabelasDoHub {
  Escolhas situacoes;   // connection status: connected, error
  Escolhas categorias;  // the 21 provider categories (ads has none)
  Escolhas ativacoes;   // switched on, off
  Escolhas ambientes;   // production, test
  // Keys that name an account at the provider ("page_id", "pageId", …).
  std::set<std::string> chaves_de_conta;
  // The services of the Meta family.
  std::set<std::string> servicos_da_meta;
  // Where the login of our own mobile and portal applications may return
  // (apps.integrations.app_return_urls; two custom-scheme addresses when
  // unset).
  std::set<std::string> retornos_dos_apps;
  // The sensitive-key pattern, compiled once for the process.
  const re2::RE2* chave_sensivel = nullptr;
};
inline constexpr char kPadraoDeChaveSensivel[] =
    "(?i)(token|secret|senha|password|api_?key|(^|_)pin$)";
// Builds the tables (cfg may be null: the default return addresses).
TabelasDoHub IniciaHub(const config::ConfigModel* cfg);
// Whether a connection field's key holds a secret by its name alone (the
// sensitive-key pattern).
bool ChaveSensivel(std::string_view chave);

// The refusal of a company's write of the platform's own accounts.
inline constexpr char kContaDaPlataforma[] =
    "as contas de integração do sistema são da plataforma: só ela as cria e altera";

// An account of the system type sends as the platform (its address, with the
// requester only as the reply address), so only the process's own calls
// create one, turn one into it or change one: permission denied
// kContaDaPlataforma for anyone else's write of `gravada` (the account as
// stored, when there is one) into `nova`.
absl::Status ConfereContaDaPlataforma(const Context& ctx, const models::TokenInterno& token,
                                      const ::integrations::Integration& nova,
                                      const ::integrations::Integration* gravada = nullptr);

}  // namespace dv::hub
