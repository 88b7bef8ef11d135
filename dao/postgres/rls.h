// Row-level security by organisation, the application's side.
//
// Every statement of a request runs in a transaction whose setting "app.org"
// holds a short token: the request's organisations, an expiry 300 seconds
// after it was signed (tokens are reused for a minute, see Assina) and an
// HMAC-SHA256 signature with a key the database shares. The
// database (sql/11-rls-chave.sql) checks the token in orvantel_rls_orgs()
// and its policies keep each table to those organisations.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/context.h"
#include "dao/postgres/banco.h"

namespace dv::dao::postgres {

// Switches the arrangement on with key (off when empty) after proving that
// the role does not bypass the policies, that the database has the function
// and that it holds the same key. A failure leaves the held key as it was.
absl::Status ConfiguraRLS(Banco* b, std::string_view chave);

// Fails when the role is a superuser or has BYPASSRLS.
absl::Status ConferePapelSemBypass(Banco* b);

using Trabalho = std::function<absl::Status(Executor&)>;

// Runs work inside a transaction carrying the token of ctx's organisation;
// with the arrangement off, runs it on a pooled connection as it is.
absl::Status NaOrg(const Context& ctx, Banco* b, const Trabalho& work);

// As NaOrg, but each statement of work is a transaction of its own that
// carries the token, sent with it in one round trip (the store's statements,
// which need no transaction around them; NaOrg for work that does).
absl::Status CadaComandoNaOrg(const Context& ctx, Banco* b, const Trabalho& work);

// The organisation of ctx: "org", else "tenant", else (internal calls only)
// the incoming metadata "org". Empty outside an internal call and outside
// models::TodasAsOrganizacoes fails when the internal-call predicate is
// installed.
absl::StatusOr<std::string> GetTenantInfoFromContext(const Context& ctx, const Banco& b);

// The token for ctx: its organisation's, "*" only for a context marked by
// models::TodasAsOrganizacoes, else empty (an internal call without an
// organisation included).
absl::StatusOr<std::string> TokenDoContexto(const Context& ctx, const Banco& b);

// A token for an organisation text (ids of [A-Za-z0-9_-]{1,27} joined by
// ","), under the held key: signed now, or reused when signed for the same
// text less than Banco::kReusoDoToken ago (so at least four of its five
// minutes are left). Empty while the arrangement is off.
absl::StatusOr<std::string> Assina(const Banco& b, std::string_view orgs);
absl::StatusOr<std::string> Assina(const Banco& b, std::string_view orgs, absl::Time agora);

// "orgs|expiry|hex HMAC-SHA256(key, "orgs|expiry")", expiry = now + 300 s.
std::string TokenAssinado(std::string_view chave, std::string_view orgs, absl::Time agora);

// SELECT set_config('app.org', token, true) on the transaction.
absl::Status DefineOrg(const Context& ctx, Executor* tx, std::string_view token);

inline constexpr std::string_view kScriptRls = "11-rls-chave.sql";

// The text of the set-up script, as psql runs it.
std::string_view TextoDoScriptRls();

// Does what the set-up script does, through a superuser's pool instead of
// psql: the key goes to the server as a bound value, never in the text.
absl::Status InstalaRls(Pool* superusuario, std::string_view chave);
inline constexpr std::string_view kSemOrganizacao =
    "contexto sem organização e fora de chamada interna: com o RLS ligado o comando não "
    "enxergaria nenhuma linha";

// ViolationUniqKey: a unique-key violation of the store, which also counts
// as dao::ErrRecordExists. Text: "Já existe um registro com o valor <value>
// para o campo <field> " (ending with a blank).
absl::Status ViolationUniqKey(std::string_view field_name, std::string_view value);
struct UniqKey {
  std::string FieldName;
  std::string Value;
};
std::optional<UniqKey> ViolationUniqKeyOf(const absl::Status& st);

}  // namespace dv::dao::postgres
