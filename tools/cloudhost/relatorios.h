// The host's report service (/api/reports): the built-in layouts the
// modules register at start, one copy every organisation reads, the layouts
// each organisation saves in its own, and the rendering by the report
// generator at report.generator_url.
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "apps/report/report.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

// The tenant under which the built-in layouts are kept (no organisation's).
inline constexpr char kTenantDosRelatoriosDoSistema[] = "sistema";

// Where a module registers its built-in layouts: stored under the system's
// tenant; a layout registered again replaces the stored one of its id.
absl::StatusOr<std::shared_ptr<report::ServicoDeLayouts>> LayoutsDoSistema(Ambiente& a);

absl::StatusOr<std::unique_ptr<app::Services>> Relatorios(Ambiente& a);

}  // namespace dv::cloudhost
