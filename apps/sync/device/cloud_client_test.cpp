// The cloud client against the stand-in cloud: refusals, credentials and the
// JSON that reaches the cloud.
#include "apps/sync/device/cloud_client.h"

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "absl/strings/escaping.h"
#include "absl/strings/str_split.h"
#include "tools/fakecloud/testing/fake_cloud_process.h"

namespace dv::sync {
namespace {

using fakecloud::testing::FakeCloudProcess;
using nlohmann::json;

// Every test gets a fake cloud process of its own and a client that already holds the credential
// of a terminal seeded there. Faults, recorded requests and stored orders therefore do not carry
// over from one test to the next.
class CloudClientTest : public ::testing::Test {
 protected:
  // A failed assertion here is fatal, and GoogleTest then skips the test body, so the tests may
  // use cloud_ and client_ without checking them for null.
  void SetUp() override {
    auto p = FakeCloudProcess::Start();
    ASSERT_TRUE(p.ok()) << p.status().message();
    cloud_ = std::move(*p);
    // The seeded terminal takes prefix A1 and NFC-e series 1. Tests that register another terminal
    // depend on this: the new one is expected to get A2.
    ASSERT_TRUE(cloud_
                    ->Control("POST", "terminals",
                              json{{"terminals",
                                    {{{"id", "dev-1"},
                                      {"name", "Caixa 1"},
                                      {"secret", "segredo-1"},
                                      {"orgId", "org1"},
                                      {"sequencePrefix", "A1"},
                                      {"nfceSeries", 1}}}}})
                    .ok());
    client_ = std::make_unique<CloudClient>(cloud_->url());
    // Organisation and secret must equal the seeded ones, because the protected routes identify
    // the terminal by this secret. With another value, the tests that expect a successful push or
    // check would be refused.
    client_->SetTerminal("org1", "segredo-1");
  }

  // Arms one scripted answer for the route. With "times" at 1 the next request uses it up and
  // later ones get the cloud's normal behaviour, so it has to be called again before each request
  // that should fail. The assertion inside ends this helper but not the calling test.
  void Fault(const std::string& route, int status, const std::string& body, bool close = false) {
    ASSERT_TRUE(cloud_
                    ->Control("POST", "faults",
                              json{{"faults",
                                    {{{"route", route},
                                      {"status", status},
                                      {"body", body},
                                      {"times", 1},
                                      {"close", close}}}}})
                    .ok());
  }

  // The id is that of the seeded terminal, but the cloud goes by the credential: a client
  // registered with another secret sends this same device info and still gets its own prefix back.
  DeviceInfo Device() {
    DeviceInfo d;
    d.set_device_id("dev-1");
    d.set_device_name("Caixa 1");
    d.set_app_type(::pedido::APP_TYPE_DESKTOP_WINDOWS);
    d.set_app_version("2.416");
    return d;
  }

  // Declared before client_ and so destroyed after it: the client goes away while the process it
  // talks to is still there.
  std::unique_ptr<FakeCloudProcess> cloud_;
  std::unique_ptr<CloudClient> client_;
};

// Any message serves as the body: the refusal mapping looks only at the
// route, the status and the body of the answer.
absl::Status PostTo(CloudClient& client, const std::string& route) {
  // An empty Struct goes out as an empty JSON object, and the answer is parsed into one as well,
  // so any JSON object is accepted while an empty body or an array is not.
  google::protobuf::Struct request, response;
  return client.Post(Background(), route, "token-x", request, &response);
}

// Runs a table of scripted answers through the same Post and compares both the sentinel and the
// complete error text, since the text carries the cloud's own reason along with the client's
// prefix.
TEST_F(CloudClientTest, MapsEachRefusalToItsError) {
  struct Case {
    std::string name;
    std::string route;
    int status;
    std::string body;
    // No sentinel's address equals nullptr, so a null here makes the loop below demand that all
    // five sentinels fail to match.
    const Sentinel* sentinel;  // nullptr: a plain error
    // Left empty when the body cannot be read as an object. Then only the prefix is compared,
    // because the rest of the message is the detail of the parse failure.
    std::string text;          // the whole error text
  };
  const std::string push(kRoutePush), reg(kRouteRegisterDevice), check(kRouteCheckDevice),
      pull(kRoutePull), login(kRouteLogin), master(kRouteMasterData), users(kRouteUsers),
      series(kRouteOwnNfceSeries);
  // Outer whitespace is trimmed from the body: " Terminal recusado\n" ends up as "Terminal
  // recusado". A refused registration also unwraps the JSON "message", giving just "CNPJ sem
  // licença", but an empty message leaves the whole body in place so that the text still says
  // something. The refused-terminal check comes before the registration one, which is why that row
  // keeps its raw JSON.
  std::vector<Case> cases = {
      {"refused terminal", push, 403, " Terminal recusado\n", &ErrTerminalRecusado,
       "terminal recusado na nuvem: Terminal recusado"},
      {"refused terminal on registration", reg, 403, R"({"message":"Terminal recusado"})",
       &ErrTerminalRecusado, R"(terminal recusado na nuvem: {"message":"Terminal recusado"})"},
      {"waiting terminal", check, 403, "Terminal aguardando autorização",
       &ErrTerminalAguardandoAutorizacao,
       "terminal aguardando autorização na nuvem: Terminal aguardando autorização"},
      {"registration refused with a message", reg, 400, R"({"message":"CNPJ sem licença"})",
       &ErrRegistroRecusado,
       "a nuvem não aceitou o registro do terminal com este usuário: CNPJ sem licença"},
      {"registration refused in plain text", reg, 403, "  sem permissão\n", &ErrRegistroRecusado,
       "a nuvem não aceitou o registro do terminal com este usuário: sem permissão"},
      {"registration refused with an empty message", reg, 400, R"({"message":""})",
       &ErrRegistroRecusado,
       R"(a nuvem não aceitou o registro do terminal com este usuário: {"message":""})"},
      {"deactivated terminal", pull, 403, "Terminal desativado", &ErrTerminalDesativado,
       "terminal desativado na nuvem: Terminal desativado"},
      {"deactivated is no sentinel on a public route", login, 403, "Terminal desativado", nullptr,
       "a nuvem recusou /api/users/login (403): Terminal desativado"},
      {"unsupported master-data type", master, 400, "Tipo de cadastro não suportado: lote",
       &ErrTipoNaoSuportado,
       "tipo de cadastro ainda não suportado pela nuvem: Tipo de cadastro não suportado: lote"},
      {"unsupported type elsewhere is a refusal", push, 400, "Tipo de cadastro não suportado",
       nullptr, "a nuvem recusou /api/sync/push (400): Tipo de cadastro não suportado"},
      {"redirect not followed", push, 302, "ver outro", nullptr,
       "a nuvem recusou /api/sync/push (302): ver outro"},
      {"server error", users, 500, "  falha interna \n", nullptr,
       "a nuvem recusou /api/sync/users (500): falha interna"},
      {"other 403", check, 403, "proibido", nullptr,
       "a nuvem recusou /api/sync/check-device (403): proibido"},
      {"empty 200", check, 200, "", nullptr, ""},
      {"200 not an object", pull, 200, "[1,2]", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault is consumed by the very next request, so arming and posting have to stay paired,
    // one after the other, within each turn of the loop.
    Fault(c.route, c.status, c.body);
    absl::Status st = PostTo(*client_, c.route);
    // Ends the test at the first case that wrongly succeeds; the trace above names it.
    ASSERT_FALSE(st.ok());
    std::string text(st.message());
    if (c.text.empty()) {
      // rfind with position 0 can match only at the start of the string, so a result of 0 means
      // "starts with". The same idiom is used for the other prefix checks in these tests.
      EXPECT_EQ(text.rfind("resposta inesperada de " + c.route + ": ", 0), 0u) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
    // Goes through all five sentinels and not just the expected one, so an error that matched two
    // of them at once would fail too.
    for (const Sentinel* s : {&ErrTerminalRecusado, &ErrTerminalAguardandoAutorizacao,
                              &ErrRegistroRecusado, &ErrTerminalDesativado, &ErrTipoNaoSuportado}) {
      EXPECT_EQ(Is(st, *s), s == c.sentinel) << s->message();
      // Recognised through further wrapping too.
      EXPECT_EQ(Is(Wrap(st, "erro na sincronização"), *s), s == c.sentinel);
    }
  }
  // A typed answer of the wrong shape.
  Fault(series, 200, R"({"nfceSeries":"dois"})");
  // The body is a valid JSON object, so this passes the check that the table's "[1,2]" fails. It
  // breaks one step later, when the text "dois" has to fit the numeric series field.
  auto wrong = client_->SetOwnNfceSeries(Background(), SetOwnNfceSeriesRequest());
  EXPECT_EQ(std::string(wrong.status().message())
                .rfind("resposta inesperada de /api/sync/own-nfce-series: ", 0),
            0u)
      << wrong.status().message();
  // Unknown keys in an answer are no error.
  Fault(check, 200, R"({"environment":"h","novidade":{"a":1}})");
  // Protobuf's JSON parser rejects unknown keys unless told to ignore them. Without that setting,
  // a field newly added by the cloud would break every terminal already installed.
  auto extra = client_->CheckDevice(Background(), CheckDeviceRequest());
  ASSERT_TRUE(extra.ok()) << extra.status().message();
  EXPECT_EQ(extra->environment(), "h");

  // The message comes back without the sentinel's prefix, ready to be shown alone.
  EXPECT_EQ(RegistrationRefusedMessage(RegistrationRefused("CNPJ sem licença")),
            "CNPJ sem licença");
  // An error built from another sentinel yields no value at all, which a caller can tell apart
  // from an empty message.
  EXPECT_EQ(RegistrationRefusedMessage(ErrTerminalRecusado.Err("x")), std::nullopt);
}

// Every route against every kind of refusal.
TEST_F(CloudClientTest, RefusalsAcrossAllRoutes) {
  // The first five kinds stand for one sentinel each. kPlain is a refusal without a sentinel, and
  // kUnexpected a successful status whose body cannot be read.
  enum Kind { kRecusado, kAguardando, kRegistro, kDesativado, kTipo, kPlain, kUnexpected };
  struct FaultCase {
    int status;
    std::string body;
    // What each kind of route gets.
    Kind on_register, on_public, on_master_data, on_other;
  };
  // The first two rows give the same result on every route. From there on the route decides:
  // "Terminal desativado" with 403 is a registration refusal on register, a plain refusal on the
  // other public routes and the deactivated sentinel elsewhere. Registration turns any remaining
  // 400 or 403 into its own refusal, but leaves 302 and 500 plain.
  const std::vector<FaultCase> faults = {
      {403, "Terminal recusado", kRecusado, kRecusado, kRecusado, kRecusado},
      {403, "Terminal aguardando autorização", kAguardando, kAguardando, kAguardando, kAguardando},
      {403, "Terminal desativado", kRegistro, kPlain, kDesativado, kDesativado},
      {400, "Tipo de cadastro não suportado", kRegistro, kPlain, kTipo, kPlain},
      {403, "proibido", kRegistro, kPlain, kPlain, kPlain},
      {400, "campo inválido", kRegistro, kPlain, kPlain, kPlain},
      {302, "ver outro", kPlain, kPlain, kPlain, kPlain},
      {500, "falha", kPlain, kPlain, kPlain, kPlain},
      {200, "", kUnexpected, kUnexpected, kUnexpected, kUnexpected},
  };
  // Nine faults against these eleven routes make 99 requests. A newly added route is not covered
  // until it is listed here.
  const std::vector<std::string> routes = {std::string(kRouteLogin),
                                           std::string(kRouteConfirmDevice),
                                           std::string(kRouteResendDeviceCode),
                                           std::string(kRouteRegisterDevice),
                                           std::string(kRoutePush),
                                           std::string(kRoutePull),
                                           std::string(kRouteMasterData),
                                           std::string(kRouteUsers),
                                           std::string(kRouteCheckDevice),
                                           std::string(kRouteOwnNfceSeries),
                                           std::string(kRouteCancelAuthorization)};
  // kPlain and kUnexpected are absent on purpose: with either as the wanted kind, no entry equals
  // it and every sentinel below must fail to match. It also means at() may be used only after
  // those two kinds have been handled.
  const std::map<Kind, const Sentinel*> sentinels = {
      {kRecusado, &ErrTerminalRecusado},
      {kAguardando, &ErrTerminalAguardandoAutorizacao},
      {kRegistro, &ErrRegistroRecusado},
      {kDesativado, &ErrTerminalDesativado},
      {kTipo, &ErrTipoNaoSuportado}};
  for (const auto& f : faults) {
    for (const auto& route : routes) {
      SCOPED_TRACE(route + " " + std::to_string(f.status) + " " + f.body);
      // Registration has to be tested first because it is a public route as well. With the order
      // swapped, it would be given on_public and "proibido" would be expected as a plain refusal.
      Kind want = route == kRouteRegisterDevice ? f.on_register
                  : IsPublicRoute(route)        ? f.on_public
                  : route == kRouteMasterData   ? f.on_master_data
                                                : f.on_other;
      Fault(route, f.status, f.body);
      absl::Status st = PostTo(*client_, route);
      ASSERT_FALSE(st.ok());
      // Exactly one sentinel may match, the one of the wanted kind, or none for the two kinds
      // without an entry.
      for (const auto& [kind, sentinel] : sentinels)
        EXPECT_EQ(Is(st, *sentinel), kind == want) << sentinel->message();
      std::string text(st.message());
      // The bodies in this table have no outer whitespace and no JSON message to unwrap, so the
      // expected text can be put together from f.body unchanged.
      if (want == kPlain) {
        EXPECT_EQ(text,
                  "a nuvem recusou " + route + " (" + std::to_string(f.status) + "): " + f.body);
      } else if (want == kUnexpected) {
        EXPECT_EQ(text.rfind("resposta inesperada de " + route + ": ", 0), 0u) << text;
      } else if (want == kRegistro) {
        EXPECT_EQ(text, std::string(ErrRegistroRecusado.message()) + ": " + f.body);
      } else {
        EXPECT_EQ(text, std::string(sentinels.at(want)->message()) + ": " + f.body);
      }
    }
  }
}

// Covers a dropped connection, a timeout, a cancelled context and a refused connection. All four
// must carry the same prefix with the route, which sets them apart from refusals, where the cloud
// did answer.
TEST_F(CloudClientTest, TransportFailuresAreConnectionErrors) {
  // The status and body do not matter here, since the connection is closed in place of an answer.
  Fault(std::string(kRoutePush), 0, "", /*close=*/true);
  absl::Status dropped = PostTo(*client_, std::string(kRoutePush));
  EXPECT_EQ(
      std::string(dropped.message()).rfind("erro de conexão com a nuvem em /api/sync/push: ", 0),
      0u)
      << dropped.message();

  // A cloud slower than the client's timeout.
  HttpOptions quick;
  // Far below the 2000 ms delay armed below, so the timeout is certain to strike first without
  // making the test slow.
  quick.timeout = absl::Milliseconds(300);
  // The short timeout belongs to this client's own transport; client_ keeps the default one and is
  // used again further down.
  CloudClient impatient(cloud_->url(), NewHttpTransport(quick));
  impatient.SetTerminal("org1", "segredo-1");
  // Sent directly because Fault has no parameter for a delay.
  ASSERT_TRUE(
      cloud_
          ->Control(
              "POST", "faults",
              json{{"faults", {{{"route", "/api/sync/pull"}, {"delayMs", 2000}, {"times", 1}}}}})
          .ok());
  absl::Status slow = PostTo(impatient, std::string(kRoutePull));
  EXPECT_EQ(slow.message(),
            "erro de conexão com a nuvem em /api/sync/pull: tempo de espera esgotado");

  // A cancelled call sends nothing useful and says so.
  auto [ctx, cancel] = Background().WithCancel();
  // The context is already cancelled when Post starts, unlike the later test that cancels while
  // the call is waiting for its answer.
  cancel->Cancel();
  google::protobuf::Struct req, resp;
  absl::Status cancelled = client_->Post(ctx, kRoutePush, "", req, &resp);
  EXPECT_EQ(
      std::string(cancelled.message()).rfind("erro de conexão com a nuvem em /api/sync/push: ", 0),
      0u);

  // Nobody listening.
  CloudClient nowhere("http://127.0.0.1:1");
  // Needed even though nothing answers: without a credential, a protected route fails before any
  // connection is tried, with a different message.
  nowhere.SetTerminal("org1", "segredo-1");
  EXPECT_EQ(PostTo(nowhere, std::string(kRouteCheckDevice)).message(),
            "erro de conexão com a nuvem em /api/sync/check-device: conexão recusada ou servidor "
            "inalcançável");
}

// A redirected POST could be repeated at another address along with the terminal's credential, so
// the 302 has to come back to the caller as a refusal.
TEST_F(CloudClientTest, RedirectsAreNotFollowed) {
  ASSERT_TRUE(cloud_
                  ->Control("POST", "faults",
                            json{{"faults",
                                  {{{"route", "/api/sync/push"},
                                    {"status", 302},
                                    {"body", "movido"},
                                    {"headers", {{"Location", "/api/sync/pull"}}},
                                    {"times", 1}}}}})
                  .ok());
  absl::Status st = PostTo(*client_, std::string(kRoutePush));
  EXPECT_EQ(st.message(), "a nuvem recusou /api/sync/push (302): movido");
  // The Location header points at a route this test does not otherwise call, so a single request
  // recorded there would prove that the client went after it.
  EXPECT_TRUE(cloud_->RequestsTo("/api/sync/pull").empty()) << "the redirect was followed";
}

// The limit protects the device's memory from an oversized answer, and going over it counts as a
// connection failure, not as a truncated body handed to the parser.
TEST_F(CloudClientTest, AnswersOverTheSizeLimitFail) {
  HttpOptions small;
  // The scripted body has 16 bytes before the run of h, 300 in it and 2 after, 318 in all and well
  // over this limit.
  small.max_body_bytes = 128;
  CloudClient client(cloud_->url(), NewHttpTransport(small));
  client.SetTerminal("org1", "segredo-1");
  Fault(std::string(kRouteCheckDevice), 200,
        R"({"environment":")" + std::string(300, 'h') + R"("})");
  absl::Status st = PostTo(client, std::string(kRouteCheckDevice));
  EXPECT_EQ(st.message(),
            "erro de conexão com a nuvem em /api/sync/check-device: resposta maior que o limite de "
            "128 bytes");
  // The fault is used up by now, so the cloud answers normally. This also shows that the same
  // client keeps working after it gave up on an answer halfway.
  EXPECT_TRUE(PostTo(client, std::string(kRouteCheckDevice)).ok()) << "a small answer still reads";
}

// One client serves every loop and handler at once.
TEST_F(CloudClientTest, ConcurrentCallsShareOneClient) {
  std::vector<std::thread> threads;
  // Atomic because eight threads increment it without a lock.
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference, which holds because the threads are joined before those variables go
    // out of scope.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // The ids do not collide, as i stays below 100: thread 3 in turn 7 sends "A1-307". Eight
        // threads with ten orders each give 80 different ones.
        SyncPushRequest push;
        (*push.add_pedidos()).set_local_id("A1-" + std::to_string(t * 100 + i));
        if (auto r = client_->Push(Background(), push); r.ok() && r->results_size() == 1) ++ok;
        // The values are the same as before, so no call may fail because of the swap; what is
        // exercised is writing the credential while other threads read it.
        if (i == 5) client_->SetTerminal("org1", "segredo-1");  // a credential swap mid-flight
      }
    });
  }
  // Must come before the counts are read, both to have the final numbers and because destroying a
  // thread that is still joinable terminates the program.
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, 80);
  // Asks the cloud's side as well: the client could count 80 good answers while orders were lost
  // or mixed up between threads.
  EXPECT_EQ(cloud_->Control("GET", "state")->at("pedidos").size(), 80u);
}

// Cancelling the caller's context ends a call in flight.
TEST_F(CloudClientTest, CancellingTheContextAbortsACallInFlight) {
  ASSERT_TRUE(
      cloud_
          ->Control(
              "POST", "faults",
              json{{"faults", {{{"route", "/api/sync/pull"}, {"delayMs", 5000}, {"times", 1}}}}})
          .ok());
  auto [ctx, cancel] = Background().WithCancel();
  // The token is copied through an init-capture because a lambda cannot capture a structured
  // binding directly before C++20.
  std::thread canceller([token = cancel] {
    // Gives the call time to reach the cloud, which then holds the answer back for 5000 ms, so the
    // cancel lands in the middle of the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    token->Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = client_->Pull(ctx, SyncPullRequest());
  // Joined before any fatal assertion: returning from the test with the thread still joinable
  // would terminate the whole test program.
  canceller.join();
  // The bound lies under the 5000 ms delay, so passing it shows that the cancel ended the call and
  // not the arrival of the answer. It is wide enough for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500))
      << "the call ran on";
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(),
            "erro de conexão com a nuvem em /api/sync/pull: chamada cancelada");
}

// Posts to every route and then reads the headers the cloud recorded. The secret must not leave on
// public routes, and the user's token must not leave on any route but registration.
TEST_F(CloudClientTest, SendsTheCredentialOnlyWhereItBelongs) {
  const std::vector<std::string> routes = {std::string(kRouteLogin),
                                           std::string(kRouteConfirmDevice),
                                           std::string(kRouteResendDeviceCode),
                                           std::string(kRouteRegisterDevice),
                                           std::string(kRoutePush),
                                           std::string(kRoutePull),
                                           std::string(kRouteMasterData),
                                           std::string(kRouteUsers),
                                           std::string(kRouteCheckDevice),
                                           std::string(kRouteOwnNfceSeries),
                                           std::string(kRouteCancelAuthorization)};
  // A base address with a trailing slash loses it.
  CloudClient client(cloud_->url() + "/");
  client.SetTerminal("org1", "segredo-1");
  for (const auto& route : routes) {
    SCOPED_TRACE(route);
    // Empties the record so that sent[0] is the request of this turn and the count of one holds.
    ASSERT_TRUE(cloud_->Control("DELETE", "requests").ok());
    (void)PostTo(client, route);
    json sent = cloud_->Requests();
    // Fatal because the lines below index the first entry.
    ASSERT_EQ(sent.size(), 1u);
    const json& h = sent[0]["headers"];
    EXPECT_EQ(sent[0]["method"], "POST");
    EXPECT_EQ(sent[0]["path"], route);
    // value() with a default turns a missing header into an empty string, so the comparison fails
    // with a readable message where a direct lookup would not.
    EXPECT_EQ(h.value("content-type", ""), "application/json");
    EXPECT_EQ(h.value("org", ""), "org1") << "the organisation goes on every route";
    const bool is_public = IsPublicRoute(route);
    // Spells out the four public routes by hand. Using IsPublicRoute alone would let a protected
    // route that was wrongly made public pass, because the check below would simply follow it.
    EXPECT_EQ(is_public, route == kRouteLogin || route == kRouteConfirmDevice ||
                             route == kRouteResendDeviceCode || route == kRouteRegisterDevice);
    if (is_public) {
      EXPECT_FALSE(h.contains("authorization"));
    } else {
      EXPECT_EQ(h.value("authorization", ""), "Terminal segredo-1");
    }
    // PostTo hands over "token-x" for every route, so its absence elsewhere shows that the client
    // drops it by route and does not rely on the caller to leave it out.
    const bool is_register = route == kRouteRegisterDevice;
    EXPECT_EQ(h.contains("token"), is_register);
    EXPECT_EQ(h.contains("origin"), is_register);
    if (is_register) {
      EXPECT_EQ(h.value("token", ""), "token-x");
      // The client was built with a trailing slash, yet the origin equals the plain address.
      EXPECT_EQ(h.value("origin", ""), cloud_->url());
    }
  }

  // Without a credential the protected routes send nothing at all.
  client.SetTerminal("", "");
  // Clears what the loop recorded, so that an empty list afterwards proves the push was stopped
  // before reaching the network.
  ASSERT_TRUE(cloud_->Control("DELETE", "requests").ok());
  absl::Status st = PostTo(client, std::string(kRoutePush));
  EXPECT_EQ(st.message(),
            "terminal sem credencial para /api/sync/push: ainda não foi registrado na nuvem");
  EXPECT_TRUE(cloud_->Requests().empty());
  (void)PostTo(client, std::string(kRouteLogin));
  // Login has to work without a credential, since a new terminal logs in before it is registered.
  json sent = cloud_->Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0]["headers"].contains("org")) << "no organisation, no header";
}

// The whole road a terminal takes, with the cloud reading our JSON by its own
// key names: a wrong name on our side fails here.
TEST_F(CloudClientTest, RegistersChecksPushesAndPulls) {
  ASSERT_TRUE(cloud_
                  ->Control("POST", "users",
                            json{{"users",
                                  {{{"id", "u1"},
                                    {"username", "ana@loja.com"},
                                    {"password", "x"},
                                    {"orgId", "org1"},
                                    {"permissions", {{"vendas.dorvesta", true}}},
                                    {"credentialVersion", "3"}}}}})
                  .ok());
  // Series 2 is given 15 as its last number, which the check further down must return for the
  // terminal that registers with that series.
  ASSERT_TRUE(
      cloud_
          ->Control("POST", "config", json{{"environment", "h"}, {"nfceLastNumbers", {{"2", 15}}}})
          .ok());
  // A fixed clock with a fraction of a second: .120 must arrive in the pull answer as 120000000
  // nanoseconds, which shows that the milliseconds survive the JSON.
  ASSERT_TRUE(cloud_->Control("POST", "clock", json{{"now", "2030-01-02T03:04:09.120Z"}}).ok());
  google::protobuf::Struct login_req, login_resp;
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(
                  R"({"username":"ana@loja.com","password":"x"})", &login_req)
                  .ok());
  CloudClient fresh(cloud_->url());
  // This client has no credential yet, which is enough for login as a public route. The raw Post
  // with a Struct reaches the token by its JSON key.
  ASSERT_TRUE(fresh.Post(Background(), kRouteLogin, "", login_req, &login_resp).ok());
  std::string token = login_resp.fields().at("token").string_value();

  RegisterDeviceRequest reg;
  reg.mutable_device_info()->set_device_name("Caixa 2");
  reg.mutable_device_info()->set_app_type(::pedido::APP_TYPE_DESKTOP_WINDOWS);
  reg.set_org_id("org1");
  reg.set_device_secret("segredo-2");
  reg.set_nfce_series(2);
  // Set before registering so that the organisation goes along and the calls after it
  // authenticate. The secret must be the one sent as device_secret in the body, as the cloud
  // learns it from there.
  fresh.SetTerminal("org1", "segredo-2");
  auto registered = fresh.RegisterDevice(Background(), token, reg);
  ASSERT_TRUE(registered.ok()) << registered.status().message();
  // A1 belongs to the terminal seeded in SetUp, so the new one gets the next prefix.
  EXPECT_EQ(registered->sequence_prefix(), "A2");
  EXPECT_EQ(registered->environment(), "h");
  EXPECT_EQ(registered->nfce_series(), 2);
  EXPECT_EQ(registered->device_name(), "Caixa 2");

  // The device info names dev-1, but the answer must show prefix A2 and last number 15, those of
  // the terminal whose secret is in the header.
  CheckDeviceRequest check;
  *check.mutable_device_info() = Device();
  // The session is sent so that the cloud can say whether it still holds; the answer carries one
  // entry for the one asked about.
  auto* s = check.add_sessoes();
  s->set_user_id("u1");
  s->set_session_id("s1");
  auto checked = fresh.CheckDevice(Background(), check);
  ASSERT_TRUE(checked.ok()) << checked.status().message();
  EXPECT_EQ(checked->sequence_prefix(), "A2");
  EXPECT_EQ(checked->nfce_last_number(), 15);
  ASSERT_EQ(checked->sessoes_size(), 1);
  EXPECT_TRUE(checked->sessoes(0).vigente());

  SyncPushRequest push;
  *push.mutable_device_info() = Device();
  // Built from JSON so that the order passes through the same key names in both directions: parsed
  // here, written by the client and read by the cloud.
  ASSERT_TRUE(
      google::protobuf::util::JsonStringToMessage(
          R"({"localId":"A2-00001","situacao":"FECHADO","syncStatus":"SYNC_STATUS_PENDING","valorSubtotal":19.9})",
          push.add_pedidos())
          .ok());
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(R"({"id":"mv-1","valor":5})",
                                                          push.add_movimentos_caixa())
                  .ok());
  auto pushed = fresh.Push(Background(), push);
  ASSERT_TRUE(pushed.ok()) << pushed.status().message();
  // Orders and cash movements are acknowledged in separate lists, so one of each must come back,
  // matched by its local id.
  ASSERT_EQ(pushed->results_size(), 1);
  EXPECT_EQ(pushed->results(0).local_id(), "A2-00001");
  EXPECT_EQ(pushed->results(0).status(), ::pedido::SYNC_STATUS_SYNCED);
  ASSERT_EQ(pushed->movimentos_caixa_size(), 1);
  EXPECT_EQ(pushed->movimentos_caixa(0).local_id(), "mv-1");

  // Reads back what was just pushed, so the order has gone through the cloud's storage and both
  // conversions.
  SyncPullRequest pull;
  *pull.mutable_device_info() = Device();
  pull.set_limit(100);
  auto pulled = fresh.Pull(Background(), pull);
  ASSERT_TRUE(pulled.ok()) << pulled.status().message();
  ASSERT_EQ(pulled->pedidos_size(), 1);
  EXPECT_EQ(pulled->pedidos(0).local_id(), "A2-00001");
  EXPECT_EQ(pulled->pedidos(0).situacao(), "FECHADO");
  // Compared exactly: 19.9 must come back as the same double, with no rounding on the way.
  EXPECT_EQ(pulled->pedidos(0).valorsubtotal(), 19.9);
  EXPECT_EQ(pulled->server_timestamp().nanos(), 120000000);

  ASSERT_TRUE(
      cloud_
          ->Control("POST", "master-data",
                    json{{"entities",
                          {{{"type", "produto"}, {"id", "x-1"}, {"data", {{"nome", "Café"}}}}}}})
          .ok());
  SyncMasterDataRequest md;
  *md.mutable_device_info() = Device();
  md.add_entity_types("produto");
  auto page = fresh.MasterData(Background(), md);
  ASSERT_TRUE(page.ok()) << page.status().message();
  ASSERT_EQ(page->entities_size(), 1);
  // json_data is a string holding JSON. Both sides are parsed before comparing, so key order,
  // spacing or the way "é" is escaped makes no difference.
  EXPECT_EQ(json::parse(page->entities(0).json_data()), json::parse(R"({"nome":"Café"})"));

  SyncUsersRequest ureq;
  ureq.mutable_device_info()->set_device_id("dev-2");
  ureq.add_user_ids("u1");
  auto users = fresh.Users(Background(), ureq);
  ASSERT_TRUE(users.ok()) << users.status().message();
  ASSERT_EQ(users->users_size(), 1);
  // The permission key contains a dot and must arrive as one map key, not as a path of nested
  // objects.
  EXPECT_TRUE(users->users(0).permissions_by_key().at("vendas.dorvesta"));
  EXPECT_EQ(users->users(0).credential_version(), "3");

  SetOwnNfceSeriesRequest sreq;
  sreq.set_nfce_series(3);
  auto series = fresh.SetOwnNfceSeries(Background(), sreq);
  ASSERT_TRUE(series.ok()) << series.status().message();
  EXPECT_EQ(series->nfce_series(), 3);

  // A terminal waiting for authorization can withdraw; the answer is empty.
  ASSERT_TRUE(cloud_->Control("POST", "config", json{{"registrationMode", "pending"}}).ok());
  // A separate client with its own secret, so the terminal registered above keeps its state while
  // this one waits for authorization.
  CloudClient waiting(cloud_->url());
  waiting.SetTerminal("org1", "segredo-3");
  // The request is reused with only the secret and the series changed; the user's token from the
  // login above still serves.
  reg.set_device_secret("segredo-3");
  reg.set_nfce_series(0);
  auto pending = waiting.RegisterDevice(Background(), token, reg);
  ASSERT_TRUE(pending.ok());
  // Waiting is not an error at registration: the call succeeds with a flag and a verification
  // code. The sentinel appears only once the terminal calls a protected route.
  EXPECT_TRUE(pending->pending_authorization());
  EXPECT_FALSE(pending->verification_code().empty());
  EXPECT_TRUE(
      Is(waiting.CheckDevice(Background(), check).status(), ErrTerminalAguardandoAutorizacao));
  CancelOwnAuthorizationRequest cancel;
  EXPECT_TRUE(waiting.CancelAuthorization(Background(), cancel).ok());
  // Asks only that the waiting state is over; what the cloud answers to a withdrawn terminal is
  // left open.
  EXPECT_FALSE(
      Is(waiting.CheckDevice(Background(), check).status(), ErrTerminalAguardandoAutorizacao))
      << "the withdrawn terminal is gone";
}

// Follows a login that demands a second factor: refusal, new code, wrong code, right code and
// login again. The order matters, as the last login passes only because the device was confirmed
// before it.
TEST_F(CloudClientTest, LoginRoutesCarryTheirFieldsAndTheTwoFactorRoad) {
  ASSERT_TRUE(cloud_
                  ->Control("POST", "users",
                            json{{"users",
                                  {{{"id", "u1"},
                                    {"username", "ana@loja.com"},
                                    {"password", "x"},
                                    {"orgId", "org1"},
                                    {"permissions", {{"vendas.dorvesta", true}}},
                                    {"challenge", "TWOFA_REQUIRED"},
                                    {"code", "654321"}}}}})
                  .ok());

  auto refused = client_->Login(Background(), "ana@loja.com", "x", "dev-1");
  ASSERT_FALSE(refused.ok());
  // The message is not unwrapped as it is for registration, so the caller finds TWOFA_REQUIRED
  // inside the raw JSON body.
  EXPECT_EQ(refused.status().message(),
            R"(a nuvem recusou /api/users/login (403): {"message":"TWOFA_REQUIRED"})");
  json sent = cloud_->RequestsTo("/api/users/login");
  ASSERT_EQ(sent.size(), 1u);
  // Login takes no organisation, so the "orgId" in the body comes from the client's SetTerminal.
  EXPECT_EQ(json::parse(sent[0]["body"].get<std::string>()),
            json::parse(
                R"({"username":"ana@loja.com","password":"x","deviceId":"dev-1","orgId":"org1"})"));
  EXPECT_FALSE(sent[0]["headers"].contains("authorization"));

  // Another organisation in the body; the header keeps the client's own.
  (void)client_->LoginInOrg(Background(), "ana@loja.com", "x", "dev-1", "org2");
  // The record is not cleared in this test, so requests pile up by route and the second login is
  // found at index 1.
  sent = cloud_->RequestsTo("/api/users/login");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(json::parse(sent[1]["body"].get<std::string>())["orgId"], "org2");
  EXPECT_EQ(sent[1]["headers"]["org"], "org1");

  auto resent = client_->ResendDeviceCode(Background(), "ana@loja.com", "dev-1");
  ASSERT_TRUE(resent.ok()) << resent.status().message();
  EXPECT_FALSE(resent->msg().empty());
  EXPECT_EQ(json::parse(cloud_->RequestsTo("/api/users/2fa/resend")[0]["body"].get<std::string>()),
            json::parse(R"({"username":"ana@loja.com","deviceId":"dev-1"})"));

  // A wrong code is a plain refusal with status 400, and it must leave the challenge open for the
  // next attempt.
  absl::Status wrong =
      client_->ConfirmDevice(Background(), "ana@loja.com", "000000", "dev-1", "org1");
  EXPECT_EQ(std::string(wrong.message()).rfind("a nuvem recusou /api/users/2fa/confirm (400): ", 0),
            0u);
  ASSERT_TRUE(client_->ConfirmDevice(Background(), "ana@loja.com", "654321", "dev-1", "org1").ok());
  // Index 1, because the attempt with the wrong code is at index 0.
  EXPECT_EQ(
      json::parse(cloud_->RequestsTo("/api/users/2fa/confirm")[1]["body"].get<std::string>()),
      json::parse(
          R"({"username":"ana@loja.com","code":"654321","deviceId":"dev-1","orgId":"org1"})"));

  // The same call that was refused at the start now passes, with the same user and the same device
  // id.
  auto login = client_->Login(Background(), "ana@loja.com", "x", "dev-1");
  ASSERT_TRUE(login.ok()) << login.status().message();
  EXPECT_EQ(login->user_id(), "u1");
  EXPECT_TRUE(login->current_org().permissoes_by_key().at("vendas.dorvesta"));
  // The cloud's token is a JWT whose claims carry the cloud session.
  std::vector<std::string> parts = absl::StrSplit(login->token(), '.');
  // Header, claims and signature. Fatal because parts[1] is read next.
  ASSERT_EQ(parts.size(), 3u);
  std::string claims;
  // JWT parts use the URL-safe base64 alphabet and leave out the padding, which the plain
  // decoder's alphabet would not cover.
  ASSERT_TRUE(absl::WebSafeBase64Unescape(parts[1], &claims));
  EXPECT_FALSE(json::parse(claims).value("sessionId", "").empty());
}

// A POST reaches the cloud once per call, also when the cloud drops every
// kept-alive connection as a request arrives on it: a push or a registration
// sent twice is what the sync must never do.
TEST_F(CloudClientTest, EveryPostGoesOutOnceWhileKeptAliveConnectionsDie) {
  ASSERT_TRUE(cloud_
                  ->Control("POST", "users",
                            json{{"users",
                                  {{{"id", "u1"},
                                    {"username", "ana@loja.com"},
                                    {"password", "x"},
                                    {"orgId", "org1"},
                                    {"permissions", {{"vendas.dorvesta", true}}}}}}})
                  .ok());
  // Done before the connections start dying, since only the token is wanted here, for the
  // registration case.
  auto login = client_->Login(Background(), "ana@loja.com", "x", "dev-1");
  ASSERT_TRUE(login.ok()) << login.status().message();
  const std::string token = login->token();
  // From here on, a request sent over a reused connection gets no answer. A client that reuses
  // connections could not tell whether the POST was processed, and sending it again might
  // duplicate it.
  ASSERT_TRUE(cloud_->Control("POST", "config", json{{"killKeptAlive", true}}).ok());
  struct Case {
    std::string route;
    std::function<absl::Status()> call;
  };
  // The lambdas hold references to the token and the fixture, which is fine as long as they run
  // inside this test. Each returns just the status, so three different answer types fit one
  // signature.
  const std::vector<Case> cases = {
      {std::string(kRoutePush),
       [&] {
         SyncPushRequest push;
         *push.mutable_device_info() = Device();
         push.add_pedidos()->set_local_id("A1-00001");
         return client_->Push(Background(), push).status();
       }},
      {std::string(kRouteRegisterDevice),
       [&] {
         RegisterDeviceRequest reg;
         *reg.mutable_device_info() = Device();
         reg.set_org_id("org1");
         reg.set_device_secret("segredo-1");
         return client_->RegisterDevice(Background(), token, reg).status();
       }},
      {std::string(kRouteLogin),
       [&] { return client_->Login(Background(), "ana@loja.com", "x", "dev-1").status(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    ASSERT_TRUE(cloud_->Control("DELETE", "requests").ok());
    // More than one call is needed, because the first could pass on a new connection and only the
    // following ones would have a kept-alive connection to reuse.
    constexpr int kCalls = 4;
    for (int i = 0; i < kCalls; ++i) {
      absl::Status st = c.call();
      // Success is required too: a client that avoided duplicates by letting calls fail on dead
      // connections would not pass.
      EXPECT_TRUE(st.ok()) << st.message();
    }
    // Compared for equality: a fifth request would mean a hidden resend, and fewer than four that
    // a call succeeded without reaching the cloud.
    EXPECT_EQ(cloud_->RequestsTo(c.route).size(), static_cast<size_t>(kCalls));
  }
}

}  // namespace
}  // namespace dv::sync
