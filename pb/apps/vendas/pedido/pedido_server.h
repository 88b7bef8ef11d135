// The CRUD server of the sales document: the generic engine on `Pedido` and
// the messages of `pedido.PedidoService`. The sales service sets its hooks.
#pragma once

#include <memory>

#include "apps/vendas/pedido/pedido.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::pedido {

struct PedidoTipos {
  using Entity = ::pedido::Pedido;
  using CreateRequest = ::pedido::CreatePedidoRequest;
  using CreateResponse = ::pedido::CreatePedidoResponse;
  using UpdateRequest = ::pedido::UpdatePedidoRequest;
  using UpdateResponse = ::pedido::UpdatePedidoResponse;
  using DeleteRequest = ::pedido::DeletePedidoRequest;
  using DeleteResponse = ::pedido::DeletePedidoResponse;
  using GetRequest = ::pedido::GetPedidoRequest;
  using GetResponse = ::pedido::GetPedidoResponse;
  using ListRequest = ::pedido::ListPedidoRequest;
  using ListResponse = ::pedido::ListPedidoResponse;
};
using PedidoServer = crud::TypedServer<PedidoTipos>;

inline constexpr char kPedidoService[] = "pedido.PedidoService";
inline constexpr char kColecaoPedido[] = "venda_pedido";

// The server over dao, a store of `Pedido` records.
absl::StatusOr<PedidoServer> NewPedidoServer(std::shared_ptr<dao::Crud> dao,
                                             crud::Options options = {});

}  // namespace dv::pedido
