// What the charges are built with on the host: their store, the company's
// name from the host's organisations and the payment link of the sales
// document a charge comes from; and what the host leaves out.
#pragma once

#include "apps/vendas/billing/service.h"
#include "base/ligacao.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

billing::Dependencias DependenciasDasCobrancas(Ambiente& a);

const NaoAqui& CobrancasNaoAquiNoHost();

}  // namespace dv::cloudhost
