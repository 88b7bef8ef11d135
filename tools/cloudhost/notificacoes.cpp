/*
 * Builds the host's notification service from its stores, neighbours and delivery channels, and
 * then exposes it as routes. PreparaAvisos must run first: it gathers the dependencies, has
 * PreparaPush add the push clients, creates the service and leaves it in the Ambiente along with
 * the notifier. NotificacoesDoHost only picks up that result and registers the handlers. The CRUD
 * server and the service share one DAO for the notifications, and the catalogue is shared by the
 * service, the notifier and the Ambiente.
 */
#include "tools/cloudhost/notificacoes.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "api/member_handler.h"
#include "api/method_table.h"
#include "apps/grupousuario/permissao.h"
#include "apps/message/servico.h"
#include "apps/notification/servico.h"
#include "apps/notification/topicos.h"
#include "apps/sync/device/manager.h"
#include "apps/usergroup/grupo_usuario.pb.h"
#include "filter/builders.h"
#include "integrations/google/credenciais.h"
#include "models/context_helpers.h"
#include "pb/apps/notification/notification_server.h"
#include "pb/apps/org/org_server.h"

namespace dv::cloudhost {
namespace {

namespace notifpb = ::apps::notification;
constexpr char kColecaoDeGrupos[] = "usergroup";
constexpr char kColecaoDeUsuarios[] = "user";
// Bounds the whole push request and, for the web push client, also the connection.
constexpr absl::Duration kTempoDoPush = absl::Seconds(30);
constexpr char kEscopoDoFcm[] = "https://www.googleapis.com/auth/firebase.messaging";
// What is kept of an FCM answer's body (only its first 4096 bytes are read).
constexpr size_t kCorpoDoFcm = 64 * 1024;

// Splits a comma-separated setting. Blank pieces are dropped and the rest trimmed, so " a, ,b "
// gives "a" and "b", and an empty text gives an empty list, which the callers take as "not
// configured".
std::vector<std::string> Lista(const std::string& texto) {
  std::vector<std::string> out;
  for (absl::string_view p : absl::StrSplit(texto, ',', absl::SkipWhitespace())) {
    out.emplace_back(absl::StripAsciiWhitespace(p));
  }
  return out;
}

bool EnderecoDeLoopback(const std::string& base) {
  for (const char* prefixo : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
    if (absl::StartsWith(base, prefixo)) {
      const char depois = base.size() > std::strlen(prefixo) ? base[std::strlen(prefixo)] : '\0';
      if (depois == '\0' || depois == ':' || depois == '/') return true;
    }
  }
  return false;
}

// The push channels' settings and their two HTTP clients: the push
// services' guarded one (https only, the extra roots trusted, the answer
// read and dropped) and FCM's, both bounded to 30 s.
absl::Status PreparaPush(const config::ConfigModel& cfg, notification::Canais& c) {
  c.push.vapid_publica = cfg.Text("notification.vapid.public_key");
  c.push.vapid_privada = cfg.Text("notification.vapid.private_key");
  c.push.vapid_assunto = cfg.Text("notification.vapid.subject");
  // An empty setting leaves the hosts the channel options already carry. The same holds for the
  // suffix below, so neither can be cleared through the configuration.
  if (auto hosts = Lista(cfg.Text("notification.push.allowed_hosts")); !hosts.empty()) {
    c.push.servicos.hosts = std::move(hosts);
  }
  if (auto sufixo = cfg.Text("notification.push.allowed_suffix"); !sufixo.empty()) {
    c.push.servicos.sufixo = std::move(sufixo);
  }
  c.push.fcm_sender_id = cfg.Text("notification.fcm.sender_id");
  c.push.fcm_api_key = cfg.Text("notification.fcm.api_key");
  c.push.fcm_app_id = cfg.Text("notification.fcm.app_id");
  // An absent base keeps the one already in the options. Otherwise every trailing slash goes
  // first, so a base ending in "//" is stored without either of them.
  if (std::string base = cfg.Text("notification.fcm.base_url"); !base.empty()) {
    while (absl::EndsWith(base, "/")) base.pop_back();
    if (!absl::StartsWith(base, "https://") && !EnderecoDeLoopback(base)) {
      return absl::InvalidArgumentError(
          "notification.fcm.base_url deve ser https (http só em loopback)");
    }
    c.push.fcm_base = std::move(base);
  }
  const auto raizes = Lista(cfg.Text("notification.push.ca_files"));
  // Each file is opened once here so that a wrong path stops the start with its name, instead of
  // surfacing later as a failed TLS setup. This proves only that the file can be read, not that it
  // holds certificates.
  for (const auto& arquivo : raizes) {
    if (FILE* f = std::fopen(arquivo.c_str(), "r"); f != nullptr) {
      std::fclose(f);
    } else {
      return absl::InvalidArgumentError(
          absl::StrCat("notification.push.ca_files: arquivo ilegível: ", arquivo));
    }
  }
  // Starts from the options of the host's external client and tightens a copy of them. What is not
  // set below stays as ClienteExterno chose it.
  requests::ClientOptions o = ClienteExterno(cfg, kTempoDoPush)->options();
  o.connect_timeout = kTempoDoPush;
  o.https_only = true;
  o.discard_body = true;
  // Following a redirect would send the request to an address picked by the answering server, past
  // the one the caller asked for.
  o.follow_redirects = false;
  if (!raizes.empty()) {
    // Adds the extra roots to the store the TLS context already has, so they complement its roots
    // rather than replace them. The context owns that store, hence nothing is freed here. One file
    // that does not load makes the whole setup fail.
    o.configure_tls = [raizes](void* ssl_ctx) {
      X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
      for (const auto& arquivo : raizes) {
        if (X509_STORE_load_file(store, arquivo.c_str()) != 1) return false;
      }
      return true;
    };
  }
  auto web = std::make_shared<const requests::Client>(std::move(o));
  c.web_push = [web](const Context& ctx, const requests::ClientRequest& r) {
    return web->Do(ctx, r);
  };
  // FCM gets options of its own rather than the web push ones: its answer body is kept, up to
  // kCorpoDoFcm, where the other client discards it.
  requests::ClientOptions f;
  f.timeout = kTempoDoPush;
  f.max_body = kCorpoDoFcm;
  f.follow_redirects = false;
  auto fcm = std::make_shared<const requests::Client>(std::move(f));
  c.fcm = [fcm](const Context& ctx, const requests::ClientRequest& r) { return fcm->Do(ctx, r); };
  // The credentials are looked up again at each send.
  c.token_fcm = [](const Context&) -> absl::StatusOr<std::string> {
    // Failure to find credentials or to obtain a token is returned to the send that asked, so a
    // host without Google credentials still starts.
    auto fonte = gcp::CredenciaisDoAmbiente({kEscopoDoFcm});
    if (!fonte.ok()) return fonte.status();
    auto token = (*fonte)->Pega();
    if (!token.ok()) return token.status();
    return token->access_token;
  };
  return absl::OkStatus();
}

// The active organisations a request names: by ids, by reseller (the
// filter's revendaId), or all; across organisations, as the audience of a
// reseller or of the platform reaches beyond the caller's.
absl::StatusOr<std::vector<::org::Org>> OrgsDoHost(orgservice::OrgServer& orgs, const Context& ctx,
                                                   const ::org::ListOrgRequest& r) {
  ::Filter f = r.filter();
  // The ids narrow the request's own filter instead of replacing it, so an organisation must
  // satisfy both.
  if (!r.ids().empty()) filter::Builder(&f).InStrings("id", {r.ids().begin(), r.ids().end()});
  auto lista = orgs.generic().dao().List(models::TodasAsOrganizacoes(ctx), f);
  if (!lista.ok()) return lista.status();
  std::vector<::org::Org> out;
  for (const auto& m : *lista) {
    const auto& o = static_cast<const ::org::Org&>(*m);
    // The status is compared after the listing, and only if the request names one. An organisation
    // whose own status is unset passes whichever status was asked for.
    if (r.status() != ::org::Status{} && o.status() != ::org::Status{} && o.status() != r.status())
      continue;
    out.push_back(o);
  }
  return out;
}

}  // namespace

// Keeps the CRUD server and the service together between the preparation and the registration of
// the routes, which needs both.
struct AvisosDoHost {
  std::shared_ptr<crud::CrudServer> servidor;
  std::shared_ptr<notification::Service> servico;
};

absl::Status PreparaAvisos(Ambiente& a) {
  auto crud = notificationsrv::NewNotificationServer(
      a.store(notificationsrv::kColecaoNotificacoes, notifpb::Notification::default_instance()));
  if (!crud.ok()) return crud.status();
  notification::Dependencias d;
  // The same DAO the CRUD server uses, so both work on the notifications through one object.
  d.notificacoes = crud->generic().shared_dao();
  d.caixa = a.store("notification_inbox", notifpb::NotificationInbox::default_instance());
  d.dispositivos = a.store("notification_device", notifpb::NotificationDevice::default_instance());
  d.preferencias =
      a.store("notification_setting", notifpb::NotificationSetting::default_instance());
  auto catalogo = std::make_shared<notification::Catalogo>();
  // The kinds the cloud's modules add at start: the sync's new terminal
  // waiting for authorisation (raised where a computer asks to be one).
  catalogo->Register({sync::AvisoDeTerminalAguardando()});
  a.catalogo_de_avisos = catalogo;
  // New copies go live to their users' screens on the host's channel.
  if (a.tempo_real) {
    notification::RegistraTopicos(*a.tempo_real);
    d.feeds = a.tempo_real;
  }
  d.catalogo = catalogo;
  d.token = a.token_interno;
  d.tavimore_id = a.cfg->Text("apps.app.tavimore_id");
  auto grupos = a.store(kColecaoDeGrupos, ::user_group::UserGroup::default_instance());
  d.vizinhos.grupos = [grupos](const Context& ctx, const ::user_group::ListUserGroupRequest& r)
      -> absl::StatusOr<std::vector<::user_group::UserGroup>> {
    auto lista = grupos->List(ctx, r.filter());
    if (!lista.ok()) return lista.status();
    std::vector<::user_group::UserGroup> out;
    // The cast relies on the store having been opened with UserGroup's default instance. The
    // users' listing below depends on the same match.
    for (const auto& m : *lista) out.push_back(static_cast<const ::user_group::UserGroup&>(*m));
    return out;
  };
  d.vizinhos.orgs = [orgs = a.orgs](const Context& ctx, const ::org::ListOrgRequest& r) {
    return OrgsDoHost(*orgs, ctx, r);
  };
  d.vizinhos.tem_permissao = [p = a.permissoes](const Context& ctx, std::string_view chave) {
    // Any error of the check, not just a refusal, counts as lacking the permission.
    return grupousuario::CheckPermissao(p.get(), ctx, chave).ok();
  };
  // The users' records of the organisation (the phone of WhatsApp).
  auto usuarios = a.store(kColecaoDeUsuarios, ::user::User::default_instance());
  d.vizinhos.usuarios =
      [usuarios](const Context& ctx,
                 const ::user::ListUserRequest& r) -> absl::StatusOr<std::vector<::user::User>> {
    ::Filter f;
    // Only the ids of the request are used. An id matches at most one record, so their count is
    // enough as a limit: three ids ask for up to three users.
    f.set_limit(r.ids_size());
    filter::Builder(&f).InStrings("id", {r.ids().begin(), r.ids().end()});
    auto lista = usuarios->List(ctx, f);
    if (!lista.ok()) return lista.status();
    std::vector<::user::User> out;
    for (const auto& m : *lista) out.push_back(static_cast<const ::user::User&>(*m));
    return out;
  };
  if (a.mensagens) {
    d.canais.email = [m = a.mensagens](const Context& ctx,
                                       const ::apps::message::SendMailRequest& r) {
      return m->SendMail(ctx, r).status();
    };
    d.canais.whatsapp = [m = a.mensagens](const Context& ctx,
                                          const ::apps::message::SendWhatsAppRequest& r) {
      return m->SendWhatsApp(ctx, r).status();
    };
  }
  // The channels must be complete before the next step, which moves the dependencies into the
  // service.
  if (auto st = PreparaPush(*a.cfg, d.canais); !st.ok()) return st;
  auto s = notification::Service::New(std::move(d));
  if (!s.ok()) return s.status();
  // The holder and the notifier point to the same service, so what the notifier raises and what
  // the routes serve go through one instance.
  a.avisos = std::make_shared<AvisosDoHost>(AvisosDoHost{crud->shared(), *s});
  a.notificador = std::make_shared<const notification::Notificador>(catalogo, *s, a.token_interno);
  return absl::OkStatus();
}

absl::StatusOr<std::unique_ptr<app::Services>> NotificacoesDoHost(Ambiente& a) {
  // Reports a missing preparation as an error, since the next lines dereference the holder.
  if (!a.avisos) return absl::FailedPreconditionError("servico de notificacao nao preparado");
  return ServicoRegistrado(
      "Notificações",
      [server = a.avisos->servidor, s = a.avisos->servico](api::MethodTable& t,
                                                           api::Mux& mux) -> absl::Status {
        // The CRUD methods are registered first, then the service's own, and the mux takes the
        // service last, once its table is filled.
        if (auto st = server->Register(t); !st.ok()) return st;
        const std::string base = absl::StrCat("/", notificationsrv::kNotificationService, "/");
        using S = notification::Service;
        // The list is evaluated in full before the loop starts, so every registration is attempted
        // and the first failure in list order is the one returned.
        for (auto st : {
                 api::HandleMember(t, base + "Publish", s, &S::PublishRpc),
                 api::HandleMember(t, base + "GetPublishScopes", s, &S::GetPublishScopes),
                 api::HandleMember(t, base + "PreviewAudience", s, &S::PreviewAudience),
                 api::HandleMember(t, base + "ListInbox", s, &S::ListInbox),
                 api::HandleMember(t, base + "CountUnread", s, &S::CountUnread),
                 api::HandleMember(t, base + "MarkAsRead", s, &S::MarkAsRead),
                 api::HandleMember(t, base + "MarkAllAsRead", s, &S::MarkAllAsRead),
                 api::HandleMember(t, base + "Archive", s, &S::Archive),
                 api::HandleMember(t, base + "GetSettings", s, &S::GetSettings),
                 api::HandleMember(t, base + "SaveOrgSettings", s, &S::SaveOrgSettings),
                 api::HandleMember(t, base + "SaveUserSettings", s, &S::SaveUserSettings),
                 api::HandleMember(t, base + "RegisterDevice", s, &S::RegisterDevice),
                 api::HandleMember(t, base + "UnregisterDevice", s, &S::UnregisterDevice),
                 api::HandleMember(t, base + "GetPushConfig", s, &S::GetPushConfig),
             }) {
          if (!st.ok()) return st;
        }
        // The catalogue is answered from the service's event list, without using the caller's
        // context.
        if (auto st = t.Handle<notifpb::GetCatalogRequest, notifpb::GetCatalogResponse>(
                base + "GetCatalog",
                [s](Context&, const notifpb::GetCatalogRequest&)
                    -> absl::StatusOr<notifpb::GetCatalogResponse> {
                  notifpb::GetCatalogResponse r;
                  for (auto& i : s->Eventos().Items()) *r.add_items() = std::move(i);
                  return r;
                });
            !st.ok())
          return st;
        if (auto st = api::RegisterUnimplemented(t, notificationsrv::kNotificationService);
            !st.ok())
          return st;
        return mux.RegisterService(t, notificationsrv::kNotificationService);
      });
}

}  // namespace dv::cloudhost
