#include "apps/pdv/cliente_do_principal.h"

#include <nlohmann/json.hpp>

#include "absl/strings/match.h"
#include "api/gateway.h"
#include "apps/pdv/auth_local.h"
#include "apps/pdv/iniciar.h"
#include "apps/pdv/montagem_login.h"
#include "apps/pdv/origem_do_caixa.h"
#include "apps/pdv/painel_sync.h"
#include "apps/pdv/registro.h"
#include "apps/sync/device/cloud_client.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/strings.h"
#include "tpl/exec.h"

namespace dv::pdv {

namespace {
constexpr char kComputadorDesativado[] = "Este computador foi desativado para o Dorvesta";
}  // namespace

absl::Duration PeriodoDaConferenciaDoCliente() {
  return IntervaloDoAmbiente("PDV_CLIENTE_INTERVALO", absl::Seconds(60));
}

void CabecalhosDoRepasse(api::HttpRequest& r, const std::string& device_id, const std::string& nome,
                         int32_t serie, int32_t ultimo_numero) {
  ParesDeOrigem pares = {{kOrigemId, device_id}, {kOrigemNome, tpl::QueryEscape(nome)}};
  if (serie > 0) {
    pares.emplace_back(kOrigemSerieNfce, std::to_string(serie));
    pares.emplace_back(kOrigemUltimoNumeroNfce, std::to_string(ultimo_numero));
  }
  PoeOrigemNosCabecalhos(r, pares);
}

absl::StatusOr<std::unique_ptr<ClienteDoPrincipal>> ClienteDoPrincipal::Novo(
    DependenciasDoCliente deps) {
  std::unique_ptr<ClienteDoPrincipal> c(new ClienteDoPrincipal(std::move(deps)));
  c->principal_ = c->deps_.estado->Campos().CaixaPrincipal;
  auto destino = webadapter::LeEnderecoDeDestino(c->principal_);
  if (!destino.ok())
    return Errorf("endereço do caixa principal inválido: %s", Quote(c->principal_));
  // The cloud as this terminal itself, with its own credential.
  if (!c->deps_.nuvem) {
    c->deps_.nuvem = std::make_shared<sync::CloudClient>(c->deps_.cloud_url);
    const DeviceFields f = c->deps_.estado->Campos();
    c->deps_.nuvem->SetTerminal(f.OrgId, f.Segredo);
  }

  webadapter::ProxyOptions opcoes;
  opcoes.destino = *destino;
  ClienteDoPrincipal* self = c.get();
  opcoes.director = [self](api::HttpRequest& r) {
    const DeviceFields f = self->deps_.estado->Campos();
    CabecalhosDoRepasse(r, f.DeviceId, self->Nome(), f.SerieNfce, self->ultimo_numero_nfce_.load());
  };
  // This terminal's own server alone answers cross-origin questions.
  opcoes.keep_answer_header = [](std::string_view name) {
    return !absl::StartsWithIgnoreCase(ToAbsl(name), "Access-Control-");
  };
  opcoes.on_error = [](api::ResponseWriter& w, const api::HttpRequest& r, const absl::Status& st) {
    log::Warn("caixa principal não respondeu", {log::Err(st), {"rota", r.path}});
    Recusa(w, 503, kPrincipalNaoRespondeu);
  };
  c->proxy_ = std::make_unique<webadapter::ReverseProxy>(std::move(opcoes));
  return c;
}

ClienteDoPrincipal::~ClienteDoPrincipal() {
  {
    std::lock_guard lock(mu_);
    parar_ = true;
  }
  cv_.notify_all();
  if (conferencia_.joinable()) conferencia_.join();
}

std::string ClienteDoPrincipal::Nome() const {
  std::string nome = deps_.estado->Nome();
  return nome.empty() ? deps_.nome_configurado : nome;
}

void ClienteDoPrincipal::Confere(const Context& ctx) {
  sync::CheckDeviceRequest req;
  *req.mutable_device_info() = InfoDoDispositivo(*deps_.estado, deps_.nome_configurado);
  auto answer = deps_.nuvem->CheckDevice(ctx, req);
  if (!answer.ok()) {
    if (Is(answer.status(), sync::ErrTerminalDesativado)) {
      log::Warn("Caixa cliente desativado na nuvem: o repasse ao principal está bloqueado",
                {log::Err(answer.status())});
      desativado_ = true;
      return;
    }
    log::Warn("Caixa cliente não conferiu a série com a nuvem; segue com a última conhecida",
              {log::Err(answer.status())});
    return;
  }
  desativado_ = false;
  // Written only when the cloud changed them: the check runs every minute.
  const DeviceFields atual = deps_.estado->Campos();
  if (atual.DeviceName != answer->device_name() ||
      atual.SequencePrefix != answer->sequence_prefix()) {
    if (absl::Status st =
            deps_.estado->AtualizaIdentificacao(answer->device_name(), answer->sequence_prefix());
        !st.ok()) {
      log::Error("nome e numeração novos do caixa não foram gravados no registro do dispositivo",
                 {log::Err(st)});
    }
  }
  deps_.estado->AtualizaSerieNfce(answer->nfce_series());
  ultimo_numero_nfce_ = answer->nfce_last_number();
}

void ClienteDoPrincipal::IniciaConferencia(absl::Duration periodo) {
  conferencia_ = std::thread([this, periodo] {
    while (true) {
      Confere(Background());
      std::unique_lock lock(mu_);
      if (cv_.wait_for(lock, absl::ToChronoSeconds(periodo), [this] { return parar_; })) return;
    }
  });
}

void ClienteDoPrincipal::Dispositivo(api::ResponseWriter& w, api::HttpRequest& r) {
  AnswerChallenge(w, r);
  const DeviceFields f = deps_.estado->Campos();
  pdv::Dispositivo d;
  d.DeviceId = f.DeviceId;
  d.SequencePrefix = f.SequencePrefix;
  d.DeviceName = Nome();
  d.Registrado = !f.DeviceId.empty() && !f.SequencePrefix.empty();
  d.SerieNfce = f.SerieNfce;
  if (d.SerieNfce == 0) {
    // Without a series of its own, its notes take the main terminal's.
    auto principal = ConsultaTerminal(r.ctx, principal_);
    d.SerieNfce = principal.ok() ? principal->SerieNfce : 0;
  }
  auto enderecos = EnderecosNaRede(deps_.tela ? deps_.tela->porta_http : std::string());
  if (enderecos.ok()) {
    d.EnderecosNaRede = *enderecos;
  } else {
    d.EnderecoIndisponivel = std::string(enderecos.status().message());
  }
  d.CaixaPrincipal = principal_;
  d.ModoCliente = true;
  EscreveJson(w, d.Json());
}

void ClienteDoPrincipal::SerieNfce(api::ResponseWriter& w, api::HttpRequest& r) {
  if (!FromOwnScreen(r, deps_.tela.get())) return Recusa(w, 403, kSoNaTelaDoCaixa);
  auto serie = LeSerieNfce(r);
  if (!serie.ok())
    return ErroEmTexto(w, 400, "série inválida: " + std::string(serie.status().message()));
  sync::SetOwnNfceSeriesRequest req;
  *req.mutable_device_info() = InfoDoDispositivo(*deps_.estado, deps_.nome_configurado);
  req.set_nfce_series(*serie);
  auto answer = deps_.nuvem->SetOwnNfceSeries(r.ctx, req);
  if (!answer.ok()) return ErroEmTexto(w, 400, std::string(answer.status().message()));
  deps_.estado->AtualizaSerieNfce(answer->nfce_series());
  ultimo_numero_nfce_ = answer->nfce_last_number();
  EscreveJson(w, nlohmann::json{{"serieNfce", answer->nfce_series()}});
}

void ClienteDoPrincipal::CaixaPrincipal(api::ResponseWriter& w, api::HttpRequest& r) {
  // A client keeps nothing to send: no count of unsent records.
  DefineCaixaPrincipal(w, r, *deps_.estado, deps_.tela.get(), nullptr);
}

void ClienteDoPrincipal::Repassa(api::ResponseWriter& w, api::HttpRequest& r) {
  // The multiplexer serves HEAD by the GET routes; only the four methods go.
  if (r.method == "HEAD")
    return api::WriteError(w, absl::UnimplementedError("Method Not Allowed"), 405);
  if (desativado_) return Recusa(w, 401, kComputadorDesativado);
  // The terminal serves no GraphQL, nor does it forward it.
  if (api::PercentDecode(r.path) == "/api/graphql")
    return api::WriteError(w, absl::NotFoundError("Not Found"));
  proxy_->Serve(w, r);
}

app::App ClienteDoPrincipal::GetApp() {
  app::App a;
  a.Name = "Caixa cliente do principal";
  a.Grpc.Server = [this](api::MethodTable&, api::Mux& mux) -> absl::Status {
    for (const char* metodo : {"GET", "POST", "PUT", "DELETE"}) {
      absl::Status st = mux.Handle(metodo, "/api/**",
                                   [this](api::ResponseWriter& w, api::HttpRequest& r,
                                          const api::PathParams&) { Repassa(w, r); });
      if (!st.ok()) return st;
    }
    return absl::OkStatus();
  };
  auto rota = [this](void (ClienteDoPrincipal::*fn)(api::ResponseWriter&, api::HttpRequest&)) {
    return [this, fn](api::ResponseWriter& w, api::HttpRequest& r, const api::PathParams&) {
      (this->*fn)(w, r);
    };
  };
  auto tela = deps_.tela;
  auto reinicia = deps_.reinicia;
  a.Routers = {
      {"GET", "/api/pdv/device", rota(&ClienteDoPrincipal::Dispositivo), false},
      {"POST", "/api/pdv/caixa-principal", rota(&ClienteDoPrincipal::CaixaPrincipal), false},
      {"POST", "/api/pdv/reiniciar",
       [tela, reinicia](api::ResponseWriter& w, api::HttpRequest& r, const api::PathParams&) {
         ReiniciaPdv(w, r, tela.get(), reinicia);
       },
       false},
      {"POST", "/api/pdv/nfce-serie", rota(&ClienteDoPrincipal::SerieNfce), false},
  };
  return a;
}

}  // namespace dv::pdv
