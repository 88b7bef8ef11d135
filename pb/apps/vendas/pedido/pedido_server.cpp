#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::pedido {

absl::StatusOr<PedidoServer> NewPedidoServer(std::shared_ptr<dao::Crud> dao,
                                             crud::Options options) {
  auto s = crud::CrudServer::New(kPedidoService, std::move(dao), std::move(options));
  if (!s.ok()) return s.status();
  return PedidoServer(*s);
}

}  // namespace dv::pedido
