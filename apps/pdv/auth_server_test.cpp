// The local login behind the real API server: HTTP gateway and gRPC on
// loopback, the stand-in cloud as the cloud.
#include <google/protobuf/descriptor.h>
#include <grpcpp/grpcpp.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "api/grpc/rpc_server.h"
#include "api/internal_errors.h"
#include "api/server.h"
#include "api/webadapter/web_adapter.h"
#include "apps/auth/v1/auth.grpc.pb.h"
#include "apps/pdv/instancia.h"
#include "apps/pdv/montagem_login.h"
#include "apps/pdv/rotas_do_caixa.h"
#include "apps/pdv/testing/rotas.h"
#include "apps/sync/device/cloud_client.h"
#include "db/sqlite.h"
#include "file/atomic.h"
#include "gtest/gtest.h"
#include "tools/fakecloud/testing/fake_cloud_process.h"

namespace dv::pdv {
namespace {

using namespace dv::pdv::testing;
namespace fs = std::filesystem;
using json = nlohmann::json;

// The device route alone (the sync panel serves it in the program).
class ServicoDoDispositivo : public app::Services {
 public:
  explicit ServicoDoDispositivo(std::shared_ptr<DeviceState> estado) : estado_(std::move(estado)) {}
  // Builds a fresh App on each call, since it is asked for twice: by the server at start and by
  // the route sweep test, which reads the paths from it while the server is running.
  app::App GetApp() override {
    app::App a;
    a.Name = "Dispositivo";
    a.Routers.push_back(
        app::Route{"GET", "/api/pdv/device", RotaDoDispositivo(estado_, "8081", {}), false});
    return a;
  }

 private:
  // Shared with the login, so both sides see the same device registration.
  std::shared_ptr<DeviceState> estado_;
};

// Runs a single fake cloud, data folder and server for the whole suite, held in static members.
// The tests therefore share state: whatever one of them writes, such as a file in the data folder,
// stays there for those that run after it.
class AuthServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto p = fakecloud::testing::FakeCloudProcess::Start();
    ASSERT_TRUE(p.ok()) << p.status();
    cloud_ = std::move(*p);
    // The only user, belonging only to org1. The tests lean on both facts: org1 answers login
    // data, while org2 has to be unknown on this computer.
    ASSERT_TRUE(cloud_
                    ->Control("POST", "users",
                              {{"users",
                                {{{"id", "u1"},
                                  {"username", "ana@loja.com"},
                                  {"password", "s3nha"},
                                  {"name", "Ana"},
                                  {"orgId", "org1"},
                                  {"orgName", "Loja"},
                                  {"permissions", {{"vendas.dorvesta", true}}}}}}})
                    .ok());
    // The process id keeps test processes running at the same time in separate folders. Ids get
    // reused, so a folder left by an earlier run is removed before this one is created.
    dir_ = std::make_unique<fs::path>(fs::temp_directory_path() /
                                      ("auth_server_" + std::to_string(::getpid())));
    fs::remove_all(*dir_);
    fs::create_directories(*dir_);
    auto estado = PreparaDispositivo(dir_->string());
    ASSERT_TRUE(estado.ok()) << estado.status();
    auto db = db::Sqlite::Open((*dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok());
    DependenciasDoLogin deps;
    deps.db = *db;
    deps.cloud = std::make_shared<sync::CloudClient>(cloud_->url());
    deps.estado = *estado;
    deps.segredo_da_sessao = "segredo-dos-testes-do-servidor-0001";
    // Constant, so no test here covers a terminal that is offline.
    deps.online = [] { return true; };
    auto auth = MontaLogin(std::move(deps));
    ASSERT_TRUE(auth.ok()) << auth.status();
    auth_ = std::move(*auth);
    dispositivo_ = std::make_unique<ServicoDoDispositivo>(*estado);

    server_ = std::make_unique<api::ApiServer>(grpcutil::NewGrpcTransport());
    webadapter::Options opts;
    opts.access_log = false;
    web_ = std::make_unique<webadapter::WebAdapter>(opts);
    // Server() holds its thread until Shutdown, so it needs one of its own. The lambda captures
    // nothing because the members it uses are static; web_ and both services must exist before the
    // thread starts.
    thread_ = std::make_unique<std::thread>([] {
      // Port 0 lets the system pick free ports, so parallel runs do not collide. The real numbers
      // are read back later from web_->port() and server_->grpc_port().
      auto st = server_->Server("127.0.0.1:0", "127.0.0.1:0", web_.get(),
                                {dispositivo_.get(), auth_.get()});
      ASSERT_TRUE(st.ok()) << st;
    });
    ASSERT_TRUE(web_->WaitReady(10000));
    // The gateway being ready does not settle that the server is serving, so this polls for that
    // too, up to 500 times 10 ms, about 5 seconds. The assertion after the loop turns a timeout
    // into a failure.
    for (int i = 0; i < 500 && !server_->serving(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(server_->serving());
    // Read only after the waits above: before the listener is bound there is no real port to read.
    http_ = web_->port();
  }
  // The order matters. Shutdown lets Server() return, and join waits for that, so nothing is still
  // using the objects when they go. The server is destroyed before the gateway and the services,
  // which it was given as raw pointers, and the folder goes after the login that was built over
  // its database.
  static void TearDownTestSuite() {
    server_->Shutdown();
    thread_->join();
    thread_.reset();
    server_.reset();
    web_.reset();
    auth_.reset();
    dispositivo_.reset();
    cloud_.reset();
    fs::remove_all(*dir_);
    dir_.reset();
  }

  // Logs in over HTTP and returns the session token. It checks with EXPECT because ASSERT cannot
  // be used in a function that returns a value; an answer without a token gives an empty string,
  // and the calling test then fails at its own checks.
  std::string LoginToken() {
    Reply r = Http(http_, "POST", "/api/users/login",
                   R"({"username":"ana@loja.com","password":"s3nha"})");
    EXPECT_EQ(r.status, 200) << r.body;
    return JsonOf(r).value("token", "");
  }
  // Opens a new plaintext channel to the port the system chose. No session is attached here: each
  // call adds its own through the metadata.
  std::unique_ptr<AuthService::Stub> Stub() {
    return AuthService::NewStub(grpc::CreateChannel(
        "127.0.0.1:" + std::to_string(server_->grpc_port()), grpc::InsecureChannelCredentials()));
  }

  static inline std::unique_ptr<fakecloud::testing::FakeCloudProcess> cloud_;
  static inline std::unique_ptr<fs::path> dir_;
  static inline std::unique_ptr<AuthLocal> auth_;
  static inline std::unique_ptr<ServicoDoDispositivo> dispositivo_;
  static inline std::unique_ptr<api::ApiServer> server_;
  static inline std::unique_ptr<webadapter::WebAdapter> web_;
  static inline std::unique_ptr<std::thread> thread_;
  // Stays 0 until the gateway is ready, then holds the port used by every HTTP request of the
  // suite.
  static inline int http_ = 0;
};

// Follows a login from its refusals to the use of its token. Errors are checked twice, as the HTTP
// status and as the gRPC code in the body: 400 goes with 3 (INVALID_ARGUMENT) and 401 with 16
// (UNAUTHENTICATED).
TEST_F(AuthServerTest, LoginOverHttpAndItsErrors) {
  // Two spaces count as no user name, so this is a malformed request and not a wrong password.
  Reply blank = Http(http_, "POST", "/api/users/login", R"({"username":"  ","password":"x"})");
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(JsonOf(blank)["code"], 3);
  EXPECT_EQ(JsonOf(blank)["message"], "Informe usuário e senha");

  Reply ok = Http(http_, "POST", "/api/users/login",
                  R"({"username":"ANA@loja.com","password":"s3nha","x":1})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  json j = JsonOf(ok);
  EXPECT_FALSE(j["token"].get<std::string>().empty());
  EXPECT_EQ(j["currentOrg"]["id"], "org1");
  EXPECT_TRUE(j.contains("avatarLink"));  // every field written

  Reply wrong =
      Http(http_, "POST", "/api/users/login", R"({"username":"ana@loja.com","password":"não"})");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(JsonOf(wrong)["code"], 16);
  EXPECT_EQ(JsonOf(wrong)["message"], "Usuário ou senha inválidos");

  // Login data needs the session, then answers the session's company.
  const std::string token = j["token"];
  EXPECT_EQ(Http(http_, "GET", "/api/auth/login-data/org1").status, 401);
  // The userId in the query names someone else, yet the request succeeds: the session decides
  // whose data is answered.
  Reply data =
      Http(http_, "GET", "/api/auth/login-data/org1?userId=outro", "", {"token: " + token});
  ASSERT_EQ(data.status, 200) << data.body;
  EXPECT_EQ(JsonOf(data)["orgLoginModel"]["name"], "Loja");
  // An encoded path reaches the same route, and the same check.
  for (const char* encoded : {"/%61pi/auth/login-data/org1", "/api%2Fauth/login-data/org1"}) {
    // %61 stands for "a" and %2F for "/", so both spellings mean /api/auth/login-data/org1.
    // Comparing the exact body proves that the session check refused them, not some other 401.
    Reply sneaky = Http(http_, "GET", encoded);
    EXPECT_EQ(sneaky.status, 401) << encoded;
    EXPECT_EQ(sneaky.body, R"({"message":"Sessão não informada"})") << encoded;
  }
  // Also shows that a Bearer header carries the session as well as the "token" header does. With a
  // valid session the refusal is about the company, hence 404 and not 401.
  Reply other =
      Http(http_, "GET", "/api/auth/login-data/org2", "", {"Authorization: Bearer " + token});
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(JsonOf(other)["message"], "Empresa não encontrada neste computador");
}

// Fixes the order of the answers: without a session the caller gets 401, and only with one does it
// learn that the route is not implemented (501, code 12).
TEST_F(AuthServerTest, RoutesTheTerminalDoesNotServeAnswerNotImplemented) {
  const std::string token = LoginToken();
  Reply none = Http(http_, "POST", "/api/users/register", "{}");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.body, R"({"message":"Sessão não informada"})");
  Reply r = Http(http_, "POST", "/api/users/register", "{}", {"token: " + token});
  EXPECT_EQ(r.status, 501) << r.body;
  EXPECT_EQ(JsonOf(r)["code"], 12);
  Reply totp = Http(http_, "POST", "/api/users/2fa/totp/setup", "", {"token: " + token});
  EXPECT_EQ(totp.status, 501) << totp.body;
  // The path exists for POST only, so another method answers 405 and not 501.
  EXPECT_EQ(Http(http_, "PUT", "/api/users/register", "{}", {"token: " + token}).status, 405);

  // gRPC: the service has no package, and the session interceptor guards it.
  auto stub = Stub();
  {
    // A ClientContext serves a single call, which is why each block creates its own.
    grpc::ClientContext ctx;
    ::RegisterRequest req;
    ::RegisterResponse resp;
    grpc::Status st = stub->Register(&ctx, req, &resp);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::UNAUTHENTICATED);
    EXPECT_EQ(st.error_message(), "Sessão não informada");
  }
  {
    grpc::ClientContext ctx;
    // The metadata key has the same name as the HTTP header.
    ctx.AddMetadata("token", token);
    ::RegisterRequest req;
    ::RegisterResponse resp;
    EXPECT_EQ(stub->Register(&ctx, req, &resp).error_code(), grpc::StatusCode::UNIMPLEMENTED);
  }
  {
    // No metadata here: Login must be open over gRPC too, or nobody could obtain a first token.
    grpc::ClientContext ctx;
    ::LoginRequest req;
    req.set_username("ana@loja.com");
    req.set_password("s3nha");
    ::LoginResponse resp;
    grpc::Status st = stub->Login(&ctx, req, &resp);
    ASSERT_TRUE(st.ok()) << st.error_message();
    EXPECT_FALSE(resp.token().empty());
  }
}

// Walks the routes actually registered instead of a fixed list, so a new route is covered as soon
// as it exists and fails here if it answers without a session and is not exempt.
TEST_F(AuthServerTest, EveryRegisteredRouteOutsideTheExemptListNeedsASession) {
  const api::MethodTable& table = server_->table();
  std::vector<Route> routes;
  for (const std::string& service : table.ServiceNames()) {
    for (const auto* m : table.MethodsOf(service)) {
      // Routes of the gRPC methods come from their descriptors; those the services register by
      // hand are added by the next loop.
      AppendHttpRoutes(m->info.descriptor, &routes);
    }
  }
  for (app::Services* s : std::vector<app::Services*>{dispositivo_.get(), auth_.get()}) {
    for (const auto& r : s->GetApp().Routers) routes.push_back({r.Method, r.Path});
  }
  // Without a lower bound, an empty or shortened list would let the loop below pass while checking
  // little or nothing.
  ASSERT_GE(routes.size(), 26u);
  // Not issued by this login, so it must get the "invalid or expired" message, distinct from the
  // one for a missing token.
  const std::string bad = "eyJhbGciOiJIUzI1NiJ9.e30.x";
  for (const Route& r : routes) {
    const std::string path = Concrete(r.pattern);
    SCOPED_TRACE(r.method + " " + path);
    Reply none = Http(http_, r.method, path, "{}");
    Reply invalid = Http(http_, r.method, path, "{}", {"token: " + bad});
    // An exempt route may still refuse the "{}" body for reasons of its own, so its status is not
    // checked, only that the session check did not answer.
    if (RotaSemSessao(r.method, path)) {
      EXPECT_NE(none.body, R"({"message":"Sessão não informada"})");
      continue;
    }
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(none.body, R"({"message":"Sessão não informada"})");
    EXPECT_EQ(invalid.status, 401);
    EXPECT_EQ(invalid.body, R"({"message":"Sessão inválida ou expirada"})");
  }
}

TEST_F(AuthServerTest, DeviceRouteProvesTheInstanceToLoopbackCallers) {
  const std::string key_hex = *file::ReadFile((*dir_ / "instancia.key").string());
  std::string key;
  // Two hex digits make one byte: "0f" becomes 15, and 64 digits become a 32-byte key.
  for (size_t i = 0; i < key_hex.size(); i += 2)
    key += static_cast<char>(std::stoi(key_hex.substr(i, 2), nullptr, 16));
  Reply r = Http(http_, "GET", "/api/pdv/device", "", {"X-Pdv-Desafio: C"});
  ASSERT_EQ(r.status, 200) << r.body;
  // The test computes the proof itself from the key file and the challenge it sent, so a match
  // shows that the server holds the same key.
  EXPECT_EQ(r.headers["x-pdv-prova"], ChallengeProof(key, "C"));
  EXPECT_EQ(r.body.back(), '\n');
  json d = JsonOf(r);
  EXPECT_TRUE(d.contains("registrado") && d.contains("modoCliente"));
  // Without a challenge there is nothing to prove, and the header is left out.
  EXPECT_EQ(Http(http_, "GET", "/api/pdv/device").headers.count("x-pdv-prova"), 0u);

  // The probe recognises this copy by the secret file in its data folder.
  auto running = IsRunning("http://127.0.0.1:" + std::to_string(http_), dir_->string());
  ASSERT_TRUE(running.ok()) << running.status();
  EXPECT_TRUE(*running);
  // Another data folder (another secret): another program.
  fs::path other = *dir_ / "outra";
  fs::create_directories(other);
  // Well formed but different from the server's key. The temporary stream closes at the end of the
  // statement, so the text is on disk before the probe runs.
  std::ofstream(other / "instancia.key") << std::string(64, 'a');
  auto foreign = IsRunning("http://127.0.0.1:" + std::to_string(http_), other.string());
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.status().message(),
            "a porta do PDV está ocupada por outro programa (http://127.0.0.1:" +
                std::to_string(http_) + ")");
  // Besides the text, the error keeps its identity, so callers can recognise it without comparing
  // messages.
  EXPECT_TRUE(Is(foreign.status(), ErrPortaOcupada));
  // A POST to the device route needs a session.
  EXPECT_EQ(Http(http_, "POST", "/api/pdv/device", "{}").status, 401);
}

// Calls through the method table skip the network but not the session check: the same method and
// request fail with a bare context and succeed with one made from the token.
TEST_F(AuthServerTest, InProcessCallsPassTheSessionCheckAgain) {
  const std::string token = LoginToken();
  ::GetLoginDataRequest req;
  req.set_org_id("org1");
  // The internal token alone is no session.
  auto none =
      server_->table().Call<::GetLoginDataResponse>(Background(), "/AuthService/GetLoginData", req);
  EXPECT_EQ(none.status().code(), absl::StatusCode::kUnauthenticated);
  EXPECT_EQ(none.status().message(), "Sessão não informada");
  // A call made while serving a request carries its session on.
  auto session = auth_->ContextoDaSessao(Background(), token);
  ASSERT_TRUE(session.ok()) << session.status();
  auto got =
      server_->table().Call<::GetLoginDataResponse>(*session, "/AuthService/GetLoginData", req);
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_EQ(got->org_login_model().id(), "org1");
}

}  // namespace
}  // namespace dv::pdv
