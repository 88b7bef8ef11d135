// The registries an import of sales documents feeds and links to: while the
// run walks its documents it builds in memory the products, services, people
// and payment methods they name (by code, CPF/CNPJ or name), hands them to
// each registry's own import, then looks the documents' texts up in the
// registries and fills the ids in. Also the units of product lines that came
// without one, the vehicle of a rented car and the object types and brands of
// service orders.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/person/person.pb.h"
#include "apps/servico/servico.pb.h"
#include "apps/vendas/formapagamento/formas_pagamento.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/context.h"

namespace dv::pedido {
class Service;
}

namespace dv::pedido::importacao {

// Records collected by one run, each keyed by the text the documents name it
// with. A record enters at its first mention; later mentions fill only what
// is still empty (the creation dates follow their own rules).
struct Cadastros {
  // By the line's code, or its name without a code; new keys in first-seen order.
  std::map<std::string, ::produto::Produto> produtos;
  std::vector<std::string> ordemDosProdutos;
  std::map<std::string, ::servico::Servico> servicos;
  std::vector<std::string> ordemDosServicos;
  // A customer by CPF/CNPJ, or name without one; a seller or technician by name.
  std::map<std::string, ::person::Person> pessoas;
  // By the payment's method name.
  std::map<std::string, ::PaymentMethod::PaymentMethod> formas;
};

// What a run collects and registers, from the request's options.
struct OpcoesDosCadastros {
  bool produtos = false;
  bool servicos = false;
  bool clientes = false;
  bool vendedores = false;
  bool formas = false;
};

// ---- collection ----

// A product line without unit gets "UN"; with `coleta`, each line's product
// is collected. Products keep the latest creation date of their documents.
void ColetaProdutos(Cadastros& c, ::pedido::Pedido& doc, bool coleta);
// True when the line made a new product.
bool SincronizaProduto(Cadastros& c, const ::pedido::Produto& linha, const ::pedido::Pedido& doc);
void ColetaServicos(Cadastros& c, ::pedido::Pedido& doc, bool coleta);
bool SincronizaServico(Cadastros& c, const ::pedido::Servico& linha, const ::pedido::Pedido& doc);
// The customer as a person tagged "customer" (nothing when both options are
// off); people keep the earliest creation date. True when the person is new.
bool SincronizaCliente(Cadastros& c, bool cliente, bool vendedor, const ::pedido::Pedido& doc);
// The seller as a person tagged "salesman" with a seller block.
bool SincronizaVendedor(Cadastros& c, bool vendedor, const ::pedido::Pedido& doc);
// Each service line's technician as a person tagged "employee".
bool SincronizaTecnicos(Cadastros& c, bool tecnicos, const ::pedido::Pedido& doc);
// The payment methods the payments name; the first payment of a name sets
// the rates.
void ColetaFormasDePagamento(Cadastros& c, const ::pedido::Pedido& doc);

// ---- registration ----

// Each chosen registry's import with what was collected, all at once; the
// run waits for them. A failure is logged and stops nothing: the links then
// find what the registries already held.
void RegistraCadastros(Service& s, const Context& ctx, const Cadastros& c,
                       const OpcoesDosCadastros& o);
// Every collected person to the people registry (re-linking).
void SalvaPessoas(Service& s, const Context& ctx, const Cadastros& c);

// ---- links ----

// Customer, seller and technician ids by CPF/CNPJ or exact name, from the
// people listed for the collected people (every document's people collected
// first). A failed listing links nothing from it.
void VinculaPessoas(Service& s, const Context& ctx, Cadastros& c,
                    std::vector<::pedido::Pedido>& docs);
// Service ids by code, else by name.
void VinculaServicos(Service& s, const Context& ctx, std::vector<::pedido::Pedido>& docs);
// Product ids by code (deleted products too), else by name.
void VinculaProdutos(Service& s, const Context& ctx, std::vector<::pedido::Pedido>& docs);
// Payment method ids by name; the listing's failure is returned.
absl::Status VinculaFormasDePagamento(Service& s, const Context& ctx,
                                      std::vector<::pedido::Pedido>& docs);

// The documents to write linked in that order, each step's time logged; a
// failed payment-method listing ends the import (internal, nothing written).
inline constexpr char kFalhaNasFormasDePagamento[] = "Erro ao sincronizar formas de pagamento";
absl::Status VinculaDocumentos(Service& s, const Context& ctx, Cadastros& c,
                               std::vector<::pedido::Pedido>& docs);

// ---- units, vehicles, service-order names ----

inline constexpr char kFalhaNaUnidade[] = "falha ao buscar a unidade dos produtos da importação: ";
// Product code → the registry's unit, for the product lines without unit.
absl::StatusOr<std::map<std::string, std::string>> UnidadesDoCadastro(
    Service& s, const Context& ctx, const std::vector<::pedido::Pedido>& docs);

// The rented car's data onto the product registered from its line, when the
// line is the reservation's vehicle; fields already set stay.
void PreencheVeiculoDoAluguel(::produto::Produto* produto, const ::pedido::Produto* linha,
                              const ::rentcarmodel::Reservation* reserva);
::produto::VehicleType TipoDeVeiculo(std::string_view texto);

// Object types and brands of service orders, upper-cased name → id (the
// documents' names are upper-cased by their input parser).
struct NomesDaOs {
  std::map<std::string, std::string, std::less<>> tipos;
  std::map<std::string, std::string, std::less<>> marcas;
};
absl::StatusOr<NomesDaOs> CarregaNomesDaOs(Service& s, const Context& ctx);
// A service order's empty object type and brand ids from their names,
// whatever their case.
void VinculaNomesDaOs(const NomesDaOs& nomes, ::pedido::Pedido& doc);

// The registries a request needs: code 9 naming the first one this service
// was built without.
absl::Status ChecaCadastrosDaImportacao(const Service& s, const OpcoesDosCadastros& o,
                                        bool gravaPedidos);

}  // namespace dv::pedido::importacao
