// The counter's NFC-e: the note service of kind NFC-e over collection
// "dfe_nfce", served as "NFC-e (Dorvesta)" under /api/nfce/.
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "db/sqlite.h"

namespace dv::pdv {

absl::StatusOr<std::unique_ptr<app::Services>> MontaNfceDoTerminal(const std::shared_ptr<db::Sqlite>& banco);

}  // namespace dv::pdv
