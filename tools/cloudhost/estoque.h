// The host's product service (its CRUD, the stock routes and the scale
// file) and the sales documents' product client over its record.
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "apps/estoque/produto/servico.h"
#include "apps/vendas/pedido/clientes.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

// The product record over the host's stores ("produto", "estoque_movimento",
// and the batch and serial-number collections through their servers); also
// left in `a.produtos`, for the sales documents.
absl::StatusOr<std::shared_ptr<produto::ServicoProduto>> ServicoDeProdutos(Ambiente& a);

// The catalogue around the products, each a schema's CRUD server over the
// host's collection with its batch create where the schema has one:
// categories (/api/categorias), manufacturers (/api/fabricantes) and tax
// rules (/api/tributacoes).
absl::StatusOr<std::unique_ptr<app::Services>> Categorias(Ambiente& a);
absl::StatusOr<std::unique_ptr<app::Services>> Fabricantes(Ambiente& a);
absl::StatusOr<std::unique_ptr<app::Services>> Tributacoes(Ambiente& a);

// The product client of the sales documents over the record `a.produtos`
// will hold once its line is built; before that, or without it, every call
// fails with "serviço de produtos não inicializado".
std::shared_ptr<pedido::ProductClient> ClienteDeProdutos(const Ambiente& a);

}  // namespace dv::cloudhost
