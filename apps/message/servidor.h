// The CRUD server of `Message` (the generic engine over the messages of
// apps.message.MessageService), no hooks of its own, and the in-process
// client of the message service that the cloud's modules send through.
#pragma once

#include <memory>

#include "apps/message/message.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::message {

struct MessageTipos {
  using Entity = ::apps::message::Message;
  using CreateRequest = ::apps::message::CreateRequest;
  using CreateResponse = ::apps::message::CreateResponse;
  using UpdateRequest = ::apps::message::UpdateRequest;
  using UpdateResponse = ::apps::message::UpdateResponse;
  using DeleteRequest = ::apps::message::DeleteRequest;
  using DeleteResponse = ::apps::message::DeleteResponse;
  using GetRequest = ::apps::message::GetRequest;
  using GetResponse = ::apps::message::GetResponse;
  using ListRequest = ::apps::message::ListRequest;
  using ListResponse = ::apps::message::ListResponse;
};
using MessageServer = crud::TypedServer<MessageTipos>;

inline constexpr char kMessageService[] = "apps.message.MessageService";
inline constexpr char kColecaoDeMensagens[] = "message";

// The outside Create is "/apps.message.MessageService/Create" unless the
// options name another.
absl::StatusOr<MessageServer> NewMessageServer(std::shared_ptr<dao::Crud> dao,
                                               crud::Options options = {});

// The sends of the message service as other modules call them.
class MessageServiceClient {
 public:
  virtual ~MessageServiceClient() = default;
  virtual absl::StatusOr<::apps::message::SendResponse> SendMail(
      const Context& ctx, const ::apps::message::SendMailRequest& r) = 0;
  virtual absl::StatusOr<::apps::message::SendResponse> SendSms(
      const Context& ctx, const ::apps::message::SendSmsRequest& r) = 0;
  virtual absl::StatusOr<::apps::message::SendResponse> SendWhatsApp(
      const Context& ctx, const ::apps::message::SendWhatsAppRequest& r) = 0;
};

}  // namespace dv::message
