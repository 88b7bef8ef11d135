// Readers and writers of a request's identity: the organisation, the user and
// the internal/sync marks, kept in context values and in RPC metadata.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/org/org.pb.h"
#include "apps/user/user.pb.h"
#include "base/context.h"
#include "models/app_context.h"
#include "models/token_interno.h"

namespace google::protobuf {
class Message;
}

namespace dv::models {

// Metadata prefix under which the HTTP gateway passes the permanent request
// headers (User-Agent, Origin, …).
inline constexpr char kGatewayHeaderPrefix[] = "grpcgateway-";

// The caller-identity keys an internal call carries on, in order.
const std::vector<std::string>& CallerIdentityKeys();

// Whether the call's metadata was set by this process's own code: an
// in-process call between services, or a context made here (jobs, tests).
// A network peer's (HTTP, gRPC over TCP) never names the organisation or the
// user: those come from its login or its route.
bool MetadadosDoProcesso(const Context& ctx);

// The request's organisation: the record the login stored ("Org") while the
// "org" text names it, else, for a call whose metadata is the process's own,
// the one its metadata names ("org-json-bin", "org"), else "org" or "tenant".
// Never absent (an empty record when none is found).
org::Org GetOrgFromContext(const Context& ctx);
Context SetOrgInContext(const Context& ctx, const org::Org* org);

// Whether id can name an organisation: 1 to 27 characters of [A-Za-z0-9_-],
// what every store accepts as an organisation's key. A public route answers
// any other as a record that does not exist.
bool IdDeOrganizacaoValido(std::string_view id);

// The context of a public route for the organisation its path (or signed
// link) names: the caller's login, organisation and tenant give way to it, in
// the context values, the stored AppContext and the outgoing metadata; the
// caller's deadline, cancellation, peer and incoming metadata (address, user
// agent) stay. The route acts for no user.
Context ContextoDaOrganizacaoDaRota(const Context& ctx, const std::string& org_id);

user::User GetUserFromContext(const Context& ctx);

Context AddCtxValue(const Context& ctx, const std::string& key, const std::string& value);
std::string GetCtxValue(const Context& ctx, const std::string& key);

Context SetInternalRequest(const Context& ctx, const TokenInterno& token);
bool IsInternalRequest(const Context& ctx, const TokenInterno& token);
Context SetSyncRequest(const Context& ctx, const TokenInterno& token);
bool IsSyncRequest(const Context& ctx, const TokenInterno& token);

// Work that deliberately walks every organisation (migrations, jobs) marks
// its context here: only under this mark does the cloud store run a
// statement for all organisations. Any other context without an
// organisation, an internal call's included, reaches none.
Context TodasAsOrganizacoes(const Context& ctx);
bool AlcancaTodasAsOrganizacoes(const Context& ctx);

// Appends key and the record's plain JSON (declared names, empty fields left
// out) to the outgoing metadata; nothing for an absent or empty record.
Context AppendJSONMetadata(const Context& ctx, const std::string& key,
                           const google::protobuf::Message* value);
// First incoming value of key; empty when there is no context.
std::string MetadataJSON(const Context* ctx, const std::string& key);

// Whether the request's tenant is the given organisation: the platform
// operator's own (apps.app.tavimore_id), the shared tenant
// (apps.app.shared_tenant_id). False for an empty id.
bool IsTavimore(const Context& ctx, std::string_view tavimore_id);
bool IsSharedTenant(const Context& ctx, std::string_view shared_tenant_id);

struct OAuthConnection {
  std::string GrantID;
  std::string ClientID;
  std::string ClientName;
  std::string UserID;
  std::string OrgID;
  std::vector<std::string> Scopes;
  bool FirstParty = false;
  std::string AuthorizationOrg;
};
Context WithOAuthConnection(const Context& ctx, OAuthConnection conn);
std::optional<OAuthConnection> OAuthConnectionFromContext(const Context& ctx);

// A copy of the stored AppContext (empty when none) with the default
// language and the given context (background when none).
AppContext GetApplicationContext(const Context* ctx);

// Language tag used when no other is asked for.
inline constexpr char kDefaultLanguage[] = "pt-BR";

}  // namespace dv::models
