// The terminal's clients of the sales service: the device's people, product
// and payment-method registries, its numbering counters and its receivable
// and payable clients, reached in process. A registry the terminal lacks
// leaves the service's null object.
#pragma once

#include <memory>

#include "apps/pdv/consultas_locais.h"
#include "apps/vendas/pedido/catalogos.h"
#include "apps/vendas/pedido/ligacao/ligacao.h"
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

// The synced follow-up stages (List only: the terminal neither creates nor
// adopts a stage), printers and categories over their registries' servers;
// an absent registry gives the sales service's null object.
std::shared_ptr<pedido::EtapasClient> EtapasDoCadastro(
    std::shared_ptr<crud::CrudServer> acompanhamentos);
std::shared_ptr<pedido::ImpressorasClient> ImpressorasDoCadastro(
    std::shared_ptr<crud::CrudServer> impressoras);
std::shared_ptr<pedido::CategoriasClient> CategoriasDoCadastro(
    std::shared_ptr<crud::CrudServer> categorias);

// The sales service's clients from what the terminal built: the people
// registry the validation reads, people, products, payment methods and
// numbering, and the terminal's receivable and payable clients. An absent
// registry leaves the service's null object.
void PreencheClientesDasVendas(pedido::Dependencias& d, const ClientesLocais& cadastros,
                               std::shared_ptr<sequencial::SequencialServiceClient> sequencial);
// The same clients as the terminal hands them to the sales service's wiring.
void PreencheClientesDasVendas(pedido::EdicaoDasVendas& e, const ClientesLocais& cadastros,
                               std::shared_ptr<sequencial::SequencialServiceClient> sequencial);

}  // namespace dv::pdv
