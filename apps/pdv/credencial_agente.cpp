/*
 * Issues, reports, revokes and checks the signed token with which one paired agent calls the
 * terminal. The device state keeps the current pairing, and a token is accepted only while its ids
 * match that state, so pairing again or revoking takes effect on the next call. Emite signs the
 * token and then stores the pairing; Contexto verifies a token against it and builds the context
 * the agent's call runs with.
 */
#include "apps/pdv/credencial_agente.h"

#include "absl/strings/str_cat.h"
#include "crypt/jwt.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "str/ids.h"

namespace dv::pdv {

CredencialDoAgente::CredencialDoAgente(std::shared_ptr<DeviceState> estado,
                                       std::function<std::string()> chave, EmpresaFn empresa,
                                       std::function<absl::Time()> agora)
    : estado_(std::move(estado)),
      chave_(std::move(chave)),
      empresa_(std::move(empresa)),
      agora_(std::move(agora)) {}

absl::StatusOr<posto::Credencial> CredencialDoAgente::Emite(const Context&,
                                                            const std::string& org_id,
                                                            const std::string&,
                                                            const std::string& user_name) {
  const std::string id = str::Uuid();
  // No expiry claim is written, which is why Contexto verifies with the validity as optional. The
  // token lasts as long as its pairing.
  nlohmann::json claims = {{"agente", posto::kClientIdDoAgente},
                           {"agenteId", id},
                           {"orgId", org_id},
                           {"iat", absl::ToUnixSeconds(Agora())}};
  // Signing comes before the pairing is stored, so a signing failure leaves the previous agent
  // paired.
  auto token = crypt::SignHS256(claims, chave_());
  if (!token.ok()) return token.status();
  // A new pairing replaces the agent before: its token stops working.
  if (auto st = estado_->PareiaAgente(id, user_name); !st.ok()) return st;
  return posto::Credencial{*token, id, id};
}

absl::StatusOr<posto::PareamentoDoAgente> CredencialDoAgente::Pareamento(const Context&,
                                                                         const std::string&) {
  posto::PareamentoDoAgente p;
  if (auto a = estado_->Agente()) {
    p.Pareado = true;
    p.PareadoPor = a->PareadoPor;
    p.PareadoEm = a->PareadoEm;
  }
  return p;
}

absl::StatusOr<int32_t> CredencialDoAgente::Revoga(const Context&, const std::string&) {
  // The result is the number of pairings removed: 1 the first time, 0 when repeated.
  if (!estado_->Agente()) return 0;
  if (auto st = estado_->DespareiaAgente(); !st.ok()) return st;
  return 1;
}

std::optional<absl::StatusOr<Context>> CredencialDoAgente::Contexto(const Context& ctx,
                                                                    const std::string& token,
                                                                    const std::string& path) {
  // An empty optional means the token is not an agent's, which differs from an error status: that
  // one is an agent's token being refused.
  auto claims = crypt::VerifyHS256(token, chave_(), Agora(), crypt::Validade::kOpcional);
  if (!claims.ok() || !claims->is_object()) return std::nullopt;
  // A claim that is missing or not a string reads as empty text, so an odd payload cannot make get
  // throw.
  auto texto = [&](const char* k) {
    auto it = claims->find(k);
    return it != claims->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string agente = texto("agente");
  if (agente.empty()) return std::nullopt;

  const auto pareado = estado_->Agente();
  const std::string org_id = estado_->OrgId();
  // If agent A is paired and then B, the stored id is B's, so A's token still verifies by
  // signature but is refused here.
  if (!pareado || texto("agenteId") != pareado->Id || texto("orgId") != org_id)
    return absl::StatusOr<Context>(absl::UnauthenticatedError(kAgenteDespareado));
  // Checked after the pairing, so an unpaired agent gets Unauthenticated on any route and only a
  // paired one can get PermissionDenied.
  if (!RotaDoAgente(path))
    return absl::StatusOr<Context>(absl::PermissionDeniedError(kRotaQueNaoEDoAgente));

  // Without a company function the call's own context is the base; if the function fails, its
  // status is passed on.
  auto empresa = empresa_ ? empresa_(ctx) : absl::StatusOr<Context>(ctx);
  if (!empresa.ok()) return absl::StatusOr<Context>(empresa.status());
  // Pairing id "42" would give the user id "agente:42", used in both the user and the app context.
  const std::string user_id = absl::StrCat("agente:", pareado->Id);
  user::User u;
  u.set_id(user_id);
  u.set_name("Agente de automação");
  models::AppContext app;
  app.OrgNamespace = org_id;
  app.OrgId = org_id;
  app.UserId = user_id;
  app.UserFullName = "Agente de automação";
  app.Language = models::kDefaultLanguage;
  app.Source.value = "web";
  app.Ctx = Context().WithValue<std::string>("org", org_id);
  models::OAuthConnection conexao;
  conexao.GrantID = pareado->Id;
  conexao.ClientID = agente;
  conexao.OrgID = org_id;
  conexao.Scopes = {"posto:write"};
  // The agent's values are layered over the company context, so whatever else that context carries
  // stays readable.
  Context out = empresa->WithValue<user::User>("user", u).WithValue<models::AppContext>(
      models::kAppContextKey, app);
  return absl::StatusOr<Context>(models::WithOAuthConnection(out, std::move(conexao)));
}

}  // namespace dv::pdv
