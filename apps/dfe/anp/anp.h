// Fuel tables by ANP product code: the monophasic ICMS rate per unit (ad rem)
// and the biodiesel share of B diesel, each by period.
#pragma once

#include <string_view>

#include "absl/time/time.h"

namespace dv::anp {

struct Achado {
  bool encontrado = false;
  double valor = 0;
};

// Ad rem ICMS rate of the code's fuel kind in force at the instant.
Achado AdRemIcms(std::string_view codigoAnp, absl::Time instante);
// Biodiesel percentage of a B diesel product in force at the instant.
Achado PercentualBiodiesel(std::string_view codigoAnp, absl::Time instante);
// Description of a product of the built-in table, or "OUTROS".
std::string_view DescricaoAnp(std::string_view codigoAnp);

}  // namespace dv::anp
