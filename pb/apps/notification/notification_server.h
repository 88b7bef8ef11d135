// The CRUD server of the notifications: the generic engine on `Notification`
// and the messages of `apps.notification.NotificationService`, with the
// shared update merge. Cloud-only.
#pragma once

#include <memory>

#include "apps/notification/notification.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::notificationsrv {

struct NotificationTipos {
  using Entity = ::apps::notification::Notification;
  using CreateRequest = ::apps::notification::CreateNotificationRequest;
  using CreateResponse = ::apps::notification::CreateNotificationResponse;
  using UpdateRequest = ::apps::notification::UpdateNotificationRequest;
  using UpdateResponse = ::apps::notification::UpdateNotificationResponse;
  using DeleteRequest = ::apps::notification::DeleteNotificationRequest;
  using DeleteResponse = ::apps::notification::DeleteNotificationResponse;
  using GetRequest = ::apps::notification::GetNotificationRequest;
  using GetResponse = ::apps::notification::GetNotificationResponse;
  using ListRequest = ::apps::notification::ListNotificationRequest;
  using ListResponse = ::apps::notification::ListNotificationResponse;
};
using NotificationServer = crud::TypedServer<NotificationTipos>;

inline constexpr char kNotificationService[] = "apps.notification.NotificationService";
// The collection of the stored notifications.
inline constexpr char kColecaoNotificacoes[] = "notification";

// The server over dao, a store of `Notification` records.
absl::StatusOr<NotificationServer> NewNotificationServer(std::shared_ptr<dao::Crud> dao,
                                                         crud::Options options = {});

}  // namespace dv::notificationsrv
