// Start-up wiring of the terminal's identity and local login: the instance
// secret, the device registry, the local login service with its callbacks,
// and the device route that answers the single-instance challenge.
#pragma once

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "api/http.h"
#include "apps/app/app.h"
#include "apps/pdv/auth_local.h"
#include "apps/pdv/device_state.h"

namespace dv::pdv {

// Writes a new instance secret into the data folder and loads "device.json"
// from it (start-up steps 6 and 7).
absl::StatusOr<std::shared_ptr<DeviceState>> PreparaDispositivo(const std::string& pasta_de_dados);

// An empty organisation in the registry takes pdv.org_id (in memory only).
void CompletaOrgDoDispositivo(DeviceState& estado);

struct DependenciasDoLogin {
  std::shared_ptr<db::Sqlite> db;
  std::shared_ptr<sync::CloudClient> cloud;
  std::shared_ptr<DeviceState> estado;
  AuthLocal::CadastroFn cadastros;        // master data; unset: none synced
  AuthLocal::Online online;               // unset: offline
  AuthLocal::FlagFn desativado;           // unset: never deactivated
  AuthLocal::FlagFn sessao_unica;         // unset: several sessions allowed
  AuthLocal::AoEntrarNaNuvemFn ao_entrar_na_nuvem;
  AuthLocal::PendingAuthorizationFn pending_authorization;
};

// Builds the local login (start-up step 15); failures read
// "erro ao preparar o login local: ...".
absl::StatusOr<std::unique_ptr<AuthLocal>> MontaLogin(DependenciasDoLogin deps);

// The device answer of GET /api/pdv/device, with the instance proof for a
// loopback caller's challenge.
void AnswerChallenge(api::ResponseWriter& w, const api::HttpRequest& r);
api::RouteHandler RotaDoDispositivo(std::shared_ptr<DeviceState> estado);

// A service with the device route alone, until the sync panel carries it.
class ServicoDoDispositivo : public app::Services {
 public:
  explicit ServicoDoDispositivo(std::shared_ptr<DeviceState> estado) : estado_(std::move(estado)) {}
  app::App GetApp() override;

 private:
  std::shared_ptr<DeviceState> estado_;
};

}  // namespace dv::pdv
