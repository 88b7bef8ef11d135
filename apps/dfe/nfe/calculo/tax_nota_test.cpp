// Worked examples of apportionment, totals, transition, purpose rules,
// interstate rates and the reference tables.
#include <set>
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
#include "google/protobuf/util/message_differencer.h"
#include "gtest/gtest.h"

namespace dv::nfe {
namespace {

using testing::Brasilia;
using testing::Pb;

// Exercises the note-level rules, with each test building its own small note or table and checking
// what one step writes or returns. RateiaValoresNosItens spreads the note's discount, freight,
// insurance and other expenses over the items, CalculaNfTotais adds or removes one calculated
// item, and CalculaTotal derives the final amount. The transition step picks rates by the year of
// the emission date, which this helper stores as Unix seconds. Later tests cover CFOPs and
// classifications by purpose, interstate rates, and the classification, fuel and inbound CFOP
// tables. Doubles are compared without tolerance, and several notes are compared whole with
// MessageDifferencer to show that nothing else changed.
void Emissao(Nota& nota, absl::Time t) {
  nota.mutable_data_hora_emissao()->set_seconds(absl::ToUnixSeconds(t));
}

// A note of items with these totals, each with an empty tax block.
Nota NotaComTotais(const std::vector<double>& totais) {
  Nota n;
  n.set_tipo("nfce");
  double subtotal = 0;
  for (double t : totais) {
    Item* item = n.add_produtos();
    item->set_total(t);
    // Calling the mutable accessor is enough to make the tax block present. CalculaNfTotais
    // ignores items without one, so such an item would not stand for a normal line of a note.
    item->mutable_impostos();
    subtotal += t;
  }
  // The subtotal is what the shares are measured against, so it has to match the item totals.
  // SubtotalAindaZero overwrites it on purpose.
  n.set_subtotal(subtotal);
  return n;
}

// ---------------------------------------------------------------------------
// Apportionment

TEST(tax_golden_rateio, Desconto) {
  struct Caso {
    std::vector<double> totais;
    double desconto;
    std::vector<double> partes;
  };
  // Each share is proportional and rounded to cents, and the last item absorbs the difference. For
  // 1.00 over three items of 10, each share is 0.33, the sum is 0.99, and the last becomes 0.34.
  // In the first row 0.83 + 1.67 + 2.50 already makes 5.00, so nothing is left to place.
  std::vector<Caso> casos = {
      {{10, 20, 30.01}, 5, {0.83, 1.67, 2.5}},
      {{10, 10, 10}, 1, {0.33, 0.33, 0.34}},
      {{100}, 7.5, {7.5}},
  };
  for (const auto& c : casos) {
    Nota nota = NotaComTotais(c.totais);
    nota.set_desconto_valor(c.desconto);
    RateiaValoresNosItens(nota);
    for (size_t i = 0; i < c.partes.size(); ++i) {
      EXPECT_EQ(nota.produtos(i).desconto_rateado(), c.partes[i]) << i;
    }
  }
}

// With a subtotal of 0 there is no proportion to apply, but the amounts must not disappear. The
// discount of 3 lands whole on the last item and the freight of 7 on the first, the same items
// that receive the rounding remainder in the ordinary case.
TEST(tax_golden_rateio, SubtotalAindaZero) {
  Nota nota = NotaComTotais({10, 20});
  nota.set_subtotal(0);
  nota.set_desconto_valor(3);
  nota.set_valor_frete(7);
  RateiaValoresNosItens(nota);
  EXPECT_EQ(nota.produtos(0).desconto_rateado(), 0);
  EXPECT_EQ(nota.produtos(1).desconto_rateado(), 3);
  EXPECT_EQ(nota.produtos(0).valor_frete(), 7);
  EXPECT_EQ(nota.produtos(1).valor_frete(), 0);
  EXPECT_EQ(nota.total_frete(), 7);
}

TEST(tax_golden_rateio, FreteProprioDosItens) {
  {  // every item with its own freight: the note's freight goes nowhere
    // total_frete is rebuilt from the items, 1.50 + 1.50 = 3, and not copied from the note. The
    // note's 10 finds no item that can take it.
    Nota nota = NotaComTotais({10, 20});
    for (auto& item : *nota.mutable_produtos()) {
      item.set_frete_manual(true);
      item.set_valor_frete(1.5);
    }
    nota.set_valor_frete(10);
    RateiaValoresNosItens(nota);
    EXPECT_EQ(nota.produtos(0).valor_frete(), 1.5);
    EXPECT_EQ(nota.total_frete(), 3);
  }
  {  // own freight 4.00 plus a note freight of 10.00 over the other items
    Nota nota = NotaComTotais({10, 20, 30});
    nota.mutable_produtos(1)->set_frete_manual(true);
    nota.mutable_produtos(1)->set_valor_frete(4);
    nota.set_valor_frete(10);
    // Only freight has its own amount on the second item here. Insurance and other expenses are
    // therefore spread over the full 60, including that item, while freight uses the remaining 40.
    nota.set_valor_seguro(1);
    nota.set_valor_outras_despesas(2);
    RateiaValoresNosItens(nota);
    // pF = C(60 - 20, 10) = 25 ; shares 2.50 and 7.50
    EXPECT_EQ(nota.produtos(0).valor_frete(), 2.5);
    EXPECT_EQ(nota.produtos(1).valor_frete(), 4);
    EXPECT_EQ(nota.produtos(2).valor_frete(), 7.5);
    // The items' own 4 and the note's 10 are added together, so the total can exceed the freight
    // typed on the note.
    EXPECT_EQ(nota.total_frete(), 14);
    // pG = C(60, 1) = 1.66: 0.17 + 0.33 + 0.50 = 1.00 ; pO = 3.33: 0.33 + 0.67 + 1.00 = 2.00
    EXPECT_EQ(nota.produtos(0).valor_seguro(), 0.17);
    EXPECT_EQ(nota.produtos(1).valor_seguro(), 0.33);
    EXPECT_EQ(nota.produtos(2).valor_seguro(), 0.5);
    EXPECT_EQ(nota.total_seguro(), 1);
    EXPECT_EQ(nota.produtos(0).valor_outras_despesas(), 0.33);
    EXPECT_EQ(nota.produtos(1).valor_outras_despesas(), 0.67);
    EXPECT_EQ(nota.produtos(2).valor_outras_despesas(), 1);
    EXPECT_EQ(nota.total_outras_despesas(), 2);
  }
  {  // the positive remainder goes to the first item without its own amount
    // The first item is marked as having its own freight but holds no amount, so it stays out and
    // the other two split the 1.00 evenly.
    Nota nota = NotaComTotais({10, 10, 10});
    nota.mutable_produtos(0)->set_frete_manual(true);
    nota.set_valor_frete(1);
    RateiaValoresNosItens(nota);
    // pF = C(20, 1) = 5 ; 0.50 + 0.50
    EXPECT_EQ(nota.produtos(1).valor_frete(), 0.5);
    EXPECT_EQ(nota.produtos(2).valor_frete(), 0.5);
    // The note is rebuilt because the previous call left shares and a manual flag on its items,
    // which would affect the second split.
    nota = NotaComTotais({10, 10, 10});
    nota.set_valor_frete(1);
    RateiaValoresNosItens(nota);  // pF 3.33: 0.33 x 3, remainder 0.01 to the first
    EXPECT_EQ(nota.produtos(0).valor_frete(), 0.34);
    EXPECT_EQ(nota.produtos(1).valor_frete(), 0.33);
    EXPECT_EQ(nota.total_frete(), 1);
  }
}

// ---------------------------------------------------------------------------
// Running totals

Item ItemTributado(const std::string& extra = "") {
  // Quantity 2 at 50 makes a total of 100, so each percentage can be read directly as an amount.
  // The preset desoneracao and ufdest amounts are there to be cleared by CalculaItem. The extra
  // text is inserted just before the tax block closes, so it must contain fields of impostos and
  // not of the item.
  return Pb<Item>(
      "quantidade: 2 valor_unitario: 50 peso_liquido: 1.2345 peso_bruto: 1.5 impostos { icms { "
      "cst: '00' aliquota: 18 desoneracao: 1 credito_percentual: 2 creditoValor: 2 ufdestValor: "
      "3 ufdestRemetenteValor: 1 ufdestFcpValor: 2 } ipi { aliquota: 10 } pis { aliquota: 1.65 } "
      "cofins { aliquota: 7.6 } aliquotasNacionais { aliquota_federal: 10 aliquota_estadual: 5 } "
      "is { aliquota: 1 } ibsCbs { cst: '000' cbs { aliquota: 0.9 } ibs_uf { aliquota: 0.1 } "
      "estorno_credito { valor_ibs: 0.5 valor_cbs: 0.25 } } " +
      extra + " }");
}

TEST(tax_golden_totais, SomaDoItem) {
  const absl::Time agora = Brasilia(2026, 6, 1);
  Nota nota;
  nota.set_tipo("nfe");
  nota.set_ibs_cbs_habilitado(true);
  Item item = ItemTributado();
  // The item must be calculated first, because CalculaNfTotais only accumulates what is already
  // stored in it. The checks on desoneracao and on the interstate FCP show that it sums the
  // recalculated zeros and not the values typed in the text.
  CalculaItem(nota, item, agora);
  CalculaNfTotais(nota, &item, true);
  EXPECT_EQ(nota.subtotal(), 100);
  EXPECT_EQ(nota.valor_icms_bc(), 100);
  EXPECT_EQ(nota.valor_icms(), 18);
  EXPECT_EQ(nota.valor_icms_desoneracao(), 0);  // CST 00 zeroes it
  EXPECT_EQ(nota.valor_ipi(), 10);
  EXPECT_EQ(nota.valor_pis(), 1.65);
  EXPECT_EQ(nota.valor_cofins(), 7.6);
  EXPECT_EQ(nota.total_icms_credito(), 2);
  EXPECT_EQ(nota.icms_credito_aliquota(), 2);
  EXPECT_EQ(nota.valor_icms_intere_fcp(), 0);  // no interstate rate: recomputed to 0
  // The approximate burden adds the federal 10 and the state 5 percent of 100. It is information
  // only and is not part of the total.
  EXPECT_EQ(nota.total_tributos(), 15);
  EXPECT_EQ(nota.totais().ibs_cbs_total().valor_base(), 100);
  EXPECT_EQ(nota.totais().ibs_cbs_total().cbs().valor(), 0.9);
  EXPECT_EQ(nota.totais().ibs_cbs_total().ibs().valor(), 0.1);
  EXPECT_EQ(nota.totais().ibs_cbs_total().ibs().valor_uf(), 0.1);
  EXPECT_EQ(nota.totais().ibs_cbs_total().estorno_credito().valor_ibs(), 0.5);
  EXPECT_EQ(nota.totais().is().valor(), 1);
  // Weights are per unit and multiplied by the quantity: 2 x 1.2345 = 2.469 and 2 x 1.5 = 3.
  EXPECT_EQ(nota.transp_peso_liquido(), 2.469);
  EXPECT_EQ(nota.transp_peso_bruto(), 3);
  // IBS, CBS and IS stay out of the total
  EXPECT_EQ(nota.total(), 110);
}

// Removing an item and adding it again must bring the note back to the same values, with no
// residue from floating-point subtraction. This is what allows an item to be edited by taking it
// out, recalculating it and putting it back.
TEST(tax_golden_totais, RetirarERecolocar) {
  const absl::Time agora = Brasilia(2026, 6, 1);
  Nota nota;
  nota.set_tipo("nfe");
  nota.set_ibs_cbs_habilitado(true);
  Item a = ItemTributado(), b = ItemTributado();
  // Giving the second item a different credit rate, 3.5 against 2, makes it visible which item set
  // the note's rate. With equal rates the check below could not tell them apart.
  b.mutable_impostos()->mutable_icms()->set_credito_percentual(3.5);
  CalculaItem(nota, a, agora);
  CalculaItem(nota, b, agora);
  CalculaNfTotais(nota, &a, true);
  CalculaNfTotais(nota, &b, true);
  Nota antes = nota;
  CalculaNfTotais(nota, &a, false);
  CalculaNfTotais(nota, &a, true);
  EXPECT_EQ(nota.icms_credito_aliquota(), 2);  // the rate of the item added last
  // The credit rate is not a sum, so it depends on the order of the calls: it was 3.5 after b and
  // is 2 after a is put back. Restoring that one field lets the comparison cover the rest of the
  // note.
  nota.set_icms_credito_aliquota(antes.icms_credito_aliquota());
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(nota, antes))
      << nota.DebugString() << "\n"
      << antes.DebugString();
}

TEST(tax_golden_totais, CasosQueFicamDeFora) {
  {  // an item without taxes changes nothing, not even the subtotal
    // A serialized size of 0 is stricter than checking totals one by one, since it also shows that
    // no nested totals group was created. A null item is accepted and changes nothing.
    Nota nota;
    Item item = Pb<Item>("total: 10");
    CalculaNfTotais(nota, &item, true);
    CalculaNfTotais(nota, nullptr, true);
    EXPECT_EQ(nota.ByteSizeLong(), 0u);
  }
  {  // ICMS 61: own base and value out; CSOSN 500: ST out
    // Both items carry the same four amounts and each contributes a different pair. The sums of 10
    // and 1 come from the CSOSN 500 item alone, and 4 and 2 from the CST 61 item alone.
    Nota nota;
    nota.set_tipo("nfe");
    Item i61 = Pb<Item>(
        "total: 10 impostos { icms { cst: '61' base_valor: 10 valor: 1 stBaseValor: 4 stValor: 2 "
        "} }");
    Item i500 = Pb<Item>(
        "total: 10 impostos { icms { cst: '500' base_valor: 10 valor: 1 stBaseValor: 4 stValor: "
        "2 } }");
    CalculaNfTotais(nota, &i61, true);
    CalculaNfTotais(nota, &i500, true);
    EXPECT_EQ(nota.valor_icms_bc(), 10);
    EXPECT_EQ(nota.valor_icms(), 1);
    EXPECT_EQ(nota.valor_icms_st_bc(), 4);
    EXPECT_EQ(nota.valor_icms_st(), 2);
  }
  {  // NFC-e: interstate totals stay 0
    Nota nota;
    nota.set_tipo("nfce");
    Item item = Pb<Item>(
        "total: 10 impostos { icms { ufdestValor: 3 ufdestRemetenteValor: 1 ufdestFcpValor: 2 } "
        "}");
    CalculaNfTotais(nota, &item, true);
    EXPECT_EQ(nota.valor_icms_intere_fcp(), 0);
    EXPECT_EQ(nota.valor_icms_intere_destino(), 0);
    EXPECT_EQ(nota.valor_icms_intere_origem(), 0);
    // The same item is added again after the type changes. Totals of 2, 3 and 1, and not twice
    // that, confirm that the NFC-e pass added nothing to these fields.
    nota.set_tipo("nfe");
    CalculaNfTotais(nota, &item, true);
    EXPECT_EQ(nota.valor_icms_intere_fcp(), 2);
    EXPECT_EQ(nota.valor_icms_intere_destino(), 3);
    EXPECT_EQ(nota.valor_icms_intere_origem(), 1);
  }
  {  // IBS/CBS 410: out of the reform totals, but its credit reversal counts
    // The 410 item arrives with a base and values still filled in, so the zeros show that
    // CalculaNfTotais itself excludes this CST and does not rely on CalculaItem having cleared it.
    Nota nota;
    Item item = Pb<Item>(
        "total: 10 impostos { ibsCbs { cst: '410' base_valor: 10 valor_ibs: 1 cbs { valor: 2 } "
        "estorno_credito { valor_ibs: 0.3 valor_cbs: 0.2 } } }");
    CalculaNfTotais(nota, &item, true);
    EXPECT_EQ(nota.totais().ibs_cbs_total().valor_base(), 0);
    EXPECT_EQ(nota.totais().ibs_cbs_total().cbs().valor(), 0);
    EXPECT_EQ(nota.totais().ibs_cbs_total().ibs().valor(), 0);
    EXPECT_EQ(nota.totais().ibs_cbs_total().estorno_credito().valor_ibs(), 0.3);
    EXPECT_EQ(nota.totais().ibs_cbs_total().estorno_credito().valor_cbs(), 0.2);
  }
  {  // monophasic totals
    // Each single-phase group feeds its own total, for IBS and CBS separately. The distinct values
    // 1 to 4 would expose two groups being swapped.
    Nota nota;
    Item item = Pb<Item>(
        "total: 10 impostos { ibsCbs { cst: '620' monofasia { monofasia_padrao { valor_ibs: 1 "
        "valor_cbs: 2 } monofasia_reten { valor_ibs: 3 } monofasia_ret { valor_cbs: 4 } } } }");
    CalculaNfTotais(nota, &item, true);
    const auto& m = nota.totais().ibs_cbs_total().monofasia();
    EXPECT_EQ(m.ibs().valor(), 1);
    EXPECT_EQ(m.cbs().valor(), 2);
    EXPECT_EQ(m.ibs().valor_reten(), 3);
    EXPECT_EQ(m.cbs().valor_ret(), 4);
  }
  {  // an imported note keeps its total
    // For an imported note the individual totals are still accumulated, but the final total is
    // left at the 123.45 it came with, although the item is worth 10.
    Nota nota;
    nota.set_importada(true);
    nota.set_total(123.45);
    Item item = Pb<Item>("total: 10 impostos { icms { valor: 1 } }");
    CalculaNfTotais(nota, &item, true);
    EXPECT_EQ(nota.subtotal(), 10);
    EXPECT_EQ(nota.valor_icms(), 1);
    EXPECT_EQ(nota.total(), 123.45);
  }
}

// The discount and the ICMS relief are subtracted and the other amounts added: 100 - 5 - 2 + 10 +
// 3 + 1 + 0.5 + 7 = 114.5. The IS of 50 is present only to show that it stays out.
TEST(tax_golden_totais, TotalDaNota) {
  Nota nota = Pb<Nota>(
      "subtotal: 100 desconto_valor: 5 valor_icms_desoneracao: 2 valor_ipi: 10 valor_icms_st: 3 "
      "total_outras_despesas: 1 total_seguro: 0.5 total_frete: 7 totais { is { valor: 50 } }");
  CalculaTotal(nota);
  EXPECT_EQ(nota.total(), 114.5);
}

// ---------------------------------------------------------------------------
// Transition and classification table

TEST(tax_golden_transicao, AliquotasDoAno) {
  // A year before the transition, such as 1999, gets the 2026 rates and not an error.
  for (int ano : {2026, 1999}) {
    auto a = tributacao::AliquotasIbsCbs(ano);
    ASSERT_TRUE(a.ok()) << ano;
    EXPECT_EQ(a->cbs, 0.9);
    EXPECT_EQ(a->ibsUf, 0.1);
    EXPECT_EQ(a->ibsMunicipio, 0);
  }
  struct Caso {
    int ano;
    std::string texto;
  };
  // The whole message is compared because it tells the operator where to register the rate. For
  // 2027 and 2028 only the CBS rate is reported missing, while for 2031 both taxes are.
  std::vector<Caso> casos = {
      {2027,
       "alíquota de referência da CBS de 2027 não cadastrada: preencha referenciaCbs em "
       "apps/dfe/tributacao/transicao com a resolução do Senado"},
      {2028,
       "alíquota de referência da CBS de 2028 não cadastrada: preencha referenciaCbs em "
       "apps/dfe/tributacao/transicao com a resolução do Senado"},
      {2031,
       "alíquotas de IBS e CBS de 2031 não cadastradas: a transição de 2029 em diante ainda não "
       "está em apps/dfe/tributacao/transicao"},
  };
  for (const auto& c : casos) {
    auto a = tributacao::AliquotasIbsCbs(c.ano);
    EXPECT_EQ(a.status().message(), c.texto);
  }
}

// The year is taken in Brasília time, three hours behind UTC. 03:00 UTC on January 1 is exactly
// midnight there and already counts as 2027, while 23:30 local on December 31 still belongs to
// 2026.
TEST(tax_golden_transicao, AnoEDestaque) {
  // 2026-12-31 23:30 in Brasília is 2027-01-01 02:30 UTC
  EXPECT_EQ(tributacao::AnoDe(Brasilia(2026, 12, 31, 23, 30)), 2026);
  EXPECT_EQ(tributacao::AnoDe(
                absl::FromCivil(absl::CivilSecond(2027, 1, 1, 3, 0, 0), absl::UTCTimeZone())),
            2027);
  struct Caso {
    std::string regime;
    bool escolha;
    int ano;
    bool destaca;
  };
  // SIMPLES shows the new taxes in 2026 only when the company opts in, and in 2027 without opting
  // in. A NORMAL or empty regime shows them in 2026 whatever the option says.
  std::vector<Caso> casos = {
      {"SIMPLES", false, 2026, false}, {"SIMPLES", false, 2027, true},
      {"SIMPLES", true, 2026, true},   {"INDIVIDUAL", false, 2025, false},
      {"NORMAL", false, 2026, true},   {"", false, 2026, true},
  };
  for (const auto& c : casos) {
    const absl::Time agora = Brasilia(c.ano, 6, 1);
    ::config::Config cfg;
    cfg.mutable_dfe()->set_regime_tributario(c.regime);
    cfg.mutable_dfe()->set_destaca_ibs_cbs(c.escolha);
    EXPECT_EQ(tributacao::DestacaIbsCbs(cfg, agora), c.destaca) << c.regime << " " << c.ano;
  }
}

TEST(tax_golden_transicao, NotaDe2026) {
  struct Caso {
    std::string ibsCbs;
    bool alterado;
    double cbs;
  };
  // A rate is filled only when it is missing and the classification requires taxation. The second
  // row lacks the CBS rate and receives 0.9, which counts as a change. 410001 carries no rate by
  // its kind and 999999 is not in the table, so their 0.5 is left alone.
  std::vector<Caso> casos = {
      {"c_class_trib: '000001' cbs { aliquota: 0.9 } ibs_uf { aliquota: 0.1 }", false, 0.9},
      {"c_class_trib: '000001' ibs_uf { aliquota: 0.1 }", true, 0.9},
      {"c_class_trib: '410001' cbs { aliquota: 0.5 }", false, 0.5},
      {"c_class_trib: '999999' cbs { aliquota: 0.5 }", false, 0.5},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ibsCbs);
    Nota nota;
    nota.set_finalidade_emissao("nor");
    Emissao(nota, Brasilia(2026, 5, 5));
    *nota.add_produtos() = Pb<Item>("impostos { ibsCbs { " + c.ibsCbs + " } }");
    ResultadoTransicao r = AplicaTransicaoNaNota(nota);
    EXPECT_TRUE(r.erro.ok());
    EXPECT_EQ(r.alterado, c.alterado);
    EXPECT_EQ(nota.produtos(0).impostos().ibscbs().cbs().aliquota(), c.cbs);
    // For 2026 the transition leaves PIS alone and does not even create an empty group.
    EXPECT_FALSE(nota.produtos(0).impostos().has_pis());
  }
}

// From 2027 each item first gets PIS and COFINS at CST 08 with rate 0, and then its IBS/CBS rates.
// The third item is the first whose classification requires a rate. No CBS rate is registered for
// that year, so processing stops there and the fourth item keeps its old PIS.
TEST(tax_golden_transicao, NotaDe2027ParaNoPrimeiroItemComAliquota) {
  const absl::Time agora = Brasilia(2026, 6, 1);  // the note's date rules, not today's
  Nota nota;
  nota.set_finalidade_emissao("nor");
  Emissao(nota, Brasilia(2027, 1, 1, 0, 30));
  *nota.add_produtos() = Pb<Item>("impostos { pis { cst: '01' aliquota: 1.65 } }");
  *nota.add_produtos() = Pb<Item>("impostos { ibsCbs { c_class_trib: '410001' } }");
  *nota.add_produtos() = Pb<Item>("impostos { ibsCbs { c_class_trib: '000001' } }");
  *nota.add_produtos() = Pb<Item>("impostos { pis { cst: '01' aliquota: 1.65 } }");
  ResultadoTransicao r = AplicaTransicaoNaNota(nota, agora);
  // On an error the result reports no change, even though the first three items were already
  // modified in place. A caller has to look at erro before relying on alterado.
  EXPECT_FALSE(r.alterado);
  EXPECT_TRUE(absl::StrContains(r.erro.message(), "CBS de 2027 não cadastrada")) << r.erro;
  // The second and third items came without a PIS group, so these checks also show that the step
  // creates the groups and does not merely edit existing ones.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(nota.produtos(i).impostos().pis().cst(), "08") << i;
    EXPECT_EQ(nota.produtos(i).impostos().pis().aliquota(), 0) << i;
    EXPECT_EQ(nota.produtos(i).impostos().cofins().cst(), "08") << i;
  }
  EXPECT_EQ(nota.produtos(3).impostos().pis().cst(), "01");  // not reached
  EXPECT_EQ(nota.produtos(3).impostos().pis().aliquota(), 1.65);

  // the emission turns it into an internal error
  absl::Status s = CalculaNotaNaEmissao(nota, agora);
  // The transition's own error is wrapped, so the status code becomes internal while the original
  // text stays in the message.
  EXPECT_EQ(s.code(), absl::StatusCode::kInternal);
  EXPECT_TRUE(absl::StrContains(s.message(), "CBS de 2027 não cadastrada"));

  // an item already at CST 08 and rate 0 is not a change
  Item item = Pb<Item>("impostos { pis { cst: '08' } cofins { cst: '08' } }");
  EXPECT_FALSE(AplicaTransicaoNoItem(item, 2027).alterado);
}

// The note is dated 2027 and holds a taxed classification, which on a normal note would give the
// missing-rate error and CST 08. With these purposes nothing runs, so there is no error and the
// whole note equals its copy.
TEST(tax_golden_transicao, SoNotaNormal) {
  for (std::string finalidade : {"cred", "dev", "deb", "comp"}) {
    Nota nota;
    nota.set_finalidade_emissao(finalidade);
    Emissao(nota, Brasilia(2027, 3, 1));
    *nota.add_produtos() = Pb<Item>("impostos { ibsCbs { c_class_trib: '000001' } }");
    Nota antes = nota;
    ResultadoTransicao r = AplicaTransicaoNaNota(nota);
    EXPECT_TRUE(r.erro.ok());
    EXPECT_FALSE(r.alterado);
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(nota, antes)) << finalidade;
  }
}

// The given instant is only a fallback for a note without an emission date. Once the date is set
// to 2027 it wins over an instant still in 2026.
TEST(tax_golden_transicao, AnoDaNotaSemDataUsaOInstanteDado) {
  const absl::Time agora = Brasilia(2026, 12, 31, 23, 59);
  Nota nota;
  EXPECT_EQ(AnoDaNota(nota, agora), 2026);
  Emissao(nota, Brasilia(2027, 1, 1));
  EXPECT_EQ(AnoDaNota(nota, agora), 2027);
}

// The ICMS rule is built in layers: the general values, then the entry for the regime, then the
// entry for the state. A later layer replaces a value only when it brings one, so an empty CST or
// a rate of 0 leaves the earlier value in place.
TEST(tax_golden_transicao, RegraPorRegimeEUf) {
  auto regra = Pb<::tributacao::Tributacao>(
      "icmsCstNormal: '00' icmsAliquota: 18 icmsReducaoBase: 10 pisCst: '01' pisAliquota: 1.65 "
      "cofinsAliquota: 7.6 icms_por_regime { key: 'SIMPLES' value { cst: '102' } } "
      "icms_por_regime { key: 'REAL' value { } } icms_por_uf { key: 'SP' value { aliquota: 0 cst: "
      "'40' } } icms_por_uf { key: 'RJ' value { aliquota: 20 reducao_base: 5 st_aliquota: 9 } } "
      "pis_cofins_por_regime { key: 'SIMPLES' value { cst: '49' pis_aliquota: 0 cofins_aliquota: "
      "0 } } pis_cofins_por_regime { key: 'NORMAL' value { pis_aliquota: 9 } }");
  struct Caso {
    std::string regime, uf, cst;
    double aliquota, reducao;
  };
  // For NORMAL in SP, the state entry sets CST 40 but its rate of 0 does not replace 18. For
  // SIMPLES in SP the state's 40 overrides the regime's 102. The empty REAL entry keeps the
  // general 00, and RJ then sets 20 and 5.
  std::vector<Caso> casos = {
      {"NORMAL", "SP", "40", 18, 10},
      {"SIMPLES", "BA", "102", 18, 10},
      {"REAL", "RJ", "00", 20, 5},
      {"SIMPLES", "SP", "40", 18, 10},
  };
  for (const auto& c : casos) {
    auto icms = tributacao::IcmsDoRegimeEUf(&regra, c.regime, c.uf);
    EXPECT_EQ(icms.cst, c.cst) << c.regime << c.uf;
    EXPECT_EQ(icms.aliquota, c.aliquota) << c.regime << c.uf;
    EXPECT_EQ(icms.reducaoBase, c.reducao) << c.regime << c.uf;
  }
  // A null rule is valid input and yields an empty CST, so the caller need not check for it first.
  auto vazio = tributacao::IcmsDoRegimeEUf(nullptr, "NORMAL", "SP");
  EXPECT_EQ(vazio.cst, "");
  // For PIS and COFINS the regime entry is taken whole or not at all, depending on its CST.
  // SIMPLES has one, so its zero rates replace 1.65 and 7.6. NORMAL has none, so even its rate of
  // 9 is ignored.
  auto simples = tributacao::PisCofinsDoRegime(&regra, "SIMPLES");
  EXPECT_EQ(simples.cst, "49");
  EXPECT_EQ(simples.pisAliquota, 0);
  auto normal = tributacao::PisCofinsDoRegime(&regra, "NORMAL");  // entry without a CST
  EXPECT_EQ(normal.cst, "01");
  EXPECT_EQ(normal.pisAliquota, 1.65);
  EXPECT_EQ(normal.cofinsAliquota, 7.6);
}

// Builds consecutive six-digit codes, with both ends included and the number padded to three
// digits: "011" from 1 to 3 gives 011001, 011002 and 011003. The numbers must stay within three
// digits for the codes to keep their length.
std::vector<std::string> Faixa(const std::string& cst, int de, int ate) {
  std::vector<std::string> v;
  for (int i = de; i <= ate; ++i) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03d", i);
    v.push_back(cst + buf);
  }
  return v;
}
// Merging into an ordered set removes duplicates and makes the result comparable with the sets
// collected from the table, whatever the order of the pieces.
std::set<std::string> Junta(std::initializer_list<std::vector<std::string>> partes) {
  std::set<std::string> s;
  for (const auto& p : partes) s.insert(p.begin(), p.end());
  return s;
}

// Pins the full content of the built-in classification table. Adding or removing a code means
// updating the ranges, the count of 164 and, depending on its data, the reductions, the flag lists
// and the NF-e counts further down.
TEST(tax_golden_classificacao, TabelaEmbutida) {
  const auto& t = tributacao::ClassificacoesTributarias();
  std::set<std::string> codigos;
  for (const auto& [codigo, c] : t) {
    codigos.insert(codigo);
    EXPECT_EQ(c.codigo, codigo);
    // The CST has to be the first three digits of the code, so the two cannot disagree within a
    // row.
    EXPECT_EQ(c.cst, codigo.substr(0, 3)) << codigo;
  }
  std::set<std::string> esperados = Junta({Faixa("000", 1, 5),
                                           Faixa("010", 1, 2),
                                           Faixa("011", 1, 5),
                                           Faixa("200", 1, 54),
                                           Faixa("220", 1, 3),
                                           Faixa("221", 1, 4),
                                           Faixa("222", 1, 1),
                                           Faixa("400", 1, 2),
                                           Faixa("410", 1, 37),
                                           {"410999"},
                                           Faixa("510", 1, 1),
                                           Faixa("515", 1, 1),
                                           Faixa("550", 1, 25),
                                           Faixa("620", 1, 7),
                                           Faixa("800", 1, 2),
                                           Faixa("810", 1, 1),
                                           Faixa("811", 1, 3),
                                           Faixa("820", 1, 9),
                                           Faixa("830", 1, 1)});
  EXPECT_EQ(codigos, esperados);
  EXPECT_EQ(codigos.size(), 164u);

  // reductions (IBS, CBS)
  auto reducao = [&](const std::string& c) {
    // The pointer is dereferenced directly, so this helper takes only codes that exist in the
    // table. The loop below feeds it from the codes collected there.
    const auto* e = tributacao::ClassificacaoTributariaDe(c);
    return std::make_pair(e->reducaoIbs, e->reducaoCbs);
  };
  // Only codes with a reduction are listed, and any other code in the table must have 0 for both
  // taxes. 011004 is absent from this list, and the item calculation has its own default of 60
  // percent for that case.
  std::map<std::string, std::pair<double, double>> reducoes;
  for (const auto& c : Faixa("011", 1, 3)) reducoes[c] = {60, 60};
  reducoes["011005"] = {30, 30};
  for (const auto& c : Junta({Faixa("200", 1, 24), {"200053", "200054"}})) reducoes[c] = {100, 100};
  reducoes["200025"] = {60, 100};
  reducoes["200026"] = {80, 80};
  reducoes["200027"] = {70, 70};
  for (const auto& c : Faixa("200", 28, 45)) reducoes[c] = {60, 60};
  reducoes["200046"] = {50, 50};
  for (const auto& c : Faixa("200", 47, 51)) reducoes[c] = {40, 40};
  reducoes["200052"] = {30, 30};
  reducoes["515001"] = {60, 60};
  for (const auto& c : codigos) {
    auto it = reducoes.find(c);
    auto esperado = it == reducoes.end() ? std::make_pair(0.0, 0.0) : it->second;
    EXPECT_EQ(reducao(c), esperado) << c;
  }

  // Takes a pointer to one of the boolean members and collects the codes that have it set. Each
  // flag can then be compared as a complete set, which also catches a flag set on a code that
  // should not have it.
  auto comFlag = [&](bool tributacao::ClassificacaoTributaria::*f) {
    std::set<std::string> s;
    for (const auto& [codigo, c] : t) {
      if (c.*f) s.insert(codigo);
    }
    return s;
  };
  using CT = tributacao::ClassificacaoTributaria;
  EXPECT_EQ(comFlag(&CT::tributacaoRegular), Junta({{"200022", "200024"}, Faixa("550", 1, 25)}));
  EXPECT_EQ(comFlag(&CT::creditoPresumido), Junta({{"000003", "000004", "410014", "410016"}}));
  EXPECT_EQ(comFlag(&CT::monofasicaPadrao), Junta({{"620001", "620002"}}));
  EXPECT_EQ(comFlag(&CT::monofasicaRetencao), Junta({{"620002"}}));
  EXPECT_EQ(comFlag(&CT::monofasicaRetida), Junta({Faixa("620", 4, 6)}));
  EXPECT_EQ(comFlag(&CT::monofasicaDiferimento), Junta({{"620003"}}));
  EXPECT_EQ(comFlag(&CT::estornoCredito), Junta({{"200054", "410026", "410030"}}));
  std::set<std::string> nfce = Junta(
      {{"000001"},
       Faixa("200", 2, 4),
       {"200006", "200007", "200009", "200010"},
       Faixa("200", 12, 15),
       {"200020"},
       Faixa("200", 30, 36),
       {"200038", "200047", "200053", "200054", "410001", "410003"},
       Faixa("410", 5, 9),
       {"410012", "410014", "410019", "410020", "410026", "410029", "410035", "410999", "620006"}});
  EXPECT_EQ(comFlag(&CT::nfce), nfce);
  std::set<std::string> nfe = comFlag(&CT::nfe);
  EXPECT_EQ(nfe.size(), 96u);
  // NFC-e codes must be a subset of the NF-e ones, so a code cannot be valid for the consumer
  // document alone.
  for (const auto& c : nfce) EXPECT_TRUE(nfe.count(c)) << c;
  // Counts the codes refused for NF-e. Together with the 96 accepted they make up the 164 rows, so
  // the two figures have to change together.
  int nenhum = 0;
  for (const auto& [codigo, c] : t) {
    if (!tributacao::ValeParaNfe(c)) ++nenhum;
    EXPECT_EQ(tributacao::ValeParaNfce(c), c.nfce);
  }
  EXPECT_EQ(nenhum, 68);

  // kinds of rate
  std::map<std::string, std::string> tipos = {{"000", "Padrão"},
                                              {"010", "Uniforme setorial"},
                                              {"011", "Uniforme nacional (referência)"},
                                              {"200", "Padrão"},
                                              {"220", "Fixa"},
                                              {"221", "Fixa"},
                                              {"222", "Padrão"},
                                              {"515", "Padrão"}};
  // A CST outside the map is expected to have no rate. CST 620 is handled apart because its codes
  // differ: 620007 has no rate and the others have a sector one. ExigeTributacao follows directly
  // from this text, and the 2026 and 2027 transition cases above depend on it.
  for (const auto& [codigo, c] : t) {
    std::string esperado = "Sem alíquota";
    if (auto it = tipos.find(c.cst); it != tipos.end()) esperado = it->second;
    if (c.cst == "620") esperado = codigo == "620007" ? "Sem alíquota" : "Uniforme setorial";
    EXPECT_EQ(c.tipoAliquota, esperado) << codigo;
    EXPECT_EQ(tributacao::ExigeTributacao(c), esperado != "Sem alíquota") << codigo;
  }
}

// Unreadable JSON gives an empty table and not a failure. In a readable document a row without a
// code is dropped and an unknown field is ignored, so one of the two rows remains.
TEST(tax_golden_classificacao, DocumentoIlegivelDaTabelaVazia) {
  EXPECT_TRUE(tributacao::CarregaClassificacoesTributarias("{nao e json").empty());
  auto t = tributacao::CarregaClassificacoesTributarias(
      R"([{"codigo": "", "cst": "000"}, {"codigo": "000001", "reducaoIbs": 5, "extra": 1}])");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t.at("000001").reducaoIbs, 5);
}

// ---------------------------------------------------------------------------
// Fuel tables

TEST(tax_golden_anp, AdRemEBiodiesel) {
  absl::TimeZone utc = absl::UTCTimeZone();
  // The same columns serve the ad rem rates and the biodiesel percentages. When achou is false the
  // value must be 0 as well.
  struct Caso {
    std::string codigo;
    absl::Time quando;
    bool achou;
    double valor;
  };
  // Each validity period starts at midnight in Brasília. 02:00 UTC on 2026-01-01 is still 23:00 of
  // the previous day there, so it gets the old 1.47 and not 1.57. One minute before February 2025
  // no rate is found. The short code 3201 is accepted and gives the same rate as the full gasoline
  // code 320102001.
  std::vector<Caso> adrem = {
      {"320102001", Brasilia(2025, 6, 10), true, 1.47},
      {"320102001", Brasilia(2026, 1, 1), true, 1.57},
      {"320102001", absl::FromCivil(absl::CivilSecond(2026, 1, 1, 2, 0, 0), utc), true, 1.47},
      {"210203001", Brasilia(2026, 3, 1), true, 1.47},
      {"420102005", Brasilia(2025, 3, 1), true, 1.12},
      {"810102001", Brasilia(2026, 3, 1), true, 1.57},
      {"820101034", Brasilia(2026, 3, 1), true, 1.17},
      {"810101001", Brasilia(2026, 3, 1), false, 0},
      {"320102001", Brasilia(2025, 1, 31, 23, 59), false, 0},
      {"3201", Brasilia(2025, 3, 1), true, 1.47},
  };
  for (const auto& c : adrem) {
    auto r = anp::AdRemIcms(c.codigo, c.quando);
    EXPECT_EQ(r.encontrado, c.achou) << c.codigo << " " << c.quando;
    EXPECT_EQ(r.valor, c.valor) << c.codigo << " " << c.quando;
  }
  // The biodiesel percentage also depends on the date: code 820101034 has 14 in December 2024, 15
  // in September 2025 and nothing in January 2024. The code described as BIODIESEL B100 has no
  // percentage of its own.
  std::vector<Caso> bio = {
      {"820101034", Brasilia(2025, 9, 1), true, 15}, {"820101034", Brasilia(2024, 12, 1), true, 14},
      {"820101034", Brasilia(2024, 1, 1), false, 0}, {"420106001", Brasilia(2025, 8, 1), true, 15},
      {"820101001", Brasilia(2025, 9, 1), false, 0}, {"420102004", Brasilia(2025, 9, 1), false, 0},
      {"999999999", Brasilia(2025, 9, 1), false, 0},
  };
  for (const auto& c : bio) {
    auto r = anp::PercentualBiodiesel(c.codigo, c.quando);
    EXPECT_EQ(r.encontrado, c.achou) << c.codigo;
    EXPECT_EQ(r.valor, c.valor) << c.codigo;
  }
  EXPECT_EQ(anp::DescricaoAnp("820101001"), "BIODIESEL B100");
  EXPECT_EQ(anp::DescricaoAnp("1"), "OUTROS");
}

// ---------------------------------------------------------------------------
// Rules by note purpose

Nota NotaEntre(const std::string& ufDestinatario, const std::string& ufEntrega = "") {
  Nota n;
  n.set_tipo("nfe");
  n.mutable_pessoa()->set_enduf(ufDestinatario);
  // The delivery place is created only when a state is given, so the default leaves the note
  // without one and the recipient's state decides the destination.
  if (!ufEntrega.empty()) n.mutable_local_entrega()->set_uf(ufEntrega);
  return n;
}

TEST(tax_golden_finalidade, NotaDeDebito) {
  struct Caso {
    std::string tipoNota, tipoDebito, ufDestinatario, ufEntrega, cfop, cst, classificacao;
  };
  // For debit type 06 the delivery state decides the first CFOP digit: from SP, delivery in RJ
  // gives 6922 although the recipient is in SP, and the reverse gives 5922. Type 07 uses 5927 even
  // for a recipient in RJ. On an NFC-e the classification still changes but the CFOP stays 5102.
  std::vector<Caso> casos = {
      {"nfe", "06", "SP", "RJ", "6922", "000", "000001"},
      {"nfe", "06", "RJ", "SP", "5922", "000", "000001"},
      {"nfe", "07", "RJ", "", "5927", "410", "410030"},
      {"nfe", "01", "RJ", "", "5102", "800", "800002"},
      {"nfe", "04", "SP", "", "5102", "000", "000001"},
      {"nfce", "01", "SP", "", "5102", "800", "800002"},
      {"nfce", "07", "SP", "", "5102", "410", "410030"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tipoNota + " " + c.tipoDebito + " " + c.ufDestinatario + c.ufEntrega);
    Nota nota = NotaEntre(c.ufDestinatario, c.ufEntrega);
    nota.set_tipo(c.tipoNota);
    nota.set_finalidade_emissao("deb");
    nota.set_tipo_nota_debito(c.tipoDebito);
    // Each row starts from the same CFOP and classification, so an expected 5102 or 000001 means
    // that the rule left the field alone.
    Item item = Pb<Item>("cfop: '5102' impostos { ibsCbs { cst: '000' c_class_trib: '000001' } }");
    AplicaRegrasDaNormaNoItem(nota, item, "SP");
    EXPECT_EQ(item.cfop(), c.cfop);
    EXPECT_EQ(item.impostos().ibscbs().cst(), c.cst);
    EXPECT_EQ(item.impostos().ibscbs().c_class_trib(), c.classificacao);
  }
  // an item without IBS/CBS keeps having none
  Nota nota = NotaEntre("SP");
  nota.set_finalidade_emissao("deb");
  nota.set_tipo_nota_debito("01");
  Item item = Pb<Item>("cfop: '5102'");
  AplicaRegrasDaNormaNoItem(nota, item, "SP");
  EXPECT_FALSE(item.has_impostos());
}

TEST(tax_golden_finalidade, NotaDeCredito) {
  struct Caso {
    std::string tipoCredito, ufDestinatario, cfop, classificacao;
  };
  // Credit types 03 and 06 turn the sale CFOP into the matching return, 1202 within the state and
  // 2202 across states, and keep the classification. Types 02 and 05 do the opposite: they replace
  // the classification and keep 5102.
  std::vector<Caso> casos = {
      {"03", "SP", "1202", "000001"},
      {"06", "RJ", "2202", "000001"},
      {"02", "SP", "5102", "810001"},
      {"05", "SP", "5102", "800001"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tipoCredito + c.ufDestinatario);
    Nota nota = NotaEntre(c.ufDestinatario);
    nota.set_finalidade_emissao("cred");
    nota.set_tipo_nota_credito(c.tipoCredito);
    Item item = Pb<Item>("cfop: '5102' impostos { ibsCbs { cst: '000' c_class_trib: '000001' } }");
    AplicaRegrasDaNormaNoItem(nota, item, "SP");
    EXPECT_EQ(item.cfop(), c.cfop);
    EXPECT_EQ(item.impostos().ibscbs().c_class_trib(), c.classificacao);
  }
  // no recipient, or an invalid CFOP: no return CFOP
  Nota semPessoa;
  semPessoa.set_tipo("nfe");
  semPessoa.set_finalidade_emissao("cred");
  semPessoa.set_tipo_nota_credito("03");
  EXPECT_EQ(CfopRetornoMercadoria(semPessoa, Pb<Item>("cfop: '5102'"), "SP"), "");
  Nota credito = NotaEntre("SP");
  credito.set_finalidade_emissao("cred");
  credito.set_tipo_nota_credito("03");
  EXPECT_EQ(CfopRetornoMercadoria(credito, Pb<Item>("cfop: '51'"), "SP"), "");
}

TEST(tax_golden_finalidade, CfopDeDevolucao) {
  struct Caso {
    std::string cfop;
    bool interestadual;
    std::string tipoOperacao, tipoNota, esperado;
  };
  std::vector<Caso> casos;
  // Adds two rows per CFOP, one inside the state and one across states. The default operation is
  // outbound, whose returns begin with 1 or 2. Passing "e" covers inbound notes, whose returns
  // begin with 5 or 6.
  auto par = [&](const std::string& cfop, const std::string& interno, const std::string& inter,
                 const std::string& op = "s") {
    casos.push_back({cfop, false, op, "nfe", interno});
    casos.push_back({cfop, true, op, "nfe", inter});
  };
  // The first digit of the original CFOP does not decide the result: 5101 and 6101 share the same
  // pair of returns. What counts is the other three digits and the states on the note.
  for (const char* c : {"5101", "6101"}) par(c, "1201", "2201");
  for (const char* c : {"5102", "6102"}) par(c, "1202", "2202");
  for (const char* c : {"5401", "5402"}) par(c, "1410", "2410");
  for (const char* c : {"5403", "5404", "5405", "6404"}) par(c, "1411", "2411");
  for (const char* c : {"5651", "5654"}) par(c, "1660", "2660");
  for (const char* c : {"5652", "5655"}) par(c, "1661", "2661");
  for (const char* c : {"5653", "5656"}) par(c, "1662", "2662");
  for (const char* c : {"1102", "2102"}) par(c, "5202", "6202", "e");
  par("1403", "5411", "6411", "e");
  par("1652", "5661", "6661", "e");
  casos.push_back({"5102", true, "s", "nfce", "1202"});  // an NFC-e is always internal
  for (const auto& c : casos) {
    SCOPED_TRACE(c.cfop + (c.interestadual ? " interestadual" : " interna") + " " + c.tipoNota);
    // With SP as the issuer, a recipient in BA makes the operation interstate. The NFC-e row uses
    // BA as well and must still give 1202.
    Nota origem = NotaEntre(c.interestadual ? "BA" : "SP");
    origem.set_tipo(c.tipoNota);
    origem.set_tipo_operacao(c.tipoOperacao);
    auto r = GetCfopDevolucao(c.cfop, "SP", origem);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(*r, c.esperado);
  }
  // A CFOP must have exactly four digits. The inputs cover an empty text, one digit too few, one
  // too many and a letter, and all of them give the same status and message.
  for (const char* ruim : {"", "510", "51020", "51a2"}) {
    auto r = GetCfopDevolucao(ruim, "SP", NotaEntre("SP"));
    EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition) << ruim;
    EXPECT_EQ(r.status().message(), "CFOP passado na funcao é inválido.");
  }
}

TEST(tax_golden_finalidade, Referencias) {
  // With several references the item has to say which one it means, and an item without an id gets
  // an empty key. With a single reference its key is used even when the item's id does not match
  // it.
  Nota nota = Pb<Nota>("referencias { id: 'r1' chave: 'K1' } referencias { id: 'r2' chave: 'K2' }");
  EXPECT_EQ(ChaveReferenciadaDoItem(nota, Pb<Item>("referencia_id: 'r2'")), "K2");
  EXPECT_EQ(ChaveReferenciadaDoItem(nota, Pb<Item>("")), "");
  Nota uma = Pb<Nota>("referencias { id: 'r1' chave: 'K1' }");
  EXPECT_EQ(ChaveReferenciadaDoItem(uma, Pb<Item>("")), "K1");
  EXPECT_EQ(ChaveReferenciadaDoItem(uma, Pb<Item>("referencia_id: 'outra'")), "K1");

  // An id is kept when some reference has it, even one without a key, as r1 shows. Only the id
  // that points to no reference is cleared.
  Nota limpa = Pb<Nota>(
      "referencias { id: 'r1' } referencias { id: '' chave: 'K' } produtos { referencia_id: 'r1' "
      "} produtos { referencia_id: 'apagada' } produtos { }");
  LimpaReferenciaInexistenteDosItens(limpa);
  EXPECT_EQ(limpa.produtos(0).referencia_id(), "r1");
  EXPECT_EQ(limpa.produtos(1).referencia_id(), "");
}

TEST(tax_golden_finalidade, CompetenciaDeApuracao) {
  struct Caso {
    std::string entrada, normalizada;
  };
  // The accepted forms end up as year, dash, month. 13/2026 is not a valid month and year, so its
  // digits 132026 are read as year and month and give 1320-26. 2026-3 fits no form and is returned
  // unchanged, so the result still needs validation by the caller.
  std::vector<Caso> casos = {
      {"2026-03", "2026-03"}, {"03/2026", "2026-03"}, {"202603", "2026-03"},
      {"2026-3", "2026-3"},   {"13/2026", "1320-26"}, {"", ""},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(NormalizaCompetenciaApuracao(c.entrada), c.normalizada) << c.entrada;
  }
  EXPECT_EQ(CompetenciaApuracaoBr("2026-03"), "03/2026");
  // A month outside 1 to 12 is not reformatted, and the text comes back as it was.
  EXPECT_EQ(CompetenciaApuracaoBr("2026-13"), "2026-13");
  const absl::Time agora = Brasilia(2026, 3, 15);
  EXPECT_TRUE(CompetenciaApuracaoFutura("2026-04", agora));
  // The current month is not in the future. The comparison is by month, so the day of the given
  // instant does not matter.
  EXPECT_FALSE(CompetenciaApuracaoFutura("2026-03", agora));
  EXPECT_FALSE(CompetenciaApuracaoFutura("2025-12", agora));
}

// ---------------------------------------------------------------------------
// Operation states and interstate rates

TEST(tax_golden_interestadual, AliquotaInterestadual) {
  struct Caso {
    std::string origem, destino;
    double aliquota;
  };
  // The rate depends on direction: SP to BA is 7 but BA to SP is 12. ES counts among the states
  // that receive at 7, yet as an origin it gives 12. An unknown state falls outside the 12 percent
  // destinations, so SP to an empty state gives 7.
  std::vector<Caso> casos = {
      {"SP", "BA", 7},  {"SP", "RJ", 12}, {"BA", "SP", 12}, {"MG", "ES", 7},
      {"ES", "SP", 12}, {"SP", "", 7},    {"", "SP", 12},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(GetAliquotaInterestadual(c.origem, NotaEntre(c.destino)), c.aliquota)
        << c.origem << "->" << c.destino;
  }
  // the pickup place is the origin, the delivery place the destination
  Nota nota = NotaEntre("SP", "BA");
  nota.mutable_local_retirada()->set_uf("RJ");
  EXPECT_EQ(GetAliquotaInterestadual("BA", nota), 7);
  EXPECT_TRUE(OperacaoInterestadual(nota, "BA"));
  // Without a destination state the operation counts as internal, so missing data does not produce
  // an interstate CFOP or rate.
  EXPECT_FALSE(OperacaoInterestadual(NotaEntre("", ""), "SP"));
  EXPECT_FALSE(OperacaoInterestadual(NotaEntre("BA", "SP"), "SP"));
  EXPECT_TRUE(OperacaoInterestadual(NotaEntre("SP", "BA"), "SP"));
}

TEST(tax_golden_interestadual, PartilhaDoItem) {
  struct Caso {
    std::string nome, tipo, regime, uf;
    bool revenda, contribuinte;
    double inter, destino, partilha, fcp;
  };
  // The split applies only to an interstate NF-e from a NORMAL or REAL company to a recipient that
  // is neither a reseller nor an ICMS contributor. Each of the last five rows breaks one of these
  // conditions and expects four zeros.
  std::vector<Caso> casos = {
      {"BA", "nfe", "NORMAL", "BA", false, false, 7, 18, 100, 2},
      {"RO", "nfe", "REAL", "RO", false, false, 7, 17.5, 100, 2},
      {"GO", "nfe", "NORMAL", "GO", false, false, 7, 17, 100, 2},
      {"RJ", "nfe", "NORMAL", "RJ", false, false, 12, 18, 100, 2},
      {"contribuinte", "nfe", "NORMAL", "BA", false, true, 0, 0, 0, 0},
      {"revenda", "nfe", "NORMAL", "BA", true, false, 0, 0, 0, 0},
      {"simples", "nfe", "SIMPLES", "BA", false, false, 0, 0, 0, 0},
      {"interna", "nfe", "NORMAL", "SP", false, false, 0, 0, 0, 0},
      {"nfce", "nfce", "NORMAL", "BA", false, false, 0, 0, 0, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Nota nota = NotaEntre(c.uf);
    nota.set_tipo(c.tipo);
    nota.mutable_pessoa()->set_revenda(c.revenda);
    ::config::Config cfg;
    cfg.set_end_uf("SP");
    cfg.mutable_dfe()->set_regime_tributario(c.regime);
    // The fields start at 9 so that a zero proves they were reset. A rate left over from an
    // earlier recipient would otherwise remain on the item.
    Item item = Pb<Item>(
        "impostos { icms { ufdestInterestadualAliquota: 9 ufdestAliquota: 9 "
        "ufdestInterestadualPartilha: 9 ufdestFcpAliquota: 9 } }");
    SetAliquotasInterestaduais(nota, item, cfg, c.contribuinte);
    const auto& i = item.impostos().icms();
    EXPECT_EQ(i.ufdestinterestadualaliquota(), c.inter);
    EXPECT_EQ(i.ufdestaliquota(), c.destino);
    EXPECT_EQ(i.ufdestinterestadualpartilha(), c.partilha);
    EXPECT_EQ(i.ufdestfcpaliquota(), c.fcp);
  }
  Item novo;  // the ICMS group is created when missing
  SetAliquotasInterestaduais(NotaEntre("BA"), novo, ::config::Config(), false);
  EXPECT_TRUE(novo.impostos().has_icms());
}

// ---------------------------------------------------------------------------
// Inbound CFOP table

TEST(tax_golden_cfopentrada, TabelaPadraoEMovimentoDeEstoque) {
  // Rows are keyed by the last three digits of the CFOP, so one row serves codes with different
  // first digits.
  cfopentrada::Tabela t = cfopentrada::TabelaPadrao();
  EXPECT_EQ(t.linhas.size(), 16u);
  EXPECT_EQ(t.linhas.at("101").descricao(), "VENDA DE PRODUCAO DO ESTABELECIMENTO");
  EXPECT_TRUE(t.linhas.at("656").padrao());
  EXPECT_EQ(t.linhas.at("656").sufixo_entrada(), "653");
  // Changes this copy on purpose and then asks for the table again, to show that callers do not
  // share rows.
  t.linhas.at("101").set_descricao("mudada");
  EXPECT_EQ(cfopentrada::TabelaPadrao().linhas.at("101").descricao(),
            "VENDA DE PRODUCAO DO ESTABELECIMENTO");  // fresh rows every call
  struct Caso {
    std::string cfop, esperado;
  };
  // The first digit is kept and the suffix is replaced: 2557 becomes 2152. An empty result means
  // that there is no replacement, either because the CFOP has none, as with 1102 and 1656, or
  // because it does not have four digits.
  std::vector<Caso> casos = {
      {"1556", "1102"}, {"2557", "2152"}, {"1407", "1403"}, {"1653", "1652"},
      {"1102", ""},     {"1656", ""},     {"556", ""},      {"15560", ""},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(t.CfopMovimentaEstoque(c.cfop), c.esperado) << c.cfop;
  }
}

TEST(tax_golden_cfopentrada, RegistrosDaEmpresa) {
  auto registro = [](const std::string& sufixo, bool padrao, const std::string& entrada) {
    ::cfopentrada::CfopEntrada r;
    r.set_sufixo(sufixo);
    r.set_padrao(padrao);
    r.set_sufixo_entrada(entrada);
    r.set_descricao("minha regra");
    return r;
  };
  // Suffix 102 comes twice, the company's own row first and a default row after it. The own row
  // must survive, so it wins by its padrao flag and not by its position. Suffix 910 is new and
  // takes the 16 default rows to 17.
  cfopentrada::Tabela t = cfopentrada::TabelaDaListagem(
      {registro("102", false, "949"), registro("102", true, "102"), registro("910", false, "910")});
  EXPECT_EQ(t.linhas.at("102").sufixo_entrada(), "949");
  EXPECT_FALSE(t.linhas.at("102").padrao());
  EXPECT_EQ(t.linhas.at("102").descricao(), "minha regra");
  EXPECT_EQ(t.linhas.at("910").sufixo_entrada(), "910");
  EXPECT_EQ(t.linhas.size(), 17u);
  // a default row replaces a default row
  cfopentrada::Tabela u = cfopentrada::TabelaDaListagem({registro("101", true, "949")});
  EXPECT_EQ(u.linhas.at("101").sufixo_entrada(), "949");
}

}  // namespace
}  // namespace dv::nfe
