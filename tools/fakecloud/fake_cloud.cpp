#include "tools/fakecloud/fake_cloud.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"

namespace dv::fakecloud {
namespace {

using json = nlohmann::json;

// ---- small helpers ----------------------------------------------------------

std::string Rfc3339(absl::Time t) {
  return absl::FormatTime("%Y-%m-%dT%H:%M:%E*SZ", t, absl::UTCTimeZone());
}

std::optional<absl::Time> ParseTime(const json& v) {
  if (!v.is_string()) return std::nullopt;
  absl::Time t;
  std::string err;
  if (!absl::ParseTime(absl::RFC3339_full, v.get<std::string>(), &t, &err)) return std::nullopt;
  return t;
}

std::string Str(const json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// protojson writes 64-bit numbers as strings; 32-bit ones as numbers. Both
// are read here.
int64_t Int(const json& obj, const char* key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  if (it == obj.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_string()) {
    int64_t v = 0;
    if (absl::SimpleAtoi(it->get<std::string>(), &v)) return v;
  }
  return 0;
}

bool Bool(const json& obj, const char* key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// Writes key only when value is not the default, as protojson does.
void Put(json& obj, const char* key, const std::string& v) {
  if (!v.empty()) obj[key] = v;
}
void Put(json& obj, const char* key, int64_t v) {
  if (v != 0) obj[key] = v;
}
void PutBool(json& obj, const char* key, bool v) {
  if (v) obj[key] = true;
}
void PutTime(json& obj, const char* key, absl::Time t) {
  if (t != absl::InfinitePast()) obj[key] = Rfc3339(t);
}

Response Json(int status, const json& body) {
  Response r;
  r.status = status;
  r.body = body.dump();
  return r;
}
Response Message(int status, const std::string& message) {
  return Json(status, json{{"message", message}});
}

std::string Sha256Hex(const std::string& s) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), digest);
  return absl::BytesToHexString(absl::string_view(reinterpret_cast<char*>(digest), sizeof digest));
}

std::string Base64Url(const std::string& s) {
  std::string out;
  absl::WebSafeBase64Escape(s, &out);
  return out;
}

// ---- records ----------------------------------------------------------------

enum class TerminalState { kActive, kPending, kRefused, kDeactivated };

struct Terminal {
  std::string id, name, secret_hash, registered_by, org_id, sequence_prefix;
  int64_t nfce_series = 0;
  int64_t pushed_pedidos = 0;
  TerminalState state = TerminalState::kActive;
  absl::Time created_at = absl::InfinitePast(), deactivated_at = absl::InfinitePast(),
             pending_since = absl::InfinitePast(), authorized_at = absl::InfinitePast(),
             refused_at = absl::InfinitePast();
  std::string deactivated_by, deactivate_reason, verification_code, authorized_by, refused_by;
};

struct User {
  std::string id, username, password, name, email, org_id, org_name, credential_version;
  json permissions = json::object();
  // "", "TWOFA_REQUIRED", "TWOFA_REQUIRED_TOTP" or "CAPTCHA_REQUIRED".
  std::string challenge;
  std::string code = "123456";
  bool access = true;
  std::set<std::string> confirmed_devices;
  int resends = 0;
};

struct Entity {
  std::string type, id, json_data;
  absl::Time updated_at;
  bool deleted = false;
};

struct Doc {
  json doc;
  absl::Time updated_at;
};

struct Fault {
  std::string route;
  int status = 0;
  std::string body;
  int64_t delay_ms = 0;
  int64_t times = 0;  // 0: until cleared
  bool drop_verdicts = false;
  bool close = false;
  // The route runs first (the cloud applies the request), then the fault's
  // answer replaces its own: a reply lost after the work was done.
  bool after_apply = false;
  std::map<std::string, std::string> headers;
};

struct Verdict {
  std::string status;
  std::string error_message;
};

const char* const kPushKinds[] = {"pedidos",        "movimentosCaixa", "fechamentosCaixa", "nfes",
                                  "abastecimentos", "medicoes",        "comandos"};

const char* StateName(TerminalState s) {
  switch (s) {
    case TerminalState::kActive:
      return "active";
    case TerminalState::kPending:
      return "pending";
    case TerminalState::kRefused:
      return "refused";
    case TerminalState::kDeactivated:
      return "deactivated";
  }
  return "";
}

std::optional<TerminalState> ParseState(const std::string& s) {
  if (s.empty() || s == "active") return TerminalState::kActive;
  if (s == "pending") return TerminalState::kPending;
  if (s == "refused") return TerminalState::kRefused;
  if (s == "deactivated") return TerminalState::kDeactivated;
  return std::nullopt;
}

json TerminalJson(const Terminal& t) {
  json j = json::object();
  Put(j, "id", t.id);
  Put(j, "name", t.name);
  Put(j, "secretHash", t.secret_hash);
  Put(j, "registeredBy", t.registered_by);
  PutTime(j, "createdAt", t.created_at);
  PutTime(j, "deactivatedAt", t.deactivated_at);
  Put(j, "deactivatedBy", t.deactivated_by);
  Put(j, "deactivateReason", t.deactivate_reason);
  Put(j, "sequencePrefix", t.sequence_prefix);
  Put(j, "nfceSeries", t.nfce_series);
  PutTime(j, "pendingSince", t.pending_since);
  Put(j, "verificationCode", t.verification_code);
  PutTime(j, "authorizedAt", t.authorized_at);
  Put(j, "authorizedBy", t.authorized_by);
  PutTime(j, "refusedAt", t.refused_at);
  Put(j, "refusedBy", t.refused_by);
  return j;
}

}  // namespace

struct FakeCloud::State {
  std::optional<absl::Time> fixed_now;
  std::string environment = "h";
  bool pending_registration = false;
  bool sessao_unica = false;
  // Read every request that arrives on a kept-alive connection, then drop
  // the connection without an answer: what a client sees when a reused
  // connection dies just as it sends.
  bool kill_kept_alive = false;
  int64_t master_data_page_size = 100;
  std::map<int64_t, int64_t> nfce_last_number;  // series -> last number

  std::map<std::string, Terminal> terminals;  // by id
  std::map<std::string, User> users;          // by id
  std::set<std::string> login_tokens;
  std::set<std::string> revoked_sessions;

  std::map<std::string, std::map<std::string, Entity>> master_data;  // type -> id -> entity
  std::set<std::string> unsupported_types;

  std::map<std::string, Doc> pedidos;                              // by localId
  std::map<std::string, std::string> pedido_cloud_ids;             // localId -> cloud id
  std::map<std::string, std::map<std::string, Doc>> records;       // kind -> id -> record
  std::map<std::string, json> pista;                               // device id -> state
  std::map<std::string, std::pair<json, bool>> cloud_comandos;     // id -> (command, pending)
  std::map<std::string, std::map<std::string, Verdict>> verdicts;  // kind -> key -> verdict

  std::vector<Fault> faults;
  std::vector<json> requests;
  int64_t next_terminal = 1;
  int64_t next_code = 482913;
  int64_t next_session = 1;
  int64_t next_cloud_id = 1;

  absl::Time Now() const { return fixed_now ? *fixed_now : absl::Now(); }
};

FakeCloud::FakeCloud(Options options)
    : state_(std::make_unique<State>()), options_(std::move(options)) {}
FakeCloud::~FakeCloud() = default;

namespace {

class Handler {
 public:
  Handler(FakeCloud::State& s, const Options& o, const Request& r) : s_(s), o_(o), r_(r) {}

  Response Run() {
    if (absl::StartsWith(r_.path, "/__fake/")) return Control();
    Record();
    if (s_.kill_kept_alive && r_.reused_connection) {
      Response dropped;
      dropped.close = true;
      return dropped;
    }
    std::optional<Fault> fault = TakeFault();
    Response response;
    if (fault && fault->after_apply) Route();
    if (fault && (fault->status > 0 || fault->close)) {
      response.status = fault->status;
      response.body = fault->body;
      absl::string_view b = absl::StripLeadingAsciiWhitespace(fault->body);
      if (b.empty() || b.front() != '{') response.content_type = "text/plain; charset=utf-8";
      response.close = fault->close;
      response.headers = fault->headers;
    } else {
      drop_verdicts_ = fault && fault->drop_verdicts;
      response = Route();
    }
    if (fault) response.delay_ms = fault->delay_ms;
    return response;
  }

 private:
  // ---- plumbing -------------------------------------------------------------

  void Record() {
    json headers = json::object();
    for (const auto& [k, v] : r_.headers) headers[k] = v;
    // A demo that runs for days keeps only the latest requests.
    constexpr size_t kKeep = 10000;
    if (s_.requests.size() >= kKeep)
      s_.requests.erase(s_.requests.begin(), s_.requests.begin() + kKeep / 2);
    s_.requests.push_back(json{{"method", r_.method},
                               {"path", r_.path},
                               {"query", r_.query},
                               {"headers", headers},
                               {"body", r_.body}});
  }

  std::optional<Fault> TakeFault() {
    for (auto it = s_.faults.begin(); it != s_.faults.end(); ++it) {
      if (it->route != r_.path) continue;
      Fault f = *it;
      if (it->times > 0 && --it->times == 0) s_.faults.erase(it);
      return f;
    }
    return std::nullopt;
  }

  bool ParseBody(json* out) {
    *out = json::parse(r_.body.empty() ? std::string("{}") : r_.body, nullptr, false);
    return out->is_object();
  }

  std::string Header(const char* name) const {
    auto it = r_.headers.find(name);
    return it == r_.headers.end() ? "" : it->second;
  }

  Response Route() {
    if (r_.path == "/api/health") {
      if (r_.method != "GET" && r_.method != "HEAD") return Message(405, "método não permitido");
      return Json(200, json{{"status", "ok"}});
    }
    if (r_.method != "POST") return Message(405, "método não permitido");
    if (!ParseBody(&body_)) return Message(400, "corpo JSON inválido");

    if (r_.path == "/api/users/login") return Login();
    if (r_.path == "/api/users/2fa/confirm") return Confirm();
    if (r_.path == "/api/users/2fa/resend") return Resend();
    if (r_.path == "/api/sync/register-device") return Register();
    if (absl::StartsWith(r_.path, "/api/sync/terminals/")) return Admin();

    static const std::set<std::string> kTerminalRoutes = {"/api/sync/push",
                                                          "/api/sync/pull",
                                                          "/api/sync/master-data",
                                                          "/api/sync/users",
                                                          "/api/sync/check-device",
                                                          "/api/sync/own-nfce-series",
                                                          "/api/sync/cancel-authorization"};
    if (!kTerminalRoutes.count(r_.path)) return Message(404, "rota não encontrada");

    Response refused;
    if (!Authenticate(&refused)) return refused;
    if (r_.path == "/api/sync/push") return Push();
    if (r_.path == "/api/sync/pull") return Pull();
    if (r_.path == "/api/sync/master-data") return MasterData();
    if (r_.path == "/api/sync/users") return Users();
    if (r_.path == "/api/sync/check-device") return CheckDevice();
    if (r_.path == "/api/sync/own-nfce-series") return OwnNfceSeries();
    return CancelAuthorization();
  }

  // The terminal credential: "Authorization: Terminal <secret>", then the
  // terminal's state.
  bool Authenticate(Response* refused) {
    std::string auth = Header("authorization");
    constexpr absl::string_view kScheme = "Terminal ";
    if (!absl::StartsWith(auth, kScheme) || auth.size() == kScheme.size()) {
      *refused = Message(401, "credencial do terminal ausente");
      return false;
    }
    std::string hash = Sha256Hex(auth.substr(kScheme.size()));
    for (auto& [id, t] : s_.terminals) {
      if (t.secret_hash == hash) terminal_ = &t;
    }
    if (!terminal_) {
      *refused = Message(401, "credencial do terminal inválida");
      return false;
    }
    std::string org = Header("org");
    if (!org.empty() && org != terminal_->org_id) {
      *refused = Message(401, "organização não confere com a do terminal");
      return false;
    }
    switch (terminal_->state) {
      case TerminalState::kRefused:
        *refused = Message(403, "Terminal recusado");
        return false;
      case TerminalState::kDeactivated:
        *refused = Message(403, "Terminal desativado");
        return false;
      case TerminalState::kPending:
        if (r_.path == "/api/sync/cancel-authorization") return true;
        *refused = Message(403, "Terminal aguardando autorização");
        return false;
      case TerminalState::kActive:
        return true;
    }
    return true;
  }

  // ---- login ------------------------------------------------------------------

  User* FindUser(const std::string& username) {
    std::string wanted = absl::AsciiStrToLower(absl::StripAsciiWhitespace(username));
    for (auto& [id, u] : s_.users) {
      if (absl::AsciiStrToLower(u.username) == wanted) return &u;
    }
    return nullptr;
  }

  json OrgJson(const User& u) {
    json org = json::object();
    Put(org, "id", u.org_id);
    Put(org, "name", u.org_name);
    std::vector<std::string> granted;
    for (auto& [k, v] : u.permissions.items()) {
      if (v.is_boolean() && v.get<bool>()) granted.push_back(k);
    }
    std::sort(granted.begin(), granted.end());
    Put(org, "permissoes", absl::StrJoin(granted, ","));
    if (!u.permissions.empty()) org["permissoesByKey"] = u.permissions;
    return org;
  }

  std::string IssueToken(const User& u) {
    absl::Time now = s_.Now();
    json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    json claims = {{"sub", u.id},
                   {"userId", u.id},
                   {"email", u.email},
                   {"orgId", u.org_id},
                   {"sessionId", absl::StrCat("sess-", s_.next_session++)},
                   {"iat", absl::ToUnixSeconds(now)},
                   {"exp", absl::ToUnixSeconds(now + absl::Hours(12))}};
    std::string signing = absl::StrCat(Base64Url(header.dump()), ".", Base64Url(claims.dump()));
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    HMAC(EVP_sha256(), o_.jwt_secret.data(), static_cast<int>(o_.jwt_secret.size()),
         reinterpret_cast<const unsigned char*>(signing.data()), signing.size(), mac, &mac_len);
    std::string token =
        absl::StrCat(signing, ".", Base64Url(std::string(reinterpret_cast<char*>(mac), mac_len)));
    s_.login_tokens.insert(token);
    return token;
  }

  Response LoginAnswer(User& u) {
    json org = OrgJson(u);
    json answer = json::object();
    Put(answer, "userId", u.id);
    Put(answer, "name", u.name);
    Put(answer, "email", u.email);
    answer["currentOrg"] = org;
    answer["token"] = IssueToken(u);
    answer["orgs"] = json::array({org});
    return Json(200, answer);
  }

  Response Login() {
    User* u = FindUser(Str(body_, "username"));
    if (!u || u->password != Str(body_, "password"))
      return Message(401, "usuário ou senha inválidos");
    if (u->challenge == "CAPTCHA_REQUIRED") return Message(400, "CAPTCHA_REQUIRED");
    std::string org = Str(body_, "orgId");
    if (!org.empty() && org != u->org_id)
      return Message(403, "usuário sem acesso a esta organização");
    if (!u->access) return Message(403, "usuário sem acesso");
    if (absl::StartsWith(u->challenge, "TWOFA_REQUIRED") &&
        !u->confirmed_devices.count(Str(body_, "deviceId"))) {
      return Message(403, u->challenge);
    }
    return LoginAnswer(*u);
  }

  Response Confirm() {
    User* u = FindUser(Str(body_, "username"));
    if (!u) return Message(401, "usuário ou senha inválidos");
    if (Str(body_, "code") != u->code) return Message(400, "código de verificação inválido");
    u->confirmed_devices.insert(Str(body_, "deviceId"));
    return LoginAnswer(*u);
  }

  Response Resend() {
    User* u = FindUser(Str(body_, "username"));
    if (!u) return Message(401, "usuário não encontrado");
    ++u->resends;
    return Json(200, json{{"msg", "código reenviado"}});
  }

  // ---- registration and terminal routes --------------------------------------

  std::string NextPrefix() {
    std::set<std::string> used;
    for (auto& [id, t] : s_.terminals) used.insert(t.sequence_prefix);
    for (int n = 1;; ++n) {
      std::string p = absl::StrCat("A", n);
      if (!used.count(p)) return p;
    }
  }

  int64_t NextSeries(const std::string& org) {
    std::set<int64_t> used;
    for (auto& [id, t] : s_.terminals) {
      if (t.org_id == org) used.insert(t.nfce_series);
    }
    for (int64_t n = 1;; ++n) {
      if (!used.count(n)) return n;
    }
  }

  bool SeriesTaken(const std::string& org, int64_t series, const std::string& except_id) {
    for (auto& [id, t] : s_.terminals) {
      if (id != except_id && t.org_id == org && t.nfce_series == series &&
          t.state != TerminalState::kRefused) {
        return true;
      }
    }
    return false;
  }

  int64_t LastNumber(int64_t series) {
    auto it = s_.nfce_last_number.find(series);
    return it == s_.nfce_last_number.end() ? 0 : it->second;
  }

  Response Register() {
    std::string token = Header("token");
    if (token.empty() || !s_.login_tokens.count(token))
      return Message(401, "token de login inválido");
    std::string org = Str(body_, "orgId");
    if (org.empty()) org = Header("org");
    if (org.empty()) return Message(400, "organização não informada");
    std::string secret = Str(body_, "deviceSecret");
    if (secret.empty()) return Message(400, "credencial do terminal não informada");
    const json& info = body_.contains("deviceInfo") ? body_["deviceInfo"] : json::object();
    int64_t series = Int(body_, "nfceSeries");

    Terminal* t = nullptr;
    auto it = s_.terminals.find(Str(info, "deviceId"));
    if (it != s_.terminals.end() && it->second.org_id == org) t = &it->second;
    if (t) {
      if (t->state == TerminalState::kRefused) return Message(403, "Terminal recusado");
      if (t->state == TerminalState::kDeactivated) return Message(403, "Terminal desativado");
    } else {
      if (series > 0 && SeriesTaken(org, series, "")) {
        return Message(400, absl::StrFormat("série %d já está em uso por outro caixa", series));
      }
      std::string id;
      do {
        id = absl::StrCat("dev-", s_.next_terminal++);
      } while (s_.terminals.count(id));
      t = &s_.terminals[id];
      t->id = id;
      t->org_id = org;
      t->created_at = s_.Now();
      t->name = Str(info, "deviceName");
      if (t->name.empty()) t->name = absl::StrCat("Caixa ", t->id.substr(4));
      t->nfce_series = series > 0 ? series : NextSeries(org);
      if (s_.pending_registration) {
        t->state = TerminalState::kPending;
        t->pending_since = s_.Now();
        t->verification_code = absl::StrCat(s_.next_code++);
      } else {
        t->sequence_prefix = NextPrefix();
      }
    }
    t->secret_hash = Sha256Hex(secret);
    t->registered_by = Str(body_, "userEmail");

    json answer = json::object();
    Put(answer, "deviceId", t->id);
    if (t->state == TerminalState::kPending) {
      answer["pendingAuthorization"] = true;
      Put(answer, "verificationCode", t->verification_code);
      return Json(200, answer);
    }
    Put(answer, "sequencePrefix", t->sequence_prefix);
    if (t->pushed_pedidos > 0) answer["currentSequence"] = absl::StrCat(t->pushed_pedidos);
    Put(answer, "environment", s_.environment);
    Put(answer, "nfceSeries", t->nfce_series);
    Put(answer, "deviceName", t->name);
    return Json(200, answer);
  }

  Response CheckDevice() {
    json answer = json::object();
    Put(answer, "environment", s_.environment);
    Put(answer, "nfceSeries", terminal_->nfce_series);
    Put(answer, "nfceLastNumber", LastNumber(terminal_->nfce_series));
    Put(answer, "deviceName", terminal_->name);
    Put(answer, "sequencePrefix", terminal_->sequence_prefix);
    PutBool(answer, "sessaoUnica", s_.sessao_unica);
    json sessions = json::array();
    if (body_.contains("sessoes") && body_["sessoes"].is_array()) {
      for (const json& in : body_["sessoes"]) {
        std::string user = Str(in, "userId"), session = Str(in, "sessionId");
        auto u = s_.users.find(user);
        bool valid =
            !s_.revoked_sessions.count(session) && (u == s_.users.end() || u->second.access);
        json out = json::object();
        Put(out, "userId", user);
        Put(out, "sessionId", session);
        PutBool(out, "vigente", valid);
        sessions.push_back(out);
      }
    }
    if (!sessions.empty()) answer["sessoes"] = sessions;
    return Json(200, answer);
  }

  Response OwnNfceSeries() {
    int64_t series = Int(body_, "nfceSeries");
    if (series <= 0) return Message(400, "série da NFC-e inválida");
    if (SeriesTaken(terminal_->org_id, series, terminal_->id)) {
      return Message(400, absl::StrFormat("série %d já está em uso por outro caixa", series));
    }
    terminal_->nfce_series = series;
    json answer = json::object();
    Put(answer, "nfceSeries", series);
    Put(answer, "nfceLastNumber", LastNumber(series));
    return Json(200, answer);
  }

  Response CancelAuthorization() {
    if (terminal_->state != TerminalState::kPending) {
      return Message(400, "o terminal não está aguardando autorização");
    }
    s_.terminals.erase(terminal_->id);
    terminal_ = nullptr;
    return Json(200, json::object());
  }

  Response Users() {
    json users = json::array();
    if (body_.contains("userIds") && body_["userIds"].is_array()) {
      for (const json& id : body_["userIds"]) {
        if (!id.is_string()) continue;
        auto it = s_.users.find(id.get<std::string>());
        if (it == s_.users.end() || !it->second.access || it->second.org_id != terminal_->org_id)
          continue;
        json u = json::object();
        Put(u, "userId", it->second.id);
        if (!it->second.permissions.empty()) u["permissionsByKey"] = it->second.permissions;
        Put(u, "credentialVersion", it->second.credential_version);
        users.push_back(u);
      }
    }
    json answer = json::object();
    if (!users.empty()) answer["users"] = users;
    return Json(200, answer);
  }

  // ---- master data ------------------------------------------------------------

  Response MasterData() {
    std::vector<std::string> types;
    if (body_.contains("entityTypes") && body_["entityTypes"].is_array()) {
      for (const json& t : body_["entityTypes"]) {
        if (t.is_string()) types.push_back(t.get<std::string>());
      }
    }
    for (const auto& t : types) {
      if (s_.unsupported_types.count(t))
        return Message(400, absl::StrCat("Tipo de cadastro não suportado: ", t));
    }
    std::optional<absl::Time> since;
    if (body_.contains("since")) {
      since = ParseTime(body_["since"]);
      if (!since) return Message(400, "since inválido");
    }
    std::string after = Str(body_, "afterId");
    int64_t limit = Int(body_, "limit");
    if (limit <= 0) limit = s_.master_data_page_size;

    // One order for every page: by entity id, then type.
    std::vector<const Entity*> matched;
    for (const auto& t : types) {
      auto it = s_.master_data.find(t);
      if (it == s_.master_data.end()) continue;
      // Entities are kept by id: start after afterId and stop once a type
      // has given more than a page (enough to tell hasMore).
      int64_t taken = 0;
      for (auto e = after.empty() ? it->second.begin() : it->second.upper_bound(after);
           e != it->second.end() && taken <= limit; ++e) {
        if (since && e->second.updated_at <= *since) continue;
        matched.push_back(&e->second);
        ++taken;
      }
    }
    std::sort(matched.begin(), matched.end(), [](const Entity* a, const Entity* b) {
      return std::tie(a->id, a->type) < std::tie(b->id, b->type);
    });
    json entities = json::array();
    for (size_t i = 0; i < matched.size() && static_cast<int64_t>(i) < limit; ++i) {
      const Entity& e = *matched[i];
      json j = {{"entityType", e.type},
                {"entityId", e.id},
                {"jsonData", e.json_data},
                {"updatedAt", Rfc3339(e.updated_at)}};
      if (e.deleted) j["deleted"] = true;
      entities.push_back(j);
    }
    json answer = json::object();
    if (!entities.empty()) answer["entities"] = entities;
    answer["serverTimestamp"] = Rfc3339(s_.Now());
    PutBool(answer, "hasMore", static_cast<int64_t>(matched.size()) > limit);
    return Json(200, answer);
  }

  // ---- push and pull ----------------------------------------------------------

  std::optional<Verdict> Scripted(const std::string& kind, const std::string& key) {
    auto k = s_.verdicts.find(kind);
    if (k == s_.verdicts.end()) return std::nullopt;
    auto v = k->second.find(key);
    if (v == k->second.end()) return std::nullopt;
    return v->second;
  }

  // Stores a record; a changed record gets a new updatedAt so pulls see it.
  // Returns the stored copy.
  Doc& Upsert(std::map<std::string, Doc>& store, const std::string& key, json doc,
              const std::string& cloud_id) {
    auto it = store.find(key);
    if (!cloud_id.empty()) doc["id"] = cloud_id;
    if (it != store.end()) {
      json old = it->second.doc;
      old.erase("updatedAt");
      json cmp = doc;
      cmp.erase("updatedAt");
      if (old == cmp) return it->second;
    }
    Doc& d = store[key];
    d.updated_at = s_.Now();
    doc["updatedAt"] = Rfc3339(d.updated_at);
    d.doc = std::move(doc);
    return d;
  }

  static std::optional<std::string> RecusaNotaDoTerminal(const json& nota) {
    const std::string tipo = Str(nota, "tipo");
    if (tipo == "nfce" && Int(nota, "serie") == 0) {
      return "NFC-e do Dorvesta sem série do terminal. Defina a série do terminal em Vendas > "
             "Caixas instalados.";
    }
    if (tipo != "nfce" || Str(nota, "situacao") != "PENDENTE" ||
        Str(nota, "formaEmissao") != "cont" || !Str(nota, "protocolo").empty()) {
      return "A nota do Dorvesta só é aceita como NFC-e pendente em contingência, para a "
             "transmissão ser feita pelo "
             "sistema.";
    }
    return std::nullopt;
  }

  Response Push() {
    json answer = json::object();
    int64_t synced = 0, conflicts = 0;
    if (body_.contains("pista") && body_["pista"].is_object()) {
      s_.pista[terminal_->id] = body_["pista"];
    }
    for (const char* kind : kPushKinds) {
      if (!body_.contains(kind) || !body_[kind].is_array()) continue;
      const bool is_pedido = std::string(kind) == "pedidos";
      json results = json::array();
      for (const json& rec : body_[kind]) {
        std::string key = Str(rec, is_pedido ? "localId" : "id");
        json result = json::object();
        Put(result, "localId", key);
        if (key.empty() || !rec.is_object()) {
          result["status"] = "SYNC_STATUS_ERROR";
          result["errorMessage"] = is_pedido ? "pedido sem localId" : "registro sem id";
          results.push_back(result);
          continue;
        }
        if (auto v = Scripted(kind, key)) {
          result["status"] = v->status;
          Put(result, "errorMessage", v->error_message);
          if (v->status == "SYNC_STATUS_CONFLICT") ++conflicts;
          if (v->status == "SYNC_STATUS_CONFLICT" && is_pedido) {
            Put(result, "cloudId", s_.pedido_cloud_ids[key]);
          }
          results.push_back(result);
          continue;
        }
        if (std::string(kind) == "nfes") {
          // As the cloud's note service: a terminal note is only an NFC-e
          // pending in offline contingency, numbered from a series.
          if (auto recusa = RecusaNotaDoTerminal(rec)) {
            result["status"] = "SYNC_STATUS_ERROR";
            result["errorMessage"] = *recusa;
            results.push_back(result);
            continue;
          }
        }
        std::string cloud_id;
        if (is_pedido) {
          auto& id = s_.pedido_cloud_ids[key];
          if (id.empty()) {
            id = absl::StrCat("c-", s_.next_cloud_id++);
            ++terminal_->pushed_pedidos;
          }
          cloud_id = id;
          Upsert(s_.pedidos, key, rec, cloud_id);
        } else {
          cloud_id = key;
          Upsert(s_.records[kind], key, rec, "");
          if (std::string(kind) == "comandos") {
            auto c = s_.cloud_comandos.find(key);
            if (c != s_.cloud_comandos.end()) c->second.second = false;
          }
        }
        result["cloudId"] = cloud_id;
        result["status"] = "SYNC_STATUS_SYNCED";
        ++synced;
        results.push_back(result);
      }
      if (!drop_verdicts_ && !results.empty()) answer[is_pedido ? "results" : kind] = results;
    }
    if (!drop_verdicts_) {
      Put(answer, "syncedCount", synced);
      Put(answer, "conflictCount", conflicts);
    }
    return Json(200, answer);
  }

  // Documents changed at or after the cursor, oldest first. Inclusive, so a
  // page that ends inside a run of equal times loses nothing.
  static std::vector<const Doc*> Changed(const std::map<std::string, Doc>& store,
                                         const std::optional<absl::Time>& cursor) {
    std::vector<std::pair<std::string, const Doc*>> docs;
    for (const auto& [key, d] : store) {
      if (!cursor || d.updated_at >= *cursor) docs.emplace_back(key, &d);
    }
    std::sort(docs.begin(), docs.end(), [](const auto& a, const auto& b) {
      return std::tie(a.second->updated_at, a.first) < std::tie(b.second->updated_at, b.first);
    });
    std::vector<const Doc*> out;
    for (auto& [k, d] : docs) out.push_back(d);
    return out;
  }

  Response Pull() {
    std::optional<absl::Time> cursor;
    if (body_.contains("lastSyncedAt")) {
      cursor = ParseTime(body_["lastSyncedAt"]);
      if (!cursor) return Message(400, "lastSyncedAt inválido");
    }
    int64_t limit = Int(body_, "limit");
    if (limit <= 0) limit = 100;
    json answer = json::object();
    bool more = false;
    auto page = [&](const std::map<std::string, Doc>& store, const char* key) {
      auto docs = Changed(store, cursor);
      json list = json::array();
      for (size_t i = 0; i < docs.size() && static_cast<int64_t>(i) < limit; ++i)
        list.push_back(docs[i]->doc);
      if (static_cast<int64_t>(docs.size()) > limit) more = true;
      if (!list.empty()) answer[key] = list;
    };
    page(s_.pedidos, "pedidos");
    page(s_.records["nfes"], "nfes");
    if (Bool(body_, "comandos")) {
      json list = json::array();
      for (const auto& [id, c] : s_.cloud_comandos) {
        if (!c.second) continue;
        std::string target = Str(c.first, "deviceId");
        if (!target.empty() && target != terminal_->id) continue;
        list.push_back(c.first);
      }
      if (!list.empty()) answer["comandos"] = list;
    }
    answer["serverTimestamp"] = Rfc3339(s_.Now());
    PutBool(answer, "hasMore", more);
    return Json(200, answer);
  }

  // ---- administration of terminals -------------------------------------------

  Response Admin() {
    std::string op = r_.path.substr(std::string("/api/sync/terminals/").size());
    if (op == "list") {
      std::string main = absl::AsciiStrToLower(Str(body_, "main"));
      json list = json::array();
      for (const auto& [id, t] : s_.terminals) {
        if (!main.empty() && !absl::StrContains(absl::AsciiStrToLower(t.name), main)) continue;
        list.push_back(TerminalJson(t));
      }
      json answer = json::object();
      if (!list.empty()) answer["terminals"] = list;
      return Json(200, answer);
    }
    auto it = s_.terminals.find(Str(body_, "id"));
    if (it == s_.terminals.end()) return Message(404, "terminal não encontrado");
    Terminal& t = it->second;
    absl::Time now = s_.Now();
    if (op == "deactivate") {
      t.state = TerminalState::kDeactivated;
      t.deactivated_at = now;
      t.deactivated_by = "admin";
      t.deactivate_reason = Str(body_, "reason");
    } else if (op == "reactivate") {
      if (t.state != TerminalState::kDeactivated)
        return Message(400, "o terminal não está desativado");
      t.state = TerminalState::kActive;
      t.deactivated_at = absl::InfinitePast();
      t.deactivated_by.clear();
      t.deactivate_reason.clear();
    } else if (op == "nfce-series") {
      int64_t series = Int(body_, "nfceSeries");
      if (series <= 0) return Message(400, "série da NFC-e inválida");
      if (SeriesTaken(t.org_id, series, t.id)) {
        return Message(400, absl::StrFormat("série %d já está em uso por outro caixa", series));
      }
      t.nfce_series = series;
    } else if (op == "update") {
      std::string name = Str(body_, "name"), prefix = Str(body_, "sequencePrefix");
      if (!prefix.empty()) {
        for (const auto& [id, other] : s_.terminals) {
          if (id != t.id && other.sequence_prefix == prefix) {
            return Message(400, "prefixo já usado por outro caixa");
          }
        }
        t.sequence_prefix = prefix;
      }
      if (!name.empty()) t.name = name;
    } else if (op == "authorize") {
      if (t.state != TerminalState::kPending)
        return Message(400, "o terminal não está aguardando autorização");
      t.state = TerminalState::kActive;
      t.authorized_at = now;
      t.authorized_by = "admin";
      if (t.sequence_prefix.empty()) t.sequence_prefix = NextPrefix();
    } else if (op == "refuse") {
      if (t.state != TerminalState::kPending)
        return Message(400, "o terminal não está aguardando autorização");
      t.state = TerminalState::kRefused;
      t.refused_at = now;
      t.refused_by = "admin";
    } else {
      return Message(404, "rota não encontrada");
    }
    return Json(200, json{{"terminal", TerminalJson(t)}});
  }

  // ---- test-only control --------------------------------------------------------

  Response Control() {
    const std::string op = r_.path.substr(std::string("/__fake/").size());
    if (r_.method == "GET" && op == "requests") return Json(200, json{{"requests", s_.requests}});
    if (r_.method == "DELETE" && op == "requests") {
      s_.requests.clear();
      return Json(200, json::object());
    }
    if (r_.method == "GET" && op == "state") return Json(200, StateJson());
    if (r_.method == "DELETE" && op == "faults") {
      s_.faults.clear();
      return Json(200, json::object());
    }
    if (r_.method != "POST") return Message(405, "método não permitido");
    if (!ParseBody(&body_)) return Message(400, "corpo JSON inválido");
    try {
      return ControlPost(op);
    } catch (const json::exception& e) {
      return Message(400, absl::StrCat("controle inválido: ", e.what()));
    }
  }

  static json Items(const json& body, const char* key) {
    if (!body.contains(key)) return json::array();
    const json& v = body.at(key);
    if (!v.is_array())
      throw json::type_error::create(302, std::string(key) + " deve ser uma lista", nullptr);
    return v;
  }

  absl::Time TimeOr(const json& obj, const char* key, absl::Time fallback) {
    if (!obj.contains(key)) return fallback;
    auto t = ParseTime(obj.at(key));
    if (!t)
      throw json::type_error::create(302, std::string(key) + " não é uma data RFC 3339", nullptr);
    return *t;
  }

  Response ControlPost(const std::string& op) {
    if (op == "reset") {
      s_ = FakeCloud::State();
      return Json(200, json::object());
    }
    if (op == "clock") {
      std::string now = Str(body_, "now");
      if (now.empty()) {
        s_.fixed_now.reset();
      } else {
        s_.fixed_now = TimeOr(body_, "now", absl::Now());
      }
      if (int64_t ms = Int(body_, "advanceMs"); ms != 0)
        s_.fixed_now = s_.Now() + absl::Milliseconds(ms);
      return Json(200, json{{"now", Rfc3339(s_.Now())}});
    }
    if (op == "config") {
      if (body_.contains("environment"))
        s_.environment = body_.at("environment").get<std::string>();
      if (body_.contains("registrationMode")) {
        std::string mode = body_.at("registrationMode").get<std::string>();
        if (mode != "auto" && mode != "pending")
          return Message(400, "registrationMode: auto ou pending");
        s_.pending_registration = mode == "pending";
      }
      if (body_.contains("sessaoUnica")) s_.sessao_unica = body_.at("sessaoUnica").get<bool>();
      if (body_.contains("killKeptAlive"))
        s_.kill_kept_alive = body_.at("killKeptAlive").get<bool>();
      if (body_.contains("masterDataPageSize"))
        s_.master_data_page_size = body_.at("masterDataPageSize").get<int64_t>();
      if (body_.contains("nfceLastNumbers")) {
        for (auto& [series, last] : body_.at("nfceLastNumbers").items()) {
          int64_t n = 0;
          if (!absl::SimpleAtoi(series, &n)) return Message(400, "série inválida");
          s_.nfce_last_number[n] = last.get<int64_t>();
        }
      }
      return Json(200, json::object());
    }
    if (op == "users") {
      for (const json& in : Items(body_, "users")) {
        User u;
        u.id = in.at("id").get<std::string>();
        u.username = in.at("username").get<std::string>();
        u.password = Str(in, "password");
        u.name = Str(in, "name");
        u.email = Str(in, "email");
        if (u.email.empty()) u.email = u.username;
        u.org_id = Str(in, "orgId");
        u.org_name = Str(in, "orgName");
        u.credential_version = Str(in, "credentialVersion");
        if (in.contains("permissions")) {
          // A list of keys grants each of them; an object is taken as given.
          const json& p = in.at("permissions");
          if (p.is_array()) {
            u.permissions = json::object();
            for (const auto& key : p) u.permissions[key.get<std::string>()] = true;
          } else {
            u.permissions = p;
          }
        }
        u.challenge = Str(in, "challenge");
        if (in.contains("code")) u.code = in.at("code").get<std::string>();
        if (in.contains("access")) u.access = in.at("access").get<bool>();
        s_.users[u.id] = std::move(u);
      }
      return Json(200, json::object());
    }
    if (op == "terminals") {
      for (const json& in : Items(body_, "terminals")) {
        Terminal t;
        t.id = in.at("id").get<std::string>();
        t.name = Str(in, "name");
        t.secret_hash = Sha256Hex(in.at("secret").get<std::string>());
        t.org_id = in.at("orgId").get<std::string>();
        t.sequence_prefix = Str(in, "sequencePrefix");
        t.nfce_series = Int(in, "nfceSeries");
        t.created_at = s_.Now();
        auto state = ParseState(Str(in, "state"));
        if (!state) return Message(400, "state: active, pending, refused ou deactivated");
        t.state = *state;
        if (t.state == TerminalState::kPending) {
          t.pending_since = s_.Now();
          t.verification_code = absl::StrCat(s_.next_code++);
        }
        s_.terminals[t.id] = std::move(t);
      }
      return Json(200, json::object());
    }
    if (op == "master-data") {
      for (const json& in : Items(body_, "entities")) {
        Entity e;
        e.type = in.at("type").get<std::string>();
        e.id = in.at("id").get<std::string>();
        e.json_data = in.contains("jsonData") ? in.at("jsonData").get<std::string>()
                                              : in.value("data", json::object()).dump();
        e.updated_at = TimeOr(in, "updatedAt", s_.Now());
        e.deleted = Bool(in, "deleted");
        s_.master_data[e.type][e.id] = std::move(e);
      }
      return Json(200, json::object());
    }
    if (op == "master-data/unsupported") {
      s_.unsupported_types.clear();
      for (const json& t : Items(body_, "types")) s_.unsupported_types.insert(t.get<std::string>());
      return Json(200, json::object());
    }
    if (op == "pedidos" || op == "nfes") {
      const bool is_pedido = op == "pedidos";
      for (const json& in : Items(body_, op.c_str())) {
        std::string key = Str(in, is_pedido ? "localId" : "id");
        if (key.empty()) return Message(400, is_pedido ? "pedido sem localId" : "nota sem id");
        Doc& d = is_pedido ? s_.pedidos[key] : s_.records["nfes"][key];
        d.doc = in;
        d.updated_at = TimeOr(in, "updatedAt", s_.Now());
        d.doc["updatedAt"] = Rfc3339(d.updated_at);
        if (is_pedido && !d.doc.contains("id")) {
          auto& id = s_.pedido_cloud_ids[key];
          if (id.empty()) id = absl::StrCat("c-", s_.next_cloud_id++);
          d.doc["id"] = id;
        }
      }
      return Json(200, json::object());
    }
    if (op == "comandos") {
      for (const json& in : Items(body_, "comandos")) {
        std::string id = in.at("id").get<std::string>();
        s_.cloud_comandos[id] = {in, true};
      }
      return Json(200, json::object());
    }
    if (op == "verdicts") {
      for (const json& in : Items(body_, "verdicts")) {
        std::string kind = in.at("kind").get<std::string>();
        if (std::find_if(std::begin(kPushKinds), std::end(kPushKinds),
                         [&](const char* k) { return kind == k; }) == std::end(kPushKinds)) {
          return Message(400, absl::StrCat("tipo de registro desconhecido: ", kind));
        }
        std::string key = in.at("key").get<std::string>();
        if (in.contains("status")) {
          s_.verdicts[kind][key] =
              Verdict{in.at("status").get<std::string>(), Str(in, "errorMessage")};
        } else {
          s_.verdicts[kind].erase(key);
        }
      }
      return Json(200, json::object());
    }
    if (op == "faults") {
      for (const json& in : Items(body_, "faults")) {
        Fault f;
        f.route = in.at("route").get<std::string>();
        f.status = static_cast<int>(Int(in, "status"));
        f.body = Str(in, "body");
        f.delay_ms = Int(in, "delayMs");
        f.times = Int(in, "times");
        f.drop_verdicts = Bool(in, "dropVerdicts");
        f.close = Bool(in, "close");
        f.after_apply = Bool(in, "afterApply");
        if (in.contains("headers"))
          f.headers = in.at("headers").get<std::map<std::string, std::string>>();
        s_.faults.push_back(std::move(f));
      }
      return Json(200, json::object());
    }
    if (op == "sessions/revoke") {
      for (const json& id : Items(body_, "sessionIds"))
        s_.revoked_sessions.insert(id.get<std::string>());
      return Json(200, json::object());
    }
    return Message(404, "controle desconhecido");
  }

  json StateJson() {
    json out = json::object();
    json pedidos = json::object();
    for (const auto& [k, d] : s_.pedidos) pedidos[k] = d.doc;
    out["pedidos"] = pedidos;
    json records = json::object();
    for (const auto& [kind, store] : s_.records) {
      json m = json::object();
      for (const auto& [k, d] : store) m[k] = d.doc;
      records[kind] = m;
    }
    out["records"] = records;
    json pista = json::object();
    for (const auto& [k, v] : s_.pista) pista[k] = v;
    out["pista"] = pista;
    json terminals = json::array();
    for (const auto& [id, t] : s_.terminals) {
      json j = TerminalJson(t);
      j["state"] = StateName(t.state);
      j["orgId"] = t.org_id;
      terminals.push_back(j);
    }
    out["terminals"] = terminals;
    json users = json::array();
    for (const auto& [id, u] : s_.users) {
      users.push_back(
          json{{"id", u.id},
               {"resends", u.resends},
               {"confirmedDevices",
                std::vector<std::string>(u.confirmed_devices.begin(), u.confirmed_devices.end())}});
    }
    out["users"] = users;
    out["now"] = Rfc3339(s_.Now());
    return out;
  }

  FakeCloud::State& s_;
  const Options& o_;
  const Request& r_;
  json body_;
  Terminal* terminal_ = nullptr;
  bool drop_verdicts_ = false;
};

}  // namespace

Response FakeCloud::Handle(const Request& request) {
  std::lock_guard lock(mu_);
  return Handler(*state_, options_, request).Run();
}

}  // namespace dv::fakecloud
