// The CRUD server of number voidings: the generic engine on `Inutilizacao`
// and the messages of `inutilizacao.InutilizacaoService`. The record has no
// audit block, so nothing is stamped and no version is kept: createdAt,
// updatedAt, userId and userName stay as the caller filled them. List reads
// only ids and filter; the request's range, kind and state fields are for
// callers to express in the filter. The fiscal service calls it in process;
// it is registered on no server, and Envia is not its business.
#pragma once

#include <memory>

#include "apps/dfe/inutilizacao/inutilizacao.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::inutilizacao {

struct InutilizacaoTipos {
  using Entity = ::inutilizacao::Inutilizacao;
  using CreateRequest = ::inutilizacao::CreateInutilizacaoRequest;
  using CreateResponse = ::inutilizacao::CreateInutilizacaoResponse;
  using UpdateRequest = ::inutilizacao::UpdateInutilizacaoRequest;
  using UpdateResponse = ::inutilizacao::UpdateInutilizacaoResponse;
  using DeleteRequest = ::inutilizacao::DeleteInutilizacaoRequest;
  using DeleteResponse = ::inutilizacao::DeleteInutilizacaoResponse;
  using GetRequest = ::inutilizacao::GetInutilizacaoRequest;
  using GetResponse = ::inutilizacao::GetInutilizacaoResponse;
  using ListRequest = ::inutilizacao::ListInutilizacaoRequest;
  using ListResponse = ::inutilizacao::ListInutilizacaoResponse;
};
using InutilizacaoServer = crud::TypedServer<InutilizacaoTipos>;

inline constexpr char kInutilizacaoService[] = "inutilizacao.InutilizacaoService";

absl::StatusOr<InutilizacaoServer> NewInutilizacaoServer(std::shared_ptr<dao::Crud> dao,
                                                         crud::Options options = {});

}  // namespace dv::inutilizacao
