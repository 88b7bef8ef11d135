// Worked examples of the tax rules, one row per case, compared exactly.
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "apps/dfe/anp/anp.h"
#include "apps/dfe/cfopentrada/tabela.h"
#include "apps/dfe/nfe/calculo/calculo.h"
#include "apps/dfe/nfe/calculo/tax_testing.h"
#include "apps/dfe/tributacao/tributacao.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"

namespace dv::nfe {
namespace {

using testing::Brasilia;
using testing::Pb;

// Checks the item calculation by parsing an Item from protobuf text, running CalculaItem on it
// with a small note, and comparing the resulting fields with literal values. CalculaItem writes
// into the item it is given, so a second call starts from the results of the first, and a few
// tests depend on that. The note supplies the document type, the purpose and the flag that turns
// IBS/CBS on. Wherever that flag is on, the test also passes a fixed Brasília instant, so the
// result does not depend on the day of the run. Doubles are compared with EXPECT_EQ, without
// tolerance, so a change in rounding or in the order of operations can break a row.
Nota NotaDoTipo(const std::string& tipo, bool ibsCbs = false) {
  Nota n;
  n.set_tipo(tipo);
  n.set_finalidade_emissao("nor");
  n.set_ibs_cbs_habilitado(ibsCbs);
  return n;
}

// ---------------------------------------------------------------------------
// Item calculation

TEST(tax_golden_item, ValoresDoItem) {
  // The numeric columns follow the order of the EXPECT_EQ lines below. The rows use aggregate
  // initialization, so moving a field here silently shifts the meaning of each row.
  struct Caso {
    std::string nome, item;
    double quantidade, valorUnitario, subtotal, descontoValor, descontoPercentual, total;
  };
  // Rounding the quantity depends on its effect on the money. 1.23456 x 10 gives 12.35 with or
  // without rounding, so the five decimals stay. 3.00005 x 1000 is 3000.05 but 3 x 1000 is 3000,
  // so the quantity becomes 3 and the unit price is recomputed as 3000.05 / 3 to keep the
  // subtotal. When both discounts are given, 10 percent of 100 replaces the 5. When only the value
  // 5 is given, 5 of 50 yields 10 percent.
  std::vector<Caso> casos = {
      {"quantidade com mais de 4 casas que nao move o valor",
       "quantidade: 1.23456 valor_unitario: 10", 1.23456, 10, 12.35, 0, 0, 12.35},
      {"percentual e valor: o percentual vence",
       "quantidade: 1 valor_unitario: 100 desconto_percentual: 10 desconto_valor: 5", 1, 100, 100,
       10, 10, 90},
      {"so valor: o percentual e derivado", "quantidade: 4 valor_unitario: 12.5 desconto_valor: 5",
       4, 12.5, 50, 5, 10, 45},
      {"quantidade arredondada a 4 casas quando move mais de um centavo",
       "quantidade: 3.00005 valor_unitario: 1000", 3, 3000.05 / 3, 3000.05, 0, 0, 3000.05},
      {"desconto em subtotal zero nao gera percentual",
       "quantidade: 0 valor_unitario: 10 desconto_valor: 2", 0, 10, 0, 2, 0, -2},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Item item = Pb<Item>(c.item);
    CalculaItem(NotaDoTipo("nfe"), item);
    EXPECT_EQ(item.quantidade(), c.quantidade);
    // The adjusted unit price is the raw quotient 3000.05 / 3, not a value cut to cents, which is
    // why the row spells it as an expression that gives the same double.
    EXPECT_EQ(item.valor_unitario(), c.valorUnitario);
    EXPECT_EQ(item.subtotal(), c.subtotal);
    EXPECT_EQ(item.desconto_valor(), c.descontoValor);
    // With a subtotal of 0 there is nothing to divide the discount by, so the percentage stays 0
    // while the value 2 is still subtracted and the total ends at -2.
    EXPECT_EQ(item.desconto_percentual(), c.descontoPercentual);
    EXPECT_EQ(item.total(), c.total);
  }
}

// The taxable quantity is the quantity times the conversion factor, and its unit price spreads the
// same subtotal over it: 3 x 12 = 36 units, and 90 / 36 = 2.5. Without a factor the commercial
// figures 3 and 30 are reused, so a missing factor acts as 1 and not as 0.
TEST(tax_golden_item, UnidadeTributavel) {
  struct Caso {
    std::string item;
    double quantidadeTrib, valorUnitarioTrib;
  };
  std::vector<Caso> casos = {
      {"quantidade: 3 valor_unitario: 30 fatorConversaoUnidadeTrib: 12", 36, 2.5},
      {"quantidade: 3 valor_unitario: 30", 3, 30},
      // the taxable quantity rounds to 0: no unit price instead of a division by zero
      {"quantidade: 1 valor_unitario: 30 fatorConversaoUnidadeTrib: 0.001", 0, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.item);
    Item item = Pb<Item>(c.item);
    CalculaItem(NotaDoTipo("nfe"), item);
    EXPECT_EQ(item.quantidadetrib(), c.quantidadeTrib);
    EXPECT_EQ(item.valorunitariotrib(), c.valorUnitarioTrib);
  }
}

// Expected ICMS figures in positional order: own base, own value, rate, amount taken off the base,
// ST base, ST value, credit and single-phase value. The rows below fill it by position, so a new
// field belongs at the end, together with a new EXPECT_EQ.
struct IcmsEsperado {
  double base, valor, aliquota, reducaoValor, stBase, stValor, credito, monofasico;
};

// Each CST decides which ICMS fields are recomputed, which are kept and which are cleared. Many
// rows therefore start with leftover amounts, such as stBaseValor 5 on CST 00, so that a field
// which should be cleared cannot pass merely because it was empty.
TEST(tax_golden_item, IcmsPorCst) {
  struct Caso {
    std::string nome, item;
    IcmsEsperado e;
  };
  // The freight of 10 separates the rules that include it from those that do not: the own base is
  // 100 + 10 = 110, while the credit of CST 101 is 2.5 percent of 100 and gives 2.5.
  const std::string base = "quantidade: 1 valor_unitario: 100 valor_frete: 10 ";
  // For the own tax, CST 00 gives 110 x 18% = 19.80. CST 20 cuts 20 percent from the base, so 22
  // comes off and 88 x 18% = 15.84. With the manual flag the base of 50 is taken as final: the
  // reduction is skipped, its amount is 0, and the tax is 50 x 18% = 9. CST 30, 51, 70 and an
  // empty CST refresh only the base to 110 and leave the value 7 as it came.
  std::vector<Caso> casos = {
      {"00",
       base + "impostos { icms { cst: '00' aliquota: 18 stBaseValor: 5 stValor: 1 } }",
       {110, 19.8, 18, 0, 0, 0, 0, 0}},
      {"20 com reducao",
       base + "impostos { icms { cst: '20' aliquota: 18 reducaoBase: 20 } }",
       {88, 15.84, 18, 22, 0, 0, 0, 0}},
      {"20 com base manual: nem refeita nem reduzida",
       base + "impostos { icms { cst: '20' aliquota: 18 reducaoBase: 20 calculo_manual_bc: true "
              "base_valor: 50 } }",
       {50, 9, 18, 0, 0, 0, 0, 0}},
      {"30: base refeita, valores mantidos",
       base + "impostos { icms { cst: '30' valor: 7 stBaseValor: 3 stValor: 4 } }",
       {110, 7, 0, 0, 3, 4, 0, 0}},
      {"51: base refeita, valores mantidos",
       base + "impostos { icms { cst: '51' valor: 7 stBaseValor: 3 stValor: 4 } }",
       {110, 7, 0, 0, 3, 4, 0, 0}},
      {"70: base refeita, valores mantidos",
       base + "impostos { icms { cst: '70' valor: 7 stBaseValor: 3 stValor: 4 } }",
       {110, 7, 0, 0, 3, 4, 0, 0}},
      {"CST vazio: base refeita, valores mantidos",
       base + "impostos { icms { valor: 7 stBaseValor: 3 stValor: 4 } }",
       {110, 7, 0, 0, 3, 4, 0, 0}},
      {"60: ST anterior mantida, proprio zerado",
       base + "impostos { icms { cst: '60' aliquota: 18 valor: 3 reducaoBase: 10 stBaseValor: 50 "
              "stValor: 5 } }",
       {0, 0, 0, 0, 50, 5, 0, 0}},
      {"40: tudo zerado",
       base + "impostos { icms { cst: '40' aliquota: 18 valor: 3 stBaseValor: 50 stValor: 5 } }",
       {0, 0, 0, 0, 0, 0, 0, 0}},
      {"101: credito sobre o total sem frete",
       base + "impostos { icms { cst: '101' aliquota: 18 credito_percentual: 2.5 } }",
       {0, 0, 0, 0, 0, 0, 2.5, 0}},
      {"61: so o monofasico pela quantidade comercial",
       "quantidade: 40 valor_unitario: 6 impostos { icms { cst: '61' aliquota: 18 valor: 9 "
       "aliquota_monofasica: 1.57 stAliquota: 12 stBaseValor: 8 stValor: 1 } }",
       {0, 0, 0, 0, 0, 0, 0, 62.8}},
      {"10 com MVA e ST, sem IPI",
       base + "impostos { icms { cst: '10' aliquota: 12 mva: 40 stAliquota: 18 } }",
       {110, 13.2, 12, 0, 154, 27.72 - 13.2, 0, 0}},  // the difference is not rounded
      {"202 com reducao da base ST",
       "quantidade: 1 valor_unitario: 100 impostos { icms { cst: '202' aliquota: 12 mva: 40 "
       "stAliquota: 18 stReducaoBase: 10 } }",
       {0, 0, 12, 0, 126, 10.68, 0, 0}},
      {"201: ST e credito",
       "quantidade: 1 valor_unitario: 100 impostos { icms { cst: '201' aliquota: 12 mva: 40 "
       "stAliquota: 18 credito_percentual: 3 } }",
       {0, 0, 12, 0, 140, 13.2, 3, 0}},
  };
  // The ST rows raise the base by the MVA and deduct the own tax. CST 10: 110 x 1.4 = 154, and 154
  // x 18% = 27.72 less 13.20. CST 202: 100 x 1.4 = 140, reduced by 10 percent to 126, and 22.68
  // less 12 is 10.68. In 201 and 202 the own base and value are reported as 0, yet the 12 percent
  // still feeds the deduction.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Item item = Pb<Item>(c.item);
    CalculaItem(NotaDoTipo("nfe"), item);
    const auto& i = item.impostos().icms();
    EXPECT_EQ(i.base_valor(), c.e.base);
    EXPECT_EQ(i.valor(), c.e.valor);
    // The rate itself is part of the rule: CST 60, 40, 101 and 61 arrive with 18 and must leave
    // with 0, whereas 201 and 202 keep their 12.
    EXPECT_EQ(i.aliquota(), c.e.aliquota);
    EXPECT_EQ(i.reducaovalor(), c.e.reducaoValor);
    EXPECT_EQ(i.stbasevalor(), c.e.stBase);
    EXPECT_EQ(i.stvalor(), c.e.stValor);
    EXPECT_EQ(i.creditovalor(), c.e.credito);
    // CST 61 charges a fixed amount per commercial unit, so 40 x 1.57 = 62.80, and the ordinary
    // and ST amounts that came with the item are cleared.
    EXPECT_EQ(i.valor_monofasico(), c.e.monofasico);
  }
}

// The destination is owed the difference between its internal rate and the interstate rate,
// divided by the share. On 100, 18 - 7 gives 11, all for the destination at a share of 100. In the
// second row 17.5 - 12 gives 5.50, of which 60 percent is 3.30 and the remaining 2.20 goes to the
// origin. The FCP is a plain 2 percent of the base. Without an interstate rate the old 9, 8 and 7
// are reset to 0.
TEST(tax_golden_item, InterestadualEFcp) {
  struct Caso {
    std::string nome, icms;
    double fcp, destino, origem;
  };
  std::vector<Caso> casos = {
      {"partilha total ao destino",
       "cst: '00' aliquota: 7 ufdestInterestadualAliquota: 7 ufdestAliquota: 18 "
       "ufdestInterestadualPartilha: 100 ufdestFcpAliquota: 2",
       2, 11, 0},
      {"partilha de 60 por cento",
       "cst: '00' aliquota: 12 ufdestInterestadualAliquota: 12 ufdestAliquota: 17.5 "
       "ufdestInterestadualPartilha: 60 ufdestFcpAliquota: 2",
       2, 3.3, 2.2},
      {"sem aliquota interestadual os valores do destino zeram",
       "cst: '00' aliquota: 18 ufdestAliquota: 18 ufdestFcpValor: 9 ufdestValor: 8 "
       "ufdestRemetenteValor: 7",
       0, 0, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Item item = Pb<Item>("quantidade: 1 valor_unitario: 100 impostos { icms { " + c.icms + " } }");
    CalculaItem(NotaDoTipo("nfe"), item);
    EXPECT_EQ(item.impostos().icms().ufdestfcpvalor(), c.fcp);
    EXPECT_EQ(item.impostos().icms().ufdestvalor(), c.destino);
    EXPECT_EQ(item.impostos().icms().ufdestremetentevalor(), c.origem);
  }
}

TEST(tax_golden_item, IpiPisCofins) {
  // NF-e: IPI on the total; NFC-e: the IPI group leaves empty.
  Item nfe = Pb<Item>(
      "quantidade: 1 valor_unitario: 100 valor_frete: 10 impostos { ipi { cst: '50' aliquota: 10 "
      "codigo_enquadramento: '999' } pis { aliquota: 1.65 } cofins { aliquota: 7.6 } }");
  // The copy must be taken before the first call, because CalculaItem changes nfe in place. Both
  // document types then start from the same IPI data.
  Item nfce = nfe;
  CalculaItem(NotaDoTipo("nfe"), nfe);
  // The freight of 10 is left out of the IPI and PIS bases, which stay at 100, unlike the ICMS
  // base in the CST rows above.
  EXPECT_EQ(nfe.impostos().ipi().base_valor(), 100);
  EXPECT_EQ(nfe.impostos().ipi().valor(), 10);
  EXPECT_EQ(nfe.impostos().pis().base_valor(), 100);
  EXPECT_EQ(nfe.impostos().pis().valor(), 1.65);
  EXPECT_EQ(nfe.impostos().cofins().valor(), 7.6);
  CalculaItem(NotaDoTipo("nfce"), nfce);
  EXPECT_TRUE(nfce.impostos().has_ipi());
  // The IPI group stays present but has no field set, so it serializes to zero bytes. Even the CST
  // and codigo_enquadramento are gone, not just the amounts.
  EXPECT_EQ(nfce.impostos().ipi().ByteSizeLong(), 0u);

  // A manual PIS base with rate 0 ends at 0.
  Item pis = Pb<Item>(
      "quantidade: 1 valor_unitario: 100 impostos { pis { calculo_manual_bc: true base_valor: 100 "
      "} cofins { calculo_manual_bc: true base_valor: 80 aliquota: 3 } }");
  // The manual flag keeps a base only when there is a rate to apply. COFINS keeps its 80 and gives
  // 80 x 3% = 2.40, while PIS has no rate and loses its base of 100.
  CalculaItem(NotaDoTipo("nfe"), pis);
  EXPECT_EQ(pis.impostos().pis().base_valor(), 0);
  EXPECT_EQ(pis.impostos().pis().valor(), 0);
  EXPECT_EQ(pis.impostos().cofins().base_valor(), 80);
  EXPECT_EQ(pis.impostos().cofins().valor(), 2.4);
}

// ICMS runs before IPI inside one call, so the ST base can only see an IPI value already stored in
// the item. The first pass gives 100 x 1.4 = 140 and 25.20 - 12 = 13.20. The second includes the
// IPI of 10: 110 x 1.4 = 154 and 27.72 - 12 = 15.72. The third changes nothing, because the IPI
// base does not depend on the ST. Swapping the two steps would change the first result.
TEST(tax_golden_item, IcmsAntesDoIpiStLeOIpiAnterior) {
  Item item = Pb<Item>(
      "quantidade: 1 valor_unitario: 100 impostos { icms { cst: '202' aliquota: 12 mva: 40 "
      "stAliquota: 18 } ipi { aliquota: 10 } }");
  Nota nota = NotaDoTipo("nfe");
  CalculaItem(nota, item);
  EXPECT_EQ(item.impostos().icms().stbasevalor(), 140);
  EXPECT_EQ(item.impostos().icms().stvalor(), 13.2);
  EXPECT_EQ(item.impostos().ipi().valor(), 10);
  CalculaItem(nota, item);  // now the ST sees this IPI
  EXPECT_EQ(item.impostos().icms().stbasevalor(), 154);
  EXPECT_EQ(item.impostos().icms().stvalor(), 15.72);
  CalculaItem(nota, item);  // and stays
  EXPECT_EQ(item.impostos().icms().stbasevalor(), 154);
  EXPECT_EQ(item.impostos().icms().stvalor(), 15.72);
}

TEST(tax_golden_item, NotaDeCreditoZeraForaDoIbsCbs) {
  const absl::Time agora = Brasilia(2026, 6, 1);
  Item item = Pb<Item>(
      "quantidade: 1 valor_unitario: 100 impostos { icms { cst: '00' aliquota: 18 base_valor: 5 "
      "valor: 1 stBaseValor: 2 stValor: 3 creditoValor: 4 } ipi { aliquota: 10 valor: 9 } "
      "pis { cst: '01' aliquota: 1.65 valor: 1 } cofins { cst: '01' aliquota: 7.6 valor: 2 } "
      "is { aliquota: 1 base_valor: 100 valor: 1 } aliquotasNacionais { aliquota_federal: 10 "
      "tributo_federal: 10 } ibsCbs { cst: '000' c_class_trib: '000001' cbs { aliquota: 0.9 } "
      "ibs_uf { aliquota: 0.1 } } }");
  Nota nota = NotaDoTipo("nfe", true);
  // The credit purpose is the only thing that triggers the clearing. The amounts of the other
  // taxes go to 0, but CSTs and rates survive, as the checks on ICMS 18 and IPI 10 show.
  nota.set_finalidade_emissao("cred");
  CalculaItem(nota, item, agora);
  const auto& imp = item.impostos();
  EXPECT_EQ(imp.icms().valor(), 0);
  EXPECT_EQ(imp.icms().base_valor(), 0);
  EXPECT_EQ(imp.icms().stvalor(), 0);
  EXPECT_EQ(imp.icms().creditovalor(), 0);
  EXPECT_EQ(imp.icms().aliquota(), 18);
  EXPECT_EQ(imp.icms().cst(), "00");
  EXPECT_EQ(imp.ipi().valor(), 0);
  EXPECT_EQ(imp.ipi().aliquota(), 10);
  EXPECT_EQ(imp.pis().valor(), 0);
  EXPECT_EQ(imp.pis().cst(), "01");
  EXPECT_EQ(imp.cofins().valor(), 0);
  EXPECT_EQ(imp.is().valor(), 0);
  EXPECT_EQ(imp.is().base_valor(), 0);
  EXPECT_EQ(imp.aliquotasnacionais().tributo_federal(), 0);
  EXPECT_EQ(imp.ibscbs().cbs().valor(), 0.9);  // IBS/CBS still computed
  EXPECT_EQ(imp.ibscbs().ibs_uf().valor(), 0.1);
}

TEST(tax_golden_item, CargaAproximada) {
  Item item = Pb<Item>(
      "quantidade: 3 valor_unitario: 10 impostos { aliquotasNacionais { aliquota_federal: 13.45 "
      "aliquota_estadual: 18 aliquota_municipal: 0 } }");
  CalculaItem(NotaDoTipo("nfce"), item);
  EXPECT_EQ(item.impostos().aliquotasnacionais().tributo_federal(), 4.04);  // 4.035
  EXPECT_EQ(item.impostos().aliquotasnacionais().tributo_estadual(), 5.4);
  EXPECT_EQ(item.impostos().aliquotasnacionais().tributo_municipal(), 0);
}

// ---------------------------------------------------------------------------
// IBS/CBS and IS

struct Parte {
  // What one IBS/CBS part must hold after reduction and deferral. redEfetivo is the rate left
  // after the reduction and redValor the tax it removed: a rate of 0.9 with 60 percent off leaves
  // 0.36, and on a base of 100 removes 0.54. valor is what remains once the deferred difValor is
  // also taken off.
  double valor, redPercentual, redEfetivo, redValor, difPercentual, difValor;
};
// The auto parameter lets one function check the CBS, state and municipal parts without naming
// their message types. A missing group reads as a default message full of zeros, so an expected
// row of zeros does not prove that the group exists.
void ConfereParte(const char* nome, const auto& p, const Parte& e) {
  SCOPED_TRACE(nome);
  EXPECT_EQ(p.valor(), e.valor);
  EXPECT_EQ(p.reducao().percentual(), e.redPercentual);
  EXPECT_EQ(p.reducao().percentual_efetivo(), e.redEfetivo);
  EXPECT_EQ(p.reducao().valor(), e.redValor);
  EXPECT_EQ(p.diferimento().percentual(), e.difPercentual);
  EXPECT_EQ(p.diferimento().valor(), e.difValor);
}

// Covers how the CST and the classification choose the reduction, the deferral and the base of
// each part. Besides the three parts, each row checks valor_ibs, which is the state value plus the
// municipal one.
TEST(tax_golden_ibscbs, PorCst) {
  const absl::Time agora = Brasilia(2026, 6, 1);
  struct Caso {
    std::string nome, item;
    double base, valorIbs;
    Parte cbs, uf, mun;
  };
  const std::string cem = "quantidade: 1 valor_unitario: 100 ";
  // No municipal rate is given, so the municipal value is 0 in these rows, although its reduction
  // and deferral percentages are still filled in.
  const std::string aliq = " cbs { aliquota: 0.9 } ibs_uf { aliquota: 0.1 } ";
  // The reduction comes first from the classification table. A code missing there, such as 999999,
  // falls back to the reduction on the item's CBS, and its 40 percent then applies to IBS too. CST
  // 011 and 515 fall back to 60. For 515 the tax of 0.36 left by the reduction is deferred whole,
  // so the value is 0. CST 000 instead uses each part's own groups: 50 percent off 0.9 leaves
  // 0.45, and deferring half of 0.1 leaves 0.05.
  std::vector<Caso> casos = {
      {"200 com 200028 (60/60)",
       cem + "impostos { ibsCbs { cst: '200' c_class_trib: '200028'" + aliq + "} }",
       100,
       0.04,
       {0.36, 60, 0.36, 0.54, 0, 0},
       {0.04, 60, 0.04, 0.06, 0, 0},
       {0, 60, 0, 0, 0, 0}},
      {"200 com 200001 (100 por cento): o imposto todo na reducao",
       cem + "impostos { ibsCbs { cst: '200' c_class_trib: '200001'" + aliq + "} }",
       100,
       0,
       {0, 100, 0, 0.9, 0, 0},
       {0, 100, 0, 0.1, 0, 0},
       {0, 100, 0, 0, 0, 0}},
      {"200 com 200025 (IBS 60, CBS 100)",
       cem + "impostos { ibsCbs { cst: '200' c_class_trib: '200025'" + aliq + "} }",
       100,
       0.04,
       {0, 100, 0, 0.9, 0, 0},
       {0.04, 60, 0.04, 0.06, 0, 0},
       {0, 60, 0, 0, 0, 0}},
      {"200 sem reducao na tabela usa a reducao da CBS do item",
       cem + "impostos { ibsCbs { cst: '200' c_class_trib: '999999' cbs { aliquota: 0.9 reducao "
             "{ percentual: 40 } } ibs_uf { aliquota: 0.1 } } }",
       100,
       0.06,
       {0.54, 40, 0.54, 0.36, 0, 0},
       {0.06, 40, 0.06, 0.04, 0, 0},
       {0, 40, 0, 0, 0, 0}},
      {"200 sem reducao nenhuma",
       cem + "impostos { ibsCbs { cst: '200' c_class_trib: '999999'" + aliq + "} }",
       100,
       0.1,
       {0.9, 0, 0, 0, 0, 0},
       {0.1, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0}},
      {"011 cuja classificacao nao tem reducao usa 60",
       cem + "impostos { ibsCbs { cst: '011' c_class_trib: '011004'" + aliq + "} }",
       100,
       0.04,
       {0.36, 60, 0.36, 0.54, 0, 0},
       {0.04, 60, 0.04, 0.06, 0, 0},
       {0, 60, 0, 0, 0, 0}},
      {"011005 (30/30)",
       cem + "impostos { ibsCbs { cst: '011' c_class_trib: '011005'" + aliq + "} }",
       100,
       0.07,
       {0.63, 30, 0.63, 0.27, 0, 0},
       {0.07, 30, 0.07, 0.03, 0, 0},
       {0, 30, 0, 0, 0, 0}},
      {"515: reducao de 60 e diferimento total",
       cem + "impostos { ibsCbs { cst: '515' c_class_trib: '515001'" + aliq + "} }",
       100,
       0,
       {0, 60, 0.36, 0.54, 100, 0.36},
       {0, 60, 0.04, 0.06, 100, 0.04},
       {0, 60, 0, 0, 100, 0}},
      {"515 sem classificacao tambem usa 60",
       cem + "impostos { ibsCbs { cst: '515'" + aliq + "} }",
       100,
       0,
       {0, 60, 0.36, 0.54, 100, 0.36},
       {0, 60, 0.04, 0.06, 100, 0.04},
       {0, 60, 0, 0, 100, 0}},
      {"000 regra padrao com frete",
       "quantidade: 1 valor_unitario: 90 valor_frete: 10 impostos { ibsCbs { cst: '000' "
       "c_class_trib: '000001'" +
           aliq + "} }",
       100,
       0.1,
       {0.9, 0, 0, 0, 0, 0},
       {0.1, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0}},
      {"000 com reducao e diferimento proprios da parte",
       cem + "impostos { ibsCbs { cst: '000' cbs { aliquota: 0.9 reducao { percentual: 50 } } "
             "ibs_uf { aliquota: 0.1 diferimento { percentual: 50 } } } }",
       100,
       0.05,
       {0.45, 50, 0.45, 0.45, 0, 0},
       {0.05, 0, 0, 0, 50, 0.05},
       {0, 0, 0, 0, 0, 0}},
      {"410 zera base e valores",
       cem + "impostos { ibsCbs { cst: '410' c_class_trib: '410001' base_valor: 9 valor_ibs: 9 "
             "cbs { aliquota: 0.9 valor: 9 } ibs_uf { valor: 9 } } }",
       0,
       0,
       {0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0}},
      {"550 sem tributacao regular: so base e valores zerados",
       cem + "impostos { ibsCbs { cst: '550' c_class_trib: '550001' base_valor: 9 "
             "cbs { aliquota: 0.9 valor: 9 reducao { percentual: 10 valor: 3 } } } }",
       0,
       0,
       {0, 10, 0, 3, 0, 0},
       {0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0}},
      {"800 zera valores e mantem a base",
       cem + "impostos { ibsCbs { cst: '800' base_valor: 55 valor_ibs: 1 cbs { valor: 2 } } }",
       55,
       0,
       {0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0}},
      {"810 fica como veio",
       cem + "impostos { ibsCbs { cst: '810' base_valor: 55 valor_ibs: 1 cbs { valor: 2 } } }",
       55,
       1,
       {2, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0}},
      {"820 zera base e valores",
       cem + "impostos { ibsCbs { cst: '820' base_valor: 55 valor_ibs: 1 cbs { valor: 2 } } }",
       0,
       0,
       {0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0}},
      {"220 valor fixo por unidade",
       "quantidade: 10 valor_unitario: 5 impostos { ibsCbs { cst: '220' cbs { "
       "aliquota_proporcional: 0.5 } ibs_uf { aliquota_proporcional: 0.2 } ibs_municipio { "
       "aliquota_proporcional: 0.1 } } }",
       0,
       3,
       {5, 0, 0, 0, 0, 0},
       {2, 0, 0, 0, 0, 0},
       {1, 0, 0, 0, 0, 0}},
      {"221 pela quantidade tributavel e fator proporcional",
       "quantidade: 2 valor_unitario: 5 fatorConversaoUnidadeTrib: 12 impostos { ibsCbs { cst: "
       "'221' fator_conversao_proporcional: 0.5 cbs { aliquota_proporcional: 0.5 } ibs_uf { "
       "aliquota_proporcional: 0.25 } } }",
       0,
       3,
       {6, 0, 0, 0, 0, 0},
       {3, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0}},
  };
  // The fixed-amount rows ignore price and base. CST 220 is 10 units x 0.5 = 5 for CBS and 2 + 1 =
  // 3 for IBS. CST 221 is 2 x 12 = 24 taxable units, times the factor 0.5 = 12, giving 6 for CBS
  // and 3 for IBS.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Item item = Pb<Item>(c.item);
    Nota nota = NotaDoTipo("nfe", true);
    // A newly parsed item has no taxable quantity yet, so CST 221 needs another pass to reach its
    // amounts. The repeat is selected by the text of the row's name, so a renamed or new 221 row
    // must keep those digits in it.
    CalculaItem(nota, item, agora);
    // 221 reads the taxable quantity of the previous pass
    if (absl::StrContains(c.nome, "221")) CalculaItem(nota, item, agora);
    const auto& g = item.impostos().ibscbs();
    EXPECT_EQ(g.base_valor(), c.base);
    EXPECT_EQ(g.valor_ibs(), c.valorIbs);
    ConfereParte("cbs", g.cbs(), c.cbs);
    ConfereParte("ibsUf", g.ibs_uf(), c.uf);
    ConfereParte("ibsMunicipio", g.ibs_municipio(), c.mun);
  }
}

// CST 830 takes exclusao_base off the base: 100 + 10 - 10 = 100. Changing the same item to CST 000
// clears the exclusion and restores 110, so the amount is lost if the CST is later set back.
TEST(tax_golden_ibscbs, BaseExcluidaSoNo830) {
  const absl::Time agora = Brasilia(2026, 6, 1);
  Item item = Pb<Item>(
      "quantidade: 1 valor_unitario: 100 valor_frete: 10 impostos { ibsCbs { cst: '830' "
      "exclusao_base: 10 cbs { aliquota: 0.9 } } }");
  Nota nota = NotaDoTipo("nfe", true);
  CalculaItem(nota, item, agora);
  EXPECT_EQ(item.impostos().ibscbs().base_valor(), 100);
  EXPECT_EQ(item.impostos().ibscbs().exclusao_base(), 10);
  item.mutable_impostos()->mutable_ibscbs()->set_cst("000");
  CalculaItem(nota, item, agora);
  EXPECT_EQ(item.impostos().ibscbs().exclusao_base(), 0);
  EXPECT_EQ(item.impostos().ibscbs().base_valor(), 110);
  // a manual base is only rounded, never rewritten
  Item manual = Pb<Item>(
      "quantidade: 1 valor_unitario: 100 impostos { ibsCbs { cst: '000' calculo_manual_bc: true "
      "base_valor: 50.004 cbs { aliquota: 0.9 } } }");
  CalculaItem(nota, manual, agora);
  EXPECT_EQ(manual.impostos().ibscbs().base_valor(), 50.004);
  EXPECT_EQ(manual.impostos().ibscbs().cbs().valor(), 0.45);
}

// CST 410 charges nothing itself, but the trib_regular group still records what regular taxation
// would give: 100 x 0.9% = 0.90. A presumed credit likewise needs a percentage to be recomputed,
// 200 x 1.5% = 3, and with percentage 0 the typed value 4 is kept.
TEST(tax_golden_ibscbs, TributacaoSombraECreditoPresumido) {
  const absl::Time agora = Brasilia(2026, 6, 1);
  Item item = Pb<Item>(
      "quantidade: 1 valor_unitario: 100 impostos { ibsCbs { cst: '410' c_class_trib: '410014' "
      "trib_regular { aliquota_cbs: 0.9 valor_ibs_uf: 7 } } }");
  CalculaItem(NotaDoTipo("nfe", true), item, agora);
  const auto& g = item.impostos().ibscbs();
  EXPECT_EQ(g.trib_regular().valor_cbs(), 0.9);
  EXPECT_EQ(g.trib_regular().valor_ibs_uf(), 7);  // no rate: kept
  EXPECT_EQ(g.base_valor(), 0);
  EXPECT_EQ(g.cbs().valor(), 0);

  Item credito = Pb<Item>(
      "quantidade: 1 valor_unitario: 200 impostos { ibsCbs { cst: '000' c_class_trib: '000003' "
      "cbs { aliquota: 0.9 } cred_pres_ibs { percentual: 1.5 } cred_pres_cbs { percentual: 0 "
      "valor: 4 } } }");
  CalculaItem(NotaDoTipo("nfe", true), credito, agora);
  EXPECT_EQ(credito.impostos().ibscbs().cred_pres_ibs().valor(), 3);
  EXPECT_EQ(credito.impostos().ibscbs().cred_pres_cbs().valor(), 4);
}

// A rate of 0 counts as not filled in. In 2026 the CBS rate becomes 0.9 and yields 0.36 after the
// 60 percent reduction, while the typed state rate of 0.2 is respected.
TEST(tax_golden_ibscbs, AliquotasDeReferencia) {
  const std::string texto =
      "quantidade: 1 valor_unitario: 100 impostos { ibsCbs { cst: '200' c_class_trib: '200028' "
      "cbs { aliquota: 0 } ibs_uf { aliquota: 0.2 } } }";
  {
    const absl::Time agora = Brasilia(2026, 6, 1);  // rates filled only where 0
    Item item = Pb<Item>(texto);
    CalculaItem(NotaDoTipo("nfe", true), item, agora);
    EXPECT_EQ(item.impostos().ibscbs().cbs().aliquota(), 0.9);
    EXPECT_EQ(item.impostos().ibscbs().ibs_uf().aliquota(), 0.2);
    EXPECT_EQ(item.impostos().ibscbs().cbs().valor(), 0.36);
  }
  {
    const absl::Time agora =
        Brasilia(2027, 2, 1);  // no rates for the year: logged, rates as they are
    // Parsed again because the first block wrote 0.9 into its own item. The missing 2027 rate does
    // not stop the calculation: the state part still gives 0.2 x 40% = 0.08.
    Item item = Pb<Item>(texto);
    CalculaItem(NotaDoTipo("nfe", true), item, agora);
    EXPECT_EQ(item.impostos().ibscbs().cbs().aliquota(), 0);
    EXPECT_EQ(item.impostos().ibscbs().cbs().valor(), 0);
    EXPECT_EQ(item.impostos().ibscbs().ibs_uf().valor(), 0.08);
  }
}

TEST(tax_golden_ibscbs, Monofasia) {
  const absl::Time agora = Brasilia(2026, 6, 1);
  // The columns padrao, ret, reten and dif hold the IBS value expected in the group of that name,
  // followed by the two totals. The profile selects which group receives the 10. For SUBSTITUIDO
  // the tax is recorded but both totals stay at 0, and an unspecified profile clears the groups,
  // including the deferral.
  struct Caso {
    ::tributacao::PerfilMonofasico perfil;
    double padrao, ret, reten, dif, totalIbs, totalCbs;
  };
  // q = 50 litres x factor 1 ; IBS 0.2/unit -> 10.00 ; CBS 0.1/unit -> 5.00
  std::vector<Caso> casos = {
      // the deferral group is not emptied by the other profiles
      {::tributacao::PERFIL_MONOFASICO_PADRAO, 10, 0, 0, 4, 10, 5},
      {::tributacao::PERFIL_MONOFASICO_SUBSTITUIDO, 0, 10, 0, 4, 0, 0},
      {::tributacao::PERFIL_MONOFASICO_SUBSTITUTO, 0, 0, 10, 4, 10, 5},
      {::tributacao::PERFIL_MONOFASICO_DIFERIMENTO, 0, 0, 0, 10, 10, 5},
      {::tributacao::PERFIL_MONOFASICO_UNSPECIFIED, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.perfil);
    // The seeded amounts act as markers: 8 in monofasia_ret must be overwritten or cleared, 4 in
    // monofasia_dif shows whether the deferral group was touched, and the 3s outside monofasia
    // must go to 0, because CST 620 uses only the single-phase groups.
    Item item = Pb<Item>(
        "quantidade: 50 valor_unitario: 6 impostos { ibsCbs { cst: '620' c_class_trib: '620001' "
        "valor_ibs: 3 cbs { valor: 3 } monofasia { fator_conversao_monofasico: 1 "
        "aliquota_adrem_ibs: 0.2 aliquota_adrem_cbs: 0.1 monofasia_ret { valor_ibs: 8 } "
        "monofasia_dif { valor_ibs: 4 } } } }");
    item.mutable_impostos()->mutable_ibscbs()->mutable_monofasia()->set_perfil_monofasico(c.perfil);
    CalculaItem(NotaDoTipo("nfe", true), item, agora);
    const auto& g = item.impostos().ibscbs();
    const auto& m = g.monofasia();
    EXPECT_EQ(g.valor_ibs(), 0);
    EXPECT_EQ(g.cbs().valor(), 0);
    EXPECT_EQ(g.base_valor(), 0);
    EXPECT_EQ(m.quantidade_base_calculo(), 50);
    EXPECT_EQ(m.monofasia_padrao().valor_ibs(), c.padrao);
    EXPECT_EQ(m.monofasia_ret().valor_ibs(), c.ret);
    EXPECT_EQ(m.monofasia_reten().valor_ibs(), c.reten);
    EXPECT_EQ(m.monofasia_dif().valor_ibs(), c.dif);
    EXPECT_EQ(m.total_ibs(), c.totalIbs);
    EXPECT_EQ(m.total_cbs(), c.totalCbs);
  }
}

TEST(tax_golden_ibscbs, ImpostoSeletivo) {
  const absl::Time agora = Brasilia(2026, 6, 1);
  struct Caso {
    std::string is;
    double base, valor;
  };
  // The specific rate wins over the percentage: 3 units x 2 = 6, not 30 x 10% = 3. With neither
  // rate, both the base and the value of 9 are cleared.
  std::vector<Caso> casos = {
      {"aliquota_especifica: 2 aliquota: 10", 30, 6},
      {"aliquota: 10", 30, 3},
      {"base_valor: 9 valor: 9", 0, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.is);
    Item item = Pb<Item>("quantidade: 3 valor_unitario: 10 impostos { is { " + c.is + " } }");
    CalculaItem(NotaDoTipo("nfe", true), item, agora);
    EXPECT_EQ(item.impostos().is().base_valor(), c.base);
    EXPECT_EQ(item.impostos().is().valor(), c.valor);
  }
  // without IBS/CBS on the note, no IS at all
  Item sem = Pb<Item>("quantidade: 3 valor_unitario: 10 impostos { icms { cst: '00' } }");
  CalculaItem(NotaDoTipo("nfe", false), sem, agora);
  EXPECT_FALSE(sem.impostos().has_is());
  EXPECT_FALSE(sem.impostos().has_ibscbs());
}

}  // namespace
}  // namespace dv::nfe
