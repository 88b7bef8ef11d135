/*
 * Builds the charge server by moving the DAO and options into the generic typed server, under the
 * gRPC service name.
 */
#include "pb/apps/vendas/billing/billing_server.h"

namespace dv::billing {

absl::StatusOr<BillingServer> NewBillingServer(std::shared_ptr<dao::Crud> dao,
                                               crud::Options options) {
  return crud::NewTypedServer<BillingTipos>(kBillingService, std::move(dao), std::move(options));
}

}  // namespace dv::billing
