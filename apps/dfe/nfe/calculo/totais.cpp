/*
 * Spreads a note's discount, freight, insurance and other expenses over its items, adds the items
 * up into the note's totals, and ties both steps together at emission. All results live in the
 * Nota itself, so each step reads what the previous one left there. At emission the transition is
 * applied first, then the amounts are spread using the subtotal the note already holds, and only
 * then may the items be recalculated and summed again. The grand total depends on the freight,
 * insurance and expense totals written by the spreading step.
 */
#include <algorithm>
#include <string>

#include "apps/dfe/nfe/calculo/arredonda.h"
#include "apps/dfe/nfe/calculo/calculo.h"

namespace dv::nfe {
namespace {

// x = R2(s * v + x)
double Soma(double x, double v, double s) { return R2(s * v + x); }

// One kind of note amount spread over the items without their own amount.
struct Rateio {
  double percentual = 0;
  // Part of the amount not yet handed out; it caps every later share.
  double resta = 0;
  double acumulado = 0;
  double residuo = 0;

  // The rate is based on the items without their own amount: with a subtotal of 100 and 40 in
  // manual items, the base is 60.
  Rateio(double subtotal, double manuais, double valor)
      : percentual(C(subtotal - manuais, valor)), resta(valor) {}
  // Changes the running state, so call it once per item. The cap keeps the shares from exceeding
  // the amount: with 3 left and a computed share of 5, the item gets 3 and later ones get 0.
  double Parte(double total) {
    double parte = std::min(P(total, percentual), resta);
    acumulado = R2(acumulado + parte);
    resta = R2(resta - parte);
    return parte;
  }
};

}  // namespace

void RateiaValoresNosItens(Nota& nota) {
  const double D = nota.desconto_valor(), F = nota.valor_frete(), G = nota.valor_seguro(),
               O = nota.valor_outras_despesas(), S = nota.subtotal();
  double mF = 0, mG = 0, mO = 0;
  for (const auto& item : nota.produtos()) {
    if (item.frete_manual()) mF += item.total();
    if (item.seguro_manual()) mG += item.total();
    if (item.outras_despesas_manual()) mO += item.total();
  }
  nota.set_total_seguro(0);
  nota.set_total_frete(0);
  nota.set_total_outras_despesas(0);
  // The discount has no manual flag, so its base is the whole subtotal.
  Rateio d(S, 0, D), f(S, mF, F), g(S, mG, G), o(S, mO, O);
  const int n = nota.produtos_size();
  for (int i = 0; i < n; ++i) {
    Item& item = *nota.mutable_produtos(i);
    item.set_desconto_rateado(d.Parte(item.total()));
    if (!item.frete_manual()) item.set_valor_frete(f.Parte(item.total()));
    if (!item.seguro_manual()) item.set_valor_seguro(g.Parte(item.total()));
    if (!item.outras_despesas_manual()) item.set_valor_outras_despesas(o.Parte(item.total()));
    // The last item absorbs what the shares left of the discount: 10 to spread and 9.99 handed out
    // adds 0.01 here.
    if (i == n - 1) {
      double resto = D - d.acumulado;
      if (resto != 0) item.set_desconto_rateado(R2(item.desconto_rateado() + resto));
    }
  }
  // Must wait until the loop above has finished, since the leftovers depend on every share.
  double xF = F - f.acumulado, xG = G - g.acumulado, xO = O - o.acumulado;
  for (auto& item : *nota.mutable_produtos()) {
    // The first item without a manual amount takes the whole leftover; zeroing it stops later
    // items from taking it again. The total is summed afterwards so that it includes the
    // adjustment, and it counts manual amounts too.
    if (!item.frete_manual() && xF > 0) {
      item.set_valor_frete(R2(xF + item.valor_frete()));
      xF = 0;
    }
    nota.set_total_frete(R2(item.valor_frete() + nota.total_frete()));
    if (!item.seguro_manual() && xG > 0) {
      item.set_valor_seguro(R2(xG + item.valor_seguro()));
      xG = 0;
    }
    nota.set_total_seguro(R2(item.valor_seguro() + nota.total_seguro()));
    if (!item.outras_despesas_manual() && xO > 0) {
      item.set_valor_outras_despesas(R2(xO + item.valor_outras_despesas()));
      xO = 0;
    }
    nota.set_total_outras_despesas(R2(item.valor_outras_despesas() + nota.total_outras_despesas()));
  }
}

// Adds the item to the totals, or takes it out when soma is false: a subtotal of 100 and an item
// of 30 give 70. A null item or one without taxes leaves the note untouched, subtotal included.
void CalculaNfTotais(Nota& nota, Item* item, bool soma) {
  if (item == nullptr || !item->has_impostos()) return;
  const double s = soma ? 1 : -1;
  nota.set_subtotal(Soma(nota.subtotal(), item->total(), s));

  const auto& icms = item->impostos().icms();
  // CST 61 stays out of the ICMS base and value only; its other ICMS amounts still count.
  if (icms.cst() != "61") {
    nota.set_valor_icms_bc(Soma(nota.valor_icms_bc(), icms.base_valor(), s));
    nota.set_valor_icms(Soma(nota.valor_icms(), icms.valor(), s));
  }
  nota.set_valor_icms_desoneracao(Soma(nota.valor_icms_desoneracao(), icms.desoneracao(), s));
  if (icms.cst() != "500") {
    nota.set_valor_icms_st_bc(Soma(nota.valor_icms_st_bc(), icms.stbasevalor(), s));
    nota.set_valor_icms_st(Soma(nota.valor_icms_st(), icms.stvalor(), s));
  }
  nota.set_valor_ipi(Soma(nota.valor_ipi(), item->impostos().ipi().valor(), s));
  nota.set_valor_pis(Soma(nota.valor_pis(), item->impostos().pis().valor(), s));
  nota.set_valor_cofins(Soma(nota.valor_cofins(), item->impostos().cofins().valor(), s));
  nota.set_total_icms_credito(Soma(nota.total_icms_credito(), icms.creditovalor(), s));
  // Overwritten, not summed: the note keeps the rate of the last item processed, even when that
  // item is being subtracted.
  nota.set_icms_credito_aliquota(icms.credito_percentual());
  if (nota.tipo() == "nfe") {
    nota.set_valor_icms_intere_fcp(Soma(nota.valor_icms_intere_fcp(), icms.ufdestfcpvalor(), s));
    nota.set_valor_icms_intere_destino(
        Soma(nota.valor_icms_intere_destino(), icms.ufdestvalor(), s));
    nota.set_valor_icms_intere_origem(
        Soma(nota.valor_icms_intere_origem(), icms.ufdestremetentevalor(), s));
  }
  // The mutable accessor creates the submessage in the item if it is absent, so the item can
  // change here.
  const auto& an = *item->mutable_impostos()->mutable_aliquotasnacionais();
  nota.set_total_tributos(
      Soma(nota.total_tributos(),
           an.tributo_federal() + an.tributo_estadual() + an.tributo_municipal(), s));

  auto* totais = nota.mutable_totais();
  auto* isTotal = totais->mutable_is();
  auto* ibsCbsTotal = totais->mutable_ibs_cbs_total();
  auto* ibsTotal = ibsCbsTotal->mutable_ibs();
  auto* cbsTotal = ibsCbsTotal->mutable_cbs();
  if (item->impostos().has_ibscbs()) {
    const auto& g = item->impostos().ibscbs();
    // These two codes skip the base and the IBS and CBS values, while a credit reversal below is
    // still accumulated.
    if (g.cst() != "410" && g.cst() != "811") {
      ibsCbsTotal->set_valor_base(Soma(ibsCbsTotal->valor_base(), g.base_valor(), s));
      if (g.has_cbs()) cbsTotal->set_valor(Soma(cbsTotal->valor(), g.cbs().valor(), s));
      ibsTotal->set_valor(Soma(ibsTotal->valor(), g.valor_ibs(), s));
      if (g.has_ibs_uf()) ibsTotal->set_valor_uf(Soma(ibsTotal->valor_uf(), g.ibs_uf().valor(), s));
      if (g.has_ibs_municipio()) {
        ibsTotal->set_valor_municipio(
            Soma(ibsTotal->valor_municipio(), g.ibs_municipio().valor(), s));
      }
    }
    if (g.has_estorno_credito()) {
      auto* e = ibsCbsTotal->mutable_estorno_credito();
      e->set_valor_ibs(Soma(e->valor_ibs(), g.estorno_credito().valor_ibs(), s));
      e->set_valor_cbs(Soma(e->valor_cbs(), g.estorno_credito().valor_cbs(), s));
    }
    if (g.cst() == "620") {
      auto* mi = ibsCbsTotal->mutable_monofasia()->mutable_ibs();
      auto* mc = ibsCbsTotal->mutable_monofasia()->mutable_cbs();
      const auto& m = g.monofasia();
      mi->set_valor(Soma(mi->valor(), m.monofasia_padrao().valor_ibs(), s));
      mi->set_valor_reten(Soma(mi->valor_reten(), m.monofasia_reten().valor_ibs(), s));
      mi->set_valor_ret(Soma(mi->valor_ret(), m.monofasia_ret().valor_ibs(), s));
      mc->set_valor(Soma(mc->valor(), m.monofasia_padrao().valor_cbs(), s));
      mc->set_valor_reten(Soma(mc->valor_reten(), m.monofasia_reten().valor_cbs(), s));
      mc->set_valor_ret(Soma(mc->valor_ret(), m.monofasia_ret().valor_cbs(), s));
    }
  }
  if (item->impostos().has_is()) {
    isTotal->set_valor(Soma(isTotal->valor(), item->impostos().is().valor(), s));
  }
  // Weights are per unit: 3 units of 0.5 add 1.5.
  nota.set_transp_peso_liquido(
      R3(item->quantidade() * item->peso_liquido() * s + nota.transp_peso_liquido()));
  nota.set_transp_peso_bruto(
      R3(item->quantidade() * item->peso_bruto() * s + nota.transp_peso_bruto()));
  CalculaTotal(nota);
}

// Uses the spread totals, not the note's input amounts, so manual item amounts count. Subtotal
// 100, discount 10, IPI 5 and freight 8 give 103. An imported note keeps the total it has.
void CalculaTotal(Nota& nota) {
  if (nota.importada()) return;
  nota.set_total(R2(nota.subtotal() - nota.desconto_valor() - nota.valor_icms_desoneracao() +
                    nota.valor_ipi() + nota.valor_icms_st() + nota.total_outras_despesas() +
                    nota.total_seguro() + nota.total_frete()));
}

// The sums must be cleared first because CalculaNfTotais adds to what is there. Freight, insurance
// and expense totals are left alone, as they come from RateiaValoresNosItens.
void RecalculaNota(Nota& nota, absl::Time agora) {
  nota.set_subtotal(0);
  nota.set_total(0);
  nota.set_valor_icms(0);
  nota.set_valor_icms_bc(0);
  nota.set_valor_icms_desoneracao(0);
  nota.set_valor_icms_st(0);
  nota.set_valor_icms_st_bc(0);
  nota.set_valor_ipi(0);
  nota.set_valor_pis(0);
  nota.set_valor_cofins(0);
  nota.set_total_icms_credito(0);
  nota.set_icms_credito_aliquota(0);
  nota.set_valor_icms_intere_fcp(0);
  nota.set_valor_icms_intere_destino(0);
  nota.set_valor_icms_intere_origem(0);
  nota.set_total_tributos(0);
  nota.clear_totais();
  nota.set_transp_peso_liquido(0);
  nota.set_transp_peso_bruto(0);
  for (auto& item : *nota.mutable_produtos()) {
    // Each item is calculated before it is summed, so the totals read its new values.
    CalculaItem(nota, item, agora);
    CalculaNfTotais(nota, &item, true);
  }
}

absl::Status CalculaNotaNaEmissao(Nota& nota, absl::Time agora) {
  ResultadoTransicao t = AplicaTransicaoNaNota(nota, agora);
  // Stops before any spreading or summing. The caller sees an internal error with the original
  // message, whatever the original code was.
  if (!t.erro.ok()) return absl::InternalError(t.erro.message());
  RateiaValoresNosItens(nota);
  // A note with a nonzero total and no change from the transition skips the recalculation and
  // keeps its total.
  if (nota.total() == 0 || t.alterado) RecalculaNota(nota, agora);
  return absl::OkStatus();
}

}  // namespace dv::nfe
