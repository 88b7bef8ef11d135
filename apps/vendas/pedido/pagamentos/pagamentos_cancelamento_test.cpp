/*
 * Cancels all payments of one sale in memory, checks the document and the payments afterwards, and
 * feeds the returned copy to EstornoDoPagamento as the cash debit would be. The sale mixes an
 * effective, a recorded and an already cancelled payment, so a single call goes through the three
 * outcomes.
 */
#include "apps/vendas/pedido/pagamentos/pagamentos_cancelamento.h"

#include <gtest/gtest.h>

#include "apps/vendas/pedido/pagamentos/pagamentos_caixa.h"

namespace dv::pedido {
namespace {

const EstornoDePagamento kEstorno{"cliente desistiu da compra", "u1", "Operador",
                                  absl::FromUnixSeconds(1750000000)};

TEST(CancelaPagamentos, OnlyEffectivePaymentsAreDebitedAndLowerWhatWasPaid) {
  ::pedido::Pedido doc;
  doc.set_id("ped1");
  doc.set_tipo("ped");
  doc.set_numero(3);
  doc.set_situacao("FECHADO");
  // The amounts start out consistent: 100 of products less a discount of 5 is a total of 95,
  // covered by the effective payment, which carries that discount. Taking it back must return the
  // discount to 0 and the total to 100.
  doc.set_valortotalproduto(100);
  doc.set_valorsubtotal(100);
  doc.set_descontovalor(5);
  doc.set_valortotal(95);
  doc.set_valortotalpago(95);
  auto add = [&](std::string id, std::string situacao, double pago, double desconto) {
    auto* p = doc.add_pagamentos();
    p->set_id(id);
    p->set_situacao(situacao);
    p->set_valorpago(pago);
    p->set_valorliquido(pago);
    p->set_descontovalor(desconto);
  };
  add("efetivo", "EFETIVADO", 95, 5);
  add("lancado", "LANCADO", 30, 0);
  add("cancelado", "CANCELADO", 10, 0);

  const std::vector<::pedido::Pagamento> debitos = CancelaPagamentosDoPedido(&doc, kEstorno);
  ASSERT_EQ(debitos.size(), 1u);
  EXPECT_EQ(debitos[0].id(), "efetivo");
  EXPECT_EQ(doc.situacao(), "PENDENTE");
  EXPECT_DOUBLE_EQ(doc.valortotalpago(), 0);  // the recorded 30 never counted
  EXPECT_DOUBLE_EQ(doc.descontovalor(), 0);
  EXPECT_DOUBLE_EQ(doc.valortotal(), 100);
  // The recorded payment ends up cancelled as well, even though it yields no debit.
  for (const auto& p : doc.pagamentos()) EXPECT_EQ(p.situacao(), "CANCELADO") << p.id();
  EXPECT_EQ(doc.pagamentos(0).motivocancelamento(), "cliente desistiu da compra");
  EXPECT_EQ(doc.pagamentos(0).userupdateid(), "u1");
  EXPECT_EQ(doc.pagamentos(0).datahoracancelamento().seconds(), 1750000000);
  EXPECT_TRUE(doc.pagamentos(2).motivocancelamento().empty());  // left as it was

  // The debit carries the reason in its description.
  EXPECT_EQ(EstornoDoPagamento(doc, debitos[0], {}, kEstorno.agora, false).descricao(),
            "ESTORNO PEDIDO Nº3 - cliente desistiu da compra");

  // A second pass changes nothing and debits nothing.
  EXPECT_TRUE(CancelaPagamentosDoPedido(&doc, kEstorno).empty());
}

}  // namespace
}  // namespace dv::pedido
