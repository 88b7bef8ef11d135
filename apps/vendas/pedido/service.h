// The sales-document service record: the document kind it serves, the CRUD
// server it answers Create/Update/Delete/Get/List with, and its hooks. The
// first one built in the process is the package-wide instance the output
// parser, events and jobs act on.
#pragma once

#include <memory>

#include "grpc/plugins/service/crud_server.h"

namespace dv::pedido {

// Document kinds (`TipoMovimentacao` values).
inline constexpr int kTipoPedido = 2;
inline constexpr int kTipoOrcamento = 3;
inline constexpr int kTipoOs = 4;
inline constexpr int kTipoAuthorization = 5;
inline constexpr int kTipoCart = 7;
inline constexpr int kTipoContractSales = 8;
inline constexpr int kTipoContract = 9;
inline constexpr int kTipoRentCar = 10;

struct Service {
  int Type = kTipoPedido;
  std::shared_ptr<crud::CrudServer> PedidoServer;
};

// The terminal's service (kind 2) over its CRUD server: sets the input and
// output hooks; the first service built becomes the package-wide one.
std::shared_ptr<Service> NewServiceLocal(std::shared_ptr<crud::CrudServer> pedidos);

// The package-wide service; null while none was built.
std::shared_ptr<Service> ServicoRegistrado();
// Tests: forget the package-wide service.
void EsqueceServicoRegistrado();

}  // namespace dv::pedido
