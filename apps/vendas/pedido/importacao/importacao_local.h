// The terminal's import of sales files and AI reading of an order: both run
// in the cloud, so the device checks the request with the cloud's refusals
// and then answers 400 code 9, importing and reading nothing.
#pragma once

#include "apps/vendas/pedido/service.h"

namespace dv::pedido {

MontaParte ParteDeImportacaoLocal();

}  // namespace dv::pedido
