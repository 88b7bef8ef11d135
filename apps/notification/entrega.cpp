// The outside channels of a published notice: e-mail and WhatsApp through
// the message service, browser push and mobile push to the user's devices,
// each recorded on the recipient's inbox copy.
#include <google/protobuf/util/time_util.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "apps/notification/servico.h"
#include "apps/notification/webpush.h"
#include "base/log.h"
#include "base/strings.h"
#include "filter/builders.h"
#include "models/context_helpers.h"
#include "str/strings.h"

namespace dv::notification {
namespace {

using google::protobuf::util::TimeUtil;

// Contact given to the browsers' push services when no VAPID subject is configured; SendWebPush
// signs it into the authorization it sends.
constexpr char kContatoPadrao[] = "mailto:suporte@dorvesta.com.br";

// Linear search over a recipient's chosen channels; an empty list gives false.
bool Tem(const std::vector<pb::Channel>& v, pb::Channel c) {
  return std::find(v.begin(), v.end(), c) != v.end();
}

// True when at least one chosen channel leaves the system. A recipient with in-app alone gives
// false and gets no delivery task, because the saved inbox copy already is the delivery.
bool Externo(const Destinatario& d) {
  return Tem(d.Channels, pb::CHANNEL_EMAIL) || Tem(d.Channels, pb::CHANNEL_WEB_PUSH) ||
         Tem(d.Channels, pb::CHANNEL_PUSH) || Tem(d.Channels, pb::CHANNEL_WHATSAPP);
}

// Keeps whole milliseconds: an instant 1.2345 s after the epoch is stored as 1.234 s.
google::protobuf::Timestamp Carimbo(absl::Time t) {
  return TimeUtil::MillisecondsToTimestamp(absl::ToUnixMillis(t));
}

// A context with no user and one carrying "SYSTEM" both count as having no session, so
// GetPushConfig refuses internal calls too.
bool SemSessao(const Context& ctx) {
  const std::string id = models::GetUserFromContext(ctx).id();
  return id.empty() || id == "SYSTEM";
}

// A reply may come without a status text. The text looked up from the code then stands in, so the
// reason kept on the device stays readable.
std::string StatusLine(const requests::Response& r) {
  return r.status_text.empty() ? requests::StatusText(r.status) : r.status_text;
}

}  // namespace

// ---- the hand-off ----------------------------------------------------------

void Service::EntregaCanaisExternos(const Context& ctx, const pb::Notification& n,
                                    const std::vector<const Destinatario*>& lote,
                                    const std::optional<PushOptions>& push,
                                    std::vector<pb::NotificationInbox> copias) {
  // Owns everything the worker will need. The pointers in lote point into vectors that belong to
  // the caller and may be gone when the task runs, so recipients, notice and options are copied.
  // The two vectors run in parallel: copias[i] belongs to destinatarios[i].
  struct Tarefa {
    pb::Notification n;
    std::optional<PushOptions> push;
    std::vector<Destinatario> destinatarios;
    std::vector<std::optional<pb::NotificationInbox>> copias;
  };
  // Shared rather than moved into the lambda, because the refusal branch below still needs the
  // recipients and copies after the closure was turned away.
  auto t = std::make_shared<Tarefa>();
  for (size_t i = 0; i < lote.size(); ++i) {
    // Skips the recipient and their copy together, which keeps the task's vectors aligned. For
    // lote [A in-app, B e-mail] with copies [a, b], the task holds [B] and [b].
    if (!Externo(*lote[i])) continue;
    t->destinatarios.push_back(*lote[i]);
    if (i < copias.size()) {
      t->copias.emplace_back(std::move(copias[i]));
    } else {
      // Transient events come with no copies. An empty optional holds the place, and MarkDelivery
      // later receives null and records nothing.
      t->copias.emplace_back();
    }
  }
  if (t->destinatarios.empty()) return;
  t->n = n;
  t->push = push;
  // The request's values (organisation, internal mark), not its end.
  const Context c = ctx.WithoutCancel();
  // The raw this holds because the destructor drains the queue and joins the workers before the
  // service's members go away.
  const bool aceita = Enfileira([this, c, t] {
    // One lookup for the whole batch instead of one per recipient. It runs on the worker, so the
    // publisher does not wait for it.
    const auto telefones = TelefonesWhatsApp(c, t->destinatarios);
    for (size_t i = 0; i < t->destinatarios.size(); ++i) {
      Destinatario& d = t->destinatarios[i];
      // Points into the task, so the channels of one recipient update the same object. Each
      // MarkDelivery writes the whole delivery map, and a fresh copy per channel would lose the
      // states recorded before it.
      pb::NotificationInbox* copia = t->copias[i] ? &*t->copias[i] : nullptr;
      if (Tem(d.Channels, pb::CHANNEL_EMAIL)) SendEmail(c, t->n, copia, d);
      // Both push kinds share one call, which looks up the devices once and leaves a single "push"
      // state on the copy.
      if (Tem(d.Channels, pb::CHANNEL_WEB_PUSH) || Tem(d.Channels, pb::CHANNEL_PUSH)) {
        SendPush(c, t->n, copia, t->push, d);
      }
      if (Tem(d.Channels, pb::CHANNEL_WHATSAPP)) {
        auto it = telefones.find(d.UserID);
        d.Phone = it == telefones.end() ? std::string() : it->second;
        SendWhatsApp(c, t->n, copia, d);
      }
    }
  });
  // The task may be read here only because it was refused. Once accepted, a worker may already be
  // changing t on another thread.
  if (!aceita) {
    // Nothing went out: the copies say so rather than stay silent.
    log::Error(
        "fila de entregas de notificacao cheia; canais externos do lote nao sairam",
        {{"notificationId", n.id()}, {"destinatarios", std::to_string(t->destinatarios.size())}});
    for (size_t i = 0; i < t->destinatarios.size(); ++i) {
      if (!t->copias[i]) continue;
      for (auto canal : t->destinatarios[i].Channels) {
        // The in-app entry was set to "sent" when the copy was built and stays true, since the
        // copy is in the inbox even though nothing else went out.
        if (canal == pb::CHANNEL_IN_APP) continue;
        // Browser push is recorded under the mobile push key, as SendPush does, so a reader finds
        // one key whichever path wrote it.
        MarkDelivery(ctx, &*t->copias[i], canal == pb::CHANNEL_WEB_PUSH ? pb::CHANNEL_PUSH : canal,
                     "failed");
      }
    }
  }
}

void Service::MarkDelivery(const Context& ctx, pb::NotificationInbox* copia, pb::Channel canal,
                           std::string_view situacao) {
  // A null copy means a transient event, which has no inbox record to carry the state.
  if (copia == nullptr) return;
  (*copia->mutable_delivery())[ChaveDeEntrega(canal)] = std::string(situacao);
  // The update names just the delivery field. A failure is logged and swallowed, because the
  // message itself may already have gone out and the remaining channels must still run.
  if (auto st = d_.caixa->Update(ctx, *copia, {"delivery"}); !st.ok()) {
    log::Warn("erro ao registrar a situacao do canal na caixa de entrada",
              {log::Err(st), {"inboxId", copia->id()}});
  }
}

// ---- e-mail and WhatsApp ---------------------------------------------------

void Service::SendEmail(const Context& ctx, const pb::Notification& n, pb::NotificationInbox* copia,
                        const Destinatario& d) {
  // "skipped" means the recipient has nothing to be reached at; "failed" means the channel is not
  // wired or the send returned an error. The WhatsApp path follows the same split.
  if (d.Email.empty()) return MarkDelivery(ctx, copia, pb::CHANNEL_EMAIL, "skipped");
  if (!d_.canais.email) return MarkDelivery(ctx, copia, pb::CHANNEL_EMAIL, "failed");
  ::apps::message::SendMailRequest r;
  r.add_to(d.Email);
  r.add_to_name(d.UserName);
  r.set_subject(n.title());
  r.set_content(EmailBody(n, d.UserName, d_.canais.ambiente));
  r.set_type(::apps::message::MESSAGE_TYPE_NOTIFICATION);
  // The call is marked internal with the service's token, since it runs in the background on the
  // service's behalf and not as a user's request.
  if (auto st = d_.canais.email(models::SetInternalRequest(ctx, d_.token), r); !st.ok()) {
    log::Warn("falha ao enviar a notificacao por e-mail; a caixa de entrada ja tem o aviso",
              {log::Err(st), {"notificationId", n.id()}, {"userId", d.UserID}});
    return MarkDelivery(ctx, copia, pb::CHANNEL_EMAIL, "failed");
  }
  MarkDelivery(ctx, copia, pb::CHANNEL_EMAIL, "sent");
}

// Maps user id to phone for the recipients who chose WhatsApp. A missing client or a failed lookup
// yields an empty map instead of an error, so e-mail and push for the batch still go out.
std::map<std::string, std::string> Service::TelefonesWhatsApp(const Context& ctx,
                                                              const std::vector<Destinatario>& ds) {
  std::map<std::string, std::string> out;
  ::user::ListUserRequest pedido;
  for (const auto& d : ds) {
    if (Tem(d.Channels, pb::CHANNEL_WHATSAPP)) pedido.add_ids(d.UserID);
  }
  if (pedido.ids().empty() || !d_.vizinhos.usuarios) return out;
  // The limit equals the number of ids asked for, so a smaller default page cannot cut the answer
  // short.
  pedido.mutable_filter()->set_limit(pedido.ids_size());
  auto usuarios = d_.vizinhos.usuarios(models::SetInternalRequest(ctx, d_.token), pedido);
  if (!usuarios.ok()) {
    log::Error("falha ao carregar o telefone de quem recebe a notificacao por WhatsApp",
               {log::Err(usuarios.status())});
    return out;
  }
  for (const auto& u : *usuarios) out[u.id()] = u.phone();
  return out;
}

void Service::SendWhatsApp(const Context& ctx, const pb::Notification& n,
                           pb::NotificationInbox* copia, const Destinatario& d) {
  // The number is normalised before any other check. An empty result means there is no usable
  // number, and the copy is marked "skipped" without calling the channel.
  const std::string numero = str::WhatsAppPhoneBR(d.Phone);
  if (numero.empty()) return MarkDelivery(ctx, copia, pb::CHANNEL_WHATSAPP, "skipped");
  if (!d_.canais.whatsapp) return MarkDelivery(ctx, copia, pb::CHANNEL_WHATSAPP, "failed");
  ::apps::message::SendWhatsAppRequest r;
  r.add_to(numero);
  r.set_content(WhatsAppBody(n, d_.canais.ambiente));
  r.set_type(::apps::message::MESSAGE_TYPE_NOTIFICATION);
  if (auto st = d_.canais.whatsapp(models::SetInternalRequest(ctx, d_.token), r); !st.ok()) {
    log::Warn("falha ao enviar a notificacao por WhatsApp; a caixa de entrada ja tem o aviso",
              {log::Err(st), {"notificationId", n.id()}, {"userId", d.UserID}});
    return MarkDelivery(ctx, copia, pb::CHANNEL_WHATSAPP, "failed");
  }
  MarkDelivery(ctx, copia, pb::CHANNEL_WHATSAPP, "sent");
}

// ---- push ------------------------------------------------------------------

void Service::SendPush(const Context& ctx, const pb::Notification& n, pb::NotificationInbox* copia,
                       const std::optional<PushOptions>& push, const Destinatario& d) {
  ::Filter f;
  f.set_limit(kDispositivosPorDestinatario);
  // Disabled devices are left out here, so a subscription that RegisterPushFailure switched off is
  // not tried again until RegisterDevice clears the mark.
  filter::Builder(&f).Eq("userId", d.UserID).Null("disabledAt");
  auto lista = d_.dispositivos->List(ctx, f);
  if (!lista.ok()) {
    log::Warn("erro ao listar dispositivos para push",
              {log::Err(lista.status()), {"userId", d.UserID}});
    return MarkDelivery(ctx, copia, pb::CHANNEL_PUSH, "failed");
  }
  // Returns before the payload is built, which spares the company lookup for users who have no
  // device.
  if (lista->empty()) return MarkDelivery(ctx, copia, pb::CHANNEL_PUSH, "skipped");
  const PushPayload p = NewPushPayload(n, copia, push, NomeDaEmpresaNoPush(d.OrgID));
  // Browsers get what fits in one push, shortened once for all devices.
  const std::optional<std::string> web = p.JsonAte(webpush::kConteudoMaximo);
  bool algum = false;
  for (const auto& registro : *lista) {
    // A working copy of the record: the senders change its failure count and dates and save it
    // back.
    pb::NotificationDevice dispositivo;
    dispositivo.CopyFrom(*registro);
    // A store that ignored the filter never reaches another user's device.
    if (dispositivo.user_id() != d.UserID || dispositivo.has_disabled_at()) continue;
    bool ok = false;
    // A device is used only if its own kind is among the recipient's channels. Someone who chose
    // browser push alone gets nothing on a registered phone, which falls to the continue below.
    if (dispositivo.kind() == pb::CHANNEL_WEB_PUSH && Tem(d.Channels, pb::CHANNEL_WEB_PUSH)) {
      ok = SendWebPush(ctx, dispositivo, push, p, web);
    } else if (dispositivo.kind() == pb::CHANNEL_PUSH && Tem(d.Channels, pb::CHANNEL_PUSH)) {
      ok = SendFCM(ctx, dispositivo, p);
    } else {
      continue;
    }
    if (ok) {
      log::Info("push enviado",
                {{"eventType", n.event_type()}, {"kind", pb::Channel_Name(dispositivo.kind())}});
      algum = true;
    }
  }
  // One device reached is enough: if the phone fails and the browser accepts, the copy says
  // "sent". The failure of the phone is kept on its device record instead.
  MarkDelivery(ctx, copia, pb::CHANNEL_PUSH, algum ? "sent" : "failed");
}

// Finds the name shown with the push, preferring name2 over name. Each way of failing gives an
// empty string, so a notice is never held back for want of the name.
std::string Service::NomeDaEmpresaNoPush(const std::string& org) {
  if (org.empty() || !d_.vizinhos.orgs) return "";
  ::org::ListOrgRequest pedido;
  pedido.add_ids(org);
  pedido.mutable_filter()->set_limit(1);
  // Its own context: the lookup is not cancelled with anyone's request.
  auto orgs = d_.vizinhos.orgs(
      models::SetInternalRequest(Background().WithValue<std::string>("org", org), d_.token),
      pedido);
  if (!orgs.ok()) {
    log::Error("erro ao buscar a empresa para o push; aviso sai sem o nome dela",
               {log::Err(orgs.status()), {"orgId", org}});
    return "";
  }
  if (orgs->empty()) {
    log::Error("empresa do push nao encontrada; aviso sai sem o nome dela", {{"orgId", org}});
    return "";
  }
  const auto& o = (*orgs)[0];
  return o.name2().empty() ? o.name() : o.name2();
}

// Encrypts the content for one browser, signs the VAPID authorization and posts both to the
// subscription's endpoint. Problems on our side, such as missing keys or oversized content, return
// false without touching the device; the other failures go through RegisterPushFailure.
bool Service::SendWebPush(const Context& ctx, pb::NotificationDevice& d,
                          const std::optional<PushOptions>& push, const PushPayload& p,
                          const std::optional<std::string>& conteudo) {
  const ConfigDoPush& cfg = d_.canais.push;
  if (cfg.vapid_publica.empty() || cfg.vapid_privada.empty() || !d_.canais.web_push) return false;
  // An endpoint outside the configured services will not become valid by retrying, so the device
  // is disabled at the first attempt.
  if (!WebPushEndpointAllowed(d.endpoint(), cfg.servicos)) {
    RegisterPushFailure(ctx, d, "assinatura fora dos servicos de push dos navegadores", true);
    return false;
  }
  int64_t ttl = absl::ToInt64Seconds(kValidadeDoPush);
  // A positive TTL from the publisher replaces the default: 90 seconds goes out as "90", while
  // zero or a negative value keeps the default.
  if (push && push->TTL > absl::ZeroDuration()) ttl = absl::ToInt64Seconds(push->TTL);
  std::string assunto = cfg.vapid_assunto.empty() ? kContatoPadrao : cfg.vapid_assunto;
  // The VAPID subject has to be a mailto: or https: URI, so a bare address from the configuration
  // gains the mailto: prefix.
  if (!absl::StartsWith(assunto, "mailto:") && !absl::StartsWith(assunto, "https:")) {
    assunto = absl::StrCat("mailto:", assunto);
  }
  if (!conteudo) {
    // Our content, not the browser's fault: the device is not penalised.
    log::Warn("conteudo do push nao cabe nos 4096 bytes de um push; push do navegador nao saiu",
              {{"deviceId", d.id()}, {"bytes", std::to_string(p.Json().size())}});
    return false;
  }
  auto p256dh = webpush::DecodificaBase64Url(d.p256dh());
  auto auth = webpush::DecodificaBase64Url(d.auth());
  // The chain keeps the first error among the two decodings and the encryption, so one check on
  // corpo covers all three.
  absl::StatusOr<std::string> corpo = !p256dh.ok() ? p256dh.status()
                                      : !auth.ok() ? auth.status()
                                                   : webpush::Cifra(*conteudo, *p256dh, *auth);
  // The token is bound to the origin of the endpoint, so one made for one push service does not
  // serve for another.
  absl::StatusOr<std::string> autorizacao =
      webpush::AutorizacaoVapid(OrigemDoEndpoint(d.endpoint()), assunto, cfg.vapid_publica,
                                cfg.vapid_privada, d_.canais.relogio());
  if (!corpo.ok() || !autorizacao.ok()) {
    const absl::Status st = !corpo.ok() ? corpo.status() : autorizacao.status();
    RegisterPushFailure(ctx, d, ToStd(st.message()), false);
    return false;
  }
  requests::ClientRequest r;
  r.method = "POST";
  r.url = d.endpoint();
  r.headers = {{"Content-Encoding", "aes128gcm"},
               {"Content-Type", "application/octet-stream"},
               {"TTL", std::to_string(ttl)},
               {"Authorization", *autorizacao}};
  // A push service replaces a waiting message with a newer one of the same topic. With no topic
  // the header is left out, and messages queue up separately.
  if (const std::string topico = PushTopic(p.tag); !topico.empty()) {
    r.headers.emplace_back("Topic", topico);
  }
  if (p.urgent) r.headers.emplace_back("Urgency", "high");
  r.body = *std::move(corpo);
  auto resposta = d_.canais.web_push(ctx, r);
  if (!resposta.ok()) {
    RegisterPushFailure(ctx, d, ToStd(resposta.status().message()), false);
    return false;
  }
  // Both codes say the subscription no longer exists, so the device is disabled now instead of
  // after repeated failures.
  if (resposta->status == 404 || resposta->status == 410) {
    RegisterPushFailure(ctx, d, "inscricao expirada no navegador", true);
    return false;
  }
  if (resposta->status < 300) {
    RegisterPushSuccess(ctx, d);
    return true;
  }
  RegisterPushFailure(ctx, d, absl::StrCat("resposta ", StatusLine(*resposta)), false);
  return false;
}

// Sends to one app installation through the FCM HTTP v1 API. Missing project, token, client or
// credentials return false without counting against the device, as they say nothing about the
// installation itself.
bool Service::SendFCM(const Context& ctx, pb::NotificationDevice& d, const PushPayload& p) {
  const std::string projeto =
      d_.canais.ambiente ? d_.canais.ambiente(kVariavelProjetoFcm) : std::string();
  if (projeto.empty() || d.token().empty() || !d_.canais.fcm) return false;
  absl::StatusOr<std::string> token = d_.canais.token_fcm
                                          ? d_.canais.token_fcm(ctx)
                                          : absl::FailedPreconditionError("sem credenciais");
  if (!token.ok()) {
    log::Warn("nao foi possivel autenticar no FCM; push do aplicativo nao saiu",
              {log::Err(token.status())});
    return false;
  }
  nlohmann::ordered_json android = {{"notification", {{"tag", p.tag}}}};
  if (p.urgent) android["priority"] = "HIGH";
  // FCM accepts only strings as values under "data", which is why the fields placed there are
  // plain text. The app can read them when the notice is opened.
  const nlohmann::ordered_json mensagem = {
      {"message",
       {{"token", d.token()},
        {"notification", {{"title", p.title}, {"body", p.body}}},
        {"data",
         {{"actionUrl", p.action_url},
          {"inboxId", p.inbox_id},
          {"category", p.category},
          {"eventType", p.tag}}},
        {"android", std::move(android)}}}};
  requests::ClientRequest r;
  r.method = "POST";
  r.url = absl::StrCat(d_.canais.push.fcm_base, "/v1/projects/", projeto, "/messages:send");
  r.headers = {{"Authorization", absl::StrCat("Bearer ", *token)},
               {"Content-Type", "application/json"}};
  // Invalid UTF-8 in a title or body is replaced instead of making dump throw, which would abort
  // the rest of the batch's task.
  r.body = mensagem.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  auto resposta = d_.canais.fcm(ctx, r);
  if (!resposta.ok()) {
    RegisterPushFailure(ctx, d, ToStd(resposta.status().message()), false);
    return false;
  }
  // The reply is cut before use because it may end up in the device's stored reason; the search
  // for "UNREGISTERED" sees the same cut text.
  const std::string lido = resposta->body.substr(0, kRespostaDoFcm);
  if (resposta->status == 404 || absl::StrContains(lido, "UNREGISTERED")) {
    RegisterPushFailure(ctx, d, "token nao registrado no FCM", true);
    return false;
  }
  if (resposta->status < 300) {
    RegisterPushSuccess(ctx, d);
    return true;
  }
  RegisterPushFailure(ctx, d, absl::StrCat("resposta ", StatusLine(*resposta), ": ", lido), false);
  return false;
}

// Setting the count back to zero makes the limit one of consecutive failures: a device that fails
// now and then but recovers is not disabled.
void Service::RegisterPushSuccess(const Context& ctx, pb::NotificationDevice& d) {
  *d.mutable_last_seen_at() = Carimbo(d_.canais.relogio());
  d.set_failure_count(0);
  if (auto st = d_.dispositivos->Save(ctx, false, {&d}).status(); !st.ok()) {
    log::Debug("erro ao atualizar o dispositivo apos o push", {log::Err(st)});
  }
}

// Counts one failure and disables the device when sumiu says it is gone or the count reaches the
// limit. Below the limit only the count changes and motivo is not stored. The save uses false
// because the record already exists.
void Service::RegisterPushFailure(const Context& ctx, pb::NotificationDevice& d,
                                  std::string_view motivo, bool sumiu) {
  d.set_failure_count(d.failure_count() + 1);
  if (sumiu || d.failure_count() >= kFalhasAteDesativar) {
    *d.mutable_disabled_at() = Carimbo(d_.canais.relogio());
    d.set_disabled_reason(std::string(motivo));
    log::Info("dispositivo de push desativado",
              {{"deviceId", d.id()}, {"motivo", d.disabled_reason()}});
  }
  if (auto st = d_.dispositivos->Save(ctx, false, {&d}).status(); !st.ok()) {
    log::Debug("erro ao registrar falha do dispositivo de push", {log::Err(st)});
  }
}

absl::StatusOr<pb::GetPushConfigResponse> Service::GetPushConfig(const Context& ctx,
                                                                 const pb::GetPushConfigRequest&) {
  // Asks for a user but not for an organisation, since the values returned are the same for each
  // caller.
  if (SemSessao(ctx)) return absl::UnauthenticatedError("sessao nao identificada");
  pb::GetPushConfigResponse out;
  out.set_vapid_public_key(d_.canais.push.vapid_publica);
  out.set_fcm_sender_id(d_.canais.push.fcm_sender_id);
  out.set_fcm_project_id(d_.canais.ambiente ? d_.canais.ambiente(kVariavelProjetoFcm) : "");
  out.set_fcm_api_key(d_.canais.push.fcm_api_key);
  out.set_fcm_app_id(d_.canais.push.fcm_app_id);
  return out;
}

}  // namespace dv::notification
