/*
 * Builds the notifications' CRUD server over a store and installs the mask merge as its hook
 * before updates, once construction is known to have succeeded; a failed build hands back its
 * status.
 */
#include "pb/apps/notification/notification_server.h"

#include "grpc/plugins/service/mescla.h"

namespace dv::notificationsrv {

absl::StatusOr<NotificationServer> NewNotificationServer(std::shared_ptr<dao::Crud> dao,
                                                         crud::Options options) {
  auto s = crud::NewTypedServer<NotificationTipos>(kNotificationService, std::move(dao),
                                                   std::move(options));
  if (!s.ok()) return s.status();
  s->generic().OnBeforeUpdate = crud::MesclaPelaMascara();
  return s;
}

}  // namespace dv::notificationsrv
