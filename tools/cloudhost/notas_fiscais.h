// The host's line of the issued notes: the NF-e and NFC-e instances over
// "dfe_nfe" and "dfe_nfce", one note per key in each organisation, and their
// emission road to the authority at the settings' address ("dfe.sefaz.host").
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

absl::StatusOr<std::unique_ptr<app::Services>> NotasFiscais(Ambiente& a);

}  // namespace dv::cloudhost
