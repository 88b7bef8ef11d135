// What the discount rules are built with on the host: the people, the
// product line and the service catalogue as the host serves them, the
// company's ceiling from its configuration and the user-group check; and
// what the host leaves out, each with its reason.
#pragma once

#include "apps/vendas/desconto/service.h"
#include "base/ligacao.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

// The rules' store and every client the host gives them. The product line
// is mounted after the rules: its client reaches `a.produtos` at each call.
desconto::Dependencias DependenciasDosDescontos(Ambiente& a);

const NaoAqui& DescontosNaoAquiNoHost();

}  // namespace dv::cloudhost
