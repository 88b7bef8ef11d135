/*
 * Builds the health-record server with options chosen by the caller, where the cash servers fix
 * theirs to be transactional.
 */
#include "pb/apps/healthcheck/healthcheck_server.h"

namespace dv::healthcheck {

absl::StatusOr<HealthCheckServer> NewHealthCheckServer(std::shared_ptr<dao::Crud> dao,
                                                       crud::Options options) {
  return crud::NewTypedServer<HealthCheckTipos>(kHealthCheckService, std::move(dao),
                                                std::move(options));
}

}  // namespace dv::healthcheck
