// The message service: every module's e-mail, SMS and WhatsApp goes through
// it. A send builds a `Message`, picks the sending account, passes the send
// guard, adds the sender line and the tracking of HTML e-mail, calls the
// channel's sender once and stores the message with its sent or failed event
// (not a chat message, nor one sent without an organisation).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "api/method_table.h"
#include "apps/app/config/config.h"
#include "apps/message/contas.h"
#include "apps/message/guarda.h"
#include "apps/message/rastreamento.h"
#include "apps/message/rotulos.h"
#include "apps/message/servidor.h"
#include "base/context.h"

namespace dv::message {

inline constexpr char kServicoNaoIniciado[] = "serviço de mensagens não iniciado";
// Sends of one batch running at once.
inline constexpr size_t kEnviosSimultaneos = 8;

// A channel's sender: the provider's id of the sent message. It may mark the
// message (custom fields such as "whatsapp_queued").
class ChannelSender {
 public:
  virtual ~ChannelSender() = default;
  virtual absl::StatusOr<std::string> Send(const Context& ctx, ::apps::message::Message& m,
                                           const Integration* conta) = 0;
};
using ChannelSenders = std::map<::apps::message::Channel, std::shared_ptr<ChannelSender>>;

struct Dependencias {
  std::shared_ptr<dao::Crud> store;  // the messages
  // Message id -> organisation (MessageIndex records, keyed by the message
  // id, so in a store of their own), written with each stored send; optional.
  std::shared_ptr<dao::Crud> indice;
  std::shared_ptr<IntegrationServiceClient> integracoes;
  ChannelSenders senders;
  std::shared_ptr<ratelimit::Store> limites;
  std::shared_ptr<SendGuardPolicy> politica;
  const config::ConfigModel* cfg = nullptr;  // outlives the service
  config::EnvLookup env;                     // SMTP_SECURITY
  std::string tracking_base;                 // TrackingBaseURL
  crud::Options crud;
};

class Service : public MessageServiceClient {
 public:
  static absl::StatusOr<std::shared_ptr<Service>> New(Dependencias d);

  absl::StatusOr<::apps::message::SendResponse> SendMail(
      const Context& ctx, const ::apps::message::SendMailRequest& r) override;
  absl::StatusOr<::apps::message::SendResponse> SendSms(
      const Context& ctx, const ::apps::message::SendSmsRequest& r) override;
  absl::StatusOr<::apps::message::SendResponse> SendWhatsApp(
      const Context& ctx, const ::apps::message::SendWhatsAppRequest& r) override;
  absl::StatusOr<::apps::message::SendResponse> Send(const Context& ctx,
                                                     const ::apps::message::SendRequest& r);
  absl::StatusOr<::apps::message::SendResponse> SendTelegram(
      const Context& ctx, const ::apps::message::SendTelegramRequest& r);
  absl::StatusOr<::apps::message::SendResponse> SendInstagram(
      const Context& ctx, const ::apps::message::SendInstagramRequest& r);
  absl::StatusOr<::apps::message::SendResponse> SendFacebook(
      const Context& ctx, const ::apps::message::SendFacebookRequest& r);
  absl::StatusOr<::apps::message::SendResponse> SendX(const Context& ctx,
                                                      const ::apps::message::SendXRequest& r);

  // The batch send.
  absl::StatusOr<::apps::message::SendResponse> SendBatch(const Context& ctx,
                                                          const ::apps::message::SendRequest& r,
                                                          bool sem_rastreio);

  // The 16 methods of apps.message.MessageService: the record operations,
  // the sends, and UNIMPLEMENTED for the interactions.
  absl::Status Register(api::MethodTable& t, std::shared_ptr<Service> self);

  // The organisation of a stored message, for the routes that carry only a
  // message id (read across organisations with models::TodasAsOrganizacoes
  // on PostgreSQL); NOT_FOUND without an index entry.
  absl::StatusOr<std::string> OrgDaMensagem(const Context& ctx, const std::string& id) const;

  const MessageServer& server() const { return server_; }
  // The display labels of the messages' status, channel, type, priority and
  // tracking events, built when the service is.
  const RotulosDaMensagem& rotulos() const { return rotulos_; }
  const Contas& contas() const { return contas_; }
  const Guarda& guarda() const { return guarda_; }

 private:
  explicit Service(Dependencias d, MessageServer server);

  absl::StatusOr<::apps::message::SendResponse> Dispatch(const Context& ctx,
                                                         ::apps::message::Message m,
                                                         ::apps::message::Channel canal,
                                                         const Integration* conta,
                                                         bool sem_rastreio);
  absl::StatusOr<std::string> SendSingle(const Context& ctx, ::apps::message::Message& m,
                                         ::apps::message::Channel canal, const Integration* conta,
                                         bool sem_rastreio);
  absl::Status Persist(const Context& ctx, ::apps::message::Message& m, bool atualiza);
  absl::StatusOr<::apps::message::SendResponse> SendRequested(const Context& ctx,
                                                              ::apps::message::Message m,
                                                              ::apps::message::Channel canal,
                                                              const std::string& id,
                                                              bool sem_rastreio);
  absl::StatusOr<::apps::message::SendResponse> UmaMensagem(const Context& ctx,
                                                            ::apps::message::Message m);

  Dependencias d_;
  MessageServer server_;
  Contas contas_;
  Guarda guarda_;
  Rastreio rastreio_;
  const RotulosDaMensagem& rotulos_ = RotulosDasMensagens();
};

// The WhatsApp accounts other modules read; "serviço de mensagens não
// iniciado" without a service.
absl::StatusOr<std::optional<Integration>> WhatsAppAccount(const Service* s, const Context& ctx,
                                                           const std::string& id);
absl::StatusOr<Integration> DefaultWhatsAppAccount(const Service* s, const Context& ctx);

// The failed event and the account onto a message whose send failed.
void MarkSendFailure(::apps::message::Message* m, const Integration* conta,
                     const absl::Status& erro);
// The answer of a send: status always STATUS_PENDING.
::apps::message::SendResponse BuildSendResponse(std::vector<::apps::message::Message> mensagens,
                                                std::vector<std::string> ids,
                                                const Integration* conta);

}  // namespace dv::message
