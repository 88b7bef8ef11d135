/*
 * Builds the saved-filter server by passing FilterDataTipos, the service name, the store and the
 * options to the generic engine, with no hooks added here.
 */
#include "pb/apps/filter/filter_server.h"

namespace dv::filterdata {

absl::StatusOr<FilterDataServer> NewFilterDataServer(std::shared_ptr<dao::Crud> dao,
                                                     crud::Options options) {
  return crud::NewTypedServer<FilterDataTipos>(kFilterDataService, std::move(dao),
                                               std::move(options));
}

}  // namespace dv::filterdata
