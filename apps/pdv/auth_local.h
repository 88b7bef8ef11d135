// Local login: the terminal's own implementation of the authentication API.
// Operators log in against the cloud when it answers, and against the
// credential kept from their last cloud login when it does not. Every
// successful login writes the operator's session row and answers a local
// session token, which the session check verifies on every later call (HTTP
// middleware and unary interceptor of the same App record).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "api/http.h"
#include "api/method_table.h"
#include "apps/app/app.h"
#include "apps/auth/v1/auth.pb.h"
#include "apps/org/org.pb.h"
#include "apps/pdv/device_state.h"
#include "apps/pdv/login_stores.h"
#include "apps/pdv/origem_do_caixa.h"
#include "apps/user/user.pb.h"
#include "base/context.h"
#include "models/app_context.h"

namespace dv::db {
class Sqlite;
}
namespace dv::sync {
class CloudClient;
}

namespace dv::pdv {

// The schema's lower-case message, under the name code uses for it.
using OrgLoginModel = ::orgLoginModel;

inline constexpr char kPermissaoDorvesta[] = "vendas.dorvesta";
inline constexpr int64_t kDuracaoDaSessaoSegundos = 43200;

// One company offered when a login could go to several.
struct CompanyChoice {
  std::string Id, Name, CpfCnpj;
};

class AuthLocal : public app::Services {
 public:
  // Whether the cloud answers now.
  using Online = std::function<bool()>;
  // Whether the cloud deactivated this terminal / demands one session per user.
  using FlagFn = std::function<absl::StatusOr<bool>(const Context&)>;
  // Registration with the organisation after a cloud login.
  using AoEntrarNaNuvemFn = std::function<absl::Status(const Context&, const std::string& org_id,
                                                       const std::string& cloud_token)>;
  // Refuses logins while an authorization request is pending or refused.
  using PendingAuthorizationFn = std::function<absl::Status(const Context&)>;
  // A synced master-data record as JSON text; empty text when there is none.
  using CadastroFn = std::function<absl::StatusOr<std::string>(
      const Context&, const std::string& kind, const std::string& id)>;
  // The forecourt agent credential: nullopt when the token is not an agent's.
  using AgenteFn = std::function<std::optional<absl::StatusOr<Context>>(
      const Context&, const std::string& token, const std::string& path)>;

  // segredoDaSessao (security.jwt.token) signs and checks the local sessions.
  static absl::StatusOr<std::unique_ptr<AuthLocal>> Novo(std::shared_ptr<db::Sqlite> db,
                                                         std::shared_ptr<sync::CloudClient> cloud,
                                                         std::shared_ptr<DeviceState> estado,
                                                         CadastroFn cadastros, Online online,
                                                         FlagFn desativado, FlagFn sessao_unica,
                                                         std::string segredoDaSessao);

  // Set by start-up after construction.
  AoEntrarNaNuvemFn aoEntrarNaNuvem;
  PendingAuthorizationFn pendingAuthorization;
  AgenteFn agente;

  app::App GetApp() override;
  // Registers the service's 25 methods and binds its HTTP routes.
  absl::Status Registra(api::MethodTable& table, api::Mux& mux);

  absl::StatusOr<::LoginResponse> Login(const Context& ctx, const ::LoginRequest& req);
  absl::StatusOr<::GetLoginDataResponse> GetLoginData(const Context& ctx,
                                                      const ::GetLoginDataRequest& req);
  absl::StatusOr<::LoginResponse> ConfirmDevice(const Context& ctx,
                                                const ::ConfirmDeviceRequest& req);
  absl::StatusOr<::ResendDeviceCodeResponse> ResendDeviceCode(const Context& ctx,
                                                              const ::ResendDeviceCodeRequest& req);
  // Refreshes the stored operators from the cloud (after a master-data load).
  absl::Status AtualizaUsuarios(const Context& ctx);

  absl::StatusOr<std::string> GeraToken(const std::string& user_id, const std::string& org_id,
                                        const std::string& session_id);
  absl::Status AbreSessao(const Context& ctx, const std::string& user_id,
                          const std::string& session_id, bool registrada);

  // Session check.
  absl::StatusOr<Context> ContextoDaSessao(const Context& ctx, const std::string& token);
  absl::Status ConfereSessao(const Context& ctx, const std::string& user_id,
                             const std::string& session_id);
  // Verified sessions are kept in memory until their token expires; every
  // change of credentials or sessions made here forgets them. A change made
  // behind this service's back must call this.
  void EsqueceSessoes();
  // A client terminal's origin, checked against the synced registry of the
  // company's terminals after the session check: of the incoming metadata
  // (gRPC) and of the request's headers (HTTP).
  absl::StatusOr<ParesDeOrigem> VerifiedOrigin(const Context& ctx, const LeChaveDeOrigem& chave);
  absl::StatusOr<Metadata> WithVerifiedOrigin(const Context& ctx, const Metadata& md);
  absl::Status VerifyOriginInHeaders(api::HttpRequest& r);
  api::UnaryInterceptor Interceptor();
  api::Middleware Middleware();
  absl::StatusOr<Context> ContextoDaEmpresa(const Context& ctx);
  absl::StatusOr<org::Org> Empresa(const Context& ctx, const ::LoginResponse& stored);
  absl::StatusOr<std::vector<user::SessaoDoTerminal>> SessoesAbertas(const Context& ctx);
  void AplicaConferencia(const Context& ctx, const std::vector<user::SessaoConferida>& conferidas);

  // For tests: the clock of lockout, two-factor and tokens.
  void SetClock(std::function<absl::Time()> now) { now_ = std::move(now); }

 private:
  AuthLocal() = default;

  absl::StatusOr<::LoginResponse> LoginNaNuvem(const Context& ctx, const std::string& user,
                                               const std::string& password,
                                               const std::string& org_id);
  absl::StatusOr<::LoginResponse> ChooseCompany(const Context& ctx, const std::string& user,
                                                const std::string& password,
                                                const ::LoginResponse& first);
  absl::StatusOr<::LoginResponse> LoginGuardado(const Context& ctx, const std::string& user,
                                                const std::string& password);
  absl::Status GuardaCredencial(const Context& ctx, const std::string& user,
                                const std::string& password, const ::LoginResponse& answer);
  // Session row and local token of a granted login.
  absl::StatusOr<::LoginResponse> Concede(const Context& ctx, ::LoginResponse answer,
                                          const std::string& org_id, const std::string& session_id,
                                          bool registrada);
  absl::Time Now() const { return now_ ? now_() : absl::Now(); }

  // A verified session: what the session check puts into the context.
  struct SessaoVerificada {
    models::AppContext app;
    ::LoginResponse login;  // the stored login, for the company record
    user::User user;
    absl::Time expira;
  };
  static constexpr size_t kMaxSessoesGuardadas = 1024;
  absl::StatusOr<Context> ContextoVerificado(const Context& ctx, const SessaoVerificada& s,
                                             const std::string& token);
  uint64_t GeracaoDasSessoes();

  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<sync::CloudClient> cloud_;
  std::shared_ptr<DeviceState> estado_;
  CadastroFn cadastros_;
  Online online_;
  FlagFn desativado_;
  FlagFn sessao_unica_;
  std::string segredoDaSessao_;
  LoginFailures failures_;
  PendingTwoFactor two_factor_;
  std::function<absl::Time()> now_;
  std::mutex sessoes_mu_;
  std::map<std::string, SessaoVerificada> sessoes_;  // by token
  uint64_t geracao_ = 0;
};

// Answers group-permission questions from the stored login answer.
class PermissoesDoLogin {
 public:
  explicit PermissoesDoLogin(std::shared_ptr<db::Sqlite> db) : db_(std::move(db)) {}
  // The permission's code when granted, else empty text.
  absl::StatusOr<std::string> GetPermission(const Context& ctx, const std::string& user_id,
                                            const std::string& key);

 private:
  std::shared_ptr<db::Sqlite> db_;
};

// Routes that pass the HTTP middleware without a session.
bool RotaSemSessao(std::string_view method, std::string_view path);
// A refusal of the terminal's own routes: JSON {"message": text}.
void Recusa(api::ResponseWriter& w, int status, std::string_view message);
// A refusal of the credentials by the cloud (not a failure to reach it).
bool EhRecusaDeCredencial(const absl::Status& err);
// A stored login answer (fields unknown to this build ignored).
absl::StatusOr<::LoginResponse> LeLogin(std::string_view text);
// Granted keys, ascending, joined by ",".
std::string ListaDePermissoes(const google::protobuf::Map<std::string, bool>& perms);
// JSON text with "<", ">" and "&" escaped, as the front end has always read it.
std::string JsonCompacto(const nlohmann::json& value);
std::string JsonCompacto(const nlohmann::ordered_json& value);

}  // namespace dv::pdv
