#include "tools/cloudhost/mensagens.h"

#include <google/protobuf/util/json_util.h>

#include <nlohmann/json.hpp>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "api/gateway.h"
#include "api/method_table.h"
#include "apps/app/cache/cache.h"
#include "apps/app/cache/redis.h"
#include "apps/app/enderecos.h"
#include "apps/integrations/hub.h"
#include "apps/integrations/integrations.pb.h"
#include "apps/message/canais.h"
#include "apps/message/email.h"
#include "apps/message/servico.h"
#include "apps/messageindex/message_index.pb.h"
#include "apps/person/service/service.h"
#include "apps/ratelimit/store.h"
#include "apps/vendas/pedido/envio.h"
#include "apps/vendas/pedido/relacionamento/nuvem/lembretes.h"
#include "base/log.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "requests/client.h"
#include "tools/cloudhost/clientes.h"
#include "tools/cloudhost/whatsapp.h"
#include "validation/checks.h"

namespace dv::cloudhost {
namespace {

namespace msg = ::apps::message;
namespace intpb = ::integrations;
using json = nlohmann::json;

constexpr absl::Duration kTempoDoGravador = absl::Seconds(10);
constexpr size_t kRespostaMaxima = 1 << 20;

// A call of the integrations service that came in over HTTP.
bool PelaApiDasIntegracoes(const Context& ctx) {
  const bool* de_fora = ctx.Value<bool>(api::kExternalCallKey);
  const std::string* metodo = ctx.Value<std::string>(api::kMethodKey);
  return de_fora != nullptr && *de_fora && metodo != nullptr &&
         absl::StartsWith(*metodo, absl::StrCat("/", kServicoDeIntegracoes, "/"));
}

// The hub's List narrowed by the request's type, status and channels.
absl::Status FiltraContas(Context&, crud::Message& pedido) {
  auto& r = static_cast<intpb::ListRequest&>(pedido);
  filter::Builder f(r.mutable_filter());
  if (r.integration_type() != intpb::INTEGRATION_TYPE_UNSPECIFIED) {
    f.Eq("integrationType", intpb::IntegrationType_Name(r.integration_type()));
  }
  if (r.status() != intpb::INTEGRATION_STATUS_UNSPECIFIED) {
    f.Eq("status", intpb::IntegrationStatus_Name(r.status()));
  }
  if (!r.channels().empty()) {
    std::vector<std::string> nomes;
    for (int c : r.channels()) nomes.push_back(intpb::Channel_Name(static_cast<intpb::Channel>(c)));
    f.InStrings("channel", nomes);
  }
  return absl::OkStatus();
}

// The send road's reads of the hub, in process over the same server.
class IntegracoesNoProcesso final : public message::IntegrationServiceClient {
 public:
  explicit IntegracoesNoProcesso(std::shared_ptr<crud::CrudServer> s) : s_(std::move(s)) {}
  absl::StatusOr<intpb::GetResponse> Get(const Context& ctx, const intpb::GetRequest& r) override {
    auto out = s_->Get(ctx, r);
    if (!out.ok()) return out.status();
    return static_cast<const intpb::GetResponse&>(**out);
  }
  absl::StatusOr<intpb::ListResponse> List(const Context& ctx,
                                           const intpb::ListRequest& r) override {
    auto out = s_->List(ctx, r);
    if (!out.ok()) return out.status();
    return static_cast<const intpb::ListResponse&>(**out);
  }

 private:
  std::shared_ptr<crud::CrudServer> s_;
};

// Every channel's sender in the tests: POSTs {"channel","message",
// "integrationId"} to one address and takes the answer's "id".
class EnviadorGravador final : public message::ChannelSender {
 public:
  explicit EnviadorGravador(std::string url)
      : url_(std::move(url)), cliente_([] {
          requests::ClientOptions o;
          o.timeout = kTempoDoGravador;
          o.max_body = kRespostaMaxima;
          o.follow_redirects = false;
          return o;
        }()) {}

  absl::StatusOr<std::string> Send(const Context& ctx, msg::Message& m,
                                   const message::Integration* conta) override {
    std::string texto;
    if (auto st = google::protobuf::util::MessageToJsonString(m, &texto); !st.ok()) {
      return absl::InternalError(std::string(st.message()));
    }
    requests::ClientRequest req;
    req.method = "POST";
    req.url = url_;
    req.headers = {{"Content-Type", "application/json"}};
    req.body = json{{"channel", msg::Channel_Name(m.channel())},
                    {"message", json::parse(texto)},
                    {"integrationId", conta == nullptr ? "" : conta->id()}}
                   .dump();
    auto r = cliente_.Do(ctx, req);
    if (!r.ok()) return r.status();
    if (r->status < 200 || r->status > 299) return absl::UnknownError(r->body);
    json j = json::parse(r->body, nullptr, false);
    if (!j.is_object() || !j["id"].is_string()) return std::string();
    return j["id"].get<std::string>();
  }

 private:
  std::string url_;
  requests::Client cliente_;
};

// The host's policy: limits from security.native_send.*, the company's name
// and document from its organisation record, abuse reports as security
// events in the log.
class PoliticaDoHost final : public message::SendGuardPolicy {
 public:
  PoliticaDoHost(const config::ConfigModel* cfg, std::shared_ptr<orgservice::OrgServer> orgs)
      : cfg_(cfg), orgs_(std::move(orgs)) {}

  void AbuseReport(const Context&, const std::string& org, const std::string& texto) override {
    log::Warn("suspeita de abuso no envio de mensagens",
              {log::Field("event", "security.message_abuse"), log::Field("org_id", org),
               log::Field("motivo", texto)});
  }
  message::SendLimits Limits(const Context&, const std::string&) override {
    message::SendLimits l;
    l.DailyLimit = cfg_->Int("security.native_send.daily_limit");
    l.UserPerMinute = cfg_->Int("security.native_send.user_per_minute");
    l.UserPerHour = cfg_->Int("security.native_send.user_per_hour");
    l.RecipientsPerContent = cfg_->Int("security.native_send.recipients_per_content");
    return l;
  }
  std::pair<std::string, std::string> SenderIdentity(const Context&,
                                                     const std::string& org) override {
    const Context da_org =
        Background().WithValue<std::string>("org", org).WithValue<std::string>("tenant", org);
    auto lida = orgs_->generic().dao().Get(da_org, org);
    if (!lida.ok() || *lida == nullptr) return {};
    const auto& o = static_cast<const ::org::Org&>(**lida);
    return {o.name(), o.cpfcnpj()};
  }

 private:
  const config::ConfigModel* cfg_;
  std::shared_ptr<orgservice::OrgServer> orgs_;
};

// The shared rate-limit store over cache.redis.*; none without a host.
// security.native_send.store_timeout_ms bounds each of its calls (the
// store's own short default when unset): past it a send is let through.
std::shared_ptr<ratelimit::Store> StoreDeLimites(const config::ConfigModel& cfg) {
  if (cfg.Text("cache.redis.host").empty()) return nullptr;
  auto c = app::ConfiguracaoDoCache::De(cfg);
  const int64_t prazo_ms = cfg.Int("security.native_send.store_timeout_ms");
  return ratelimit::NewRedisStore(
      std::make_shared<app::ClienteRedis>(c.redis),
      prazo_ms > 0 ? absl::Milliseconds(prazo_ms) : ratelimit::kPrazoDoStore);
}

// How the message service's outgoing calls resolve names: those of
// requests.nomes_de_teste ("name=address", comma-separated; a name listed
// twice has both addresses) as listed, any other through the system's
// resolver. Tests play a name that resolves anywhere, off loopback too,
// without a lookup leaving the machine.
requests::Resolver ResolvedorDoHost(const config::ConfigModel& cfg) {
  std::map<std::string, std::vector<std::string>> nomes;
  for (absl::string_view par :
       absl::StrSplit(cfg.Text("requests.nomes_de_teste"), ',', absl::SkipWhitespace())) {
    std::pair<absl::string_view, absl::string_view> nome_e_endereco =
        absl::StrSplit(par, absl::MaxSplits('=', 1));
    auto endereco = validation::ParseIP(ToStd(absl::StripAsciiWhitespace(nome_e_endereco.second)));
    const std::string nome =
        absl::AsciiStrToLower(absl::StripAsciiWhitespace(nome_e_endereco.first));
    if (!endereco || nome.empty()) {
      log::Warn("nome de teste ignorado", {log::Field("entrada", std::string(par))});
      continue;
    }
    nomes[nome].push_back(*endereco);
  }
  if (nomes.empty()) return requests::SystemResolve;
  return [nomes = std::move(nomes)](
             const std::string& host) -> absl::StatusOr<std::vector<std::string>> {
    if (auto it = nomes.find(absl::AsciiStrToLower(host)); it != nomes.end()) return it->second;
    return requests::SystemResolve(host);
  };
}

}  // namespace

absl::StatusOr<std::shared_ptr<crud::CrudServer>> NovoServidorDeIntegracoes(Ambiente& a) {
  auto s = crud::CrudServer::New(kServicoDeIntegracoes,
                                 a.store("integration", intpb::Integration::default_instance()));
  if (!s.ok()) return s.status();
  (*s)->OnBeforeList = FiltraContas;
  // The platform's accounts are written by the process alone.
  (*s)->OnBeforeCreate = [token = a.token_interno](
                             const Context& ctx,
                             crud::Message& m) -> absl::StatusOr<crud::MessagePtr> {
    const auto& r = static_cast<const intpb::CreateRequest&>(m);
    if (auto st = hub::ConfereContaDaPlataforma(ctx, token, r.integration()); !st.ok()) return st;
    return crud::MessagePtr();
  };
  (*s)->OnBeforeUpdate = [token = a.token_interno](
                             const Context& ctx, crud::Message& gravada,
                             crud::Message& m) -> absl::StatusOr<crud::MessagePtr> {
    const auto& r = static_cast<const intpb::UpdateRequest&>(m);
    if (auto st = hub::ConfereContaDaPlataforma(ctx, token, r.integration(),
                                                &static_cast<const intpb::Integration&>(gravada));
        !st.ok()) {
      return st;
    }
    return crud::MessagePtr();
  };
  // A secret goes in and stays stored; what the API answers never shows
  // one. The services that send read the records in process, whole.
  (*s)->OnOutputParse = [](const Context& ctx, crud::Message& m) {
    if (PelaApiDasIntegracoes(ctx)) hub::SemSegredos(static_cast<intpb::Integration&>(m));
  };
  return s;
}

absl::StatusOr<std::shared_ptr<message::Service>> NovoServicoDeMensagens(Ambiente& a) {
  message::Dependencias d;
  d.store = a.store(message::kColecaoDeMensagens, msg::Message::default_instance());
  d.indice = a.store("message_index", ::apps::messageindex::MessageIndex::default_instance());
  d.integracoes = std::make_shared<IntegracoesNoProcesso>(a.integracoes);
  if (!a.enviador_gravador.empty()) {
    auto gravador = std::make_shared<EnviadorGravador>(a.enviador_gravador);
    for (int c = msg::Channel_MIN; c <= msg::Channel_MAX; ++c) {
      if (c == msg::CHANNEL_UNSPECIFIED || c == msg::CHANNEL_SYSTEM ||
          c == msg::CHANNEL_WHATSAPP_OFFICIAL || !msg::Channel_IsValid(c)) {
        continue;
      }
      d.senders[static_cast<msg::Channel>(c)] = gravador;
    }
  } else {
    // E-mail leaves for real: the account's SMTP server (on loopback in
    // tests, whose CA comes through SSL_CERT_FILE) or provider.
    message::OpcoesDeEmail o;
    o.cfg = a.cfg;
    o.resolve = ResolvedorDoHost(*a.cfg);
    d.senders[msg::CHANNEL_EMAIL] =
        std::make_shared<message::EmailChannelSender>(o, message::NewEmailSenderFactory(o));
    d.senders[msg::CHANNEL_WHATSAPP] = EnviadorDeWhatsApp(a);
    // SMS, Telegram and the pages through the host's guard, at the
    // apps.message.* addresses; stored attachments from the file records.
    message::OpcoesDeCanais canais;
    canais.cfg = a.cfg;
    canais.http = ClienteExternoDoHost(*a.cfg, absl::Seconds(30))->options();
    canais.http.resolve = o.resolve;
    canais.baixa = [arquivos = ClienteDeArquivos(a.arquivos)](const Context& ctx,
                                                              const std::string& id) {
      ::filemanager::DownloadFileRequest r;
      r.set_id(id);
      return arquivos->DownloadFile(ctx, r);
    };
    message::AdicionaCanais(d.senders, std::move(canais));
  }
  d.limites = StoreDeLimites(*a.cfg);
  d.politica = std::make_shared<PoliticaDoHost>(a.cfg, a.orgs);
  d.cfg = a.cfg;
  d.env = config::ProcessEnv();
  d.tracking_base = app::EnderecosPublicos(*a.cfg).TrackingBaseURL();
  // Each stored message is announced on the host's one bus.
  d.crud.bus = a.barramento;
  return message::Service::New(std::move(d));
}

app::RegisterFunc RegistroDeMensagens(std::shared_ptr<message::Service> s) {
  return [s = std::move(s)](api::MethodTable& t, api::Mux& mux) -> absl::Status {
    if (auto st = s->Register(t, s); !st.ok()) return st;
    return mux.RegisterService(t, message::kMessageService);
  };
}

namespace {

class EnviadorDePessoasNoProcesso final : public person::EnviadorDeMensagens {
 public:
  explicit EnviadorDePessoasNoProcesso(std::shared_ptr<message::Service> s) : s_(std::move(s)) {}
  absl::Status SendMail(const Context& ctx, const std::string& to, const std::string& to_name,
                        const std::string& subject, const std::string& content) override {
    msg::SendMailRequest r;
    r.add_to(to);
    r.add_to_name(to_name);
    r.set_subject(subject);
    r.set_content(content);
    return s_->SendMail(ctx, r).status();
  }
  absl::Status SendWhatsApp(const Context& ctx, const std::string& to,
                            const std::string& content) override {
    msg::SendWhatsAppRequest r;
    r.add_to(to);
    r.set_content(content);
    return s_->SendWhatsApp(ctx, r).status();
  }

 private:
  std::shared_ptr<message::Service> s_;
};

std::string PrimeiraMensagem(const msg::SendResponse& r) {
  return r.messages().empty() ? std::string() : r.messages(0).id();
}

class MensagensDoPedidoNoProcesso final : public pedido::MensagensClient {
 public:
  MensagensDoPedidoNoProcesso(std::shared_ptr<message::Service> s, ContadorDeWhatsApp contador)
      : s_(std::move(s)), contador_(std::move(contador)) {}
  absl::StatusOr<std::string> SendMail(const Context& ctx, const pedido::EmailDoEnvio& e) override {
    msg::SendMailRequest r;
    r.add_to(e.para);
    r.add_to_name(e.paraNome);
    r.set_subject(e.assunto);
    r.set_content(e.conteudo);
    r.set_integration_id(e.integracaoId);
    if (e.cobranca) r.set_type(msg::MESSAGE_TYPE_BILLING);
    for (const auto& anexo : e.anexos) {
      msg::Attachment* a = r.add_attachments();
      a->set_name(anexo.nome);
      a->set_format(anexo.formato);
      a->set_data(anexo.dados);
      a->set_size(anexo.tamanho);
    }
    auto out = s_->SendMail(ctx, r);
    if (!out.ok()) return out.status();
    return PrimeiraMensagem(*out);
  }
  absl::StatusOr<std::string> SendWhatsApp(const Context& ctx,
                                           const pedido::WhatsAppDoEnvio& w) override {
    auto out = SendWhatsAppNaFila(ctx, w);
    if (!out.ok()) return out.status();
    return std::move(out->id);
  }
  absl::StatusOr<pedido::WhatsAppEnviado> SendWhatsAppNaFila(
      const Context& ctx, const pedido::WhatsAppDoEnvio& w) override {
    msg::SendWhatsAppRequest r;
    r.add_to(w.para);
    r.set_content(w.conteudo);
    r.set_integration_id(w.integracaoId);
    r.set_queue(w.fila);
    if (w.cobranca) r.set_type(msg::MESSAGE_TYPE_BILLING);
    if (!w.oficial.nome.empty()) {
      r.set_template_name(w.oficial.nome);
      r.set_template_language(w.oficial.idioma);
      for (const auto& p : w.oficial.parametros) r.add_template_params(p);
      for (const auto& p : w.oficial.parametrosDosBotoes) r.add_template_button_params(p);
    }
    auto out = s_->SendWhatsApp(ctx, r);
    if (!out.ok()) return out.status();
    const bool na_fila =
        !out->messages().empty() && out->messages(0).status() == msg::STATUS_PENDING;
    return pedido::WhatsAppEnviado{PrimeiraMensagem(*out), na_fila};
  }
  int64_t EnviadasHojeNoWhatsApp(const Context& ctx, const std::string& conta) override {
    return contador_ ? contador_(ctx, conta) : 0;
  }
  absl::StatusOr<pedido::ContaDeWhatsApp> ContaWhatsAppDoEnvio(const Context& ctx,
                                                               const std::string& id) override {
    return pedido::lembretes::ContaWhatsAppDoEnvio(s_.get(), ctx, id);
  }
  absl::StatusOr<std::string> SendSms(const Context& ctx, const pedido::SmsDoEnvio& m) override {
    msg::SendSmsRequest r;
    r.add_to(m.para);
    r.set_content(m.conteudo);
    r.set_integration_id(m.integracaoId);
    if (m.cobranca) r.set_type(msg::MESSAGE_TYPE_BILLING);
    auto out = s_->SendSms(ctx, r);
    if (!out.ok()) return out.status();
    return PrimeiraMensagem(*out);
  }

 private:
  std::shared_ptr<message::Service> s_;
  ContadorDeWhatsApp contador_;
};

}  // namespace

std::shared_ptr<person::EnviadorDeMensagens> EnviadorDePessoas(
    std::shared_ptr<message::Service> s) {
  return std::make_shared<EnviadorDePessoasNoProcesso>(std::move(s));
}

std::shared_ptr<pedido::MensagensClient> MensagensDoPedido(std::shared_ptr<message::Service> s,
                                                           ContadorDeWhatsApp contador) {
  return std::make_shared<MensagensDoPedidoNoProcesso>(std::move(s), std::move(contador));
}

}  // namespace dv::cloudhost
