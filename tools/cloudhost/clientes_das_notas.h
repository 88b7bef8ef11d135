// What the note instances are built with on the host: the company
// configuration, the host's numbering, the people registry (read through the
// people service's own list filters) and the catalogue as the host serves
// it (the product line, categories, tax rules and the NCM table); and what
// the host leaves out, each with its reason.
#pragma once

#include "apps/dfe/nfe/ligacao.h"
#include "base/ligacao.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

// The product line is reached at each call (`a.produtos`), whatever the
// mounting order.
absl::StatusOr<nfe::ClientesDaNota> ClientesDasNotas(Ambiente& a);

const NaoAqui& NotasNaoAquiNoHost();

}  // namespace dv::cloudhost
