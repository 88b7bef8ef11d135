// The CRUD server of organisations: the generic engine over `Org` and the
// messages of `org.OrgService`. Only its List is used, in process, by the
// organisation services' lookup of the companies a user is an active member
// of; the hooks it runs are those the caller installs. The terminal builds
// none.
#pragma once

#include <memory>

#include "apps/org/org.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::orgservice {

struct OrgTipos {
  using Entity = ::org::Org;
  using CreateRequest = ::org::CreateOrgRequest;
  using CreateResponse = ::org::CreateOrgResponse;
  using UpdateRequest = ::org::UpdateOrgRequest;
  using UpdateResponse = ::org::UpdateOrgResponse;
  using DeleteRequest = ::org::DeleteOrgRequest;
  using DeleteResponse = ::org::DeleteOrgResponse;
  using GetRequest = ::org::GetOrgRequest;
  using GetResponse = ::org::GetOrgResponse;
  using ListRequest = ::org::ListOrgRequest;
  using ListResponse = ::org::ListOrgResponse;
};
using OrgServer = crud::TypedServer<OrgTipos>;

inline constexpr char kOrgService[] = "org.OrgService";

absl::StatusOr<OrgServer> NewOrgServer(std::shared_ptr<dao::Crud> dao, crud::Options options = {});

// List as the organisation services call it: an absent request lists like an
// empty one, and the filter defaults (limit 0 → 50, the request's ids in
// place of the filter's, the limit raised to their number, order "id"
// descending) are written back into the caller's request.
absl::StatusOr<::org::ListOrgResponse> ListOrgs(const OrgServer& server, const Context& ctx,
                                                ::org::ListOrgRequest* request);

}  // namespace dv::orgservice
