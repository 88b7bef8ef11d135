// Start-up wiring of the terminal's identity and local login: the instance
// secret, the device registry, the local login service with its callbacks,
// and the instance proof of the device route.
#pragma once

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "api/http.h"
#include "apps/app/app.h"
#include "apps/app/config/config.h"
#include "apps/pdv/auth_local.h"
#include "apps/pdv/device_state.h"

namespace dv::sync {
class Connectivity;
class Manager;
}  // namespace dv::sync

namespace dv::pdv {

// Writes a new instance secret into the data folder and loads "device.json"
// from it (start-up steps 6 and 7).
absl::StatusOr<std::shared_ptr<DeviceState>> PreparaDispositivo(const std::string& pasta_de_dados);

// An empty organisation in the registry takes org_id, the setting
// pdv.org_id (in memory only).
void CompletaOrgDoDispositivo(DeviceState& estado, const std::string& org_id);

struct DependenciasDoLogin {
  std::shared_ptr<db::Sqlite> db;
  std::shared_ptr<sync::CloudClient> cloud;
  std::shared_ptr<DeviceState> estado;
  std::string segredo_da_sessao;    // security.jwt.token
  AuthLocal::CadastroFn cadastros;  // master data; unset: none synced
  AuthLocal::Online online;         // unset: offline
  AuthLocal::FlagFn desativado;     // unset: never deactivated
  AuthLocal::FlagFn sessao_unica;   // unset: several sessions allowed
  AuthLocal::AoEntrarNaNuvemFn ao_entrar_na_nuvem;
  AuthLocal::PendingAuthorizationFn pending_authorization;
};

// Builds the local login (start-up step 15); failures read
// "erro ao preparar o login local: ...".
absl::StatusOr<std::unique_ptr<AuthLocal>> MontaLogin(DependenciasDoLogin deps);

// What start-up keeps of the local login.
struct LoginDoTerminal {
  std::shared_ptr<sync::CloudClient> nuvem;
  std::shared_ptr<sync::Connectivity> conectividade;
  std::unique_ptr<AuthLocal> login;
};

// Over the opened database: the registry's organisation from the
// configuration cfg (pdv.org_id, pdv.cloud_url, security.jwt.token), the cloud client with the
// terminal's credential, and the local login. Until the sync manager tracks the cloud, each login
// probes the cloud's health path to choose between cloud and stored credential. With the sync
// manager, the login takes from it whether the cloud answers (its last probe; a probe of its own
// until the manager has one), whether the terminal is deactivated or keeps one session per
// operator, and the organisation's master data. nuvem, when given, is the client to share.
absl::StatusOr<LoginDoTerminal> MontaLoginDoTerminal(
    std::shared_ptr<db::Sqlite> banco, std::shared_ptr<DeviceState> estado,
    const config::ConfigModel& cfg, sync::Manager* gerente = nullptr,
    std::shared_ptr<sync::CloudClient> nuvem = nullptr);

// The instance proof for a loopback caller's challenge (device route).
void AnswerChallenge(api::ResponseWriter& w, const api::HttpRequest& r);

}  // namespace dv::pdv
