// The generic registry's CRUD server: the generic engine over `::crud::Crud`
// and the messages of `crud.CrudService`. Its owning rules: Create stamps
// `createdAt` and `updatedAt`, Update merges (the masked paths, else the whole
// record, the creation kept) and stamps `updatedAt`, and a List whose filter
// sets no limit answers every match up to kListaCompleta, since the accounts'
// import reads one answer. A `name` need not be unique within its `type`.
// Cloud-only.
#pragma once

#include <functional>
#include <memory>

#include "api/method_table.h"
#include "apps/crud/crud.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::cruds {

struct CrudTipos {
  using Entity = ::crud::Crud;
  using CreateRequest = ::crud::CreateCrudRequest;
  using CreateResponse = ::crud::CreateCrudResponse;
  using UpdateRequest = ::crud::UpdateCrudRequest;
  using UpdateResponse = ::crud::UpdateCrudResponse;
  using DeleteRequest = ::crud::DeleteCrudRequest;
  using DeleteResponse = ::crud::DeleteCrudResponse;
  using GetRequest = ::crud::GetCrudRequest;
  using GetResponse = ::crud::GetCrudResponse;
  using ListRequest = ::crud::ListCrudRequest;
  using ListResponse = ::crud::ListCrudResponse;
};
using RegistroServer = crud::TypedServer<CrudTipos>;

inline constexpr char kCrudService[] = "crud.CrudService";
inline constexpr int32_t kListaCompleta = 10000;

absl::StatusOr<RegistroServer> NewRegistroServer(std::shared_ptr<dao::Crud> dao,
                                                 crud::Options options = {},
                                                 std::function<absl::Time()> agora = absl::Now);

// List as the registry answers it: no limit in the filter is every match.
absl::StatusOr<::crud::ListCrudResponse> Lista(const RegistroServer& server, const Context& ctx,
                                               ::crud::ListCrudRequest request);

// Puts the five operations in the table, List as above.
absl::Status Registra(const RegistroServer& server, api::MethodTable& table);

}  // namespace dv::cruds
