// The cloud's AI on the test host: the vendors' providers over the host's
// outgoing clients, the integrations hub over the integration records, the
// AI gateway's resolution over the "ai_function_config" records, and the
// AI execution; the gateway's company test and function models, and the
// integrations catalogue, served over the declared routes.
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "apps/estoque/produto/assistente.h"
#include "integrations/ai/llm.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

// The line's service: replaces the not-implemented answers of
// AiGatewayService's TestFunction and ListFunctionModels and of
// IntegrationService's ListAvailableIntegrations, whose routes the lines of
// those services (mounted before this one) declare.
absl::StatusOr<std::unique_ptr<app::Services>> InteligenciaArtificial(Ambiente& a);

// One question as the AI execution takes it: the system prompt and one user
// message, with its attachment when there is one.
llm::StreamInput EntradaDaIa(const produto::PedidoAIa& p);
// The JSON answers of the host's AI, under the question's integration; none
// without the AI line (the system's AI is not configured).
produto::JsonDaIa JsonDaIaDoHost(std::shared_ptr<aiexec::Executor> ia);

}  // namespace dv::cloudhost
