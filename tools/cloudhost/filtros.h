// The host's saved screen filters (/api/filters): the system's default
// filters and presets, one copy that every organisation reads, and the
// filters each organisation's users save, which stay in their organisation.
// The line also sets the process-wide saved-filter service that the modules
// register their defaults and presets with.
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

// The tenant under which the system's records are kept (no organisation's).
inline constexpr char kTenantDosFiltrosDoSistema[] = "sistema";

absl::StatusOr<std::unique_ptr<app::Services>> FiltrosSalvos(Ambiente& a);

}  // namespace dv::cloudhost
