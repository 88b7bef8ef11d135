// The CRUD server of saved screen filters: the generic engine on `FilterData`
// and the messages of `filter.FilterDataService`. The system uses only its
// Create (default filters and presets stored at start-up) and Get (a module's
// condition catalogue); it is registered on no server.
#pragma once

#include <memory>

#include "apps/filter/filter.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::filterdata {

struct FilterDataTipos {
  using Entity = ::filter::FilterData;
  using CreateRequest = ::filter::CreateRequest;
  using CreateResponse = ::filter::CreateResponse;
  using UpdateRequest = ::filter::UpdateRequest;
  using UpdateResponse = ::filter::UpdateResponse;
  using DeleteRequest = ::filter::DeleteRequest;
  using DeleteResponse = ::filter::DeleteResponse;
  using GetRequest = ::filter::GetRequest;
  using GetResponse = ::filter::GetResponse;
  using ListRequest = ::filter::ListRequest;
  using ListResponse = ::filter::ListResponse;
};
using FilterDataServer = crud::TypedServer<FilterDataTipos>;

inline constexpr char kFilterDataService[] = "filter.FilterDataService";

absl::StatusOr<FilterDataServer> NewFilterDataServer(std::shared_ptr<dao::Crud> dao,
                                                     crud::Options options = {});

}  // namespace dv::filterdata
