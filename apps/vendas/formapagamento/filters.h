// The payment kinds as filter values (value, label), in the order the screens
// offer them; several listings fill their payment-kind condition with them.
#pragma once

#include <vector>

#include "filter/filter.pb.h"

namespace dv::formapagamento {

std::vector<::Values> TiposPagamentoValues();

}  // namespace dv::formapagamento
