/*
 * Computes the IBS, CBS and IS amounts of one item and writes them back into its tax groups.
 * CalculaItemIbsCbs first makes sure the sub-groups exist and fills in reference rates where the
 * CST calls for them, then picks one rule by CST. The rules work on the same IbsCbs message, so
 * the base has to be set before the shares, and the shares before their IBS sum. CalculaItemIs
 * stands apart and uses only the same base sum.
 */
#include <string>

#include "apps/dfe/nfe/calculo/arredonda.h"
#include "apps/dfe/nfe/calculo/calculo.h"
#include "apps/dfe/tributacao/tributacao.h"
#include "base/log.h"

namespace dv::nfe {
namespace {

using IbsCbs = ::nfe::ImpostoIbsCbs;

// Item total plus the freight, insurance and other expenses assigned to it; the discount share is
// not subtracted here.
double SomaDaBase(const Item& item) {
  return item.total() + item.valor_frete() + item.valor_seguro() + item.valor_outras_despesas();
}

void preencheAliquotasReferenciaSeNecessario(IbsCbs& g, absl::Time agora) {
  const std::string& cst = g.cst();
  if (cst != "200" && cst != "011" && cst != "515") return;
  auto ano = tributacao::AliquotasIbsCbs(tributacao::AnoDe(agora));
  if (!ano.ok()) {
    log::Error("Transição da reforma tributária sem as alíquotas do ano", {log::Err(ano.status())});
    return;
  }
  // Zero means "not filled in": a rate the item already has wins over the year's.
  if (g.cbs().aliquota() == 0) g.mutable_cbs()->set_aliquota(ano->cbs);
  if (g.ibs_uf().aliquota() == 0) g.mutable_ibs_uf()->set_aliquota(ano->ibsUf);
  if (g.ibs_municipio().aliquota() == 0) g.mutable_ibs_municipio()->set_aliquota(ano->ibsMunicipio);
}

IbsCbs& inicializaIbsCbs(Item& item, absl::Time agora) {
  IbsCbs& g = *item.mutable_impostos()->mutable_ibscbs();
  g.mutable_cbs();
  g.mutable_ibs_uf();
  g.mutable_ibs_municipio();
  preencheAliquotasReferenciaSeNecessario(g, agora);
  if (g.has_monofasia()) {
    g.mutable_monofasia()->mutable_monofasia_padrao();
    g.mutable_monofasia()->mutable_monofasia_ret();
    g.mutable_monofasia()->mutable_monofasia_reten();
  }
  return g;
}

double calculaBase(const Item& item, IbsCbs& g) {
  double soma = SomaDaBase(item);
  // Only CST 830 may exclude part of the base; elsewhere a leftover exclusion is erased. A sum of
  // 100 with 20 excluded gives 80.
  if (g.cst() != "830") g.set_exclusao_base(0);
  double base = g.exclusao_base() > 0 ? R2(soma - g.exclusao_base()) : R2(soma);
  g.set_base_valor(base);
  return base;
}

double calculaBaseIbsCbs(const Item& item, IbsCbs& g) {
  // A manual base is used but not written back, and exclusao_base stays untouched.
  if (g.calculo_manual_bc()) return R2(g.base_valor());
  return calculaBase(item, g);
}

// One share under the default rule: rate, optional rate reduction, optional deferral.
template <typename Parte>
double calculaParte(double base, Parte& parte) {
  double valor = P(base, parte.aliquota());
  // Base 100 at 0.9 with a 60% reduction: the effective rate is 0.36, the value 0.36 and the
  // reduction 0.90 - 0.36 = 0.54.
  if (parte.has_reducao() && parte.reducao().percentual() > 0) {
    auto* red = parte.mutable_reducao();
    red->set_percentual_efetivo(R2((1 - red->percentual() / 100) * parte.aliquota()));
    valor = R2(P(base, red->percentual_efetivo()));
    red->set_valor(R2(P(base, parte.aliquota()) - valor));
  }
  if (parte.has_diferimento() && parte.diferimento().percentual() > 0) {
    auto* dif = parte.mutable_diferimento();
    // Deferral applies to the already reduced value: 0.36 at 50% keeps 0.18 and defers 0.18.
    // Taking the deferred part by subtraction makes the two add up again.
    double mantido = R2(valor * (1 - dif->percentual() / 100));
    dif->set_valor(R2(valor - mantido));
    valor = mantido;
  }
  return valor;
}

double calculaCBS(double base, IbsCbs& g) { return calculaParte(base, *g.mutable_cbs()); }
template <typename Parte>
double calculaIBSParte(double base, Parte& parte) {
  return calculaParte(base, parte);
}

// Reads base_valor from the group, not from a parameter, so the base must be stored first. A
// percentage of 0 leaves valor as it was.
void calculaCreditoPresumido(IbsCbs& g) {
  if (g.has_cred_pres_ibs() && g.cred_pres_ibs().percentual() > 0) {
    g.mutable_cred_pres_ibs()->set_valor(P(g.base_valor(), g.cred_pres_ibs().percentual()));
  }
  if (g.has_cred_pres_cbs() && g.cred_pres_cbs().percentual() > 0) {
    g.mutable_cred_pres_cbs()->set_valor(P(g.base_valor(), g.cred_pres_cbs().percentual()));
  }
}

void regraPadrao(const Item& item, IbsCbs& g) {
  double base = calculaBaseIbsCbs(item, g);
  g.mutable_cbs()->set_valor(calculaCBS(base, g));
  g.mutable_ibs_uf()->set_valor(calculaIBSParte(base, *g.mutable_ibs_uf()));
  g.mutable_ibs_municipio()->set_valor(calculaIBSParte(base, *g.mutable_ibs_municipio()));
  // Both shares are stored before this line because the sum reads them back from g.
  g.set_valor_ibs(R2(g.ibs_municipio().valor() + g.ibs_uf().valor()));
  calculaCreditoPresumido(g);
}

template <typename Parte>
void aplicaReducao(Parte& parte, double p, double base) {
  // At 100% or more the rate is 0, never negative. Here the effective rate goes through R4, in
  // calculaParte through R2, so the same percentage can give different rates.
  double efetiva = p >= 100 ? 0 : R4(parte.aliquota() * (1 - p / 100));
  double valor = R2(P(base, efetiva));
  double removido = R2(P(base, parte.aliquota()) - valor);
  parte.set_valor(valor);
  // With p of 0 the full value is charged and a reduction group already present is left alone.
  if (p > 0) {
    auto* red = parte.mutable_reducao();
    red->set_percentual(p);
    red->set_percentual_efetivo(efetiva);
    red->set_valor(removido);
  }
}
void aplicaReducaoCbs(IbsCbs& g, double p, double base) {
  aplicaReducao(*g.mutable_cbs(), p, base);
}
void aplicaReducaoIbsUf(IbsCbs& g, double p, double base) {
  aplicaReducao(*g.mutable_ibs_uf(), p, base);
}
void aplicaReducaoIbsMun(IbsCbs& g, double p, double base) {
  auto& mun = *g.mutable_ibs_municipio();
  if (mun.aliquota() == 0) {
    mun.set_valor(0);
    if (p > 0) {
      auto* red = mun.mutable_reducao();
      red->set_percentual(p);
      red->set_percentual_efetivo(0);
      red->set_valor(0);
    }
    return;
  }
  aplicaReducao(mun, p, base);
}

// CST "200", "011" and "515": rate reductions of the classification.
void regraDeReducao(const Item& item, IbsCbs& g) {
  const std::string cst = g.cst();
  double reducaoIbs = 0, reducaoCbs = 0;
  if (const auto* c = tributacao::ClassificacaoTributariaDe(g.c_class_trib())) {
    reducaoIbs = c->reducaoIbs;
    reducaoCbs = c->reducaoCbs;
  }
  // Used only when both are 0; one zero beside a non-zero reduction stands. CST 200 then takes the
  // item's own CBS percentage for IBS as well, or charges the full rate; 011 and 515 get 60.
  if (reducaoIbs == 0 && reducaoCbs == 0) {
    if (cst == "200") {
      if (g.cbs().has_reducao() && g.cbs().reducao().percentual() > 0) {
        reducaoIbs = reducaoCbs = g.cbs().reducao().percentual();
      }
    } else {
      reducaoIbs = reducaoCbs = 60;
    }
  }
  double base = calculaBaseIbsCbs(item, g);
  aplicaReducaoCbs(g, reducaoCbs, base);
  aplicaReducaoIbsUf(g, reducaoIbs, base);
  aplicaReducaoIbsMun(g, reducaoIbs, base);
  g.set_valor_ibs(R2(g.ibs_uf().valor() + g.ibs_municipio().valor()));
  if (cst != "515") {
    calculaCreditoPresumido(g);
    return;
  }
  // "515": the whole value is deferred.
  g.mutable_cbs()->mutable_diferimento()->set_percentual(100);
  // The deferred amounts are copied before the values are zeroed below; the other order would
  // record 0.
  g.mutable_cbs()->mutable_diferimento()->set_valor(g.cbs().valor());
  g.mutable_ibs_uf()->mutable_diferimento()->set_percentual(100);
  g.mutable_ibs_uf()->mutable_diferimento()->set_valor(g.ibs_uf().valor());
  g.mutable_ibs_municipio()->mutable_diferimento()->set_percentual(100);
  g.mutable_ibs_municipio()->mutable_diferimento()->set_valor(g.ibs_municipio().valor());
  g.mutable_cbs()->set_valor(0);
  g.mutable_ibs_uf()->set_valor(0);
  g.mutable_ibs_municipio()->set_valor(0);
  g.set_valor_ibs(0);
}

// Quantity times an amount per unit, not a percentage of the base; base_valor is left as it was.
void valoresPorUnidade(double q, IbsCbs& g) {
  g.mutable_cbs()->set_valor(R2(q * g.cbs().aliquota_proporcional()));
  g.mutable_ibs_uf()->set_valor(R2(g.ibs_uf().aliquota_proporcional() * q));
  g.mutable_ibs_municipio()->set_valor(R2(g.ibs_municipio().aliquota_proporcional() * q));
  g.set_valor_ibs(R2(g.ibs_municipio().valor() + g.ibs_uf().valor()));
}

void calculaAliquotaFixa(const Item& item, IbsCbs& g) { valoresPorUnidade(item.quantidade(), g); }

void calculaAliquotaFixaProporcional(const Item& item, IbsCbs& g) {
  // The taxable quantity wins over the commercial one when filled in. 10 units with a factor of 2
  // and a proportional rate of 0.5 give 20 x 0.5 = 10.
  double q = item.quantidadetrib() > 0 ? item.quantidadetrib() : item.quantidade();
  if (g.fator_conversao_proporcional() > 0) q = q * g.fator_conversao_proporcional();
  valoresPorUnidade(q, g);
}

void calculaTributacaoSombra(const Item& item, IbsCbs& g) {
  if (!g.has_trib_regular()) return;
  auto* tr = g.mutable_trib_regular();
  // Uses the sum directly because the caller leaves base_valor at 0 for these CSTs; the results go
  // only to trib_regular.
  double base = R2(SomaDaBase(item));
  if (tr->aliquota_cbs() > 0) tr->set_valor_cbs(R2(P(base, tr->aliquota_cbs())));
  if (tr->aliquota_ibs_uf() > 0) tr->set_valor_ibs_uf(R2(P(base, tr->aliquota_ibs_uf())));
  if (tr->aliquota_ibs_mun() > 0) tr->set_valor_ibs_mun(R2(P(base, tr->aliquota_ibs_mun())));
}

void zeraValores(IbsCbs& g) {
  g.mutable_cbs()->set_valor(0);
  g.mutable_ibs_uf()->set_valor(0);
  g.mutable_ibs_municipio()->set_valor(0);
  g.set_valor_ibs(0);
}

template <typename Grupo>
void EscreveMonofasia(Grupo& grupo, double q, const ::nfe::Monofasia& m) {
  if (m.aliquota_adrem_ibs() > 0) grupo.set_valor_ibs(R2(q * m.aliquota_adrem_ibs()));
  if (m.aliquota_adrem_cbs() > 0) grupo.set_valor_cbs(R2(q * m.aliquota_adrem_cbs()));
}

void calculaMonofasico(const Item& item, IbsCbs& g) {
  if (!g.has_monofasia()) return;
  zeraValores(g);
  auto& m = *g.mutable_monofasia();
  double q = item.quantidadetrib() > 0 ? item.quantidadetrib() : item.quantidade();
  if (m.fator_conversao_monofasico() > 0) q = q * m.fator_conversao_monofasico();
  m.set_quantidade_base_calculo(q);
  switch (m.perfil_monofasico()) {
    case ::tributacao::PERFIL_MONOFASICO_PADRAO:
      EscreveMonofasia(*m.mutable_monofasia_padrao(), q, m);
      m.set_total_ibs(m.monofasia_padrao().valor_ibs());
      m.set_total_cbs(m.monofasia_padrao().valor_cbs());
      break;
    case ::tributacao::PERFIL_MONOFASICO_SUBSTITUIDO:
      EscreveMonofasia(*m.mutable_monofasia_ret(), q, m);
      // The amounts stay visible in monofasia_ret but add nothing to the totals.
      m.set_total_ibs(0);
      m.set_total_cbs(0);
      break;
    case ::tributacao::PERFIL_MONOFASICO_SUBSTITUTO:
      EscreveMonofasia(*m.mutable_monofasia_reten(), q, m);
      m.set_total_ibs(m.monofasia_reten().valor_ibs());
      m.set_total_cbs(m.monofasia_reten().valor_cbs());
      break;
    case ::tributacao::PERFIL_MONOFASICO_DIFERIMENTO:
      EscreveMonofasia(*m.mutable_monofasia_dif(), q, m);
      m.set_total_ibs(m.monofasia_dif().valor_ibs());
      m.set_total_cbs(m.monofasia_dif().valor_cbs());
      break;
    default:
      m.mutable_monofasia_padrao()->Clear();
      m.mutable_monofasia_ret()->Clear();
      m.mutable_monofasia_reten()->Clear();
      m.mutable_monofasia_dif()->Clear();
      m.set_total_ibs(0);
      m.set_total_cbs(0);
      break;
  }
  g.set_base_valor(0);
}

}  // namespace

void CalculaItemIbsCbs(Item& item, absl::Time agora) {
  IbsCbs& g = inicializaIbsCbs(item, agora);
  if (g.has_monofasia()) {
    auto* m = g.mutable_monofasia();
    // Done before the CST is looked at, so an item that moved away from 620 keeps no old quantity
    // or amounts in these groups. The per-unit rates sit in monofasia itself and survive.
    m->set_quantidade_base_calculo(0);
    m->mutable_monofasia_padrao()->Clear();
    m->mutable_monofasia_ret()->Clear();
    m->mutable_monofasia_reten()->Clear();
  }
  const std::string cst = g.cst();
  if (cst == "400" || cst == "410" || cst == "510" || cst == "550") {
    calculaTributacaoSombra(item, g);
    g.set_base_valor(0);
    zeraValores(g);
  } else if (cst == "011" || cst == "200" || cst == "515") {
    regraDeReducao(item, g);
  } else if (cst == "220") {
    calculaAliquotaFixa(item, g);
  } else if (cst == "221") {
    calculaAliquotaFixaProporcional(item, g);
  } else if (cst == "620") {
    calculaMonofasico(item, g);
  } else if (cst == "800") {
    // CST 800 keeps its base, unlike 820, which zeroes it too.
    zeraValores(g);
  } else if (cst == "810") {
    // left as given
  } else if (cst == "820") {
    g.set_base_valor(0);
    zeraValores(g);
  } else {
    // Everything else lands here, CST 000 and 830 included, and also an empty CST.
    regraPadrao(item, g);
  }
}

void CalculaItemIs(Item& item) {
  // The group is created even when the item has no IS rate, and then holds zeros.
  auto* is = item.mutable_impostos()->mutable_is();
  is->set_base_valor(R2(SomaDaBase(item)));
  // A per-unit rate wins over the percentage: 3 units at 1.50 give 4.50, whatever the base is.
  if (is->aliquota_especifica() > 0) {
    is->set_valor(R2(item.quantidade() * is->aliquota_especifica()));
  } else if (is->aliquota() > 0) {
    is->set_valor(P(is->base_valor(), is->aliquota()));
  } else {
    is->set_base_valor(0);
    is->set_valor(0);
  }
}

}  // namespace dv::nfe
