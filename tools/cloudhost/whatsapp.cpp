#include "tools/cloudhost/whatsapp.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "api/method_table.h"
#include "apps/app/cache/cache.h"
#include "apps/app/cache/redis.h"
#include "apps/eventbus/eventbus.h"
#include "apps/integrations/integrations.pb.h"
#include "apps/message/whatsapp.h"
#include "apps/whatsapp/whatsapp_inbound.pb.h"
#include "base/log.h"
#include "base/strings.h"
#include "crypt/jwt.h"
#include "grpc/status_errors.h"
#include "integrations/whatsapp/entrada.h"
#include "integrations/whatsapp/gateway.h"
#include "integrations/whatsapp/instancia.h"
#include "integrations/whatsapp/midia.h"
#include "integrations/whatsapp/oficial.h"
#include "tools/cloudhost/clientes.h"

namespace dv::cloudhost {

namespace pb = ::integrations;
using json = nlohmann::json;

struct WhatsAppDoHost {
  const config::ConfigModel* cfg = nullptr;
  std::shared_ptr<eventbus::Service> barramento;
  std::shared_ptr<waprov::InboundStore> entradas;
  waprov::Fabricas fabricas;
  std::shared_ptr<const waprov::APIProvider> api;
};

namespace {

constexpr size_t kCorpoMaximoDoWhatsApp = 1 << 20;
constexpr absl::Duration kPrazoDoRedisDoWhatsApp = absl::Milliseconds(100);

// The daily counters in the host's Redis (cache.redis.*).
class ContadorNoRedis final : public message::ContadorDiario {
 public:
  explicit ContadorNoRedis(std::shared_ptr<app::ClienteRedis> r) : r_(std::move(r)) {}
  absl::Status Incrementa(const Context&, const std::string& chave) override {
    return r_->Transacao({{"INCR", chave}, {"EXPIRE", chave, "172800"}}, kPrazoDoRedisDoWhatsApp)
        .status();
  }
  absl::StatusOr<int64_t> Le(const Context&, const std::string& chave) override {
    auto r = r_->ComandoComPrazo({"GET", chave}, kPrazoDoRedisDoWhatsApp);
    if (!r.ok()) return r.status();
    int64_t n = 0;
    if (!absl::SimpleAtoi(r->texto, &n)) return 0;
    return n;
  }

 private:
  std::shared_ptr<app::ClienteRedis> r_;
};

std::shared_ptr<message::ContadorDiario> ContadorDoHost(const config::ConfigModel& cfg) {
  if (cfg.Text("cache.redis.host").empty()) return nullptr;
  auto c = app::ConfiguracaoDoCache::De(cfg);
  return std::make_shared<ContadorNoRedis>(std::make_shared<app::ClienteRedis>(c.redis));
}

}  // namespace

std::shared_ptr<WhatsAppDoHost> WhatsAppDoAmbiente(Ambiente& a) {
  if (a.whatsapp != nullptr) return a.whatsapp;
  auto w = std::make_shared<WhatsAppDoHost>();
  w->cfg = a.cfg;
  w->barramento = a.barramento;
  w->entradas = std::make_shared<waprov::InboundStore>(
      a.store("whatsapp_inbound", ::apps::whatsapp::Inbound::default_instance()), a.token_interno);
  (void)w->entradas->Subscribe(*w->barramento);
  // Graph answers up to the largest media download; the guard lets only
  // outside addresses through (and loopback where the host allows it).
  requests::ClientOptions graph = ClienteExternoDoHost(*a.cfg, waprov::kTempoDoGraph)->options();
  graph.max_body = waprov::kDownloadMaximo;
  w->fabricas.graph = std::make_shared<requests::Client>(graph);
  w->fabricas.graph_base_url = a.cfg->Text("apps.whatsapp.graph_base_url");
  w->fabricas.midia = ClienteExternoDoHost(*a.cfg, waprov::kTempoDaMidia);
  w->api = std::make_shared<waprov::APIProvider>(w->fabricas.graph, w->fabricas.graph_base_url);
  // Numbers connected by QR code through the outside gateway: the account's
  // server_url (else apps.whatsapp.uazapi_server_url) through the guard too.
  requests::ClientOptions gateway =
      ClienteExternoDoHost(*a.cfg, waprov::kTempoDoGateway)->options();
  gateway.max_body = waprov::kRespostaMaximaDoGateway;
  w->fabricas.gateway = waprov::FabricaDoGateway(std::make_shared<requests::Client>(gateway),
                                                 a.cfg->Text("apps.whatsapp.uazapi_server_url"));
  // Numbers held by the makers' instance server: one connection for the
  // process (apps.whatsapp.remote_address, else this host's own gRPC port,
  // where the contract is declared only).
  auto instancias = waprov::ServidorDeInstancias::OpcoesDe(*a.cfg, a.token_interno);
  instancias.porta_da_api = [&a]() -> std::string {
    const int porta = a.porta_grpc ? a.porta_grpc() : 0;
    return porta > 0 ? std::to_string(porta) : std::string();
  };
  w->fabricas.instancia = waprov::FabricaDaInstancia(
      std::make_shared<waprov::ServidorDeInstancias>(std::move(instancias)));
  a.whatsapp = w;
  return w;
}

std::shared_ptr<message::ChannelSender> EnviadorDeWhatsApp(Ambiente& a) {
  auto w = WhatsAppDoAmbiente(a);
  message::OpcoesDeWhatsApp o;
  o.cfg = a.cfg;
  o.fabricas = w->fabricas;
  o.ultima_entrada = [entradas = w->entradas](const Context& ctx, const std::string& conta,
                                              const std::string& fone) {
    return entradas->LastInboundAt(ctx, conta, fone);
  };
  o.links = [arquivos = ClienteDeArquivos(a.arquivos)](
                const Context& ctx, const ::filemanager::GetSignedUrlRequest& r) {
    return arquivos->GetSignedUrl(ctx, r);
  };
  o.token_interno = a.token_interno;
  o.contador = ContadorDoHost(*a.cfg);
  return std::make_shared<message::WhatsAppChannelSender>(std::move(o));
}

std::function<int64_t(const Context&, const std::string&)> ContagemDiariaDoWhatsApp(
    const Ambiente& a) {
  message::OpcoesDeWhatsApp o;
  o.cfg = a.cfg;
  o.contador = ContadorDoHost(*a.cfg);
  if (o.contador == nullptr) return nullptr;
  auto leitor = std::make_shared<message::WhatsAppChannelSender>(std::move(o));
  return [leitor](const Context& ctx, const std::string& conta) {
    return leitor->DailyCount(ctx, conta);
  };
}

namespace {

// Meta's webhook of one account, and the account's methods of the hub.
class Rotas final : public app::Services {
 public:
  Rotas(std::shared_ptr<WhatsAppDoHost> w, std::shared_ptr<crud::CrudServer> contas)
      : w_(std::move(w)), contas_(std::move(contas)) {}

  app::App GetApp() override {
    app::App a;
    a.Name = "WhatsApp";
    const std::string rota = std::string(kRotaDoWebhookDeWhatsApp) + ":org/:integration";
    a.Routers.push_back(
        {"GET", rota,
         [this](api::ResponseWriter& w, api::HttpRequest& r, const api::PathParams& p) {
           Verificacao(w, r, p.at("org"), p.at("integration"));
         },
         true});
    a.Routers.push_back(
        {"POST", rota,
         [this](api::ResponseWriter& w, api::HttpRequest& r, const api::PathParams& p) {
           Eventos(w, r, p.at("org"), p.at("integration"));
         },
         true});
    a.Grpc.Server = [this](api::MethodTable& t, api::Mux&) { return Metodos(t); };
    return a;
  }

 private:
  // The account of org; NOT_FOUND without it.
  absl::StatusOr<pb::Integration> Conta(const Context& ctx, const std::string& id) const {
    if (id.empty()) return grpcutil::ErrorInvalidArgument("informe a integração");
    auto lida = contas_->dao().Get(ctx, id);
    if (!lida.ok() && !dv::Is(lida.status(), dao::ErrRecordNotFound)) return lida.status();
    if (!lida.ok() || *lida == nullptr ||
        static_cast<const pb::Integration&>(**lida).id().empty()) {
      return grpcutil::ErrorNotFound("integração não encontrada");
    }
    return static_cast<const pb::Integration&>(**lida);
  }

  absl::StatusOr<pb::Integration> DoWebhook(api::ResponseWriter& w, const std::string& org,
                                            const std::string& id) const {
    if (!OrganizacaoValida(org)) {
      RespondeErroJson(w, 404, absl::StatusCode::kNotFound, "integração não encontrada");
      return absl::NotFoundError("");
    }
    auto conta = Conta(ContextoDaOrganizacao(org), id);
    if (!conta.ok()) {
      const bool sumiu = conta.status().code() == absl::StatusCode::kNotFound;
      RespondeErroJson(w, sumiu ? 404 : 500, conta.status().code(),
                       ToStd(conta.status().message()));
    }
    return conta;
  }

  void Verificacao(api::ResponseWriter& w, api::HttpRequest& r, const std::string& org,
                   const std::string& id) const {
    auto conta = DoWebhook(w, org, id);
    if (!conta.ok()) return;
    auto desafio = waprov::APIProvider::VerifyWebhook(&*conta, r.QueryValue("hub.mode"),
                                                      r.QueryValue("hub.verify_token"),
                                                      r.QueryValue("hub.challenge"));
    if (!desafio.ok()) {
      return RespondeErroJson(w, 403, absl::StatusCode::kPermissionDenied,
                              ToStd(desafio.status().message()));
    }
    w.SetHeader("Content-Type", "text/plain; charset=utf-8");
    w.WriteHeader(200);
    w.Write(*desafio);
  }

  // X-Hub-Signature-256: "sha256=" and the hex HMAC-SHA256 of the body
  // under the account's webhook_secret.
  static bool Assinado(const pb::Integration& conta, const std::string& corpo,
                       const std::string& assinatura) {
    const auto* c = waprov::WhatsAppSettings(&conta);
    if (c == nullptr || c->webhook_secret().empty()) return false;
    const std::string esperada =
        "sha256=" + absl::BytesToHexString(crypt::HmacSha256(c->webhook_secret(), corpo));
    return esperada.size() == assinatura.size() &&
           CRYPTO_memcmp(esperada.data(), assinatura.data(), esperada.size()) == 0;
  }

  void Eventos(api::ResponseWriter& w, api::HttpRequest& r, const std::string& org,
               const std::string& id) const {
    auto conta = DoWebhook(w, org, id);
    if (!conta.ok()) return;
    if (auto st = r.ReadBody(); !st.ok() || r.body.size() > kCorpoMaximoDoWhatsApp) {
      return RespondeErroJson(w, 413, absl::StatusCode::kInvalidArgument,
                              "corpo do webhook grande demais");
    }
    if (!Assinado(*conta, r.body, r.Header("X-Hub-Signature-256"))) {
      return RespondeErroJson(w, 401, absl::StatusCode::kUnauthenticated,
                              "assinatura do webhook não confere");
    }
    const json j = json::parse(r.body, nullptr, false);
    if (!j.is_object()) {
      return RespondeErroJson(w, 400, absl::StatusCode::kInvalidArgument,
                              "corpo do webhook não é JSON");
    }
    std::vector<waprov::InboundEvent> eventos;
    for (const json& entrada : j.value("entry", json::array())) {
      if (!entrada.is_object()) continue;
      for (const json& mudanca : entrada.value("changes", json::array())) {
        if (!mudanca.is_object()) continue;
        const json valor = mudanca.value("value", json::object());
        if (!valor.is_object()) continue;
        const json contatos = valor.value("contacts", json::array());
        for (const json& m : valor.value("messages", json::array())) {
          if (!m.is_object()) continue;
          waprov::InboundEvent e;
          e.TenantID = org;
          e.IntegrationID = id;
          e.Provider = "whatsapp";
          e.Kind = "message";
          e.MessageID = m.value("id", "");
          e.Phone = m.value("from", "");
          e.ContentType = m.value("type", "");
          if (m.contains("text") && m["text"].is_object()) e.Content = m["text"].value("body", "");
          int64_t segundos = 0;
          if (!absl::SimpleAtoi(m.value("timestamp", ""), &segundos) || segundos <= 0) {
            return RespondeErroJson(w, 400, absl::StatusCode::kInvalidArgument,
                                    "mensagem do webhook sem timestamp válido");
          }
          e.Timestamp = absl::FromUnixSeconds(segundos);
          for (const json& c : contatos) {
            if (!c.is_object()) continue;
            const std::string wa = c.value("wa_id", "");
            if (!wa.empty() && wa != e.Phone && contatos.size() > 1) continue;
            if (c.contains("profile") && c["profile"].is_object()) {
              e.Name = c["profile"].value("name", "");
            }
            break;
          }
          eventos.push_back(std::move(e));
        }
      }
    }
    for (const auto& e : eventos) {
      w_->barramento->Publish(ContextoDaOrganizacao(org), waprov::kTopicoDeEntrada,
                              eventbus::Payload::Json(waprov::ToJson(e)));
    }
    w.SetHeader("Content-Type", "application/json");
    w.WriteHeader(200);
    w.Write(json{{"recebidos", eventos.size()}}.dump());
  }

  // The official account a template call names; other kinds answer 9
  // with the unsupported operation's text.
  absl::StatusOr<pb::Integration> Oficial(const Context& ctx, const std::string& id) const {
    auto conta = Conta(ctx, id);
    if (!conta.ok()) return conta.status();
    if (waprov::ResolveProviderKind(&*conta) != pb::PROVIDER_WHATSAPP) {
      return grpcutil::ErrorFailedPrecondition(waprov::ErrUnsupported.message());
    }
    return conta;
  }

  // Meta's refusal in its own words for the user; a missing setting is
  // the company's to mend.
  static absl::Status DaMeta(const absl::Status& st) {
    if (auto g = waprov::AsGraphError(st)) {
      return grpcutil::ErrorFailedPrecondition(g->UserMessage.empty() ? std::string(st.message())
                                                                      : g->UserMessage);
    }
    if (absl::StrContains(st.message(), "não configurado")) {
      return grpcutil::ErrorFailedPrecondition(std::string(st.message()));
    }
    return st;
  }

  static pb::WhatsAppTemplate ParaProto(const waprov::MessageTemplate& t) {
    pb::WhatsAppTemplate out;
    out.set_id(t.ID);
    out.set_name(t.Name);
    out.set_language(t.Language);
    out.set_category(t.Category);
    out.set_status(t.Status);
    out.set_header(t.Header);
    out.set_body(t.Body);
    out.set_footer(t.Footer);
    for (const auto& b : t.Buttons) out.add_buttons(b);
    out.set_rejected_reason(t.RejectedReason);
    for (const auto& b : t.ButtonDetails) {
      auto* d = out.add_button_details();
      d->set_type(b.Type);
      d->set_text(b.Text);
      d->set_url(b.URL);
    }
    return out;
  }

  static waprov::MessageTemplate DoProto(const pb::WhatsAppTemplate& t) {
    waprov::MessageTemplate out;
    out.ID = t.id();
    out.Name = t.name();
    out.Language = t.language();
    out.Category = t.category();
    out.Status = t.status();
    out.Header = t.header();
    out.Body = t.body();
    out.Footer = t.footer();
    out.Buttons.assign(t.buttons().begin(), t.buttons().end());
    out.RejectedReason = t.rejected_reason();
    for (const auto& b : t.button_details())
      out.ButtonDetails.push_back({b.type(), b.text(), b.url(), ""});
    return out;
  }

  absl::Status Metodos(api::MethodTable& t) {
    if (auto st = t.Handle<pb::TestConnectionRequest, pb::TestConnectionResponse>(
            "/integrations.IntegrationService/TestConnection",
            [this](Context& ctx, const pb::TestConnectionRequest& r)
                -> absl::StatusOr<pb::TestConnectionResponse> {
              auto conta = Conta(ctx, r.integration_id());
              if (!conta.ok()) return conta.status();
              auto p = waprov::ProviderFor(w_->fabricas, &*conta);
              if (!p.ok()) return p.status();
              const absl::Time inicio = absl::Now();
              auto estado = (*p)->Status(ctx);
              pb::TestConnectionResponse out;
              if (!estado.ok()) {
                // The account answered nothing usable: a failed test, not a
                // failed call.
                out.set_message(std::string(estado.status().message()));
                out.set_response_time_ms(absl::ToInt64Milliseconds(absl::Now() - inicio));
                return out;
              }
              out.set_success(estado->Instance.Status == "connected");
              out.set_message(estado->Instance.LastDisconnectReason);
              out.set_response_time_ms(absl::ToInt64Milliseconds(absl::Now() - inicio));
              return out;
            });
        !st.ok()) {
      return st;
    }
    if (auto st = t.Handle<pb::ListWhatsAppTemplatesRequest, pb::ListWhatsAppTemplatesResponse>(
            "/integrations.IntegrationService/ListWhatsAppTemplates",
            [this](Context& ctx, const pb::ListWhatsAppTemplatesRequest& r)
                -> absl::StatusOr<pb::ListWhatsAppTemplatesResponse> {
              auto conta = Oficial(ctx, r.integration_id());
              if (!conta.ok()) return conta.status();
              auto lista = w_->api->ListMessageTemplates(ctx, &*conta);
              if (!lista.ok()) return DaMeta(lista.status());
              pb::ListWhatsAppTemplatesResponse out;
              for (const auto& m : *lista) *out.add_templates() = ParaProto(m);
              return out;
            });
        !st.ok()) {
      return st;
    }
    if (auto st = t.Handle<pb::CreateWhatsAppTemplateRequest, pb::CreateWhatsAppTemplateResponse>(
            "/integrations.IntegrationService/CreateWhatsAppTemplate",
            [this](Context& ctx, const pb::CreateWhatsAppTemplateRequest& r)
                -> absl::StatusOr<pb::CreateWhatsAppTemplateResponse> {
              auto conta = Oficial(ctx, r.integration_id());
              if (!conta.ok()) return conta.status();
              auto criado = w_->api->CreateMessageTemplate(ctx, &*conta, DoProto(r.template_()));
              if (!criado.ok()) return DaMeta(criado.status());
              pb::CreateWhatsAppTemplateResponse out;
              *out.mutable_template_() = ParaProto(*criado);
              return out;
            });
        !st.ok()) {
      return st;
    }
    if (auto st = t.Handle<pb::ClearWhatsAppQueueRequest, pb::ClearWhatsAppQueueResponse>(
            "/integrations.IntegrationService/ClearWhatsAppQueue",
            [this](Context& ctx, const pb::ClearWhatsAppQueueRequest& r)
                -> absl::StatusOr<pb::ClearWhatsAppQueueResponse> {
              auto conta = Conta(ctx, r.integration_id());
              if (!conta.ok()) return conta.status();
              auto p = waprov::ProviderFor(w_->fabricas, &*conta);
              if (!p.ok()) return p.status();
              auto n = (*p)->ClearAsyncQueue(ctx);
              if (!n.ok() && dv::Is(n.status(), waprov::ErrUnsupported)) {
                return grpcutil::ErrorFailedPrecondition(absl::StrCat(
                    "a conta de WhatsApp conectada não tem fila de envio: ", n.status().message()));
              }
              if (!n.ok()) return n.status();
              pb::ClearWhatsAppQueueResponse out;
              out.set_cancelled(static_cast<int32_t>(
                  std::clamp<int64_t>(*n, 0, std::numeric_limits<int32_t>::max())));
              return out;
            });
        !st.ok()) {
      return st;
    }
    return t.Handle<pb::DeleteWhatsAppTemplateRequest, pb::DeleteWhatsAppTemplateResponse>(
        "/integrations.IntegrationService/DeleteWhatsAppTemplate",
        [this](Context& ctx, const pb::DeleteWhatsAppTemplateRequest& r)
            -> absl::StatusOr<pb::DeleteWhatsAppTemplateResponse> {
          auto conta = Oficial(ctx, r.integration_id());
          if (!conta.ok()) return conta.status();
          if (auto st = w_->api->DeleteMessageTemplate(ctx, &*conta, r.name()); !st.ok()) {
            return DaMeta(st);
          }
          pb::DeleteWhatsAppTemplateResponse out;
          out.set_name(r.name());
          return out;
        });
  }

  std::shared_ptr<WhatsAppDoHost> w_;
  std::shared_ptr<crud::CrudServer> contas_;
};

}  // namespace

absl::StatusOr<std::unique_ptr<app::Services>> WhatsApp(Ambiente& a) {
  return std::make_unique<Rotas>(WhatsAppDoAmbiente(a), a.integracoes);
}

}  // namespace dv::cloudhost
