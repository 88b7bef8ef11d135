// What the host leaves out of the company configuration, each with its
// reason (the options themselves are built with the host's stores).
#pragma once

#include "base/ligacao.h"

namespace dv::cloudhost {

const NaoAqui& ConfiguracaoNaoAquiNoHost();

}  // namespace dv::cloudhost
