// The AI gateway's read side: the gateway record of an AI function, which
// integration, provider and model serve it (with a fallback), and the two
// company-level questions (its own record for a function, and whether an
// integration it chose is a usable AI integration of its own).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "absl/status/statusor.h"
#include "apps/ai/aigateway/aigateway.pb.h"
#include "apps/integrations/hub.h"
#include "apps/integrations/integrations.pb.h"
#include "base/context.h"
#include "dao/crud.h"
#include "models/token_interno.h"

namespace dv::config {
class ConfigModel;
}

namespace dv::aigateway {

using ::ai::aigateway::AiGateway;
using ::integrations::Integration;

struct ResolvedAIGateway {
  std::string FunctionId;
  std::string FunctionType;
  std::string IntegrationId;
  std::string Provider;
  std::string PrimaryModel;
  std::string FallbackIntegrationId;
  std::string FallbackProvider;
  std::string FallbackModel;
  std::optional<Integration> PrimaryIntegration;
  std::optional<Integration> FallbackIntegration;
};

struct Dependencias {
  // The gateway records ("ai_function_config"); none: the gateway service
  // is not set up and every read that needs it says so.
  std::shared_ptr<dao::Crud> gateways;
  std::shared_ptr<const hub::IntegrationManager> integracoes;
  const config::ConfigModel* cfg = nullptr;
  models::TokenInterno token_interno;
};

class Resolucao {
 public:
  explicit Resolucao(Dependencias d) : d_(std::move(d)) {}

  // The shared tenant's record of the function (key as given).
  absl::StatusOr<AiGateway> GetAIGateway(const Context& ctx, const std::string& key) const;
  // The record of the trimmed key, resolved.
  absl::StatusOr<ResolvedAIGateway> ResolveAIGateway(const Context& ctx,
                                                     const std::string& key) const;
  absl::StatusOr<ResolvedAIGateway> ResolveGatewayFromRecord(const Context& ctx,
                                                             const AiGateway* record) const;
  // The company's own record of the function; none outside a company.
  absl::StatusOr<std::optional<AiGateway>> FuncaoDaEmpresa(const Context& ctx,
                                                           const std::string& key) const;
  // The shared tenant's record; none when there is no such record.
  absl::StatusOr<std::optional<AiGateway>> FuncaoDaPlataforma(const std::string& key) const;
  // The company's integration of that id, when it is an operational AI
  // integration; status errors with the user's texts otherwise.
  absl::StatusOr<Integration> IntegracaoDaEmpresa(const Context& ctx, const std::string& id) const;

  const config::ConfigModel* cfg() const { return d_.cfg; }

 private:
  absl::StatusOr<std::optional<AiGateway>> FuncaoNoTenant(const Context& ctx,
                                                          const std::string& key) const;
  absl::StatusOr<Context> ContextoDoSharedTenant() const;
  absl::StatusOr<std::pair<Integration, std::string>> IntegracaoDoSharedTenant(
      const Context& ctx, const std::string& id, const std::string& papel) const;
  Dependencias d_;
};

// The provider key of an integration: its service, else its provider kind's
// name without "provider_" ("unspecified" counts as none), lower case.
std::string NormalizeResolvedProvider(const Integration* integration);
// Whether a service key names a provider of the catalogue's AI category.
bool IsAIProviderService(std::string_view key);

// The company test of a text AI function, which the AI execution answers.
using TestFunctionHook = std::function<absl::StatusOr<::ai::aigateway::TestFunctionResponse>(
    const Context&, const ::ai::aigateway::TestFunctionRequest&)>;

}  // namespace dv::aigateway
