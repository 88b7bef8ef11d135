/*
 * Computes the amounts of one note item in place, from quantity and price through discount and
 * total to the taxes and the taxable unit. The steps pass nothing to each other directly: each
 * reads fields of the item that earlier ones wrote. For ICMS a common base is built first, the CST
 * then picks the formula that uses, reduces or clears it, and the interstate shares are taken from
 * what is left. Tax groups the item lacks are skipped, not created.
 */
#include <cmath>
#include <string>

#include "apps/dfe/nfe/calculo/arredonda.h"
#include "apps/dfe/nfe/calculo/calculo.h"

namespace dv::nfe {
namespace {

using Icms = ::nfe::ImpostoIcms;

bool Em(const std::string& cst, std::initializer_list<const char*> codigos) {
  for (const char* c : codigos) {
    if (cst == c) return true;
  }
  return false;
}

// The ICMS base before any CST rule: freight, other expenses, insurance and total.
void BaseIcms(const Item& item, Icms& icms) {
  // A manual base is kept as given. Otherwise the base is rebuilt on each call, which undoes the
  // reduction of an earlier pass, so recomputing an item does not reduce it twice.
  if (icms.calculo_manual_bc()) return;
  icms.set_base_valor(item.valor_frete() + item.valor_outras_despesas() + item.valor_seguro() +
                      item.total());
}

// The IPI value the item holds now (the previous pass's, as ICMS runs first).
double IpiGuardado(const Item& item) {
  return item.impostos().has_ipi() ? item.impostos().ipi().valor() : 0;
}

// Needs the full base from BaseIcms: a base of 200 with a reduction of 10 gives a reduced amount
// of 20 and leaves a base of 180.
void aplicaReducaoBase(Icms& icms) {
  icms.set_reducaovalor(P(icms.base_valor(), icms.reducaobase()));
  icms.set_base_valor(R2(icms.base_valor() - icms.reducaovalor()));
}

// The credit is taken on the item's total, not on the ICMS base: 1000 at 1.25 gives 12.50. The
// item's own ICMS is then cleared, rate included.
void calculaIcmsCst101(const Item& item, Icms& icms) {
  BaseIcms(item, icms);
  icms.set_creditovalor(R2(item.total() * icms.credito_percentual() / 100));
  icms.set_aliquota(0);
  icms.set_base_valor(0);
  icms.set_valor(0);
}

// Expects base_valor already set by BaseIcms and clears it only after use. With base 100, IPI 10,
// MVA 40, ST rate 18, own rate 12 and no reductions, the ST base is 110 * 1.4 = 154 and the ST
// value 27.72 - 12 = 15.72.
void calculaIcmsSt(const Item& item, Icms& icms) {
  double ipi = IpiGuardado(item);
  double bruto = R2((ipi + icms.base_valor()) * ((icms.mva() + 100) / 100));
  icms.set_stbasevalor(R2(bruto - R2(bruto * icms.streducaobase() / 100)));
  double proprio = R2(icms.reducaobase() * icms.base_valor() / 100);
  icms.set_stvalor(R2(icms.staliquota() * icms.stbasevalor() / 100 -
                      (icms.base_valor() - proprio) * icms.aliquota() / 100));
  icms.set_base_valor(0);
  icms.set_valor(0);
  icms.set_reducaovalor(0);
  icms.set_desoneracao(0);
}

void calculaIcmsCst201(const Item& item, Icms& icms) {
  calculaIcmsSt(item, icms);
  icms.set_creditovalor(R2(item.total() * icms.credito_percentual() / 100));
}

// The own value comes first because the ST value is what remains after taking it off. With base
// 100, IPI 10, both rates 18 and MVA 40, the own value is 18, the ST base 44 + 110 = 154 and the
// ST value 27.72 - 18 = 9.72.
void calculaIcmsCst900(const Item& item, Icms& icms) {
  BaseIcms(item, icms);
  icms.set_valor(R2(icms.aliquota() * icms.base_valor() / 100));
  if (icms.mva() > 0 && icms.staliquota() > 0) {
    double c = IpiGuardado(item) + icms.base_valor();
    icms.set_stbasevalor(icms.mva() * c / 100 + c);
    icms.set_stvalor(R2(icms.stbasevalor() * icms.staliquota() / 100) - icms.valor());
  }
}

// The rate here is money per unit, not a percentage: 50 units at 1.12 give 56. Code 61 also clears
// the ordinary and ST amounts; the other codes keep the base already built.
void calculaIcmsMonofasico(const Item& item, Icms& icms) {
  if (icms.cst() == "61") {
    icms.set_aliquota(0);
    icms.set_base_valor(0);
    icms.set_valor(0);
    icms.set_staliquota(0);
    icms.set_stbasevalor(0);
    icms.set_stvalor(0);
  }
  icms.set_valor_monofasico(R2(item.quantidade() * icms.aliquota_monofasica()));
}

// The shares are zeroed first so that an item whose interstate rate became 0 keeps none from an
// earlier pass. With base 1000, interstate rate 12, destination rate 18, FCP 2 and a share of 100,
// the difference is 180 - 120 = 60, all for the destination, and the FCP is 20.
void calculaImpostoInterestadualEFcp(Icms& icms) {
  icms.set_ufdestfcpvalor(0);
  icms.set_ufdestvalor(0);
  icms.set_ufdestremetentevalor(0);
  if (!(icms.ufdestinterestadualaliquota() > 0)) return;
  double base = icms.base_valor();
  double inter = R2(icms.ufdestinterestadualaliquota() * base / 100);
  double difal = R2(R2(icms.ufdestaliquota() * base / 100) - inter);
  icms.set_ufdestfcpvalor(R2(icms.ufdestfcpaliquota() * base / 100));
  icms.set_ufdestvalor(R2(icms.ufdestinterestadualpartilha() * difal / 100));
  icms.set_ufdestremetentevalor(R2((100 - icms.ufdestinterestadualpartilha()) * difal / 100));
}

// One formula for both groups, as they have the same fields. A zero rate clears even a manual
// base; a total of 200 at 1.65 gives 3.30.
template <typename G>
void PisCofins(const Item& item, G& g) {
  if (!g.calculo_manual_bc()) g.set_base_valor(R2(item.total()));
  if (g.aliquota() == 0) g.set_base_valor(0);
  g.set_valor(P(g.base_valor(), g.aliquota()));
}

}  // namespace

// The order matters: the discount needs the subtotal, the taxes need the total, and the taxable
// unit must see the quantity and price that CalculaItemSubtotal may have rewritten.
void CalculaItem(const Nota& nota, Item& item, absl::Time agora) {
  CalculaItemSubtotal(item);
  CalculaItemDesconto(item);
  CalculaItemImposto(nota, item, agora);
  CalculaUnidadeTributavel(item);
}

void CalculaItemSubtotal(Item& item) {
  item.set_subtotal(R2(item.valor_unitario() * item.quantidade()));
  double q4 = R4(item.quantidade());
  double conferido = R2(q4 * item.valor_unitario());
  double d = R2(item.subtotal() - conferido);
  // The subtotal is held and the price adjusted when cutting the quantity to 4 decimals moves it
  // by more than a cent. For 0.33333 at 1000 the subtotal is 333.33 but 0.3333 gives 333.30, so
  // the price becomes about 1000.09. A quantity that rounds to 0 skips the division.
  if (std::fabs(d) > 0.01) {
    item.set_quantidade(q4);
    if (q4 > 0) item.set_valor_unitario(item.subtotal() / q4);
    item.set_subtotal(R2(item.valor_unitario() * item.quantidade()));
  }
}

void CalculaItemDesconto(Item& item) {
  // A percentage above 0 wins over a given value: 10 on a subtotal of 200 sets the value to 20 and
  // the total to 180.
  if (item.desconto_percentual() > 0) {
    item.set_desconto_valor(R2(item.desconto_percentual() / 100 * item.subtotal()));
  } else if (item.desconto_valor() > 0) {
    // A discount on a zero subtotal has no percentage.
    item.set_desconto_percentual(
        item.subtotal() != 0 ? R2(item.desconto_valor() / item.subtotal() * 100) : 0);
  }
  item.set_total(R2(item.subtotal() - item.desconto_valor()));
}

void CalculaItemImposto(const Nota& nota, Item& item, absl::Time agora) {
  if (!item.has_impostos()) return;
  const std::string& finalidade = nota.finalidade_emissao();
  // These notes return early even with IBS/CBS off, since the steps below would fill the zeroed
  // taxes in again.
  if (finalidade == "cred" || finalidade == "deb") {
    ZeraImpostosForaIbsCbs(item);
    if (nota.ibs_cbs_habilitado()) CalculaItemIbsCbs(item, agora);
    return;
  }
  CalculaItemIcms(item);
  CalculaItemIpi(nota.tipo(), item);
  CalculaItemPis(item);
  CalculaItemCofins(item);
  if (nota.ibs_cbs_habilitado()) {
    CalculaItemIbsCbs(item, agora);
    CalculaItemIs(item);
  }
  // Tested first because mutable_aliquotasnacionais would create the group. The rates are inputs;
  // only the three amounts are derived, each from the item's total.
  if (item.impostos().has_aliquotasnacionais()) {
    auto* an = item.mutable_impostos()->mutable_aliquotasnacionais();
    an->set_tributo_federal(P(item.total(), an->aliquota_federal()));
    an->set_tributo_estadual(P(item.total(), an->aliquota_estadual()));
    an->set_tributo_municipal(P(item.total(), an->aliquota_municipal()));
  }
}

void ZeraImpostosForaIbsCbs(Item& item) {
  if (!item.has_impostos()) return;
  auto* imp = item.mutable_impostos();
  // Each group is tested before mutable_ is called, so zeroing does not add empty tax groups to
  // the item.
  if (imp->has_icms()) {
    auto* i = imp->mutable_icms();
    i->set_base_valor(0);
    i->set_valor(0);
    i->set_valor_monofasico(0);
    i->set_creditovalor(0);
    i->set_desoneracao(0);
    i->set_reducaovalor(0);
    i->set_stbasevalor(0);
    i->set_stvalor(0);
    i->set_ufdestvalor(0);
    i->set_ufdestremetentevalor(0);
    i->set_ufdestfcpvalor(0);
  }
  if (imp->has_ipi()) {
    imp->mutable_ipi()->set_base_valor(0);
    imp->mutable_ipi()->set_valor(0);
  }
  if (imp->has_pis()) {
    auto* p = imp->mutable_pis();
    p->set_base_valor(0);
    p->set_valor(0);
    p->set_st_base_valor(0);
    p->set_st_valor(0);
  }
  if (imp->has_cofins()) {
    auto* c = imp->mutable_cofins();
    c->set_base_valor(0);
    c->set_valor(0);
    c->set_st_base_valor(0);
    c->set_st_valor(0);
  }
  if (imp->has_is()) {
    imp->mutable_is()->set_base_valor(0);
    imp->mutable_is()->set_valor(0);
  }
  if (imp->has_aliquotasnacionais()) {
    auto* an = imp->mutable_aliquotasnacionais();
    an->set_tributo_federal(0);
    an->set_tributo_estadual(0);
    an->set_tributo_municipal(0);
  }
}

void CalculaItemIcms(Item& item) {
  if (!item.has_impostos() || !item.impostos().has_icms()) return;
  Icms& icms = *item.mutable_impostos()->mutable_icms();
  BaseIcms(item, icms);
  const std::string cst = icms.cst();
  if (cst == "00") {
    icms.set_reducaovalor(0);
    icms.set_desoneracao(0);
    icms.set_stbasevalor(0);
    icms.set_stvalor(0);
    icms.set_valor(R2(icms.aliquota() * icms.base_valor() / 100));
  } else if (cst == "20") {
    // A manual base is taken as already reduced, so the reduction is not applied to it again.
    if (!icms.calculo_manual_bc()) aplicaReducaoBase(icms);
    icms.set_stbasevalor(0);
    icms.set_stvalor(0);
    icms.set_valor(R2(icms.aliquota() * icms.base_valor() / 100));
  } else if (Em(cst, {"10", "90", "900"})) {
    icms.set_reducaovalor(0);
    icms.set_desoneracao(0);
    calculaIcmsCst900(item, icms);
  } else if (Em(cst, {"02", "15", "53", "61"})) {
    calculaIcmsMonofasico(item, icms);
  } else if (Em(cst, {"40", "41", "102", "103", "300", "400"})) {
    icms.set_reducaovalor(0);
    icms.set_desoneracao(0);
    icms.set_aliquota(0);
    icms.set_base_valor(0);
    icms.set_valor(0);
    icms.set_stbasevalor(0);
    icms.set_stvalor(0);
  } else if (Em(cst, {"60", "500"})) {
    icms.set_reducaovalor(0);
    icms.set_desoneracao(0);
    icms.set_valor(0);
    icms.set_aliquota(0);
    icms.set_base_valor(0);
    icms.set_reducaobase(0);
  } else if (cst == "101") {
    calculaIcmsCst101(item, icms);
  } else if (cst == "201") {
    calculaIcmsCst201(item, icms);
  } else if (cst == "202") {
    calculaIcmsSt(item, icms);
  }
  // Must follow the branches, as it uses the base they leave: reduced for 20, and 0 for the codes
  // that clear it, which makes their shares 0.
  calculaImpostoInterestadualEFcp(icms);
}

void CalculaItemIpi(std::string_view tipoNota, Item& item) {
  if (!item.has_impostos() || !item.impostos().has_ipi()) return;
  auto* ipi = item.mutable_impostos()->mutable_ipi();
  if (tipoNota == "nfce") {  // an NFC-e carries no IPI
    // Clear empties the group, codes and rate included, but the item still has it, so IpiGuardado
    // then reads 0.
    ipi->Clear();
    return;
  }
  ipi->set_base_valor(R2(item.total()));
  if (ipi->aliquota() == 0) ipi->set_base_valor(0);
  ipi->set_valor(P(ipi->base_valor(), ipi->aliquota()));
}

void CalculaItemPis(Item& item) {
  if (!item.has_impostos() || !item.impostos().has_pis()) return;
  PisCofins(item, *item.mutable_impostos()->mutable_pis());
}

void CalculaItemCofins(Item& item) {
  if (!item.has_impostos() || !item.impostos().has_cofins()) return;
  PisCofins(item, *item.mutable_impostos()->mutable_cofins());
}

void CalculaUnidadeTributavel(Item& item) {
  item.set_quantidadetrib(item.quantidade());
  item.set_valorunitariotrib(item.valor_unitario());
  // Without a positive factor the taxable unit equals the commercial one. With it, the price is
  // derived from the subtotal so that both units give the same amount: 10 at 6 with factor 0.5
  // becomes 5 at 12.
  double fator = item.fatorconversaounidadetrib();
  if (fator > 0) {
    item.set_quantidadetrib(R2(item.quantidade() * fator));
    // A taxable quantity that rounds to 0 has no unit price.
    item.set_valorunitariotrib(
        item.quantidadetrib() != 0 ? R3(item.subtotal() / item.quantidadetrib()) : 0);
  }
}

}  // namespace dv::nfe
