/*
 * Brings the taxes of a note's items to the rules of its year. From 2027 on, PIS and COFINS go to
 * CST 08 at rate zero, and items whose tax class demands taxation take the year's IBS and CBS
 * rates. The note function finds the year once, runs the item function over the products and
 * merges their changed flags.
 */
#include "absl/time/time.h"
#include "apps/dfe/nfe/calculo/calculo.h"
#include "apps/dfe/tributacao/tributacao.h"
#include "date/date.h"

namespace dv::nfe {

int AnoDaNota(const Nota& nota, absl::Time agora) {
  // The note's own date comes before the clock: one issued in June 2026 and recalculated in 2027
  // still gets the 2026 rules.
  const auto* ts = nota.has_data_hora_emissao() ? &nota.data_hora_emissao() : nullptr;
  if (date::IsValidTimestamp(ts)) {
    return tributacao::AnoDe(absl::FromUnixSeconds(ts->seconds()) + absl::Nanoseconds(ts->nanos()));
  }
  return tributacao::AnoDe(agora);
}

ResultadoTransicao AplicaTransicaoNoItem(Item& item, int ano) {
  ResultadoTransicao r;
  auto* imp = item.mutable_impostos();
  if (ano > 2026) {
    auto* pis = imp->mutable_pis();
    auto* cofins = imp->mutable_cofins();
    // Writing only on a difference keeps alterado false when an item is processed a second time.
    if (!(pis->cst() == "08" && pis->aliquota() == 0 && cofins->cst() == "08" &&
          cofins->aliquota() == 0)) {
      pis->set_cst("08");
      pis->set_aliquota(0);
      cofins->set_cst("08");
      cofins->set_aliquota(0);
      r.alterado = true;
    }
  }
  if (!imp->has_ibscbs()) return r;
  const auto* c = tributacao::ClassificacaoTributariaDe(imp->ibscbs().c_class_trib());
  // Returns r as it stands, so a PIS/COFINS change made above is still reported.
  if (c == nullptr || !tributacao::ExigeTributacao(*c)) return r;
  auto aliquotas = tributacao::AliquotasIbsCbs(ano);
  if (!aliquotas.ok()) {
    r.erro = aliquotas.status();
    return r;
  }
  auto* g = imp->mutable_ibscbs();
  auto* cbs = g->mutable_cbs();
  auto* uf = g->mutable_ibs_uf();
  auto* mun = g->mutable_ibs_municipio();
  if (cbs->aliquota() == aliquotas->cbs && uf->aliquota() == aliquotas->ibsUf &&
      mun->aliquota() == aliquotas->ibsMunicipio) {
    return r;
  }
  cbs->set_aliquota(aliquotas->cbs);
  uf->set_aliquota(aliquotas->ibsUf);
  mun->set_aliquota(aliquotas->ibsMunicipio);
  r.alterado = true;
  return r;
}

ResultadoTransicao AplicaTransicaoNaNota(Nota& nota, absl::Time agora) {
  ResultadoTransicao r;
  // An empty purpose is a normal note.
  const std::string& finalidade = nota.finalidade_emissao();
  if (finalidade != "nor" && !finalidade.empty()) return r;
  int ano = AnoDaNota(nota, agora);
  for (auto& item : *nota.mutable_produtos()) {
    ResultadoTransicao ri = AplicaTransicaoNoItem(item, ano);
    // The first error ends the loop. The note is edited in place, so items already visited stay
    // rewritten.
    if (!ri.erro.ok()) return {false, ri.erro};
    r.alterado = r.alterado || ri.alterado;
  }
  return r;
}

}  // namespace dv::nfe
