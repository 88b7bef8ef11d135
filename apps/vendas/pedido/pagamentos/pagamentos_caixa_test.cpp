/*
 * Builds sales and payments in memory, passes them to the cash-movement functions and reads the
 * returned messages field by field; no register or client is involved. Two small builders supply a
 * valid sale and payment, and the tests override what their case needs. kAgora is the clock handed
 * to the calls, so a movement dated with another second took its date from the payment or the
 * document. In the commission tests a credit is built first, because SplitComissaoCaixa works on
 * an existing movement and may change it in place.
 */
#include "apps/vendas/pedido/pagamentos/pagamentos_caixa.h"

#include <gtest/gtest.h>

namespace dv::pedido {
namespace {

const absl::Time kAgora = absl::FromUnixSeconds(1750000000);

::pedido::Pedido VendaDoCaixa(double total = 200) {
  ::pedido::Pedido doc;
  doc.set_id("ped1");
  doc.set_tipo("ped");
  doc.set_numero(7);
  doc.set_valortotal(total);
  doc.mutable_pessoa()->set_id("cli1");
  doc.mutable_pessoa()->set_nome("Ana");
  return doc;
}

::pedido::Pagamento PgDoCaixa(double pago, double liquido, std::string situacao = "EFETIVADO") {
  ::pedido::Pagamento p;
  p.set_id("pg1");
  p.set_situacao(situacao);
  p.set_userid("u1");
  p.set_username("Caixa 1");
  p.set_formapagamentoid("din");
  p.set_formapagamentonome("Dinheiro");
  p.set_tipopagamento("DINHEIRO");
  // Paid and net are set apart so that a case can hand over more than is kept: 120 paid with 100
  // net means 20 of change.
  p.set_valorpago(pago);
  p.set_valorliquido(liquido);
  return p;
}

TEST(LancamentoDoPagamento, CreditOfTheNetValueOnVendas) {
  ::config::Vendas vendas;
  ::movimentocaixa::MovimentoCaixa mov =
      LancamentoDoPagamento(VendaDoCaixa(100), PgDoCaixa(120, 100), vendas, kAgora, false);
  EXPECT_EQ(mov.operacao(), "c");
  EXPECT_DOUBLE_EQ(mov.valor(), 100);  // the change is not posted
  EXPECT_EQ(mov.descricao(), "PEDIDO Nº7");
  EXPECT_EQ(mov.source(), "PAGAMENTO PEDIDO");
  EXPECT_EQ(mov.source_id(), "pg1");
  EXPECT_EQ(mov.caixa(), "VENDAS");
  EXPECT_EQ(mov.caixa_nome(), "VENDAS");
  EXPECT_EQ(mov.doc_number(), "7");
  EXPECT_EQ(mov.pessoa_id(), "cli1");
  EXPECT_EQ(mov.pessoa_nome(), "Ana");
  // With no entry account configured, the account name falls back to "PEDIDO" and the account id
  // stays empty.
  EXPECT_EQ(mov.plano_conta_nome(), "PEDIDO");
  EXPECT_TRUE(mov.plano_conta_id().empty());
  EXPECT_EQ(mov.user_id(), "u1");
  EXPECT_EQ(mov.created_at().seconds(), 1750000000);

  // Once the settings name an entry account and a cost centre, the movement takes them instead of
  // the fallback.
  vendas.set_plano_conta_entrada_id("pc1");
  vendas.set_plano_conta_entrada_nome("Vendas à vista");
  vendas.set_centro_custo_id("cc1");
  vendas.set_centro_custo_nome("Loja");
  ::pedido::Pedido semCliente = VendaDoCaixa();
  // Only the id is cleared. The name "Ana" is still on the document, so the empty name expected
  // below shows that a customer without id is left out of the movement.
  semCliente.mutable_pessoa()->clear_id();
  mov = GetDadosLancamentoCaixa(semCliente, PgDoCaixa(10, 10), vendas, kAgora);
  EXPECT_EQ(mov.plano_conta_id(), "pc1");
  EXPECT_EQ(mov.plano_conta_nome(), "Vendas à vista");
  EXPECT_EQ(mov.centro_custo_id(), "cc1");
  EXPECT_TRUE(mov.pessoa_nome().empty());
}

TEST(ValorDoLancamento, WhatWasKeptInItsCurrency) {
  EXPECT_DOUBLE_EQ(ValorDoLancamento(PgDoCaixa(100, 80)), 80);
  // Paid, but all of it handed back as change: nothing was kept.
  EXPECT_DOUBLE_EQ(ValorDoLancamento(PgDoCaixa(100, 0)), 0);
  ::pedido::Pagamento usd = PgDoCaixa(125, 125);
  // The same payment is worth 125 net and 25 in the currency it was received in. The movement
  // posts 25 and must carry "USD" with it, or the amount would be read in the wrong currency.
  usd.set_valortipomoeda(25);
  usd.set_moedatiporecebimento("USD");
  EXPECT_DOUBLE_EQ(ValorDoLancamento(usd), 25);
  EXPECT_EQ(GetDadosLancamentoCaixa(VendaDoCaixa(), usd, {}, kAgora).tipo_moeda(), "USD");
}

TEST(EstornoDoPagamento, DebitWithReasonAndOnlyForEffectivePayments) {
  ::pedido::Pagamento p = PgDoCaixa(120, 100);
  p.set_motivocancelamento("cliente desistiu da compra");
  ::movimentocaixa::MovimentoCaixa mov = EstornoDoPagamento(VendaDoCaixa(), p, {}, kAgora, false);
  EXPECT_EQ(mov.operacao(), "d");
  EXPECT_EQ(mov.descricao(), "ESTORNO PEDIDO Nº7 - cliente desistiu da compra");
  EXPECT_DOUBLE_EQ(mov.valor(), 100);
  // Without a reason the " - " separator goes too, so the description ends at the number.
  EXPECT_EQ(EstornoDoPagamento(VendaDoCaixa(), PgDoCaixa(1, 1), {}, kAgora, false).descricao(),
            "ESTORNO PEDIDO Nº7");

  EXPECT_TRUE(DeveEstornarCaixa(PgDoCaixa(1, 1, "EFETIVADO")));
  EXPECT_FALSE(DeveEstornarCaixa(PgDoCaixa(1, 1, "LANCADO")));  // never credited
  // The question has to be asked while the payment is still effective: the copies that
  // CancelaPagamentosDoPedido returns are already cancelled and would answer false here.
  EXPECT_FALSE(DeveEstornarCaixa(PgDoCaixa(1, 1, "CANCELADO")));
  EXPECT_TRUE(DeveLancarCaixa(PgDoCaixa(1, 1, "EFETIVADO")));
  EXPECT_FALSE(DeveLancarCaixa(PgDoCaixa(1, 1, "LANCADO")));
}

TEST(Lancamentos, SyncUploadsKeepTheTerminalTimes) {
  ::pedido::Pedido doc = VendaDoCaixa();
  // Three different seconds tell the sources apart: 1740000000 is the payment's creation,
  // 1740000500 the document's cancellation and 1750000000 is kAgora.
  doc.mutable_cancelamentodatahora()->set_seconds(1740000500);
  ::pedido::Pagamento p = PgDoCaixa(10, 10);
  p.mutable_createdat()->set_seconds(1740000000);
  EXPECT_EQ(LancamentoDoPagamento(doc, p, {}, kAgora, true).created_at().seconds(), 1740000000);
  EXPECT_EQ(LancamentoDoPagamento(doc, p, {}, kAgora, false).created_at().seconds(), 1750000000);
  EXPECT_EQ(EstornoDoPagamento(doc, p, {}, kAgora, true).created_at().seconds(), 1740000500);
  // Negative nanos make a protobuf timestamp invalid, so even a sync upload falls back to the
  // current clock instead of using the creation time.
  p.mutable_createdat()->set_nanos(-1);
  EXPECT_EQ(LancamentoDoPagamento(doc, p, {}, kAgora, true).created_at().seconds(), 1750000000);
}

TEST(DescricaoDoTipoDocumento, Kinds) {
  EXPECT_EQ(DescricaoDoTipoDocumento("os"), "ORDEM DE SERVICO");
  EXPECT_EQ(DescricaoDoTipoDocumento("aut"), "AUTORIZACAO");
  EXPECT_EQ(DescricaoDoTipoDocumento("TIPO_AUTHORIZATION"), "AUTORIZACAO");
  EXPECT_EQ(DescricaoDoTipoDocumento("orc"), "ORCAMENTO");
  EXPECT_EQ(DescricaoDoTipoDocumento("TIPO_CONTRACTSALES"), "CONTRATO");
  // A cart gets no label of its own and reads as an ordinary sale.
  EXPECT_EQ(DescricaoDoTipoDocumento("TIPO_CART"), "PEDIDO");
  EXPECT_EQ(ValidaDocumentoDoCaixa(::pedido::Pedido()).message(),
            "SEM_ID: Id nao passado para envio da movimentacao de caixa");
}

TEST(SplitComissaoCaixa, Shares) {
  ::config::Vendas vendas;
  vendas.set_split_comissao_caixa(true);
  vendas.set_comissao_plano_conta_id("pcc");
  vendas.set_comissao_plano_conta_nome("Comissões");

  ::pedido::Pedido doc = VendaDoCaixa(200);
  doc.set_comissaovalor(20);
  ::movimentocaixa::MovimentoCaixa mov =
      LancamentoDoPagamento(doc, PgDoCaixa(200, 200), vendas, kAgora, false);
  // The commission is applied as a ratio: 20 of a total of 200 is 10%, and 10% of the 200 credited
  // is 20. The credit drops to 180, so the two movements still add up to what was received.
  auto parte = SplitComissaoCaixa(doc, vendas, &mov);
  ASSERT_TRUE(parte.has_value());
  EXPECT_DOUBLE_EQ(mov.valor(), 180);
  EXPECT_EQ(mov.descricao(), "PEDIDO Nº7");
  EXPECT_DOUBLE_EQ(parte->valor(), 20);
  EXPECT_EQ(parte->descricao(), "PEDIDO Nº7 - COMISSAO");
  // The suffix keeps the two movements distinct by source id while both still lead back to payment
  // "pg1".
  EXPECT_EQ(parte->source_id(), "pg1:comissao");
  EXPECT_EQ(parte->plano_conta_id(), "pcc");

  // The share covers the whole movement: one movement, relabelled.
  ::pedido::Pedido repasse = VendaDoCaixa(10);
  repasse.set_tipo("TIPO_AUTHORIZATION");
  // Commission 10 on a total of 10 takes the whole credit. No second movement comes back; the
  // credit itself gets the commission account and the " - REPASSE" ending, with its value
  // unchanged.
  repasse.set_comissaovalor(10);
  ::movimentocaixa::MovimentoCaixa inteiro =
      LancamentoDoPagamento(repasse, PgDoCaixa(10, 10), vendas, kAgora, false);
  EXPECT_FALSE(SplitComissaoCaixa(repasse, vendas, &inteiro).has_value());
  EXPECT_DOUBLE_EQ(inteiro.valor(), 10);
  EXPECT_EQ(inteiro.descricao(), "AUTORIZACAO Nº7 - REPASSE");
  EXPECT_EQ(inteiro.plano_conta_nome(), "Comissões");

  // Nothing split: switched off, zero share, zero total.
  struct Row {
    const char* nome;
    bool ligado;
    double total, comissao, valor;
  };
  // In the second row the share is 0.1 * 0.01 / 100000, or 0.00000001, which is nothing once
  // rounded to cents. In the third there is no total to divide by, so the ratio cannot be taken.
  const Row rows[] = {
      {"switched off", false, 200, 20, 200},
      {"share rounds to zero", true, 100000, 0.01, 0.1},
      {"zero total", true, 0, 20, 50},
  };
  for (const Row& r : rows) {
    ::config::Vendas v = vendas;
    v.set_split_comissao_caixa(r.ligado);
    ::pedido::Pedido d = VendaDoCaixa(r.total);
    d.set_comissaovalor(r.comissao);
    ::movimentocaixa::MovimentoCaixa m =
        LancamentoDoPagamento(d, PgDoCaixa(r.valor, r.valor), v, kAgora, false);
    EXPECT_FALSE(SplitComissaoCaixa(d, v, &m).has_value()) << r.nome;
    EXPECT_DOUBLE_EQ(m.valor(), r.valor) << r.nome;
    EXPECT_EQ(m.descricao(), "PEDIDO Nº7") << r.nome;
  }
}

TEST(IsencaoDeComissao, PaymentsInEffectAtThePostedPaymentsCreation) {
  ::pedido::Pedido doc = VendaDoCaixa();
  auto add = [&](std::string forma, std::string situacao, int64_t cancelado) {
    auto* p = doc.add_pagamentos();
    p->set_formapagamentoid(forma);
    p->set_situacao(situacao);
    // A zero leaves the cancel time unset, which is how the "semData" case is made.
    if (cancelado) p->mutable_datahoracancelamento()->set_seconds(cancelado);
  };
  add("a", "EFETIVADO", 0);
  add("falhou", "FALHA", 0);
  // The posted payment is created at second 1000. The cancel at 900 came before it and drops
  // "antes"; the one at 1100 came after it, so "depois" was still in effect and stays in the list.
  add("antes", "CANCELADO", 900);
  add("depois", "CANCELADO", 1100);
  add("semData", "CANCELADO", 0);
  // Effective, but without a method id there is nothing to look up, so no empty string may reach
  // the result.
  add("", "EFETIVADO", 0);
  ::pedido::Pagamento postado;
  postado.mutable_createdat()->set_seconds(1000);
  Pagamentos novos;
  // A payment being added has neither state nor times here, and its method still counts, listed
  // after the document's own.
  novos.Add()->set_formapagamentoid("novo");
  EXPECT_EQ(IdsParaIsencaoDeComissao(doc, &postado, novos, kAgora),
            (std::vector<std::string>{"a", "depois", "novo"}));

  ::PaymentMethod::PaymentMethod livre, semComissao;
  semComissao.set_nao_gera_comissao(true);
  EXPECT_FALSE(ComissaoDispensada({livre}));
  // One method that waives the commission is enough, whatever the others in the list say.
  EXPECT_TRUE(ComissaoDispensada({livre, semComissao}));
}

}  // namespace
}  // namespace dv::pedido
