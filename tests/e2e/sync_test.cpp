// The sync engine end to end: the real terminal program against the
// stand-in cloud, and the crash test that kills a selling, syncing process at
// random moments.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "apps/pdv/testing/rotas.h"
#include "apps/sync/device/queue.h"
#include "db/sqlite.h"
#include "gtest/gtest.h"
#include "tests/support/comum.h"
#include "tests/support/crash_loop.h"
#include "tests/support/loja_da_nuvem.h"
#include "tests/support/process.h"
#include "tools/fakecloud/testing/fake_cloud_process.h"

namespace dv::testing {
namespace {
using pdv::testing::Reply;

using namespace dv::pdv::testing;
using json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

void RegisterTerminal(fakecloud::testing::FakeCloudProcess& cloud) {
  ASSERT_TRUE(CadastraCaixa(cloud).ok());
}

std::string StateValue(const std::string& db_path, const std::string& key) {
  auto db = db::Sqlite::Open(db_path);
  if (!db.ok()) return "?";
  auto rows = (*db)->QueryAll("SELECT value FROM sync_state WHERE key = ?", {key});
  if (!rows.ok() || rows->empty()) return "";
  return std::get<std::string>((*rows)[0][0]);
}

// The terminal program, registered with the stand-in cloud, wires its login
// to the sync manager: queued records go up, master data comes down and
// refreshes the operators, single session and deactivation reach the login.
TEST(SyncE2eTest, TerminalSyncsAndTheLoginFollowsTheCloud) {
  auto c = fakecloud::testing::FakeCloudProcess::Start();
  ASSERT_TRUE(c.ok()) << c.status();
  auto& cloud = **c;
  RegisterTerminal(cloud);
  ASSERT_TRUE(cloud
                  .Control("POST", "users",
                           {{"users",
                             nlohmann::json::array({OperadorDaLoja("u1", "ana@loja.com", "Ana")})}})
                  .ok());
  ASSERT_TRUE(
      cloud
          .Control(
              "POST", "master-data",
              {{"entities",
                {{{"type", "produto"}, {"id", "p1"}, {"data", {{"id", "p1"}, {"nome", "Café"}}}},
                 {{"type", "org"},
                  {"id", "org1"},
                  {"data", {{"id", "org1"}, {"name", "Loja Um"}}}}}}})
          .ok());
  ASSERT_TRUE(cloud.Control("POST", "config", {{"sessaoUnica", true}}).ok());

  TempDir dir;
  std::filesystem::create_directories(dir.path() + "/data");
  dir.Write("data/device.json", json{{"deviceId", "dev-1"},
                                     {"deviceName", "Caixa 1"},
                                     {"sequencePrefix", "A1"},
                                     {"orgId", "org1"},
                                     {"environment", "h"},
                                     {"cloudUrl", cloud.url()},
                                     {"segredo", kSecret},
                                     {"serieNfce", 1}}
                                    .dump());
  const std::string db_path = dir.path() + "/data/dorvesta.db";
  {
    // Records queued by an earlier run that never reached the cloud.
    auto db = *db::Sqlite::Open(db_path);
    sync::Queue q(db);
    Context ctx;
    ASSERT_TRUE(q.Initialize(ctx).ok());
    ASSERT_TRUE(
        q.Enqueue(ctx, "pedido", "A1-00001", "create", R"({"localId":"A1-00001","tipo":"ped"})")
            .ok());
    ASSERT_TRUE(
        q.Enqueue(ctx, "movimentoCaixa", "m-1", "create", R"({"id":"m-1","valor":5})").ok());
    // One was mid-send when that run ended.
    ASSERT_TRUE(db->Exec("UPDATE sync_queue SET status = 'syncing' WHERE entity_id = 'm-1'").ok());
    // Another was rejected by that version after failed sends, though the
    // cloud never refused it: the start puts it back on its way.
    ASSERT_TRUE(
        q.Enqueue(
             ctx, "nfe", "nf-1", "create",
             R"({"id":"nf-1","tipo":"nfce","situacao":"PENDENTE","formaEmissao":"cont","serie":1})")
            .ok());
    ASSERT_TRUE(db->Exec("UPDATE sync_queue SET status = 'rejected', retry_count = 3, "
                         "error_message = 'sem resposta da nuvem após 3 tentativas: erro de "
                         "conexão com a nuvem em /api/sync/push: Server returned nothing' WHERE "
                         "entity_id = 'nf-1'")
                    .ok());
    ASSERT_TRUE(db->Exec("DELETE FROM sync_state").ok());
  }
  std::string config =
      dir.Write("config_dorvesta.yaml", "env: homolog\npdv:\n  cloud_url: " + cloud.url() +
                                            "\n  org_id: org1\nsecurity:\n  jwt:\n    token: "
                                            "chave-de-sessao-do-teste-de-sincronizacao-0123\n");
  Process::Options opts = TerminalOptions(dir.path(), config, 0, 0);
  Process pdv(opts);
  ASSERT_TRUE(pdv.WaitForOutput("HTTP server listening on port", seconds(30))) << pdv.Output();
  const int http = pdv.ListeningPort("HTTP");
  auto login = [&] {
    return Http(http, "POST", "/api/users/login",
                json{{"username", "ana@loja.com"}, {"password", kPassword}}.dump());
  };
  // The organisation comes from the synced master data, not there yet (the
  // login starts a sync cycle of its own).
  Reply before = Http(http, "POST", "/api/posto/pista/pareia", "{}");
  EXPECT_EQ(before.status, 412) << before.body;
  EXPECT_EQ(JsonOf(before)["message"], "a organização ainda não foi sincronizada neste computador");
  Reply first = login();
  ASSERT_EQ(first.status, 200) << first.body;

  // The first probe finds the cloud: a cycle pushes the queue, loads master
  // data and refreshes the operators.
  ASSERT_TRUE(Eventually(
      [&] {
        json s = cloud.Control("GET", "state").value();
        return s["pedidos"].contains("A1-00001") &&
               s["records"]["movimentosCaixa"].contains("m-1") &&
               s["records"]["nfes"].contains("nf-1");
      },
      seconds(60)))
      << pdv.Output();
  ASSERT_TRUE(Eventually([&] { return !cloud.RequestsTo("/api/sync/users").empty(); }, seconds(30)))
      << pdv.Output();
  EXPECT_EQ(StateValue(db_path, "sessao_unica"), "1");
  Reply after = Http(http, "POST", "/api/posto/pista/pareia", "{}");
  EXPECT_NE(JsonOf(after).value("message", ""),
            "a organização ainda não foi sincronizada neste computador")
      << after.body;
  EXPECT_FALSE(StateValue(db_path, "last_master_data_at").empty());
  {
    auto db = *db::Sqlite::Open(db_path);
    auto rows =
        db->QueryAll("SELECT doc FROM \"org_org1\" WHERE collection = 'produto' AND id = 'p1'");
    ASSERT_TRUE(rows.ok() && rows->size() == 1);
    auto statuses = db->QueryAll("SELECT DISTINCT status FROM sync_queue");
    ASSERT_EQ(statuses->size(), 1u);
    EXPECT_EQ(std::get<std::string>((*statuses)[0][0]), "synced");
  }
  // Single session: the earlier token gives way to a new login.
  std::string old_token = JsonOf(first)["token"];
  Reply second = login();
  ASSERT_EQ(second.status, 200) << second.body;
  Reply stale = Http(http, "GET", "/api/auth/login-data/org1", "", {"token: " + old_token});
  EXPECT_EQ(stale.status, 401) << stale.body;

  // Once the manager has probed, its verdict decides: with the health path
  // failing, the login goes to the stored credential without asking the
  // cloud, although the cloud's login route would still answer.
  ASSERT_TRUE(
      cloud.Control("POST", "faults", {{"faults", {{{"route", "/api/health"}, {"status", 500}}}}})
          .ok());
  ASSERT_TRUE(pdv.WaitForOutput("Conexão com a nuvem perdida", seconds(40))) << pdv.Output();
  size_t cloud_logins = cloud.RequestsTo("/api/users/login").size();
  Reply offline = login();
  EXPECT_EQ(offline.status, 200) << offline.body;
  EXPECT_EQ(cloud.RequestsTo("/api/users/login").size(), cloud_logins);
  ASSERT_TRUE(cloud.Control("DELETE", "faults").ok());

  // Deactivated in the cloud: the next check blocks logins and wipes the
  // stored credentials.
  ASSERT_TRUE(cloud.Send("POST", "/api/sync/terminals/deactivate", R"({"id":"dev-1"})").ok());
  ASSERT_TRUE(
      Eventually([&] { return StateValue(db_path, "terminal_desativado") == "1"; }, seconds(60)))
      << pdv.Output();
  Reply refused = login();
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ(JsonOf(refused)["message"], "Este computador foi desativado para o Dorvesta");
  {
    auto db = *db::Sqlite::Open(db_path);
    EXPECT_EQ(std::get<int64_t>((*db->QueryAll("SELECT COUNT(*) FROM pdv_credencial"))[0][0]), 0);
  }
  pdv.Signal(SIGTERM);
  auto code = pdv.Wait(seconds(20));
  ASSERT_TRUE(code.has_value()) << pdv.Output();
  EXPECT_EQ(*code, 0);
  EXPECT_NE(pdv.Output().find("Gerenciador de sincronização parado"), std::string::npos);
}

int Rounds() {
  const char* env = std::getenv("DV_CRASH_ROUNDS");
  return env && *env ? std::atoi(env) : 6;
}

// A process that sells, cancels and syncs is killed at random moments, in
// every other round with a cloud that takes each push and loses its answer;
// after it has drained its queue, the cloud holds every sale once in its
// final state, nothing was rejected and no number repeats.
TEST(SyncCrashTest, KilledAtRandomNothingLostNothingTwice) {
  auto c = fakecloud::testing::FakeCloudProcess::Start();
  ASSERT_TRUE(c.ok()) << c.status();
  auto& cloud = **c;
  RegisterTerminal(cloud);
  TempDir dir;
  const std::string db_path = dir.path() + "/caixa.db";
  const std::string driver = BinaryDir() + "/tests/sync_crash_driver";
  auto run = [&](const std::string& mode, int round) {
    Process::Options opts;
    opts.program = driver;
    opts.args = {db_path, cloud.url(), mode};
    opts.output_file = dir.path() + "/driver-" + mode + "-" + std::to_string(round) + ".log";
    return std::make_unique<Process>(opts);
  };
  CrashLoopOptions options;
  options.rounds = Rounds();
  options.min_run = milliseconds(30);
  options.max_run = milliseconds(1200);
  options.ready = [](Process& p) { return p.WaitForOutput("pronto", seconds(20)); };
  CrashLoop loop(options);
  std::string failure = loop.Run([&](int round) {
    EXPECT_TRUE(cloud.Control("DELETE", "faults").ok());
    if (round % 2 == 0) {
      EXPECT_TRUE(
          cloud
              .Control("POST", "faults",
                       {{"faults",
                         {{{"route", "/api/sync/push"}, {"afterApply", true}, {"close", true}}}}})
              .ok());
    }
    return run("work", round);
  });
  ASSERT_EQ(failure, "");
  ASSERT_TRUE(cloud.Control("DELETE", "faults").ok());

  auto drain = run("drain", 0);
  auto code = drain->Wait(seconds(120));
  ASSERT_TRUE(code.has_value());
  ASSERT_EQ(*code, 0) << drain->Output() << " seed " << loop.seed();

  auto db = *db::Sqlite::Open(db_path);
  // Local numbers: 1..N with no gap and no repeat (a killed transaction
  // takes its number back with it).
  auto docs = *db->QueryAll(
      "SELECT json_extract(doc, '$.localId'), json_extract(doc, '$.obs'), json_extract(doc, "
      "'$.situacao') FROM \"org_org1\" WHERE collection = 'venda_pedido' ORDER BY 1");
  ASSERT_FALSE(docs.empty()) << "seed " << loop.seed();
  json state = cloud.Control("GET", "state").value();
  for (size_t i = 0; i < docs.size(); ++i) {
    char want[32];
    std::snprintf(want, sizeof want, "A1-%05zu", i + 1);
    const std::string local = std::get<std::string>(docs[i][0]);
    ASSERT_EQ(local, want) << "seed " << loop.seed();
    ASSERT_TRUE(state["pedidos"].contains(local)) << local << " seed " << loop.seed();
    EXPECT_EQ(state["pedidos"][local]["obs"], std::get<std::string>(docs[i][1])) << local;
    EXPECT_EQ(state["pedidos"][local]["situacao"], std::get<std::string>(docs[i][2])) << local;
  }
  EXPECT_EQ(state["pedidos"].size(), docs.size()) << "seed " << loop.seed();
  auto movimentos = *db->QueryAll(
      "SELECT DISTINCT entity_id FROM sync_queue WHERE entity_type = 'movimentoCaixa'");
  EXPECT_EQ(state["records"]["movimentosCaixa"].size(), movimentos.size());
  for (const auto& m : movimentos)
    EXPECT_TRUE(state["records"]["movimentosCaixa"].contains(std::get<std::string>(m[0])));
  auto left = *db->QueryAll("SELECT COUNT(*) FROM sync_queue WHERE status != 'synced'");
  EXPECT_EQ(std::get<int64_t>(left[0][0]), 0);
  auto cancelled = *db->QueryAll(
      "SELECT COUNT(*) FROM \"org_org1\" WHERE collection = 'venda_pedido' AND "
      "json_extract(doc, '$.situacao') = 'CANCELADO'");
  EXPECT_GT(std::get<int64_t>(cancelled[0][0]), 0) << "seed " << loop.seed();
  for (int i = 0; i < options.rounds; ++i) {
    std::ifstream in(dir.path() + "/driver-work-" + std::to_string(i) + ".log");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("NUMERO REPETIDO"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace dv::testing
