// The cloud's notification service: publication (defaults, storage, the
// audience resolved into recipients, one inbox copy per recipient, one live
// event per copy), the inbox operations of the caller, and the channel
// preferences of organisations and users. Cloud-only; the terminal keeps
// dropping its notices through a notifier without a service.
//
// Audiences above kLimiteNoFluxo recipients leave the caller's flow: the
// notification is marked queued, announced as kEventoFanout, and the
// service's own consumer of that event fans it out on the background pool
// and stores the final recipient count.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/eventbus/eventbus.h"
#include "apps/message/message.pb.h"
#include "apps/notification/canais.h"
#include "apps/notification/catalogo.h"
#include "apps/notification/notification.pb.h"
#include "apps/org/org.pb.h"
#include "apps/user/user.pb.h"
#include "apps/usergroup/grupo_usuario.pb.h"
#include "base/context.h"
#include "dao/crud.h"
#include "models/token_interno.h"
#include "realtime/realtime.h"
#include "requests/client.h"

namespace dv::notification {

namespace pb = ::apps::notification;

inline constexpr char kEventoFanout[] = "EVENT_NOTIFICATION_FANOUT";
// Largest audience fanned out in the caller's flow; also the inbox batch.
inline constexpr size_t kLimiteNoFluxo = 200;
inline constexpr size_t kCopiasPorGravacao = 200;
inline constexpr size_t kLimiteDeOrgs = 5000;
inline constexpr int kLimiteDeGrupos = 500;
inline constexpr absl::Duration kValidadePadrao = absl::Hours(24 * 90);

inline constexpr char kPermissaoPublica[] = "notificacao.publica";
inline constexpr char kPermissaoConfigura[] = "notificacao.configura";
inline constexpr char kDonoOrg[] = "org";
inline constexpr char kDonoUsuario[] = "user";

// One user to reach, with the organisation through which and the channels
// on which (never empty once resolved).
struct Destinatario {
  std::string UserID;
  std::string UserName;
  std::string Email;
  std::string Phone;
  std::string OrgID;
  std::vector<pb::Channel> Channels;
};

// The key of a channel in an inbox copy's delivery map.
std::string ChaveDeEntrega(pb::Channel c);

// The organisation's channels for an event: the catalogue's defaults,
// switched and narrowed (never widened) by the organisation's setting.
std::vector<pb::Channel> OrgChannels(const Item* item, const pb::NotificationSetting* org);
// A user's channels: the list switched off or narrowed by the user's entry.
std::vector<pb::Channel> UserChannels(const std::vector<pb::Channel>& canais,
                                      std::string_view event_type,
                                      const pb::NotificationSetting* usuario);

// What the service reads of its neighbours. An unset function fails the
// operation that needs it.
struct Vizinhos {
  std::function<absl::StatusOr<std::vector<::org::Org>>(const Context&,
                                                        const ::org::ListOrgRequest&)>
      orgs;
  std::function<absl::StatusOr<std::vector<::user_group::UserGroup>>(
      const Context&, const ::user_group::ListUserGroupRequest&)>
      grupos;
  // Whether the caller holds a permission key.
  std::function<bool(const Context&, std::string_view)> tem_permissao;
  // The users by ids (their phones, for WhatsApp); unset: no phones.
  std::function<absl::StatusOr<std::vector<::user::User>>(const Context&,
                                                          const ::user::ListUserRequest&)>
      usuarios;
};

inline constexpr int kDispositivosPorDestinatario = 20;
inline constexpr int kFalhasAteDesativar = 5;
inline constexpr absl::Duration kValidadeDoPush = absl::Seconds(86400);
inline constexpr size_t kRespostaDoFcm = 4096;

// The push channels' settings.
struct ConfigDoPush {
  // The VAPID pair (base64url P-256 point and scalar); either empty: no
  // browser push.
  std::string vapid_publica;
  std::string vapid_privada;
  // The sender's contact in the VAPID token; empty: the built-in one.
  std::string vapid_assunto;
  ServicosDePush servicos;
  // The FCM HTTP v1 API's address, without the trailing "/".
  std::string fcm_base = "https://fcm.googleapis.com";
  // What the app needs to register (answered by GetPushConfig).
  std::string fcm_sender_id;
  std::string fcm_api_key;
  std::string fcm_app_id;
};

using Envio = std::function<absl::StatusOr<requests::Response>(const Context&,
                                                               const requests::ClientRequest&)>;

// The outside channels: e-mail and WhatsApp through the message service,
// browser push and FCM over HTTP. An unset sender fails its channel.
struct Canais {
  std::function<absl::Status(const Context&, const ::apps::message::SendMailRequest&)> email;
  std::function<absl::Status(const Context&, const ::apps::message::SendWhatsAppRequest&)> whatsapp;
  // One web push to a push service (the guarded client of the host).
  Envio web_push;
  // One FCM send (a client with a time limit).
  Envio fcm;
  // An access token for FCM, asked for each send.
  std::function<absl::StatusOr<std::string>(const Context&)> token_fcm;
  ConfigDoPush push;
  // SISTEMA_URL_BASE and FCM_PROJECT_ID, read at each use.
  LeAmbiente ambiente = AmbienteDoProcesso();
  std::function<absl::Time()> relogio = absl::Now;
};

struct Dependencias {
  std::shared_ptr<dao::Crud> notificacoes;  // of Notification
  std::shared_ptr<dao::Crud> caixa;         // of NotificationInbox
  std::shared_ptr<dao::Crud> dispositivos;  // of NotificationDevice
  std::shared_ptr<dao::Crud> preferencias;  // of NotificationSetting
  std::shared_ptr<const Catalogo> catalogo;
  Vizinhos vizinhos;
  // Live events of new copies; none: no events.
  std::shared_ptr<realtime::Feeds> feeds;
  // Where the queued fan-out is announced; none: a local provider of the
  // service's own. The service subscribes its consumer there.
  std::shared_ptr<eventbus::EventProvider> eventos;
  Canais canais;
  models::TokenInterno token;
  // The platform organisation (may publish to the whole platform).
  std::string tavimore_id;
  // The background pool of queued fan-outs and of the outside channels'
  // deliveries.
  int trabalhadores = 2;
  size_t fila_maxima = 256;
};

struct Publicado {
  pb::Notification notification;
  int32_t recipient_count = 0;
  bool queued = false;
};

class Service final : public Servico, public std::enable_shared_from_this<Service> {
 public:
  static absl::StatusOr<std::shared_ptr<Service>> New(Dependencias d);
  ~Service() override;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Servico, for the notifier.
  absl::Status Publish(const Context& ctx, pb::Notification n,
                       const std::optional<PushOptions>& push) override;
  dao::Crud& Notificacoes() override { return *d_.notificacoes; }
  const Catalogo& Eventos() const { return *d_.catalogo; }

  absl::StatusOr<Publicado> Publica(const Context& ctx, pb::Notification n,
                                    const std::optional<PushOptions>& push);
  absl::StatusOr<std::vector<Destinatario>> ResolveRecipients(const Context& ctx,
                                                              const pb::Notification& n);
  // The number of copies written (for a transient event: of recipients
  // handed to the outside channels).
  int32_t Fanout(const Context& ctx, const pb::Notification& n,
                 const std::vector<Destinatario>& destinatarios,
                 const std::optional<PushOptions>& push = std::nullopt);

  // The outside channels of one recipient, in the caller's flow (the
  // fan-out runs them on the background pool). copia may be null.
  void SendEmail(const Context& ctx, const pb::Notification& n, pb::NotificationInbox* copia,
                 const Destinatario& d);
  void SendWhatsApp(const Context& ctx, const pb::Notification& n, pb::NotificationInbox* copia,
                    const Destinatario& d);
  void SendPush(const Context& ctx, const pb::Notification& n, pb::NotificationInbox* copia,
                const std::optional<PushOptions>& push, const Destinatario& d);
  // User id -> phone of the WhatsApp recipients, in one lookup.
  std::map<std::string, std::string> TelefonesWhatsApp(const Context& ctx,
                                                       const std::vector<Destinatario>& ds);
  void MarkDelivery(const Context& ctx, pb::NotificationInbox* copia, pb::Channel canal,
                    std::string_view situacao);

  // The RPCs beyond the CRUD, the caller being the context's user.
  absl::StatusOr<pb::PublishResponse> PublishRpc(const Context& ctx, const pb::PublishRequest& r);
  absl::StatusOr<pb::GetPublishScopesResponse> GetPublishScopes(
      const Context& ctx, const pb::GetPublishScopesRequest& r);
  absl::StatusOr<pb::PreviewAudienceResponse> PreviewAudience(const Context& ctx,
                                                              const pb::PreviewAudienceRequest& r);
  absl::StatusOr<pb::ListInboxResponse> ListInbox(const Context& ctx,
                                                  const pb::ListInboxRequest& r);
  absl::StatusOr<pb::CountUnreadResponse> CountUnread(const Context& ctx,
                                                      const pb::CountUnreadRequest& r);
  absl::StatusOr<pb::MarkAsReadResponse> MarkAsRead(const Context& ctx,
                                                    const pb::MarkAsReadRequest& r);
  absl::StatusOr<pb::MarkAllAsReadResponse> MarkAllAsRead(const Context& ctx,
                                                          const pb::MarkAllAsReadRequest& r);
  absl::StatusOr<pb::ArchiveResponse> Archive(const Context& ctx, const pb::ArchiveRequest& r);
  absl::StatusOr<pb::GetSettingsResponse> GetSettings(const Context& ctx,
                                                      const pb::GetSettingsRequest& r);
  absl::StatusOr<pb::SaveOrgSettingsResponse> SaveOrgSettings(const Context& ctx,
                                                              const pb::SaveOrgSettingsRequest& r);
  absl::StatusOr<pb::SaveUserSettingsResponse> SaveUserSettings(
      const Context& ctx, const pb::SaveUserSettingsRequest& r);

  // A push endpoint of the caller: one already known by its endpoint or
  // token is updated (and enabled again), whoever held it.
  absl::StatusOr<pb::RegisterDeviceResponse> RegisterDevice(const Context& ctx,
                                                            const pb::RegisterDeviceRequest& r);
  absl::StatusOr<pb::UnregisterDeviceResponse> UnregisterDevice(
      const Context& ctx, const pb::UnregisterDeviceRequest& r);
  absl::StatusOr<pb::GetPushConfigResponse> GetPushConfig(const Context& ctx,
                                                          const pb::GetPushConfigRequest& r);

  // Blocks until every queued fan-out handed to the pool has finished.
  void AguardaFila();

 private:
  explicit Service(Dependencias d);
  absl::Status Inicia();

  absl::StatusOr<std::vector<std::string>> ResolveOrgs(const Context& ctx,
                                                       const pb::Notification& n);
  absl::StatusOr<std::vector<Destinatario>> ResolveOrgRecipients(const Context& ctx,
                                                                 const std::string& org,
                                                                 const pb::Notification& n,
                                                                 const Item* item);
  std::optional<pb::NotificationSetting> LoadSetting(const Context& ctx, std::string_view tipo,
                                                     std::string_view dono);
  std::map<std::string, pb::NotificationSetting> LoadUserSettings(
      const Context& ctx, const std::vector<std::string>& ids);
  absl::Status ConsomeFanout(const Context& ctx, const eventbus::Message& m);
  void FanoutEnfileirado(const Context& ctx, const std::string& id);
  absl::StatusOr<std::vector<std::unique_ptr<pb::NotificationInbox>>> CopiasDoChamador(
      const Context& ctx, const std::vector<std::string>& ids);
  absl::StatusOr<int32_t> NaoLidas(const Context& ctx);
  absl::StatusOr<pb::NotificationSetting> SalvaPreferencia(
      const Context& ctx, std::string_view tipo, const std::string& dono,
      const google::protobuf::Map<std::string, pb::EventSetting>& eventos);
  void Trabalha();
  // Hands a task to the pool; false when the pool is full or stopping.
  bool Enfileira(std::function<void()> tarefa);
  void EntregaCanaisExternos(const Context& ctx, const pb::Notification& n,
                             const std::vector<const Destinatario*>& lote,
                             const std::optional<PushOptions>& push,
                             std::vector<pb::NotificationInbox> copias);
  std::string NomeDaEmpresaNoPush(const std::string& org);
  // conteudo: the payload's JSON within one push; none when it cannot fit.
  bool SendWebPush(const Context& ctx, pb::NotificationDevice& d,
                   const std::optional<PushOptions>& push, const PushPayload& p,
                   const std::optional<std::string>& conteudo);
  bool SendFCM(const Context& ctx, pb::NotificationDevice& d, const PushPayload& p);
  void RegisterPushSuccess(const Context& ctx, pb::NotificationDevice& d);
  void RegisterPushFailure(const Context& ctx, pb::NotificationDevice& d, std::string_view motivo,
                           bool sumiu);

  Dependencias d_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> fila_;
  size_t em_andamento_ = 0;
  bool parando_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace dv::notification
