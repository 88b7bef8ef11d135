/*
 * Builds the typed CRUD server of messages over the given storage, filling in the outside Create
 * method when the caller left it empty.
 */
#include "apps/message/servidor.h"

#include "absl/strings/str_cat.h"

namespace dv::message {

absl::StatusOr<MessageServer> NewMessageServer(std::shared_ptr<dao::Crud> dao,
                                               crud::Options options) {
  if (options.outside_create.empty()) {
    options.outside_create = {absl::StrCat("/", kMessageService, "/Create")};
  }
  return crud::NewTypedServer<MessageTipos>(kMessageService, std::move(dao), std::move(options));
}

}  // namespace dv::message
