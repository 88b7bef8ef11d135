#include "pb/apps/person/person_server.h"

namespace dv::person {

absl::StatusOr<PersonServer> NewPersonServer(std::shared_ptr<dao::Crud> dao) {
  auto s = crud::CrudServer::New(kPersonService, std::move(dao));
  if (!s.ok()) return s.status();
  return PersonServer(*s);
}

}  // namespace dv::person
