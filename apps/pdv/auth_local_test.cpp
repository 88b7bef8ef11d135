/*
 * Exercises the terminal's login service against a real SQLite file and a fake cloud process,
 * covering online and offline login, session checks, two-factor codes and the HTTP and gRPC
 * guards. A shared fixture builds the service with callbacks that read the fixture's fields, so a
 * test steers connectivity, deactivation, single-session mode, synced records and the clock by
 * assigning a field between calls. A typical test logs in through the cloud, which leaves a
 * credential row and a session row, then changes one condition and checks the exact status code,
 * message or rows. The Portuguese messages are compared word for word, so changing a text in the
 * service breaks these tests.
 */
#include "apps/pdv/auth_local.h"

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "apps/sync/device/cloud_client.h"
#include "crypt/bcrypt.h"
#include "crypt/jwt.h"
#include "db/sqlite.h"
#include "gtest/gtest.h"
#include "models/app_context.h"
#include "tools/fakecloud/testing/fake_cloud_process.h"

namespace dv::pdv {
namespace {

namespace fs = std::filesystem;
using fakecloud::testing::FakeCloudProcess;
using json = nlohmann::json;

// Monta signs with this key in SetUp and Claims verifies with it, so the two must stay the same
// value.
constexpr char kKey[] = "chave-de-sessao-dos-testes-0123456789";

// The cloud process is shared by the whole suite, while the directory, database, device state,
// client and service are new for each test. The callbacks handed to the service capture this
// fixture, so a service built here must not outlive it.
class AuthLocalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto p = FakeCloudProcess::Start();
    ASSERT_TRUE(p.ok()) << p.status();
    // The static raw pointer takes ownership from the smart pointer, because the process has to
    // live across fixture objects. TearDownTestSuite deletes it.
    cloud_proc_ = p->release();
  }
  static void TearDownTestSuite() {
    delete cloud_proc_;
    cloud_proc_ = nullptr;
  }

  void SetUp() override {
    // Users and faults are posted to a process that earlier tests used too, so it is reset before
    // anything is added for this test.
    ASSERT_TRUE(cloud_proc_->Control("POST", "reset").ok());
    // The process id and the test name together keep tests that run in parallel processes apart.
    // Removing the directory first clears what an interrupted run with the same id may have left.
    dir_ = fs::temp_directory_path() /
           ("auth_local_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    // The directory was just emptied, so the device state starts with no saved file and no
    // organisation. The company choice and pairing tests depend on starting unregistered.
    auto estado = CarregaDeviceState((dir_ / "device.json").string());
    ASSERT_TRUE(estado.ok());
    estado_ = *estado;
    client_ = std::make_shared<sync::CloudClient>(cloud_proc_->url());
    auth_ = Monta(kKey);
    ASSERT_TRUE(auth_);
    AddUser("u1", "Ana.Silva@Loja.com", "s3nha", {{"vendas.dorvesta", true}});
  }
  // The login over this fixture's database, registry and cloud, signing its
  // sessions with segredo.
  std::unique_ptr<AuthLocal> Monta(std::string segredo) {
    // The callbacks are matched by position. The last two have the same signature, deactivated
    // first and single session second, so swapping them would still compile and exchange their
    // meanings.
    auto a = AuthLocal::Novo(
        db_, client_, estado_,
        [this](const Context&, const std::string& kind,
               const std::string& id) -> absl::StatusOr<std::string> {
          // An empty org_json_ stands for an organisation that has not been synced. The lookup
          // then falls through to the empty string at the end, which means no record and is
          // distinct from an error status.
          if (kind == "org" && id == "org1" && !org_json_.empty()) return org_json_;
          if (kind == "terminal") {
            // The error is tested before the map, so once caixas_erro_ is set even an id that is
            // present fails to load. The last test of the origin headers uses this with cx2.
            if (!caixas_erro_.ok()) return caixas_erro_;
            auto it = caixas_.find(id);
            if (it != caixas_.end()) return it->second;
          }
          return std::string();
        },
        [this] { return online_; },
        [this](const Context&) -> absl::StatusOr<bool> { return desativado_; },
        [this](const Context&) -> absl::StatusOr<bool> { return sessao_unica_; },
        std::move(segredo));
    EXPECT_TRUE(a.ok()) << a.status();
    if (!a.ok()) return nullptr;
    (*a)->SetClock([this] { return now_; });
    return std::move(*a);
  }
  void TearDown() override {
    // The service was given the same database, so it goes first, then the fixture's own reference.
    // The directory is deleted last, when the fixture no longer needs the SQLite file inside it.
    auth_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }

  // Tests call this again with an id already in use to change that user's password, permissions or
  // version in the cloud, as with u1 losing its permission.
  void AddUser(const std::string& id, const std::string& username, const std::string& password,
               json perms, json extra = json::object()) {
    json u = {
        {"id", id},        {"username", username}, {"password", password}, {"name", "Ana Silva"},
        {"orgId", "org1"}, {"orgName", "Loja Um"}, {"permissions", perms}};
    // Keys in extra are added to the record or replace the ones above. This is how tests set
    // challenge, code and credentialVersion.
    u.update(extra);
    ASSERT_TRUE(cloud_proc_->Control("POST", "users", {{"users", {u}}}).ok());
  }
  // Makes the fake cloud answer a route with a chosen status and body. With times left at 1, one
  // request uses the fault up and the next one gets the normal answer, which lets a test line up a
  // failure and then a success.
  void Fault(const std::string& route, int status, const std::string& body, int times = 1) {
    ASSERT_TRUE(
        cloud_proc_
            ->Control(
                "POST", "faults",
                {{"faults",
                  {{{"route", route}, {"status", status}, {"body", body}, {"times", times}}}}})
            .ok());
  }

  // An empty org means the operator named no company, which is the usual case. The company choice
  // test passes one explicitly.
  absl::StatusOr<::LoginResponse> Login(const std::string& user, const std::string& pw,
                                        const std::string& org = "") {
    ::LoginRequest r;
    r.set_username(user);
    r.set_password(pw);
    r.set_org_id(org);
    return auth_->Login(Background(), r);
  }

  // A failed query is recorded as a test failure and yields no rows, so the helper can still
  // return a value to the caller.
  std::vector<std::vector<db::Value>> Rows(const std::string& sql) {
    auto rows = db_->QueryAll(sql);
    EXPECT_TRUE(rows.ok()) << rows.status();
    return rows.ok() ? *rows : std::vector<std::vector<db::Value>>{};
  }
  // A value that is not text, NULL included, comes back as an empty string. A comparison with ""
  // therefore does not tell NULL from empty text.
  static std::string S(const db::Value& v) {
    return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "";
  }

  // Verifies as well as decodes: a token signed with another secret, or one past its expiry on the
  // fixture's clock, fails the test here and gives a null JSON value.
  json Claims(const std::string& token) {
    auto c = crypt::VerifyHS256(token, kKey, now_);
    EXPECT_TRUE(c.ok()) << c.status();
    return c.ok() ? *c : json();
  }

  static inline FakeCloudProcess* cloud_proc_ = nullptr;
  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<DeviceState> estado_;
  std::shared_ptr<sync::CloudClient> client_;
  std::unique_ptr<AuthLocal> auth_;
  // The callbacks read these fields at the moment of each call, so an assignment in a test takes
  // effect on the next call without rebuilding the service.
  bool online_ = true, desativado_ = false, sessao_unica_ = false;
  std::string org_json_;
  std::map<std::string, std::string> caixas_;  // synced "terminal" records by id
  // A default absl::Status is OK, so registry lookups succeed until a test stores an error here.
  absl::Status caixas_erro_;
  // Fractions of a second are dropped because the token's iat and the stored login time are
  // compared as whole seconds. The clock stands still until a test moves it.
  absl::Time now_ = absl::FromUnixSeconds(absl::ToUnixSeconds(absl::Now()));
};

// A name made only of blanks counts as missing, which shows that trimming comes before the check.
// The second part uses the right password, so the refusal can come from the deactivation alone.
TEST_F(AuthLocalTest, BlankNameOrPasswordAndDeactivatedTerminal) {
  for (auto [u, p] :
       std::vector<std::pair<std::string, std::string>>{{"", "x"}, {"   ", "x"}, {"ana", ""}}) {
    auto r = Login(u, p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(r.status().message(), "Informe usuário e senha");
  }
  desativado_ = true;
  auto r = Login("ana.silva@loja.com", "s3nha");
  EXPECT_EQ(r.status().code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(r.status().message(), "Este computador foi desativado para o Dorvesta");
}

TEST_F(AuthLocalTest, CloudLoginStoresCredentialAndSessionThenOfflineLoginWorks) {
  // Blanks, capitals and accents are normalised before the cloud sees the name.
  auto r = Login("  Ána.Silva@Loja.com ", "s3nha");
  ASSERT_TRUE(r.ok()) << r.status();
  json c = Claims(r->token());
  EXPECT_EQ(c["userId"], "u1");
  EXPECT_EQ(c["orgId"], "org1");
  EXPECT_EQ(c["deviceId"], estado_->DeviceId());
  // 43200 seconds is 12 × 3600, the twelve hours that the expiry tests later step over exactly.
  EXPECT_EQ(c["exp"].get<int64_t>() - c["iat"].get<int64_t>(), 43200);
  EXPECT_EQ(c["iat"].get<int64_t>(), absl::ToUnixSeconds(now_));
  const std::string cloud_session = c["sessionId"];
  // The session id tells which road a login took: the cloud's begin with "sess-", while the ones
  // made offline on this terminal are 27 characters long.
  EXPECT_EQ(cloud_session.rfind("sess-", 0), 0u);
  EXPECT_EQ(estado_->Segredo().size(), 64u);

  auto cred = Rows(
      "SELECT username, senha_hash, user_id, org_id, login_response, versao_senha, updated_at FROM "
      "pdv_credencial");
  ASSERT_EQ(cred.size(), 1u);
  EXPECT_EQ(S(cred[0][0]), "ana.silva@loja.com");
  // The stored value is the pre-hash prefix followed by a bcrypt hash of cost 10. The prefix marks
  // the form in which the whole password counts, not just its first 72 bytes.
  EXPECT_EQ(S(cred[0][1]).rfind(std::string(crypt::kPreHashPrefix) + "$2b$10$", 0), 0u);
  EXPECT_TRUE(crypt::PasswordMatches(S(cred[0][1]), "s3nha"));
  EXPECT_EQ(S(cred[0][2]), "u1");
  EXPECT_EQ(S(cred[0][3]), "org1");
  json stored = json::parse(S(cred[0][4]));
  // The cloud's answer is kept so that an offline login can rebuild the user and permissions from
  // it, but its token is left out.
  EXPECT_FALSE(stored.contains("token"));
  EXPECT_EQ(stored["currentOrg"]["permissoesByKey"]["vendas.dorvesta"], true);
  EXPECT_EQ(S(cred[0][5]), "");
  auto sess = Rows("SELECT user_id, session_id, login_at, registrada FROM pdv_sessao");
  ASSERT_EQ(sess.size(), 1u);
  EXPECT_EQ(S(sess[0][1]), cloud_session);
  // 1 marks a session the cloud already knows. The offline login further down writes 0, which
  // leaves the row to be confirmed later by the reconciliation.
  EXPECT_EQ(std::get<int64_t>(sess[0][3]), 1);
  EXPECT_EQ(S(sess[0][2]).back(), 'Z');

  online_ = false;
  auto off = Login("ANA.SILVA@LOJA.COM", "s3nha");
  ASSERT_TRUE(off.ok()) << off.status();
  json oc = Claims(off->token());
  EXPECT_EQ(oc["orgId"], "org1");
  EXPECT_EQ(oc["sessionId"].get<std::string>().size(), 27u);
  sess = Rows("SELECT session_id, registrada FROM pdv_sessao");
  EXPECT_EQ(S(sess[0][0]), oc["sessionId"]);
  EXPECT_EQ(std::get<int64_t>(sess[0][1]), 0);

  // The terminal is still offline here, so this refusal comes from comparing the password with the
  // stored hash.
  auto wrong = Login("ana.silva@loja.com", "errada");
  EXPECT_EQ(wrong.status().code(), absl::StatusCode::kUnauthenticated);
  EXPECT_EQ(wrong.status().message(), "Usuário ou senha inválidos");
}

// Offline, a password that shares its first 72 bytes with the right one is
// refused; a credential stored in the older plain bcrypt form still opens
// offline and is replaced by the next cloud login.
TEST_F(AuthLocalTest, LongPasswordsCountWholeAndOldCredentialsAreReplaced) {
  // 72 bytes plus "-certa" makes 78. The other password differs only from byte 73 on, and bcrypt
  // reads no more than 72 bytes, so plain bcrypt alone would take the two for the same.
  const std::string longa = std::string(72, 'k') + "-certa";
  AddUser("u2", "bia@loja.com", longa, {{"vendas.dorvesta", true}});
  ASSERT_TRUE(Login("bia@loja.com", longa).ok());
  // Cost 4 is the lowest bcrypt accepts, which keeps the hash quick. The UPDATE below plants it
  // over the row that the cloud login wrote.
  auto old = crypt::BcryptHash(longa, 4);
  ASSERT_TRUE(old.ok());
  online_ = false;
  EXPECT_TRUE(Login("bia@loja.com", longa).ok());
  EXPECT_EQ(Login("bia@loja.com", std::string(72, 'k') + "-outra").status().message(),
            "Usuário ou senha inválidos");

  ASSERT_TRUE(
      db_->Exec("UPDATE pdv_credencial SET senha_hash = ? WHERE username = 'bia@loja.com'", {*old})
          .ok());
  EXPECT_TRUE(Login("bia@loja.com", longa).ok());
  online_ = true;
  // This login must succeed online before the last check. It rewrites the row in the pre-hashed
  // form, and that is what lets the offline comparison tell the two long passwords apart again.
  ASSERT_TRUE(Login("bia@loja.com", longa).ok());
  auto cred = Rows("SELECT senha_hash FROM pdv_credencial WHERE username = 'bia@loja.com'");
  ASSERT_EQ(cred.size(), 1u);
  EXPECT_FALSE(crypt::IsLegacyPasswordHash(S(cred[0][0])));
  online_ = false;
  EXPECT_EQ(Login("bia@loja.com", std::string(72, 'k') + "-outra").status().message(),
            "Usuário ou senha inválidos");
}

// Seven attempts for an unknown name stay unlocked although five wrong passwords lock a stored
// user. Without a credential row there is nothing to compare, so the answer is always the same and
// no count builds up.
TEST_F(AuthLocalTest, OfflineLockoutCountsOnlyStoredUsers) {
  online_ = false;
  for (int i = 0; i < 7; ++i) {
    auto r = Login("ninguem@loja.com", "x");
    EXPECT_EQ(r.status().message(), "Este usuário ainda não entrou neste computador com internet");
    EXPECT_EQ(r.status().code(), absl::StatusCode::kUnauthenticated);
  }
  online_ = true;
  ASSERT_TRUE(Login("ana.silva@loja.com", "s3nha").ok());
  online_ = false;
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(Login("ana.silva@loja.com", "x").status().message(), "Usuário ou senha inválidos")
        << i;
  // The fifth failure starts a 30-second lock. Ten seconds later 20 remain and the message says
  // 21, one more than the time left. Even the right password is refused while the lock holds.
  now_ += absl::Seconds(10);
  auto locked = Login("ana.silva@loja.com", "s3nha");
  EXPECT_EQ(locked.status().code(), absl::StatusCode::kResourceExhausted);
  EXPECT_EQ(locked.status().message(),
            "Muitas tentativas com senha errada neste computador. Tente de novo em 21 segundos");
  // Now exactly 30 seconds have passed and the lock is over, so the next wrong password is judged
  // normally. It is the sixth failure and starts a 60-second lock, shown as 61 because the clock
  // has not moved.
  now_ += absl::Seconds(20);
  EXPECT_EQ(Login("ana.silva@loja.com", "x").status().message(), "Usuário ou senha inválidos");
  // The name is written with capitals here, so this also shows that the lock belongs to the
  // normalised name and not to its spelling.
  EXPECT_EQ(Login("Ana.Silva@loja.com", "s3nha").status().message(),
            "Muitas tentativas com senha errada neste computador. Tente de novo em 61 segundos");
  now_ += absl::Seconds(60);
  EXPECT_TRUE(Login("ana.silva@loja.com", "s3nha").ok());
  // The success cleared the count.
  EXPECT_EQ(Login("ana.silva@loja.com", "x").status().message(), "Usuário ou senha inválidos");
  EXPECT_TRUE(Login("ana.silva@loja.com", "s3nha").ok());
}

TEST_F(AuthLocalTest, CloudRefusalsAndFailuresChooseTheRightRoad) {
  // Stores the credential that the later fallbacks need. Without it a cloud failure would leave
  // nothing on this terminal to check the password against.
  ASSERT_TRUE(Login("ana.silva@loja.com", "s3nha").ok());
  // Wrong password in the cloud: refused, no fallback to the stored one.
  auto wrong = Login("ana.silva@loja.com", "outra");
  EXPECT_EQ(wrong.status().code(), absl::StatusCode::kUnauthenticated);
  EXPECT_EQ(wrong.status().message(), "Usuário ou senha inválidos");
  // A 401 even with the right password stays a refusal.
  Fault("/api/users/login", 401, R"({"message":"expirou"})");
  EXPECT_EQ(Login("ana.silva@loja.com", "s3nha").status().message(), "Usuário ou senha inválidos");
  // Server error and captcha demand fall back to the stored credential.
  Fault("/api/users/login", 500, "falhou");
  auto r = Login("ana.silva@loja.com", "s3nha");
  ASSERT_TRUE(r.ok()) << r.status();
  // A 27-character session id proves that the login was opened from the stored credential and not
  // by the cloud.
  EXPECT_EQ(Claims(r->token())["sessionId"].get<std::string>().size(), 27u);
  Fault("/api/users/login", 400, "CAPTCHA_REQUIRED");
  EXPECT_TRUE(Login("ana.silva@loja.com", "s3nha").ok());
}

// The password is right both times, so the refusal rests on the permission alone. Deleting the row
// matters for later: this user can no longer get in offline with what the terminal had stored.
TEST_F(AuthLocalTest, WithoutThePermissionTheCredentialGoes) {
  ASSERT_TRUE(Login("ana.silva@loja.com", "s3nha").ok());
  AddUser("u1", "Ana.Silva@Loja.com", "s3nha", {{"vendas.dorvesta", false}});
  auto r = Login("ana.silva@loja.com", "s3nha");
  EXPECT_EQ(r.status().code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(r.status().message(), "Usuário sem permissão para usar o Dorvesta");
  EXPECT_TRUE(Rows("SELECT 1 FROM pdv_credencial").empty());
}

TEST_F(AuthLocalTest, CompanyChoiceOnAnUnregisteredTerminal) {
  json org_a = {{"id", "org1"},
                {"name", "Loja <Um>"},
                {"cpfCnpj", "1"},
                {"permissoesByKey", {{"vendas.dorvesta", true}}}};
  json org_b = {{"id", "org2"},
                {"name", "Loja Dois"},
                {"cpfCnpj", "2"},
                {"permissoesByKey", {{"vendas.dorvesta", true}}}};
  json org_c = {{"id", "org3"}, {"name", "Sem"}, {"permissoesByKey", {{"vendas.dorvesta", false}}}};
  // org3 lacks the permission and is left out of the choice. Two companies remain and the terminal
  // has no organisation of its own, so the login cannot settle on one and returns the list, in the
  // order the cloud gave it.
  json answer = {
      {"userId", "u1"}, {"currentOrg", org_a}, {"orgs", {org_a, org_b, org_c}}, {"token", "x.y.z"}};
  // A fault with status 200 is simply a canned success. It is used up by the first login, so the
  // second one, which names org1, gets the fake cloud's ordinary answer.
  Fault("/api/users/login", 200, answer.dump());
  auto r = Login("ana.silva@loja.com", "s3nha");
  EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(r.status().message(),
            "TERMINAL_CHOOSE_COMPANY: [{\"id\":\"org1\",\"name\":\"Loja "
            "\\u003cUm\\u003e\",\"cpfCnpj\":\"1\"},"
            "{\"id\":\"org2\",\"name\":\"Loja Dois\",\"cpfCnpj\":\"2\"}]");
  // The operator picks one: the login names it.
  auto picked = Login("ana.silva@loja.com", "s3nha", "org1");
  ASSERT_TRUE(picked.ok()) << picked.status();
  auto reqs = cloud_proc_->RequestsTo("/api/users/login");
  EXPECT_EQ(json::parse(reqs.back()["body"].get<std::string>())["orgId"], "org1");
}

TEST_F(AuthLocalTest, TokenSigningFailureFailsTheLoginAndKeepsTheSession) {
  ASSERT_TRUE(Login("ana.silva@loja.com", "s3nha").ok());
  auto before = Rows("SELECT session_id FROM pdv_sessao");
  // The same terminal started with an empty session secret.
  auth_ = Monta("");
  ASSERT_TRUE(auth_);
  // Online goes through the cloud and offline through the stored credential. Both must sign the
  // token before writing the session row, otherwise a failed login would replace the session that
  // is in use.
  for (bool online : {true, false}) {
    online_ = online;
    auto r = Login("ana.silva@loja.com", "s3nha");
    ASSERT_FALSE(r.ok()) << online;
    EXPECT_EQ(r.status().code(), absl::StatusCode::kInternal);
  }
  EXPECT_EQ(Rows("SELECT session_id FROM pdv_sessao"), before);
}

TEST_F(AuthLocalTest, TwoFactorConfirmAndResend) {
  AddUser("u1", "Ana.Silva@Loja.com", "s3nha", {{"vendas.dorvesta", true}},
          {{"challenge", "TWOFA_REQUIRED"}, {"code", "654321"}});
  auto r = Login("ana.silva@loja.com", "s3nha", "");
  EXPECT_EQ(r.status().code(), absl::StatusCode::kUnauthenticated);
  EXPECT_EQ(r.status().message(), "TWOFA_REQUIRED: Informe o código de verificação");

  ::ConfirmDeviceRequest c;
  c.set_username("ANA.SILVA@LOJA.COM");
  EXPECT_EQ(auth_->ConfirmDevice(Background(), c).status().message(),
            "Informe o código de verificação");
  c.set_code("000000");
  // A wrong code does not use up the pending login: the same request succeeds later in this test
  // once the right code is set.
  auto bad = auth_->ConfirmDevice(Background(), c);
  EXPECT_EQ(bad.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(bad.status().message(), "Código inválido ou vencido. Confira o código ou peça outro");

  ::ResendDeviceCodeRequest rs;
  rs.set_username("ana.silva@loja.com");
  // Fourteen minutes is still inside the window, while the next test finds it closed after
  // sixteen. The resend starts the window again, which is why the confirmation at twenty minutes
  // is accepted.
  now_ += absl::Minutes(14);
  auto resent = auth_->ResendDeviceCode(Background(), rs);
  ASSERT_TRUE(resent.ok()) << resent.status();
  EXPECT_EQ(resent->msg(), "código reenviado");

  now_ += absl::Minutes(6);  // 20 minutes after the demand, 6 after the resend
  c.set_code("654321");
  auto ok = auth_->ConfirmDevice(Background(), c);
  ASSERT_TRUE(ok.ok()) << ok.status();
  EXPECT_EQ(Claims(ok->token())["userId"], "u1");
  auto confirm = cloud_proc_->RequestsTo("/api/users/2fa/confirm");
  json body = json::parse(confirm.back()["body"].get<std::string>());
  EXPECT_EQ(body["deviceId"], estado_->DeviceId());

  // Used up: no pending login any more.
  auto again = auth_->ConfirmDevice(Background(), c);
  EXPECT_EQ(again.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(again.status().message(),
            "O tempo para informar o código acabou. Entre de novo com usuário e senha");
}

TEST_F(AuthLocalTest, TwoFactorExpiresAndCloudDownIsUnavailable) {
  AddUser("u1", "Ana.Silva@Loja.com", "s3nha", {{"vendas.dorvesta", true}},
          {{"challenge", "TWOFA_REQUIRED_TOTP"}});
  EXPECT_EQ(Login("ana.silva@loja.com", "s3nha").status().message(),
            "TWOFA_REQUIRED_TOTP: Informe o código de verificação");
  ::ConfirmDeviceRequest c;
  c.set_username("ana.silva@loja.com");
  c.set_code("123456");
  // A 502 must be reported as unavailable and not as a wrong code, so the operator knows to try
  // again and not to look for another code.
  Fault("/api/users/2fa/confirm", 502, "fora");
  EXPECT_EQ(auth_->ConfirmDevice(Background(), c).status().code(), absl::StatusCode::kUnavailable);
  // Sixteen minutes after the demand, with no resend in between, the pending login has lapsed. The
  // answer changes from unavailable to a failed precondition.
  now_ += absl::Minutes(16);
  EXPECT_EQ(auth_->ConfirmDevice(Background(), c).status().code(),
            absl::StatusCode::kFailedPrecondition);
}

// Two logins in one process, built with different secrets over the same
// records: each accepts only the sessions it signed.
TEST_F(AuthLocalTest, EachLoginKeepsTheSecretItWasBuiltWith) {
  // It is built over the same database, cloud and device state as auth_, so the secret is the one
  // thing that sets the two services apart.
  auto outro = Monta("outro-segredo-de-sessao-0123456789");
  ASSERT_TRUE(outro);
  auto deste = Login("ana.silva@loja.com", "s3nha");
  ASSERT_TRUE(deste.ok()) << deste.status();
  EXPECT_TRUE(crypt::VerifyHS256(deste->token(), kKey, now_).ok());
  EXPECT_EQ(outro->ContextoDaSessao(Background(), deste->token()).status().message(),
            "Sessão inválida ou expirada");
  ::LoginRequest req;
  req.set_username("ana.silva@loja.com");
  req.set_password("s3nha");
  // Same user and same password, and the first service still refuses the token, which shows the
  // refusal comes from the signature and not from the account.
  auto doOutro = outro->Login(Background(), req);
  ASSERT_TRUE(doOutro.ok()) << doOutro.status();
  EXPECT_TRUE(outro->ContextoDaSessao(Background(), doOutro->token()).ok());
  EXPECT_EQ(auth_->ContextoDaSessao(Background(), doOutro->token()).status().message(),
            "Sessão inválida ou expirada");
}

TEST_F(AuthLocalTest, VerifiedSessionsAreServedFromMemoryUntilExpiryOrChange) {
  auto r = Login("ana.silva@loja.com", "s3nha");
  ASSERT_TRUE(r.ok());
  const std::string token = r->token();
  // This first check reads the database and puts the verified session in memory. The DELETE must
  // come after it, or the next call would find no credential.
  ASSERT_TRUE(auth_->ContextoDaSessao(Background(), token).ok());

  // Served from memory: rows gone behind the service's back do not matter...
  ASSERT_TRUE(db_->Exec("DELETE FROM pdv_credencial").ok());
  EXPECT_TRUE(auth_->ContextoDaSessao(Background(), token).ok());
  // ...but deactivation is asked every time,
  desativado_ = true;
  EXPECT_EQ(auth_->ContextoDaSessao(Background(), token).status().message(),
            "Este computador foi desativado para o Dorvesta");
  desativado_ = false;
  // and the token's expiry ends it.
  now_ += absl::Hours(12);
  EXPECT_EQ(auth_->ContextoDaSessao(Background(), token).status().message(),
            "Sessão inválida ou expirada");
  // With the clock back the token is valid again, yet the answer is now that access has ended.
  // Expiry dropped the session from memory, so the check went back to the database, where the
  // credential was deleted above.
  now_ -= absl::Hours(12);
  EXPECT_EQ(auth_->ContextoDaSessao(Background(), token).status().message(),
            "Acesso encerrado neste computador: entre novamente");
}

TEST_F(AuthLocalTest, SessionContextChecks) {
  auto r = Login("ana.silva@loja.com", "s3nha");
  ASSERT_TRUE(r.ok());
  const std::string token = r->token();

  auto ctx = auth_->ContextoDaSessao(Background(), token);
  ASSERT_TRUE(ctx.ok()) << ctx.status();
  const auto* ac = ctx->Value<models::AppContext>("appContext");
  ASSERT_NE(ac, nullptr);
  EXPECT_EQ(ac->OrgId, "org1");
  EXPECT_EQ(ac->UserId, "u1");
  EXPECT_EQ(ac->UserEmail, "ana.silva@loja.com");
  EXPECT_EQ(ac->UserFullName, "Ana Silva");
  EXPECT_EQ(ac->Language, "pt-BR");
  // An operator's own request: permission checks read the operator's grants.
  EXPECT_EQ(ac->Source.String(), "web");
  EXPECT_EQ(ctx->Value<org::Org>("Org")->id(), "org1");
  EXPECT_EQ(ctx->Value<user::User>("user")->email(), "ana.silva@loja.com");
  EXPECT_EQ(*ctx->Value<std::string>("tenant"), "org1");
  // Calls made onward from this context carry the session's token and company in their outgoing
  // metadata.
  EXPECT_EQ(ctx->outgoing().First("token"), token);
  EXPECT_EQ(ctx->outgoing().First("org"), "org1");

  // A synced organisation record takes the place of the short one.
  org_json_ = R"({"id":"org1","name":"Loja Um Ltda","campoNovo":1})";
  EXPECT_EQ(auth_->ContextoDaSessao(Background(), token)->Value<org::Org>("Org")->name(),
            "Loja Um Ltda");

  // The claims are identical and only the signing key differs, so a refusal can come from nothing
  // but the signature.
  auto other_key = crypt::SignHS256(Claims(token), "outra-chave");
  struct Case {
    std::string token;
    const char* message;
  };
  for (const Case& c :
       {Case{"", "Sessão não informada"}, Case{"lixo", "Sessão inválida ou expirada"},
        Case{*other_key, "Sessão inválida ou expirada"}}) {
    auto got = auth_->ContextoDaSessao(Background(), c.token);
    EXPECT_EQ(got.status().code(), absl::StatusCode::kUnauthenticated);
    EXPECT_EQ(got.status().message(), c.message);
  }
  // Expired 12 hours after issue.
  now_ += absl::Hours(12);
  EXPECT_EQ(auth_->ContextoDaSessao(Background(), token).status().message(),
            "Sessão inválida ou expirada");
  // The credential row is still present, so once the clock is back the same token is accepted
  // again by the checks that follow.
  now_ -= absl::Hours(12);

  desativado_ = true;
  EXPECT_EQ(auth_->ContextoDaSessao(Background(), token).status().message(),
            "Este computador foi desativado para o Dorvesta");
  desativado_ = false;

  // Single session: a newer login supersedes the older token.
  sessao_unica_ = true;
  EXPECT_TRUE(auth_->ContextoDaSessao(Background(), token).ok());
  auto newer = Login("ana.silva@loja.com", "s3nha");
  ASSERT_TRUE(newer.ok());
  // The new login replaced the session id stored for this user, and the old token still carries
  // the previous one. The comparison is made on each check, so turning single-session mode off
  // lets the old token in again below.
  auto old = auth_->ContextoDaSessao(Background(), token);
  EXPECT_EQ(old.status().code(), absl::StatusCode::kUnauthenticated);
  EXPECT_EQ(old.status().message(),
            "SESSION_SUPERSEDED: Sua conta entrou em outro caixa ou no sistema, e este acesso foi "
            "encerrado");
  EXPECT_TRUE(auth_->ContextoDaSessao(Background(), newer->token()).ok());
  sessao_unica_ = false;
  EXPECT_TRUE(auth_->ContextoDaSessao(Background(), token).ok());

  ASSERT_TRUE(db_->Exec("DELETE FROM pdv_credencial").ok());
  // Verified sessions are held in memory, so deleting the row directly is not noticed until they
  // are forgotten. Code that removes credentials outside the service has to call this.
  auth_->EsqueceSessoes();  // the row went behind the service's back
  EXPECT_EQ(auth_->ContextoDaSessao(Background(), token).status().message(),
            "Acesso encerrado neste computador: entre novamente");
}

TEST_F(AuthLocalTest, MiddlewareRefusesWithoutSessionAndPassesExemptRoutes) {
  auto r = Login("ana.silva@loja.com", "s3nha");
  ASSERT_TRUE(r.ok());
  struct Case {
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;  // 0: reaches the next handler
    std::string body;
  };
  const std::string none = R"({"message":"Sessão não informada"})";
  const std::string bad = R"({"message":"Sessão inválida ou expirada"})";
  // Exemptions go by method and exact path: GET on the device route is open but POST is not, and
  // /api/health/x is not covered by /api/health. The token header wins over Authorization with no
  // second try, so "lixo" there fails despite a valid bearer. A token in the query string counts
  // on the event stream route but not on /api/x.
  const Case cases[] = {
      {"GET", "/index.html", {}, 0, ""},
      {"GET", "/api/health", {}, 0, ""},
      {"GET", "/api/pdv/device", {}, 0, ""},
      {"POST", "/api/pdv/device", {}, 401, none},
      {"POST", "/api/pdv/autorizacao/cancela", {}, 0, ""},
      {"GET", "/api/pdv/autorizacao/cancela", {}, 401, none},
      {"GET", "/api/health/x", {}, 401, none},
      {"GET", "/API/health", {}, 0, ""},  // outside /api/
      {"POST", "/api/users/login", {}, 0, ""},
      {"POST", "/api/users/2fa/confirm", {}, 0, ""},
      {"GET", "/api/auth/login-data/org1", {}, 401, none},
      {"GET", "/api/x", {{"Authorization", "Bearer "}}, 401, none},
      {"GET", "/api/x", {{"token", "lixo"}}, 401, bad},
      {"GET", "/api/x", {{"Authorization", "Bearer " + r->token()}}, 0, ""},
      {"GET", "/api/x", {{"Authorization", r->token()}}, 0, ""},
      {"GET", "/api/x", {{"token", r->token()}, {"Authorization", "Bearer lixo"}}, 0, ""},
      {"GET", "/api/x", {{"token", "lixo"}, {"Authorization", "Bearer " + r->token()}}, 401, bad},
      {"GET", "/api/eventos/sse?token=" + r->token(), {}, 0, ""},
      {"GET", "/api/x?token=" + r->token(), {}, 401, none},
  };
  auto mw = auth_->Middleware();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    bool reached = false;
    const models::AppContext* seen = nullptr;
    api::HttpHandler h = mw([&](api::ResponseWriter&, api::HttpRequest& req) {
      reached = true;
      // The pointer refers into the request's context, so it stays usable until req goes out of
      // scope at the end of the loop body.
      seen = req.ctx.Value<models::AppContext>("appContext");
    });
    api::HttpRequest req;
    req.method = c.method;
    req.SetTarget(c.target);
    req.headers = c.headers;
    api::RecordingResponseWriter w;
    h(w, req);
    if (c.status == 0) {
      EXPECT_TRUE(reached);
      // A status of 0 means that nothing was written to the response, so the middleware passed the
      // call on without answering it.
      EXPECT_EQ(w.status(), 0);
    } else {
      EXPECT_FALSE(reached);
      EXPECT_EQ(w.status(), c.status);
      EXPECT_EQ(w.body(), c.body);
      EXPECT_EQ(w.GetHeader("Content-Type"), "application/json");
    }
    // Exempt routes reach the handler without a session, so the context is demanded just for
    // /api/x, where passing means that a token was accepted.
    if (reached && c.target.rfind("/api/x", 0) == 0) {
      EXPECT_NE(seen, nullptr);
    }
  }
}

// The request carries no token at any step, since pairing is open to a device that has no session
// yet. What it requires is an organisation on the terminal and its synced record, checked in that
// order, and each lack answers 412 with its own text.
TEST_F(AuthLocalTest, PairingRouteNeedsARegisteredTerminal) {
  auto mw = auth_->Middleware();
  bool reached = false;
  api::HttpHandler h = mw([&](api::ResponseWriter&, api::HttpRequest&) { reached = true; });
  api::HttpRequest req;
  req.method = "POST";
  req.SetTarget("/api/posto/pista/pareia");
  api::RecordingResponseWriter w;
  h(w, req);
  EXPECT_EQ(w.status(), 412);
  EXPECT_EQ(
      w.body(),
      R"({"message":"Este computador ainda não foi registrado na organização: entre com um usuário antes de parear"})");
  // Changes the live device state that the service already holds, so the handler built earlier
  // sees the new organisation on the next call.
  estado_->AlteraEmMemoria([](DeviceFields& f) { f.OrgId = "org1"; });
  api::RecordingResponseWriter w2;
  h(w2, req);
  // Registered, the organisation not synced yet: a precondition, not a fault.
  EXPECT_EQ(w2.status(), 412);
  EXPECT_EQ(w2.body(),
            R"({"message":"a organização ainda não foi sincronizada neste computador"})");
  org_json_ = R"({"id":"org1","name":"Loja"})";
  api::RecordingResponseWriter w3;
  h(w3, req);
  EXPECT_TRUE(reached);
}

TEST_F(AuthLocalTest, InterceptorExemptsLoginMethodsAndReadsMetadata) {
  auto r = Login("ana.silva@loja.com", "s3nha");
  ASSERT_TRUE(r.ok());
  auto ic = auth_->Interceptor();
  // Reports through its reply whether a session context arrived: the message is empty without one
  // and "com sessão" with one.
  api::UnaryNext next = [](Context& ctx, const api::Message&) -> absl::StatusOr<api::MessagePtr> {
    if (!ctx.Value<models::AppContext>("appContext"))
      return api::MessagePtr(new ::LogoutResponse());
    auto out = std::make_unique<::LogoutResponse>();
    out->set_msg("com sessão");
    return api::MessagePtr(std::move(out));
  };
  ::LogoutRequest req;
  auto call = [&](const std::string& method, Metadata md) {
    Context ctx = Background().WithIncoming(std::move(md));
    api::CallInfo info;
    info.full_method = method;
    return ic(ctx, req, info, next);
  };
  // The last entry belongs to another service and still passes, so the exemption is decided by the
  // method name after the last slash and not by the service name.
  for (const char* m : {"/AuthService/Login", "/AuthService/ConfirmDevice",
                        "/AuthService/ResendDeviceCode", "/outro.Servico/Login"}) {
    EXPECT_TRUE(call(m, {}).ok()) << m;
  }
  auto refused = call("/AuthService/GetLoginData", {});
  EXPECT_EQ(refused.status().code(), absl::StatusCode::kUnauthenticated);
  EXPECT_EQ(refused.status().message(), "Sessão não informada");
  Metadata bearer;
  bearer.Append("authorization", "Bearer " + r->token());
  auto ok = call("/AuthService/GetLoginData", bearer);
  ASSERT_TRUE(ok.ok()) << ok.status();
  EXPECT_EQ(static_cast<const ::LogoutResponse&>(**ok).msg(), "com sessão");
  // The token key is chosen over authorization here as well, matching the HTTP middleware: a bad
  // token is refused even though the bearer is valid.
  Metadata both;
  both.Append("token", "lixo");
  both.Append("authorization", "Bearer " + r->token());
  EXPECT_EQ(call("/x.Y/Z", both).status().message(), "Sessão inválida ou expirada");
}

// What a call forwarded by a client terminal keeps of its origin after the
// session check: only what the registry of the company's terminals vouches
// for, over HTTP headers and over gRPC metadata alike.
TEST_F(AuthLocalTest, ClientTerminalOriginComesFromTheRegistryOnly) {
  auto r = Login("ana.silva@loja.com", "s3nha");
  ASSERT_TRUE(r.ok());
  // Gives this terminal the id dev-main and series 1. The cases need both: a call claiming to come
  // from dev-main has no client origin, and series 1 may not be claimed by another terminal.
  estado_->AlteraEmMemoria([](DeviceFields& f) {
    f.DeviceId = "dev-main";
    f.SerieNfce = 1;
  });
  // cx2 is the complete record, cx3 has the same series as the main terminal, cx4 has no series,
  // and ruim holds text where a number belongs so that decoding fails.
  caixas_ = {
      {"cx2", R"({"id":"cx2","name":"Caixa Dois é","nfceSeries":4,"nfceLastNumber":300})"},
      {"cx3", R"({"id":"cx3","name":"Três","nfceSeries":1,"nfceLastNumber":50})"},
      {"cx4", R"({"id":"cx4","name":"Quatro","nfceLastNumber":8})"},
      {"ruim", R"({"id":"ruim","nfceSeries":"quatro"})"},
  };
  using Pares = std::map<std::string, std::string>;
  const std::string id = "Grpc-Metadata-Pdv-Caixa-Origem-Id";
  const std::string nome = "Grpc-Metadata-Pdv-Caixa-Origem-Nome";
  const std::string serie = "Grpc-Metadata-Pdv-Caixa-Origem-Serie-Nfce";
  const std::string ultimo = "Grpc-Metadata-Pdv-Caixa-Origem-Ultimo-Numero-Nfce";
  // Names travel URL-encoded because header values should stay ASCII: the space becomes a plus
  // sign and é becomes its two UTF-8 bytes, %C3%A9.
  const Pares cx2 = {{id, "cx2"}, {nome, "Caixa+Dois+%C3%A9"}};
  Pares cx2_com_serie = cx2;
  cx2_com_serie[serie] = "4";
  cx2_com_serie[ultimo] = "300";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> sent;
    Pares kept;
  };
  // An accepted series must equal the registry's and differ from the main terminal's. For cx2, a
  // sent 4 matches, so the last number becomes 300 even when 999 or nothing was sent. A sent 5
  // does not match, so series and last number are dropped while the id and the registry's name
  // stay.
  const Case cases[] = {
      {"no origin", {}, {}},
      {"this terminal's own id", {{id, "dev-main"}, {nome, "X"}, {serie, "4"}}, {}},
      {"an id the registry does not hold", {{id, "cx9"}, {nome, "Outro"}, {serie, "9"}}, {}},
      {"a name or series without an id", {{nome, "Outro"}, {serie, "4"}, {ultimo, "9"}}, {}},
      {"the registry's name, series and last number",
       {{id, "cx2"}, {nome, "Forjado"}, {serie, "4"}, {ultimo, "999"}},
       cx2_com_serie},
      {"header names in any case",
       {{"grpc-metadata-pdv-caixa-origem-id", "cx2"},
        {"GRPC-METADATA-PDV-CAIXA-ORIGEM-SERIE-NFCE", "4"}},
       cx2_com_serie},
      {"a series the registry does not hold for it", {{id, "cx2"}, {serie, "5"}}, cx2},
      {"a last number without a series", {{id, "cx2"}, {ultimo, "7"}}, cx2},
      {"the main terminal's own series",
       {{id, "cx3"}, {serie, "1"}},
       {{id, "cx3"}, {nome, "Tr%C3%AAs"}}},
      {"a client without a series", {{id, "cx4"}, {serie, "0"}}, {{id, "cx4"}, {nome, "Quatro"}}},
  };
  auto mw = auth_->Middleware();
  auto ic = auth_->Interceptor();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // HTTP: the headers that reach the route.
    Pares seen;
    api::HttpHandler h = mw([&](api::ResponseWriter&, api::HttpRequest& req) {
      for (const auto& [k, v] : req.headers) {
        // The search ignores case but keeps each key as spelled. Headers sent in lower or upper
        // case must therefore arrive in the standard spelling, which shows they were written anew
        // and not passed through.
        if (absl::StartsWithIgnoreCase(k, "grpc-metadata-pdv-caixa-origem")) seen[k] = v;
      }
    });
    api::HttpRequest req;
    req.method = "POST";
    req.SetTarget("/api/pedidos");
    req.headers = c.sent;
    req.headers.emplace_back("token", r->token());
    api::RecordingResponseWriter w;
    h(w, req);
    EXPECT_EQ(w.status(), 0) << w.body();
    EXPECT_EQ(seen, c.kept);

    // gRPC: the metadata the method sees, every other key kept.
    Metadata md;
    md.Append("token", r->token());
    md.Append("org", "org1");
    // "Grpc-Metadata-" is 14 characters long. Cutting it off and lowering the rest turns the HTTP
    // header name into the gRPC key, for example pdv-caixa-origem-id, so one table serves both
    // transports.
    for (const auto& [k, v] : c.sent) md.Append(absl::AsciiStrToLower(k.substr(14)), v);
    Pares kept;
    for (const auto& [k, v] : c.kept) kept[absl::AsciiStrToLower(k.substr(14))] = v;
    Pares got;
    SerieVerificada serie_vista;
    api::UnaryNext next = [&](Context& ctx,
                              const api::Message&) -> absl::StatusOr<api::MessagePtr> {
      for (const auto& [k, vs] : ctx.incoming().entries()) {
        if (k.rfind("pdv-caixa-origem", 0) == 0) got[k] = vs.empty() ? "" : vs.front();
      }
      EXPECT_EQ(ctx.incoming().First("org"), "org1");
      // Read inside the handler because the verified series belongs to the context that the
      // interceptor passes on, not to the one the caller built.
      serie_vista = SerieDoCaixaCliente(ctx);
      return api::MessagePtr(new ::LogoutResponse());
    };
    ::LogoutRequest lr;
    api::CallInfo info;
    info.full_method = "/pedido.PedidoService/Create";
    Context ctx = Background().WithIncoming(md);
    ASSERT_TRUE(ic(ctx, lr, info, next).ok());
    EXPECT_EQ(got, kept);
    // cx2 is the one record whose series is ever kept, so 4 and 300 can be written as constants.
    // In the other cases both fields are 0, the value for no verified series.
    const bool com_serie = c.kept.count(serie) > 0;
    EXPECT_EQ(serie_vista.serie, com_serie ? 4 : 0);
    EXPECT_EQ(serie_vista.ultimo, com_serie ? 300 : 0);
  }

  // The calls that need no session carry no origin at all.
  {
    Pares seen;
    api::HttpHandler h = mw([&](api::ResponseWriter&, api::HttpRequest& req) {
      for (const auto& [k, v] : req.headers) seen[k] = v;
    });
    api::HttpRequest req;
    req.method = "POST";
    req.SetTarget("/api/users/login");
    req.headers = {{id, "cx2"}, {serie, "4"}, {"Content-Type", "application/json"}};
    api::RecordingResponseWriter w;
    h(w, req);
    // The whole header list is compared, so this proves both that the origin headers were removed
    // and that the unrelated Content-Type was left alone.
    EXPECT_EQ(seen, (Pares{{"Content-Type", "application/json"}}));
  }

  // A registry that cannot be read, or a record that cannot be decoded,
  // fails the call: 500 over HTTP, internal over gRPC.
  struct Falha {
    std::string id;
    absl::Status erro;
    std::string message;
  };
  // The first case reads the registry without trouble and fails on decoding the record. The second
  // asks for a good record but the read itself fails. The texts differ so that the two causes can
  // be told apart.
  for (const Falha& f :
       {Falha{"ruim", absl::OkStatus(),
              "caixa da empresa ilegível no banco local: nfceSeries não é um número inteiro"},
        Falha{"cx2", absl::InternalError("disco cheio"),
              "falha ao ler os caixas da empresa no banco local: disco cheio"}}) {
    SCOPED_TRACE(f.message);
    caixas_erro_ = f.erro;
    bool reached = false;
    api::HttpHandler h = mw([&](api::ResponseWriter&, api::HttpRequest&) { reached = true; });
    api::HttpRequest req;
    req.method = "GET";
    req.SetTarget("/api/pedidos");
    req.headers = {{id, f.id}, {"token", r->token()}};
    api::RecordingResponseWriter w;
    h(w, req);
    // The failure must stop the call before the route runs. Going on without the origin would
    // treat the client's request as if it had come from the main terminal.
    EXPECT_FALSE(reached);
    EXPECT_EQ(w.status(), 500);
    EXPECT_EQ(json::parse(w.body()), (json{{"message", f.message}}));
    Metadata md;
    md.Append("token", r->token());
    md.Append("pdv-caixa-origem-id", f.id);
    api::UnaryNext next = [](Context&, const api::Message&) -> absl::StatusOr<api::MessagePtr> {
      return api::MessagePtr(new ::LogoutResponse());
    };
    ::LogoutRequest lr;
    api::CallInfo info;
    info.full_method = "/pedido.PedidoService/Create";
    Context ctx = Background().WithIncoming(md);
    auto out = ic(ctx, lr, info, next);
    EXPECT_EQ(out.status().code(), absl::StatusCode::kInternal);
    EXPECT_EQ(out.status().message(), f.message);
  }
  caixas_erro_ = absl::OkStatus();
}

TEST_F(AuthLocalTest, LoginDataOfTheSessionCompanyOnly) {
  auto r = Login("ana.silva@loja.com", "s3nha");
  ASSERT_TRUE(r.ok());
  ::GetLoginDataRequest req;
  req.set_org_id("org1");
  // The request names a company, but without a session in the context there is nothing to compare
  // it with, so the call is refused first.
  EXPECT_EQ(auth_->GetLoginData(Background(), req).status().message(), "Sessão não informada");
  auto ctx = auth_->ContextoDaSessao(Background(), r->token());
  ASSERT_TRUE(ctx.ok());
  auto got = auth_->GetLoginData(*ctx, req);
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_EQ(got->org_login_model().name(), "Loja Um");
  // The session belongs to org1, and any other company is reported as not found, not as forbidden.
  req.set_org_id("org2");
  auto other = auth_->GetLoginData(*ctx, req);
  EXPECT_EQ(other.status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(other.status().message(), "Empresa não encontrada neste computador");
}

TEST_F(AuthLocalTest, RefreshAdoptsVersionsAndDropsChangedCredentials) {
  // The terminal must be known on three sides with the same secret: in the fake cloud, in the
  // device state and in the HTTP client. The refresh speaks to the cloud as this terminal and not
  // as a user.
  ASSERT_TRUE(
      cloud_proc_
          ->Control("POST", "terminals",
                    {{"terminals",
                      {{{"id", "t1"}, {"secret", std::string(64, 'a')}, {"orgId", "org1"}}}}})
          .ok());
  estado_->AlteraEmMemoria([](DeviceFields& f) {
    f.DeviceId = "t1";
    f.Segredo = std::string(64, 'a');
    f.OrgId = "org1";
  });
  client_->SetTerminal("org1", std::string(64, 'a'));
  AddUser("u1", "Ana.Silva@Loja.com", "s3nha", {{"vendas.dorvesta", true}},
          {{"credentialVersion", "v1"}});
  AddUser("u2", "bia@loja.com", "x", {{"vendas.dorvesta", true}}, {{"credentialVersion", "w1"}});
  ASSERT_TRUE(Login("ana.silva@loja.com", "s3nha").ok());
  ASSERT_TRUE(Login("bia@loja.com", "x").ok());

  ASSERT_TRUE(auth_->AtualizaUsuarios(Background()).ok());
  auto rows = Rows("SELECT username, versao_senha FROM pdv_credencial ORDER BY username");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(S(rows[0][1]), "v1");
  EXPECT_EQ(S(rows[1][1]), "w1");

  // Ana loses the permission; Bia changes her password in the cloud.
  AddUser("u1", "Ana.Silva@Loja.com", "s3nha",
          {{"vendas.dorvesta", false}, {"b", true}, {"a", true}}, {{"credentialVersion", "v1"}});
  AddUser("u2", "bia@loja.com", "y", {{"vendas.dorvesta", true}}, {{"credentialVersion", "w2"}});
  // Ana's version is still v1, so her row stays and just its stored answer is renewed. Bia's went
  // from w1 to w2, meaning the stored hash no longer matches her password in the cloud, so her row
  // is deleted.
  ASSERT_TRUE(auth_->AtualizaUsuarios(Background()).ok());
  rows = Rows("SELECT username, login_response FROM pdv_credencial");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(S(rows[0][0]), "ana.silva@loja.com");
  // The list is sorted by name and leaves out what is false: b and a are granted and
  // vendas.dorvesta is not, which gives "a,b".
  EXPECT_EQ(json::parse(S(rows[0][1]))["currentOrg"]["permissoes"], "a,b");
  online_ = false;
  // Ana's row survived the refresh, so she is told about the permission. Bia has no row left and
  // gets the message for someone who never logged in here.
  EXPECT_EQ(Login("ana.silva@loja.com", "s3nha").status().message(),
            "Usuário sem permissão para usar o Dorvesta");
  EXPECT_EQ(Login("bia@loja.com", "x").status().message(),
            "Este usuário ainda não entrou neste computador com internet");
}

TEST_F(AuthLocalTest, ReconciliationOfSessionRows) {
  // The last argument says whether the cloud already knows the session. False leaves both rows
  // waiting for a verdict.
  ASSERT_TRUE(auth_->AbreSessao(Background(), "u1", "s1", false).ok());
  ASSERT_TRUE(auth_->AbreSessao(Background(), "u2", "s2", false).ok());
  auto open = auth_->SessoesAbertas(Background());
  ASSERT_TRUE(open.ok()) << open.status();
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[0].login_at().seconds(), absl::ToUnixSeconds(now_));
  std::vector<user::SessaoConferida> verdicts(3);
  verdicts[0].set_user_id("u1");
  verdicts[0].set_session_id("s1");
  verdicts[0].set_vigente(true);
  verdicts[1].set_user_id("u2");
  verdicts[1].set_session_id("velha");  // replaced meanwhile: untouched
  verdicts[2].set_user_id("u2");
  verdicts[2].set_session_id("s2");
  // u1's verdict matches its row and marks it as registered. The one for u2 names a session that
  // is no longer the stored one, so a late answer cannot remove a newer session.
  auth_->AplicaConferencia(Background(), {verdicts[0], verdicts[1]});
  auto rows = Rows("SELECT user_id, registrada FROM pdv_sessao ORDER BY user_id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(std::get<int64_t>(rows[0][1]), 1);
  // vigente was never set on this verdict, and a protobuf bool defaults to false. User and session
  // both match, so the row for u2 is deleted.
  auth_->AplicaConferencia(Background(), {verdicts[2]});
  EXPECT_EQ(Rows("SELECT user_id FROM pdv_sessao").size(), 1u);
}

// A refusal is recognised from the status number in the error text: 400, 401 and 403 mean the
// cloud rejected the user, and the stored credential must not be tried. A captcha demand, a 500 or
// a lost connection says nothing about the password, so these leave the offline road open.
TEST(AuthLocalHelpers, CredentialRefusalAndPermissionList) {
  EXPECT_TRUE(
      EhRecusaDeCredencial(absl::UnknownError("a nuvem recusou /api/users/login (401): x")));
  EXPECT_TRUE(
      EhRecusaDeCredencial(absl::UnknownError("a nuvem recusou /api/users/login (403): x")));
  EXPECT_TRUE(
      EhRecusaDeCredencial(absl::UnknownError("a nuvem recusou /api/users/login (400): x")));
  EXPECT_FALSE(EhRecusaDeCredencial(
      absl::UnknownError("a nuvem recusou /api/users/login (400): CAPTCHA_REQUIRED")));
  EXPECT_FALSE(
      EhRecusaDeCredencial(absl::UnknownError("a nuvem recusou /api/users/login (500): x")));
  EXPECT_FALSE(EhRecusaDeCredencial(absl::UnknownError("erro de conexão com a nuvem")));
  // A protobuf map has no fixed order, so the list has to be sorted to give the same text each
  // time.
  google::protobuf::Map<std::string, bool> m;
  m["z"] = true;
  m["a"] = true;
  m["m"] = false;
  EXPECT_EQ(ListaDePermissoes(m), "a,z");
  // Malformed JSON is an error, while a field the message does not know, such as novo, is ignored
  // so that a newer cloud answer can still be read.
  EXPECT_FALSE(LeLogin("{").ok());
  EXPECT_TRUE(LeLogin(R"({"userId":"u","novo":1})").ok());
}

}  // namespace
}  // namespace dv::pdv
