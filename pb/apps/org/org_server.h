// The CRUD server of organisations: the generic engine over `Org` and the
// messages of `org.OrgService`. Only its List is used, in process, by the
// organisation services' lookup of the companies a user is an active member
// of; the hooks it runs are those the caller installs. The terminal builds
// none.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/org/org.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"
#include "models/token_interno.h"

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

// The companies with these ids that list the user, as the organisation
// services look up the companies a user is an active member of: a List with
// the ids, the user alone in `users_ids` and a filter limited to the ids'
// number, as an internal request on a context of its own (the caller's
// company, user and deadline take no part). Narrowing by `users_ids` is the
// server's hooks' business.
using EmpresasDoUsuario = std::function<absl::StatusOr<std::vector<::org::Org>>(
    const std::vector<std::string>& ids, const std::string& user_id)>;
EmpresasDoUsuario ListaEmpresasDoUsuario(OrgServer server, models::TokenInterno token);

}  // namespace dv::orgservice
