// The CRUD server of receivable and payable titles: the generic engine on
// `Contas`, built as the one service of an account kind (registered with
// crud::RegisterService: its five operations, "method <RPC> not implemented"
// for every other RPC the table lacks, and the service's routes).
// Only the cloud's finance service builds it; the terminal serves none of it.
#pragma once

#include <memory>
#include <string_view>

#include "apps/financeiro/contas/contas.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::contas {

struct ContasTipos {
  using Entity = ::contas::Contas;
  using CreateRequest = ::contas::CreateContasRequest;
  using CreateResponse = ::contas::CreateContasResponse;
  using UpdateRequest = ::contas::UpdateContasRequest;
  using UpdateResponse = ::contas::UpdateContasResponse;
  using DeleteRequest = ::contas::DeleteContasRequest;
  using DeleteResponse = ::contas::DeleteContasResponse;
  using GetRequest = ::contas::GetContasRequest;
  using GetResponse = ::contas::GetContasResponse;
  using ListRequest = ::contas::ListContasRequest;
  using ListResponse = ::contas::ListContasResponse;
};
using ContasServer = crud::TypedServer<ContasTipos>;

inline constexpr char kContasService[] = "contas.ContasService";
inline constexpr char kContasReceberService[] = "contas.ContasReceberService";
inline constexpr char kContasPagarService[] = "contas.ContasPagarService";

// The service an instance of the account kind answers as: payables,
// receivables, or both together for any other value.
std::string_view ServicoDaConta(::contas::Tipo tipo);

// The server of `tipo`'s service. A caller-given id is checked on the
// combined service's outside Create; an outside hard delete is refused on the
// Delete of any of the three services unless AllowExternalHardDelete.
absl::StatusOr<ContasServer> NewContasServer(std::shared_ptr<dao::Crud> dao, ::contas::Tipo tipo,
                                             crud::Options options = {});

}  // namespace dv::contas
