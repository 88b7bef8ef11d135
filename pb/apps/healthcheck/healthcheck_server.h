// The CRUD server of health records: the generic engine on `HealthCheck` and
// the messages of `healthcheck.HealthCheckService`. The health-record service
// of the cloud edition calls it in process; it is registered on no server.
#pragma once

#include <memory>

#include "apps/healthcheck/healthcheck.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::healthcheck {

struct HealthCheckTipos {
  using Entity = ::healthcheck::HealthCheck;
  using CreateRequest = ::healthcheck::CreateRequest;
  using CreateResponse = ::healthcheck::CreateResponse;
  using UpdateRequest = ::healthcheck::UpdateRequest;
  using UpdateResponse = ::healthcheck::UpdateResponse;
  using DeleteRequest = ::healthcheck::DeleteRequest;
  using DeleteResponse = ::healthcheck::DeleteResponse;
  using GetRequest = ::healthcheck::GetRequest;
  using GetResponse = ::healthcheck::GetResponse;
  using ListRequest = ::healthcheck::ListRequest;
  using ListResponse = ::healthcheck::ListResponse;
};
using HealthCheckServer = crud::TypedServer<HealthCheckTipos>;

inline constexpr char kHealthCheckService[] = "healthcheck.HealthCheckService";

absl::StatusOr<HealthCheckServer> NewHealthCheckServer(std::shared_ptr<dao::Crud> dao,
                                                       crud::Options options = {});

}  // namespace dv::healthcheck
