/*
 * Builds the people CRUD server by moving the store and options into the generic typed factory.
 */
#include "pb/apps/person/person_server.h"

namespace dv::person {

absl::StatusOr<PersonServer> NewPersonServer(std::shared_ptr<dao::Crud> dao,
                                             crud::Options options) {
  return crud::NewTypedServer<PersonTipos>(kPersonService, std::move(dao), std::move(options));
}

}  // namespace dv::person
