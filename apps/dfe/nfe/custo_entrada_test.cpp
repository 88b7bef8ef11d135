// Cost of an incoming item and the suggested sale prices.
#include "apps/dfe/nfe/custo_entrada.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dv::nfe {
namespace {

using ::nfe::ItemModel;
using ::nfe::Nfe;

// Each case prepares a note and an item and gives the expected unit cost, rate difference and
// freight per stock unit.
TEST(CustoDeEntrada, UnitCostDifferenceAndShares) {
  ::config::Config cfg;
  cfg.set_end_uf("SP");
  cfg.mutable_dfe()->set_aliq_icms_calc_dif(18);
  struct Case {
    std::string nome;
    std::function<void(Nfe&, ItemModel&)> prepara;
    double custoUnitario, diferenca, frete;
  } cases[] = {
      {"caixas de 12",
       [](Nfe&, ItemModel& i) {
         i.set_quantidade(10);
         i.set_conversaofator(12);
         i.set_total(240);
       },
       2, 0, 0},
      {"ICMS ST por unidade",
       [](Nfe&, ItemModel& i) {
         i.set_quantidade(10);
         i.set_conversaofator(12);
         i.set_total(240);
         i.mutable_impostos()->mutable_icms()->set_cst("60");
         // The tax is for the whole line: 24 over 10 boxes is 2.4, and over 12 units each is 0.2.
         i.mutable_impostos()->mutable_icms()->set_stvalor(24);
       },
       2, 0.2, 0},
      {"diferença de alíquota de outro estado",
       [](Nfe& n, ItemModel& i) {
         n.mutable_pessoa()->set_enduf("PR");
         i.set_quantidade(1);
         i.set_total(10);
         // The company's 18 less the supplier's 12 leaves 6 percent of the unit cost of 10.
         i.mutable_impostos()->mutable_icms()->set_aliquota(12);
       },
       10, 0.6, 0},
      {"alíquota do fornecedor acima da da empresa",
       [](Nfe& n, ItemModel& i) {
         n.mutable_pessoa()->set_enduf("PR");
         i.set_quantidade(1);
         i.set_total(10);
         // 18 less 20 would be negative, so the difference stops at zero.
         i.mutable_impostos()->mutable_icms()->set_aliquota(20);
       },
       10, 0, 0},
      {"frete da nota repartido",
       [](Nfe& n, ItemModel& i) {
         // The two products added here and the item itself, added in the loop, make three: 30 / 3
         // is 10, and over 4 units 2.5.
         n.set_valor_frete(30);
         n.add_produtos();
         n.add_produtos();
         i.set_quantidade(4);
         i.set_total(40);
       },
       10, 0, 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    Nfe nota;
    // The same state as the company's by default, so only the cases that change it can reach the
    // rate difference.
    nota.mutable_pessoa()->set_enduf("SP");
    ItemModel item;
    c.prepara(nota, item);
    *nota.add_produtos() = item;
    // The results are read from item; the copy inside the note only makes up the number of
    // products.
    NfeEntradaItemCalculaCusto(&cfg, nota, item, nullptr);
    EXPECT_DOUBLE_EQ(item.custounitario(), c.custoUnitario);
    EXPECT_DOUBLE_EQ(item.diferencaaliquotavalor(), c.diferenca);
    EXPECT_DOUBLE_EQ(item.custofrete(), c.frete);
  }
  // A note without items divides nothing.
  Nfe vazia;
  vazia.set_valor_frete(30);
  ItemModel item;
  item.set_quantidade(1);
  item.set_total(10);
  // Also covers a null configuration and a null product: the margins stay at zero and the cost
  // equals the unit cost.
  NfeEntradaItemCalculaCusto(nullptr, vazia, item, nullptr);
  EXPECT_DOUBLE_EQ(item.custofrete(), 0);
  EXPECT_DOUBLE_EQ(item.custo(), 10);
}

TEST(CustoDeEntrada, SalePrices) {
  ItemModel item;
  item.set_custo(10);
  item.set_margemlucro(50);
  item.set_vendamargemaprazo(10);
  item.set_vendamargematacado(5);
  // 10 plus 50 percent is 15; from there 10 percent more gives 16.5 and 5 percent less gives
  // 14.25.
  CalculaPrecosVendaGrpc(item);
  EXPECT_DOUBLE_EQ(item.vendaprecoavista(), 15);
  EXPECT_DOUBLE_EQ(item.vendaprecoaprazo(), 16.5);
  EXPECT_DOUBLE_EQ(item.vendaprecoatacado(), 14.25);

  item.set_produto_id("p1");
  item.set_custoicmsaliquota(18);
  PrecoAplicarPrevisaoTributos(item);
  // The stored tax is not rounded, hence the tolerance; only the price is, from 18.2927 to 18.29.
  EXPECT_NEAR(item.custoicms(), 0.18 * (15.0 / 0.82), 1e-12);
  EXPECT_DOUBLE_EQ(item.vendaprecoavista(), 18.29);

  // A forecast rate of 100 has no gross-up: nothing added, never infinity.
  item.set_custoicmsaliquota(100);
  PrecoAplicarPrevisaoTributos(item);
  EXPECT_DOUBLE_EQ(item.custoicms(), 0);
  EXPECT_TRUE(std::isfinite(item.vendaprecoavista()));
  // Back to 15 and not 18.29, because each call starts from the cost and not from the previous
  // price.
  EXPECT_DOUBLE_EQ(item.vendaprecoavista(), 15);
}

}  // namespace
}  // namespace dv::nfe
