#include "apps/pdv/montagem_login.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "apps/app/config/config.h"
#include "apps/pdv/instancia.h"
#include "apps/sync/device/cloud_client.h"
#include "apps/sync/device/connectivity.h"
#include "apps/sync/device/manager.h"
#include "base/errors.h"

namespace dv::pdv {

absl::StatusOr<std::shared_ptr<DeviceState>> PreparaDispositivo(const std::string& pasta_de_dados) {
  if (absl::Status st = WriteInstanceSecret(pasta_de_dados); !st.ok()) return st;
  return CarregaDeviceState((std::filesystem::path(pasta_de_dados) / "device.json").string());
}

void CompletaOrgDoDispositivo(DeviceState& estado, const std::string& org_id) {
  estado.AlteraEmMemoria([&](DeviceFields& f) {
    if (f.OrgId.empty()) f.OrgId = org_id;
  });
}

absl::StatusOr<std::unique_ptr<AuthLocal>> MontaLogin(DependenciasDoLogin deps) {
  auto auth = AuthLocal::Novo(deps.db, deps.cloud, deps.estado, std::move(deps.cadastros),
                              std::move(deps.online), std::move(deps.desativado),
                              std::move(deps.sessao_unica), std::move(deps.segredo_da_sessao));
  if (!auth.ok()) return Wrap(auth.status(), "erro ao preparar o login local");
  (*auth)->aoEntrarNaNuvem = std::move(deps.ao_entrar_na_nuvem);
  (*auth)->pendingAuthorization = std::move(deps.pending_authorization);
  return std::move(*auth);
}

absl::StatusOr<LoginDoTerminal> MontaLoginDoTerminal(std::shared_ptr<db::Sqlite> banco,
                                                     std::shared_ptr<DeviceState> estado,
                                                     const config::ConfigModel& cfg,
                                                     sync::Manager* gerente,
                                                     std::shared_ptr<sync::CloudClient> nuvem) {
  CompletaOrgDoDispositivo(*estado, cfg.Text("pdv.org_id"));
  const std::string cloud_url = cfg.Text("pdv.cloud_url");
  LoginDoTerminal out;
  out.nuvem = std::move(nuvem);
  if (!out.nuvem) {
    out.nuvem = std::make_shared<sync::CloudClient>(cloud_url);
    out.nuvem->SetTerminal(estado->OrgId(), estado->Segredo());
  }
  out.conectividade = std::make_shared<sync::Connectivity>(cloud_url);
  DependenciasDoLogin deps;
  deps.db = std::move(banco);
  deps.cloud = out.nuvem;
  deps.estado = estado;
  deps.segredo_da_sessao = cfg.Text("security.jwt.token");
  deps.online = [c = out.conectividade] { return c->Check(); };
  if (gerente) {
    auto verdict = gerente->Conectividade();
    deps.online = [verdict, c = out.conectividade] {
      // The manager's last verdict once it has one; until its first probe,
      // a probe of the login's own.
      if (verdict->LastCheck() != absl::InfinitePast()) return verdict->IsOnline();
      return c->Check();
    };
    deps.desativado = [gerente](const Context& ctx) { return gerente->Desativado(ctx); };
    deps.sessao_unica = [gerente](const Context& ctx) { return gerente->SessaoUnica(ctx); };
    deps.cadastros = [gerente](const Context& ctx, const std::string& kind,
                               const std::string& id) -> absl::StatusOr<std::string> {
      return gerente->MasterData().GetEntity(ctx, kind, id);
    };
  }
  auto login = MontaLogin(std::move(deps));
  if (!login.ok()) return login.status();
  out.login = std::move(*login);
  return out;
}

void AnswerChallenge(api::ResponseWriter& w, const api::HttpRequest& r) {
  std::string proof = AnswerChallenge(r.Header(kHeaderDesafio), r.remote_address);
  if (!proof.empty()) w.SetHeader(kHeaderProva, std::move(proof));
}

}  // namespace dv::pdv
