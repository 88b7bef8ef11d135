/*
 * Signs operators in, through the cloud or from a credential stored on the terminal, and checks
 * their sessions on later calls. Both logins end in Concede, which signs a local token and writes
 * the user's session row; the interceptor and the middleware turn that token back into a context
 * through ContextoDaSessao. Tokens already checked are kept in memory, so code that changes the
 * credential or session tables must call EsqueceSessoes afterwards. AtualizaUsuarios and
 * AplicaConferencia bring those two tables in line with the cloud's answers.
 */
#include "apps/pdv/auth_local.h"

#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <map>

#include "absl/cleanup/cleanup.h"
#include "absl/strings/str_cat.h"
#include "api/gateway.h"
#include "api/member_handler.h"
#include "apps/pdv/registro.h"
#include "apps/sync/device/cloud_client.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/strings.h"
#include "crypt/bcrypt.h"
#include "crypt/jwt.h"
#include "dao/sqlite/json/doc_codec.h"
#include "db/sqlite.h"
#include "grpc/status_errors.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "str/ids.h"
#include "str/strings.h"

namespace dv::pdv {

namespace {

constexpr char kInformeCodigo[] = "Informe o código de verificação";
constexpr char kSemPermissao[] = "Usuário sem permissão para usar o Dorvesta";
constexpr char kDesativado[] = "Este computador foi desativado para o Dorvesta";
constexpr char kUsuarioOuSenha[] = "Usuário ou senha inválidos";
constexpr char kTempoAcabou[] =
    "O tempo para informar o código acabou. Entre de novo com usuário e senha";
constexpr char kSemConexaoCodigo[] =
    "Sem conexão com a nuvem para conferir o código. Tente de novo";
constexpr char kSessaoNaoInformada[] = "Sessão não informada";
constexpr char kSessaoInvalida[] = "Sessão inválida ou expirada";

std::string Msg(const absl::Status& st) { return std::string(st.message()); }

absl::Status Internal(std::string_view text) { return absl::InternalError(ToAbsl(text)); }
absl::Status Unauthenticated(std::string_view text) { return grpcutil::ErrorUnauthorized(text); }
absl::Status PermissionDenied(std::string_view text) {
  return absl::PermissionDeniedError(ToAbsl(text));
}

// A permission that is absent counts the same as one set to false. Only the answer's current
// company is looked at, not the other companies of the user.
bool Concedida(const ::LoginResponse& r) {
  const auto& perms = r.current_org().permissoes_by_key();
  auto it = perms.find(kPermissaoDorvesta);
  return it != perms.end() && it->second;
}

// Reads one text column of one row; nullopt when there is no row.
absl::StatusOr<std::optional<std::vector<std::string>>> UmaLinha(
    db::SqlExecutor& db, std::string_view sql, const std::vector<db::Value>& args) {
  std::optional<std::vector<std::string>> out;
  absl::Status st = db.Query(sql, args, [&](const db::Row& row) {
    // Only the first row is kept; later ones are visited and ignored. Its columns are stored as
    // text in the order of the SELECT, and callers index them by that position, so a change to a
    // query's column list must be matched where its result is read.
    if (!out) {
      out.emplace();
      for (int i = 0; i < row.size(); ++i) out->emplace_back(row.Text(i));
    }
    return absl::OkStatus();
  });
  if (!st.ok()) return st;
  return out;
}

}  // namespace

// ---- helpers ----------------------------------------------------------------------

namespace {

std::string EscapaHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// The replace handler puts a substitute character where a text is not valid UTF-8; the library's
// default would throw. The -1 gives one line without indentation.
std::string JsonCompacto(const nlohmann::json& value) {
  return EscapaHtml(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// For values whose keys must keep the order they were added in; the plain json type above sorts
// them.
std::string JsonCompacto(const nlohmann::ordered_json& value) {
  return EscapaHtml(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// The path must match whole and already decoded, as Middleware passes it. An empty method means
// any: a POST to "/api/users/login" passes, while a POST to "/api/pdv/device" is listed for GET
// only and needs a session.
bool RotaSemSessao(std::string_view method, std::string_view path) {
  static const std::map<std::string_view, std::string_view> kRotas = {
      {"/api/health", ""},
      {"/api/pdv/device", "GET"},
      {"/api/realtime/ws", ""},
      {"/api/users/login", ""},
      {"/api/pdv/autorizacao", "GET"},
      {"/api/pdv/sync/status", "GET"},
      {"/api/users/2fa/resend", ""},
      {"/api/users/2fa/confirm", ""},
      {"/api/pdv/autorizacao/cancela", "POST"},
  };
  auto it = kRotas.find(path);
  if (it == kRotas.end()) return false;
  return it->second.empty() || it->second == method;
}

// The header goes in before the status and the status before the body, since a response's head is
// sent ahead of its content.
void Recusa(api::ResponseWriter& w, int status, std::string_view message) {
  w.SetHeader("Content-Type", "application/json");
  w.WriteHeader(status);
  w.Write(JsonCompacto(nlohmann::json{{"message", std::string(message)}}));
}

// Decides from the message text whether the cloud refused what was typed. A message with "(401)"
// is a refusal and ends a login; one without any of the three codes, such as a timeout, lets
// LoginNaNuvem go on to the stored credential.
bool EhRecusaDeCredencial(const absl::Status& err) {
  if (err.ok()) return false;
  std::string text = Msg(err);
  // A demand for a captcha says nothing about the password, so it is not a refusal even when the
  // message also carries one of the codes. It is looked for before the text is lowered, because
  // the marker is in upper case.
  if (text.find("CAPTCHA_REQUIRED") != std::string::npos) return false;
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text.find("(401)") != std::string::npos || text.find("(403)") != std::string::npos ||
         text.find("(400)") != std::string::npos;
}

absl::StatusOr<::LoginResponse> LeLogin(std::string_view text) {
  ::LoginResponse r;
  auto st = dao::sqlitejson::DecodeJson(text, &r);
  if (!st.ok()) return Wrap(Error(std::string(st.message())), "credencial guardada ilegível");
  return r;
}

// Only granted keys are listed, and they are sorted because a protobuf map has no fixed order: {b:
// true, a: true, c: false} gives "a,b" each time.
std::string ListaDePermissoes(const google::protobuf::Map<std::string, bool>& perms) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : perms) {
    if (v) keys.push_back(k);
  }
  std::sort(keys.begin(), keys.end());
  std::string out;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ",";
    out += keys[i];
  }
  return out;
}

// ---- construction and registration ---------------------------------------------------

absl::StatusOr<std::unique_ptr<AuthLocal>> AuthLocal::Novo(std::shared_ptr<db::Sqlite> db,
                                                           std::shared_ptr<sync::CloudClient> cloud,
                                                           std::shared_ptr<DeviceState> estado,
                                                           CadastroFn cadastros, Online online,
                                                           FlagFn desativado, FlagFn sessao_unica,
                                                           std::string segredoDaSessao) {
  // Credentials are keyed by the username typed, sessions by the user id, so a user has at most
  // one session row. An empty versao_senha means that the credential has not yet been matched with
  // a version from the cloud.
  static constexpr const char* kTabelas[] = {
      "CREATE TABLE IF NOT EXISTS pdv_credencial ("
      " username TEXT PRIMARY KEY,"
      " senha_hash TEXT NOT NULL,"
      " user_id TEXT NOT NULL,"
      " org_id TEXT NOT NULL,"
      " login_response TEXT NOT NULL,"
      " versao_senha TEXT NOT NULL DEFAULT '',"
      " updated_at DATETIME DEFAULT (datetime('now')))",
      "CREATE TABLE IF NOT EXISTS pdv_sessao ("
      " user_id TEXT PRIMARY KEY,"
      " session_id TEXT NOT NULL,"
      " login_at TEXT NOT NULL,"
      " registrada INTEGER NOT NULL DEFAULT 0)",
  };
  // The tables are created before the object exists, so no method can run without them; a failure
  // here yields no AuthLocal at all.
  for (const char* sql : kTabelas) {
    if (auto r = db->Exec(sql); !r.ok()) return r.status();
  }
  std::unique_ptr<AuthLocal> a(new AuthLocal());
  a->db_ = std::move(db);
  a->cloud_ = std::move(cloud);
  a->estado_ = std::move(estado);
  a->cadastros_ = std::move(cadastros);
  a->online_ = std::move(online);
  a->desativado_ = std::move(desativado);
  a->sessao_unica_ = std::move(sessao_unica);
  a->segredoDaSessao_ = std::move(segredoDaSessao);
  return a;
}

app::App AuthLocal::GetApp() {
  app::App a;
  a.Name = "Auth (Dorvesta)";
  // The server function, the interceptor and the middleware all hold this object's address, so it
  // must outlive the app built from it.
  a.Grpc.Server = [this](api::MethodTable& table, api::Mux& mux) { return Registra(table, mux); };
  a.Grpc.Interceptors.push_back(Interceptor());
  a.Middlewares.push_back(Middleware());
  return a;
}

absl::Status AuthLocal::Registra(api::MethodTable& table, api::Mux& mux) {
  // The service is found through the file that defines one of its messages, so the loop follows
  // the schema: an operation added there is registered with the "not implemented" answer until a
  // branch is written for it.
  const auto* service = ::LoginRequest::descriptor()->file()->FindServiceByName("AuthService");
  if (service == nullptr) return Error("AuthService ausente do esquema");
  for (int i = 0; i < service->method_count(); ++i) {
    const auto* m = service->method(i);
    const std::string full = api::FullMethodName(m);
    absl::Status st;
    if (m->name() == "Login") {
      st = api::HandleMember(table, full, this, &AuthLocal::Login);
    } else if (m->name() == "GetLoginData") {
      st = api::HandleMember(table, full, this, &AuthLocal::GetLoginData);
    } else if (m->name() == "ConfirmDevice") {
      st = api::HandleMember(table, full, this, &AuthLocal::ConfirmDevice);
    } else if (m->name() == "ResendDeviceCode") {
      st = api::HandleMember(table, full, this, &AuthLocal::ResendDeviceCode);
    } else {
      // Operations the terminal does not serve: the schema's default answer.
      std::string text = absl::StrCat("method ", m->name(), " not implemented");
      // The text is captured by value because the handler is called long after this turn of the
      // loop has ended.
      st = table.Register(full,
                          [text](Context&, const api::Message&) -> absl::StatusOr<api::MessagePtr> {
                            return absl::UnimplementedError(text);
                          });
    }
    if (!st.ok()) return st;
  }
  return mux.RegisterService(table, service->full_name());
}

// ---- login ---------------------------------------------------------------------------------

// Usernames (e-mail, CPF) and passwords far past any real one are refused
// before normalising or hashing them: that work grows with their length.
constexpr size_t kMaxUsername = 256;
constexpr size_t kMaxPassword = 1024;
constexpr char kCredencialLonga[] = "Usuário ou senha longos demais";

// Lengths are counted in bytes, and the limits themselves pass: 256 for the name and 1024 for the
// password. Callers that have no password leave it out.
static bool CredencialLonga(const std::string& username, const std::string& password = {}) {
  return username.size() > kMaxUsername || password.size() > kMaxPassword;
}

// The checks run from the cheapest to the dearest and apply to both ways in. ConfirmDevice also
// comes back through here, so a terminal deactivated while the code was being typed is still
// refused.
absl::StatusOr<::LoginResponse> AuthLocal::Login(const Context& ctx, const ::LoginRequest& req) {
  if (CredencialLonga(req.username(), req.password()))
    return grpcutil::ErrorInvalidArgument(kCredencialLonga);
  const std::string user = str::LowerNoSpaceNoAccent(req.username());
  if (user.empty() || req.password().empty())
    return grpcutil::ErrorInvalidArgument("Informe usuário e senha");
  // When the flag cannot be read the login fails; an unknown state is not taken as active.
  if (desativado_) {
    auto off = desativado_(ctx);
    if (!off.ok()) return Internal(Msg(off.status()));
    if (*off) return PermissionDenied(kDesativado);
  }
  // The hook's status is returned unchanged, so its code and text reach the caller.
  if (pendingAuthorization) {
    if (absl::Status st = pendingAuthorization(ctx); !st.ok()) return st;
  }
  // The company asked for goes only to the cloud. Offline, the company is the one saved with the
  // credential.
  if (online_ && online_() && cloud_) return LoginNaNuvem(ctx, user, req.password(), req.org_id());
  return LoginGuardado(ctx, user, req.password());
}

absl::StatusOr<::LoginResponse> AuthLocal::LoginNaNuvem(const Context& ctx, const std::string& user,
                                                        const std::string& password,
                                                        const std::string& org_id) {
  // Runs before the device id is read, because that id goes to the cloud with the login and later
  // into the local token.
  if (absl::Status st = estado_->GaranteIdentidade(); !st.ok()) {
    return Internal("falha ao gravar a identificação deste computador: " + Msg(st));
  }
  const std::string device_id = estado_->DeviceId();
  const std::string registrada = estado_->OrgId();

  // The requested company counts only while the terminal belongs to none. With registrada "A" and
  // org_id "B" the plain Login is used; with registrada empty and org_id "B", LoginInOrg is.
  absl::StatusOr<::LoginResponse> answer =
      (!registrada.empty() || org_id.empty())
          ? cloud_->Login(ctx, user, password, device_id)
          : cloud_->LoginInOrg(ctx, user, password, device_id, org_id);
  // Neither the terminal nor the request names a company, so one has to be settled now. A failed
  // precondition carries the list for the operator to choose from and is returned at once; any
  // other failure replaces the answer and is sorted out below with the rest.
  if (answer.ok() && registrada.empty() && org_id.empty()) {
    auto chosen = ChooseCompany(ctx, user, password, *answer);
    if (!chosen.ok() && absl::IsFailedPrecondition(chosen.status())) return chosen.status();
    answer = std::move(chosen);
  }
  if (!answer.ok()) {
    const absl::Status& err = answer.status();
    if (EhRecusaDeCredencial(err)) {
      // A refusal may mean only that a code is wanted. The password and company are then kept in
      // memory, under the user's name, because ConfirmDevice has to repeat this login once the
      // code is accepted.
      if (std::string code = TwoFactorCode(err); !code.empty()) {
        two_factor_.Keep(user, password, org_id, Now());
        return grpcutil::ErrorUnauthorized(code, {kInformeCodigo});
      }
      return Unauthenticated(kUsuarioOuSenha);
    }
    // Reached for failures that are not a refusal of the credential. The stored credential then
    // decides, under its own password check and attempt limit.
    log::Warn("login na nuvem falhou por problema de conexão; tentando a credencial guardada",
              {log::Err(err)});
    return LoginGuardado(ctx, user, password);
  }

  // The password was right but the permission is gone. Deleting the credential closes the offline
  // way in as well, and forgetting the checked sessions makes the next call with an older token
  // read the table and find no row.
  if (!Concedida(*answer)) {
    if (auto r = db_->Exec("DELETE FROM pdv_credencial WHERE username = ?", {user}); !r.ok()) {
      return Internal("falha ao remover a credencial guardada: " + Msg(r.status()));
    }
    EsqueceSessoes();
    return PermissionDenied(kSemPermissao);
  }

  std::string org = answer->current_org().id();
  if (org.empty()) org = registrada;
  // Runs before the credential is stored, so a login stopped here leaves no new offline access.
  // Three errors stop it, each with its own answer; any other error from the hook lets the login
  // continue.
  if (aoEntrarNaNuvem) {
    absl::Status st = aoEntrarNaNuvem(ctx, org, answer->token());
    if (Is(st, ErrAguardandoAutorizacao)) {
      // The name only labels the pending request, so failing to save it is logged and the operator
      // still gets the same answer.
      if (absl::Status s = estado_->NamePendingCompany(answer->current_org().name()); !s.ok()) {
        log::Warn("nome da empresa do pedido de autorização não foi gravado", {log::Err(s)});
      }
      return grpcutil::ErrorFailedPrecondition(
          "TERMINAL_AWAITING_AUTHORIZATION: Este caixa aguarda autorização. Peça a quem administra "
          "os caixas "
          "para autorizá-lo em Vendas > Caixas instalados.");
    }
    if (Is(st, ErrTerminalRecusado)) {
      return grpcutil::ErrorFailedPrecondition(
          "TERMINAL_REFUSED: O pedido de autorização deste caixa foi recusado. Fale com quem "
          "administra os "
          "caixas e entre de novo para pedir outra vez.");
    }
    if (Is(st, ErrRegistroRecusado)) {
      // The cloud's own reason is preferred; the general text is used when there is none or it is
      // empty.
      auto reason = sync::RegistrationRefusedMessage(st);
      if (reason && !reason->empty()) return PermissionDenied(*reason);
      return PermissionDenied(
          "A nuvem não aceitou o pedido de registro deste caixa com este usuário. Confira se ele "
          "tem a "
          "permissão Usar o Dorvesta");
    }
  }

  // Must come before the session is granted: ContextoDaSessao looks for this row by user id on the
  // first call made with the new token.
  if (absl::Status st = GuardaCredencial(ctx, user, password, *answer); !st.ok()) {
    log::Warn("credencial não foi guardada: o login offline vai continuar indisponível",
              {log::Err(st)});
  }

  // The cloud's session, read from its own token (the cloud verified it).
  auto claims = crypt::DecodeClaimsUnverified(answer->token());
  if (!claims.ok()) return Internal("token do login na nuvem ilegível: " + Msg(claims.status()));
  // A missing, non-text or empty session id ends the login, because the local session takes over
  // the cloud's id and ConfereSessao later compares it.
  auto sid = claims->find("sessionId");
  if (sid == claims->end() || !sid->is_string() || sid->get<std::string>().empty()) {
    return Internal("a nuvem não informou a sessão do login");
  }
  // The cloud already knows this session, so it is marked as registered from the start, unlike one
  // opened offline.
  return Concede(ctx, std::move(*answer), org, sid->get<std::string>(), true);
}

// Counts the companies that grant the permission. Two or more: the operator must choose, and the
// list travels in the error. Exactly one that is not the current company: the login is repeated
// for that one. Otherwise the first answer stands, and with no company granted it is the caller's
// permission check that refuses it.
absl::StatusOr<::LoginResponse> AuthLocal::ChooseCompany(const Context& ctx,
                                                         const std::string& user,
                                                         const std::string& password,
                                                         const ::LoginResponse& first) {
  std::vector<CompanyChoice> choices;
  for (const auto& o : first.orgs()) {
    auto it = o.permissoes_by_key().find(kPermissaoDorvesta);
    if (it != o.permissoes_by_key().end() && it->second)
      choices.push_back({o.id(), o.name(), o.cpf_cnpj()});
  }
  if (choices.size() > 1) {
    // Keys in the order the front end shows them.
    std::string text = "[";
    for (size_t i = 0; i < choices.size(); ++i) {
      if (i) text += ",";
      // Written by hand because the json type would sort the keys as cpfCnpj, id, name. Each value
      // still goes through JsonCompacto, so a quote inside a company's name is escaped and cannot
      // break the list.
      text += "{\"id\":" + JsonCompacto(nlohmann::json(choices[i].Id)) +
              ",\"name\":" + JsonCompacto(nlohmann::json(choices[i].Name)) +
              ",\"cpfCnpj\":" + JsonCompacto(nlohmann::json(choices[i].CpfCnpj)) + "}";
    }
    text += "]";
    return grpcutil::ErrorFailedPrecondition("TERMINAL_CHOOSE_COMPANY: " + text);
  }
  if (choices.size() == 1 && choices[0].Id != first.current_org().id()) {
    return cloud_->LoginInOrg(ctx, user, password, estado_->DeviceId(), choices[0].Id);
  }
  return first;
}

// The offline way in. It needs an earlier online login of the same username on this computer,
// since only that writes the row read here.
absl::StatusOr<::LoginResponse> AuthLocal::LoginGuardado(const Context& ctx,
                                                         const std::string& user,
                                                         const std::string& password) {
  auto row = UmaLinha(
      *db_,
      "SELECT senha_hash, user_id, org_id, login_response FROM pdv_credencial WHERE username = ?",
      {user});
  if (!row.ok()) return Internal("falha ao ler a credencial guardada: " + Msg(row.status()));
  if (!*row) return Unauthenticated("Este usuário ainda não entrou neste computador com internet");
  const auto& cols = **row;

  // Asked before the password is compared, so a try made during the wait costs no bcrypt work and
  // learns nothing about the password. It comes after the row is found, so names not stored here
  // do not reach the counter.
  if (absl::Duration wait = failures_.Attempt(user, Now()); wait > absl::ZeroDuration()) {
    return absl::ResourceExhaustedError(MsgTooManyAttempts(wait));
  }
  if (!crypt::PasswordMatches(cols[0], password)) return Unauthenticated(kUsuarioOuSenha);
  // Only a matching password clears the user's count.
  failures_.Reset(user);

  auto answer = LeLogin(cols[3]);
  if (!answer.ok()) return Internal(Msg(answer.status()));
  if (!Concedida(*answer)) return PermissionDenied(kSemPermissao);
  // No cloud session exists, so a new id is made and the row is marked as not registered;
  // AplicaConferencia marks it later if the cloud accepts it.
  return Concede(ctx, std::move(*answer), cols[2], str::Uuid(), false);
}

// The common end of both logins. The answer is taken by value because its token is replaced before
// it is returned.
absl::StatusOr<::LoginResponse> AuthLocal::Concede(const Context& ctx, ::LoginResponse answer,
                                                   const std::string& org_id,
                                                   const std::string& session_id, bool registrada) {
  // Signed before the session row is written: a login that cannot get its
  // token fails whole and leaves the previous session in place.
  auto token = GeraToken(answer.user_id(), org_id, session_id);
  if (!token.ok()) return Internal(Msg(token.status()));
  if (absl::Status st = AbreSessao(ctx, answer.user_id(), session_id, registrada); !st.ok()) {
    return Internal(Msg(st));
  }
  // From here on the operator uses the terminal's token, not the cloud's: ContextoDaSessao accepts
  // only tokens signed with segredoDaSessao_.
  answer.set_token(*token);
  return answer;
}

absl::Status AuthLocal::GuardaCredencial(const Context&, const std::string& user,
                                         const std::string& password,
                                         const ::LoginResponse& answer) {
  auto hash = crypt::PasswordHash(password);
  if (!hash.ok()) return hash.status();
  ::LoginResponse copy = answer;
  // The cloud's token is dropped from the copy, so it is not written to the database with the rest
  // of the answer.
  copy.clear_token();
  std::string text;
  auto st = google::protobuf::util::MessageToJsonString(copy, &text);
  if (!st.ok()) return Error(std::string(st.message()));
  std::string org = answer.current_org().id();
  if (org.empty()) org = estado_->OrgId();
  // A later login of the same username overwrites its row. The version goes back to empty because
  // the password may have changed since the last one was recorded; the next AtualizaUsuarios then
  // adopts the cloud's current version instead of seeing a difference and deleting the row.
  auto r = db_->Exec(
      "INSERT INTO pdv_credencial (username, senha_hash, user_id, org_id, login_response, "
      "versao_senha, updated_at)"
      " VALUES (?, ?, ?, ?, ?, '', datetime('now'))"
      " ON CONFLICT(username) DO UPDATE SET senha_hash = excluded.senha_hash, user_id = "
      "excluded.user_id,"
      " org_id = excluded.org_id, login_response = excluded.login_response, versao_senha = '',"
      " updated_at = datetime('now')",
      {user, *hash, answer.user_id(), org, text});
  // Done whether or not the write succeeded: forgetting costs only a new check, while keeping
  // could serve an old name or old permissions.
  EsqueceSessoes();
  return r.status();
}

absl::StatusOr<std::string> AuthLocal::GeraToken(const std::string& user_id,
                                                 const std::string& org_id,
                                                 const std::string& session_id) {
  const int64_t iat = absl::ToUnixSeconds(Now());
  // The first three claims are what ContextoDaSessao reads back to find the user, the company and
  // the session. The exp claim bounds both the signature check and the time a verified session
  // stays in memory. Both times are whole Unix seconds.
  nlohmann::json claims = {{"userId", user_id},
                           {"orgId", org_id},
                           {"sessionId", session_id},
                           {"deviceId", estado_->DeviceId()},
                           {"iat", iat},
                           {"exp", iat + kDuracaoDaSessaoSegundos}};
  auto token = crypt::SignHS256(claims, segredoDaSessao_);
  if (!token.ok()) {
    log::Error("erro ao assinar o token da sessão local", {log::Err(token.status())});
    return Wrap(token.status(), "erro ao assinar o token da sessão local");
  }
  return token;
}

// One row per user, so a new login overwrites the previous session id. Under the single-session
// rule that is what ends the older token, since its id no longer matches the row.
absl::Status AuthLocal::AbreSessao(const Context&, const std::string& user_id,
                                   const std::string& session_id, bool registrada) {
  // UTC with as many fraction digits as needed and a literal Z; SessoesAbertas parses this same
  // form, so the two formats must change together.
  const std::string login_at = absl::FormatTime("%Y-%m-%dT%H:%M:%E*SZ", Now(), absl::UTCTimeZone());
  auto r = db_->Exec(
      "INSERT INTO pdv_sessao (user_id, session_id, login_at, registrada) VALUES (?, ?, ?, ?)"
      " ON CONFLICT(user_id) DO UPDATE SET session_id = excluded.session_id, login_at = "
      "excluded.login_at,"
      " registrada = excluded.registrada",
      {user_id, session_id, login_at, int64_t{registrada ? 1 : 0}});
  // After the write, so a check that starts now reads the new row; without it the replaced session
  // would go on being served from memory.
  EsqueceSessoes();
  if (!r.ok()) return Wrap(r.status(), "falha ao gravar a sessão do usuário");
  return absl::OkStatus();
}

// Answers from the stored credential, without asking the cloud, and only for the company of the
// caller's own session.
absl::StatusOr<::GetLoginDataResponse> AuthLocal::GetLoginData(const Context& ctx,
                                                               const ::GetLoginDataRequest& req) {
  // Placed by ContextoVerificado; it is absent when the call did not come through the session
  // check.
  const auto* ac = ctx.Value<models::AppContext>(models::kAppContextKey);
  if (ac == nullptr) return Unauthenticated(kSessaoNaoInformada);
  if (req.org_id() != ac->OrgId)
    return grpcutil::ErrorNotFound("Empresa não encontrada neste computador");
  auto row =
      UmaLinha(*db_, "SELECT login_response FROM pdv_credencial WHERE user_id = ?", {ac->UserId});
  if (!row.ok()) return Internal("falha ao ler a credencial da sessão: " + Msg(row.status()));
  if (!*row)
    return Internal(
        "falha ao ler a credencial da sessão: nenhuma credencial guardada para o usuário");
  auto stored = LeLogin((**row)[0]);
  if (!stored.ok()) return Internal(Msg(stored.status()));
  ::GetLoginDataResponse out;
  *out.mutable_org_login_model() = stored->current_org();
  return out;
}

// ---- two-factor ------------------------------------------------------------------------------

absl::StatusOr<::LoginResponse> AuthLocal::ConfirmDevice(const Context& ctx,
                                                         const ::ConfirmDeviceRequest& req) {
  if (CredencialLonga(req.username())) return grpcutil::ErrorInvalidArgument(kCredencialLonga);
  const std::string user = str::LowerNoSpaceNoAccent(req.username());
  if (req.code().empty()) return grpcutil::ErrorInvalidArgument(kInformeCodigo);
  // The entry was kept by LoginNaNuvem when the cloud asked for the code. Without it the password
  // is no longer known here, so the operator has to start again.
  auto pending = two_factor_.Get(user, Now());
  if (!pending) return grpcutil::ErrorFailedPrecondition(kTempoAcabou);
  if (!cloud_) return absl::UnavailableError(kSemConexaoCodigo);
  absl::Status st =
      cloud_->ConfirmDevice(ctx, user, req.code(), estado_->DeviceId(), pending->org_id);
  // Both failures leave the entry in place, so the operator can try another code, or the same one
  // when the connection returns, until the time runs out.
  if (!st.ok()) {
    if (EhRecusaDeCredencial(st)) {
      return grpcutil::ErrorInvalidArgument(
          "Código inválido ou vencido. Confira o código ou peça outro");
    }
    return absl::UnavailableError(kSemConexaoCodigo);
  }
  // Before the new login, not after: if the cloud asks for a code again, that login keeps a fresh
  // entry, which a later Forget would remove.
  two_factor_.Forget(user);
  ::LoginRequest again;
  // The confirmation returns only a status, so the whole login is made again with the kept
  // password and company, now from a device the cloud has confirmed.
  again.set_username(user);
  again.set_password(pending->password);
  again.set_org_id(pending->org_id);
  return Login(ctx, again);
}

absl::StatusOr<::ResendDeviceCodeResponse> AuthLocal::ResendDeviceCode(
    const Context& ctx, const ::ResendDeviceCodeRequest& req) {
  if (CredencialLonga(req.username())) return grpcutil::ErrorInvalidArgument(kCredencialLonga);
  const std::string user = str::LowerNoSpaceNoAccent(req.username());
  auto pending = two_factor_.Get(user, Now());
  if (!pending) return grpcutil::ErrorFailedPrecondition(kTempoAcabou);
  if (!cloud_) return absl::UnavailableError(kSemConexaoCodigo);
  auto answer = cloud_->ResendDeviceCode(ctx, user, estado_->DeviceId());
  if (!answer.ok()) {
    // A refusal at this point sends the operator back to the username and password, with the same
    // text as an entry that ran out.
    if (EhRecusaDeCredencial(answer.status()))
      return grpcutil::ErrorFailedPrecondition(kTempoAcabou);
    return absl::UnavailableError(kSemConexaoCodigo);
  }
  // Kept again with the present time, so the time to type the code counts from this resend.
  two_factor_.Keep(user, pending->password, pending->org_id, Now());
  return answer;
}

// ---- refresh of the stored operators ----------------------------------------------------------

absl::Status AuthLocal::AtualizaUsuarios(const Context& ctx) {
  // Runs on every way out, errors included, because rows handled before a failure have already
  // changed.
  absl::Cleanup esquece = [this] { EsqueceSessoes(); };
  struct Linha {
    std::string username, user_id, versao, login_response;
  };
  // The rows are gathered first, so the updates and deletes below do not run while the query is
  // still reading the same table.
  std::vector<Linha> linhas;
  absl::Status st =
      db_->Query("SELECT username, user_id, versao_senha, login_response FROM pdv_credencial", {},
                 [&](const db::Row& row) {
                   linhas.push_back({std::string(row.Text(0)), std::string(row.Text(1)),
                                     std::string(row.Text(2)), std::string(row.Text(3))});
                   return absl::OkStatus();
                 });
  if (!st.ok()) return Wrap(st, "falha ao ler as credenciais guardadas");
  // With nobody stored there is nothing to ask, so a terminal without a cloud client still
  // succeeds here.
  if (linhas.empty()) return absl::OkStatus();
  if (!cloud_) return Error("cliente da nuvem indisponível");

  sync::SyncUsersRequest req;
  req.mutable_device_info()->set_device_id(estado_->DeviceId());
  for (const auto& l : linhas) req.add_user_ids(l.user_id);
  auto answer = cloud_->Users(ctx, req);
  if (!answer.ok()) return answer.status();
  // The pointers refer to entries inside the answer, which must stay alive and unchanged through
  // the loop below.
  std::map<std::string, const dorvesta::sync::SyncUser*> by_id;
  for (const auto& u : answer->users()) by_id[u.user_id()] = &u;

  for (const auto& l : linhas) {
    auto it = by_id.find(l.user_id);
    // Offline access ends when the cloud no longer lists the user or the credential version has
    // moved: stored "5" against "6" deletes the row, while a stored empty version is simply filled
    // in below.
    if (it == by_id.end() || (!l.versao.empty() && l.versao != it->second->credential_version())) {
      if (auto r = db_->Exec("DELETE FROM pdv_credencial WHERE username = ?", {l.username});
          !r.ok()) {
        return Wrapf(r.status(), "falha ao remover o acesso offline de %s", l.username);
      }
      continue;
    }
    auto stored = LeLogin(l.login_response);
    if (!stored.ok()) return Wrap(stored.status(), l.username);
    auto* org = stored->mutable_current_org();
    // Cleared before copying, so a permission the cloud has stopped sending disappears instead of
    // keeping its old value.
    org->mutable_permissoes_by_key()->clear();
    for (const auto& [k, v] : it->second->permissions_by_key())
      (*org->mutable_permissoes_by_key())[k] = v;
    // The text list repeats the map, so it is rebuilt from it and the two cannot disagree.
    org->set_permissoes(ListaDePermissoes(org->permissoes_by_key()));
    std::string text;
    if (auto js = google::protobuf::util::MessageToJsonString(*stored, &text); !js.ok()) {
      return Wrap(Error(std::string(js.message())), l.username);
    }
    // The version is saved with the permissions in one statement, ready for the next comparison.
    // An error returns at once; rows handled earlier keep their changes and later ones wait for
    // the next run.
    auto r = db_->Exec(
        "UPDATE pdv_credencial SET login_response = ?, versao_senha = ?, updated_at = "
        "datetime('now') WHERE "
        "username = ?",
        {text, it->second->credential_version(), l.username});
    if (!r.ok()) return Wrapf(r.status(), "falha ao atualizar o acesso offline de %s", l.username);
  }
  return absl::OkStatus();
}

// ---- session check ------------------------------------------------------------------------------

absl::StatusOr<Context> AuthLocal::ContextoDaSessao(const Context& ctx, const std::string& token) {
  if (token.empty()) return Unauthenticated(kSessaoNaoInformada);
  // A session verified before needs no database read until its token
  // expires or a change of credentials or sessions forgets it.
  std::optional<SessaoVerificada> known;
  {
    // The lock covers only the lookup. The entry is copied out, so another thread may clear the
    // map while this call goes on to read the database.
    std::lock_guard lock(sessoes_mu_);
    if (auto it = sessoes_.find(token); it != sessoes_.end()) {
      if (Now() < it->second.expira) {
        known = it->second;
      } else {
        // An expired entry is dropped and the call falls through to the signature check, which
        // judges the token's time for itself.
        sessoes_.erase(it);
      }
    }
  }
  if (known) {
    // Read on this path too, since the kept entry does not include the flag and a deactivation
    // must end sessions that are already in memory.
    if (desativado_) {
      auto off = desativado_(ctx);
      if (!off.ok()) return Internal(Msg(off.status()));
      if (*off) return Unauthenticated(kDesativado);
    }
    return ContextoVerificado(ctx, *known, token);
  }

  auto claims = crypt::VerifyHS256(token, segredoDaSessao_, Now());
  if (!claims.ok()) return Unauthenticated(kSessaoInvalida);
  // A claim that is missing or is not text reads as empty instead of throwing.
  auto text = [&](const char* k) -> std::string {
    auto it = claims->find(k);
    return it != claims->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string user_id = text("userId"), org_id = text("orgId"),
                    session_id = text("sessionId");

  // Taken before the first read. If a login or a sync changes the tables while this check runs,
  // the number moves, for instance from 7 to 8, and the result serves this call but is not kept.
  const uint64_t geracao = GeracaoDasSessoes();
  // A call made inside a store transaction (an in-process call of a ledger
  // write) reads through that transaction: the connection is its.
  auto row =
      UmaLinha(db::ExecutorFor(ctx, *db_),
               "SELECT username, login_response FROM pdv_credencial WHERE user_id = ?", {user_id});
  if (!row.ok()) return Internal("falha ao ler a credencial da sessão: " + Msg(row.status()));
  // The token is still valid but its credential was removed, by a sync or by a cloud login that
  // found the permission gone, so the session ends here.
  if (!*row) return Unauthenticated("Acesso encerrado neste computador: entre novamente");
  const std::string username = (**row)[0];
  auto stored = LeLogin((**row)[1]);
  if (!stored.ok()) return Internal(Msg(stored.status()));
  if (!Concedida(*stored)) return Unauthenticated(kSemPermissao);
  if (desativado_) {
    auto off = desativado_(ctx);
    if (!off.ok()) return Internal(Msg(off.status()));
    if (*off) return Unauthenticated(kDesativado);
  }
  // A kept session skips this comparison, which is why each change to the session table has to
  // empty the memory.
  if (absl::Status st = ConfereSessao(ctx, user_id, session_id); !st.ok()) return st;

  SessaoVerificada s;
  s.app.OrgNamespace = org_id;
  s.app.OrgId = org_id;
  s.app.UserId = user_id;
  s.app.UserEmail = username;
  s.app.UserFullName = stored->name();
  s.app.Language = models::kDefaultLanguage;
  // An operator's own request: permission checks read the operator's grants
  // (an empty source would pass every key).
  s.app.Source.value = "web";
  // Built on the background context because the entry outlives this request and must not carry its
  // cancellation or values.
  s.app.Ctx = Background().WithValue<std::string>("org", org_id);
  s.login = *stored;
  s.user.set_id(user_id);
  s.user.set_name(stored->name());
  s.user.set_email(username);
  if (stored->has_settings()) *s.user.mutable_settings() = stored->settings();
  // Without a numeric exp claim the entry has no end of its own and lasts until the memory is
  // emptied.
  s.expira = absl::InfiniteFuture();
  if (auto exp = claims->find("exp"); exp != claims->end() && exp->is_number()) {
    s.expira = absl::FromUnixSeconds(exp->get<int64_t>());
  }
  {
    // Kept only when nothing changed credentials or sessions meanwhile.
    std::lock_guard lock(sessoes_mu_);
    if (geracao_ == geracao) {
      // A full map is emptied whole instead of choosing what to drop; the only cost is that each
      // session in use is checked against the database once more.
      if (sessoes_.size() >= kMaxSessoesGuardadas) sessoes_.clear();
      sessoes_[token] = s;
    }
  }
  return ContextoVerificado(ctx, s, token);
}

// The last step for kept and newly checked sessions alike, so both give handlers the same values.
absl::StatusOr<Context> AuthLocal::ContextoVerificado(const Context& ctx, const SessaoVerificada& s,
                                                      const std::string& token) {
  const std::string& org_id = s.app.OrgId;
  // Set before the company is read, because that lookup is made with this context and may need the
  // session's company and user.
  Context out = ctx.WithValue<models::AppContext>(models::kAppContextKey, s.app);
  // The company record is read each time: a sync may replace it.
  auto org = Empresa(out, s.login);
  if (!org.ok()) return Internal(Msg(org.status()));
  out = out.WithValue<org::Org>("Org", *org)
            .WithValue<user::User>("user", s.user)
            .WithValue<std::string>("org", org_id)
            .WithValue<std::string>("tenant", org_id)
            .WithValue<std::string>("userEmail", s.app.UserEmail);
  // Calls made onward with this context carry the company and the token, so they are made under
  // the same session.
  Metadata md = out.outgoing();
  md.Set("org", org_id);
  md.Set("token", token);
  return out.WithOutgoing(std::move(md));
}

uint64_t AuthLocal::GeracaoDasSessoes() {
  std::lock_guard lock(sessoes_mu_);
  return geracao_;
}

// Two effects under one lock: clearing drops the sessions already kept, and the new number stops
// checks still running from keeping what they read earlier. Call it after the table is written;
// called before, a check could read the old row under the new number and keep it.
void AuthLocal::EsqueceSessoes() {
  std::lock_guard lock(sessoes_mu_);
  sessoes_.clear();
  ++geracao_;
}

// With the rule absent or off, any session of the user passes. With it on, the token's id must
// equal the stored one: a row holding "s2" refuses a token for "s1". A deleted row reads as empty
// and so refuses a token that has an id.
absl::Status AuthLocal::ConfereSessao(const Context& ctx, const std::string& user_id,
                                      const std::string& session_id) {
  if (!sessao_unica_) return absl::OkStatus();
  auto unica = sessao_unica_(ctx);
  if (!unica.ok()) return Internal(Msg(unica.status()));
  if (!*unica) return absl::OkStatus();
  auto row = UmaLinha(db::ExecutorFor(ctx, *db_),
                      "SELECT session_id FROM pdv_sessao WHERE user_id = ?", {user_id});
  if (!row.ok()) return Internal("falha ao ler a sessão do usuário: " + Msg(row.status()));
  const std::string stored = *row ? (**row)[0] : std::string();
  if (stored != session_id) {
    return grpcutil::ErrorUnauthorized(
        "SESSION_SUPERSEDED",
        {"Sua conta entrou em outro caixa ou no sistema, e este acesso foi encerrado"});
  }
  return absl::OkStatus();
}

api::UnaryInterceptor AuthLocal::Interceptor() {
  return [this](Context& ctx, const api::Message& req, const api::CallInfo& info,
                const api::UnaryNext& next) -> absl::StatusOr<api::MessagePtr> {
    const std::string& m = info.full_method;
    // The leading slash makes the comparison cover the whole method name: a name that merely ends
    // in "Login" does not match.
    auto ends = [&](std::string_view s) {
      return m.size() >= s.size() && m.compare(m.size() - s.size(), s.size(), s) == 0;
    };
    if (ends("/Login") || ends("/ConfirmDevice") || ends("/ResendDeviceCode")) {
      // Nobody vouches for the origin of a call without a session.
      Context sem_origem = ctx.WithIncoming(ComOrigem(ctx.incoming(), {}));
      return next(sem_origem, req);
    }
    std::string token;
    // The "token" entry wins when both are present; "authorization" is read only when it is empty.
    for (const char* key : {"token", "authorization"}) {
      std::string v = ctx.incoming().First(key);
      if (!v.empty()) {
        token = v;
        break;
      }
    }
    if (token.size() >= 7 && token.compare(0, 7, "Bearer ") == 0) token = token.substr(7);
    auto session = ContextoDaSessao(ctx, token);
    if (!session.ok()) return session.status();
    Context out = *session;
    // Runs on the session's context, so the origin is judged for the operator just identified. The
    // handler then receives the metadata built from the result, not what the caller sent.
    auto md = WithVerifiedOrigin(out, out.incoming());
    if (!md.ok()) return Internal(Msg(md.status()));
    Context verificado = out.WithIncoming(std::move(*md));
    return next(verificado, req);
  };
}

api::Middleware AuthLocal::Middleware() {
  return [this](api::HttpHandler next) -> api::HttpHandler {
    return [this, next](api::ResponseWriter& w, api::HttpRequest& r) {
      // The router matches decoded paths: check the same path it routes, so
      // "/%61pi/..." cannot reach a route around the check.
      const std::string path = api::PercentDecode(r.path);
      // Paths outside "/api/" pass without a session too; only the API is covered here.
      if (path.rfind("/api/", 0) != 0 || RotaSemSessao(r.method, path)) {
        // Nobody vouches for the origin of a call without a session.
        PoeOrigemNosCabecalhos(r, {});
        next(w, r);
        return;
      }
      // Pairing has no operator session, so it runs under the terminal's own company. That needs a
      // registered terminal whose company record has been synced, and 412 tells the caller that
      // one of these is still to be met.
      if (path == "/api/posto/pista/pareia") {
        PoeOrigemNosCabecalhos(r, {});
        if (estado_->OrgId().empty()) {
          Recusa(w, 412,
                 "Este computador ainda não foi registrado na organização: entre com um usuário "
                 "antes de parear");
          return;
        }
        auto company = ContextoDaEmpresa(r.ctx);
        if (!company.ok()) {
          // Not synced yet is a precondition the operator can meet (a login
          // starts a sync); anything else is the terminal's own failure.
          Recusa(w, absl::IsFailedPrecondition(company.status()) ? 412 : 500,
                 Msg(company.status()));
          return;
        }
        r.ctx = *company;
        next(w, r);
        return;
      }
      std::string token = r.Header("token");
      if (token.empty()) {
        token = r.Header("Authorization");
        if (token.rfind("Bearer ", 0) == 0) token = token.substr(7);
      }
      // A browser's EventSource cannot send headers of its own, so event streams may give the
      // token in the query; other paths may not.
      if (token.empty() && path.find("/sse") != std::string::npos) token = r.QueryValue("token");

      // An empty result means that the agent hook does not handle this token, and the operator's
      // session is tried. A result that holds an error is final and is not retried as a session.
      std::optional<absl::StatusOr<Context>> result;
      if (agente) result = agente(r.ctx, token, path);
      if (!result) result = ContextoDaSessao(r.ctx, token);
      if (!result->ok()) {
        const absl::Status& err = result->status();
        Recusa(w, absl::IsPermissionDenied(err) ? 403 : 401, Msg(err));
        return;
      }
      r.ctx = **result;
      // Needs r.ctx to be the session's context already, and must finish before next, which reads
      // the rewritten headers.
      if (absl::Status st = VerifyOriginInHeaders(r); !st.ok()) {
        Recusa(w, 500, Msg(st));
        return;
      }
      next(w, r);
    };
  };
}

// One rule for both transports: the caller passes a function that reads a key, from gRPC metadata
// or from HTTP headers, and the terminal's own device id and series are supplied here.
absl::StatusOr<ParesDeOrigem> AuthLocal::VerifiedOrigin(const Context& ctx,
                                                        const LeChaveDeOrigem& chave) {
  return pdv::VerifiedOrigin(ctx, chave, estado_->DeviceId(), estado_->SerieNfce(), cadastros_);
}

absl::StatusOr<Metadata> AuthLocal::WithVerifiedOrigin(const Context& ctx, const Metadata& md) {
  auto pares = VerifiedOrigin(ctx, [&md](std::string_view key) { return md.First(key); });
  if (!pares.ok()) return pares.status();
  return ComOrigem(md, *pares);
}

// The headers are rewritten only after the check succeeds; on failure they are left as they came
// and Middleware answers with 500.
absl::Status AuthLocal::VerifyOriginInHeaders(api::HttpRequest& r) {
  auto pares =
      VerifiedOrigin(r.ctx, [&r](std::string_view key) { return r.Header(CabecalhoDaChave(key)); });
  if (!pares.ok()) return pares.status();
  PoeOrigemNosCabecalhos(r, *pares);
  return absl::OkStatus();
}

// The context of the terminal itself: it carries the company but no user and no token. An empty
// record, which is also what a missing lookup function gives, is a failed precondition, while a
// read or decoding failure keeps another code; Middleware turns the two into 412 and 500.
absl::StatusOr<Context> AuthLocal::ContextoDaEmpresa(const Context& ctx) {
  const std::string org_id = estado_->OrgId();
  absl::StatusOr<std::string> text =
      cadastros_ ? cadastros_(ctx, "org", org_id) : absl::StatusOr<std::string>("");
  if (!text.ok()) return Wrap(text.status(), "falha ao ler a organização no banco local");
  if (text->empty())
    return absl::FailedPreconditionError(
        "a organização ainda não foi sincronizada neste computador");
  org::Org org;
  if (auto st = dao::sqlitejson::DecodeJson(*text, &org); !st.ok()) {
    return Wrap(Error(std::string(st.message())), "organização sincronizada ilegível");
  }
  Metadata md = ctx.outgoing();
  md.Set("org", org.id());
  return ctx.WithValue<org::Org>("Org", org)
      .WithValue<std::string>("org", org.id())
      .WithValue<std::string>("tenant", org.id())
      .WithOutgoing(std::move(md));
}

// Prefers the synced company record and falls back on the id, name and document number from the
// login, so an operator can work before the first sync. Only an empty record falls back; a failed
// read or an unreadable record is an error.
absl::StatusOr<org::Org> AuthLocal::Empresa(const Context& ctx, const ::LoginResponse& stored) {
  org::Org org;
  org.set_id(stored.current_org().id());
  org.set_name(stored.current_org().name());
  org.set_cpfcnpj(stored.current_org().cpf_cnpj());
  if (!cadastros_) return org;
  auto text = cadastros_(ctx, "org", org.id());
  if (!text.ok()) return Wrap(text.status(), "falha ao ler a organização no banco local");
  if (text->empty()) return org;
  org::Org synced;
  if (auto st = dao::sqlitejson::DecodeJson(*text, &synced); !st.ok()) {
    return Wrap(Error(std::string(st.message())), "organização sincronizada ilegível");
  }
  return synced;
}

absl::StatusOr<std::vector<user::SessaoDoTerminal>> AuthLocal::SessoesAbertas(const Context&) {
  std::vector<user::SessaoDoTerminal> out;
  absl::Status st = db_->Query(
      "SELECT user_id, session_id, login_at, registrada FROM pdv_sessao", {},
      [&](const db::Row& row) {
        user::SessaoDoTerminal s;
        s.set_user_id(std::string(row.Text(0)));
        s.set_session_id(std::string(row.Text(1)));
        const std::string at(row.Text(2));
        absl::Time t;
        std::string err;
        // One unreadable time ends the whole listing with an error that names the user, so the
        // caller does not take a shortened list for the full one.
        if (!absl::ParseTime("%Y-%m-%d%ET%H:%M:%E*S%Ez", at, &t, &err)) {
          return Errorf("hora do login da sessão de %s inválida (%s): %s", s.user_id(), at, err);
        }
        // Splits the time into whole seconds and the remainder: 10.25 seconds after the epoch
        // gives seconds 10 and nanos 250000000.
        s.mutable_login_at()->set_seconds(absl::ToUnixSeconds(t));
        s.mutable_login_at()->set_nanos(static_cast<int32_t>(
            absl::ToInt64Nanoseconds(t - absl::FromUnixSeconds(absl::ToUnixSeconds(t)))));
        s.set_registrada(row.Int(3) != 0);
        out.push_back(std::move(s));
        return absl::OkStatus();
      });
  if (!st.ok()) {
    // The callback's own error is recognised by how its text begins and is returned without a
    // second prefix, so this text and the message in the callback must change together.
    if (std::string(st.message()).rfind("hora do login", 0) == 0) return st;
    return Wrap(st, "falha ao listar as sessões abertas");
  }
  return out;
}

void AuthLocal::AplicaConferencia(const Context&,
                                  const std::vector<user::SessaoConferida>& conferidas) {
  // At the end of the batch, whatever happened to single rows, so sessions deleted below stop
  // being served from memory.
  absl::Cleanup esquece = [this] { EsqueceSessoes(); };
  for (const auto& c : conferidas) {
    // Both statements also match the session id, so a late answer cannot touch a newer login: if
    // the cloud judged "s1" and the user has since opened "s2", no row matches and "s2" stays.
    auto r =
        c.vigente()
            ? db_->Exec("UPDATE pdv_sessao SET registrada = 1 WHERE user_id = ? AND session_id = ?",
                        {c.user_id(), c.session_id()})
            : db_->Exec("DELETE FROM pdv_sessao WHERE user_id = ? AND session_id = ?",
                        {c.user_id(), c.session_id()});
    // A failed row is logged and the rest are still applied.
    if (!r.ok()) {
      log::Error("sessão do usuário não foi atualizada com a conferência da nuvem",
                 {log::Err(r.status()), {"usuario", c.user_id()}});
    }
  }
}

// Returns the key itself when it is granted and an empty text when it is not, or when the user has
// no credential here; errors are kept for failed reads and unreadable records. It reads the table
// each time, so permissions changed by AtualizaUsuarios count from the next question.
absl::StatusOr<std::string> PermissoesDoLogin::GetPermission(const Context& ctx,
                                                             const std::string& user_id,
                                                             const std::string& key) {
  // On the caller's transaction when it has one: a hook that asks from inside
  // its own write must not be refused for the read itself.
  auto row = UmaLinha(db::ExecutorFor(ctx, *db_),
                      "SELECT login_response FROM pdv_credencial WHERE user_id = ?", {user_id});
  if (!row.ok()) return row.status();
  if (!*row) return std::string();
  auto stored = LeLogin((**row)[0]);
  if (!stored.ok()) return stored.status();
  const auto& perms = stored->current_org().permissoes_by_key();
  auto it = perms.find(key);
  if (it != perms.end() && it->second) return key;
  return std::string();
}

}  // namespace dv::pdv
