/*
 * Works out an incoming item's cost and derives its sale prices, writing every result into the
 * item itself. The unit cost has to come first, because the commission, the operating expenses and
 * the rate difference are taken from it, and the total cost has to be stored before either price
 * function runs. PrecoAplicarPrevisaoTributos starts again from the cost and replaces the three
 * prices that CalculaPrecosVendaGrpc sets.
 */
#include "apps/dfe/nfe/custo_entrada.h"

#include <cmath>

#include "number/number.h"

namespace dv::nfe {
namespace {

double R(double v, int casas) { return number::RoundFloat(v, casas); }

// The comparison is on the exact text, so a code written with an extra leading digit does not
// match.
bool CstComSt(const std::string& cst) {
  return cst == "10" || cst == "60" || cst == "70" || cst == "201" || cst == "202" || cst == "500";
}

// The amount a forecast rate adds to the base; 0 where the gross-up has no
// meaning (a rate of 100 or more).
double Previsao(double aliquota, double base) {
  if (aliquota >= 100) return 0;
  // The tax is part of the price it is charged on, hence the division: 18 percent on 15 gives 0.18
  // * 15 / 0.82, about 3.29, not 2.70.
  const double v = aliquota / 100 * (base / (1 - aliquota / 100));
  return std::isfinite(v) ? v : 0;
}

}  // namespace

void NfeEntradaItemCalculaCusto(const ::config::Config* cfg, const ::nfe::Nfe& nota,
                                ::nfe::ItemModel& item, const ::produto::Produto* produto) {
  // q counts stock units: 10 boxes with a factor of 12 make 120. A factor of zero or less means no
  // conversion.
  double q = item.quantidade();
  if (item.conversaofator() > 0) q *= item.conversaofator();
  // Cleared first, so a recalculation that enters neither branch below does not keep an old
  // difference.
  item.set_diferencaaliquotavalor(0);
  if (q > 0) item.set_custounitario(R(item.total() / q, 9));
  const auto* icms =
      item.has_impostos() && item.impostos().has_icms() ? &item.impostos().icms() : nullptr;
  // Substitution tax takes precedence over the rate difference; the two are never added together.
  if (icms != nullptr && CstComSt(icms->cst()) && item.quantidade() > 0) {
    double d = R(icms->stvalor() / item.quantidade(), 6);
    if (item.conversaofator() > 0) d = R(d / item.conversaofator(), 6);
    item.set_diferencaaliquotavalor(d);
  } else if (cfg != nullptr && nota.pessoa().enduf() != cfg->end_uf() && icms != nullptr &&
             icms->aliquota() > 0 && cfg->dfe().aliq_icms_calc_dif() > 0) {
    double d = cfg->dfe().aliq_icms_calc_dif() - icms->aliquota();
    if (d < 0) d = 0;
    item.set_diferencaaliquotavalor(R(R(d / 100, 2) * item.custounitario(), 2));
  }
  const int itens = nota.produtos_size();
  double frete = item.valor_frete();
  // Without freight of its own the item takes an equal part of the note's, by number of items and
  // not by value.
  if (frete <= 0) frete = itens > 0 ? nota.valor_frete() / itens : 0;
  // Zero means not filled in: the product's margin wins over the configured one when it is not
  // zero. The choice is stored in the item, so a later run keeps it.
  if (item.margemcomissao() == 0) {
    item.set_margemcomissao(cfg != nullptr ? cfg->vendas().margem_comissao() : 0);
    if (produto != nullptr && produto->margem_comissao() != 0)
      item.set_margemcomissao(produto->margem_comissao());
  }
  item.set_custocomissao(R(item.margemcomissao() * item.custounitario() / 100, 5));
  if (item.margem_outras_despesas() == 0) {
    item.set_margem_outras_despesas(cfg != nullptr ? cfg->vendas().margem_outras_despesas() : 0);
    if (produto != nullptr && produto->margem_outras_despesas() != 0) {
      item.set_margem_outras_despesas(produto->margem_outras_despesas());
    }
  }
  item.set_custo_despesas_operacionais(
      R(item.margem_outras_despesas() * item.custounitario() / 100, 5));
  double outras = item.valor_outras_despesas();
  if (outras <= 0) outras = itens > 0 ? R(nota.valor_outras_despesas() / itens, 5) : 0;
  item.set_custofrete(0);
  item.set_custooutrasdespesas(0);
  if (q > 0) {
    item.set_custofrete(R(frete / q, 5));
    item.set_custooutrasdespesas(R(outras / q, 5));
  }
  item.set_custo(R(item.custounitario() + item.diferencaaliquotavalor() + item.custofrete() +
                       item.custocomissao() + item.custooutrasdespesas() +
                       item.custo_despesas_operacionais(),
                   5));
  // A percentage on top of the finished cost: 10 with 20 becomes 12.
  if (item.vendamargemcusto() > 0) {
    item.set_custo(R(item.custo() * item.vendamargemcusto() / 100, 5) + item.custo());
  }
}

void CalculaPrecosVendaGrpc(::nfe::ItemModel& item) {
  // The cash price must be set first, since the other two are read from its rounded value.
  item.set_vendaprecoavista(R(item.custo() + item.margemlucro() * item.custo() / 100, 2));
  item.set_vendaprecoaprazo(
      R(item.vendaprecoavista() + item.vendamargemaprazo() * item.vendaprecoavista() / 100, 2));
  item.set_vendaprecoatacado(
      R(item.vendaprecoavista() - item.vendamargematacado() * item.vendaprecoavista() / 100, 2));
}

void PrecoAplicarPrevisaoTributos(::nfe::ItemModel& item) {
  if (item.produto_id().empty()) return;
  const double base = item.custo() * (item.margemlucro() / 100 + 1);
  item.set_custoicms(Previsao(item.custoicmsaliquota(), base));
  item.set_custoipi(Previsao(item.custoipialiquota(), base));
  const double avista = R(item.margemlucro() * item.custo() / 100 + item.custo(), 5);
  item.set_vendaprecoavista(R(avista + (item.custoicms() + item.custoipi()), 2));
  item.set_vendaprecoaprazo(
      R(item.vendaprecoavista() + item.vendamargemaprazo() * item.vendaprecoavista() / 100, 2));
  item.set_vendaprecoatacado(
      R(item.vendaprecoavista() - item.vendamargematacado() * item.vendaprecoavista() / 100, 2));
}

}  // namespace dv::nfe
