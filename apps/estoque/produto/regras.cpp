/*
 * Checks a stock movement's unit, quantity and type, reporting a broken rule as a message in the
 * caller's collector and never through the returned status.
 */
#include "apps/estoque/produto/regras.h"

#include <array>
#include <cmath>
#include <string>

#include "base/quote.h"

namespace dv::produto {

bool UnidadeFracionavel(std::string_view un) {
  static constexpr std::array<std::string_view, 8> kUnidades = {"M",  "CM", "KG", "LT",
                                                                "ML", "MT", "M2", "M3"};
  for (auto u : kUnidades)
    if (un == u) return true;
  return false;
}

absl::Status ValidaQuantidadeFracionavel(dv::validation::Validation& v,
                                         const ::produto::Produto* produto, double quantidade) {
  // A missing product passes, and so does any quantity of a fractionable one.
  if (!produto || produto->isfracionavel() || UnidadeFracionavel(produto->un()))
    return absl::OkStatus();
  // `trunc` drops the fraction toward zero, so -4 and 0 pass while 2.5 and -1.5 go on to the
  // message.
  if (std::trunc(quantidade) == quantidade) return absl::OkStatus();
  v.AddMessage(
      "O produto (%s) não permite quantidade(%f) fracionada. Caso deseje movimentar este produto "
      "por fração, entre no cadastro do mesmo e marque a opção PRODUTO FRACIONAVEL.",
      {produto->nome(), quantidade});
  return absl::OkStatus();
}

void ValidateMovimentoTipo(dv::validation::Validation& v, std::string_view tipo) {
  if (tipo == "e" || tipo == "s") return;
  v.AddMessage("Tipo de movimento de estoque inválido: %s. Utilize %s ou %s",
               {dv::Quote(tipo), dv::Quote("e"), dv::Quote("s")});
}

}  // namespace dv::produto
