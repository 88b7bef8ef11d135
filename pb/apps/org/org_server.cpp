#include "pb/apps/org/org_server.h"

namespace dv::orgservice {

absl::StatusOr<OrgServer> NewOrgServer(std::shared_ptr<dao::Crud> dao, crud::Options options) {
  return crud::NewTypedServer<OrgTipos>(kOrgService, std::move(dao), std::move(options));
}

absl::StatusOr<::org::ListOrgResponse> ListOrgs(const OrgServer& server, const Context& ctx,
                                                ::org::ListOrgRequest* request) {
  ::org::ListOrgRequest empty;
  return server.ListInPlace(ctx, request != nullptr ? *request : empty);
}

}  // namespace dv::orgservice
