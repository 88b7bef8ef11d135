#include "tools/cloudhost/entregas.h"

#include <openssl/crypto.h>

#include <nlohmann/json.hpp>

#include "absl/strings/str_cat.h"
#include "apps/app/cache/cache.h"
#include "apps/app/cache/redis.h"
#include "apps/integrations/integrations.pb.h"
#include "apps/message/entregas.h"
#include "apps/message/rastreamento.h"
#include "apps/message/servico.h"
#include "apps/message/sns.h"
#include "base/log.h"
#include "base/strings.h"
#include "dao/crud.h"
#include "filter/builders.h"
#include "models/context_helpers.h"

namespace dv::cloudhost {
namespace {

namespace msg = ::apps::message;
using json = nlohmann::json;

constexpr char kFonteDoRastreio[] = "tracking";
constexpr char kAssinaturaNaoConfere[] = "assinatura do webhook não confere";
// The SES account's connection field with the ARN of its SNS topic.
constexpr char kTopicoDoSns[] = "sns_topic_arn";
constexpr absl::Duration kPrazoDoRedisDasEntregas = absl::Milliseconds(500);
constexpr size_t kCorpoMaximoDasEntregas = 1 << 20;
// Messages of one organisation that one provider id may name.
constexpr int kMensagensPorId = 20;
// The transparent 1x1 GIF of an open.
constexpr unsigned char kPixel[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};

// The taken tokens in the host's Redis (cache.redis.*), shared by every
// process that serves the webhooks.
class TokensNoRedis final : public message::TokensDeWebhook {
 public:
  explicit TokensNoRedis(std::shared_ptr<app::ClienteRedis> r) : r_(std::move(r)) {}
  absl::StatusOr<bool> Toma(std::string_view chave, absl::Duration validade) override {
    auto r = r_->ComandoComPrazo({"SET", std::string(chave), "1", "NX", "PX",
                                  absl::StrCat(absl::ToInt64Milliseconds(validade))},
                                 kPrazoDoRedisDasEntregas);
    if (!r.ok()) return r.status();
    return !r->nulo;
  }
  void Devolve(std::string_view chave) override {
    if (auto r = r_->ComandoComPrazo({"DEL", std::string(chave)}, kPrazoDoRedisDasEntregas);
        !r.ok()) {
      log::Warn("nao foi possivel devolver o token do webhook", {log::Err(r.status())});
    }
  }

 private:
  std::shared_ptr<app::ClienteRedis> r_;
};

std::shared_ptr<message::TokensDeWebhook> TokensDoHost(const config::ConfigModel& cfg) {
  if (cfg.Text("cache.redis.host").empty()) return message::TokensNaMemoria();
  return std::make_shared<TokensNoRedis>(
      std::make_shared<app::ClienteRedis>(app::ConfiguracaoDoCache::De(cfg).redis));
}

class Entregas final : public app::Services {
 public:
  Entregas(std::shared_ptr<message::Service> mensagens, std::shared_ptr<crud::CrudServer> contas,
           std::string chave, std::shared_ptr<message::VerificadorSns> sns,
           std::shared_ptr<message::TokensDeWebhook> tokens)
      : mensagens_(std::move(mensagens)),
        contas_(std::move(contas)),
        chave_(std::move(chave)),
        sns_(std::move(sns)),
        tokens_(std::move(tokens)) {}

  app::App GetApp() override {
    app::App a;
    a.Name = "Entregas e rastreio de mensagens";
    a.Routers.push_back({"GET", "/api/message/track/open/:id",
                         [this](api::ResponseWriter& w, api::HttpRequest& r,
                                const api::PathParams& p) { Abertura(w, r, p.at("id")); },
                         true});
    a.Routers.push_back({"GET", "/api/message/track/click/:id",
                         [this](api::ResponseWriter& w, api::HttpRequest& r,
                                const api::PathParams& p) { Clique(w, r, p.at("id")); },
                         true});
    a.Routers.push_back(
        {"POST", "/api/message/webhooks/:provider/:org/:integration",
         [this](api::ResponseWriter& w, api::HttpRequest& r, const api::PathParams& p) {
           Webhook(w, r, p.at("provider"), p.at("org"), p.at("integration"));
         },
         true});
    return a;
  }

 private:
  // Whether sig is the tracking signature of id and value; an empty key
  // signs nothing.
  bool Assinado(const std::string& id, const std::string& valor, const std::string& sig) const {
    if (chave_.empty() || sig.empty()) return false;
    const std::string esperada = message::TrackingSignature(chave_, id, valor);
    return esperada.size() == sig.size() &&
           CRYPTO_memcmp(esperada.data(), sig.data(), sig.size()) == 0;
  }

  // The event onto the message read for update in org, in one transaction.
  absl::StatusOr<bool> Registra(const std::string& org, const std::string& id,
                                msg::TrackingEvent e) const {
    dao::Crud& store = mensagens_->server().generic().dao();
    bool registrado = false;
    auto st =
        store.RunInTransaction(ContextoDaOrganizacao(org), [&](const Context& tx) -> absl::Status {
          auto lida = store.Get(dao::ForUpdate(tx), id);
          if (!lida.ok() && !dv::Is(lida.status(), dao::ErrRecordNotFound)) return lida.status();
          if (!lida.ok() || *lida == nullptr) return absl::OkStatus();
          msg::Message m = static_cast<const msg::Message&>(**lida);
          if (!message::ApplyTrackingEvent(&m, std::move(e))) return absl::OkStatus();
          *m.mutable_updated_at() =
              message::NewTrackingEvent(msg::TRACKING_EVENT_TYPE_SENT, "").occurred_at();
          registrado = true;
          return store.Update(tx, m, {"status", "trackingEvents", "updatedAt"});
        });
    if (!st.ok()) return st;
    return registrado;
  }

  // An open or click of a message found by its index; a message that is
  // not there records nothing.
  void RegistraRastreio(const std::string& id, msg::TrackingEvent e) const {
    auto org = mensagens_->OrgDaMensagem(models::TodasAsOrganizacoes(Background()), id);
    if (!org.ok()) return;
    if (auto r = Registra(*org, id, std::move(e)); !r.ok()) {
      log::Error("erro ao registrar o rastreio da mensagem",
                 {log::Field("message_id", id), log::Err(r.status())});
    }
  }

  void Abertura(api::ResponseWriter& w, api::HttpRequest& r, const std::string& id) const {
    const std::string src = r.QueryValue("src");
    if (!src.empty() &&
        (!Assinado(id, src, r.QueryValue("sig")) || !message::IsPublicHTTPURL(src))) {
      return RespondeErroJson(w, 400, absl::StatusCode::kInvalidArgument,
                              "link de rastreio inválido");
    }
    RegistraRastreio(id,
                     message::NewTrackingEvent(msg::TRACKING_EVENT_TYPE_OPENED, kFonteDoRastreio));
    w.SetHeader("Cache-Control", "no-store");
    if (!src.empty()) {
      w.SetHeader("Location", src);
      w.WriteHeader(302);
      return;
    }
    w.SetHeader("Content-Type", "image/gif");
    w.WriteHeader(200);
    w.Write(std::string_view(reinterpret_cast<const char*>(kPixel), sizeof(kPixel)));
  }

  void Clique(api::ResponseWriter& w, api::HttpRequest& r, const std::string& id) const {
    const std::string url = r.QueryValue("url");
    if (url.empty() || !Assinado(id, url, r.QueryValue("sig")) || !message::IsPublicHTTPURL(url)) {
      return RespondeErroJson(w, 400, absl::StatusCode::kInvalidArgument,
                              "link de rastreio inválido");
    }
    msg::TrackingEvent e =
        message::NewTrackingEvent(msg::TRACKING_EVENT_TYPE_CLICKED, kFonteDoRastreio);
    e.set_url(url);
    RegistraRastreio(id, std::move(e));
    w.SetHeader("Cache-Control", "no-store");
    w.SetHeader("Location", url);
    w.WriteHeader(302);
  }

  // A connection field of the account in org ("webhook_secret", the SNS
  // topic of SES); NOT_FOUND without the account.
  absl::StatusOr<std::string> Campo(const std::string& org, const std::string& conta,
                                    const std::string& campo) const {
    auto lida = contas_->dao().Get(ContextoDaOrganizacao(org), conta);
    if (!lida.ok() && !dv::Is(lida.status(), dao::ErrRecordNotFound)) return lida.status();
    if (!lida.ok() || *lida == nullptr) return absl::NotFoundError("conta de envio não encontrada");
    const auto& i = static_cast<const ::integrations::Integration&>(**lida);
    if (i.id().empty()) return absl::NotFoundError("conta de envio não encontrada");
    auto it = i.connection_field_values().find(campo);
    return it == i.connection_field_values().end() ? std::string() : it->second;
  }

  // The messages of org whose stored provider id is id.
  absl::StatusOr<std::vector<std::string>> MensagensDoId(const std::string& org,
                                                         const std::string& id) const {
    ::Filter f;
    filter::Builder(&f).Eq("externalMessageId", id);
    f.set_limit(kMensagensPorId);
    auto lidas = mensagens_->server().generic().dao().List(ContextoDaOrganizacao(org), f);
    if (!lidas.ok()) return lidas.status();
    std::vector<std::string> ids;
    for (const auto& m : *lidas) {
      if (m != nullptr) ids.push_back(static_cast<const msg::Message&>(*m).id());
    }
    return ids;
  }

  void Webhook(api::ResponseWriter& w, api::HttpRequest& r, const std::string& provedor,
               const std::string& org, const std::string& conta) const {
    const auto& tabela = message::ProvedoresDeWebhook();
    auto p = tabela.find(provedor);
    // SES posts come in SNS envelopes, each checked by SNS's own signature.
    const bool ses = provedor == "ses";
    if (p == tabela.end() && !ses) {
      return RespondeErroJson(w, 404, absl::StatusCode::kNotFound,
                              "provedor de webhook desconhecido");
    }
    // SES's account names the SNS topic it subscribed; the others sign
    // with their secret.
    auto segredo = Campo(org, conta, ses ? kTopicoDoSns : "webhook_secret");
    if (!segredo.ok()) {
      const bool sumiu = segredo.status().code() == absl::StatusCode::kNotFound;
      return RespondeErroJson(w, sumiu ? 404 : 500, segredo.status().code(),
                              ToStd(segredo.status().message()));
    }
    if (segredo->empty()) {
      return RespondeErroJson(
          w, 401, absl::StatusCode::kUnauthenticated,
          ses ? "conta de envio sem tópico do SNS" : "conta de envio sem segredo de webhook");
    }
    if (auto st = r.ReadBody(); !st.ok() || r.body.size() > kCorpoMaximoDasEntregas) {
      return RespondeErroJson(w, 413, absl::StatusCode::kInvalidArgument,
                              "corpo do webhook grande demais");
    }
    const message::Cabecalhos cabecalhos = [&r](std::string_view nome) { return r.Header(nome); };
    if (!ses && !p->second.confere(*segredo, r.body, cabecalhos)) {
      return RespondeErroJson(w, 401, absl::StatusCode::kUnauthenticated, kAssinaturaNaoConfere);
    }
    // Mailgun signs a token, not the events: each token goes once per
    // signing key (the Mailgun account's, which other accounts and other
    // organisations may hold too), and a seen one is refused as a bad
    // signature is.
    std::string token;
    if (provedor == "mailgun") {
      token = message::ChaveDoTokenMailgun(*segredo, message::TokenMailgun(r.body));
      auto tomou = tokens_->Toma(token, message::kValidadeDoToken);
      if (!tomou.ok()) {
        log::Error("nao foi possivel conferir o token do webhook", {log::Err(tomou.status())});
        return RespondeErroJson(w, 503, absl::StatusCode::kUnavailable,
                                "não foi possível conferir o webhook agora; tente de novo");
      }
      if (!*tomou)
        return RespondeErroJson(w, 401, absl::StatusCode::kUnauthenticated, kAssinaturaNaoConfere);
    }
    // A post not recorded gives its token back, so that the provider's
    // next try is taken.
    auto falha = [&](int http, const absl::Status& st) {
      if (!token.empty()) tokens_->Devolve(token);
      RespondeErroJson(w, http, st.code(), ToStd(st.message()));
    };
    auto eventos =
        ses ? sns_->LeSes(Background(), r.body, *segredo) : p->second.le(r.body, cabecalhos);
    if (!eventos.ok()) {
      const absl::Status& st = eventos.status();
      if (dv::Is(st, message::ErrAssinaturaSns))
        return RespondeErroJson(w, 401, st.code(), ToStd(st.message()));
      if (st.code() == absl::StatusCode::kInvalidArgument) {
        return RespondeErroJson(w, 400, st.code(), ToStd(st.message()));
      }
      return falha(502, st);
    }
    int registrados = 0;
    for (const message::ProviderEvent& ev : *eventos) {
      auto ids = MensagensDoId(org, ev.ExternalMessageID);
      if (!ids.ok()) return falha(500, ids.status());
      for (const std::string& id : *ids) {
        msg::TrackingEvent e = message::NewTrackingEvent(ev.Type, provedor, ev.OccurredAt);
        e.set_detail(ev.Detail);
        e.set_recipient(ev.Recipient);
        e.set_external_event_id(ev.ExternalEventID);
        auto feito = Registra(org, id, std::move(e));
        if (!feito.ok()) return falha(500, feito.status());
        if (*feito) ++registrados;
      }
    }
    w.SetHeader("Content-Type", "application/json");
    w.WriteHeader(200);
    w.Write(json{{"registrados", registrados}}.dump());
  }

  std::shared_ptr<message::Service> mensagens_;
  std::shared_ptr<crud::CrudServer> contas_;
  std::string chave_;
  std::shared_ptr<message::VerificadorSns> sns_;
  std::shared_ptr<message::TokensDeWebhook> tokens_;
};

}  // namespace

absl::StatusOr<std::unique_ptr<app::Services>> EntregasERastreio(Ambiente& a) {
  // The signing certificate and the subscription confirmation go out
  // through the guarded client, only to SNS hosts of the service domain.
  std::string dominio = a.cfg->Text("apps.message.sns.service_domain");
  if (dominio.empty()) dominio = "amazonaws.com";
  auto sns = std::make_shared<message::VerificadorSns>(
      std::move(dominio), message::GetGuardado(ClienteExterno(*a.cfg, absl::Seconds(15))));
  return std::make_unique<Entregas>(a.mensagens, a.integracoes, a.cfg->Text("security.jwt.token"),
                                    std::move(sns), TokensDoHost(*a.cfg));
}

}  // namespace dv::cloudhost
