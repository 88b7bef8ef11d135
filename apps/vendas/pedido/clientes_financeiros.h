// The neighbours of the sales service that keep money and prices in the
// cloud: the registered price tables (a table's prices, the customer's own
// table), the store-credit notes (balance spent and given back) and the
// online checkout transactions (the one a payment went through). The
// terminal runs none of them: its service holds their null objects, which
// answer with the terminal's texts.
//
// Kept apart from clientes.h so that only the files that price, pay or
// cancel read these schemas.
#pragma once

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/financeiro/cartacredito/carta_credito.pb.h"
#include "apps/vendas/tabelapreco/tabelapreco.pb.h"
#include "apps/vendas/transaction/transaction.pb.h"
#include "base/context.h"

namespace dv::pedido {

inline constexpr char kTabelaCadastradaIndisponivel[] =
    "tabela de preço cadastrada não está disponível neste caixa";
inline constexpr char kCartaCreditoIndisponivel[] =
    "carta de crédito não está disponível neste caixa";

// The price-table service.
class TabelasDePrecoClient {
 public:
  virtual ~TabelasDePrecoClient() = default;
  // False for the terminal's null object.
  virtual bool Disponivel() const { return true; }
  virtual absl::StatusOr<::tabelapreco::ResolvePrecosResponse> ResolvePrecos(
      const Context& ctx, const ::tabelapreco::ResolvePrecosRequest& req) = 0;
  virtual absl::StatusOr<::tabelapreco::GetTabelaDoClienteResponse> GetTabelaDoCliente(
      const Context& ctx, const ::tabelapreco::GetTabelaDoClienteRequest& req) = 0;
};

// No price-table service: a registered table is refused; the customer's own
// table is never looked up.
class SemTabelasDePreco : public TabelasDePrecoClient {
 public:
  bool Disponivel() const override { return false; }
  absl::StatusOr<::tabelapreco::ResolvePrecosResponse> ResolvePrecos(
      const Context&, const ::tabelapreco::ResolvePrecosRequest&) override {
    return absl::FailedPreconditionError(kTabelaCadastradaIndisponivel);
  }
  absl::StatusOr<::tabelapreco::GetTabelaDoClienteResponse> GetTabelaDoCliente(
      const Context&, const ::tabelapreco::GetTabelaDoClienteRequest&) override {
    return absl::FailedPreconditionError(kTabelaCadastradaIndisponivel);
  }
};

// The store-credit service: a positive value spends balance, a negative one
// (an internal call only) gives it back.
class CartasDeCreditoClient {
 public:
  virtual ~CartasDeCreditoClient() = default;
  virtual bool Disponivel() const { return true; }
  virtual absl::StatusOr<::cartacredito::RegistraUtilizacaoResponse> RegistraUtilizacao(
      const Context& ctx, const ::cartacredito::RegistraUtilizacaoRequest& req) = 0;
};

// No store credit: a payment with a note is refused before anything posts.
class SemCartasDeCredito : public CartasDeCreditoClient {
 public:
  bool Disponivel() const override { return false; }
  absl::StatusOr<::cartacredito::RegistraUtilizacaoResponse> RegistraUtilizacao(
      const Context&, const ::cartacredito::RegistraUtilizacaoRequest&) override {
    return absl::FailedPreconditionError(kCartaCreditoIndisponivel);
  }
};

// The checkout's transactions, read by id; NotFound when there is none.
class TransacoesClient {
 public:
  virtual ~TransacoesClient() = default;
  virtual bool Disponivel() const { return true; }
  virtual absl::StatusOr<::checkout::Transaction> Get(const Context& ctx,
                                                      const std::string& id) = 0;
};

// No checkout here: no transaction can hold a cancellation back.
class SemTransacoes : public TransacoesClient {
 public:
  bool Disponivel() const override { return false; }
  absl::StatusOr<::checkout::Transaction> Get(const Context&, const std::string&) override {
    return absl::NotFoundError("transação não encontrada");
  }
};

}  // namespace dv::pedido
