/*
 * Reads and writes a request's organisation, user and internal or sync marks, which live both in
 * typed context values and in incoming and outgoing metadata. Readers try the context values first
 * and turn to incoming metadata for identity only when the peer kind allows it. Writers leave the
 * given context alone and return a new one, so a caller must keep the result. Those that change
 * the organisation update the record, its text and the outgoing metadata together, because
 * GetOrgFromContext compares record and text.
 */
#include "models/context_helpers.h"

#include <google/protobuf/util/json_util.h>

#include "absl/strings/ascii.h"
#include "base/strings.h"
#include "models/user_json.h"

namespace dv::models {
namespace {

constexpr char kOAuthKey[] = "dorvesta.models/oauth-connection";

template <typename T>
bool DecodePlainJson(const std::string& text, T* out) {
  google::protobuf::util::JsonParseOptions opts;
  // A field this build does not know is skipped instead of failing the whole record.
  opts.ignore_unknown_fields = true;
  return google::protobuf::util::JsonStringToMessage(text, out, opts).ok();
}

bool IsInProcess(const Context& ctx) { return ctx.peer_kind() == PeerKind::kInProcess; }

// The organisation named by the call's metadata: an in-process call's (set by
// the calling service), never a network peer's.
org::Org OrgDosMetadados(const Context& ctx) {
  const std::string json_bin = ctx.incoming().First("org-json-bin");
  if (!json_bin.empty()) {
    // A record that fails to decode or has no id does not end the search; the plain "org" values
    // are tried next.
    org::Org decoded;
    if (DecodePlainJson(json_bin, &decoded) && !decoded.id().empty()) return decoded;
  }
  const auto& org_values = ctx.incoming().Get("org");
  if (!org_values.empty()) {
    const std::string& last = org_values.back();
    if (!last.empty() && last.front() == '{') {
      org::Org decoded;
      if (DecodePlainJson(last, &decoded) && !decoded.id().empty()) return decoded;
    }
    if (!last.empty()) {
      // A bare id such as "o1" gives a record with only the id filled in.
      org::Org by_id;
      by_id.set_id(last);
      return by_id;
    }
  }
  return {};
}

// Here "tenant" wins over "org", the reverse of GetOrgFromContext, which is asked only when
// neither text is present and can then still use the stored record or the metadata.
std::string TenantFromContext(const Context& ctx) {
  if (const auto* t = ctx.Value<std::string>("tenant")) return *t;
  if (const auto* o = ctx.Value<std::string>("org")) return *o;
  return GetOrgFromContext(ctx).id();
}

}  // namespace

// Built once and returned by reference. The prefixed entries, such as "grpcgateway-user-agent",
// cover the same header when it arrived through the HTTP gateway.
const std::vector<std::string>& CallerIdentityKeys() {
  static const std::vector<std::string> keys = {
      std::string(kGatewayHeaderPrefix) + "user-agent",
      "user-agent",
      "x-forwarded-for",
      std::string(kGatewayHeaderPrefix) + "x-forwarded-for",
      "x-real-ip",
      "cf-connecting-ip",
      "cf-ipcountry",
      "exposed-credential-check",
  };
  return keys;
}

// Wider than IsInProcess: a context with no peer at all also counts. GetUserFromContext uses the
// narrower test, so it reads no user from the metadata of such a context.
bool MetadadosDoProcesso(const Context& ctx) {
  const PeerKind k = ctx.peer_kind();
  return k == PeerKind::kInProcess || k == PeerKind::kNone;
}

org::Org GetOrgFromContext(const Context& ctx) {
  const auto* texto = ctx.Value<std::string>("org");
  // A stored record, even one passed over, rules out the metadata. With record "a" and text "b",
  // the result is a record holding only the id "b", never the details of "a".
  if (const auto* org = ctx.Value<org::Org>("Org")) {
    // The record only while the context works in its company: work moved
    // to another one by its "org" alone (a job going company by company)
    // is that company's, as its stores are.
    if (texto == nullptr || texto->empty() || *texto == org->id()) return *org;
  } else if (MetadadosDoProcesso(ctx)) {
    if (org::Org daChamada = OrgDosMetadados(ctx); !daChamada.id().empty()) return daChamada;
  }
  org::Org fallback;
  if (const auto* o = texto) {
    fallback.set_id(*o);
  } else if (const auto* t = ctx.Value<std::string>("tenant")) {
    fallback.set_id(*t);
  }
  return fallback;
}

Context SetOrgInContext(const Context& ctx, const org::Org* org) {
  // A null record or one without an id leaves the organisation already in the context in force.
  if (org == nullptr || org->id().empty()) return ctx;
  Context out = ctx.WithValue<org::Org>("Org", *org);
  // The text must follow the record: with an older "org" text left in place, GetOrgFromContext
  // would disregard the record just stored.
  out = AddCtxValue(out, "org", org->id());
  return AppendJSONMetadata(out, "org-json-bin", org);
}

bool IdDeOrganizacaoValido(std::string_view id) {
  constexpr size_t kMaior = 27;
  if (id.empty() || id.size() > kMaior) return false;
  for (char c : id) {
    // Only ASCII letters and digits pass, whatever the locale, so the byte count above equals the
    // character count for an accepted id. "loja_1" is valid; "loja 1" is not.
    if (!absl::ascii_isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  }
  return true;
}

namespace {

// ctx with org_id as its organisation and tenant, and no user.
Context SoDaOrganizacao(const Context& ctx, const std::string& org_id, const org::Org& org) {
  Metadata md = ctx.outgoing();
  // Cleared before the new record is appended below: "org-json-bin" is read by its first value, so
  // an old one left here would win over the new.
  for (const char* chave : {"user", "user-json-bin", "org-json-bin"}) md.Erase(chave);
  md.Set("org", org_id);
  md.Set("tenant", org_id);
  return AppendJSONMetadata(ctx.WithoutValue("user")
                                .WithValue<org::Org>("Org", org)
                                .WithValue<std::string>("org", org_id)
                                .WithValue<std::string>("tenant", org_id)
                                .WithOutgoing(std::move(md)),
                            "org-json-bin", &org);
}

}  // namespace

Context ContextoDaOrganizacaoDaRota(const Context& ctx, const std::string& org_id) {
  org::Org org;
  org.set_id(org_id);
  Context out = SoDaOrganizacao(ctx, org_id, org);
  // Without a stored AppContext none is created; GetAppContext then builds one from the "tenant"
  // value set above.
  if (const auto* guardado = ctx.Value<AppContext>(kAppContextKey)) {
    AppContext app = *guardado;
    app.OrgId = org_id;
    app.OrgNamespace = org_id;
    app.Org = models::Org();
    app.UserId.clear();
    app.UserEmail.clear();
    app.UserFullName.clear();
    app.RevendaSupport = false;
    // The record holds a context of its own for onward calls, which would otherwise still name the
    // caller's organisation and user.
    app.Ctx = SoDaOrganizacao(app.Ctx, org_id, org);
    out = out.WithValue<AppContext>(kAppContextKey, std::move(app));
  }
  return out;
}

user::User GetUserFromContext(const Context& ctx) {
  user::User u;
  if (const auto* stored = ctx.Value<user::User>("user")) u = *stored;
  // Metadata is consulted only for an in-process call, and only when the stored user is missing or
  // has no id. "user-json-bin" is tried before "user".
  if (u.id().empty() && IsInProcess(ctx)) {
    // A record that does not decode is logged (credentials masked) and
    // leaves the next source to try.
    std::string bin = ctx.incoming().First("user-json-bin");
    if (!bin.empty() && !UnmarshalUserJSON(bin, &u).ok()) u.Clear();
    if (u.id().empty()) {
      std::string plain = ctx.incoming().First("user");
      if (!plain.empty() && !UnmarshalUserJSON(plain, &u).ok()) u.Clear();
    }
  }
  // With no source left the request acts as SYSTEM, so the returned user always has an id.
  if (u.id().empty()) {
    u.set_id("SYSTEM");
    u.set_name("Sistema");
  }
  // The mutable accessor creates the settings message when it is absent, so the result always has
  // one.
  u.mutable_settings()->mutable_user_org_settings();
  return u;
}

// Keeps the context value and the outgoing metadata in step. Set replaces earlier values of the
// key, so repeated calls do not pile up.
Context AddCtxValue(const Context& ctx, const std::string& key, const std::string& value) {
  Metadata out = ctx.outgoing();
  out.Set(key, value);
  return ctx.WithValue<std::string>(key, value).WithOutgoing(std::move(out));
}

std::string GetCtxValue(const Context& ctx, const std::string& key) { return ctx.Text(key); }

Context SetInternalRequest(const Context& ctx, const TokenInterno& interno) {
  const std::string& token = interno.Segredo();
  // The incoming metadata starts from nothing: apart from the token, only the caller-identity keys
  // are copied over, and entries such as "org" or "user-json-bin" are dropped.
  Metadata incoming;
  incoming.Append("internaltoken", token);
  std::vector<std::pair<std::string, std::string>> carried;
  for (const auto& key : CallerIdentityKeys()) {
    const auto& values = ctx.incoming().Get(key);
    if (values.empty()) continue;
    for (const auto& v : values) incoming.Append(key, v);
    // An outgoing value already present is kept. Otherwise only the first incoming value goes on:
    // of two "x-forwarded-for" values, both stay incoming and one goes out.
    if (!ctx.outgoing().Has(key)) carried.emplace_back(key, values.front());
  }
  Metadata outgoing = ctx.outgoing();
  for (auto& [k, v] : carried) outgoing.Append(k, v);
  outgoing.Append("internaltoken", token);
  return ctx.WithIncoming(std::move(incoming)).WithOutgoing(std::move(outgoing));
}

bool IsInternalRequest(const Context& ctx, const TokenInterno& interno) {
  const std::string& token = interno.Segredo();
  // An empty secret matches nothing; without this test an empty "internaltoken" entry would equal
  // it.
  if (token.empty()) return false;
  // When the incoming side has the key, it alone decides: a wrong token there is not made good by
  // a right one in the outgoing metadata.
  if (ctx.incoming().Has("internaltoken")) return ctx.incoming().First("internaltoken") == token;
  if (ctx.outgoing().Has("internaltoken")) return ctx.outgoing().First("internaltoken") == token;
  return false;
}

namespace {

// A type of its own: no text a caller puts in a context can pass for it.
struct MarcaTodasAsOrganizacoes {};
constexpr char kTodasAsOrganizacoes[] = "dv.models/todas-as-organizacoes";

}  // namespace

Context TodasAsOrganizacoes(const Context& ctx) {
  return ctx.WithValue(kTodasAsOrganizacoes, MarcaTodasAsOrganizacoes{});
}

bool AlcancaTodasAsOrganizacoes(const Context& ctx) {
  return ctx.Value<MarcaTodasAsOrganizacoes>(kTodasAsOrganizacoes) != nullptr;
}

Context SetSyncRequest(const Context& ctx, const TokenInterno& interno) {
  // This comes first because SetInternalRequest rebuilds the incoming metadata and would discard a
  // sync mark set earlier.
  Context out = SetInternalRequest(ctx, interno);
  const std::string& token = interno.Segredo();
  Metadata incoming = out.incoming();
  incoming.Set("syncrequest", token);
  return out.WithIncoming(std::move(incoming)).AppendOutgoing("syncrequest", token);
}

bool IsSyncRequest(const Context& ctx, const TokenInterno& interno) {
  // The sync mark counts only on an internal request. This also rules out an empty token before
  // the comparisons below.
  if (!IsInternalRequest(ctx, interno)) return false;
  const std::string& token = interno.Segredo();
  for (const auto* md : {&ctx.incoming(), &ctx.outgoing()}) {
    for (const auto& v : md->Get("syncrequest")) {
      if (v == token) return true;
    }
  }
  return false;
}

Context AppendJSONMetadata(const Context& ctx, const std::string& key,
                           const google::protobuf::Message* value) {
  if (value == nullptr) return ctx;
  google::protobuf::util::JsonPrintOptions opts;
  opts.preserve_proto_field_names = true;
  std::string json;
  // A record that cannot be converted leaves the context unchanged, with no error reported to the
  // caller.
  if (!google::protobuf::util::MessageToJsonString(*value, &json, opts).ok()) return ctx;
  if (json.empty()) return ctx;
  return ctx.AppendOutgoing(key, json);
}

std::string MetadataJSON(const Context* ctx, const std::string& key) {
  if (ctx == nullptr) return "";
  return ctx->incoming().First(key);
}

bool IsTavimore(const Context& ctx, std::string_view tavimore_id) {
  // A context with no organisation yields "", which would equal an empty id if that were not ruled
  // out first.
  return !tavimore_id.empty() && tavimore_id == TenantFromContext(ctx);
}

bool IsSharedTenant(const Context& ctx, std::string_view shared_tenant_id) {
  return !shared_tenant_id.empty() && shared_tenant_id == TenantFromContext(ctx);
}

Context WithOAuthConnection(const Context& ctx, OAuthConnection conn) {
  return ctx.WithValue<OAuthConnection>(kOAuthKey, std::move(conn));
}

std::optional<OAuthConnection> OAuthConnectionFromContext(const Context& ctx) {
  if (const auto* c = ctx.Value<OAuthConnection>(kOAuthKey)) return *c;
  return std::nullopt;
}

AppContext GetApplicationContext(const Context* ctx) {
  AppContext app;
  if (ctx != nullptr) {
    if (const auto* stored = ctx->Value<AppContext>(kAppContextKey)) app = *stored;
  }
  // Overrides the language of the stored record even when it has one.
  app.Language = kDefaultLanguage;
  // The given context replaces the one kept inside the stored record, unlike GetAppContext, which
  // returns that record with its own.
  app.Ctx = ctx != nullptr ? *ctx : Background();
  return app;
}

}  // namespace dv::models
