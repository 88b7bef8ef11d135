// The CRUD server of service-order brands: the generic engine on `Marca` and
// the messages of `marca.MarcaService`. Whoever builds it sets its hooks;
// until an update hook is set, Update refuses.
#pragma once

#include <memory>

#include "apps/vendas/ordemservico/marca/ordem_servico_marca.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::marca {

struct MarcaTipos {
  using Entity = ::marca::Marca;
  using CreateRequest = ::marca::CreateMarcaRequest;
  using CreateResponse = ::marca::CreateMarcaResponse;
  using UpdateRequest = ::marca::UpdateMarcaRequest;
  using UpdateResponse = ::marca::UpdateMarcaResponse;
  using DeleteRequest = ::marca::DeleteMarcaRequest;
  using DeleteResponse = ::marca::DeleteMarcaResponse;
  using GetRequest = ::marca::GetMarcaRequest;
  using GetResponse = ::marca::GetMarcaResponse;
  using ListRequest = ::marca::ListMarcaRequest;
  using ListResponse = ::marca::ListMarcaResponse;
};
using MarcaServer = crud::TypedServer<MarcaTipos>;

inline constexpr char kMarcaService[] = "marca.MarcaService";

// The server over dao, a store of `Marca` records.
absl::StatusOr<MarcaServer> NewMarcaServer(std::shared_ptr<dao::Crud> dao,
                                           crud::Options options = {});

}  // namespace dv::marca
