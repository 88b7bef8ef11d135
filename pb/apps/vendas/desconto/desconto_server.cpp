/*
 * Moves the store handle and options into the generic typed engine, bound to the discount messages
 * and `kDescontoService`.
 */
#include "pb/apps/vendas/desconto/desconto_server.h"

namespace dv::desconto {

absl::StatusOr<DescontoServer> NewDescontoServer(std::shared_ptr<dao::Crud> dao,
                                                 crud::Options options) {
  return crud::NewTypedServer<DescontoTipos>(kDescontoService, std::move(dao), std::move(options));
}

}  // namespace dv::desconto
