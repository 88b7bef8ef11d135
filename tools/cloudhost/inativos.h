// The host's line of the inactivity rules: their CRUD under
// "/api/inactivity-rules", normalised and checked as the rule editor's
// simulation checks them, and the list of the notices the sales line's daily
// run leaves behind.
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

inline constexpr char kInactivityRuleService[] = "inactivityrule.InactivityRuleService";

// Over the host's "inactivity_rule" and "inactivity_notice" stores; sets
// `a.regrasDeInatividade` and `a.avisosDeInatividade`.
absl::StatusOr<std::unique_ptr<app::Services>> RegrasDeInatividade(Ambiente& a);

}  // namespace dv::cloudhost
