/*
 * Builds the organisations' typed server and offers its List in two forms: a direct call that
 * works on the caller's own request, and a callable that finds a user's companies through that
 * call.
 */
#include "pb/apps/org/org_server.h"

#include "models/context_helpers.h"

namespace dv::orgservice {

absl::StatusOr<OrgServer> NewOrgServer(std::shared_ptr<dao::Crud> dao, crud::Options options) {
  return crud::NewTypedServer<OrgTipos>(kOrgService, std::move(dao), std::move(options));
}

absl::StatusOr<::org::ListOrgResponse> ListOrgs(const OrgServer& server, const Context& ctx,
                                                ::org::ListOrgRequest* request) {
  ::org::ListOrgRequest empty;
  // The list writes its defaults into whatever it is given, so a null request needs a real
  // message; those defaults vanish with the local.
  return server.ListInPlace(ctx, request != nullptr ? *request : empty);
}

EmpresasDoUsuario ListaEmpresasDoUsuario(OrgServer server, models::TokenInterno token) {
  // The callable owns its server and token, so it may outlive this call.
  return [server = std::move(server), token = std::move(token)](
             const std::vector<std::string>& ids,
             const std::string& user_id) -> absl::StatusOr<std::vector<::org::Org>> {
    ::org::ListOrgRequest req;
    for (const auto& id : ids) req.add_ids(id);
    req.add_users_ids(user_id);
    // Repeated ids count too: A, B, A gives limit 3.
    req.mutable_filter()->set_limit(static_cast<int64_t>(ids.size()));
    // The user's companies: a read across organisations on purpose.
    auto resp = ListOrgs(
        server, models::TodasAsOrganizacoes(models::SetInternalRequest(Context(), token)), &req);
    if (!resp.ok()) return resp.status();
    return std::vector<::org::Org>(resp->orglist().begin(), resp->orglist().end());
  };
}

}  // namespace dv::orgservice
