// The terminal's clients of the sales service: the device's people, product
// and payment-method registries, its numbering counters and its receivable
// and payable clients, reached in process. A registry the terminal lacks
// leaves the service's null object.
#pragma once

#include <memory>

#include "apps/pdv/consultas_locais.h"
#include "apps/vendas/pedido/service.h"
#include "pb/apps/sequencial/sequencial_client.h"

namespace dv::pdv {

// People by id or by linked user, over the people registry's CRUD server.
std::shared_ptr<pedido::PersonClient> PessoasDoCadastro(std::shared_ptr<crud::CrudServer> pessoas);
// Products, their category and maker over the product registry's CRUD
// server; stock movements are not recorded on the terminal (empty reply).
std::shared_ptr<pedido::ProductClient> ProdutosDoCadastro(
    std::shared_ptr<crud::CrudServer> produtos);
// Payment methods over the payment-method registry's CRUD server.
std::shared_ptr<pedido::PaymentMethodClient> FormasDePagamentoDoCadastro(
    std::shared_ptr<crud::CrudServer> formas);
// The next number of a key from the terminal's counters.
std::shared_ptr<pedido::SequencialClient> NumeracaoDoCaixa(
    std::shared_ptr<sequencial::SequencialServiceClient> sequencial);

// The sales service's clients from what the terminal built: the people
// registry the validation reads, people, products, payment methods and
// numbering, and the terminal's receivable and payable clients. An absent
// registry leaves the service's null object.
void PreencheClientesDasVendas(pedido::Dependencias& d, const ClientesLocais& cadastros,
                               std::shared_ptr<sequencial::SequencialServiceClient> sequencial);

}  // namespace dv::pdv
