#include "apps/pdv/montagem_login.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "apps/app/config/config.h"
#include "apps/pdv/instancia.h"
#include "apps/sync/device/cloud_client.h"
#include "apps/sync/device/connectivity.h"
#include "apps/sync/device/manager.h"
#include "base/errors.h"

namespace dv::pdv {

namespace {

// Address of the interface the system leaves this computer through: a UDP
// socket "connected" to a documentation address (nothing is sent).
absl::StatusOr<std::string> IpDeSaida() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return Error("socket indisponível");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  ::inet_pton(AF_INET, "192.0.2.1", &to.sin_addr);
  absl::Status st;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    st = Error(std::strerror(errno));
  }
  ::close(fd);
  if (!st.ok()) return st;
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf);
  return std::string(buf);
}

}  // namespace

absl::StatusOr<std::shared_ptr<DeviceState>> PreparaDispositivo(const std::string& pasta_de_dados) {
  if (absl::Status st = WriteInstanceSecret(pasta_de_dados); !st.ok()) return st;
  return CarregaDeviceState((std::filesystem::path(pasta_de_dados) / "device.json").string());
}

void CompletaOrgDoDispositivo(DeviceState& estado) {
  const std::string org = config::AppConfig().Text("pdv.org_id");
  estado.AlteraEmMemoria([&](DeviceFields& f) {
    if (f.OrgId.empty()) f.OrgId = org;
  });
}

absl::StatusOr<std::unique_ptr<AuthLocal>> MontaLogin(DependenciasDoLogin deps) {
  auto auth = AuthLocal::Novo(deps.db, deps.cloud, deps.estado, std::move(deps.cadastros), std::move(deps.online),
                              std::move(deps.desativado), std::move(deps.sessao_unica));
  if (!auth.ok()) return Wrap(auth.status(), "erro ao preparar o login local");
  (*auth)->aoEntrarNaNuvem = std::move(deps.ao_entrar_na_nuvem);
  (*auth)->pendingAuthorization = std::move(deps.pending_authorization);
  return std::move(*auth);
}

absl::StatusOr<LoginDoTerminal> MontaLoginDoTerminal(std::shared_ptr<db::Sqlite> banco,
                                                     std::shared_ptr<DeviceState> estado, sync::Manager* gerente,
                                                     std::shared_ptr<sync::CloudClient> nuvem) {
  CompletaOrgDoDispositivo(*estado);
  const std::string cloud_url = config::AppConfig().Text("pdv.cloud_url");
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
  out.dispositivo = std::make_unique<ServicoDoDispositivo>(estado);
  return out;
}

void AnswerChallenge(api::ResponseWriter& w, const api::HttpRequest& r) {
  std::string proof = AnswerChallenge(r.Header(kHeaderDesafio), r.remote_address);
  if (!proof.empty()) w.SetHeader(kHeaderProva, std::move(proof));
}

api::RouteHandler RotaDoDispositivo(std::shared_ptr<DeviceState> estado) {
  return [estado](api::ResponseWriter& w, api::HttpRequest& r, const api::PathParams&) {
    AnswerChallenge(w, r);
    const DeviceFields f = estado->Campos();
    const auto& cfg = config::AppConfig();
    nlohmann::ordered_json d;
    d["deviceId"] = f.DeviceId;
    d["deviceName"] = f.DeviceName.empty() ? cfg.Text("pdv.device_name") : f.DeviceName;
    d["sequencePrefix"] = f.SequencePrefix;
    d["serieNfce"] = f.SerieNfce;
    d["cloudUrl"] = cfg.Text("pdv.cloud_url");
    d["orgId"] = f.OrgId;
    d["registrado"] = !f.DeviceId.empty() && !f.SequencePrefix.empty();
    d["aguardandoAutorizacao"] = !f.PendingCode.empty();
    if (!f.PendingCode.empty()) d["codigoAutorizacao"] = f.PendingCode;
    if (!f.PendingOrgName.empty()) d["empresaAutorizacao"] = f.PendingOrgName;
    auto ip = IpDeSaida();
    if (ip.ok()) {
      std::string port = cfg.Text("api.http.port");
      d["enderecosNaRede"] = nlohmann::json::array({"http://" + *ip + ":" + (port.empty() ? "8081" : port)});
    } else {
      d["enderecosNaRede"] = nullptr;
      d["enderecoIndisponivel"] = "sem endereço na rede local (" + std::string(ip.status().message()) + ")";
    }
    d["caixaPrincipal"] = "";
    d["modoCliente"] = false;
    w.SetHeader("Content-Type", "application/json");
    w.WriteHeader(200);
    w.Write(JsonCompacto(d) + "\n");
  };
}

app::App ServicoDoDispositivo::GetApp() {
  app::App a;
  a.Name = "Dispositivo (Dorvesta)";
  a.Routers.push_back(app::Route{"GET", "/api/pdv/device", RotaDoDispositivo(estado_), false});
  return a;
}

}  // namespace dv::pdv
