// The CRUD server of service-order object types: the generic engine on
// `TipoObjeto` and the messages of `tipoObjeto.TipoObjetoService` (the
// package keeps its case in the method paths). Whoever builds it sets its
// hooks; until an update hook is set, Update refuses.
#pragma once

#include <memory>

#include "apps/vendas/ordemservico/tipoobjeto/ordem_servico_tipo_objeto.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::tipoobjeto {

struct TipoObjetoTipos {
  using Entity = ::tipoObjeto::TipoObjeto;
  using CreateRequest = ::tipoObjeto::CreateTipoObjetoRequest;
  using CreateResponse = ::tipoObjeto::CreateTipoObjetoResponse;
  using UpdateRequest = ::tipoObjeto::UpdateTipoObjetoRequest;
  using UpdateResponse = ::tipoObjeto::UpdateTipoObjetoResponse;
  using DeleteRequest = ::tipoObjeto::DeleteTipoObjetoRequest;
  using DeleteResponse = ::tipoObjeto::DeleteTipoObjetoResponse;
  using GetRequest = ::tipoObjeto::GetTipoObjetoRequest;
  using GetResponse = ::tipoObjeto::GetTipoObjetoResponse;
  using ListRequest = ::tipoObjeto::ListTipoObjetoRequest;
  using ListResponse = ::tipoObjeto::ListTipoObjetoResponse;
};
using TipoObjetoServer = crud::TypedServer<TipoObjetoTipos>;

inline constexpr char kTipoObjetoService[] = "tipoObjeto.TipoObjetoService";

// The server over dao, a store of `TipoObjeto` records.
absl::StatusOr<TipoObjetoServer> NewTipoObjetoServer(std::shared_ptr<dao::Crud> dao,
                                                     crud::Options options = {});

}  // namespace dv::tipoobjeto
