#include "apps/message/servico.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "api/member_handler.h"
#include "apps/message/canais.h"
#include "apps/messageindex/message_index.pb.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "google/protobuf/util/time_util.h"
#include "grpc/status_errors.h"
#include "mailer/mail.h"
#include "requests/requests.h"
#include "str/ids.h"
#include "str/strings.h"

namespace dv::message {
namespace {

namespace msg = ::apps::message;
using google::protobuf::util::TimeUtil;

constexpr size_t kTituloMaximo = 200;
constexpr char kSemDestinatarios[] = "destinatários não especificados";
constexpr char kSemAssunto[] = "assunto não especificado";
constexpr char kSemConteudo[] = "conteúdo não especificado";
constexpr char kSeparadorDeParametros[] = "\x1f";

google::protobuf::Timestamp Agora() {
  return TimeUtil::NanosecondsToTimestamp(absl::ToUnixNanos(absl::Now()));
}

// At most 200 characters: a longer title keeps its first 197 and "...".
std::string Titulo(std::string_view assunto) {
  std::string t = str::TrimSpace(assunto);
  std::vector<size_t> inicios;
  for (size_t i = 0; i < t.size();) {
    inicios.push_back(i);
    const size_t n = Utf8Sequence(t, i);
    i += n == 0 ? 1 : n;
  }
  if (inicios.size() <= kTituloMaximo) return t;
  return t.substr(0, inicios[kTituloMaximo - 3]) + "...";
}

void ComAnexos(msg::Message& m, const google::protobuf::RepeatedPtrField<msg::Attachment>& anexos,
               msg::Channel canal) {
  if (anexos.empty()) return;
  msg::Interaction* i = m.add_interactions();
  i->set_id(str::Uuid());
  *i->mutable_attachments() = anexos;
  *i->mutable_created_at() = Agora();
  i->set_channel(canal);
  (*m.mutable_custom_fields())["attachments_count"] = absl::StrCat(anexos.size());
}

msg::Message Rascunho(msg::MessageType tipo, msg::MessageType padrao, msg::Channel canal) {
  msg::Message m;
  m.set_type(tipo == msg::MESSAGE_TYPE_UNSPECIFIED ? padrao : tipo);
  m.set_channel(canal);
  m.set_status(msg::STATUS_DRAFT);
  return m;
}

bool Registra(const Context& ctx, const msg::Message& m) {
  return !OrgIdInContext(ctx).empty() && m.type() != msg::MESSAGE_TYPE_CHAT;
}

// Runs every send on at most kEnviosSimultaneos threads; the results in the
// order the sends finished.
struct Resultado {
  size_t indice;
  absl::StatusOr<std::string> id;
};

std::vector<Resultado> EmParalelo(size_t n,
                                  const std::function<absl::StatusOr<std::string>(size_t)>& envia) {
  std::vector<Resultado> out;
  out.reserve(n);
  std::mutex mu;
  std::atomic<size_t> proximo{0};
  auto trabalha = [&] {
    for (size_t i = proximo++; i < n; i = proximo++) {
      auto r = envia(i);
      std::lock_guard lock(mu);
      out.push_back({i, std::move(r)});
    }
  };
  std::vector<std::thread> trabalhadores;
  const size_t quantos = std::min(n, kEnviosSimultaneos);
  for (size_t k = 1; k < quantos; ++k) trabalhadores.emplace_back(trabalha);
  trabalha();
  for (auto& t : trabalhadores) t.join();
  return out;
}

}  // namespace

void MarkSendFailure(msg::Message* m, const Integration* conta, const absl::Status& erro) {
  ApplyIntegrationMetadata(m, conta);
  msg::TrackingEvent e = NewTrackingEvent(msg::TRACKING_EVENT_TYPE_FAILED, SendSource(conta));
  e.set_detail(std::string(erro.message()));
  ApplyTrackingEvent(m, std::move(e));
}

msg::SendResponse BuildSendResponse(std::vector<msg::Message> mensagens,
                                    std::vector<std::string> ids, const Integration* conta) {
  msg::SendResponse r;
  for (auto& m : mensagens) *r.add_messages() = std::move(m);
  for (auto& id : ids) r.add_external_message_ids(std::move(id));
  if (conta != nullptr) r.set_integration_id(conta->id());
  r.set_integration_name(IntegrationDisplayName(conta));
  *r.mutable_sent_at() = Agora();
  r.set_status(msg::STATUS_PENDING);
  return r;
}

absl::StatusOr<std::shared_ptr<Service>> Service::New(Dependencias d) {
  if (d.store == nullptr || d.integracoes == nullptr) {
    return absl::InvalidArgumentError("serviço de mensagens sem store ou integrações");
  }
  auto server = NewMessageServer(d.store, d.crud);
  if (!server.ok()) return server.status();
  return std::shared_ptr<Service>(new Service(std::move(d), *std::move(server)));
}

Service::Service(Dependencias d, MessageServer server)
    : d_(std::move(d)),
      server_(std::move(server)),
      contas_(d_.integracoes, ContasNativas(d_.cfg, d_.env)),
      guarda_(d_.limites, d_.politica),
      rastreio_{d_.cfg == nullptr ? "" : d_.cfg->Text("security.jwt.token"), d_.tracking_base} {}

absl::StatusOr<msg::SendResponse> Service::SendMail(const Context& ctx,
                                                    const msg::SendMailRequest& r) {
  if (r.to().empty()) return grpcutil::ErrorInvalidArgument(kSemDestinatarios);
  if (r.subject().empty()) return grpcutil::ErrorInvalidArgument(kSemAssunto);
  if (r.content().empty()) return grpcutil::ErrorInvalidArgument(kSemConteudo);
  msg::Message m = Rascunho(r.type(), msg::MESSAGE_TYPE_TRANSACTIONAL, msg::CHANNEL_EMAIL);
  m.set_priority(msg::PRIORITY_MEDIUM);
  m.set_title(Titulo(r.subject()));
  m.set_content(r.content());
  *m.mutable_participant_ids() = r.to();
  m.set_integration_id(r.integration_id());
  m.set_integration_name(str::TrimSpace(r.integration_name()));
  m.set_creator_name(str::TrimSpace(r.from_name()));
  if (!r.cc().empty() || !r.bcc().empty() || !r.from().empty()) {
    *m.mutable_ticket_data()->mutable_cc() = r.cc();
    *m.mutable_ticket_data()->mutable_bcc() = r.bcc();
    if (!r.from().empty()) m.set_creator_id(r.from());
  }
  for (const auto& [nome, valor] : r.headers()) {
    const std::string n = str::TrimSpace(nome), v = str::TrimSpace(valor);
    // A header that could smuggle a line into the message never gets in,
    // nor one that would say who sends, to whom or when: those are the
    // message's own fields and its account's.
    if (!n.empty() && !v.empty() && mailer::SafeHeader(n, v) && !mailer::CabecalhoDeIdentidade(n)) {
      (*m.mutable_custom_fields())["header:" + n] = v;
    }
  }
  ComAnexos(m, r.attachments(), msg::CHANNEL_EMAIL);

  const bool sem_rastreio = r.disable_tracking();
  if (!r.integration_id().empty()) {
    return SendRequested(ctx, std::move(m), msg::CHANNEL_EMAIL, r.integration_id(), sem_rastreio);
  }
  auto propria = contas_.GetOrgIntegrationForChannel(ctx, msg::CHANNEL_EMAIL);
  if (!propria.ok()) return propria.status();
  if (*propria) return Dispatch(ctx, std::move(m), msg::CHANNEL_EMAIL, &**propria, sem_rastreio);
  if (auto nativa = contas_.nativas().ConfiguredEmail(); nativa.ok() && IsActive(*nativa)) {
    return Dispatch(ctx, std::move(m), msg::CHANNEL_EMAIL, &*nativa, sem_rastreio);
  }
  msg::SendRequest lote;
  *lote.add_messages() = std::move(m);
  return SendBatch(ctx, lote, sem_rastreio);
}

absl::StatusOr<msg::SendResponse> Service::SendSms(const Context& ctx,
                                                   const msg::SendSmsRequest& r) {
  if (r.to().empty()) return grpcutil::ErrorInvalidArgument(kSemDestinatarios);
  if (r.content().empty()) return grpcutil::ErrorInvalidArgument(kSemConteudo);
  msg::Message m = Rascunho(r.type(), msg::MESSAGE_TYPE_NOTIFICATION, msg::CHANNEL_SMS);
  m.set_title("SMS");
  m.set_content(r.content());
  *m.mutable_participant_ids() = r.to();
  m.set_integration_id(r.integration_id());
  m.set_integration_name(str::TrimSpace(r.integration_name()));
  if (!r.integration_id().empty()) {
    return SendRequested(ctx, std::move(m), msg::CHANNEL_SMS, r.integration_id(), false);
  }
  return UmaMensagem(ctx, std::move(m));
}

absl::StatusOr<msg::SendResponse> Service::SendWhatsApp(const Context& ctx,
                                                        const msg::SendWhatsAppRequest& r) {
  if (r.to().empty()) return grpcutil::ErrorInvalidArgument(kSemDestinatarios);
  if (r.content().empty() && r.template_name().empty() && r.attachments().empty()) {
    return grpcutil::ErrorInvalidArgument(kSemConteudo);
  }
  msg::Message m = Rascunho(r.type(), msg::MESSAGE_TYPE_TRANSACTIONAL, msg::CHANNEL_WHATSAPP);
  m.set_title("WhatsApp");
  m.set_content(r.content());
  *m.mutable_participant_ids() = r.to();
  m.set_integration_id(r.integration_id());
  m.set_integration_name(str::TrimSpace(r.integration_name()));
  ComAnexos(m, r.attachments(), msg::CHANNEL_WHATSAPP);
  auto& campos = *m.mutable_custom_fields();
  if (r.queue()) campos["whatsapp_queue"] = "1";
  if (!str::TrimSpace(r.template_name()).empty()) {
    campos["whatsapp_template_name"] = str::TrimSpace(r.template_name());
    campos["whatsapp_template_language"] = str::TrimSpace(r.template_language());
    if (!r.template_params().empty()) {
      campos["whatsapp_template_params"] =
          absl::StrJoin(r.template_params(), kSeparadorDeParametros);
    }
    if (!r.template_button_params().empty()) {
      campos["whatsapp_template_button_params"] =
          absl::StrJoin(r.template_button_params(), kSeparadorDeParametros);
    }
  }
  if (r.has_quote() && !str::TrimSpace(r.quote().message_id()).empty()) {
    campos["whatsapp_quote_id"] = str::TrimSpace(r.quote().message_id());
    campos["whatsapp_quote_from_me"] = r.quote().from_me() ? "true" : "false";
    campos["whatsapp_quote_text"] = r.quote().text();
  }
  if (!r.integration_id().empty()) {
    return SendRequested(ctx, std::move(m), msg::CHANNEL_WHATSAPP, r.integration_id(), false);
  }
  return UmaMensagem(ctx, std::move(m));
}

absl::StatusOr<msg::SendResponse> Service::UmaMensagem(const Context& ctx, msg::Message m) {
  msg::SendRequest lote;
  *lote.add_messages() = std::move(m);
  return SendBatch(ctx, lote, false);
}

absl::StatusOr<msg::SendResponse> Service::Send(const Context& ctx, const msg::SendRequest& r) {
  return SendBatch(ctx, r, false);
}

absl::StatusOr<msg::SendResponse> Service::SendTelegram(const Context& ctx,
                                                        const msg::SendTelegramRequest& r) {
  msg::Message m = Rascunho(msg::MESSAGE_TYPE_UNSPECIFIED, msg::MESSAGE_TYPE_TRANSACTIONAL,
                            msg::CHANNEL_TELEGRAM);
  m.set_title("Telegram");
  m.set_content(r.content());
  if (!r.chat_id().empty()) m.add_participant_ids(r.chat_id());
  m.set_integration_id(r.integration_id());
  ComAnexos(m, r.attachments(), msg::CHANNEL_TELEGRAM);
  if (!r.reply_to().empty()) (*m.mutable_custom_fields())["telegram_reply_to"] = r.reply_to();
  return UmaMensagem(ctx, std::move(m));
}

absl::StatusOr<msg::SendResponse> Service::SendInstagram(const Context& ctx,
                                                         const msg::SendInstagramRequest& r) {
  msg::Message m = Rascunho(msg::MESSAGE_TYPE_UNSPECIFIED, msg::MESSAGE_TYPE_TRANSACTIONAL,
                            msg::CHANNEL_INSTAGRAM);
  m.set_title("Instagram");
  m.set_content(r.content());
  if (!r.recipient_id().empty()) m.add_participant_ids(r.recipient_id());
  m.set_integration_id(r.integration_id());
  ComAnexos(m, r.attachments(), msg::CHANNEL_INSTAGRAM);
  return UmaMensagem(ctx, std::move(m));
}

absl::StatusOr<msg::SendResponse> Service::SendFacebook(const Context& ctx,
                                                        const msg::SendFacebookRequest& r) {
  msg::Message m = Rascunho(msg::MESSAGE_TYPE_UNSPECIFIED, msg::MESSAGE_TYPE_TRANSACTIONAL,
                            msg::CHANNEL_FACEBOOK);
  m.set_title("Facebook");
  m.set_content(r.content());
  if (!r.recipient_id().empty()) m.add_participant_ids(r.recipient_id());
  m.set_integration_id(r.integration_id());
  ComAnexos(m, r.attachments(), msg::CHANNEL_FACEBOOK);
  return UmaMensagem(ctx, std::move(m));
}

absl::StatusOr<msg::SendResponse> Service::SendX(const Context& ctx, const msg::SendXRequest& r) {
  msg::Message m =
      Rascunho(msg::MESSAGE_TYPE_UNSPECIFIED, msg::MESSAGE_TYPE_TRANSACTIONAL, msg::CHANNEL_X);
  m.set_title("X");
  m.set_content(r.content());
  ComAnexos(m, r.attachments(), msg::CHANNEL_X);
  return UmaMensagem(ctx, std::move(m));
}

absl::StatusOr<msg::SendResponse> Service::SendRequested(const Context& ctx, msg::Message m,
                                                         msg::Channel canal, const std::string& id,
                                                         bool sem_rastreio) {
  auto conta = contas_.Requested(ctx, canal, id);
  if (!conta.ok()) return conta.status();
  return Dispatch(ctx, std::move(m), canal, &*conta, sem_rastreio);
}

absl::StatusOr<msg::SendResponse> Service::Dispatch(const Context& ctx, msg::Message m,
                                                    msg::Channel canal, const Integration* conta,
                                                    bool sem_rastreio) {
  const bool registra = Registra(ctx, m);
  if (!registra) sem_rastreio = true;
  auto id = SendSingle(ctx, m, canal, conta, sem_rastreio);
  if (!id.ok()) {
    if (registra) {
      MarkSendFailure(&m, conta, id.status());
      if (auto st = Persist(ctx, m, false); !st.ok()) {
        log::Error(absl::StrFormat("erro ao registrar falha de envio da mensagem %s", m.id()),
                   {log::Err(st)});
      }
    }
    return id.status();
  }
  if (registra) {
    if (auto st = Persist(ctx, m, false); !st.ok()) {
      log::Error(absl::StrFormat("erro ao salvar mensagem %s enviada", m.id()), {log::Err(st)});
    }
  }
  std::vector<msg::Message> mensagens;
  mensagens.push_back(std::move(m));
  return BuildSendResponse(std::move(mensagens), {*std::move(id)}, conta);
}

absl::StatusOr<std::string> Service::SendSingle(const Context& ctx, msg::Message& m,
                                                msg::Channel canal, const Integration* conta,
                                                bool sem_rastreio) {
  if (m.id().empty()) m.set_id(str::Uuid());
  if (auto st = guarda_.GuardSend(ctx, m, canal, conta); !st.ok()) return st;
  const bool chat = m.type() == msg::MESSAGE_TYPE_CHAT;
  if (canal == msg::CHANNEL_EMAIL && !chat && conta != nullptr &&
      IsNativeEmailIntegrationID(conta->id())) {
    m.set_content(guarda_.ComRemetente(ctx, m.content()));
  }
  if (canal == msg::CHANNEL_EMAIL && !chat && !sem_rastreio && IsHTML(m.content())) {
    m.set_content(rastreio_.Inject(m.content(), m.id()));
    (*m.mutable_custom_fields())["tracking_signed"] = "1";
  }
  if (canal == msg::CHANNEL_UNSPECIFIED) {
    return grpcutil::ErrorInvalidArgument("canal não especificado");
  }
  auto sender = d_.senders.find(canal);
  if (sender == d_.senders.end() || sender->second == nullptr) {
    return grpcutil::ErrorFailedPrecondition(
        absl::StrFormat("canal %s não possui envio externo", msg::Channel_Name(canal)));
  }
  auto id = sender->second->Send(ctx, m, conta);
  if (!id.ok()) return id.status();
  std::string externo = *std::move(id);
  if (canal == msg::CHANNEL_EMAIL) externo = NormalizeExternalMessageID(externo);
  ApplyIntegrationMetadata(&m, conta);
  m.set_external_message_id(str::TrimSpace(externo));
  auto na_fila = m.custom_fields().find("whatsapp_queued");
  if (na_fila != m.custom_fields().end() && absl::StartsWith(na_fila->second, "1")) {
    m.set_status(msg::STATUS_PENDING);
  } else {
    ApplyTrackingEvent(&m, NewTrackingEvent(msg::TRACKING_EVENT_TYPE_SENT, SendSource(conta)));
  }
  return externo;
}

absl::Status Service::Persist(const Context& ctx, msg::Message& m, bool atualiza) {
  for (auto& i : *m.mutable_interactions()) i.clear_attachments();
  m.clear_content();
  if (m.priority() == msg::PRIORITY_UNSPECIFIED) m.set_priority(msg::PRIORITY_MEDIUM);
  if (atualiza) {
    *m.mutable_updated_at() = Agora();
    return server_.generic().dao().Update(
        ctx, m,
        {"status", "integrationId", "integrationName", "externalMessageId", "trackingEvents",
         "customFields", "updatedAt"});
  }
  msg::CreateRequest req;
  *req.mutable_message() = m;
  auto criada = server_.Create(ctx, req);
  if (!criada.ok()) return criada.status();
  m = criada->message();
  if (d_.indice != nullptr) {
    ::apps::messageindex::MessageIndex entrada;
    entrada.set_id(m.id());
    entrada.set_org_id(OrgIdInContext(ctx));
    *entrada.mutable_created_at() = Agora();
    if (auto st = d_.indice->Save(ctx, true, {&entrada}); !st.ok()) {
      log::Error(absl::StrFormat("erro ao indexar a mensagem %s", m.id()), {log::Err(st.status())});
    }
  }
  return absl::OkStatus();
}

absl::StatusOr<std::string> Service::OrgDaMensagem(const Context& ctx,
                                                   const std::string& id) const {
  if (d_.indice == nullptr) return absl::FailedPreconditionError("índice de mensagens ausente");
  auto lida = d_.indice->Get(ctx, id);
  if (!lida.ok() && !dv::Is(lida.status(), dao::ErrRecordNotFound)) return lida.status();
  if (!lida.ok() || *lida == nullptr) return grpcutil::ErrorNotFound("Registro não encontrado");
  return static_cast<const ::apps::messageindex::MessageIndex&>(**lida).org_id();
}

absl::StatusOr<msg::SendResponse> Service::SendBatch(const Context& ctx, const msg::SendRequest& r,
                                                     bool sem_rastreio) {
  std::vector<msg::Message> mensagens;
  const bool por_ids = !r.message_ids().empty();
  if (por_ids) {
    for (const std::string& id : r.message_ids()) {
      msg::GetRequest g;
      g.set_id(id);
      auto lida = server_.Get(ctx, g);
      if (!lida.ok()) {
        return grpcutil::ErrorNotFound(
            absl::StrFormat("mensagem %s não encontrada: %s", id, lida.status().message()));
      }
      mensagens.push_back(lida->message());
    }
  } else if (!r.messages().empty()) {
    mensagens.assign(r.messages().begin(), r.messages().end());
  } else {
    return grpcutil::ErrorInvalidArgument("message_ids ou messages devem ser fornecidos");
  }
  const msg::Channel canal = mensagens.front().channel();
  for (const auto& m : mensagens) {
    if (m.channel() != msg::CHANNEL_UNSPECIFIED && m.channel() != canal) {
      return grpcutil::ErrorInvalidArgument("todas as mensagens devem ter o mesmo canal");
    }
  }
  if (canal == msg::CHANNEL_UNSPECIFIED) {
    return grpcutil::ErrorInvalidArgument("canal não especificado na mensagem");
  }
  auto conta = contas_.ResolveIntegrationForSend(ctx, canal, mensagens);
  if (!conta.ok()) return conta.status();
  for (auto& m : mensagens) {
    if (m.channel() == msg::CHANNEL_UNSPECIFIED) m.set_channel(canal);
    (void)m.mutable_custom_fields();
  }

  // A bounded pool: at most kEnviosSimultaneos sends at once.
  std::vector<Resultado> resultados = EmParalelo(mensagens.size(), [&](size_t i) {
    return SendSingle(ctx, mensagens[i], canal, &*conta, sem_rastreio);
  });

  std::vector<msg::Message> enviadas;
  std::vector<std::string> ids;
  std::optional<absl::Status> primeira_falha;
  for (auto& res : resultados) {
    msg::Message& m = mensagens[res.indice];
    if (!res.id.ok()) {
      log::Warn(absl::StrFormat("erro ao enviar mensagem %s", m.id()),
                {log::Field("error", requests::MaskSecretValues(ToStd(res.id.status().message()),
                                                                SegredosDaConta(&*conta)))});
      MarkSendFailure(&m, &*conta, res.id.status());
      if (!primeira_falha) primeira_falha = res.id.status();
    }
    if (m.type() != msg::MESSAGE_TYPE_CHAT) {
      if (auto st = Persist(ctx, m, por_ids); !st.ok()) {
        log::Error(absl::StrFormat("erro ao salvar mensagem %s", m.id()), {log::Err(st)});
      }
    }
    // The answer holds each message as it was stored.
    if (res.id.ok()) {
      enviadas.push_back(m);
      ids.push_back(*res.id);
    }
  }
  if (enviadas.empty()) return *primeira_falha;
  return BuildSendResponse(std::move(enviadas), std::move(ids), &*conta);
}

absl::Status Service::Register(api::MethodTable& t, std::shared_ptr<Service> self) {
  if (auto st = server_.generic().Register(t); !st.ok()) return st;
  const std::string base = absl::StrCat("/", kMessageService, "/");
  using S = Service;
  for (auto st : {api::HandleMember(t, base + "Send", self, &S::Send),
                  api::HandleMember(t, base + "SendMail", self, &S::SendMail),
                  api::HandleMember(t, base + "SendSms", self, &S::SendSms),
                  api::HandleMember(t, base + "SendWhatsApp", self, &S::SendWhatsApp),
                  api::HandleMember(t, base + "SendTelegram", self, &S::SendTelegram),
                  api::HandleMember(t, base + "SendInstagram", self, &S::SendInstagram),
                  api::HandleMember(t, base + "SendFacebook", self, &S::SendFacebook),
                  api::HandleMember(t, base + "SendX", self, &S::SendX)}) {
    if (!st.ok()) return st;
  }
  // The interactions are not served: their methods answer UNIMPLEMENTED.
  return api::RegisterUnimplemented(t, kMessageService);
}

absl::StatusOr<std::optional<Integration>> WhatsAppAccount(const Service* s, const Context& ctx,
                                                           const std::string& id) {
  if (s == nullptr) return absl::UnknownError(kServicoNaoIniciado);
  auto r = s->contas().Get(ctx, id);
  if (!r.ok()) {
    if (absl::IsNotFound(r.status())) {
      return grpcutil::ErrorFailedPrecondition(absl::StrFormat(kContaDesconectada, id));
    }
    return Wrapf(absl::UnknownError(r.status().message()), "erro ao buscar a conta de WhatsApp %s",
                 id);
  }
  if (!r->has_integration()) return std::optional<Integration>();
  return std::optional<Integration>(r->integration());
}

absl::StatusOr<Integration> DefaultWhatsAppAccount(const Service* s, const Context& ctx) {
  if (s == nullptr) return absl::UnknownError(kServicoNaoIniciado);
  return s->contas().ResolveWhatsAppIntegration(ctx);
}

}  // namespace dv::message
