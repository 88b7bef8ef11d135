#include "apps/integrations/hub.h"

#include <mutex>
#include <utility>

#include "absl/strings/ascii.h"
#include "apps/app/config/config.h"
#include "base/errors.h"
#include "base/strings.h"
#include "models/context_helpers.h"

namespace dv::hub {

namespace pb = ::integrations;

void IntegrationManager::Instala(std::shared_ptr<dao::Crud> crud) {
  std::unique_lock lock(mu_);
  crud_ = std::move(crud);
}

absl::StatusOr<std::optional<pb::Integration>> IntegrationManager::GetIntegrationByID(
    const Context& ctx, const std::string& id) const {
  std::shared_ptr<dao::Crud> crud;
  {
    std::shared_lock lock(mu_);
    crud = crud_;
  }
  if (!crud) return Error("manager not initialized");
  auto r = crud->Get(ctx, id);
  if (!r.ok()) {
    if (Is(r.status(), dao::ErrRecordNotFound)) return std::optional<pb::Integration>();
    return r.status();
  }
  if (*r == nullptr) return std::optional<pb::Integration>();
  pb::Integration out;
  out.CopyFrom(**r);
  return std::optional<pb::Integration>(std::move(out));
}

bool IsOperational(const pb::Integration* i) {
  if (i == nullptr) return false;
  const int status = static_cast<int>(i->status());
  if (status != 1 && status != 2) return false;
  switch (i->activation_status()) {
    case pb::INTEGRATION_ACTIVATION_STATUS_ACTIVE:
      return true;
    case pb::INTEGRATION_ACTIVATION_STATUS_INACTIVE:
      return false;
    default:
      return status != 2;
  }
}

absl::StatusOr<Context> SharedTenantContext(const Context* ctx, const config::ConfigModel* cfg,
                                            const models::TokenInterno& token) {
  if (cfg == nullptr) return Error("config da aplicacao nao carregada");
  const std::string id = cfg->GetSharedTenantId();
  if (absl::StripAsciiWhitespace(id).empty()) return Error("sharedTenantId nao configurado");
  Context base = ctx == nullptr ? Background() : ctx->WithoutCancel();
  base = models::AddCtxValue(base, "org", id);
  base = models::AddCtxValue(base, "tenant", id);
  return models::SetInternalRequest(base, token);
}

std::optional<AvailableIntegration> GetAvailableIntegrationByService(std::string_view key) {
  const std::string k = AsciiLower(ToStd(absl::StripAsciiWhitespace(ToAbsl(key))));
  if (k.empty()) return std::nullopt;
  for (const auto& row : AvailableIntegrations()) {
    if (row.info.service() == k) return row;
  }
  return std::nullopt;
}

pb::ListAvailableIntegrationsResponse ListAvailableIntegrations() {
  pb::ListAvailableIntegrationsResponse out;
  for (const auto& row : AvailableIntegrations()) *out.add_integrations() = row.info;
  return out;
}

}  // namespace dv::hub
