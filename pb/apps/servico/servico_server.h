// The CRUD server of the service catalogue: the generic engine on `Servico`
// and the messages of `servico.ServicoService`. Whoever builds it sets its
// hooks; until an update hook is set, Update refuses.
#pragma once

#include <memory>

#include "apps/servico/servico.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::servico {

struct ServicoTipos {
  using Entity = ::servico::Servico;
  using CreateRequest = ::servico::CreateServicoRequest;
  using CreateResponse = ::servico::CreateServicoResponse;
  using UpdateRequest = ::servico::UpdateServicoRequest;
  using UpdateResponse = ::servico::UpdateServicoResponse;
  using DeleteRequest = ::servico::DeleteServicoRequest;
  using DeleteResponse = ::servico::DeleteServicoResponse;
  using GetRequest = ::servico::GetServicoRequest;
  using GetResponse = ::servico::GetServicoResponse;
  using ListRequest = ::servico::ListServicoRequest;
  using ListResponse = ::servico::ListServicoResponse;
};
using ServicoServer = crud::TypedServer<ServicoTipos>;

inline constexpr char kServicoService[] = "servico.ServicoService";

// The server over dao, a store of `Servico` records.
absl::StatusOr<ServicoServer> NewServicoServer(std::shared_ptr<dao::Crud> dao,
                                               crud::Options options = {});

}  // namespace dv::servico
