/*
 * Checks the payment arithmetic on records built in memory, with no store or service behind it.
 * Small helpers turn compact rows into payments and documents; a test then calls the function and
 * reads the outcome from the returned value and from the records, since several of the functions
 * write into what they are given. Net values come before discounts: the discount tests set them by
 * hand instead of calling ResolvePaymentNetAmounts. Table cases build a fresh document or list, so
 * no row sees another's changes.
 */
#include "apps/vendas/pedido/pagamentos/pagamentos_valores.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dv::pedido {
namespace {

struct Pg {
  std::string tipo;
  double valor;
  std::string forma = "";
};

// Fills only kind, amount and method id. Net value, origin and state keep their protobuf defaults,
// so a test that depends on one of them must set it afterwards.
Pagamentos Lista(const std::vector<Pg>& itens) {
  Pagamentos out;
  for (const Pg& i : itens) {
    auto* p = out.Add();
    p->set_tipopagamento(i.tipo);
    p->set_valorpago(i.valor);
    p->set_formapagamentoid(i.forma);
  }
  return out;
}

// A document of 100.00 in products.
::pedido::Pedido Venda(double total = 100) {
  ::pedido::Pedido doc;
  doc.set_situacao("PENDENTE");
  // The three totals start equal, with no discount or surcharge. Expected totals further down
  // follow from this: 100 less a discount of 5 is 95, 100 plus charges of 3.5 is 103.5.
  doc.set_valortotalproduto(total);
  doc.set_valorsubtotal(total);
  doc.set_valortotal(total);
  return doc;
}

TEST(ResolvePaymentNetAmounts, CashFillsWhatTheOtherKindsLeave) {
  struct Row {
    const char* nome;
    std::vector<Pg> pagamentos;
    double restante;
    std::vector<double> liquidos;
    double troco;
  };
  // The change is what was handed over less the rest: 60 + 50 on 100 gives 10, and the cash counts
  // 40. The cents row guards the rounding: EXPECT_DOUBLE_EQ has almost no tolerance around 0, so a
  // binary leftover in the change would fail it.
  const Row rows[] = {
      {"card 60 and cash 50", {{"CARTAO", 60}, {"DINHEIRO", 50}}, 100, {60, 40}, 10},
      {"two cash payments fill in order", {{"DINHEIRO", 30}, {"DINHEIRO", 80}}, 100, {30, 70}, 10},
      {"cash after the rest is filled counts nothing",
       {{"DINHEIRO", 100}, {"DINHEIRO", 20}},
       100,
       {100, 0},
       20},
      {"cash 120 on 100", {{"DINHEIRO", 120}}, 100, {100}, 20},
      {"exact card payments", {{"PIX", 40}, {"CARTAO", 60}}, 100, {40, 60}, 0},
      {"short cash", {{"DINHEIRO", 30}}, 100, {30}, 0},
      {"cents", {{"DINHEIRO", 10.10}, {"PIX", 0.2}}, 10.3, {10.1, 0.2}, 0},
  };
  for (const Row& r : rows) {
    absl::StatusOr<ValoresLiquidos> v = ResolvePaymentNetAmounts(Lista(r.pagamentos), r.restante);
    // Stops here on an error, because reading v-> without a value would abort the whole test
    // program.
    ASSERT_TRUE(v.ok()) << r.nome << ": " << v.status();
    ASSERT_EQ(v->liquidos.size(), r.liquidos.size()) << r.nome;
    for (size_t i = 0; i < r.liquidos.size(); ++i) {
      EXPECT_DOUBLE_EQ(v->liquidos[i], r.liquidos[i]) << r.nome << " #" << i;
    }
    EXPECT_DOUBLE_EQ(v->troco, r.troco) << r.nome;
  }
}

// Card 70 and Pix 40 make 110 against a rest of 100. The 5 in cash stays out of the sum in the
// message, since cash could go back as change.
TEST(ResolvePaymentNetAmounts, KindsWithoutChangeBeyondTheRestAreRefused) {
  absl::StatusOr<ValoresLiquidos> v =
      ResolvePaymentNetAmounts(Lista({{"CARTAO", 70}, {"PIX", 40}, {"DINHEIRO", 5}}), 100);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(v.status().message(),
            "As formas de pagamento que não geram troco (R$ 110.00) excedem o valor restante do "
            "pedido (R$ 100.00)");
}

TEST(AplicaDescontosFormaPagamento, MethodDiscounts) {
  // The id "outra" is not in this map; the unknown-method row depends on that.
  FormasPorId formas;
  formas["cinco"].set_desconto_percentual(5);
  formas["nada"].set_desconto_percentual(0);
  formas["tudo"].set_desconto_percentual(100);

  struct Row {
    const char* nome;
    Pg pagamento;
    double liquido;  // what ResolvePaymentNetAmounts gave
    double quer_desconto, quer_liquido, quer_pago, quer_doc_desconto, quer_doc_total;
  };
  // A part payment is grossed up: 50 paid at 5 % covers 50 / 0.95 = 52.63, so the discount is 2.63
  // and not 2.50. A payment that settles the bill gets 5 % of the rest, 5.00. The card is then
  // charged 95, while cash still shows the 100 handed over with a net value of 95.
  const Row rows[] = {
      {"card settles the bill", {"CARTAO", 100, "cinco"}, 100, 5, 95, 95, 5, 95},
      {"card pays part", {"CARTAO", 50, "cinco"}, 50, 2.63, 50, 50, 2.63, 97.37},
      {"cash keeps what was handed over", {"DINHEIRO", 100, "cinco"}, 100, 5, 95, 100, 5, 95},
      {"no discount on the method", {"CARTAO", 100, "nada"}, 100, 0, 100, 100, 0, 100},
      {"unknown method is passed over", {"CARTAO", 100, "outra"}, 100, 0, 100, 100, 0, 100},
      // 100 % covers the whole rest; the document total then refuses a
      // discount that leaves nothing to pay (the totals' own rule).
      {"a method that grants everything", {"CARTAO", 10, "tudo"}, 10, 100, 0, 0, 0, 100},
  };
  for (const Row& r : rows) {
    ::pedido::Pedido doc = Venda();
    Pagamentos pg = Lista({r.pagamento});
    pg[0].set_valorliquido(r.liquido);
    // The rest passed in equals the total Venda gives the document.
    const double t = AplicaDescontosFormaPagamento(&doc, &pg, formas, 100);
    EXPECT_DOUBLE_EQ(t, r.quer_desconto) << r.nome;
    EXPECT_DOUBLE_EQ(pg[0].descontovalor(), r.quer_desconto) << r.nome;
    EXPECT_DOUBLE_EQ(pg[0].valorliquido(), r.quer_liquido) << r.nome;
    EXPECT_DOUBLE_EQ(pg[0].valorpago(), r.quer_pago) << r.nome;
    EXPECT_DOUBLE_EQ(doc.descontovalor(), r.quer_doc_desconto) << r.nome;
    EXPECT_DOUBLE_EQ(doc.valortotal(), r.quer_doc_total) << r.nome;
  }
}

TEST(AplicaDescontosFormaPagamento, RestShrinksAlongThePayments) {
  FormasPorId formas;
  formas["cinco"].set_desconto_percentual(5);
  formas["pix"];
  ::pedido::Pedido doc = Venda();
  // 50 by card with 5 % covers 52.63; the cash payment then settles the 47.37 left.
  Pagamentos pg = Lista({{"CARTAO", 50, "cinco"}, {"DINHEIRO", 45, "cinco"}});
  pg[0].set_valorliquido(50);
  pg[1].set_valorliquido(45);
  const double t = AplicaDescontosFormaPagamento(&doc, &pg, formas, 100);
  EXPECT_DOUBLE_EQ(pg[0].descontovalor(), 2.63);
  // 45 >= 47.37 - 2.37: settles the rest with 5 % of 47.37.
  EXPECT_DOUBLE_EQ(pg[1].descontovalor(), 2.37);
  // The net value stays at 45 because 47.37 - 2.37 is exactly what was handed over, so nothing
  // goes back.
  EXPECT_DOUBLE_EQ(pg[1].valorliquido(), 45);
  // 2.63 + 2.37 is the same 5.00 that one payment of the whole bill would get: splitting the
  // payment neither gains nor loses discount.
  EXPECT_DOUBLE_EQ(t, 5);
  EXPECT_DOUBLE_EQ(doc.descontovalor(), 5);
  EXPECT_DOUBLE_EQ(doc.valortotal(), 95);
}

// The method would grant 5 %, yet the 1.5 already on the online payment stands. A negative
// discount counts as none, so the -3 becomes 0 and does not lower the document's discount.
TEST(AplicaDescontosFormaPagamento, OnlinePaymentsKeepTheirOwnDiscount) {
  FormasPorId formas;
  formas["cinco"].set_desconto_percentual(5);
  ::pedido::Pedido doc = Venda();
  Pagamentos pg = Lista({{"PIX", 90, "cinco"}, {"PIX", 10, "cinco"}});
  pg[0].set_origin(::pedido::Pagamento::PAYMENT_ORIGIN_ONLINE);
  pg[0].set_valorliquido(90);
  pg[0].set_descontovalor(1.5);
  pg[1].set_origin(::pedido::Pagamento::PAYMENT_ORIGIN_ONLINE);
  pg[1].set_valorliquido(8.5);
  pg[1].set_descontovalor(-3);
  EXPECT_DOUBLE_EQ(AplicaDescontosFormaPagamento(&doc, &pg, formas, 100), 1.5);
  EXPECT_DOUBLE_EQ(pg[1].descontovalor(), 0);
  EXPECT_DOUBLE_EQ(doc.descontovalor(), 1.5);
}

// Of the charges 3.5, 7 and -2 only the first survives: the second payment is offline and the
// third is negative. The document's surcharge is therefore 3.5 and its total 103.5.
TEST(AplicaEncargosDoAtraso, OnlyOnlinePaymentsCarryCharges) {
  ::pedido::Pedido doc = Venda();
  Pagamentos pg = Lista({{"PIX", 50}, {"CARTAO", 50}, {"PIX", 1}});
  pg[0].set_origin(::pedido::Pagamento::PAYMENT_ORIGIN_ONLINE);
  pg[0].set_encargos_valor(3.5);
  pg[1].set_origin(::pedido::Pagamento::PAYMENT_ORIGIN_OFFLINE);
  pg[1].set_encargos_valor(7);
  pg[2].set_origin(::pedido::Pagamento::PAYMENT_ORIGIN_ONLINE);
  pg[2].set_encargos_valor(-2);
  AplicaEncargosDoAtraso(&doc, &pg);
  EXPECT_DOUBLE_EQ(pg[0].encargos_valor(), 3.5);
  EXPECT_DOUBLE_EQ(pg[1].encargos_valor(), 0);
  EXPECT_DOUBLE_EQ(pg[2].encargos_valor(), 0);
  EXPECT_DOUBLE_EQ(doc.acrescimovalor(), 3.5);
  EXPECT_DOUBLE_EQ(doc.valortotal(), 103.5);
}

TEST(ReverteAjustesDoPagamento, FlooredAtZero) {
  ::pedido::Pedido doc = Venda();
  doc.set_descontovalor(3);
  doc.set_acrescimovalor(2);
  ::pedido::Pagamento p;
  p.set_descontovalor(5);
  p.set_encargos_valor(1.5);
  // The discount goes from 3 - 5 to the floor of 0 and the surcharge from 2 to 0.5, so the
  // recomputed total is 100 + 0.5.
  ReverteAjustesDoPagamento(&doc, p);
  EXPECT_DOUBLE_EQ(doc.descontovalor(), 0);
  EXPECT_DOUBLE_EQ(doc.acrescimovalor(), 0.5);
  EXPECT_DOUBLE_EQ(doc.valortotal(), 100.5);

  ::pedido::Pedido intacto = Venda();
  // The total is left at 100 on purpose of the check: a recomputation would turn it into 97, so an
  // unchanged 100 shows that a payment without adjustments leaves the document alone.
  intacto.set_descontovalor(3);
  ReverteAjustesDoPagamento(&intacto, ::pedido::Pagamento());
  EXPECT_DOUBLE_EQ(intacto.descontovalor(), 3);
  EXPECT_DOUBLE_EQ(intacto.valortotal(), 100);  // totals not recomputed
}

TEST(Somas, CancelledPaymentsDoNotCount) {
  ::pedido::Pedido doc;
  for (auto [sit, desc, enc] :
       {std::tuple{"EFETIVADO", 1.1, 0.5}, std::tuple{"CANCELADO", 9.0, 9.0},
        std::tuple{"LANCADO", 2.2, 0.25}}) {
    auto* p = doc.add_pagamentos();
    p->set_situacao(sit);
    p->set_descontovalor(desc);
    p->set_encargos_valor(enc);
  }
  // Effective and recorded payments both count: 1.1 + 2.2 and 0.5 + 0.25. The cancelled one would
  // add 9 to either sum.
  EXPECT_DOUBLE_EQ(SomaDescontoFormaPagamento(doc), 3.3);
  EXPECT_DOUBLE_EQ(SomaEncargosPagos(doc), 0.75);
}

::pedido::Pedido Fechando(double total, const std::vector<Pg>& pagamentos) {
  ::pedido::Pedido doc = Venda(total);
  // The document stands as before closing: the payments are effective and their net value is still
  // the full amount handed over. Any difference after the call is the work of
  // CalculaValorLiquidoPagamento.
  double pago = 0;
  for (const Pg& i : pagamentos) {
    auto* p = doc.add_pagamentos();
    p->set_situacao("EFETIVADO");
    p->set_tipopagamento(i.tipo);
    p->set_valorpago(i.valor);
    p->set_valorliquido(i.valor);
    pago += i.valor;
  }
  doc.set_valortotalpago(pago);
  return doc;
}

TEST(CalculaValorLiquidoPagamento, CashPaymentsShareTheRestInOrder) {
  struct Row {
    const char* nome;
    double total;
    std::vector<Pg> pagamentos;
    std::vector<double> liquidos;
  };
  // The other kinds are taken off first, wherever they stand in the list. With cash 60, card 20
  // and cash 50 the card leaves 80; the first cash takes 60 and the second the remaining 20 of its
  // 50.
  const Row rows[] = {
      {"cash 50 and card 60", 100, {{"DINHEIRO", 50}, {"CARTAO", 60}}, {40, 60}},
      {"cash 120", 100, {{"DINHEIRO", 120}}, {100}},
      // Two cash payments: the first one's share is not given to the last again.
      {"cash 30 then cash 80", 100, {{"DINHEIRO", 30}, {"DINHEIRO", 80}}, {30, 70}},
      {"cash 60, card 20, cash 50",
       100,
       {{"DINHEIRO", 60}, {"CARTAO", 20}, {"DINHEIRO", 50}},
       {60, 20, 20}},
      {"not overpaid: nothing changes", 100, {{"DINHEIRO", 30}, {"DINHEIRO", 70}}, {30, 70}},
  };
  for (const Row& r : rows) {
    ::pedido::Pedido doc = Fechando(r.total, r.pagamentos);
    ASSERT_TRUE(CalculaValorLiquidoPagamento(&doc).ok()) << r.nome;
    double soma = 0;
    for (size_t i = 0; i < r.liquidos.size(); ++i) {
      EXPECT_DOUBLE_EQ(doc.pagamentos(i).valorliquido(), r.liquidos[i]) << r.nome << " #" << i;
      soma += doc.pagamentos(i).valorliquido();
    }
    EXPECT_DOUBLE_EQ(soma, r.total) << r.nome;
  }
}

TEST(CalculaValorLiquidoPagamento, CancelledIgnoredAndOtherKindsBeyondTotalRefused) {
  ::pedido::Pedido doc = Fechando(100, {{"DINHEIRO", 50}, {"DINHEIRO", 70}});
  doc.mutable_pagamentos(0)->set_situacao("CANCELADO");
  doc.mutable_pagamentos(0)->set_valorliquido(50);
  doc.set_valortotalpago(120);  // cancelled payment still in the paid sum: only cash is touched
  ASSERT_TRUE(CalculaValorLiquidoPagamento(&doc).ok());
  // The cancelled 50 takes no share of the total. If it did, only 50 would be left for the second
  // payment, which keeps its full 70 here.
  EXPECT_DOUBLE_EQ(doc.pagamentos(0).valorliquido(), 50);
  EXPECT_DOUBLE_EQ(doc.pagamentos(1).valorliquido(), 70);

  ::pedido::Pedido ruim = Fechando(100, {{"CARTAO", 110}, {"DINHEIRO", 5}});
  // The card alone exceeds the total by 10, which cannot be given back as change. The code here is
  // InvalidArgument, where ResolvePaymentNetAmounts answers FailedPrecondition.
  absl::Status s = CalculaValorLiquidoPagamento(&ruim);
  EXPECT_EQ(s.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(s.message(), "Somente a forma de pagamento dinheiro pode gerar troco");
}

TEST(ValorRestante, RecordedPaymentsCountTowardWhatWasPaid) {
  ::pedido::Pedido doc = Venda();
  doc.set_valortotalpago(20);
  auto* lancado = doc.add_pagamentos();
  lancado->set_situacao("LANCADO");
  lancado->set_valorpago(30);
  auto* lancadoLiquido = doc.add_pagamentos();
  lancadoLiquido->set_situacao("LANCADO");
  lancadoLiquido->set_valorpago(15);
  lancadoLiquido->set_valorliquido(10.5);
  auto* efetivado = doc.add_pagamentos();
  efetivado->set_situacao("EFETIVADO");
  efetivado->set_valorpago(20);
  // 100 - 20 - 30 - 10.5. A recorded payment counts its net value when it has one, 10.5 instead of
  // 15, and otherwise the amount paid. The effective 20 is taken off once, although both the paid
  // sum and the payment hold it.
  EXPECT_DOUBLE_EQ(ValorRestante(doc), 39.5);
}

}  // namespace
}  // namespace dv::pedido
