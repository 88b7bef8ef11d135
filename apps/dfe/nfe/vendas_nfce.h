// Sales documents from imported NFC-e: each authorised NFC-e becomes one
// closed sale of the sales-document service, its items tied to catalogue
// products and its payments to the company's payment methods, the payments
// effectuated and the sale linked to the note. A note that already has its
// sale is only completed (found by its origin), so an import run again
// resumes where an earlier one stopped.
//
// The find-or-create of one note's sale runs under the lock of the note's
// key, so two imports of one note at once make one sale; the sales' unique
// key (ChaveDaVendaDaNfce) stands behind the lock, and a create it refuses
// completes the sale stored first.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/vendas/formapagamento/formas_pagamento.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/context.h"
#include "dao/crud.h"
#include "models/token_interno.h"

namespace dv::nfe {

// One live sale per imported NFC-e in each organisation: the sales of
// origin "NFCE" by their "origemId" (the note's id).
dao::ChaveUnica ChaveDaVendaDaNfce();

// The neighbours the sales are made through; any unset refuses the
// operation with a failed precondition before anything is read.
struct ClientesDaVenda {
  template <class Req, class Resp>
  using Chamada = std::function<absl::StatusOr<Resp>(const Context&, const Req&)>;

  Chamada<::pedido::ListPedidoRequest, ::pedido::ListPedidoResponse> listaVendas;
  Chamada<::pedido::CreatePedidoRequest, ::pedido::CreatePedidoResponse> criaVenda;
  Chamada<::pedido::EffectuatePaymentsRequest, ::pedido::EffectuatePaymentsResponse>
      efetivaPagamentos;
  Chamada<::pedido::VinculoNfManualRequest, ::pedido::VinculoNfManualResponse> vinculaNota;
  Chamada<::PaymentMethod::ListPaymentMethodRequest, ::PaymentMethod::ListPaymentMethodResponse>
      listaFormas;
  Chamada<::produto::ListProdutoRequest, ::produto::ListProdutoResponse> listaProdutos;

  // OK when every client is set; else the failed precondition naming the first missing.
  absl::Status Completos() const;
};

// The catalogue product id of a note item; empty when none was found.
using AchaProduto = std::function<std::string(const ::nfe::ItemModel&)>;
// The company's payment method of each tPag code.
using FormasPorTPag = std::map<std::string, ::PaymentMethod::PaymentMethod>;

// The item's EAN in its normalised form; empty for "SEM GTIN".
std::string EanDoItem(const ::nfe::ItemModel& item);
// The sale of one note, or the invalid argument naming the item without
// product, the payment without method, or the payments that do not add up.
absl::StatusOr<::pedido::Pedido> MontaVenda(const ::nfe::Nfe& nota, const FormasPorTPag& formas,
                                            const AchaProduto& produto);
// A refusal of the sales-document service worded for the note.
absl::Status ErroDaVenda(const ::nfe::Nfe& nota, const absl::Status& erro);

class VendasDeNfce {
 public:
  // Runs fn holding the lock of the note's key.
  using SobChave = std::function<absl::Status(const Context&, std::string_view chave,
                                              const std::function<absl::Status()>& fn)>;
  // Creates or updates the items' products (the items' texts normalised in
  // the notes themselves).
  using SincronizaProdutos =
      std::function<absl::Status(const Context&, const std::vector<::nfe::Nfe*>&)>;

  VendasDeNfce(ClientesDaVenda clientes, SincronizaProdutos sincroniza, SobChave sobChave,
               models::TokenInterno tokenInterno);

  // OK when every neighbour is there.
  absl::Status Disponivel() const;
  // The sales of the authorised NFC-e among the notes, in order; the first
  // failure ends the run (earlier sales stay).
  absl::Status GeraVendas(const Context& ctx, std::vector<::nfe::Nfe> notas) const;

  absl::StatusOr<FormasPorTPag> Formas(const Context& ctx) const;
  absl::StatusOr<AchaProduto> ProdutosDosItens(const Context& ctx,
                                               const std::vector<::nfe::Nfe>& notas) const;

 private:
  absl::Status GeraVenda(const Context& ctx, const ::nfe::Nfe& nota, const FormasPorTPag& formas,
                         const AchaProduto& produto) const;
  // The note's sale found by its origin, or none.
  absl::StatusOr<std::optional<::pedido::Pedido>> VendaDaNota(const Context& ctx,
                                                              const ::nfe::Nfe& nota) const;
  absl::Status ConcluiVenda(const Context& ctx, ::pedido::Pedido venda,
                            const ::nfe::Nfe& nota) const;

  ClientesDaVenda c_;
  SincronizaProdutos sincroniza_;
  SobChave sobChave_;
  models::TokenInterno tokenInterno_;
};

}  // namespace dv::nfe
