/*
 * Exercises the recording of payments in memory, with no service, store or register behind it. The
 * first test takes one cash sale through values, completion, closing, cancelling and reactivation,
 * feeding each step the document the previous one left. The second checks that each refusal gives
 * its exact code and message and leaves the document byte for byte as it was. The third covers
 * payments that are only recorded and the conversion to a foreign currency. All three start from
 * the same small sale and the same map of methods.
 */
#include "apps/vendas/pedido/pagamentos/pagamentos_registro.h"

#include <gtest/gtest.h>

#include "absl/time/civil_time.h"
#include "apps/vendas/pedido/pagamentos/fechamento_venda.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_caixa.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_cancelamento.h"
#include "timezone/timezone.h"

namespace dv::pedido {
namespace {

using dv::types::Time;

// A fixed instant, 15:00 on 2 June 2025 in the business time zone, keeps the results independent
// of the clock and of the machine's own zone.
const Time kAgoraNaLoja =
    Time::FromCivil(absl::CivilSecond(2025, 6, 2, 15, 0, 0), dv::timezone::BusinessZone());

::pedido::Pedido VendaARegistrar(double total) {
  ::pedido::Pedido doc;
  doc.set_id("ped1");
  doc.set_tipo("ped");
  doc.set_numero(12);
  doc.set_situacao("PENDENTE");
  doc.set_tipomoeda("BRL");
  // The product sum, the subtotal and the total are all equal, so whatever a test finds beyond
  // this value comes from charges, discounts or change.
  doc.set_valortotalproduto(total);
  doc.set_valorsubtotal(total);
  doc.set_valortotal(total);
  doc.add_produtos()->set_nome("ITEM");
  return doc;
}

FormasPorId FormasDoRegistro() {
  FormasPorId f;
  f["din"].set_id("din");
  f["din"].set_nome("Dinheiro");
  f["din"].set_tipo_pagamento("DINHEIRO");
  f["din"].set_tipo_moeda_baixa("BRL");
  f["cartao"].set_id("cartao");
  f["cartao"].set_nome("Cartão");
  f["cartao"].set_tipo_pagamento("CARTAO");
  f["carta"].set_id("carta");
  f["carta"].set_tipo_pagamento("CARTA CREDITO");
  return f;
}

::pedido::Pagamento PgDoCliente(std::string forma, std::string tipo, double valor) {
  ::pedido::Pagamento p;
  // The client's own id is set on purpose: CompletaPagamento has to replace it, which the cash
  // test checks later.
  p.set_id("do-cliente");
  p.set_formapagamentoid(forma);
  p.set_formapagamentonome(forma);
  p.set_tipopagamento(tipo);
  p.set_valorpago(valor);
  return p;
}

// The whole receipt in memory: 100.00 paid 120 in cash closes with one
// effective payment of net 100, one credit of 100 on VENDAS; cancelling gives
// the debit with the reason; cancelling again reactivates.
TEST(RegistroDePagamentos, CashSaleClosesPostsAndCancels) {
  ::pedido::Pedido doc = VendaARegistrar(100);
  const FormasPorId formas = FormasDoRegistro();
  Pagamentos pg;
  *pg.Add() = PgDoCliente("din", "DINHEIRO", 120);

  // The last argument is left at its default of false, so this runs as on a terminal that reaches
  // no store-credit service.
  absl::StatusOr<ValoresDoRegistro> v = ValoresDosPagamentos(&doc, &pg, formas);
  ASSERT_TRUE(v.ok()) << v.status();
  EXPECT_DOUBLE_EQ(v->restante, 100);
  // 120 handed over against 100 still to receive leaves 20 of change.
  EXPECT_DOUBLE_EQ(v->troco, 20);
  EXPECT_EQ(pg[0].origin(), ::pedido::Pagamento::PAYMENT_ORIGIN_OFFLINE);

  std::vector<::movimentocaixa::MovimentoCaixa> movimentos;
  for (auto& p : pg) {
    ASSERT_TRUE(CompletaPagamento(&doc, &p, formas.at(p.formapagamentoid()),
                                  {"u1", "Operador", false}, kAgoraNaLoja)
                    .ok());
    ASSERT_TRUE(DeveLancarCaixa(p));
    // The movement is built before the payment joins the document and before the sale closes, so
    // its value of 100 comes from the net value set by ValoresDosPagamentos, not from the 120
    // handed over.
    movimentos.push_back(LancamentoDoPagamento(doc, p, {}, kAgoraNaLoja.instant(), false));
    *doc.add_pagamentos() = p;
  }
  EXPECT_NE(doc.pagamentos(0).id(), "do-cliente");
  EXPECT_EQ(doc.pagamentos(0).situacao(), "EFETIVADO");
  EXPECT_EQ(doc.pagamentos(0).parcelas_size(), 1);
  // The running total counts what was handed over, 120, until the closing settles the net values.
  EXPECT_DOUBLE_EQ(doc.valortotalpago(), 120);

  ASSERT_TRUE(ProntoParaFechar(doc));
  ASSERT_TRUE(CalculaValorLiquidoPagamento(&doc).ok());
  MarcaFechado(&doc, kAgoraNaLoja.instant(), false);
  EXPECT_EQ(doc.situacao(), "FECHADO");
  EXPECT_DOUBLE_EQ(doc.pagamentos(0).valorliquido(), 100);

  ASSERT_EQ(movimentos.size(), 1u);
  EXPECT_EQ(movimentos[0].operacao(), "c");
  EXPECT_DOUBLE_EQ(movimentos[0].valor(), 100);
  EXPECT_EQ(movimentos[0].caixa(), "VENDAS");
  EXPECT_EQ(movimentos[0].source(), "PAGAMENTO PEDIDO");
  EXPECT_EQ(movimentos[0].descricao(), "PEDIDO Nº12");

  // Cancelling rewrites the document, so the state as it was read is copied first; MarcaCancelado
  // needs it below.
  const ::pedido::Pedido lido = doc;
  const std::vector<::pedido::Pagamento> debitos = CancelaPagamentosDoPedido(
      &doc, {"cliente desistiu da compra", "u1", "Operador", kAgoraNaLoja.instant()});
  ASSERT_EQ(debitos.size(), 1u);
  const auto debito = EstornoDoPagamento(doc, debitos[0], {}, kAgoraNaLoja.instant(), false);
  EXPECT_EQ(debito.operacao(), "d");
  EXPECT_DOUBLE_EQ(debito.valor(), 100);
  EXPECT_EQ(debito.descricao(), "ESTORNO PEDIDO Nº12 - cliente desistiu da compra");
  MarcaCancelado(&doc, {"cliente desistiu da compra", "u1", "Operador", kAgoraNaLoja.instant()},
                 lido);
  EXPECT_EQ(doc.situacao(), "CANCELADO");

  ASSERT_TRUE(DescancelaEmMemoria(&doc, kAgoraNaLoja.instant()));
  EXPECT_EQ(doc.situacao(), "PENDENTE");
}

TEST(RegistroDePagamentos, RefusalsLeaveTheDocumentAsItWas) {
  struct Row {
    const char* nome;
    std::vector<::pedido::Pagamento> pagamentos;
    absl::StatusCode codigo;
    std::string mensagem;
  };
  ::pedido::Pagamento online = PgDoCliente("cartao", "CARTAO", 150);
  // An online payment with charges of 4 raises what is left from 100 to 104 before the refusal,
  // which is why its message quotes 104.00 while the document must still end up without the
  // charges.
  online.set_origin(::pedido::Pagamento::PAYMENT_ORIGIN_ONLINE);
  online.set_encargos_valor(4);
  // The first two rows are refused before any value is computed, the last two by the net values.
  // In the third, 60 + 50 = 110 on cards goes beyond the 100 left, and cards give no change.
  const Row rows[] = {
      {"unknown method",
       {PgDoCliente("din", "DINHEIRO", 10), PgDoCliente("sumiu", "PIX", 10)},
       absl::StatusCode::kInvalidArgument,
       "Forma de pagamento sumiu não encontrada"},
      {"store-credit letter",
       {PgDoCliente("carta", "CARTA CREDITO", 10)},
       absl::StatusCode::kFailedPrecondition,
       "carta de crédito não está disponível neste caixa"},
      {"card beyond the rest",
       {PgDoCliente("cartao", "CARTAO", 60), PgDoCliente("cartao", "CARTAO", 50)},
       absl::StatusCode::kFailedPrecondition,
       "As formas de pagamento que não geram troco (R$ 110.00) excedem o valor restante do pedido "
       "(R$ 100.00)"},
      {"online charges taken back with the refusal",
       {online},
       absl::StatusCode::kFailedPrecondition,
       "As formas de pagamento que não geram troco (R$ 150.00) excedem o valor restante do pedido "
       "(R$ 104.00)"},
  };
  for (const Row& r : rows) {
    ::pedido::Pedido doc = VendaARegistrar(100);
    // ValoresDosPagamentos sets this flag to false on its way, so starting from true shows whether
    // a refusal really restores it.
    doc.set_liberacao_necessaria(true);
    const ::pedido::Pedido antes = doc;
    Pagamentos pg;
    for (const auto& p : r.pagamentos) *pg.Add() = p;
    absl::StatusOr<ValoresDoRegistro> v = ValoresDosPagamentos(&doc, &pg, FormasDoRegistro());
    ASSERT_FALSE(v.ok()) << r.nome;
    EXPECT_EQ(v.status().code(), r.codigo) << r.nome;
    EXPECT_EQ(v.status().message(), r.mensagem) << r.nome;
    // Comparing the serialized bytes covers every field at once, including ones a later change may
    // add.
    EXPECT_EQ(doc.SerializeAsString(), antes.SerializeAsString()) << r.nome;
  }
}

TEST(RegistroDePagamentos, RecordedOnlyAndForeignCurrency) {
  ::pedido::Pedido doc = VendaARegistrar(100);
  FormasPorId formas = FormasDoRegistro();
  formas["usd"].set_id("usd");
  formas["usd"].set_tipo_moeda_baixa("USD");
  Pagamentos pg;
  *pg.Add() = PgDoCliente("usd", "CARTAO", 100);
  // The payment gets only the rate; its receiving currency is not set here and has to come from
  // the method's USD. 100 at a rate of 5 gives the 20 expected below.
  pg[0].set_moedacotacao(5);
  ASSERT_TRUE(ValoresDosPagamentos(&doc, &pg, formas).ok());
  ASSERT_TRUE(
      CompletaPagamento(&doc, &pg[0], formas["usd"], {"u1", "Operador", true}, kAgoraNaLoja).ok());
  EXPECT_EQ(pg[0].situacao(), "LANCADO");
  EXPECT_DOUBLE_EQ(pg[0].valortipomoeda(), 20);
  EXPECT_DOUBLE_EQ(doc.valortotalpago(), 0);  // recorded only: nothing paid yet
}

}  // namespace
}  // namespace dv::pedido
