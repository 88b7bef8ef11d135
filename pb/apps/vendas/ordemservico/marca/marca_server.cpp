/*
 * Moves the store handle and options into the generic engine, bound to the brand messages.
 */
#include "pb/apps/vendas/ordemservico/marca/marca_server.h"

namespace dv::marca {

absl::StatusOr<MarcaServer> NewMarcaServer(std::shared_ptr<dao::Crud> dao, crud::Options options) {
  return crud::NewTypedServer<MarcaTipos>(kMarcaService, std::move(dao), std::move(options));
}

}  // namespace dv::marca
