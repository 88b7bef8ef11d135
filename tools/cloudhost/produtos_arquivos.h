// The product files on the test host: the import (CSV and JSON readers, the
// report page) and the export over the product line.
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

// Replaces the not-implemented answers of Import and Export that the product
// line (mounted before this one) registered.
absl::StatusOr<std::unique_ptr<app::Services>> ArquivosDeProdutos(Ambiente& a);

}  // namespace dv::cloudhost
