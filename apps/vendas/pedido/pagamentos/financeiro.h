// Receivable and payable titles of a payment: one receivable per instalment
// against the customer (bank slip, cheque, store account) or the card
// acquirer (its fee deducted inside), the "TAXA ADM" payable of a customer
// title's fee, their cancellation when the payment is taken back, and the
// pending receivables brought to an issued note's duplicatas.
//
// On the terminal both title clients keep nothing; what acts there is what
// comes before their Create: the customer must be registered and have the
// credit, and the payment gets `avista`, its acquirer and its card brand.
#pragma once

#include <map>
#include <string>

#include "absl/status/status.h"
#include "apps/config/config.pb.h"
#include "apps/person/person.pb.h"
#include "apps/vendas/formapagamento/formas_pagamento.pb.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_valores.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"
#include "pb/apps/financeiro/contas/contas_client.h"

namespace dv::pedido {

inline constexpr char kOrigemPagamentoPedido[] = "PAGAMENTO PEDIDO";
inline constexpr char kAdquirenteNaoLocalizado[] =
    "adquirente não localizado no cadastro de pessoas, conta a receber do cartão não foi gerada";

// Posts the titles of one effective payment (nothing for any other state).
// May change the payment: `avista`, the card's acquirer and brand, and its
// instalments when it had none; the caller stores it with the document.
// `formas`: the methods read for the request, by id (one missing posts
// nothing). A null cfg is refused ("CFG_NAO_INFORMADO").
absl::Status LancaContasReceber(Service& s, const Context& ctx, const ::config::Config* cfg,
                                const ::pedido::Pedido& doc, ::pedido::Pagamento& pagamento,
                                const FormasPorId& formas);

// The titles of every payment of doc, in order, as LancaContasReceber posts
// them; the first failure is returned and the payments after it are not
// posted. The payments may change as there; the caller stores doc.
absl::Status LancaContasReceberPedidoCompleto(Service& s, const Context& ctx,
                                              const ::config::Config* cfg, ::pedido::Pedido& doc,
                                              const FormasPorId& formas);

// What the fee payable of a customer title is made of.
struct InputGeraContaPagarAdm {
  const ::pedido::Pedido& pedido;
  const ::person::Person& pessoa;  // the title holder
  google::protobuf::Timestamp vencimento;
  double taxaPercentual = 0;
  double taxaValorFixo = 0;
  const ::pedido::Pagamento& pagamento;
  const ::PaymentMethod::PaymentMethod& formaPagamento;
};

// The "TAXA ADM" payable; nothing without a rate, a value paid, a holder
// with id, or a fee that comes to 0.
absl::Status GeraContaPagarTaxaAdministrativa(contas::ContasPagarServiceClient& pagar,
                                              const Context& ctx, const ::config::Config& cfg,
                                              const InputGeraContaPagarAdm& in);

// The payment's receivables (one per instalment, or the payment's own) and
// its fee payable cancelled; a title the service does not hold is gone
// already. The first other failure stops and is returned.
absl::Status CancelaContasReceber(contas::ContasReceberServiceClient& receber, const Context& ctx,
                                  const ::pedido::Pagamento& pagamento);
absl::Status CancelaContasPagar(contas::ContasPagarServiceClient& pagar, const Context& ctx,
                                const ::pedido::Pagamento& pagamento);

// Pending receivables of the instalments named take the duplicata's value
// (instalment id → value); settled ones keep theirs.
absl::Status AcertaContasDaNota(contas::ContasReceberServiceClient& receber, const Context& ctx,
                                const std::map<std::string, double>& valorDasContas);

}  // namespace dv::pedido
