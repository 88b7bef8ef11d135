/*
 * Works out sale prices from cost, margins and tax rates, records price changes and carries costs
 * between a composed product and its components. RecalculaPrecos runs CalculaPrecos for each
 * product that has a cost; AplicaMargens changes the margins and purchase price it reads, so it
 * has to come first to have an effect. For composed products, AplicaCustoNaFicha puts a
 * component's cost in the lines and AplicaCustoDaFicha turns the lines into the product's cost.
 * Everything changes the objects passed in, and nothing is stored here.
 */
#include "apps/estoque/produto/precos.h"

#include "number/number.h"
#include "types/timestamp.h"

namespace dv::produto {
namespace {

using number::R2;
using ::produto::Produto;

// Zero or less counts as not set, so a product cannot override a default with 0.
double OuPadrao(double proprio, double padrao) { return proprio > 0 ? proprio : padrao; }

// A tax computed inside the price C.
double ImpostoPorDentro(double aliquota, double c) {
  // The tax is a share of the final price, not of c: 18% over 82 gives a price of 100 and a tax of
  // 18. Rates of 0 or less, or of 100 and more, give 0, which also avoids dividing by zero.
  const double r = aliquota / 100;
  return r > 0 && r < 1 ? r * (c / (1 - r)) : 0;
}

void EntradaNoHistorico(Produto& p, std::string_view tipo, double anterior, double novo) {
  auto* h = p.mutable_historicopreco();
  h->Add();
  // Newest first: the new entry goes to the front.
  for (int i = h->size() - 1; i > 0; --i) h->SwapElements(i, i - 1);
  auto& e = *h->Mutable(0);
  e.set_tipo_preco(std::string(tipo));
  e.set_valor(novo);
  e.set_preco_anterior(anterior);
  types::Agora(e.mutable_data());
  e.set_userid(p.userid());
  e.set_usernome(p.username());
}

}  // namespace

// With a base of 100, a cost margin of 10%, a profit of 50%, a term margin of 10% and the rest
// zero, the cost is 110, the profit 55, the sale price 165 and the term price 181.50.
Precos CalculaPrecos(const Produto& p, const ParametrosDeVenda& d) {
  const double base = p.precoultimacompra() > 0 ? p.precoultimacompra() : p.precocusto();
  const double m = OuPadrao(p.margem_comissao(), d.margemComissao);
  const double o = OuPadrao(p.margem_outras_despesas(), d.margemOutrasDespesas);
  const double c = OuPadrao(p.margem_custo(), d.margemCusto);
  const double l = OuPadrao(p.margemlucro(), d.margemLucro);
  const double a = OuPadrao(p.margem_lucro_aprazo(), d.margemAprazo);
  const double w = OuPadrao(p.margem_desconto_atacado(), d.descontoAtacado);

  const double comissao = R2(base * m / 100);
  const double outras = R2(base * o / 100);
  // The order of the additions is kept: it decides the last cent.
  const double total = outras + ((base + p.custofrete()) + comissao) + p.custodiferencaaliquota();
  const double custo = R2(total + c * total / 100);
  const double lucro = l * custo / 100;
  const double comLucro = custo + lucro;
  // Both taxes are taken from the same cost plus profit and then added; neither is computed on top
  // of the other.
  const double icms = ImpostoPorDentro(d.aliquotaIcms, comLucro);
  const double ipi = ImpostoPorDentro(d.aliquotaIpi, comLucro);

  Precos out;
  out.custoTotal = R2(total);
  out.precoCusto = custo;
  out.lucro = R2(lucro);
  out.impostos = R2(ipi + icms);
  out.precoVenda = R2((icms + comLucro) + ipi);
  out.precoAprazo = R2(out.precoVenda + a * out.precoVenda / 100);
  out.precoAtacado = R2(out.precoVenda - w * out.precoVenda / 100);
  return out;
}

// Turns a margin over the sale price into the equal one over cost: 20% gives 25% and 50% gives
// 100%. Values outside 0 to 100, ends included, give 0.
double MargemSobreCustoEquivalente(double sobreVenda) {
  const double r = sobreVenda / 100;
  if (r <= 0 || r >= 1) return 0;
  return R2((1 / (1 - r) - 1) * 100);
}

void AddHistoricoCusto(Produto& p, double novo) {
  // The previous value is read from the product, so this must be called before the new cost is
  // set.
  if (novo <= 0 || novo == p.precocusto()) return;
  EntradaNoHistorico(p, kHistoricoCusto, p.precocusto(), novo);
}

void AddHistoricoPreco(Produto& p, std::string_view tipo, double anterior, double novo) {
  if (anterior == novo) return;
  EntradaNoHistorico(p, tipo, anterior, novo);
}

// The first that applies wins: a fixed composition's sheet cost, a positive manual cost, the
// average cost, then the plain cost. No product gives 0.
double CustoParaFicha(const Produto* p) {
  if (p == nullptr) return 0;
  if (p->composto() && p->composicaofixa() && p->precocomposicao() > 0) {
    return p->precocomposicao();
  }
  if (p->customanual() && p->precocusto() > 0) return p->precocusto();
  if (p->customedio() > 0) return p->customedio();
  return p->precocusto();
}

// Lines of 2 at 3.00 and 1 at 4.00 sum to 10; a yield of 4 makes the unit cost 2.50. A yield that
// is not positive counts as 1.
double CustoDaFicha(const Produto& p) {
  double soma = 0;
  for (const auto& linha : p.composicao()) soma += linha.quantidade() * linha.valor_unitario();
  return R2(soma / (p.rendimento() > 0 ? p.rendimento() : 1));
}

void AplicaCustoDaFicha(Produto& p, bool entrada) {
  // Read before it is overwritten, because the test below compares the current cost with the old
  // sheet cost.
  const double antigo = p.precocomposicao();
  const double novo = CustoDaFicha(p);
  p.set_precocomposicao(novo);
  if (!p.composto() || !p.composicaofixa() || p.customanual() || novo <= 0) return;
  // With the sheet going from 10 to 12, a current cost of 10 moves to 12, while one of 15 stays
  // unless entrada is true.
  const double atual = p.customedio() > 0 ? p.customedio() : p.precocusto();
  // A cost that followed the sheet follows it on; one set by a purchase stays.
  if (atual <= 0 || atual == antigo || (entrada && novo != antigo)) {
    p.set_precocusto(novo);
    p.set_customedio(novo);
  }
}

// Updates the lines of this component and their totals, and returns true only if a unit value
// changed. The product's own sheet cost is left for AplicaCustoDaFicha.
bool AplicaCustoNaFicha(Produto& p, std::string_view componente, double custo) {
  bool mudou = false;
  for (auto& linha : *p.mutable_composicao()) {
    if (linha.item_id() != componente || linha.valor_unitario() == custo) continue;
    linha.set_valor_unitario(custo);
    linha.set_total(R2(custo * linha.quantidade()));
    mudou = true;
  }
  return mudou;
}

double MargemDeLucroDaReprecificacao(const ::produto::ReprecificacaoConjunta& r) {
  if (r.margemlucro() == 0 && r.margemsobrevenda() > 0) {
    return MargemSobreCustoEquivalente(r.margemsobrevenda());
  }
  return r.margemlucro();
}

void AplicaMargens(Produto& p, const ::produto::ReprecificacaoConjunta& r) {
  // A 10% adjustment on 50 gives 55. It is written as the last purchase price even when the base
  // was the cost, since CalculaPrecos prefers that field.
  if (const double pct = r.reajustecustopercentual(); pct != 0) {
    const double base = p.precoultimacompra() > 0 ? p.precoultimacompra() : p.precocusto();
    if (base > 0) p.set_precoultimacompra(R2((pct / 100 + 1) * base));
  }
  const double lucro = MargemDeLucroDaReprecificacao(r);
  // Here and below, a margin that is not positive leaves the product's own as it is.
  if (lucro > 0) p.set_margemlucro(lucro);
  if (r.margemcusto() > 0) p.set_margem_custo(r.margemcusto());
  if (r.margemcomissao() > 0) p.set_margem_comissao(r.margemcomissao());
  if (r.margemoutrasdespesas() > 0) p.set_margem_outras_despesas(r.margemoutrasdespesas());
  if (r.margemlucroaprazo() > 0) p.set_margem_lucro_aprazo(r.margemlucroaprazo());
  if (r.margemdescontoatacado() > 0) p.set_margem_desconto_atacado(r.margemdescontoatacado());
}

std::vector<std::string> RecalculaPrecos(std::vector<Produto>& produtos,
                                         const ParametrosDeVenda& parametros,
                                         const std::map<std::string, Aliquotas>& aliquotas) {
  std::vector<std::string> semCusto;
  for (Produto& p : produtos) {
    // Products without a purchase price or cost keep their prices, and their names go back to the
    // caller.
    if (p.precoultimacompra() <= 0 && p.precocusto() <= 0) {
      semCusto.push_back(p.nome());
      continue;
    }
    // A fresh copy for each product keeps one product's rates from reaching the next; a product
    // absent from the map is priced with zero tax, whatever the parameters held.
    ParametrosDeVenda d = parametros;
    const auto it = aliquotas.find(p.id());
    d.aliquotaIcms = it == aliquotas.end() ? 0 : it->second.icms;
    d.aliquotaIpi = it == aliquotas.end() ? 0 : it->second.ipi;
    const Precos precos = CalculaPrecos(p, d);
    p.set_valorunitario(precos.precoVenda);
    p.set_precovendaaprazo(precos.precoAprazo);
    p.set_precovendaatacado(precos.precoAtacado);
    p.set_precocusto(precos.precoCusto);
    p.set_custoicms(0);
    p.set_custoipi(0);
  }
  return semCusto;
}

}  // namespace dv::produto
