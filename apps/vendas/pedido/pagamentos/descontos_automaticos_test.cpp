// The automatic discounts of an open document, with a discount service that
// answers what each case sets: the order promotions, payment-method and
// manual discounts combine in, the spread over lines, and that an unchanged
// document keeps its discounts save after save.
#include "apps/vendas/pedido/pagamentos/descontos_automaticos.h"

#include <gtest/gtest.h>

#include "apps/vendas/pedido/calculos.h"
#include "dao/dummy/dummy.h"

namespace {

using dv::Context;
using dv::pedido::EtapasComDescontos;

class Promocoes final : public dv::pedido::DescontoClient {
 public:
  ::desconto::DescontoElegivel resposta;
  bool perguntaPrimeiraCompra = false;
  mutable std::vector<::desconto::Criterio> pedidos;
  absl::StatusOr<::desconto::GetDescontoResponse> GetDesconto(
      const Context&, const ::desconto::GetDescontoRequest& req) const override {
    pedidos.push_back(req.criterio());
    ::desconto::GetDescontoResponse r;
    if (perguntaPrimeiraCompra && !req.criterio().has_primeira_compra()) {
      r.set_precisa_primeira_compra(true);
      return r;
    }
    *r.mutable_desconto_elegivel() = resposta;
    return r;
  }
  // Coupons: the answer of each validation, in turn (the last one repeats).
  std::vector<absl::StatusOr<::desconto::ValidateCouponResponse>> cupom;
  mutable std::vector<::desconto::ValidateCouponRequest> validacoes;
  mutable std::vector<::desconto::UseCouponRequest> usos;
  mutable std::vector<::desconto::ReleaseCouponRequest> liberacoes;
  absl::StatusOr<::desconto::ValidateCouponResponse> ValidateCoupon(
      const Context&, const ::desconto::ValidateCouponRequest& req) const override {
    validacoes.push_back(req);
    if (cupom.empty()) return absl::UnimplementedError("method ValidateCoupon not implemented");
    return cupom[std::min(validacoes.size(), cupom.size()) - 1];
  }
  absl::StatusOr<::desconto::UseCouponResponse> UseCoupon(
      const Context&, const ::desconto::UseCouponRequest& req) const override {
    usos.push_back(req);
    return absl::FailedPreconditionError("Cupom já foi utilizado o máximo de vezes permitido");
  }
  absl::StatusOr<::desconto::ReleaseCouponResponse> ReleaseCoupon(
      const Context&, const ::desconto::ReleaseCouponRequest& req) const override {
    liberacoes.push_back(req);
    return absl::UnimplementedError("method ReleaseCoupon not implemented");
  }
};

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
    p->set_id("l" + std::to_string(++n));
    p->set_produtoid(produto);
    p->set_quantidade(1);
    p->set_valorunitario(preco);
  }
  dv::pedido::RecalculaTotaisDasLinhas(&doc);
  dv::pedido::CalculaTotalPedido(&doc);
  return doc;
}

::desconto::DescontoElegivel TodaAVenda(double pct, double fixo = 0) {
  ::desconto::DescontoElegivel e;
  e.set_id("promo-1");
  e.set_nome("DEZ POR CENTO");
  e.set_todos_os_itens(true);
  e.set_percentual_desconto(pct);
  e.set_valor_desconto(fixo);
  return e;
}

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
  EXPECT_TRUE(doc.descontoaplicado().itens().empty());
  EXPECT_DOUBLE_EQ(doc.valortotal(), 88);
  const std::string id = doc.descontoaplicado().id();
  EXPECT_FALSE(id.empty());

  // Saved again unchanged: the same discounts and the same record.
  ASSERT_TRUE(etapas->AplicaDescontoAutomatico(Ctx(), doc).ok());
  EXPECT_DOUBLE_EQ(doc.descontovalor(), 12);
  EXPECT_DOUBLE_EQ(doc.valortotal(), 88);
  EXPECT_EQ(doc.descontoaplicado().id(), id);
  // The criteria the service saw: the lines' subtotals, the physical store,
  // "avista" and an unknown first purchase.
  const auto& c = promocoes->pedidos.back();
  EXPECT_EQ(c.valor_venda(), 100);
  EXPECT_EQ(c.itens_size(), 2);
  EXPECT_EQ(c.canal(), ::desconto::CANAL_VENDA_LOJA_FISICA);
  EXPECT_EQ(c.tabela_preco(), "avista");
  EXPECT_FALSE(c.has_primeira_compra());

  // Another promotion: a new record.
  promocoes->resposta.set_id("promo-2");
  ASSERT_TRUE(etapas->AplicaDescontoAutomatico(Ctx(), doc).ok());
  EXPECT_NE(doc.descontoaplicado().id(), id);

  // No promotion any more: its share leaves; the rest stays.
  promocoes->resposta = ::desconto::DescontoElegivel();
  ASSERT_TRUE(etapas->AplicaDescontoAutomatico(Ctx(), doc).ok());
  EXPECT_DOUBLE_EQ(doc.descontovalor(), 2);
  EXPECT_TRUE(doc.descontoaplicado().descontoid().empty());
}

TEST(DescontosAutomaticos, LinePromotionsSpreadWithoutRemainder) {
  struct Case {
    std::string nome;
    std::vector<std::pair<std::string, double>> linhas;
    double pct, unit, fixo;
    std::vector<double> partes;
    double total;
  };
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
    for (int vez = 0; vez < 2; ++vez) {
      ASSERT_TRUE(etapas->AplicaDescontoAutomatico(Ctx(), doc).ok());
      std::vector<double> partes;
      for (const auto& p : doc.descontoaplicado().itens()) partes.push_back(p.valor());
      EXPECT_EQ(partes, c.partes);
      EXPECT_DOUBLE_EQ(doc.descontoaplicado().valor(), c.total);
      double nasLinhas = 0;
      for (const auto& p : doc.produtos()) nasLinhas += p.descontovalor();
      EXPECT_NEAR(nasLinhas, c.total, 1e-9);
    }
  }
}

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
    if (c.vinculado) doc.add_pedidosvinculados();
    ASSERT_TRUE(EtapasComDescontos(Com(promocoes))->AplicaDescontoAutomatico(Ctx(), doc).ok());
    EXPECT_EQ(doc.descontoaplicado().descontoid().empty(), !c.recebe);
  }
}

TEST(DescontosAutomaticos, AnEmptySaleKeepsItsManualDiscountUntilAPromotionLeaves) {
  auto promocoes = std::make_shared<Promocoes>();
  ::pedido::Pedido doc = Venda({});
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
  EXPECT_DOUBLE_EQ(doc.descontovalor(), 22);
  promocoes->resposta = ::desconto::DescontoElegivel();
  ASSERT_TRUE(etapas->AplicaDescontoAutomatico(Ctx(), doc).ok());
  EXPECT_DOUBLE_EQ(doc.descontovalor(), 2);
}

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
  d.pedidos = std::make_shared<dv::dao::dummy::DummyCrud>(::pedido::Pedido::descriptor());
  ::pedido::Pedido doc = Venda({{"p1", 100}});
  doc.mutable_pessoa()->set_id("cli");
  ASSERT_TRUE(EtapasComDescontos(d)->AplicaDescontoAutomatico(Ctx(), doc).ok());
  ASSERT_EQ(promocoes->pedidos.size(), 2u);
  EXPECT_TRUE(promocoes->pedidos[1].has_primeira_compra());
  EXPECT_TRUE(promocoes->pedidos[1].primeira_compra());
  EXPECT_DOUBLE_EQ(doc.descontoaplicado().valor(), 10);
}

}  // namespace

// ---- coupons -------------------------------------------------------------------

::desconto::ValidateCouponResponse Aceito(::desconto::DescontoElegivel e) {
  ::desconto::ValidateCouponResponse r;
  r.set_valid(true);
  r.set_cupom_id("cupom-1");
  *r.mutable_desconto_elegivel() = std::move(e);
  return r;
}

::desconto::ValidateCouponResponse Recusado(const std::string& motivo) {
  ::desconto::ValidateCouponResponse r;
  r.set_message(motivo);
  return r;
}

::desconto::DescontoElegivel NosItens(std::vector<std::string> ids, double fixo,
                                      double unitario = 0) {
  ::desconto::DescontoElegivel e;
  e.set_id("cupom-1");
  e.set_valor_desconto(fixo);
  for (const auto& id : ids) {
    auto* it = e.add_itens();
    it->set_item_id(id);
    it->set_tipo_item(::desconto::TIPO_ITEM_POR_PRODUTO);
    it->set_discount_value(unitario);
  }
  return e;
}

TEST(Cupons, AFixedValueIsSpreadOverTheLinesWithoutCarryingCents) {
  auto promocoes = std::make_shared<Promocoes>();
  promocoes->cupom = {Aceito(NosItens({"A", "B", "C"}, 10))};
  auto doc = Venda({{"A", 10}, {"B", 10}, {"C", 10}});
  doc.mutable_cupomaplicado()->set_codigo("DEZ");
  auto etapas = EtapasComDescontos(Com(promocoes));
  for (int vez = 0; vez < 2; ++vez) {
    SCOPED_TRACE(vez);
    ASSERT_TRUE(etapas->AplicaDescontoAutomatico(Ctx(), doc).ok());
    EXPECT_DOUBLE_EQ(doc.cupomaplicado().valor(), 9.99);
    ASSERT_EQ(doc.cupomaplicado().itens_size(), 3);
    for (const auto& p : doc.produtos()) EXPECT_DOUBLE_EQ(p.descontovalor(), 3.33);
    EXPECT_DOUBLE_EQ(doc.valortotal(), 20.01);
    EXPECT_EQ(doc.cupomaplicado().cupomid(), "cupom-1");
  }
  // Each check sees the sale as it stands before the coupon's own discount.
  EXPECT_DOUBLE_EQ(promocoes->validacoes.back().criterio().valor_venda(), 30);
  EXPECT_FALSE(promocoes->validacoes.back().tem_desconto_aplicado());
}

TEST(Cupons, UnitDiscountsAndCaps) {
  struct Caso {
    double base, fixo, unitario, want;
  };
  // A line of three units: 2,00 a unit is capped at the line's base, and a
  // fixed value above the base gives the whole base.
  for (const Caso& c : std::vector<Caso>{{5, 0, 2, 5}, {10, 0, 2, 6}, {30, 50, 0, 30}}) {
    SCOPED_TRACE(c.base);
    auto doc = Venda({{"A", 10}});
    doc.mutable_produtos(0)->set_quantidade(3);
    dv::pedido::RecalculaTotaisDasLinhas(&doc);
    doc.mutable_produtos(0)->set_valortotal(c.base);
    double soma = 0;
    auto e = NosItens({"A"}, c.fixo, c.unitario);
    dv::pedido::ConcedeNasLinhas(doc, e.itens(), true, c.fixo, &soma);
    EXPECT_DOUBLE_EQ(soma, c.want);
    EXPECT_DOUBLE_EQ(doc.produtos(0).descontovalor(), c.want);
  }
}

TEST(Cupons, ARefusedCouponLeavesTheSaleAndTheWriteGoesOn) {
  struct Caso {
    const char* nome;
    absl::StatusOr<::desconto::ValidateCouponResponse> resposta;
    bool escritaOk;
  };
  const std::vector<Caso> casos = {
      {"recusa", Recusado("Este cupom expirou"), true},
      {"regra de negócio", absl::FailedPreconditionError("Cupom inválido"), true},
      {"falha do serviço", absl::UnavailableError("fora do ar"), false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto promocoes = std::make_shared<Promocoes>();
    promocoes->cupom = {Aceito(TodaAVenda(10)), c.resposta};
    auto doc = Venda({{"A", 100}});
    doc.mutable_cupomaplicado()->set_codigo("DEZ");
    auto etapas = EtapasComDescontos(Com(promocoes));
    ASSERT_TRUE(etapas->AplicaDescontoAutomatico(Ctx(), doc).ok());
    EXPECT_DOUBLE_EQ(doc.descontovalor(), 10);
    EXPECT_DOUBLE_EQ(doc.valortotal(), 90);
    EXPECT_EQ(etapas->AplicaDescontoAutomatico(Ctx(), doc).ok(), c.escritaOk);
    if (!c.escritaOk) continue;
    EXPECT_FALSE(doc.has_cupomaplicado());
    EXPECT_DOUBLE_EQ(doc.descontovalor(), 0);
    EXPECT_DOUBLE_EQ(doc.valortotal(), 100);
  }
}

TEST(Cupons, TheFirstPurchaseIsAskedOnceAndTheCouponIsValidatedAgain) {
  auto promocoes = std::make_shared<Promocoes>();
  ::desconto::ValidateCouponResponse pergunta;
  pergunta.set_precisa_primeira_compra(true);
  promocoes->cupom = {pergunta, Aceito(TodaAVenda(10))};
  auto doc = Venda({{"A", 100}});
  doc.mutable_pessoa()->set_id("cli");
  doc.mutable_pessoa()->set_cpfcnpj("123.456.789-09");
  doc.mutable_cupomaplicado()->set_codigo("PRIMEIRA");
  auto d = Com(promocoes);
  d.pedidos = std::make_shared<dv::dao::dummy::DummyCrud>(::pedido::Pedido::descriptor());
  ASSERT_TRUE(EtapasComDescontos(d)->AplicaDescontoAutomatico(Ctx(), doc).ok());
  ASSERT_EQ(promocoes->validacoes.size(), 2u);
  EXPECT_FALSE(promocoes->validacoes[0].criterio().has_primeira_compra());
  EXPECT_TRUE(promocoes->validacoes[1].criterio().primeira_compra());
  EXPECT_EQ(promocoes->validacoes[1].cpf_cnpj(), "123.456.789-09");
  EXPECT_DOUBLE_EQ(doc.cupomaplicado().valor(), 10);
}

TEST(Cupons, ClosingUsesOnlyAGivenCouponAndCancellingAlwaysAsks) {
  auto promocoes = std::make_shared<Promocoes>();
  auto doc = Venda({{"A", 100}});
  doc.set_numero(42);
  doc.mutable_cupomaplicado()->set_codigo("DEZ");
  dv::pedido::ConsomeCupom(Ctx(), promocoes.get(), doc);
  EXPECT_TRUE(promocoes->usos.empty());
  dv::pedido::LiberaCupomNoCancelamento(Ctx(), promocoes.get(), doc);
  EXPECT_EQ(promocoes->liberacoes.size(), 1u);

  doc.mutable_cupomaplicado()->set_valor(10);
  // A refused use is only logged.
  dv::pedido::ConsomeCupom(Ctx(), promocoes.get(), doc);
  ASSERT_EQ(promocoes->usos.size(), 1u);
  EXPECT_EQ(promocoes->usos[0].order_id(), "v1");
  EXPECT_EQ(promocoes->usos[0].order_number(), "42");
  EXPECT_DOUBLE_EQ(promocoes->usos[0].discount_value(), 10);
  dv::pedido::ConsomeCupom(Ctx(), nullptr, doc);
  dv::pedido::LiberaCupomNoCancelamento(Ctx(), nullptr, doc);
}
