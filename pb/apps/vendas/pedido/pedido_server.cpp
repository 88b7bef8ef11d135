/*
 * Builds the sales document's CRUD server by handing the store and options to the generic typed
 * engine.
 */
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::pedido {

absl::StatusOr<PedidoServer> NewPedidoServer(std::shared_ptr<dao::Crud> dao,
                                             crud::Options options) {
  return crud::NewTypedServer<PedidoTipos>(kPedidoService, std::move(dao), std::move(options));
}

}  // namespace dv::pedido
