// The cloud's AI on the test host: the vendors' providers over the host's
// outgoing clients, the integrations hub over the integration records, the
// AI gateway's resolution over the "ai_function_config" records, and the
// AI execution; the gateway's company test and function models, and the
// integrations catalogue, served over the declared routes.
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

// The line's service: replaces the not-implemented answers of
// AiGatewayService's TestFunction and ListFunctionModels and of
// IntegrationService's ListAvailableIntegrations, whose routes the lines of
// those services (mounted before this one) declare.
absl::StatusOr<std::unique_ptr<app::Services>> InteligenciaArtificial(Ambiente& a);

}  // namespace dv::cloudhost
