// The CRUD server of the stored note: the generic engine on `nfe.Nfe` and the
// messages of the serving note service (`nfe.NfeService` or
// `nfe.NfceService`). The note service sets its hooks.
#pragma once

#include <memory>
#include <string_view>

#include "apps/dfe/nfe/nfe.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::nfe {

struct NfeTipos {
  using Entity = ::nfe::Nfe;
  using CreateRequest = ::nfe::CreateNfeRequest;
  using CreateResponse = ::nfe::CreateNfeResponse;
  using UpdateRequest = ::nfe::UpdateNfeRequest;
  using UpdateResponse = ::nfe::UpdateNfeResponse;
  using DeleteRequest = ::nfe::DeleteNfeRequest;
  using DeleteResponse = ::nfe::DeleteNfeResponse;
  using GetRequest = ::nfe::GetNfeRequest;
  using GetResponse = ::nfe::GetNfeResponse;
  using ListRequest = ::nfe::ListNfeRequest;
  using ListResponse = ::nfe::ListNfeResponse;
};
using NfeServer = crud::TypedServer<NfeTipos>;

inline constexpr char kNfeService[] = "nfe.NfeService";
inline constexpr char kNfceService[] = "nfe.NfceService";
inline constexpr char kColecaoNfce[] = "dfe_nfce";
inline constexpr char kColecaoNfe[] = "dfe_nfe";

// The server over dao, a store of `Nfe` records, answering for service. The
// outside Create and Delete are the serving service's own methods, so each
// service refuses an outside hard delete and an outside-given id by itself.
absl::StatusOr<NfeServer> NewNfeServer(std::string_view service, std::shared_ptr<dao::Crud> dao,
                                       std::shared_ptr<eventbus::Service> bus = nullptr);

}  // namespace dv::nfe
