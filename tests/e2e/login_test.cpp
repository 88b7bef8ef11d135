// Operators log in on the real terminal program, online through the stand-in
// cloud and offline against their stored credential; every route outside the
// short exempt list refuses calls without a session.
#include <google/protobuf/descriptor.h>
#include <openssl/hmac.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "apps/pdv/testing/rotas.h"
#include "db/sqlite.h"
#include "gtest/gtest.h"
#include "tests/support/comum.h"
#include "tests/support/loja_da_nuvem.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"
#include "tools/fakecloud/testing/fake_cloud_process.h"

namespace dv::testing {
namespace {
using pdv::testing::Reply;

using namespace dv::pdv::testing;
using json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kSessionKey[] = "chave-de-sessao-do-teste-de-login-0123456789";

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string HmacHex(const std::string& key, const std::string& data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += kHex[mac[i] >> 4];
    out += kHex[mac[i] & 15];
  }
  return out;
}

json JwtClaims(const std::string& token) {
  size_t a = token.find('.'), b = token.find('.', a + 1);
  std::string part = token.substr(a + 1, b - a - 1);
  for (auto& ch : part) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
  while (part.size() % 4) part += '=';
  std::string out;
  int val = 0, bits = -8;
  for (char ch : part) {
    if (ch == '=') break;
    int d =
        std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/").find(ch);
    val = (val << 6) + d;
    bits += 6;
    if (bits >= 0) {
      out += static_cast<char>((val >> bits) & 0xff);
      bits -= 8;
    }
  }
  return json::parse(out, nullptr, false);
}

bool Exempt(const std::string& method, const std::string& path) {
  static const std::map<std::string, std::string> kRoutes = {
      {"/api/health", ""},
      {"/api/pdv/device", "GET"},
      {"/api/realtime/ws", ""},
      {"/api/users/login", ""},
      {"/api/pdv/autorizacao", "GET"},
      {"/api/pdv/sync/status", "GET"},
      {"/api/users/2fa/resend", ""},
      {"/api/users/2fa/confirm", ""},
      {"/api/pdv/autorizacao/cancela", "POST"},
      {"/api/posto/pista/pareia", ""}};
  auto it = kRoutes.find(path);
  return it != kRoutes.end() && (it->second.empty() || it->second == method);
}

class LoginE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = fakecloud::testing::FakeCloudProcess::Start();
    ASSERT_TRUE(p.ok()) << p.status();
    cloud_ = std::move(*p);
    json users = json::array();
    users.push_back(OperadorDaLoja("u1", "ana@loja.com", "Ana"));
    users.push_back({{"id", "u2"},
                     {"username", "bia@loja.com"},
                     {"password", kPassword},
                     {"name", "Bia"},
                     {"orgId", "org1"},
                     {"orgName", "Loja Um"},
                     {"permissions", {{"vendas.dorvesta", true}}},
                     {"challenge", "TWOFA_REQUIRED"},
                     {"code", "424242"}});
    users.push_back(OperadorDaLoja("u3", "caio@loja.com", "Caio", {{"estoque.ver", true}}));
    ASSERT_TRUE(cloud_->Control("POST", "users", {{"users", users}}).ok());
    config_ = dir_.Write("config_dorvesta.yaml",
                         std::string("env: homolog\n") + "pdv:\n  cloud_url: " + cloud_->url() +
                             "\n  org_id: org1\n" + "security:\n  jwt:\n    token: " + kSessionKey +
                             "\n");
  }

  // On the given HTTP port; 0: on ports the system chooses.
  std::unique_ptr<Process> Start(int http_port = 0) {
    Process::Options opts = TerminalOptions(dir_.path(), config_, http_port, 0,
                                            "saida-" + std::to_string(++runs_) + ".log");
    return std::make_unique<Process>(opts);
  }
  std::unique_ptr<Process> StartServing() {
    auto p = Start();
    EXPECT_TRUE(p->WaitForOutput("HTTP server listening on port", seconds(30))) << p->Output();
    http_ = p->ListeningPort("HTTP");
    for (int i = 0; i < 100 && Http(http_, "GET", "/api/health").status == 0; ++i) {
      std::this_thread::sleep_for(milliseconds(50));
    }
    return p;
  }
  Reply Login(const std::string& user, const std::string& password) {
    return Http(http_, "POST", "/api/users/login",
                json{{"username", user}, {"password", password}}.dump());
  }
  void CloudDown() {
    ASSERT_TRUE(cloud_
                    ->Control("POST", "faults",
                              {{"faults", {{{"route", "/api/users/login"}, {"close", true}}}}})
                    .ok());
  }

  TempDir dir_;
  std::unique_ptr<fakecloud::testing::FakeCloudProcess> cloud_;
  std::string config_;
  int http_ = 0, runs_ = 0;
};

TEST_F(LoginE2eTest, InstanceProofSecondCopyAndForeignServer) {
  auto first = StartServing();
  const std::string key = Unhex(ReadAll(dir_.path() + "/data/instancia.key"));
  ASSERT_EQ(key.size(), 32u);
  Reply r = Http(http_, "GET", "/api/pdv/device", "", {"X-Pdv-Desafio: C"});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers["x-pdv-prova"], HmacHex(key, "C"));

  // A second copy finds the first and leaves (its own limit is 3 s; the wait
  // is longer so a loaded machine does not fail it); the first goes on.
  auto second = Start(http_);
  auto code = second->Wait(seconds(30));
  ASSERT_TRUE(code.has_value()) << second->Output();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(Http(http_, "GET", "/api/pdv/device", "", {"X-Pdv-Desafio: D"}).headers["x-pdv-prova"],
            HmacHex(key, "D"));
  first->Signal(SIGTERM);
  first->Wait(seconds(5));

  // Another program on the port: the start stops.
  auto foreign = Start(cloud_->port());
  auto foreign_code = foreign->Wait(seconds(10));
  ASSERT_TRUE(foreign_code.has_value());
  EXPECT_NE(*foreign_code, 0);
  EXPECT_NE(foreign->Output().find("o PDV não abre: outro programa responde na porta dele"),
            std::string::npos)
      << foreign->Output();
}

TEST_F(LoginE2eTest, OnlineThenOfflineLoginLockoutAndNothingSecretInTheLog) {
  auto pdv = StartServing();
  Reply blank = Login(" ", kPassword);
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(JsonOf(blank)["code"], 3);
  EXPECT_EQ(JsonOf(blank)["message"], "Informe usuário e senha");

  // Cloud down, never logged in here.
  ASSERT_TRUE(
      cloud_
          ->Control("POST", "faults",
                    {{"faults", {{{"route", "/api/users/login"}, {"close", true}, {"times", 1}}}}})
          .ok());
  Reply never = Login("ana@loja.com", kPassword);
  EXPECT_EQ(never.status, 401);
  EXPECT_EQ(JsonOf(never)["code"], 16);
  EXPECT_EQ(JsonOf(never)["message"],
            "Este usuário ainda não entrou neste computador com internet");

  Reply online = Login("Ana@Loja.com", kPassword);
  ASSERT_EQ(online.status, 200) << online.body;
  const std::string token = JsonOf(online)["token"];
  json claims = JwtClaims(token);
  for (const char* k : {"userId", "orgId", "sessionId", "deviceId"})
    EXPECT_TRUE(claims.contains(k)) << k;
  EXPECT_EQ(claims["userId"], "u1");
  EXPECT_EQ(claims["orgId"], "org1");
  EXPECT_EQ(claims["exp"].get<int64_t>() - claims["iat"].get<int64_t>(), 43200);

  Reply noperm = Login("caio@loja.com", kPassword);
  EXPECT_EQ(noperm.status, 403);
  EXPECT_EQ(JsonOf(noperm)["message"], "Usuário sem permissão para usar o Dorvesta");

  CloudDown();
  Reply offline = Login("ana@loja.com", kPassword);
  ASSERT_EQ(offline.status, 200) << offline.body;
  const std::string offline_token = JsonOf(offline)["token"];
  EXPECT_EQ(JwtClaims(offline_token)["sessionId"].get<std::string>().size(), 27u);
  Reply data = Http(http_, "GET", "/api/auth/login-data/org1", "", {"token: " + offline_token});
  EXPECT_EQ(data.status, 200) << data.body;
  // The terminal serves no NFS-e: with a session its routes are simply unknown.
  for (const char* path : {"/api/nfse/cidades-suportadas", "/api/nfse/n1"}) {
    Reply nfse = Http(http_, "GET", path, "", {"token: " + offline_token});
    EXPECT_EQ(nfse.status, 404) << path << " " << nfse.body;
  }

  for (int i = 1; i <= 5; ++i) {
    Reply wrong = Login("ana@loja.com", "errada");
    EXPECT_EQ(wrong.status, 401) << i;
    EXPECT_EQ(JsonOf(wrong)["message"], "Usuário ou senha inválidos");
  }
  const std::regex wait_text(
      "Muitas tentativas com senha errada neste computador. Tente de novo em ([0-9]+) segundos");
  Reply locked = Login("ana@loja.com", kPassword);
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(JsonOf(locked)["code"], 8);
  std::smatch m;
  std::string msg = JsonOf(locked).value("message", "");
  ASSERT_TRUE(std::regex_match(msg, m, wait_text)) << msg;
  EXPECT_GE(std::stoi(m[1]), 29);
  EXPECT_LE(std::stoi(m[1]), 31);
  // After the lock, the next wrong attempt doubles it.
  std::this_thread::sleep_for(seconds(31));
  EXPECT_EQ(Login("ana@loja.com", "errada").status, 401);
  Reply doubled = Login("ana@loja.com", kPassword);
  msg = JsonOf(doubled).value("message", "");
  ASSERT_TRUE(std::regex_match(msg, m, wait_text)) << msg;
  EXPECT_GE(std::stoi(m[1]), 59);
  EXPECT_LE(std::stoi(m[1]), 61);

  pdv->Signal(SIGTERM);
  pdv->Wait(seconds(5));

  // The login tables as the terminal keeps them.
  auto db = db::Sqlite::Open(dir_.path() + "/data/dorvesta.db");
  ASSERT_TRUE(db.ok()) << db.status();
  auto columns = [&](const std::string& table) {
    std::vector<std::string> out;
    auto rows = (*db)->QueryAll("SELECT name FROM pragma_table_info('" + table + "')");
    EXPECT_TRUE(rows.ok());
    for (auto& r : *rows) out.push_back(std::get<std::string>(r[0]));
    return out;
  };
  EXPECT_EQ(columns("pdv_credencial"),
            (std::vector<std::string>{"username", "senha_hash", "user_id", "org_id",
                                      "login_response", "versao_senha", "updated_at"}));
  EXPECT_EQ(columns("pdv_sessao"),
            (std::vector<std::string>{"user_id", "session_id", "login_at", "registrada"}));

  // Neither the password nor any session token reached the log.
  std::string log;
  for (int i = 1; i <= runs_; ++i)
    log += ReadAll(dir_.path() + "/saida-" + std::to_string(i) + ".log");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.find(kPassword), std::string::npos);
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find(offline_token), std::string::npos);
  EXPECT_EQ(log.find("eyJ"), std::string::npos) << "a signed token reached the log";
  EXPECT_EQ(log.find(kSessionKey), std::string::npos);
}

TEST_F(LoginE2eTest, DeviceCodeHoldsTheLoginUntilConfirmed) {
  auto pdv = StartServing();
  Reply held = Login("bia@loja.com", kPassword);
  EXPECT_EQ(held.status, 401);
  EXPECT_EQ(JsonOf(held)["message"], "TWOFA_REQUIRED: Informe o código de verificação");
  Reply resent = Http(http_, "POST", "/api/users/2fa/resend", R"({"username":"BIA@loja.com"})");
  EXPECT_EQ(resent.status, 200) << resent.body;
  Reply wrong = Http(http_, "POST", "/api/users/2fa/confirm",
                     R"({"username":"bia@loja.com","code":"111111"})");
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(JsonOf(wrong)["message"], "Código inválido ou vencido. Confira o código ou peça outro");
  Reply ok = Http(http_, "POST", "/api/users/2fa/confirm",
                  R"({"username":"bia@loja.com","code":"424242"})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(JwtClaims(JsonOf(ok)["token"])["userId"], "u2");
  Reply gone = Http(http_, "POST", "/api/users/2fa/confirm",
                    R"({"username":"bia@loja.com","code":"424242"})");
  EXPECT_EQ(JsonOf(gone)["message"],
            "O tempo para informar o código acabou. Entre de novo com usuário e senha");
}

TEST_F(LoginE2eTest, EveryRouteOutsideTheExemptListNeedsASession) {
  auto pdv = StartServing();
  std::vector<Route> routes;
  // Plain routes, as the server reports installing them.
  std::regex added(R"(Adding route \[[^\]]*\] ([A-Z]+) (\S+))");
  std::string out = pdv->Output();
  for (std::sregex_iterator it(out.begin(), out.end(), added), end; it != end; ++it) {
    routes.push_back({(*it)[1], (*it)[2]});
  }
  // Schema routes of every service schema the terminal carries.
  auto* pool = google::protobuf::DescriptorPool::generated_pool();
  std::vector<std::string> files;
  const std::string pb_dir = dv::testing::SourceDir() + "/pb";
  for (const auto& e : std::filesystem::recursive_directory_iterator(pb_dir)) {
    if (e.path().extension() == ".proto")
      files.push_back(std::filesystem::relative(e.path(), pb_dir).string());
  }
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    const auto* fd = pool->FindFileByName(file);
    if (fd == nullptr) continue;
    for (int s = 0; s < fd->service_count(); ++s) {
      for (int i = 0; i < fd->service(s)->method_count(); ++i) {
        AppendHttpRoutes(fd->service(s)->method(i), &routes);
      }
    }
  }
  ASSERT_GE(routes.size(), 26u);
  std::set<std::string> seen;
  int checked = 0;
  for (const Route& r : routes) {
    const std::string path = Concrete(r.pattern);
    if (path.rfind("/api/", 0) != 0 || !seen.insert(r.method + " " + path).second) continue;
    SCOPED_TRACE(r.method + " " + path);
    if (Exempt(r.method, path)) continue;
    Reply none = Http(http_, r.method, path, "{}");
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(none.body, R"({"message":"Sessão não informada"})");
    Reply bad =
        Http(http_, r.method, path, "{}", {"Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.e30.x"});
    EXPECT_EQ(bad.status, 401);
    EXPECT_EQ(bad.body, R"({"message":"Sessão inválida ou expirada"})");
    ++checked;
  }
  EXPECT_GE(checked, 22);
}

}  // namespace
}  // namespace dv::testing
