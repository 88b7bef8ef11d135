// The stand-in cloud, driven over HTTP as the terminal and the tests drive it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "tools/fakecloud/testing/fake_cloud_process.h"

namespace dv::fakecloud {
namespace {

using nlohmann::json;
using testing::FakeCloudProcess;
using testing::Reply;

const std::map<std::string, std::string> kTerminal = {{"Authorization", "Terminal segredo-1"},
                                                      {"Org", "org1"}};

// GoogleTest builds a new fixture object for every TEST_F, so SetUp runs again each time and no
// test may rely on what another one pushed or scripted.
class FakeCloudTest : public ::testing::Test {
 protected:
  // ASSERT works here because SetUp returns void. A fatal failure in it makes GoogleTest skip the
  // test body, so the tests can use cloud_ without checking it for null.
  void SetUp() override {
    auto p = FakeCloudProcess::Start();
    ASSERT_TRUE(p.ok()) << p.status().message();
    cloud_ = std::move(*p);
    // The seeded prefix A1 and series 1 are relied on later: the registration test expects the
    // next terminal to get A2 and 2, and the push test sends a note of series 1.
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
  }

  // Sends as dev-1 unless told otherwise; pass {} to send no credential, as the administration and
  // login calls do. EXPECT is used because ASSERT needs a void function, so a transport failure is
  // recorded and the caller goes on with a default Reply.
  Reply Post(const std::string& path, const json& body,
             const std::map<std::string, std::string>& headers = kTerminal) {
    auto r = cloud_->Send("POST", path, body.dump(), headers);
    EXPECT_TRUE(r.ok()) << r.status().message();
    return r.ok() ? *r : Reply{};
  }

  std::unique_ptr<FakeCloudProcess> cloud_;
};

TEST_F(FakeCloudTest, HealthAnswersAndServesOnlyLoopback) {
  auto r = cloud_->Send("GET", "/api/health");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 200);
  EXPECT_GT(cloud_->port(), 0);
  // rfind with start position 0 can only match at the very beginning, so this is a "starts with"
  // test.
  EXPECT_EQ(cloud_->url().rfind("http://127.0.0.1:", 0), 0u);
}

// Uses plain TEST since no running cloud is needed. Both addresses parse correctly but are not
// loopback, so the program leaves through its usage error before it opens a socket. If it accepted
// one, it would go on serving and std::system would not return.
TEST(FakeCloudProgram, RefusesAddressesOutsideLoopback) {
  for (const char* host : {"0.0.0.0", "::"}) {
    int rc = std::system(
        (dv::fakecloud::testing::FakeCloudBinary() + " --port 0 --host " + host + " 2>/dev/null")
            .c_str());
    // std::system returns a wait status, not the exit code; WEXITSTATUS has a meaning only once
    // WIFEXITED holds.
    ASSERT_TRUE(WIFEXITED(rc)) << host;
    EXPECT_EQ(WEXITSTATUS(rc), 2) << host;
  }
}

TEST_F(FakeCloudTest, TerminalRoutesCheckTheCredentialAndTheTerminalState) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> headers;
    std::string state;  // set before the call; "" keeps active
    int status;
    std::string body_has;
  };
  // The rows run in order against one cloud. "deactivated" leaves dev-1 switched off, and "active
  // again" passes only because it reactivates the terminal first, so new rows that need an active
  // terminal must not go between the two. Credential problems give 401, while a known but inactive
  // terminal gives 403.
  std::vector<Case> cases = {
      {"no credential", {{"Org", "org1"}}, "", 401, "credencial"},
      {"wrong credential", {{"Authorization", "Terminal outro"}}, "", 401, "credencial"},
      {"bearer is not a terminal credential",
       {{"Authorization", "Bearer segredo-1"}},
       "",
       401,
       "credencial"},
      {"other organisation",
       {{"Authorization", "Terminal segredo-1"}, {"Org", "org2"}},
       "",
       401,
       "organização"},
      {"deactivated", kTerminal, "deactivate", 403, "Terminal desativado"},
      {"active again", kTerminal, "reactivate", 200, ""},
  };
  for (const auto& c : cases) {
    // The state word is the last part of the administration route, so it must be the name of an
    // existing one, such as "deactivate".
    if (!c.state.empty()) {
      ASSERT_EQ(Post("/api/sync/terminals/" + c.state, json{{"id", "dev-1"}}, {}).status, 200)
          << c.name;
    }
    Reply r =
        Post("/api/sync/check-device", json{{"deviceInfo", {{"deviceId", "dev-1"}}}}, c.headers);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    // An empty body_has is found at position 0, so the row for the active terminal checks the
    // status alone.
    EXPECT_NE(r.body.find(c.body_has), std::string::npos) << c.name << ": " << r.body;
  }
}

TEST_F(FakeCloudTest, LoginRegistrationAndAuthorization) {
  ASSERT_TRUE(
      cloud_
          ->Control("POST", "users",
                    json{{"users",
                          {{{"id", "u1"},
                            {"username", "ana@loja.com"},
                            {"password", "x"},
                            {"orgId", "org1"},
                            {"permissions", {{"vendas.dorvesta", true}, {"caixa.sangria", false}}},
                            {"credentialVersion", "3"}}}}})
          .ok());
  // Must come before the registration below: in this mode a new terminal has to wait for
  // authorization instead of working at once.
  ASSERT_TRUE(cloud_->Control("POST", "config", json{{"registrationMode", "pending"}}).ok());

  EXPECT_EQ(
      Post("/api/users/login", json{{"username", "ana@loja.com"}, {"password", "y"}}, {}).status,
      401);
  Reply login = Post("/api/users/login", json{{"username", "Ana@Loja.com"}, {"password", "x"}}, {});
  ASSERT_EQ(login.status, 200) << login.body;
  json answer = login.Json();
  EXPECT_EQ(answer["currentOrg"]["permissoesByKey"]["vendas.dorvesta"], true);
  // The text form names just the granted permissions: caixa.sangria was seeded as false and is
  // left out, while permissoesByKey is keyed by permission.
  EXPECT_EQ(answer["currentOrg"]["permissoes"], "vendas.dorvesta");
  std::string token = answer["token"];
  EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2) << "a JWT has three parts";

  json reg = {{"deviceInfo", {{"deviceName", "Caixa 2"}}},
              {"orgId", "org1"},
              {"deviceSecret", "segredo-2"}};
  EXPECT_EQ(Post("/api/sync/register-device", reg, {}).status, 401) << "no login token";
  // The login token travels in its own Token header; Authorization is kept for the terminal
  // secret.
  Reply pending = Post("/api/sync/register-device", reg, {{"Token", token}});
  ASSERT_EQ(pending.status, 200) << pending.body;
  EXPECT_EQ(pending.Json()["pendingAuthorization"], true);
  // The cloud chooses the id at registration, and the authorize call further down needs it.
  std::string id = pending.Json()["deviceId"];
  EXPECT_FALSE(pending.Json().contains("sequencePrefix"));

  // The deviceSecret sent at registration becomes the terminal's credential. There is no Org
  // header here, and the calls are still served, so the secret alone identifies the terminal.
  const std::map<std::string, std::string> second = {{"Authorization", "Terminal segredo-2"}};
  Reply waiting = Post("/api/sync/check-device", json::object(), second);
  // 403 and not 401: the secret is already known, but the terminal may not work yet.
  EXPECT_EQ(waiting.status, 403);
  EXPECT_NE(waiting.body.find("Terminal aguardando autorização"), std::string::npos);

  ASSERT_EQ(Post("/api/sync/terminals/authorize", json{{"id", id}}, {}).status, 200);
  Reply checked = Post("/api/sync/check-device",
                       json{{"sessoes", {{{"userId", "u1"}, {"sessionId", "s1"}}}}}, second);
  ASSERT_EQ(checked.status, 200) << checked.body;
  EXPECT_EQ(checked.Json()["sequencePrefix"], "A2") << "A1 is taken by the seeded terminal";
  // Series follow the same rule as prefixes: dev-1 holds 1, so this terminal gets 2.
  EXPECT_EQ(checked.Json()["nfceSeries"], 2);
  EXPECT_EQ(checked.Json()["sessoes"][0]["vigente"], true);

  Reply users = Post("/api/sync/users", json{{"userIds", {"u1", "u9"}}}, second);
  ASSERT_EQ(users.status, 200);
  // Comparing the whole answer also proves that the unknown user u9 is left out without an error.
  // Unlike the login text, permissionsByKey keeps the permission that is false.
  EXPECT_EQ(users.Json(), json::parse(R"({"users":[{"userId":"u1","credentialVersion":"3",
      "permissionsByKey":{"vendas.dorvesta":true,"caixa.sangria":false}}]})"));
}

TEST_F(FakeCloudTest, PushIsIdempotentAndFeedsThePull) {
  // A fixed clock makes the stored and returned times predictable; the cursors below are chosen
  // around this instant.
  ASSERT_TRUE(cloud_->Control("POST", "clock", json{{"now", "2030-01-02T03:04:05Z"}}).ok());
  // The extra pair of braces around each document makes an array of one object. An order is known
  // by its localId (A1-00001, not loc-1), while a note is known by its id, which comes back as
  // localId in its verdict.
  json push = {{"pedidos", {{{"id", "loc-1"}, {"localId", "A1-00001"}, {"total", 10}}}},
               {"nfes",
                {{{"id", "nf-1"},
                  {"numero", 7},
                  {"tipo", "nfce"},
                  {"situacao", "PENDENTE"},
                  {"formaEmissao", "cont"},
                  {"serie", 1}}}},
               {"movimentosCaixa", {{{"id", "mv-1"}}}}};
  Reply first = Post("/api/sync/push", push);
  ASSERT_EQ(first.status, 200) << first.body;
  json a = first.Json();
  EXPECT_EQ(a["results"][0]["localId"], "A1-00001");
  EXPECT_EQ(a["results"][0]["status"], "SYNC_STATUS_SYNCED");
  EXPECT_EQ(a["nfes"][0]["localId"], "nf-1");
  EXPECT_EQ(a["movimentosCaixa"][0]["status"], "SYNC_STATUS_SYNCED");
  // One order, one note and one cash movement: 1 + 1 + 1 = 3.
  EXPECT_EQ(a["syncedCount"], 3);

  // The same batch again (a push that timed out on the terminal's side).
  ASSERT_TRUE(cloud_->Control("POST", "clock", json{{"now", "2030-01-02T03:05:00Z"}}).ok());
  Reply again = Post("/api/sync/push", push);
  // The repeated order must keep its cloudId; a new one would mean that a retry creates a second
  // document.
  EXPECT_EQ(again.Json()["results"][0]["cloudId"], a["results"][0]["cloudId"]);
  auto state = cloud_->Control("GET", "state");
  ASSERT_TRUE(state.ok());
  EXPECT_EQ((*state)["pedidos"].size(), 1u);
  // The clock has moved to 03:05:00, yet the stored time stays 03:04:05. A new time on an
  // unchanged document would send it again to terminals whose cursor had passed it.
  EXPECT_EQ((*state)["pedidos"]["A1-00001"]["updatedAt"], "2030-01-02T03:04:05Z")
      << "unchanged: no new time";

  // Pull from the cursor: inclusive, so a document at the cursor comes back.
  Reply pull =
      Post("/api/sync/pull", json{{"lastSyncedAt", "2030-01-02T03:04:05Z"}, {"limit", 100}});
  ASSERT_EQ(pull.status, 200);
  json p = pull.Json();
  EXPECT_EQ(p["pedidos"][0]["localId"], "A1-00001");
  EXPECT_EQ(p["nfes"][0]["id"], "nf-1");
  // The server time is the clock at the moment of the pull, not the time of the newest document.
  EXPECT_EQ(p["serverTimestamp"], "2030-01-02T03:05:00Z");
  // When nothing is left the field is absent, not false, so test for its presence.
  EXPECT_FALSE(p.contains("hasMore"));
  EXPECT_FALSE(p.contains("comandos")) << "commands only when asked";

  // A later cursor sees nothing.
  Reply later = Post("/api/sync/pull", json{{"lastSyncedAt", "2030-01-02T03:04:06Z"}});
  EXPECT_FALSE(later.Json().contains("pedidos"));
}

// Each case takes a note that would be accepted and spoils one field, so the refusal can be traced
// to that field. The request itself still returns JSON with a verdict per note.
TEST_F(FakeCloudTest, PushRefusesNotesThatAreNoPendingContingencyNfce) {
  const std::string semSerie =
      "NFC-e do Dorvesta sem série do terminal. Defina a série do terminal em Vendas > Caixas "
      "instalados.";
  const std::string soPendente =
      "A nota do Dorvesta só é aceita como NFC-e pendente em contingência, para a transmissão ser "
      "feita pelo sistema.";
  // The valid note: a pending NFC-e issued in contingency with a series. It has no protocolo, so
  // the last case adds a field where the others replace one.
  json boa = {{"tipo", "nfce"}, {"situacao", "PENDENTE"}, {"formaEmissao", "cont"}, {"serie", 1}};
  struct Caso {
    const char* campo;
    json valor;
    std::string erro;
  } casos[] = {
      {"serie", 0, semSerie},
      {"tipo", "nfe", soPendente},
      {"situacao", "DIGITADA", soPendente},
      {"formaEmissao", "nor", soPendente},
      {"protocolo", "135240000000001", soPendente},
  };
  int n = 0;
  for (const Caso& c : casos) {
    json nota = boa;
    // Distinct ids, nf-1 to nf-5, keep one case from being mistaken for a repeat of another.
    nota["id"] = "nf-" + std::to_string(++n);
    nota[c.campo] = c.valor;
    json a = Post("/api/sync/push", json{{"nfes", {nota}}}).Json();
    EXPECT_EQ(a["nfes"][0]["status"], "SYNC_STATUS_ERROR") << c.campo;
    EXPECT_EQ(a["nfes"][0]["errorMessage"], c.erro) << c.campo;
  }
  // The key itself must be missing, so this has to run before the good note below is pushed.
  EXPECT_FALSE(cloud_->Control("GET", "state")->at("records").contains("nfes"))
      << "refused notes are not kept";
  // The unspoiled note must pass; otherwise the refusals above could have had some other cause.
  json nota = boa;
  nota["id"] = "nf-ok";
  EXPECT_EQ(Post("/api/sync/push", json{{"nfes", {nota}}}).Json()["nfes"][0]["status"],
            "SYNC_STATUS_SYNCED");
}

// All five orders share one updatedAt, so the time alone cannot order them or split them into
// pages. With limit 2 the first page holds A1-00001 and A1-00002 and reports hasMore.
TEST_F(FakeCloudTest, PullPagesThroughTiesWithoutLosingDocuments) {
  json docs = json::array();
  for (int i = 1; i <= 5; ++i) {
    docs.push_back(
        {{"localId", "A1-0000" + std::to_string(i)}, {"updatedAt", "2030-01-02T03:04:05Z"}});
  }
  ASSERT_TRUE(cloud_->Control("POST", "pedidos", json{{"pedidos", docs}}).ok());
  Reply page = Post("/api/sync/pull", json{{"limit", 2}});
  json p = page.Json();
  ASSERT_EQ(p["pedidos"].size(), 2u);
  EXPECT_EQ(p["hasMore"], true);
  EXPECT_EQ(p["pedidos"][1]["localId"], "A1-00002");
  // Same cursor, bigger page: every tied document is there.
  Reply all = Post("/api/sync/pull", json{{"lastSyncedAt", "2030-01-02T03:04:05Z"}, {"limit", 10}});
  // The cursor equals the shared time, so a strict "later than" comparison would return 0
  // documents here instead of 5.
  EXPECT_EQ(all.Json()["pedidos"].size(), 5u);
}

TEST_F(FakeCloudTest, ScriptedVerdictsAndDroppedVerdicts) {
  // A scripted verdict is matched by kind and key: the localId for orders, the id for notes. Here
  // one push gets a conflict and an error.
  ASSERT_TRUE(
      cloud_
          ->Control(
              "POST", "verdicts",
              json{{"verdicts",
                    {{{"kind", "pedidos"}, {"key", "A1-00002"}, {"status", "SYNC_STATUS_CONFLICT"}},
                     {{"kind", "nfes"},
                      {"key", "nf-9"},
                      {"status", "SYNC_STATUS_ERROR"},
                      {"errorMessage", "rejeição 539"}}}}})
          .ok());
  Reply r = Post("/api/sync/push",
                 json{{"pedidos", {{{"localId", "A1-00002"}}}}, {"nfes", {{{"id", "nf-9"}}}}});
  json a = r.Json();
  EXPECT_EQ(a["results"][0]["status"], "SYNC_STATUS_CONFLICT");
  EXPECT_EQ(a["conflictCount"], 1);
  // nf-9 has none of the fields a note needs, yet the scripted message comes back, so the script
  // wins over the usual check of notes.
  EXPECT_EQ(a["nfes"][0]["errorMessage"], "rejeição 539");
  EXPECT_FALSE(cloud_->Control("GET", "state")->at("records").contains("nfes"))
      << "a refused note is not kept";

  ASSERT_TRUE(
      cloud_
          ->Control("POST", "faults",
                    json{{"faults",
                          {{{"route", "/api/sync/push"}, {"dropVerdicts", true}, {"times", 1}}}}})
          .ok());
  Reply dropped = Post("/api/sync/push", json{{"pedidos", {{{"localId", "A1-00003"}}}}});
  // The answer is an empty object with no verdicts, though the order was stored: what a terminal
  // would see if the cloud took its push but did not confirm it.
  EXPECT_EQ(dropped.Json(), json::object());
  EXPECT_EQ(cloud_->Control("GET", "state")->at("pedidos").count("A1-00003"), 1u)
      << "stored all the same";
  Reply next = Post("/api/sync/push", json{{"pedidos", {{{"localId", "A1-00004"}}}}});
  EXPECT_TRUE(next.Json().contains("results")) << "the fault ran out";

  // The push taken, then the connection closed with nothing: the answer is
  // lost, the records are kept, until the fault is cleared.
  ASSERT_TRUE(
      cloud_
          ->Control("POST", "faults",
                    json{{"faults",
                          {{{"route", "/api/sync/push"}, {"afterApply", true}, {"close", true}}}}})
          .ok());
  // The fault has no times, so it hits both pushes. The second sends the same order with another
  // situacao, which shows that a lost answer does not stop a later change from being stored.
  for (const char* situacao : {"FECHADO", "CANCELADO"}) {
    auto lost = cloud_->Send(
        "POST", "/api/sync/push",
        json{{"pedidos", {{{"localId", "A1-00005"}, {"situacao", situacao}}}}}.dump(), kTerminal);
    // How the client reports a closed connection is left open; just a normal 200 would be wrong.
    EXPECT_FALSE(lost.ok() && lost->status == 200) << situacao;
    EXPECT_EQ(cloud_->Control("GET", "state")->at("pedidos")["A1-00005"]["situacao"], situacao);
  }
  ASSERT_TRUE(cloud_->Control("DELETE", "faults").ok());
  EXPECT_TRUE(Post("/api/sync/push", json{{"pedidos", {{{"localId", "A1-00005"}}}}})
                  .Json()
                  .contains("results"));
}

TEST_F(FakeCloudTest, FaultsAnswerTheirStatusBodyAndDelay) {
  // Both faults name the same route and last for one request each. They are used in the order
  // given: the first GET gets the 302, the second gets the delay.
  ASSERT_TRUE(cloud_
                  ->Control("POST", "faults",
                            json{{"faults",
                                  {{{"route", "/api/health"},
                                    {"status", 302},
                                    {"body", "ver outro"},
                                    {"times", 1}},
                                   {{"route", "/api/health"}, {"delayMs", 300}, {"times", 1}}}}})
                  .ok());
  auto moved = cloud_->Send("GET", "/api/health");
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->body, "ver outro");
  // A steady clock is not moved by changes to the system time, so the measured delay cannot come
  // out too short for that reason.
  auto start = std::chrono::steady_clock::now();
  auto slow = cloud_->Send("GET", "/api/health");
  // A fault with a delay but no status slows the request and leaves the normal answer in place.
  EXPECT_EQ(slow->status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  ASSERT_TRUE(cloud_
                  ->Control("POST", "faults",
                            json{{"faults", {{{"route", "/api/health"}, {"status", 500}}}}})
                  .ok());
  EXPECT_EQ(cloud_->Send("GET", "/api/health")->status, 500);
  EXPECT_EQ(cloud_->Send("GET", "/api/health")->status, 500) << "no times: until cleared";
  ASSERT_TRUE(cloud_->Control("DELETE", "faults").ok());
  EXPECT_EQ(cloud_->Send("GET", "/api/health")->status, 200);

  json requests = cloud_->RequestsTo("/api/health");
  // The redirect, the slow answer, two 500s and the last 200 make five: requests answered by a
  // fault are recorded too.
  EXPECT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0]["method"], "GET");
}

TEST_F(FakeCloudTest, MasterDataPagesByIdSinceAndUnsupportedTypes) {
  ASSERT_TRUE(cloud_->Control("POST", "config", json{{"masterDataPageSize", 2}}).ok());
  json entities = json::array();
  // Added out of order on purpose, so that p-1 and p-2 on the first page prove sorting by id and
  // not by insertion.
  for (const char* id : {"p-3", "p-1", "p-2"}) {
    entities.push_back({{"type", "pessoa"},
                        {"id", id},
                        {"data", {{"id", id}}},
                        {"updatedAt", "2030-01-01T00:00:00Z"}});
  }
  entities.push_back({{"type", "pessoa"},
                      {"id", "p-4"},
                      {"data", {{"id", "p-4"}}},
                      {"updatedAt", "2030-01-03T00:00:00Z"},
                      {"deleted", true}});
  entities.push_back({{"type", "produto"}, {"id", "x-1"}, {"data", {{"id", "x-1"}}}});
  ASSERT_TRUE(cloud_->Control("POST", "master-data", json{{"entities", entities}}).ok());

  json first = Post("/api/sync/master-data", json{{"entityTypes", {"pessoa"}}}).Json();
  ASSERT_EQ(first["entities"].size(), 2u);
  EXPECT_EQ(first["entities"][0]["entityId"], "p-1");
  // jsonData is a string holding serialized JSON, not a nested object, so a reader must parse it a
  // second time.
  EXPECT_EQ(first["entities"][0]["jsonData"], R"({"id":"p-1"})");
  EXPECT_EQ(first["hasMore"], true);
  // afterId is exclusive: after p-2 come p-3 and p-4. They fill the page of 2 exactly, and hasMore
  // is still absent because nothing follows.
  json second =
      Post("/api/sync/master-data", json{{"entityTypes", {"pessoa"}}, {"afterId", "p-2"}}).Json();
  ASSERT_EQ(second["entities"].size(), 2u);
  // Deleted records are sent with a mark instead of being left out, so a terminal can learn of the
  // deletion.
  EXPECT_EQ(second["entities"][1]["deleted"], true);
  EXPECT_FALSE(second.contains("hasMore"));
  json since = Post("/api/sync/master-data",
                    json{{"entityTypes", {"pessoa"}}, {"since", "2030-01-02T00:00:00Z"}})
                   .Json();
  // p-1 to p-3 date from 1 January, before the cursor of 2 January; only p-4, from 3 January,
  // remains.
  ASSERT_EQ(since["entities"].size(), 1u);
  EXPECT_EQ(since["entities"][0]["entityId"], "p-4");

  ASSERT_TRUE(cloud_->Control("POST", "master-data/unsupported", json{{"types", {"lote"}}}).ok());
  Reply refused = Post("/api/sync/master-data", json{{"entityTypes", {"lote"}}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("Tipo de cadastro não suportado"), std::string::npos);
}

TEST_F(FakeCloudTest, AdministrationChangesWhatTheTerminalSees) {
  // Last numbers are keyed by series, written as text. Once dev-1 is moved to series 4,
  // check-device must report 120.
  ASSERT_TRUE(
      cloud_
          ->Control("POST", "config", json{{"nfceLastNumbers", {{"4", 120}}}, {"environment", "p"}})
          .ok());
  ASSERT_EQ(
      Post("/api/sync/terminals/nfce-series", json{{"id", "dev-1"}, {"nfceSeries", 4}}, {}).status,
      200);
  ASSERT_EQ(Post("/api/sync/terminals/update",
                 json{{"id", "dev-1"}, {"name", "Caixa Loja"}, {"sequencePrefix", "B7"}}, {})
                .status,
            200);
  // The body is empty, so the terminal is found by its credential and the answer shows the
  // administration changes made above.
  json c = Post("/api/sync/check-device", json::object()).Json();
  EXPECT_EQ(c,
            json::parse(
                R"({"environment":"p","nfceSeries":4,"nfceLastNumber":120,"deviceName":"Caixa Loja",
                               "sequencePrefix":"B7"})"));
  json list = Post("/api/sync/terminals/list", json{{"main", "loja"}}, {}).Json();
  ASSERT_EQ(list["terminals"].size(), 1u);
  EXPECT_EQ(list["terminals"][0]["id"], "dev-1");
  // An unknown id gives 404 below, whereas this terminal exists but is in the wrong state, hence
  // 400.
  EXPECT_EQ(Post("/api/sync/terminals/authorize", json{{"id", "dev-1"}}, {}).status, 400)
      << "not waiting";
  EXPECT_EQ(Post("/api/sync/terminals/deactivate", json{{"id", "nada"}}, {}).status, 404);

  // The terminal changes its own series here: the request carries its credential and no id.
  json series = Post("/api/sync/own-nfce-series", json{{"nfceSeries", 5}}).Json();
  EXPECT_EQ(series, json::parse(R"({"nfceSeries":5})"));
}

}  // namespace
}  // namespace dv::fakecloud
