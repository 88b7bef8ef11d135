// The automatic discounts of an open document, with a discount service that
// answers what each case sets: the order promotions, payment-method and
// manual discounts combine in, the spread over lines, and that an unchanged
// document keeps its discounts save after save.
#include "apps/vendas/pedido/descontos_automaticos.h"

#include <gtest/gtest.h>

#include "apps/vendas/pedido/calculos.h"
#include "dao/dummy/dummy.h"

namespace {

using dv::Context;
using dv::pedido::EtapasComDescontos;

// Stub that answers each request with resposta and keeps the criteria it was sent, so a case can
// check both the resulting document and what was asked. Changing resposta between two calls plays
// a promotion that changes or ends while the same etapas object stays in use.
class Promocoes final : public dv::pedido::DescontoClient {
 public:
  ::desconto::DescontoElegivel resposta;
  bool perguntaPrimeiraCompra = false;
  // GetDesconto is const in the interface, so recording there needs a mutable member. back() is
  // the latest request.
  mutable std::vector<::desconto::Criterio> pedidos;
  absl::StatusOr<::desconto::GetDescontoResponse> GetDesconto(
      const Context&, const ::desconto::GetDescontoRequest& req) const override {
    pedidos.push_back(req.criterio());
    ::desconto::GetDescontoResponse r;
    // While the criteria lack primeira_compra the stub only asks for it and offers no discount.
    // Once the field is present, even if false, the promotion is returned, so the caller has to
    // ask twice.
    if (perguntaPrimeiraCompra && !req.criterio().has_primeira_compra()) {
      r.set_precisa_primeira_compra(true);
      return r;
    }
    *r.mutable_desconto_elegivel() = resposta;
    return r;
  }
};

// Fills only the discount client and leaves the other dependencies at their defaults. The
// first-purchase case builds its own because it also needs pedidos.
dv::pedido::DependenciasDosDescontos Com(std::shared_ptr<const dv::pedido::DescontoClient> p) {
  dv::pedido::DependenciasDosDescontos d;
  d.descontos = std::move(p);
  return d;
}

Context Ctx() { return Context().WithValue(std::string("org"), std::string("1")); }

::pedido::Pedido Venda(std::vector<std::pair<std::string, double>> linhas) {
  ::pedido::Pedido doc;
  doc.set_id("v1");
  doc.set_tipo("ped");
  doc.set_situacao("PENDENTE");
  int n = 0;
  for (auto& [produto, preco] : linhas) {
    auto* p = doc.add_produtos();
    // Lines get ids l1, l2 and so on, so they stay distinct even when a case repeats the same
    // product.
    p->set_id("l" + std::to_string(++n));
    p->set_produtoid(produto);
    p->set_quantidade(1);
    p->set_valorunitario(preco);
  }
  // The line totals come first because the document total is built from them. The discount step
  // then starts from a document whose totals already agree.
  dv::pedido::RecalculaTotaisDasLinhas(&doc);
  dv::pedido::CalculaTotalPedido(&doc);
  return doc;
}

::desconto::DescontoElegivel TodaAVenda(double pct, double fixo = 0) {
  ::desconto::DescontoElegivel e;
  e.set_id("promo-1");
  e.set_nome("DEZ POR CENTO");
  // Marks the promotion as applying to the whole sale, so it needs no itens entries. The per-line
  // cases fill itens instead.
  e.set_todos_os_itens(true);
  e.set_percentual_desconto(pct);
  e.set_valor_desconto(fixo);
  return e;
}

// The lines add up to 60 + 40 = 100, so the 10% promotion is worth 10. The payment discount of 2
// is added to it while the manual 5 is dropped, giving 12 off and a total of 88.
TEST(DescontosAutomaticos, WholeSalePromotionReplacesTheManualDiscount) {
  auto promocoes = std::make_shared<Promocoes>();
  promocoes->resposta = TodaAVenda(10);
  auto etapas = EtapasComDescontos(Com(promocoes));
  ::pedido::Pedido doc = Venda({{"p1", 60}, {"p2", 40}});
  doc.set_descontovalor(5);
  auto* pg = doc.add_pagamentos();
  pg->set_descontovalor(2);
  ASSERT_TRUE(etapas->AplicaDescontoAutomatico(Ctx(), doc).ok());
  EXPECT_DOUBLE_EQ(doc.descontovalor(), 12);
  EXPECT_EQ(doc.descontoaplicado().descontoid(), "promo-1");
  EXPECT_EQ(doc.descontoaplicado().descontonome(), "DEZ POR CENTO");
  EXPECT_DOUBLE_EQ(doc.descontoaplicado().valor(), 10);
  // A whole-sale promotion is recorded as one amount, with no shares per line.
  EXPECT_TRUE(doc.descontoaplicado().itens().empty());
  EXPECT_DOUBLE_EQ(doc.valortotal(), 88);
  const std::string id = doc.descontoaplicado().id();
  EXPECT_FALSE(id.empty());

  // Saved again unchanged: the same discounts and the same record.
  ASSERT_TRUE(etapas->AplicaDescontoAutomatico(Ctx(), doc).ok());
  // The 12 already on the document must not be taken for a manual discount and added again, nor
  // lower the base of the next calculation.
  EXPECT_DOUBLE_EQ(doc.descontovalor(), 12);
  EXPECT_DOUBLE_EQ(doc.valortotal(), 88);
  EXPECT_EQ(doc.descontoaplicado().id(), id);
  // The criteria the service saw: the lines' subtotals, the physical store,
  // "avista" and an unknown first purchase.
  const auto& c = promocoes->pedidos.back();
  // These criteria come from the second save, when 12 was already off the document. The value sent
  // is still 100, so it is the amount before discounts.
  EXPECT_EQ(c.valor_venda(), 100);
  EXPECT_EQ(c.itens_size(), 2);
  EXPECT_EQ(c.canal(), ::desconto::CANAL_VENDA_LOJA_FISICA);
  EXPECT_EQ(c.tabela_preco(), "avista");
  EXPECT_FALSE(c.has_primeira_compra());

  // Another promotion: a new record.
  promocoes->resposta.set_id("promo-2");
  ASSERT_TRUE(etapas->AplicaDescontoAutomatico(Ctx(), doc).ok());
  // The record is tied to the promotion id: the same promotion keeps its record, a different one
  // gets a new id even when the amounts are equal.
  EXPECT_NE(doc.descontoaplicado().id(), id);

  // No promotion any more: its share leaves; the rest stays.
  promocoes->resposta = ::desconto::DescontoElegivel();
  ASSERT_TRUE(etapas->AplicaDescontoAutomatico(Ctx(), doc).ok());
  // 12 less the promotion's 10 leaves the payment discount of 2. The manual 5 replaced earlier
  // does not come back.
  EXPECT_DOUBLE_EQ(doc.descontovalor(), 2);
  EXPECT_TRUE(doc.descontoaplicado().descontoid().empty());
}

TEST(DescontosAutomaticos, LinePromotionsSpreadWithoutRemainder) {
  // pct, unit and fixo are the three ways a promotion can state its discount. partes lists the
  // shares expected in the record, in line order, and total is their sum.
  struct Case {
    std::string nome;
    std::vector<std::pair<std::string, double>> linhas;
    double pct, unit, fixo;
    std::vector<double> partes;
    double total;
  };
  // A fixed 10 over three equal lines gives 3.33 each, and the missing cent is not handed out, so
  // 9.99 is recorded. A fixed 50 on lines of 10 and 20 stops at 30. Ten percent of 33.33 rounds to
  // 3.33, and p2 gets nothing because the promotion names p1. A line worth zero gets no share at
  // all, not a share of zero.
  const std::vector<Case> cases = {
      {"fixo dividido", {{"p1", 10}, {"p1", 10}, {"p1", 10}}, 0, 0, 10, {3.33, 3.33, 3.33}, 9.99},
      {"fixo acima da base", {{"p1", 10}, {"p1", 20}}, 0, 0, 50, {10, 20}, 30},
      {"percentual", {{"p1", 33.33}, {"p2", 10}}, 10, 0, 0, {3.33}, 3.33},
      {"linha sem base", {{"p1", 0}, {"p1", 10}}, 10, 0, 0, {1}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    auto promocoes = std::make_shared<Promocoes>();
    promocoes->resposta.set_id("promo-l");
    auto* it = promocoes->resposta.add_itens();
    it->set_item_id("p1");
    it->set_tipo_item(::desconto::TIPO_ITEM_POR_PRODUTO);
    it->set_percentual_desconto(c.pct);
    it->set_discount_value(c.unit);
    promocoes->resposta.set_valor_desconto(c.fixo);
    auto etapas = EtapasComDescontos(Com(promocoes));
    ::pedido::Pedido doc = Venda(c.linhas);
    // The second pass starts with the shares already on the lines. Equal results show they are
    // replaced and not piled up.
    for (int vez = 0; vez < 2; ++vez) {
      ASSERT_TRUE(etapas->AplicaDescontoAutomatico(Ctx(), doc).ok());
      std::vector<double> partes;
      for (const auto& p : doc.descontoaplicado().itens()) partes.push_back(p.valor());
      // Comparing whole vectors also checks how many shares there are, which the sum alone would
      // not show.
      EXPECT_EQ(partes, c.partes);
      EXPECT_DOUBLE_EQ(doc.descontoaplicado().valor(), c.total);
      double nasLinhas = 0;
      for (const auto& p : doc.produtos()) nasLinhas += p.descontovalor();
      // The amounts in the lines must match the record. Adding doubles can leave a tiny error,
      // hence the tolerance.
      EXPECT_NEAR(nasLinhas, c.total, 1e-9);
    }
  }
}

// Two off each of 3 units asks for 6. At 5/3 a unit the line is worth only 5, so the discount
// stops at 5; at 10/3 it is worth 10 and the full 6 fits.
TEST(DescontosAutomaticos, UnitDiscountIsCappedByTheLine) {
  for (auto [preco, esperado] :
       std::vector<std::pair<double, double>>{{5.0 / 3, 5}, {10.0 / 3, 6}}) {
    auto promocoes = std::make_shared<Promocoes>();
    promocoes->resposta.set_id("u");
    auto* it = promocoes->resposta.add_itens();
    it->set_item_id("p1");
    it->set_tipo_item(::desconto::TIPO_ITEM_POR_PRODUTO);
    it->set_discount_value(2);
    ::pedido::Pedido doc;
    doc.set_tipo("ped");
    doc.set_situacao("PENDENTE");
    auto* p = doc.add_produtos();
    p->set_id("l1");
    p->set_produtoid("p1");
    p->set_quantidade(3);
    p->set_valorunitario(preco);
    dv::pedido::RecalculaTotaisDasLinhas(&doc);
    dv::pedido::CalculaTotalPedido(&doc);
    ASSERT_TRUE(EtapasComDescontos(Com(promocoes))->AplicaDescontoAutomatico(Ctx(), doc).ok());
    EXPECT_DOUBLE_EQ(doc.produtos(0).descontovalor(), esperado);
  }
}

// The same 10% promotion is offered in each case, so only type, status and linked orders decide.
// Pending ped, os and cart documents get it; a quote, a closed order and an order with a linked
// one do not, and the call still returns ok.
TEST(DescontosAutomaticos, OnlyOpenSalesOrdersAndCartsGetThem) {
  struct Case {
    std::string tipo, situacao;
    bool vinculado;
    bool recebe;
  };
  const std::vector<Case> cases = {
      {"ped", "PENDENTE", false, true},  {"os", "PENDENTE", false, true},
      {"cart", "PENDENTE", false, true}, {"orc", "PENDENTE", false, false},
      {"ped", "FECHADO", false, false},  {"ped", "PENDENTE", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tipo + " " + c.situacao);
    auto promocoes = std::make_shared<Promocoes>();
    promocoes->resposta = TodaAVenda(10);
    ::pedido::Pedido doc = Venda({{"p1", 100}});
    doc.set_tipo(c.tipo);
    doc.set_situacao(c.situacao);
    // A blank entry is enough, since it is the presence of a linked order that counts here.
    if (c.vinculado) doc.add_pedidosvinculados();
    ASSERT_TRUE(EtapasComDescontos(Com(promocoes))->AplicaDescontoAutomatico(Ctx(), doc).ok());
    EXPECT_EQ(doc.descontoaplicado().descontoid().empty(), !c.recebe);
  }
}

TEST(DescontosAutomaticos, AnEmptySaleKeepsItsManualDiscountUntilAPromotionLeaves) {
  auto promocoes = std::make_shared<Promocoes>();
  ::pedido::Pedido doc = Venda({});
  // With no lines to add up, this product total is what the discounts work on: 200 less the manual
  // 20 gives 180, and 10% of it gives a promotion of 20.
  doc.set_valortotalproduto(200);
  doc.set_descontovalor(20);
  dv::pedido::CalculaTotalPedido(&doc);
  auto etapas = EtapasComDescontos(Com(promocoes));
  ASSERT_TRUE(etapas->AplicaDescontoAutomatico(Ctx(), doc).ok());
  EXPECT_DOUBLE_EQ(doc.descontovalor(), 20);
  EXPECT_DOUBLE_EQ(doc.valortotal(), 180);

  // A whole-sale promotion replaces it; once it leaves, only the payment
  // discounts stay.
  promocoes->resposta = TodaAVenda(10);
  doc.add_pagamentos()->set_descontovalor(2);
  ASSERT_TRUE(etapas->AplicaDescontoAutomatico(Ctx(), doc).ok());
  // 20 from the promotion plus 2 from the payment. The manual 20 is the same amount by
  // coincidence; had it been kept too, the result would be 42.
  EXPECT_DOUBLE_EQ(doc.descontovalor(), 22);
  promocoes->resposta = ::desconto::DescontoElegivel();
  ASSERT_TRUE(etapas->AplicaDescontoAutomatico(Ctx(), doc).ok());
  EXPECT_DOUBLE_EQ(doc.descontovalor(), 2);
}

// Only p1 counts, so the discount is 10% of 100 and not of 150. The line with a promotional price
// is also left out of the criteria sent to the service.
TEST(DescontosAutomaticos, PromotionalPricesStayOutOfTheBase) {
  auto promocoes = std::make_shared<Promocoes>();
  promocoes->resposta = TodaAVenda(10);
  ::pedido::Pedido doc = Venda({{"p1", 100}, {"p2", 50}});
  doc.mutable_produtos(1)->set_precopromocionalaplicado(true);
  ASSERT_TRUE(EtapasComDescontos(Com(promocoes))->AplicaDescontoAutomatico(Ctx(), doc).ok());
  EXPECT_DOUBLE_EQ(doc.descontoaplicado().valor(), 10);
  EXPECT_EQ(promocoes->pedidos.back().itens_size(), 1);
}

TEST(DescontosAutomaticos, FirstPurchaseIsLookedUpWhenAsked) {
  auto promocoes = std::make_shared<Promocoes>();
  promocoes->perguntaPrimeiraCompra = true;
  promocoes->resposta = TodaAVenda(10);
  dv::pedido::DependenciasDosDescontos d;
  d.descontos = promocoes;
  // The store starts with no orders, so the lookup finds no earlier purchase and the answer is
  // true.
  d.pedidos = std::make_shared<dv::dao::dummy::DummyCrud>(::pedido::Pedido::descriptor());
  ::pedido::Pedido doc = Venda({{"p1", 100}});
  doc.mutable_pessoa()->set_id("cli");
  ASSERT_TRUE(EtapasComDescontos(d)->AplicaDescontoAutomatico(Ctx(), doc).ok());
  // An assertion that stops the test, because the next lines index the second request and would
  // read past the end without it.
  ASSERT_EQ(promocoes->pedidos.size(), 2u);
  EXPECT_TRUE(promocoes->pedidos[1].has_primeira_compra());
  EXPECT_TRUE(promocoes->pedidos[1].primeira_compra());
  EXPECT_DOUBLE_EQ(doc.descontoaplicado().valor(), 10);
}

}  // namespace
