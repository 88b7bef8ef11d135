// The CRUD server of price tables: the generic engine on `TabelaPreco`. The
// version ignores the audit block, `updated_at` and the lists of customers,
// groups and exceptions; a change of the channels raises it.
#pragma once

#include <memory>

#include "apps/vendas/tabelapreco/tabelapreco.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::tabelapreco {

struct TabelaPrecoTipos {
  using Entity = ::tabelapreco::TabelaPreco;
  using CreateRequest = ::tabelapreco::CreateRequest;
  using CreateResponse = ::tabelapreco::CreateResponse;
  using UpdateRequest = ::tabelapreco::UpdateRequest;
  using UpdateResponse = ::tabelapreco::UpdateResponse;
  using DeleteRequest = ::tabelapreco::DeleteRequest;
  using DeleteResponse = ::tabelapreco::DeleteResponse;
  using GetRequest = ::tabelapreco::GetRequest;
  using GetResponse = ::tabelapreco::GetResponse;
  using ListRequest = ::tabelapreco::ListRequest;
  using ListResponse = ::tabelapreco::ListResponse;
};
using TabelaPrecoServer = crud::TypedServer<TabelaPrecoTipos>;

inline constexpr char kTabelaPrecoService[] = "tabelapreco.TabelaPrecoService";

absl::StatusOr<TabelaPrecoServer> NewTabelaPrecoServer(std::shared_ptr<dao::Crud> dao,
                                                       crud::Options options = {});

}  // namespace dv::tabelapreco
