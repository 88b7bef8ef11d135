/*
 * Moves the store handle and options into the generic engine, bound to the object-type messages
 * and `kTipoObjetoService`, returning its result.
 */
#include "pb/apps/vendas/ordemservico/tipoobjeto/tipoobjeto_server.h"

namespace dv::tipoobjeto {

absl::StatusOr<TipoObjetoServer> NewTipoObjetoServer(std::shared_ptr<dao::Crud> dao,
                                                     crud::Options options) {
  return crud::NewTypedServer<TipoObjetoTipos>(kTipoObjetoService, std::move(dao),
                                               std::move(options));
}

}  // namespace dv::tipoobjeto
