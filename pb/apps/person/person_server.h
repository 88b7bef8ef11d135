// The CRUD server of people: the generic engine on `Person` and the messages
// of `person.PersonService`. The person service sets its hooks; the terminal
// builds none (its people routes are the local lookups).
#pragma once

#include <memory>

#include "apps/person/person.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::person {

struct PersonTipos {
  using Entity = ::person::Person;
  using CreateRequest = ::person::CreateRequest;
  using CreateResponse = ::person::CreateResponse;
  using UpdateRequest = ::person::UpdateRequest;
  using UpdateResponse = ::person::UpdateResponse;
  using DeleteRequest = ::person::DeleteRequest;
  using DeleteResponse = ::person::DeleteResponse;
  using GetRequest = ::person::GetRequest;
  using GetResponse = ::person::GetResponse;
  using ListRequest = ::person::ListRequest;
  using ListResponse = ::person::ListResponse;
};
using PersonServer = crud::TypedServer<PersonTipos>;

inline constexpr char kPersonService[] = "person.PersonService";
inline constexpr char kColecaoPessoa[] = "pessoa";

// The server over dao, a store of `Person` records.
absl::StatusOr<PersonServer> NewPersonServer(std::shared_ptr<dao::Crud> dao,
                                             crud::Options options = {});

}  // namespace dv::person
