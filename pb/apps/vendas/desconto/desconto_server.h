// The CRUD server of discount rules: the generic engine on `Desconto`. The
// version ignores only the audit block, `updated_at` and the item list.
#pragma once

#include <memory>

#include "apps/vendas/desconto/desconto.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::desconto {

struct DescontoTipos {
  using Entity = ::desconto::Desconto;
  using CreateRequest = ::desconto::CreateRequest;
  using CreateResponse = ::desconto::CreateResponse;
  using UpdateRequest = ::desconto::UpdateRequest;
  using UpdateResponse = ::desconto::UpdateResponse;
  using DeleteRequest = ::desconto::DeleteRequest;
  using DeleteResponse = ::desconto::DeleteResponse;
  using GetRequest = ::desconto::GetRequest;
  using GetResponse = ::desconto::GetResponse;
  using ListRequest = ::desconto::ListRequest;
  using ListResponse = ::desconto::ListResponse;
};
using DescontoServer = crud::TypedServer<DescontoTipos>;

inline constexpr char kDescontoService[] = "desconto.DescontoService";

absl::StatusOr<DescontoServer> NewDescontoServer(std::shared_ptr<dao::Crud> dao,
                                                 crud::Options options = {});

}  // namespace dv::desconto
