// Whole notes in the emission's order (transition, apportionment,
// recomputation), worked out by hand, and a seeded property check of the
// apportionment in integer cents.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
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

// Rounds instead of truncating: 0.29 * 100 is slightly below 29 as a double.
int64_t Centavos(double v) { return std::llround(v * 100); }

TEST(tax_golden_emissao, NfceComDescontoEFrete) {
  // Noon in Brasília on this day is the same instant as the 1773154800 seconds in the note.
  const absl::Time agora = Brasilia(2026, 3, 10, 12);
  Nota nota = Pb<Nota>(R"pb(
    tipo: "nfce"
    finalidade_emissao: "nor"
    ibs_cbs_habilitado: true
    data_hora_emissao { seconds: 1773154800 }
    desconto_valor: 1
    valor_frete: 5
    produtos {
      quantidade: 3
      valor_unitario: 10
      impostos {
        icms { cst: "00" aliquota: 18 }
        ipi { aliquota: 5 }
        pis { cst: "01" aliquota: 0.65 }
        cofins { cst: "01" aliquota: 3 }
        ibsCbs { cst: "000" c_class_trib: "000001" }
        aliquotasNacionais { aliquota_federal: 13.45 aliquota_estadual: 18 }
      }
    }
    produtos {
      quantidade: 2
      valor_unitario: 12.5
      impostos {
        icms { cst: "60" }
        pis { cst: "04" }
        cofins { cst: "04" }
        ibsCbs { cst: "200" c_class_trib: "200030" }
      }
    })pb");
  // The expected reference rates, 0.9 and 0.1, belong to 2026, so the year is checked before
  // anything depends on it.
  ASSERT_EQ(tributacao::AnoDe(absl::FromUnixSeconds(1773154800)), 2026);
  // assembly: totals zeroed, every item calculated and added
  RecalculaNota(nota, agora);
  EXPECT_EQ(nota.total(), 54);  // the note discount is in, the freight not yet
  // the CST 200 item got the year's reference rates already
  EXPECT_EQ(nota.produtos(1).impostos().ibscbs().cbs().aliquota(), 0.9);

  ASSERT_TRUE(CalculaNotaNaEmissao(nota, agora).ok());
  const Item& a = nota.produtos(0);
  const Item& b = nota.produtos(1);
  // transition: the 000001 item takes 0.9 / 0.1 / 0
  EXPECT_EQ(a.impostos().ibscbs().cbs().aliquota(), 0.9);
  EXPECT_EQ(a.impostos().ibscbs().ibs_uf().aliquota(), 0.1);
  // apportionment: pD = C(55, 1) = 1.81, pF = C(55, 5) = 9.09
  EXPECT_EQ(a.desconto_rateado(), 0.54);
  EXPECT_EQ(b.desconto_rateado(), 0.46);  // 0.45 + the remainder 0.01
  // 30 x 9.09% = 2.727 and 25 x 9.09% = 2.2725 round to 2.73 and 2.27, which already add up to 5,
  // so no remainder is left.
  EXPECT_EQ(a.valor_frete(), 2.73);
  EXPECT_EQ(b.valor_frete(), 2.27);
  // recomputation with the freight in the bases
  EXPECT_EQ(a.total(), 30);
  // 30 + 2.73: the freight share enters the base, the discount share of 0.54 does not reduce it.
  // At 18% this gives 5.8914.
  EXPECT_EQ(a.impostos().icms().base_valor(), 32.73);
  EXPECT_EQ(a.impostos().icms().valor(), 5.89);
  // A size of 0 shows that the whole IPI group is empty, its 5% rate included.
  EXPECT_EQ(a.impostos().ipi().ByteSizeLong(), 0u);
  // PIS and COFINS are taken on 30 without the freight; with it they would be 0.21 and 0.98.
  EXPECT_EQ(a.impostos().pis().valor(), 0.2);  // 0.195
  EXPECT_EQ(a.impostos().cofins().valor(), 0.9);
  EXPECT_EQ(a.impostos().ibscbs().base_valor(), 32.73);
  EXPECT_EQ(a.impostos().ibscbs().cbs().valor(), 0.29);
  EXPECT_EQ(a.impostos().ibscbs().ibs_uf().valor(), 0.03);
  // 30 x 13.45% = 4.035; with the state part, 30 x 18% = 5.40, it makes the note's 9.44.
  EXPECT_EQ(a.impostos().aliquotasnacionais().tributo_federal(), 4.04);
  // ICMS CST 60 and PIS CST 04 leave no base, so only the first item feeds the note's ICMS and PIS
  // totals.
  EXPECT_EQ(b.impostos().icms().base_valor(), 0);
  EXPECT_EQ(b.impostos().pis().base_valor(), 0);
  EXPECT_EQ(b.impostos().ibscbs().base_valor(), 27.27);
  // The effective rate is 0.36: 27.27 x 0.36% = 0.098, rounded to 0.10. The full 0.9% would give
  // 0.25, hence the reduction of 0.15.
  EXPECT_EQ(b.impostos().ibscbs().cbs().valor(), 0.1);
  EXPECT_EQ(b.impostos().ibscbs().cbs().reducao().valor(), 0.15);
  // At 0.04% the value is 0.0109; the full 0.1% gives 0.03, so 0.02 is removed.
  EXPECT_EQ(b.impostos().ibscbs().ibs_uf().valor(), 0.01);
  EXPECT_EQ(b.impostos().ibscbs().ibs_uf().reducao().valor(), 0.02);
  EXPECT_EQ(nota.subtotal(), 55);
  EXPECT_EQ(nota.valor_icms_bc(), 32.73);
  EXPECT_EQ(nota.valor_icms(), 5.89);
  EXPECT_EQ(nota.valor_pis(), 0.2);
  EXPECT_EQ(nota.valor_cofins(), 0.9);
  EXPECT_EQ(nota.total_frete(), 5);
  EXPECT_EQ(nota.total_tributos(), 9.44);
  EXPECT_EQ(nota.totais().ibs_cbs_total().valor_base(), 60);
  EXPECT_EQ(nota.totais().ibs_cbs_total().cbs().valor(), 0.39);
  EXPECT_EQ(nota.totais().ibs_cbs_total().ibs().valor(), 0.04);
  EXPECT_EQ(nota.total(), 59);  // 55 - 1 + 5
}

// Goods worth 100 and 50 go from SP to BA, to a buyer who is neither a reseller nor an ICMS
// contributor, so the destination-state rates apply.
TEST(tax_golden_emissao, NfeInterestadualParaNaoContribuinte) {
  const absl::Time agora = Brasilia(2026, 3, 10, 12);
  Nota nota = Pb<Nota>(R"pb(
    tipo: "nfe"
    finalidade_emissao: "nor"
    ibs_cbs_habilitado: true
    data_hora_emissao { seconds: 1773154800 }
    pessoa { endUf: "BA" }
    valor_frete: 10
    produtos {
      quantidade: 4
      valor_unitario: 25
      impostos {
        icms { cst: "10" aliquota: 7 mva: 30 stAliquota: 18 }
        ipi { aliquota: 10 }
        pis { aliquota: 1.65 }
        cofins { aliquota: 7.6 }
        ibsCbs { cst: "000" c_class_trib: "000001" }
      }
    }
    produtos {
      quantidade: 1
      valor_unitario: 50
      impostos {
        icms { cst: "00" aliquota: 7 }
        pis { aliquota: 1.65 }
        cofins { aliquota: 7.6 }
        ibsCbs {
          cst: "000"
          c_class_trib: "000001"
          cbs { aliquota: 0.9 }
          ibs_uf { aliquota: 0.1 }
        }
      }
    })pb");
  ::config::Config cfg;
  cfg.set_end_uf("SP");
  cfg.mutable_dfe()->set_regime_tributario("NORMAL");
  // Has to precede RecalculaNota, which works from the rates stored in the item. The last
  // argument, false, marks the buyer as a non-contributor.
  for (auto& item : *nota.mutable_produtos()) SetAliquotasInterestaduais(nota, item, cfg, false);
  RecalculaNota(nota, agora);
  // assembly pass: the ST saw no IPI yet
  EXPECT_EQ(nota.produtos(0).impostos().icms().stbasevalor(), 130);
  // 100 x 1.30 = 130, 18% of it is 23.40, less the item's own ICMS of 7.
  EXPECT_EQ(nota.produtos(0).impostos().icms().stvalor(), 23.4 - 7);

  ASSERT_TRUE(CalculaNotaNaEmissao(nota, agora).ok());
  const Item& a = nota.produtos(0);
  const Item& b = nota.produtos(1);
  // pF = C(150, 10) = 6.66: 6.66 + 3.33, the remainder 0.01 to the first item
  EXPECT_EQ(a.valor_frete(), 6.67);
  EXPECT_EQ(b.valor_frete(), 3.33);
  const auto& ia = a.impostos().icms();
  EXPECT_EQ(ia.base_valor(), 106.67);
  EXPECT_EQ(ia.valor(), 7.47);
  // ST over the previous pass's IPI (10.00): c = 10 + 106.67, not rounded
  const double c = 10 + (6.67 + 100);
  // Written as the formula, since this field is compared at full double precision: 116.67 x 1.30 =
  // 151.671. The note's total further down is 151.67.
  EXPECT_EQ(ia.stbasevalor(), 30 * c / 100 + c);
  // 18% of 151.671 is 27.30, less the own ICMS of 7.47, which leaves 19.83.
  EXPECT_EQ(ia.stvalor(), 27.3 - 7.47);
  EXPECT_EQ(ia.ufdestinterestadualaliquota(), 7);
  EXPECT_EQ(ia.ufdestaliquota(), 18);
  EXPECT_EQ(ia.ufdestfcpvalor(), 2.13);
  EXPECT_EQ(ia.ufdestvalor(), 11.73);  // 19.20 - 7.47
  // The destination's share is 100%, so nothing is left for the sender's state.
  EXPECT_EQ(ia.ufdestremetentevalor(), 0);
  EXPECT_EQ(a.impostos().ipi().base_valor(), 100);  // freight stays out of the IPI base
  EXPECT_EQ(a.impostos().ipi().valor(), 10);
  // The IBS/CBS base has the freight but neither the IPI nor the ST.
  EXPECT_EQ(a.impostos().ibscbs().base_valor(), 106.67);
  EXPECT_EQ(a.impostos().ibscbs().cbs().valor(), 0.96);
  EXPECT_EQ(a.impostos().ibscbs().ibs_uf().valor(), 0.11);
  const auto& ib = b.impostos().icms();
  EXPECT_EQ(ib.base_valor(), 53.33);
  EXPECT_EQ(ib.valor(), 3.73);
  EXPECT_EQ(ib.ufdestfcpvalor(), 1.07);
  EXPECT_EQ(ib.ufdestvalor(), 5.87);            // 9.60 - 3.73
  EXPECT_EQ(b.impostos().pis().valor(), 0.82);  // 0.825 as a double is below the half
  EXPECT_EQ(b.impostos().ibscbs().cbs().valor(), 0.48);
  EXPECT_EQ(b.impostos().ibscbs().ibs_uf().valor(), 0.05);

  EXPECT_EQ(nota.subtotal(), 150);
  EXPECT_EQ(nota.valor_icms_bc(), 160);
  // The totals add the rounded item values: 7.47 + 3.73 here, 1.65 + 0.82 for PIS and 7.60 + 3.80
  // for COFINS.
  EXPECT_EQ(nota.valor_icms(), 11.2);
  EXPECT_EQ(nota.valor_icms_st_bc(), 151.67);
  EXPECT_EQ(nota.valor_icms_st(), 19.83);
  EXPECT_EQ(nota.valor_ipi(), 10);
  EXPECT_EQ(nota.valor_pis(), 2.47);
  EXPECT_EQ(nota.valor_cofins(), 11.4);
  EXPECT_EQ(nota.valor_icms_intere_fcp(), 3.2);
  EXPECT_EQ(nota.valor_icms_intere_destino(), 17.6);
  EXPECT_EQ(nota.valor_icms_intere_origem(), 0);
  EXPECT_EQ(nota.total_frete(), 10);
  EXPECT_EQ(nota.totais().ibs_cbs_total().valor_base(), 160);
  EXPECT_EQ(nota.totais().ibs_cbs_total().cbs().valor(), 1.44);
  EXPECT_EQ(nota.totais().ibs_cbs_total().ibs().valor(), 0.16);
  EXPECT_EQ(nota.total(), 189.83);  // 150 + IPI 10 + ST 19.83 + freight 10

  // recomputing again: the ST already saw this IPI, nothing moves
  Nota antes = nota;
  RecalculaNota(nota, agora);
  // Compares every field, so a double that drifts by a single bit also fails; both notes are
  // printed then.
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(nota, antes))
      << nota.DebugString() << "\n"
      << antes.DebugString();
}

TEST(tax_golden_emissao, SemRecalculoQuandoNadaMudou) {
  const absl::Time agora = Brasilia(2026, 3, 10, 12);
  Nota nota = Pb<Nota>(R"pb(
    tipo: "nfce"
    finalidade_emissao: "nor"
    data_hora_emissao { seconds: 1773154800 }
    desconto_valor: 2
    produtos {
      quantidade: 1
      valor_unitario: 20
      impostos { icms { cst: "00" aliquota: 10 } }
    })pb");
  RecalculaNota(nota, agora);
  ASSERT_TRUE(CalculaNotaNaEmissao(nota, agora).ok());
  // A single item takes the whole discount, with no remainder to place, and the total is 20 - 2.
  EXPECT_EQ(nota.produtos(0).desconto_rateado(), 2);
  EXPECT_EQ(nota.total(), 18);
}

// Random notes: the shares add up to the note's amounts, in cents.
TEST(tax_golden_rateio, PropriedadesEmCentavos) {
  // A fixed seed makes a failing round repeatable. The distribution's algorithm is up to the
  // standard library, so another library can draw other notes.
  std::mt19937 gerador(20260310);
  auto entre = [&](int64_t de, int64_t ate) {
    return std::uniform_int_distribution<int64_t>(de, ate)(gerador);
  };
  for (int rodada = 0; rodada < 400; ++rodada) {
    SCOPED_TRACE(rodada);
    Nota nota;
    const int n = static_cast<int>(entre(1, 60));
    // Expected sums are kept in integer cents, so the test adds no floating-point error of its
    // own. The livre flags record whether at least one item is left to receive a share.
    int64_t subtotal = 0, manualF = 0, manualG = 0, manualO = 0;
    bool livreF = false, livreG = false, livreO = false;
    for (int i = 0; i < n; ++i) {
      Item* item = nota.add_produtos();
      int64_t total = entre(1, 999999);
      item->set_total(total / 100.0);
      subtotal += total;
      if (entre(0, 3) == 0) {
        item->set_frete_manual(true);
        int64_t v = entre(0, 5000);
        item->set_valor_frete(v / 100.0);
        manualF += v;
      } else {
        livreF = true;
      }
      if (entre(0, 3) == 0) {
        item->set_seguro_manual(true);
        int64_t v = entre(0, 5000);
        item->set_valor_seguro(v / 100.0);
        manualG += v;
      } else {
        livreG = true;
      }
      if (entre(0, 3) == 0) {
        item->set_outras_despesas_manual(true);
        int64_t v = entre(0, 5000);
        item->set_valor_outras_despesas(v / 100.0);
        manualO += v;
      } else {
        livreO = true;
      }
    }
    const bool subtotalAtual = rodada % 5 != 0;  // every fifth note has a stale subtotal of 0
    nota.set_subtotal(subtotalAtual ? subtotal / 100.0 : 0);
    // No amount exceeds the subtotal, which is at least one cent per item; an amount of 0 can be
    // drawn too.
    const int64_t D = entre(0, subtotal), F = entre(0, subtotal), G = entre(0, subtotal),
                  O = entre(0, subtotal);
    nota.set_desconto_valor(D / 100.0);
    nota.set_valor_frete(F / 100.0);
    nota.set_valor_seguro(G / 100.0);
    nota.set_valor_outras_despesas(O / 100.0);

    RateiaValoresNosItens(nota);

    int64_t somaD = 0, rateadoF = 0, rateadoG = 0, rateadoO = 0;
    for (const auto& item : nota.produtos()) {
      // Each share is converted before adding, so double errors cannot pile up.
      somaD += Centavos(item.desconto_rateado());
      if (!item.frete_manual()) rateadoF += Centavos(item.valor_frete());
      if (!item.seguro_manual()) rateadoG += Centavos(item.valor_seguro());
      if (!item.outras_despesas_manual()) rateadoO += Centavos(item.valor_outras_despesas());
      // In rounds with the subtotal at 0 only the sums below are checked, not the sign of each
      // share.
      if (subtotalAtual) {
        EXPECT_GE(item.desconto_rateado(), 0);
        EXPECT_GE(item.valor_frete(), 0);
        EXPECT_GE(item.valor_seguro(), 0);
        EXPECT_GE(item.valor_outras_despesas(), 0);
      }
    }
    // The discount has no manual variant here, so it must match in every round.
    EXPECT_EQ(somaD, D);
    // If every item has manual freight, none is left to receive F, so equality is not required.
    if (livreF) {
      EXPECT_EQ(rateadoF, F);
    }
    if (livreG) {
      EXPECT_EQ(rateadoG, G);
    }
    if (livreO) {
      EXPECT_EQ(rateadoO, O);
    }
    // Manual 12.00 plus a note freight of 30.00 gives 42.00; with all items manual the note's
    // amount is left out and the total is 12.00.
    EXPECT_EQ(Centavos(nota.total_frete()), manualF + (livreF ? F : 0));
    EXPECT_EQ(Centavos(nota.total_seguro()), manualG + (livreG ? G : 0));
    EXPECT_EQ(Centavos(nota.total_outras_despesas()), manualO + (livreO ? O : 0));
  }
}

}  // namespace
}  // namespace dv::nfe
