// The follow-up stages that come with the system: which pipeline names are
// the same pipeline, the default stages of each document type, and bringing
// the stored defaults back to them. Cloud-only: the terminal reads its stages
// from the synced registries.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "base/context.h"
#include "pb/apps/vendas/acompanhamento/acompanhamento_server.h"

namespace dv::acompanhamento {

// Blanks around ignored, case ignored.
bool SamePipeline(std::string_view a, std::string_view b);

// The default stages of "ORDER", "QUOTE" or "SERVICE_ORDER"; none for others.
std::vector<::acompanhamento::Acompanhamento> GetDefaults(std::string_view type);

// Creates the missing default stages and puts back the name, colour and order
// of the changed ones; what it wrote, in order. Stages not marked default are
// never touched and nothing is deleted.
absl::StatusOr<std::vector<::acompanhamento::Acompanhamento>> ResetDefaults(
    const Context& ctx, const AcompanhamentoServer& server);

// The stages' module for an API server: the CRUD routes and the reset.
class Service {
 public:
  static absl::StatusOr<std::shared_ptr<Service>> New(std::shared_ptr<dao::Crud> store);
  const AcompanhamentoServer& server() const { return server_; }
  absl::StatusOr<::acompanhamento::ResetDefaultsResponse> ResetDefaults(
      const Context& ctx, const ::acompanhamento::ResetDefaultsRequest& req) const;
  app::App GetApp(std::shared_ptr<Service> self) const;

 private:
  explicit Service(AcompanhamentoServer server) : server_(std::move(server)) {}
  AcompanhamentoServer server_;
};

}  // namespace dv::acompanhamento
