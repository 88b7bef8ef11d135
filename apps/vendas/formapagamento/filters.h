// The payment kinds as filter values (value, label), in the order the screens
// offer them; several listings fill their payment-kind condition with them.
// Also the default filter of the payment-method list and the card gateways
// that keep a card token.
#pragma once

#include <string_view>
#include <vector>

#include "filter/filter.pb.h"

namespace dv::formapagamento {

std::vector<::Values> TiposPagamentoValues();

// The payment-method list's default filter ("formapagamento").
::Filter DefaultFilters();

// Whether the gateway ("PAGARME" or "GATEWAY_PAGARME", any case) charges a
// stored card token.
bool GatewaySupportsCardToken(std::string_view gateway);

}  // namespace dv::formapagamento
