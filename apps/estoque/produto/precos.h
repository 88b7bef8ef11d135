// The money rules of a product record: price formation from cost, margins
// and two tax rates, the margin-on-sale conversion, the price and cost
// history, the technical-sheet cost and the repricing of a selection.
// Pure: nothing here reads or writes a store.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "apps/estoque/produto/produto.pb.h"

namespace dv::produto {

inline constexpr char kHistoricoCusto[] = "Custo";

// The company's sale parameters, in the order the price formation reads them.
struct ParametrosDeVenda {
  double aliquotaIcms = 0;
  double aliquotaIpi = 0;
  double margemLucro = 0;
  double margemCusto = 0;
  double margemComissao = 0;
  double margemOutrasDespesas = 0;
  double margemAprazo = 0;
  double descontoAtacado = 0;
};

struct Precos {
  double custoTotal = 0;
  double precoCusto = 0;
  double lucro = 0;
  double impostos = 0;
  double precoVenda = 0;
  double precoAprazo = 0;
  double precoAtacado = 0;
};

// Cost, profit, taxes (computed inside the price) and the three sale prices;
// each margin of the product above 0 wins over the parameter's default.
Precos CalculaPrecos(const ::produto::Produto& p, const ParametrosDeVenda& parametros);

// The margin on cost (%) that gives a margin of `sobreVenda` % on the sale
// price; 0 outside (0, 100).
double MargemSobreCustoEquivalente(double sobreVenda);

// A "Custo" entry at the front of the history when `novo` is above 0 and
// differs from the current cost; the cost fields stay as they are.
void AddHistoricoCusto(::produto::Produto& p, double novo);
// An entry of `tipo` at the front when the value really changed.
void AddHistoricoPreco(::produto::Produto& p, std::string_view tipo, double anterior, double novo);

// The cost a product brings into the sheets that use it (0 for none).
double CustoParaFicha(const ::produto::Produto* p);
// The cost of the product's own sheet per unit of yield.
double CustoDaFicha(const ::produto::Produto& p);
// Stores the sheet cost in `precoComposicao` and, for a fixed-composition
// product whose cost follows its sheet (or, on input, whose sheet changed),
// in `precoCusto` and `custoMedio`.
void AplicaCustoDaFicha(::produto::Produto& p, bool entrada);
// Puts a component's new cost in the lines that use it; whether any changed.
bool AplicaCustoNaFicha(::produto::Produto& p, std::string_view componente, double custo);

struct Aliquotas {
  double icms = 0;
  double ipi = 0;
};

// The profit margin a repricing applies: `margemLucro`, else the margin on
// cost equivalent to `margemSobreVenda`.
double MargemDeLucroDaReprecificacao(const ::produto::ReprecificacaoConjunta& r);
// The cost adjustment and the margins of the request, in place.
void AplicaMargens(::produto::Produto& p, const ::produto::ReprecificacaoConjunta& r);
// The sale prices from the parameters and the product's rates (by `id`; none:
// no taxes). A product without any cost keeps its prices and its name is
// returned; the names come in product order.
std::vector<std::string> RecalculaPrecos(std::vector<::produto::Produto>& produtos,
                                         const ParametrosDeVenda& parametros,
                                         const std::map<std::string, Aliquotas>& aliquotas);

}  // namespace dv::produto
