// The counter's sales lists: the list hook of the sales documents with what
// it asks of the terminal — the operator's permissions, the operator's person
// (people registry, by linked user), the products of a category and the
// person-type filter, all read from the device's registries. The sales
// service's wiring builds the same hook over the same clients (ligacao.h).
#pragma once

#include <functional>
#include <memory>

#include "apps/grupousuario/permissao.h"
#include "apps/pdv/consultas_locais.h"
#include "apps/vendas/pedido/lista/gancho.h"

namespace dv::pdv {

// The hook's dependencies over the device's registries and the operators'
// group permissions; a registry the terminal lacks leaves its slot empty (the
// hook then refuses or restricts).
pedido::lista::Lista ListaDoCaixa(const ClientesLocais& clientes,
                                  std::shared_ptr<const grupousuario::Service> permissoes);

// The list hook the sales service is built with: the counter's search around
// the list hook, over ListaDoCaixa.
std::function<absl::Status(Context&, ::pedido::ListPedidoRequest&)> AntesDaListaDoCaixa(
    const ClientesLocais& clientes, std::shared_ptr<const grupousuario::Service> permissoes);

// The same lists' seller visibility, for the sales service's other reads of
// many documents (the repurchase agenda).
std::function<absl::Status(const Context&, ::Filter*)> VisibilidadeDoCaixa(
    const ClientesLocais& clientes, std::shared_ptr<const grupousuario::Service> permissoes);

}  // namespace dv::pdv
