// The money rules of a product: worked examples of the price formation and
// the margin conversion, the history, the sheet cost and the repricing.
#include "apps/estoque/produto/precos.h"

#include <gtest/gtest.h>

namespace dv::produto {
namespace {

using ::produto::Produto;

// `esperado` is filled by position, in the field order of `Precos`: total cost, cost price,
// profit, taxes, then the sale, term and wholesale prices. Swapping fields of `Precos` would still
// compile and would shift the expected numbers.
struct CasoDePreco {
  const char* nome;
  Produto produto;
  ParametrosDeVenda parametros;
  Precos esperado;
};

// A 0 here stands for a field not filled in: `Com(0, 10, 50)` is priced from the cost 10, while
// `Com(20, 15, 0)` is priced from the last purchase 20.
Produto Com(double ultimaCompra, double custo, double lucro) {
  Produto p;
  p.set_precoultimacompra(ultimaCompra);
  p.set_precocusto(custo);
  p.set_margemlucro(lucro);
  return p;
}

// Taxes are worked out inside the price, one rate at a time. At 18 % on 15, 15 / 0.82 = 18.29, so
// the tax is 3.29. With 12 % and 10 % on 20, each rate is taken on 20 alone: 2.73 + 2.22 = 4.95. A
// rate of 100 would divide by zero, so it adds nothing, and neither does one of -5.
TEST(CalculaPrecos, WorkedExamples) {
  // Freight and rate difference are amounts, not percentages: 20 + 1 (5 %) + 0.4 (2 %) + 1 + 0.5 =
  // 22.9. The 10 % cost margin makes that 25.19, the 30 % profit on it is 7.56 and the sale price
  // 32.75; 10 % more gives the term price, 5 % less the wholesale one.
  Produto comFrete = Com(20, 15, 0);
  comFrete.set_custofrete(1);
  comFrete.set_custodiferencaaliquota(0.5);
  // 0.5 means half a percent, which is 0.05 on a cost of 10, not a 50 % margin.
  Produto margemPequena = Com(0, 10, 0.5);
  const CasoDePreco casos[] = {
      {"ICMS por dentro",
       Com(0, 10, 50),
       {.aliquotaIcms = 18},
       {10, 10, 5, 3.29, 18.29, 18.29, 18.29}},
      {"última compra, frete e padrões",
       comFrete,
       {.margemLucro = 30,
        .margemCusto = 10,
        .margemComissao = 5,
        .margemOutrasDespesas = 2,
        .margemAprazo = 10,
        .descontoAtacado = 5},
       {22.9, 25.19, 7.56, 0, 32.75, 36.02, 31.11}},
      {"ICMS e IPI",
       Com(0, 10, 100),
       {.aliquotaIcms = 12, .aliquotaIpi = 10},
       {10, 10, 10, 4.95, 24.95, 24.95, 24.95}},
      {"alíquota de 100 não soma imposto",
       Com(0, 10, 0),
       {.aliquotaIcms = 100, .aliquotaIpi = -5},
       {10, 10, 0, 0, 10, 10, 10}},
      {"margem 0 do produto toma o padrão",
       Com(0, 10, 0),
       {.margemLucro = 30},
       {10, 10, 3, 0, 13, 13, 13}},
      {"margem 0.5 do produto vence o padrão",
       margemPequena,
       {.margemLucro = 30},
       {10, 10, 0.05, 0, 10.05, 10.05, 10.05}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const Precos r = CalculaPrecos(c.produto, c.parametros);
    // `EXPECT_DOUBLE_EQ` allows only a few units in the last place, so the two-decimal figures
    // also prove that results come out rounded: 18.2927 would fail against 18.29.
    EXPECT_DOUBLE_EQ(r.custoTotal, c.esperado.custoTotal);
    EXPECT_DOUBLE_EQ(r.precoCusto, c.esperado.precoCusto);
    EXPECT_DOUBLE_EQ(r.lucro, c.esperado.lucro);
    EXPECT_DOUBLE_EQ(r.impostos, c.esperado.impostos);
    EXPECT_DOUBLE_EQ(r.precoVenda, c.esperado.precoVenda);
    EXPECT_DOUBLE_EQ(r.precoAprazo, c.esperado.precoAprazo);
    EXPECT_DOUBLE_EQ(r.precoAtacado, c.esperado.precoAtacado);
  }
}

TEST(CalculaPrecos, CommissionAndOtherExpensesEnterTheCost) {
  Produto p = Com(20, 0, 0);
  // Both percentages are taken on 20; compounding them would give 21.42.
  const Precos r = CalculaPrecos(p, {.margemComissao = 5, .margemOutrasDespesas = 2});
  EXPECT_DOUBLE_EQ(r.custoTotal, 21.4);  // 20 + 1 + 0.4
}

TEST(MargemSobreCustoEquivalente, Table) {
  // m / (100 - m) × 100, rounded to two decimals: 20 / 80 gives 25 and 33 / 67 gives 49.25. 100
  // would divide by zero and 150 would turn negative, hence the 0.
  const std::pair<double, double> casos[] = {{20, 25}, {50, 100}, {33, 49.25}, {100, 0},
                                             {0, 0},   {-5, 0},   {150, 0}};
  for (auto [sobreVenda, sobreCusto] : casos) {
    EXPECT_DOUBLE_EQ(MargemSobreCustoEquivalente(sobreVenda), sobreCusto) << sobreVenda;
  }
}

TEST(AddHistoricoCusto, OnlyARealChangeGoesToTheFront) {
  Produto p;
  p.set_precocusto(10);
  // The history entry takes its user from these two product fields.
  p.set_userid("u1");
  p.set_username("ANA");
  AddHistoricoCusto(p, 10);
  AddHistoricoCusto(p, 0);
  AddHistoricoCusto(p, -3);
  EXPECT_EQ(p.historicopreco_size(), 0);

  // The entry reads its previous cost from `precocusto`, so the call must come before the new cost
  // is stored; the other way round, 12 would equal the current cost and leave no entry.
  AddHistoricoCusto(p, 12);
  p.set_precocusto(12);  // what the incoming note does right after
  AddHistoricoCusto(p, 15);
  ASSERT_EQ(p.historicopreco_size(), 2);
  const auto& novo = p.historicopreco(0);
  EXPECT_EQ(novo.tipo_preco(), "Custo");
  EXPECT_DOUBLE_EQ(novo.valor(), 15);
  EXPECT_DOUBLE_EQ(novo.preco_anterior(), 12);
  EXPECT_EQ(novo.userid(), "u1");
  EXPECT_EQ(novo.usernome(), "ANA");
  EXPECT_TRUE(novo.has_data());
  EXPECT_DOUBLE_EQ(p.historicopreco(1).valor(), 12);
  EXPECT_DOUBLE_EQ(p.historicopreco(1).preco_anterior(), 10);
  // The cost fields are the caller's to set.
  EXPECT_DOUBLE_EQ(p.precocusto(), 12);
}

TEST(AddHistoricoPreco, KindAndNoEntryWithoutChange) {
  Produto p;
  AddHistoricoPreco(p, "A Vista", 5, 5);
  EXPECT_EQ(p.historicopreco_size(), 0);
  // A price falling to 0 is a change and is recorded, whereas `AddHistoricoCusto` ignores a 0.
  AddHistoricoPreco(p, "A Prazo", 5, 0);
  ASSERT_EQ(p.historicopreco_size(), 1);
  EXPECT_EQ(p.historicopreco(0).tipo_preco(), "A Prazo");
  EXPECT_DOUBLE_EQ(p.historicopreco(0).valor(), 0);
}

// The lines are worth 2 × 3 + 1 × 1.5 = 7.5, the figure that the yield then divides.
Produto Ficha(double rendimento) {
  Produto p;
  p.set_id("ficha");
  p.set_composto(true);
  p.set_composicaofixa(true);
  p.set_rendimento(rendimento);
  auto* a = p.add_composicao();
  a->set_item_id("a");
  a->set_quantidade(2);
  a->set_valor_unitario(3);
  a->set_total(99);  // neither the stored total nor the loss enters the cost
  a->set_perda_percentual(50);
  auto* b = p.add_composicao();
  b->set_item_id("b");
  b->set_quantidade(1);
  b->set_valor_unitario(1.5);
  return p;
}

TEST(CustoDaFicha, PerUnitOfYield) {
  EXPECT_DOUBLE_EQ(CustoDaFicha(Ficha(3)), 2.5);
  // A yield of 0 counts as 1 instead of dividing by zero.
  EXPECT_DOUBLE_EQ(CustoDaFicha(Ficha(0)), 7.5);
  EXPECT_DOUBLE_EQ(CustoDaFicha(Produto()), 0);
}

TEST(CustoParaFicha, Table) {
  struct Caso {
    const char* nome;
    bool composto, fixa, manual;
    double composicao, custo, medio, esperado;
  };
  // The first value above 0 wins, in this order: sheet cost of a fixed composition, cost of a
  // manual-cost product, average cost, plain cost. A sheet that is not fixed is passed over, so
  // its 7 gives way to the average 6.
  const Caso casos[] = {
      {"ficha fixa", true, true, false, 7, 5, 6, 7},
      {"ficha não fixa", true, false, false, 7, 5, 6, 6},
      {"ficha sem custo", true, true, false, 0, 5, 0, 5},
      {"custo manual", false, false, true, 0, 5, 6, 5},
      {"custo manual zerado", false, false, true, 0, 0, 6, 6},
      {"custo médio", false, false, false, 0, 5, 6, 6},
      {"custo", false, false, false, 0, 5, 0, 5},
  };
  for (const auto& c : casos) {
    Produto p;
    p.set_composto(c.composto);
    p.set_composicaofixa(c.fixa);
    p.set_customanual(c.manual);
    p.set_precocomposicao(c.composicao);
    p.set_precocusto(c.custo);
    p.set_customedio(c.medio);
    EXPECT_DOUBLE_EQ(CustoParaFicha(&p), c.esperado) << c.nome;
  }
  EXPECT_DOUBLE_EQ(CustoParaFicha(nullptr), 0);
}

TEST(AplicaCustoDaFicha, ACostFollowingTheSheetFollowsItAPurchasedOneStays) {
  // The cost followed the sheet (10): a component change to 12 moves it.
  Produto segue = Ficha(1);
  segue.mutable_composicao(0)->set_valor_unitario(4.25);  // 2 × 4.25 + 1.5 = 10
  // There was no sheet cost before, so on input this counts as a changed sheet and the 10 goes to
  // the cost fields too. Cost and sheet cost now agree, which the propagation below relies on.
  AplicaCustoDaFicha(segue, /*entrada=*/true);
  EXPECT_DOUBLE_EQ(segue.precocusto(), 10);
  EXPECT_TRUE(AplicaCustoNaFicha(segue, "a", 5.25));  // 2 × 5.25 + 1.5 = 12
  EXPECT_DOUBLE_EQ(segue.composicao(0).total(), 10.5);
  EXPECT_FALSE(AplicaCustoNaFicha(segue, "a", 5.25));
  AplicaCustoDaFicha(segue, /*entrada=*/false);
  EXPECT_DOUBLE_EQ(segue.precocomposicao(), 12);
  EXPECT_DOUBLE_EQ(segue.precocusto(), 12);
  EXPECT_DOUBLE_EQ(segue.customedio(), 12);

  // A purchase set 15: the propagation keeps it.
  Produto comprado = segue;
  comprado.set_precocusto(15);
  comprado.set_customedio(15);
  // 2 × 5.25 + 3.5 = 14. Only the sheet cost moves, since the purchased 15 did not match the
  // sheet's earlier 12.
  AplicaCustoNaFicha(comprado, "b", 3.5);  // 14
  AplicaCustoDaFicha(comprado, /*entrada=*/false);
  EXPECT_DOUBLE_EQ(comprado.precocomposicao(), 14);
  EXPECT_DOUBLE_EQ(comprado.customedio(), 15);
  // On input (a screen edited the sheet) a changed sheet wins.
  AplicaCustoNaFicha(comprado, "b", 5.5);  // 16
  AplicaCustoDaFicha(comprado, /*entrada=*/true);
  EXPECT_DOUBLE_EQ(comprado.precocusto(), 16);
  EXPECT_DOUBLE_EQ(comprado.customedio(), 16);

  Produto manual = Ficha(1);
  // A manual cost stays put even on input; only `precoComposicao` takes the sheet's 7.5.
  manual.set_customanual(true);
  manual.set_precocusto(3);
  AplicaCustoDaFicha(manual, /*entrada=*/true);
  EXPECT_DOUBLE_EQ(manual.precocomposicao(), 7.5);
  EXPECT_DOUBLE_EQ(manual.precocusto(), 3);
}

TEST(Reprecificacao, MarginsAndCostAdjustment) {
  ::produto::ReprecificacaoConjunta r;
  r.set_margemsobrevenda(20);
  r.set_reajustecustopercentual(-10);
  r.set_margemcomissao(-1);
  r.set_margemcusto(4);
  // There is no last purchase price, so the -10 % is applied to the cost 50 and the resulting 45
  // is stored as the last purchase price. `precocusto` keeps its 50 until `RecalculaPrecos` runs.
  Produto p = Com(0, 50, 30);
  p.set_margem_comissao(2);
  AplicaMargens(p, r);
  EXPECT_DOUBLE_EQ(p.margemlucro(), 25);
  EXPECT_DOUBLE_EQ(p.precoultimacompra(), 45);
  EXPECT_DOUBLE_EQ(p.precocusto(), 50);
  EXPECT_DOUBLE_EQ(p.margem_custo(), 4);
  EXPECT_DOUBLE_EQ(p.margem_comissao(), 2);  // 0 or below leaves it

  r.set_margemlucro(40);  // an explicit margin wins over the one on sale
  EXPECT_DOUBLE_EQ(MargemDeLucroDaReprecificacao(r), 40);

  // With neither a cost nor a last purchase there is nothing to adjust.
  Produto semBase;
  AplicaMargens(semBase, r);
  EXPECT_DOUBLE_EQ(semBase.precoultimacompra(), 0);
}

TEST(Reprecificacao, RecalculaFromTheAdjustedCostAndListsProductsWithoutCost) {
  // The last purchase 45 wins over the cost 50 and becomes the new cost; a 100 % margin gives 90,
  // then 99 on term and 81 wholesale. `a` has no entry in the rates, so its old tax amounts are
  // cleared.
  Produto a = Com(45, 50, 100);
  a.set_id("a");
  a.set_custoicms(1);
  a.set_custoipi(2);
  Produto semCusto;
  semCusto.set_id("s");
  semCusto.set_nome("SEM CUSTO");
  semCusto.set_valorunitario(7);
  Produto b = Com(0, 10, 100);
  b.set_id("b");
  std::vector<Produto> produtos = {a, semCusto, b};
  const auto lista = RecalculaPrecos(produtos, {.margemAprazo = 10, .descontoAtacado = 10},
                                     {{"b", {.icms = 12, .ipi = 10}}});
  EXPECT_EQ(lista, std::vector<std::string>{"SEM CUSTO"});
  EXPECT_DOUBLE_EQ(produtos[0].precocusto(), 45);
  EXPECT_DOUBLE_EQ(produtos[0].valorunitario(), 90);
  EXPECT_DOUBLE_EQ(produtos[0].precovendaaprazo(), 99);
  EXPECT_DOUBLE_EQ(produtos[0].precovendaatacado(), 81);
  EXPECT_DOUBLE_EQ(produtos[0].custoicms(), 0);
  EXPECT_DOUBLE_EQ(produtos[0].custoipi(), 0);
  EXPECT_DOUBLE_EQ(produtos[1].valorunitario(), 7);
  EXPECT_DOUBLE_EQ(produtos[2].valorunitario(), 24.95);
}

}  // namespace
}  // namespace dv::produto
