// Price resolution: what each product costs under a price table (its base
// price, the table's exceptions, adjustment and rounding, following the
// tables it is based on) and which table applies by itself to a customer.
//
// Cloud-only: the terminal builds none of it and its sales service keeps its
// price-table client unset. Tables are read afresh on every call.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "apps/person/person.pb.h"
#include "apps/vendas/tabelapreco/tabelapreco.pb.h"
#include "base/context.h"
#include "filter/filter.pb.h"
#include "pb/apps/vendas/tabelapreco/tabelapreco_server.h"

namespace dv::tabelapreco {

// The people registry's Get: the person of an id, or its error (NotFound for
// an unknown id).
using PessoaGet = std::function<absl::StatusOr<::person::GetResponse>(const Context&,
                                                                      const ::person::GetRequest&)>;

// Parent tables followed at most (the asked table is depth 0).
inline constexpr int kNiveisDeTabelaBase = 5;

class Service {
 public:
  // pessoas unset: a customer's group cannot be read (FailedPrecondition).
  static std::shared_ptr<Service> New(TabelaPrecoServer tabelas, PessoaGet pessoas);

  absl::StatusOr<::tabelapreco::ResolvePrecosResponse> ResolvePrecos(
      const Context& ctx, const ::tabelapreco::ResolvePrecosRequest& req) const;
  absl::StatusOr<::tabelapreco::GetTabelaDoClienteResponse> GetTabelaDoCliente(
      const Context& ctx, const ::tabelapreco::GetTabelaDoClienteRequest& req) const;

  const TabelaPrecoServer& server() const { return tabelas_; }

  // The module for an API server (test hosts only): the CRUD routes and the
  // two questions.
  app::App GetApp(std::shared_ptr<Service> self) const;

 private:
  Service(TabelaPrecoServer tabelas, PessoaGet pessoas)
      : tabelas_(std::move(tabelas)), pessoas_(std::move(pessoas)) {}
  absl::StatusOr<::tabelapreco::TabelaPreco> TabelaVigente(const Context& ctx,
                                                           const std::string& id) const;
  absl::Status ConfereUso(const Context& ctx, const ::tabelapreco::TabelaPreco& t,
                          const std::string& cliente, ::tabelapreco::Canal canal) const;
  absl::StatusOr<std::string> GrupoDoCliente(const Context& ctx, const std::string& cliente) const;
  absl::StatusOr<std::vector<double>> PrecosBase(
      const Context& ctx, const ::tabelapreco::TabelaPreco& t,
      const google::protobuf::RepeatedPtrField<::tabelapreco::ProdutoParaResolver>& produtos,
      int nivel) const;
  absl::StatusOr<std::optional<::tabelapreco::TabelaPreco>> MelhorTabelaPor(
      const Context& ctx, const std::string& caminho, const std::string& valor,
      ::tabelapreco::Canal canal) const;

  TabelaPrecoServer tabelas_;
  PessoaGet pessoas_;
};

// ---- the rules' pieces, for their tests -----------------------------------

// A product's price under a table from its base price: a fixed exception
// price as is, else the base adjusted and rounded (0 for a base of 0 or less).
double PrecoDoProduto(const ::tabelapreco::TabelaPreco& t,
                      const ::tabelapreco::ProdutoParaResolver& p, double base);
// The exception that applies: the product's, else the last brand's, else the
// last category's; nullptr when none.
const ::tabelapreco::Item* ExcecaoDoProduto(const ::tabelapreco::TabelaPreco& t,
                                            const ::tabelapreco::ProdutoParaResolver& p);
double Arredonda(::tabelapreco::Arredondamento modo, double valor);
// Markup over cost in percent (0 without a cost or a price).
double Margem(double preco, double custo);
// Whether the table may be used for that kind of document.
bool ValeNoCanal(const ::tabelapreco::TabelaPreco& t, ::tabelapreco::Canal canal);

// The value-and-label entries the screens offer for the enums.
std::vector<::Values> SituacaoValues();
std::vector<::Values> BaseValues();
std::vector<::Values> AplicacaoValues();
std::vector<::Values> CanalValues();

}  // namespace dv::tabelapreco
