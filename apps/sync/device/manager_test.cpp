// The sync manager against the stand-in cloud (a real process on loopback)
// and a real SQLite file: every queued record reaches the cloud once, or is
// visibly rejected and can be sent again, whatever the cloud does.
#include "apps/sync/device/manager.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "apps/dfe/nfe/nfe.pb.h"
#include "base/log.h"
#include "dao/forwarding_crud.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "google/protobuf/util/json_util.h"
#include "google/protobuf/util/time_util.h"
#include "gtest/gtest.h"
#include "tools/fakecloud/testing/fake_cloud_process.h"

namespace dv::sync {
namespace {

using json = nlohmann::json;
using fakecloud::testing::FakeCloudProcess;
using google::protobuf::util::TimeUtil;

constexpr char kSecret[] = "segredo-do-caixa-1";

// The sales store with record locks that cannot be taken, and one without.
struct TravaQueFalha : dao::ForwardingCrud, dao::Locker {
  using dao::ForwardingCrud::ForwardingCrud;
  absl::StatusOr<dao::Unlock> Lock(const Context&, std::string_view) override {
    return absl::UnavailableError("trava indisponível");
  }
};
struct SemTrava : dao::ForwardingCrud {
  using dao::ForwardingCrud::ForwardingCrud;
};

struct Terminal {
  std::string path;
  std::shared_ptr<db::Sqlite> db;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> pedidos;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> notas;
  std::shared_ptr<CloudClient> client;
  std::unique_ptr<Manager> manager;
  Context ctx = Background().WithValue<std::string>("org", "org1");
};

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = FakeCloudProcess::Start();
    ASSERT_TRUE(c.ok()) << c.status();
    cloud_ = std::move(*c);
    dir_ = std::filesystem::temp_directory_path() / ("sync-manager-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    Reset();
  }
  void TearDown() override {
    t_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A fresh cloud and a fresh terminal database.
  void Reset(SyncConfig config = {}) {
    t_.reset();
    ASSERT_TRUE(cloud_->Control("POST", "reset").ok());
    ASSERT_TRUE(cloud_
                    ->Control("POST", "terminals",
                              {{"terminals",
                                {{{"id", "dev-1"},
                                  {"name", "Caixa 1"},
                                  {"secret", kSecret},
                                  {"orgId", "org1"},
                                  {"sequencePrefix", "A1"},
                                  {"nfceSeries", 1},
                                  {"state", "active"}}}}})
                    .ok());
    std::string path = (dir_ / ("t" + std::to_string(++n_) + ".db")).string();
    Open(path, config);
  }

  // The terminal's file, opened as the terminal opens it.
  void Open(const std::string& path, SyncConfig config = {}) {
    t_ = std::make_unique<Terminal>();
    t_->path = path;
    db::Sqlite::Options options;
    options.incremental_vacuum = true;
    t_->db = *db::Sqlite::Open(path, options);
    t_->pedidos = dao::sqlitejson::NewSQLDataBase(t_->db, "venda_pedido",
                                                  ::pedido::Pedido::default_instance());
    t_->notas = dao::sqlitejson::NewSQLDataBase(t_->db, "dfe_nfce", ::nfe::Nfe::default_instance());
    t_->client = std::make_shared<CloudClient>(cloud_->url());
    t_->client->SetTerminal("org1", kSecret);
    t_->manager = std::make_unique<Manager>(t_->db, t_->pedidos, t_->client, config, Device());
    t_->manager->UsaNotas(t_->notas);
    ASSERT_TRUE(t_->manager->queue().Initialize(t_->ctx).ok());
  }

  // The registered terminal of the stand-in cloud.
  DeviceConfig Device() const {
    DeviceConfig dc;
    dc.DeviceId = "dev-1";
    dc.DeviceName = "Caixa 1";
    dc.CloudURL = cloud_->url();
    dc.OrgId = "org1";
    dc.SequencePrefix = "A1";
    dc.Environment = "h";
    dc.AppVersion = "2.416";
    return dc;
  }

  // A closed sale, stored and queued in one transaction.
  std::string Venda(const std::string& nonce) {
    std::string local;
    absl::Status st =
        db::RunInTransaction(t_->ctx, *t_->db, [&](const Context& tx) -> absl::Status {
          auto id = t_->manager->NextLocalId(tx);
          if (!id.ok()) return id.status();
          local = *id;
          ::pedido::Pedido p;
          p.set_id("v-" + local);
          p.set_local_id(local);
          p.set_tipo("ped");
          p.set_situacao("FECHADO");
          p.set_obs(nonce);
          p.set_sync_status(::pedido::SYNC_STATUS_PENDING);
          if (auto s = t_->pedidos->Create(tx, p); !s.ok()) return s;
          return t_->manager->EnqueuePedido(tx, p, "create");
        });
    EXPECT_TRUE(st.ok()) << st;
    return local;
  }

  void Movimento(const std::string& id, double valor) {
    ::movimentocaixa::MovimentoCaixa r;
    r.set_id(id);
    r.set_valor(valor);
    ASSERT_TRUE(t_->manager->EnqueueMovimentoCaixa(t_->ctx, r).ok());
  }

  // A note in offline contingency, as the NFC-e service queues it.
  void Nota(const std::string& id) {
    ::nfe::Nfe n;
    n.set_id(id);
    n.set_tipo("nfce");
    n.set_situacao("PENDENTE");
    n.set_forma_emissao("cont");
    n.set_serie(1);
    ASSERT_TRUE(t_->manager->EnqueueNfe(t_->ctx, n).ok());
  }

  // The sale closed and queued before, cancelled now: stored and queued again.
  void Cancela(const std::string& local) {
    auto stored = *t_->pedidos->Get(t_->ctx, "v-" + local);
    ASSERT_TRUE(stored);
    auto& cancelada = static_cast<::pedido::Pedido&>(*stored);
    cancelada.set_situacao("CANCELADO");
    absl::Status st = db::RunInTransaction(t_->ctx, *t_->db, [&](const Context& tx) {
      if (auto s = t_->pedidos->Save(tx, false, {&cancelada}); !s.ok()) return s.status();
      return t_->manager->EnqueuePedido(tx, cancelada, "update");
    });
    ASSERT_TRUE(st.ok()) << st;
  }

  // The states of one sale in the order the cloud received them.
  std::vector<std::string> Enviados(const std::string& local) {
    std::vector<std::string> out;
    for (const auto& r : cloud_->RequestsTo("/api/sync/push")) {
      json body = json::parse(r["body"].get<std::string>());
      for (const auto& p : body.value("pedidos", json::array())) {
        if (p.value("localId", "") == local) out.push_back(p.value("situacao", ""));
      }
    }
    return out;
  }

  // Never a closed copy after the cancelled one.
  void NadaVelhoDepoisDoNovo(const std::string& local) {
    auto sent = Enviados(local);
    auto cancel = std::find(sent.begin(), sent.end(), "CANCELADO");
    ASSERT_NE(cancel, sent.end()) << json(sent).dump();
    EXPECT_EQ(std::find(cancel, sent.end(), "FECHADO"), sent.end()) << json(sent).dump();
    EXPECT_EQ(State()["pedidos"][local]["situacao"], "CANCELADO");
  }

  json State() { return cloud_->Control("GET", "state").value(); }
  void Fault(json f) { ASSERT_TRUE(cloud_->Control("POST", "faults", {{"faults", {f}}}).ok()); }
  void ClearFaults() { ASSERT_TRUE(cloud_->Control("DELETE", "faults").ok()); }

  std::vector<SyncQueueItem> Rows() { return *t_->manager->queue().All(t_->ctx); }
  std::map<std::string, int> Statuses() {
    std::map<std::string, int> out;
    for (const auto& r : Rows()) out[r.Status]++;
    return out;
  }
  ::pedido::Pedido Local(const std::string& local_id, std::string id = "") {
    if (id.empty()) id = "v-" + local_id;
    auto p = t_->pedidos->Get(t_->ctx, id);
    EXPECT_TRUE(p.ok() && *p);
    return p.ok() && *p ? static_cast<::pedido::Pedido&>(**p) : ::pedido::Pedido();
  }
  void Cycles(int n) {
    for (int i = 0; i < n; ++i) t_->manager->RunCycle(Background());
  }

  std::unique_ptr<FakeCloudProcess> cloud_;
  std::filesystem::path dir_;
  std::unique_ptr<Terminal> t_;
  int n_ = 0;
};

// Each cloud fault ends with every queued record in the cloud exactly once,
// or rejected with a reason and sent again by the operator.
TEST_F(ManagerTest, CloudFaultsLoseNothingAndSendNothingTwice) {
  struct Case {
    std::string name;
    json faults;             // on the push route unless said otherwise
    json verdicts;           // scripted verdicts
    std::string deactivate;  // terminal state while the fault lasts
    bool rejected_first;     // rows end rejected until re-sent
    std::string reason;      // part of the rejection message
  } cases[] = {
      {"resposta perdida depois de aplicar",
       {{{"route", "/api/sync/push"}, {"afterApply", true}, {"close", true}, {"times", 1}}},
       nullptr,
       "",
       false,
       ""},
      {"5xx",
       {{{"route", "/api/sync/push"}, {"status", 500}, {"body", "falha interna"}, {"times", 1}}},
       nullptr,
       "",
       false,
       ""},
      {"302",
       {{{"route", "/api/sync/push"},
         {"status", 302},
         {"headers", {{"Location", "http://127.0.0.1:1/x"}}},
         {"times", 1}}},
       nullptr,
       "",
       false,
       ""},
      {"2xx malformado",
       {{{"route", "/api/sync/push"}, {"status", 200}, {"body", "<html>ok</html>"}, {"times", 1}}},
       nullptr,
       "",
       false,
       ""},
      {"vereditos perdidos",
       {{{"route", "/api/sync/push"}, {"dropVerdicts", true}, {"times", 1}}},
       nullptr,
       "",
       false,
       ""},
      // More failed sends in a row than the three that once rejected a row:
      // nothing is rejected, the rows wait in error and go when it answers.
      {"cinco falhas seguidas",
       {{{"route", "/api/sync/push"}, {"status", 503}, {"body", "manutenção"}, {"times", 5}}},
       nullptr,
       "",
       false,
       ""},
      {"ERROR do movimento",
       nullptr,
       {{{"kind", "movimentosCaixa"},
         {"key", "m-1"},
         {"status", "SYNC_STATUS_ERROR"},
         {"errorMessage", "caixa fechado"}}},
       "",
       true,
       "caixa fechado"},
      {"CONFLICT do movimento",
       nullptr,
       {{{"kind", "movimentosCaixa"},
         {"key", "m-1"},
         {"status", "SYNC_STATUS_CONFLICT"},
         {"errorMessage", "versão antiga"}}},
       "",
       true,
       "versão antiga"},
      {"ERROR do pedido",
       nullptr,
       {{{"kind", "pedidos"},
         {"key", "A1-00001"},
         {"status", "SYNC_STATUS_ERROR"},
         {"errorMessage", "cliente bloqueado"}}},
       "",
       true,
       "cliente bloqueado"},
      {"pull travado",
       {{{"route", "/api/sync/pull"}, {"delayMs", 0}, {"status", 500}, {"times", 2}}},
       nullptr,
       "",
       false,
       ""},
      {"terminal desativado", nullptr, nullptr, "deactivated", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    std::vector<std::string> vendas = {Venda("n1"), Venda("n2")};
    Movimento("m-1", 10.5);
    Movimento("m-2", -3);
    // A note never waits behind a sale the cloud refused.
    Nota("nf-1");
    if (c.faults.is_array()) {
      for (const auto& f : c.faults) Fault(f);
    }
    if (c.verdicts.is_array()) {
      ASSERT_TRUE(cloud_->Control("POST", "verdicts", {{"verdicts", c.verdicts}}).ok());
    }
    if (!c.deactivate.empty()) {
      ASSERT_TRUE(cloud_->Send("POST", "/api/sync/terminals/deactivate", R"({"id":"dev-1"})").ok());
    }
    Cycles(4);
    if (!c.rejected_first) {
      EXPECT_EQ(*t_->manager->ContaRecusados(t_->ctx), 0);
    }
    if (!c.deactivate.empty()) {
      EXPECT_TRUE(*t_->manager->Desativado(t_->ctx));
      EXPECT_TRUE(State()["pedidos"].empty());
      EXPECT_EQ(Statuses()["pending"], 5);
      ASSERT_TRUE(cloud_->Send("POST", "/api/sync/terminals/reactivate", R"({"id":"dev-1"})").ok());
    }
    if (c.rejected_first) {
      EXPECT_TRUE(State()["records"]["nfes"].contains("nf-1"));
      auto rejected = *t_->manager->Recusados(t_->ctx);
      ASSERT_FALSE(rejected.empty());
      for (const auto& r : rejected) {
        ASSERT_TRUE(r.ErrorMessage.has_value());
        EXPECT_NE(r.ErrorMessage->find(c.reason), std::string::npos) << *r.ErrorMessage;
      }
      ASSERT_TRUE(cloud_
                      ->Control("POST", "verdicts",
                                {{"verdicts",
                                  {{{"kind", "movimentosCaixa"}, {"key", "m-1"}},
                                   {{"kind", "pedidos"}, {"key", "A1-00001"}}}}})
                      .ok());
      ClearFaults();
      for (const auto& r : rejected) ASSERT_TRUE(t_->manager->queue().Retry(t_->ctx, r.Id).ok());
    }
    ClearFaults();
    Cycles(3);

    EXPECT_FALSE(*t_->manager->Desativado(t_->ctx));
    auto statuses = Statuses();
    EXPECT_EQ(statuses["synced"], 5) << json(statuses).dump();
    json state = State();
    ASSERT_EQ(state["pedidos"].size(), vendas.size()) << state["pedidos"].dump();
    for (size_t i = 0; i < vendas.size(); ++i) {
      EXPECT_EQ(state["pedidos"][vendas[i]]["obs"], "n" + std::to_string(i + 1));
      EXPECT_EQ(Local(vendas[i]).sync_status(), ::pedido::SYNC_STATUS_SYNCED);
    }
    ASSERT_EQ(state["records"]["movimentosCaixa"].size(), 2u);
    EXPECT_EQ(state["records"]["movimentosCaixa"]["m-1"]["valor"], 10.5);
    EXPECT_EQ(state["records"]["nfes"].size(), 1u);
    EXPECT_EQ(*t_->manager->GetPendingCount(t_->ctx), 0);
  }
}

// The cloud takes every push and the answer never comes back, for more
// cycles than the three that once rejected rows: nothing is rejected, the
// sends wait with a growing pause, and a sale cancelled meanwhile ends
// cancelled in the cloud.
TEST_F(ManagerTest, AnswersLostAfterEveryPushRejectNothingAndSendNothingStale) {
  SyncConfig config;
  config.RetryBackoff = absl::Seconds(1);
  config.RetryBackoffMax = absl::Seconds(4);
  Reset(config);
  const std::string fechada = Venda("fica fechada"), cancelada = Venda("vai ser cancelada");
  Nota("nf-1");
  Movimento("m-1", 10);
  Fault({{"route", "/api/sync/push"}, {"afterApply", true}, {"close", true}});
  Cycles(2);
  EXPECT_EQ(State()["pedidos"][cancelada]["situacao"], "FECHADO");
  Cancela(cancelada);
  Movimento("m-2", -4);
  Nota("nf-2");
  Cycles(3);
  // Five lost answers: the pause doubled up to its ceiling, every row waits.
  EXPECT_EQ(t_->manager->EsperaDoEnvio(), absl::Seconds(4));
  EXPECT_EQ(*t_->manager->ContaRecusados(t_->ctx), 0);
  EXPECT_EQ(*t_->manager->GetPendingCount(t_->ctx), static_cast<int64_t>(Rows().size()));
  for (const auto& r : Rows()) {
    EXPECT_EQ(r.Status, "error") << r.EntityId;
    EXPECT_GE(r.RetryCount, 3) << r.EntityId;
  }
  EXPECT_GT(*t_->manager->PendenteDesde(t_->ctx), absl::UnixEpoch());
  EXPECT_EQ(t_->manager->GetState(), SyncState::kError);

  ClearFaults();
  Cycles(1);
  EXPECT_EQ(t_->manager->EsperaDoEnvio(), absl::ZeroDuration());
  EXPECT_EQ(Statuses(), (std::map<std::string, int>{{"synced", static_cast<int>(Rows().size())}}));
  EXPECT_EQ(*t_->manager->PendenteDesde(t_->ctx), absl::UnixEpoch());
  json state = State();
  EXPECT_EQ(state["pedidos"][fechada]["situacao"], "FECHADO");
  EXPECT_EQ(state["pedidos"][fechada]["obs"], "fica fechada");
  NadaVelhoDepoisDoNovo(cancelada);
  EXPECT_EQ(Local(cancelada).sync_status(), ::pedido::SYNC_STATUS_SYNCED);
  EXPECT_EQ(state["records"]["nfes"].size(), 2u);
  EXPECT_EQ(state["records"]["movimentosCaixa"]["m-2"]["valor"], -4);
  EXPECT_EQ(state["pedidos"].size(), 2u);
}

// A re-send from the panel of an older rejected row of a sale never sends its
// stale copy: the newest state goes instead, whatever became of it, pruned
// from the queue included (then the sale as stored now goes).
TEST_F(ManagerTest, ResendOfAnOlderRowSendsTheNewestState) {
  enum class Newest { kAccepted, kWaiting, kRejected, kAcceptedThenOverwritten, kPruned };
  struct Case {
    std::string name;
    Newest newest;
  } cases[] = {
      {"a mais nova aceita", Newest::kAccepted},
      {"a mais nova na fila", Newest::kWaiting},
      {"a mais nova recusada", Newest::kRejected},
      {"a mais nova aceita e sobrescrita na nuvem", Newest::kAcceptedThenOverwritten},
      {"a mais nova aceita, sobrescrita na nuvem e podada da fila", Newest::kPruned},
  };
  SyncConfig config;
  config.Retention = absl::Seconds(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset(config);
    const std::string local = Venda("venda");
    auto refuse = [&](bool on) {
      json v = {{"kind", "pedidos"}, {"key", local}};
      if (on) {
        v["status"] = "SYNC_STATUS_ERROR";
        v["errorMessage"] = "cliente bloqueado";
      }
      ASSERT_TRUE(cloud_->Control("POST", "verdicts", {{"verdicts", {v}}}).ok());
    };
    refuse(true);
    Cycles(1);
    ASSERT_EQ(Statuses()["rejected"], 1);
    const std::string old_row = Rows()[0].Id;
    Cancela(local);
    if (c.newest != Newest::kRejected) refuse(false);
    if (c.newest != Newest::kWaiting) Cycles(1);
    if (c.newest == Newest::kAccepted) {
      // Closed as superseded the moment the newer row was accepted.
      EXPECT_EQ(*t_->manager->ContaRecusados(t_->ctx), 0);
      EXPECT_EQ(Rows()[0].Status, "synced");
      EXPECT_EQ(Rows()[0].ErrorMessage.value_or(""), kMsgSuperseded);
      EXPECT_EQ(std::string(t_->manager->ReenviaRecusado(t_->ctx, old_row).message()),
                "item " + old_row + " não está entre os recusados");
      NadaVelhoDepoisDoNovo(local);
      continue;
    }
    if (c.newest == Newest::kRejected) refuse(false);
    if (c.newest == Newest::kAcceptedThenOverwritten || c.newest == Newest::kPruned) {
      // A file from before: the old row still rejected, and the cloud holding
      // the closed copy an earlier re-send put there.
      ASSERT_TRUE(t_->db
                      ->Exec("UPDATE sync_queue SET status = 'rejected', error_message = 'cliente "
                             "bloqueado' WHERE id = ?",
                             {old_row})
                      .ok());
      auto stale =
          cloud_->Send("POST", "/api/sync/push",
                       json{{"deviceInfo", {{"deviceId", "dev-1"}}},
                            {"pedidos", {{{"localId", local}, {"situacao", "FECHADO"}}}}}
                           .dump(),
                       {{"Authorization", "Terminal " + std::string(kSecret)}, {"Org", "org1"}});
      ASSERT_TRUE(stale.ok() && stale->status == 200);
      ASSERT_EQ(State()["pedidos"][local]["situacao"], "FECHADO");
    }
    if (c.newest == Newest::kPruned) {
      // Past the retention the cancelled copy the cloud took leaves the
      // queue; the rejected one stays.
      std::this_thread::sleep_for(std::chrono::milliseconds(2100));
      ASSERT_EQ(*t_->manager->PodaFila(t_->ctx), 1);
      ASSERT_EQ(Rows().size(), 1u);
      ASSERT_EQ(Rows()[0].Id, old_row);
    }
    ASSERT_TRUE(cloud_->Control("DELETE", "requests").ok());
    ASSERT_TRUE(t_->manager->ReenviaRecusado(t_->ctx, old_row).ok());
    // The re-send's own manual sync runs in the background: wait until every
    // row has its verdict, not only until none is pending (a row being sent
    // is "syncing", and its request may not have reached the cloud yet).
    auto waiting = [&] {
      auto s = Statuses();
      return s["pending"] + s["syncing"] + s["error"];
    };
    for (int i = 0; i < 400 && waiting() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    Cycles(1);  // in case a cycle of the re-send's was dropped
    EXPECT_EQ(*t_->manager->GetPendingCount(t_->ctx), 0);
    EXPECT_EQ(*t_->manager->ContaRecusados(t_->ctx), 0);
    EXPECT_EQ(Rows()[0].ErrorMessage.value_or(""), kMsgSuperseded);
    for (const auto& sent : Enviados(local)) EXPECT_EQ(sent, "CANCELADO");
    NadaVelhoDepoisDoNovo(local);
  }

  // A rejected sale stored as it was queued goes again as that same row.
  Reset(config);
  const std::string outra = Venda("outra");
  json recusa = {{"kind", "pedidos"},
                 {"key", outra},
                 {"status", "SYNC_STATUS_ERROR"},
                 {"errorMessage", "cliente bloqueado"}};
  ASSERT_TRUE(cloud_->Control("POST", "verdicts", {{"verdicts", {recusa}}}).ok());
  Cycles(1);
  const std::string recusada = Rows()[0].Id;
  recusa.erase("status");
  recusa.erase("errorMessage");
  ASSERT_TRUE(cloud_->Control("POST", "verdicts", {{"verdicts", {recusa}}}).ok());
  ASSERT_TRUE(t_->manager->ReenviaRecusado(t_->ctx, recusada).ok());
  for (int i = 0; i < 400 && Statuses()["synced"] == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  Cycles(1);
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].Id, recusada);
  EXPECT_EQ(Rows()[0].Status, "synced");
}

// A terminal selling for a long while: the sync loop removes the rows the
// cloud took once they are older than the retention, and the file gives their
// pages back, while every sale made meanwhile still reaches the cloud and the
// refused one stays to be re-sent.
TEST_F(ManagerTest, TheLoopPrunesSyncedRowsAndTheFileShrinks) {
  SyncConfig config;
  config.Retention = absl::Seconds(1);
  config.PruneInterval = absl::Milliseconds(100);
  config.SyncInterval = absl::Milliseconds(100);
  config.ProbeInterval = absl::Milliseconds(100);
  Reset(config);
  auto pragma = [&](const std::string& name) {
    return std::get<int64_t>((*t_->db->QueryAll("PRAGMA " + name))[0][0]);
  };
  ASSERT_EQ(pragma("auto_vacuum"), 2) << "the file keeps incremental auto-vacuum";
  const std::string recusada = Venda("recusada");
  ASSERT_TRUE(cloud_
                  ->Control("POST", "verdicts",
                            {{"verdicts",
                              {{{"kind", "pedidos"},
                                {"key", recusada},
                                {"status", "SYNC_STATUS_ERROR"},
                                {"errorMessage", "cliente bloqueado"}}}}})
                  .ok());
  const std::string texto(2000, 'x');
  std::vector<std::string> vendas;
  for (int i = 0; i < 400; ++i) vendas.push_back(Venda(texto + std::to_string(i)));
  const int64_t paginas_cheias = pragma("page_count");
  int64_t bytes_na_fila = 0;
  for (const auto& r : Rows()) bytes_na_fila += static_cast<int64_t>(r.Payload.size());

  ASSERT_TRUE(t_->manager->Start(Background()).ok());
  // Sales go on while the loop sends and prunes.
  for (int i = 400; i < 600; ++i) vendas.push_back(Venda(texto + std::to_string(i)));
  auto so_a_recusada = [&] {
    auto rows = Rows();
    return rows.size() == 1 && rows[0].Status == "rejected";
  };
  for (int i = 0; i < 600 && !so_a_recusada(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  t_->manager->Stop();

  ASSERT_TRUE(so_a_recusada()) << json(Statuses()).dump();
  EXPECT_EQ(Rows()[0].EntityId, recusada);
  EXPECT_EQ(Rows()[0].ErrorMessage.value_or(""), "cliente bloqueado");
  json state = State();
  for (const auto& v : vendas) EXPECT_TRUE(state["pedidos"].contains(v)) << v;
  EXPECT_EQ(state["pedidos"].size(), vendas.size());
  // The pages the queue's copies held went back to the disk.
  const int64_t pagina = pragma("page_size");
  const int64_t paginas = pragma("page_count");
  EXPECT_LT(paginas, paginas_cheias);
  EXPECT_GE(paginas_cheias - paginas, bytes_na_fila / pagina / 2)
      << paginas_cheias << " -> " << paginas;
  ASSERT_TRUE(t_->db->Exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(t_->path)), paginas * pagina);
}

// Pruning removes synced rows past the retention and nothing else, however
// old the rest is.
TEST_F(ManagerTest, PruningRemovesOnlySyncedRowsPastTheRetention) {
  SyncConfig config;
  config.Retention = absl::Seconds(1);
  Reset(config);
  // Every status, all of them queued and marked long ago, and a row the
  // cloud took a moment ago.
  for (const char* status : {"pending", "syncing", "error", "rejected", "synced"}) {
    Movimento(std::string("m-") + status, 1);
    ASSERT_TRUE(t_->db
                    ->Exec("UPDATE sync_queue SET status = ?, created_at = '2000-01-01 00:00:00', "
                           "synced_at = '2000-01-01 00:00:00' WHERE entity_id = ?",
                           {std::string(status), std::string("m-") + status})
                    .ok());
  }
  Movimento("m-recente", 1);
  ASSERT_TRUE(t_->db
                  ->Exec("UPDATE sync_queue SET status = 'synced', synced_at = datetime('now') "
                         "WHERE entity_id = 'm-recente'")
                  .ok());
  ASSERT_EQ(*t_->manager->PodaFila(t_->ctx), 1);
  std::map<std::string, std::string> left;
  for (const auto& r : Rows()) left[r.EntityId] = r.Status;
  EXPECT_EQ(left, (std::map<std::string, std::string>{{"m-error", "error"},
                                                      {"m-pending", "pending"},
                                                      {"m-recente", "synced"},
                                                      {"m-rejected", "rejected"},
                                                      {"m-syncing", "syncing"}}));
}

// The cloud's verdict on a sale is taken only with its mark in the local
// document: a store whose lock fails, or one without locks, leaves the rows
// to go again and ends the push with that error; the next push takes it.
TEST_F(ManagerTest, ASaleVerdictIsTakenOnlyUnderItsRecordLock) {
  struct Case {
    std::string name;
    bool sem_trava;
    std::string erro;
  } cases[] = {
      {"trava que falha", false, "trava indisponível"},
      {"banco sem trava", true, "o banco local não trava registro"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    const std::string local = Venda("n1");
    std::shared_ptr<dao::Crud> store;
    if (c.sem_trava) {
      store = std::make_shared<SemTrava>(t_->pedidos);
    } else {
      store = std::make_shared<TravaQueFalha>(t_->pedidos);
    }
    Manager sem_marca(t_->db, store, t_->client, SyncConfig{}, Device());
    auto pushed = sem_marca.ExecutePush(t_->ctx);
    ASSERT_FALSE(pushed.ok());
    EXPECT_NE(std::string(pushed.status().message()).find(c.erro), std::string::npos)
        << pushed.status();
    EXPECT_TRUE(State()["pedidos"].contains(local));
    EXPECT_EQ(Statuses(), (std::map<std::string, int>{{"error", 1}}));
    EXPECT_EQ(Local(local).sync_status(), ::pedido::SYNC_STATUS_PENDING);

    auto again = t_->manager->ExecutePush(t_->ctx);
    ASSERT_TRUE(again.ok()) << again.status();
    EXPECT_EQ(*again, 1);
    EXPECT_EQ(Statuses(), (std::map<std::string, int>{{"synced", 1}}));
    EXPECT_EQ(Local(local).sync_status(), ::pedido::SYNC_STATUS_SYNCED);
  }
}

// The sync loop leaves the queue alone while a failed send's pause runs;
// the pause doubles up to its ceiling and the cloud's answer resets it.
TEST_F(ManagerTest, FailedSendsPauseTheLoopWithAGrowingBackoff) {
  SyncConfig config;
  config.RetryBackoff = absl::Seconds(1);
  config.RetryBackoffMax = absl::Seconds(3);
  Reset(config);
  Movimento("m-1", 1);
  Fault({{"route", "/api/sync/push"}, {"status", 503}, {"body", "manutenção"}});
  std::vector<absl::Duration> waits;
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(t_->manager->ExecutePush(t_->ctx).ok());
    waits.push_back(t_->manager->EsperaDoEnvio());
  }
  EXPECT_EQ(waits, (std::vector<absl::Duration>{absl::Seconds(1), absl::Seconds(2),
                                                absl::Seconds(3), absl::Seconds(3)}));
  EXPECT_EQ(Rows()[0].Status, "error");
  EXPECT_EQ(Rows()[0].RetryCount, 4);
  ClearFaults();
  EXPECT_EQ(*t_->manager->ExecutePush(t_->ctx), 1);
  EXPECT_EQ(t_->manager->EsperaDoEnvio(), absl::ZeroDuration());

  // Running: after the first failed push (the reconnection's cycle, and
  // perhaps a tick's beside it), ticks only log the pause at debug level.
  config.ProbeInterval = absl::Milliseconds(10);
  config.SyncInterval = absl::Milliseconds(10);
  config.PendingMasterDataWait = absl::Hours(1);
  config.MasterDataInterval = absl::Hours(1);
  config.RetryBackoff = absl::Hours(1);
  Reset(config);
  Movimento("m-2", 2);
  Fault({{"route", "/api/sync/push"}, {"afterApply", true}, {"close", true}});
  log::SetLevel(log::Level::kDebug);
  std::mutex mu;
  std::condition_variable cv;
  int adiados = 0;
  int hook = log::AddHook([&](log::Level, std::string_view message, const log::Fields&) {
    if (message.find("Sincronização adiada") == std::string_view::npos) return;
    std::lock_guard l(mu);
    ++adiados;
    cv.notify_all();
  });
  auto wait_for = [&](int n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, std::chrono::seconds(60), [&] { return adiados >= n; });
  };
  ASSERT_TRUE(t_->manager->Start(t_->ctx).ok());
  ASSERT_TRUE(wait_for(3));
  const size_t pushes = cloud_->RequestsTo("/api/sync/push").size();
  EXPECT_GE(pushes, 1u);
  EXPECT_LE(pushes, 2u);
  ASSERT_TRUE(wait_for(30));
  EXPECT_EQ(cloud_->RequestsTo("/api/sync/push").size(), pushes);
  // A manual sync does not wait for the pause.
  t_->manager->SyncNow(t_->ctx);
  EXPECT_EQ(cloud_->RequestsTo("/api/sync/push").size(), pushes + 1);
  t_->manager->Stop();
  log::RemoveHook(hook);
  log::SetLevel(log::Level::kInfo);
  EXPECT_EQ(*t_->manager->ContaRecusados(t_->ctx), 0);
  EXPECT_EQ(Rows()[0].Status, "error");
}

TEST_F(ManagerTest, BatchSendsEachRecordOnceAsItsLastVersion) {
  // Three versions of one sale in the same second, and one cash movement
  // queued twice: each goes once, and every row gets the verdict.
  ::pedido::Pedido p;
  p.set_id("v-1");
  p.set_local_id("A1-00007");
  ASSERT_TRUE(t_->pedidos->Create(t_->ctx, p).ok());
  for (const char* v : {"primeira", "segunda", "terceira"}) {
    p.set_obs(v);
    ASSERT_TRUE(t_->manager->EnqueuePedido(t_->ctx, p, "update").ok());
  }
  Movimento("m-9", 1);
  Movimento("m-9", 2);
  ASSERT_TRUE(t_->db->Exec("UPDATE sync_queue SET created_at = '2030-01-01 00:00:00'").ok());
  // Refused before anything is written: a sale without its local number.
  ::pedido::Pedido sem;
  EXPECT_EQ(std::string(t_->manager->EnqueuePedido(t_->ctx, sem, "create").message()),
            "pedido sem identificador local não pode ser sincronizado");

  // An operator edits the sale after it was queued: the verdict changes only
  // the sync fields of the stored copy.
  auto stored = *t_->pedidos->Get(t_->ctx, "v-1");
  auto& edited = static_cast<::pedido::Pedido&>(*stored);
  edited.set_obs("editada no caixa");
  ASSERT_TRUE(t_->pedidos->Save(t_->ctx, false, {&edited}).ok());

  auto synced = t_->manager->ExecutePush(t_->ctx);
  ASSERT_TRUE(synced.ok()) << synced.status();
  EXPECT_EQ(*synced, 2);
  auto pushes = cloud_->RequestsTo("/api/sync/push");
  ASSERT_EQ(pushes.size(), 1u);
  json body = json::parse(pushes[0]["body"].get<std::string>());
  ASSERT_EQ(body["pedidos"].size(), 1u);
  EXPECT_EQ(body["pedidos"][0]["obs"], "terceira");
  ASSERT_EQ(body["movimentosCaixa"].size(), 1u);
  EXPECT_EQ(body["movimentosCaixa"][0]["valor"], 2);
  EXPECT_EQ(Statuses()["synced"], 5);
  auto local = Local("A1-00007", "v-1");
  EXPECT_EQ(local.sync_status(), ::pedido::SYNC_STATUS_SYNCED);
  EXPECT_TRUE(local.has_last_synced_at());
  EXPECT_EQ(local.obs(), "editada no caixa");
}

TEST_F(ManagerTest, UnreadableRowIsRejectedAtTheLimitWithoutBeingSent) {
  ASSERT_TRUE(
      t_->manager->queue().Enqueue(t_->ctx, "movimentoCaixa", "m-x", "create", "{quebrado").ok());
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(t_->manager->ExecutePush(t_->ctx).ok());
    auto row = Rows()[0];
    EXPECT_EQ(row.Status, i < 3 ? "error" : "rejected");
    EXPECT_EQ(row.ErrorMessage->rfind("payload inválido: ", 0), 0u) << *row.ErrorMessage;
  }
  EXPECT_TRUE(cloud_->RequestsTo("/api/sync/push").empty());
  EXPECT_EQ(*t_->manager->GetPendingCount(t_->ctx), 0);
  EXPECT_EQ(*t_->manager->ContaRecusados(t_->ctx), 1);
}

TEST_F(ManagerTest, FullBatchIsFollowedByAnother) {
  SyncConfig config;
  config.MaxBatchSize = 3;
  Reset(config);
  for (int i = 0; i < 7; ++i) Movimento("m-" + std::to_string(i), i);
  ASSERT_EQ(*t_->manager->ExecutePush(t_->ctx), 7);
  EXPECT_EQ(cloud_->RequestsTo("/api/sync/push").size(), 3u);
  // A full batch without verdicts ends the push: one attempt per cycle.
  for (int i = 0; i < 3; ++i) Movimento("n-" + std::to_string(i), i);
  Fault({{"route", "/api/sync/push"}, {"dropVerdicts", true}});
  ASSERT_TRUE(cloud_->Control("DELETE", "requests").ok());
  ASSERT_EQ(*t_->manager->ExecutePush(t_->ctx), 0);
  EXPECT_EQ(cloud_->RequestsTo("/api/sync/push").size(), 1u);
  for (const auto& r : Rows()) {
    if (r.EntityId.rfind("n-", 0) != 0) continue;
    EXPECT_EQ(r.Status, "error");
    EXPECT_EQ(r.RetryCount, 1);
    EXPECT_EQ(*r.ErrorMessage, "a nuvem não respondeu sobre este registro");
  }
}

TEST_F(ManagerTest, PullPagesThroughTiesAndCopiesNoteResults) {
  // 150 documents changed at the same instant: a page of 100 cannot move the
  // cursor; the pull asks again with a bigger page instead of skipping them.
  json pedidos = json::array();
  for (int i = 0; i < 150; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "Z9-%05d", i);
    pedidos.push_back({{"localId", key}, {"tipo", "ped"}, {"updatedAt", "2030-01-02T03:04:05Z"}});
  }
  ASSERT_TRUE(cloud_->Control("POST", "pedidos", {{"pedidos", pedidos}}).ok());
  ASSERT_TRUE(cloud_->Control("POST", "clock", {{"now", "2030-01-02T03:04:09.120Z"}}).ok());
  // A first page that ends inside the tie moves the cursor to it.
  ASSERT_TRUE(t_->manager->ExecutePull(t_->ctx).ok());
  ::Filter all;
  EXPECT_EQ(t_->pedidos->List(t_->ctx, all)->size(), 150u);
  EXPECT_EQ(*t_->manager->queue().GetState(t_->ctx, "last_pull_at"), "2030-01-02T03:04:09Z");
  auto pulls = cloud_->RequestsTo("/api/sync/pull");
  json first = json::parse(pulls[0]["body"].get<std::string>());
  EXPECT_FALSE(first.contains("lastSyncedAt"));
  EXPECT_EQ(first["limit"], 100);

  // A pulled note reaches the sale that issued it, and only its fields.
  ::pedido::Pedido venda;
  venda.set_id("v-nf");
  venda.set_local_id("A1-00042");
  venda.set_nfceid("nf-1");
  venda.set_obs("da casa");
  ASSERT_TRUE(t_->pedidos->Create(t_->ctx, venda).ok());
  ASSERT_TRUE(cloud_
                  ->Control("POST", "nfes",
                            {{"nfes",
                              {{{"id", "nf-1"},
                                {"situacao", "AUTORIZADA"},
                                {"chave", "2330"},
                                {"numero", 120},
                                {"serie", 1},
                                {"formaEmissao", "9"},
                                {"urlDanfe", "https://x/d"},
                                {"dataHoraEmissao", "2030-01-02T03:05:00Z"},
                                {"updatedAt", "2030-01-02T03:05:00Z"}}}}})
                  .ok());
  ASSERT_TRUE(cloud_->Control("POST", "clock", {{"now", "2030-01-02T03:06:00Z"}}).ok());
  ASSERT_TRUE(t_->manager->ExecutePull(t_->ctx).ok());
  auto v = Local("A1-00042", "v-nf");
  EXPECT_EQ(v.nfcesituacao(), "AUTORIZADA");
  EXPECT_EQ(v.nfcechave(), "2330");
  EXPECT_EQ(v.nfcenumero(), 120);
  EXPECT_EQ(v.nfceserie(), 1);
  EXPECT_EQ(v.nfce_forma_emissao(), "9");
  EXPECT_EQ(v.nfceurldanfe(), "https://x/d");
  EXPECT_EQ(v.nfcedatahoraemissao().seconds(), 1893553500);
  EXPECT_EQ(v.obs(), "da casa");
  EXPECT_TRUE(*t_->notas->Get(t_->ctx, "nf-1"));
  json later = json::parse(cloud_->RequestsTo("/api/sync/pull").back()["body"].get<std::string>());
  EXPECT_EQ(later["lastSyncedAt"], "2030-01-02T03:04:09Z");

  // A failing pull keeps the cursor.
  Fault({{"route", "/api/sync/pull"}, {"status", 500}, {"times", 1}});
  EXPECT_FALSE(t_->manager->ExecutePull(t_->ctx).ok());
  EXPECT_EQ(*t_->manager->queue().GetState(t_->ctx, "last_pull_at"), "2030-01-02T03:06:00Z");
}

// A sale closed and pushed, then cancelled on the terminal before that cancel
// is pushed: the cloud's closed copy pulled in between does not undo the
// cancel (its cash debit is already posted); once pushed, the cloud's copy
// comes back and agrees.
TEST_F(ManagerTest, PullNeverUndoesALocalWriteStillToBePushed) {
  const std::string local = Venda("fechada");
  ASSERT_TRUE(t_->manager->ExecutePush(t_->ctx).ok());
  Cancela(local);

  ASSERT_TRUE(t_->manager->ExecutePull(t_->ctx).ok());
  EXPECT_EQ(State()["pedidos"][local]["situacao"], "FECHADO");
  EXPECT_EQ(Local(local).situacao(), "CANCELADO");

  ASSERT_TRUE(t_->manager->ExecutePush(t_->ctx).ok());
  ASSERT_TRUE(t_->manager->ExecutePull(t_->ctx).ok());
  EXPECT_EQ(Local(local).situacao(), "CANCELADO");
  EXPECT_EQ(Local(local).sync_status(), ::pedido::SYNC_STATUS_SYNCED);
}

// The cloud hands back what this terminal pushed. A change made here after
// that push and not queued (a sale reopened when its payment was cancelled)
// is newer than the copy, and the pull keeps it; a change made in the cloud
// after it still arrives.
TEST_F(ManagerTest, PullKeepsALocalChangeNewerThanTheCloudsCopy) {
  ASSERT_TRUE(cloud_->Control("POST", "clock", {{"now", "2030-01-02T10:00:00Z"}}).ok());
  const std::string local = Venda("fechada");
  ASSERT_TRUE(t_->manager->ExecutePush(t_->ctx).ok());
  ASSERT_EQ(State()["pedidos"][local]["situacao"], "FECHADO");

  ::pedido::Pedido reaberta = Local(local);
  reaberta.set_situacao("ABERTO");
  ASSERT_TRUE(TimeUtil::FromString("2030-01-02T10:01:00Z", reaberta.mutable_updatedat()));
  ASSERT_TRUE(t_->pedidos->Save(t_->ctx, false, {&reaberta}).ok());
  ASSERT_TRUE(cloud_->Control("POST", "clock", {{"now", "2030-01-02T10:02:00Z"}}).ok());
  ASSERT_TRUE(t_->manager->ExecutePull(t_->ctx).ok());
  EXPECT_EQ(Local(local).situacao(), "ABERTO");
  EXPECT_EQ(Local(local).updatedat().seconds(), reaberta.updatedat().seconds());

  json nuvem = State()["pedidos"][local];
  nuvem["situacao"] = "CANCELADO";
  nuvem["obs"] = "cancelada na retaguarda";
  nuvem["updatedAt"] = "2030-01-02T10:05:00Z";
  ASSERT_TRUE(cloud_->Control("POST", "pedidos", {{"pedidos", {nuvem}}}).ok());
  ASSERT_TRUE(cloud_->Control("POST", "clock", {{"now", "2030-01-02T10:06:00Z"}}).ok());
  ASSERT_TRUE(t_->manager->ExecutePull(t_->ctx).ok());
  auto depois = Local(local);
  EXPECT_EQ(depois.situacao(), "CANCELADO");
  EXPECT_EQ(depois.obs(), "cancelada na retaguarda");
  EXPECT_EQ(depois.sync_status(), ::pedido::SYNC_STATUS_SYNCED);
  EXPECT_EQ(depois.id(), "v-" + local);
}

// The pull writes a sale only under its record lock. A lock the store cannot
// take, or a store without locks, ends the pull with that error: neither the
// sale nor the note it issued is written, and the cursor stays, so the next
// pull asks for them again.
TEST_F(ManagerTest, PullWithoutTheRecordLockWritesNothing) {
  struct Case {
    std::string name;
    bool sem_trava;
    bool pedido_na_nuvem;
    std::string erro;
  } cases[] = {
      {"venda e nota, trava que falha", false, true, "trava indisponível"},
      {"só a nota, trava que falha", false, false, "trava indisponível"},
      {"venda, banco sem trava", true, true, "o banco local não trava registro"},
  };
  for (const auto& c : cases) {
    Reset();
    ::pedido::Pedido venda;
    venda.set_id("v-nf");
    venda.set_local_id("A1-00042");
    venda.set_situacao("FECHADO");
    venda.set_nfceid("nf-1");
    venda.set_obs("da casa");
    ASSERT_TRUE(t_->pedidos->Create(t_->ctx, venda).ok());
    if (c.pedido_na_nuvem) {
      ASSERT_TRUE(cloud_
                      ->Control("POST", "pedidos",
                                {{"pedidos",
                                  {{{"localId", "A1-00042"},
                                    {"nfceId", "nf-1"},
                                    {"obs", "da nuvem"},
                                    {"updatedAt", "2030-01-02T03:00:00Z"}}}}})
                      .ok());
    }
    ASSERT_TRUE(cloud_
                    ->Control("POST", "nfes",
                              {{"nfes",
                                {{{"id", "nf-1"},
                                  {"situacao", "AUTORIZADA"},
                                  {"updatedAt", "2030-01-02T03:01:00Z"}}}}})
                    .ok());
    ASSERT_TRUE(cloud_->Control("POST", "clock", {{"now", "2030-01-02T03:10:00Z"}}).ok());

    std::shared_ptr<dao::Crud> pedidos;
    if (c.sem_trava) {
      pedidos = std::make_shared<SemTrava>(t_->pedidos);
    } else {
      pedidos = std::make_shared<TravaQueFalha>(t_->pedidos);
    }
    DeviceConfig dc;
    dc.DeviceId = "dev-1";
    dc.CloudURL = cloud_->url();
    dc.OrgId = "org1";
    dc.SequencePrefix = "A1";
    Manager m(t_->db, pedidos, t_->client, SyncConfig{}, dc);
    m.UsaNotas(t_->notas);
    absl::Status st = m.ExecutePull(t_->ctx);
    EXPECT_FALSE(st.ok()) << c.name;
    EXPECT_NE(st.message().find(c.erro), std::string::npos) << c.name << ": " << st;
    auto guardada = Local("A1-00042", "v-nf");
    EXPECT_EQ(guardada.obs(), "da casa") << c.name;
    EXPECT_EQ(guardada.nfcesituacao(), "") << c.name;
    EXPECT_EQ(*t_->notas->Get(t_->ctx, "nf-1"), nullptr) << c.name;
    EXPECT_EQ(*m.queue().GetState(t_->ctx, "last_pull_at"), "") << c.name;
  }
}

// Cash movements and closings are queued as their records and reach the cloud
// in the JSON it always had; a row queued earlier as a plain JSON object goes
// the same way.
TEST_F(ManagerTest, CashRecordsReachTheCloudAsTheirRecords) {
  const std::string antigo =
      R"({"createdAt":"2030-01-01T10:00:00Z","id":"m-0","operacao":"d","valor":-3.25})";
  const std::string movimento =
      R"({"competence":"2030-01-02T00:00:00Z","userId":"u1","id":"m-1","code":7,
          "descricao":"SUPRIMENTO","caixa":"CENTRAL","operacao":"c","valor":12.5,"saldo":112.5,
          "source":"pedido","sourceId":"v-1"})";
  const std::string fechamento =
      R"({"id":"f-1","numero":2,"situacao":"PENDENTE","dataHoraInicial":"2030-01-02T00:00:00Z",
          "periodoAutomatico":true,"caixaId":"CENTRAL","diferenca":-0.5,
          "valores":[{"id":"ap-1","tipoPagamento":"DINHEIRO","valorInformado":40,"entrada":50,
                      "saida":9.5,"valorApurado":40.5,"diferenca":-0.5}]})";
  ASSERT_TRUE(
      t_->manager->queue().Enqueue(t_->ctx, "movimentoCaixa", "m-0", "create", antigo).ok());
  ::movimentocaixa::MovimentoCaixa m;
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(movimento, &m).ok());
  ASSERT_TRUE(t_->manager->EnqueueMovimentoCaixa(t_->ctx, m).ok());
  ::fechamentocaixa::FechamentoCaixa f;
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(fechamento, &f).ok());
  ASSERT_TRUE(t_->manager->EnqueueFechamentoCaixa(t_->ctx, f).ok());

  auto synced = t_->manager->ExecutePush(t_->ctx);
  ASSERT_TRUE(synced.ok()) << synced.status();
  EXPECT_EQ(*synced, 3);
  EXPECT_EQ(Statuses()["synced"], 3);
  json body = json::parse(cloud_->RequestsTo("/api/sync/push").back()["body"].get<std::string>());
  EXPECT_EQ(body["movimentosCaixa"], json::array({json::parse(antigo), json::parse(movimento)}));
  EXPECT_EQ(body["fechamentosCaixa"], json::array({json::parse(fechamento)}));
  json records = State()["records"];
  auto guardado = [&](const char* kind, const char* id) {
    json r = records[kind][id];
    r.erase("updatedAt");
    return r;
  };
  EXPECT_EQ(guardado("movimentosCaixa", "m-0"), json::parse(antigo));
  EXPECT_EQ(guardado("movimentosCaixa", "m-1"), json::parse(movimento));
  EXPECT_EQ(guardado("fechamentosCaixa", "f-1"), json::parse(fechamento));
}

TEST_F(ManagerTest, PullTieLargerThanTheBiggestPageKeepsTheCursorAtTheTie) {
  // 1100 documents at one instant: even the biggest page (1000) cannot pass
  // the tie. The stored cursor stays at the tie instead of jumping to the
  // cloud's clock, so the rest of it is asked for again, never skipped.
  json pedidos = json::array();
  for (int i = 0; i < 1100; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "Z9-%05d", i);
    pedidos.push_back({{"localId", key}, {"updatedAt", "2030-01-02T03:04:05.500Z"}});
  }
  ASSERT_TRUE(cloud_->Control("POST", "pedidos", {{"pedidos", pedidos}}).ok());
  ASSERT_TRUE(cloud_->Control("POST", "clock", {{"now", "2030-01-05T00:00:00Z"}}).ok());
  ASSERT_TRUE(t_->manager->ExecutePull(t_->ctx).ok());
  EXPECT_EQ(*t_->manager->queue().GetState(t_->ctx, "last_pull_at"), "2030-01-02T03:04:05Z");
  std::vector<int> limits;
  for (const auto& r : cloud_->RequestsTo("/api/sync/pull")) {
    limits.push_back(json::parse(r["body"].get<std::string>())["limit"].get<int>());
  }
  EXPECT_EQ(limits, (std::vector<int>{100, 100, 200, 400, 800, 1000}));
}

// The cloud's transport, holding the answer to the first request it is
// told to hold until the test lets it go.
class RespostaRetida : public HttpTransport {
 public:
  explicit RespostaRetida(std::function<bool(const HttpRequest&)> retem)
      : retem_(std::move(retem)) {}
  absl::StatusOr<HttpResponse> Do(const Context& ctx, const HttpRequest& request) override {
    auto resposta = real_->Do(ctx, request);
    if (retem_(request) && !retida_.exchange(true)) {
      chegou_.set_value();
      solta_.get_future().wait();
    }
    return resposta;
  }
  std::promise<void>& chegou() { return chegou_; }
  void Solta() { solta_.set_value(); }

 private:
  std::function<bool(const HttpRequest&)> retem_;
  std::shared_ptr<HttpTransport> real_ = NewHttpTransport();
  std::atomic<bool> retida_{false};
  std::promise<void> chegou_, solta_;
};

// A load's last request (the last kind of record).
bool UltimaCarga(const HttpRequest& request) {
  return request.url.find(kRouteMasterData) != std::string::npos &&
         request.body.find("\"" + TiposDeCadastro().back() + "\"") != std::string::npos;
}

// A cycle that finds the terminal deactivated while a master-data load is on
// its way wipes what the load's hook writes (certificate, offline logins):
// the load, done after the wipe, writes nothing back.
TEST_F(ManagerTest, ALoadUnderWayWhenTheTerminalIsDeactivatedWritesNothingBack) {
  auto transporte = std::make_shared<RespostaRetida>(UltimaCarga);
  t_->manager->SetTransport(transporte);
  int carregou = 0, apagou = 0;
  t_->manager->AoCarregarCadastros([&](const Context&) { ++carregou; });
  t_->manager->OnDeactivated([&](const Context&) { ++apagou; });
  auto chegou = transporte->chegou().get_future();
  std::thread carga([&] { t_->manager->ExecuteMasterDataSync(t_->ctx); });
  chegou.wait();
  ASSERT_TRUE(cloud_->Send("POST", "/api/sync/terminals/deactivate", R"({"id":"dev-1"})").ok());
  EXPECT_FALSE(t_->manager->AmbienteConfere(t_->ctx));
  EXPECT_EQ(apagou, 1);
  transporte->Solta();
  carga.join();
  EXPECT_EQ(carregou, 0);
  EXPECT_TRUE(*t_->manager->Desativado(t_->ctx));

  // Active again: the next load runs its hook.
  ASSERT_TRUE(cloud_->Send("POST", "/api/sync/terminals/reactivate", R"({"id":"dev-1"})").ok());
  t_->manager->ExecuteMasterDataSync(t_->ctx);
  EXPECT_EQ(carregou, 1);
  EXPECT_EQ(apagou, 1);
}

// A device check answered before the operator changed the NFC-e series but
// read after the change names the old series: it is not applied, so notes
// keep the series just granted; the next check brings the cloud's.
TEST_F(ManagerTest, ACheckAnsweredBeforeASeriesChangeKeepsTheNewSeries) {
  auto transporte = std::make_shared<RespostaRetida>([](const HttpRequest& request) {
    return request.url.find(kRouteCheckDevice) != std::string::npos;
  });
  t_->manager->SetTransport(transporte);
  std::mutex mu;
  std::vector<int32_t> series;
  t_->manager->AoConferirSerie([&](const Context&, int32_t serie, int32_t) {
    std::lock_guard l(mu);
    series.push_back(serie);
  });
  auto chegou = transporte->chegou().get_future();
  std::thread conferencia([&] { EXPECT_TRUE(t_->manager->AmbienteConfere(t_->ctx)); });
  chegou.wait();
  auto definida = t_->manager->DefineSerieNfce(t_->ctx, 5);
  ASSERT_TRUE(definida.ok()) << definida.status();
  EXPECT_EQ(*definida, 5);
  transporte->Solta();
  conferencia.join();
  EXPECT_EQ(series, std::vector<int32_t>{5});

  EXPECT_TRUE(t_->manager->AmbienteConfere(t_->ctx));
  EXPECT_EQ(series, (std::vector<int32_t>{5, 5}));
}

TEST_F(ManagerTest, TerminalCheckComparesTheEnvironmentBeforeApplyingAnything) {
  int series_calls = 0, identity_calls = 0, session_calls = 0;
  t_->manager->AoConferirSerie([&](const Context&, int32_t, int32_t) { ++series_calls; });
  t_->manager->AoMudarIdentificacao(
      [&](const std::string&, const std::string&) { ++identity_calls; });
  t_->manager->ConfereSessoes(
      [](const Context&) { return std::vector<::user::SessaoDoTerminal>{}; },
      [&](const Context&, const std::vector<::user::SessaoConferida>&) { ++session_calls; });
  ASSERT_TRUE(t_->manager->queue().SetState(t_->ctx, "terminal_desativado", "1").ok());
  ASSERT_TRUE(cloud_
                  ->Send("POST", "/api/sync/terminals/update",
                         R"({"id":"dev-1","name":"Caixa 9","sequencePrefix":"B2"})")
                  .ok());
  ASSERT_TRUE(
      cloud_->Control("POST", "config", {{"environment", "p"}, {"sessaoUnica", true}}).ok());

  EXPECT_FALSE(t_->manager->AmbienteConfere(t_->ctx));
  EXPECT_EQ(series_calls + identity_calls + session_calls, 0);
  EXPECT_EQ(*t_->manager->NextLocalId(t_->ctx), "A1-00001");
  EXPECT_TRUE(*t_->manager->Desativado(t_->ctx));
  EXPECT_FALSE(*t_->manager->SessaoUnica(t_->ctx));
  EXPECT_EQ(t_->manager->Device().device_name(), "Caixa 1");

  ASSERT_TRUE(cloud_->Control("POST", "config", {{"environment", "h"}}).ok());
  EXPECT_TRUE(t_->manager->AmbienteConfere(t_->ctx));
  EXPECT_EQ(series_calls, 1);
  EXPECT_EQ(identity_calls, 1);
  EXPECT_EQ(session_calls, 1);
  EXPECT_FALSE(*t_->manager->Desativado(t_->ctx));
  EXPECT_TRUE(*t_->manager->SessaoUnica(t_->ctx));
  EXPECT_EQ(*t_->manager->NextLocalId(t_->ctx), "B2-00002");
  EXPECT_EQ(t_->manager->Device().device_name(), "Caixa 9");
  // The same identity again does not call back.
  EXPECT_TRUE(t_->manager->AmbienteConfere(t_->ctx));
  EXPECT_EQ(identity_calls, 1);
  EXPECT_EQ(series_calls, 2);
}

TEST_F(ManagerTest, MasterDataLoadsTypeByTypeAndResumes) {
  ASSERT_TRUE(cloud_->Control("POST", "config", {{"masterDataPageSize", 4}}).ok());
  json entities = json::array();
  for (int i = 0; i < 10; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "p-%02d", i);
    entities.push_back(
        {{"type", "produto"}, {"id", id}, {"data", {{"id", id}, {"nome", "Produto"}}}});
    std::snprintf(id, sizeof id, "c-%02d", i);
    json e = {{"type", "pessoa"}, {"id", id}, {"data", {{"id", id}}}};
    if (i == 6) e = {{"type", "pessoa"}, {"id", id}, {"jsonData", "quebrado"}};
    entities.push_back(e);
  }
  entities.push_back(
      {{"type", "org"}, {"id", "org1"}, {"data", {{"id", "org1"}, {"name", "Loja"}}}});
  ASSERT_TRUE(cloud_->Control("POST", "master-data", {{"entities", entities}}).ok());
  ASSERT_TRUE(cloud_->Control("POST", "master-data/unsupported", {{"types", {"lote"}}}).ok());
  int loads = 0;
  t_->manager->AoCarregarCadastros([&](const Context&) { ++loads; });
  EXPECT_TRUE(*t_->manager->CargaCompletaPendente(t_->ctx));

  // A bad entity stops the run inside "pessoa"; the run record keeps its place.
  t_->manager->ExecuteMasterDataSync(t_->ctx);
  EXPECT_EQ(loads, 0);
  EXPECT_NE(
      t_->manager->GetStats().CargaErro.find("cadastro pessoa/c-06 não gravou no cache local"),
      std::string::npos);
  auto run =
      nlohmann::ordered_json::parse(*t_->manager->queue().GetState(t_->ctx, "master_data_run"));
  EXPECT_EQ(run.dump(), R"({"since":"","marca":)" + run["marca"].dump() +
                            R"(,"tipo":"pessoa","afterId":"c-03","recarga":""})");
  EXPECT_EQ(t_->manager->MasterData().GetEntityCount(t_->ctx, "produto").value(), 10);

  // Fixed in the cloud, the next run resumes at "pessoa" after c-03.
  ASSERT_TRUE(cloud_
                  ->Control("POST", "master-data",
                            {{"entities",
                              {{{"type", "pessoa"}, {"id", "c-06"}, {"data", {{"id", "c-06"}}}}}}})
                  .ok());
  ASSERT_TRUE(cloud_->Control("DELETE", "requests").ok());
  t_->manager->ExecuteMasterDataSync(t_->ctx);
  EXPECT_EQ(loads, 1);
  auto asked = cloud_->RequestsTo("/api/sync/master-data");
  json resumed = json::parse(asked[0]["body"].get<std::string>());
  EXPECT_EQ(resumed["entityTypes"][0], "pessoa");
  EXPECT_EQ(resumed["afterId"], "c-03");
  EXPECT_EQ(t_->manager->MasterData().GetEntityCount(t_->ctx, "pessoa").value(), 10);
  EXPECT_FALSE(*t_->manager->CargaCompletaPendente(t_->ctx));
  EXPECT_EQ(*t_->manager->queue().GetState(t_->ctx, "master_data_run"), "");
  json tipos = json::parse(*t_->manager->queue().GetState(t_->ctx, "master_data_tipos"));
  EXPECT_EQ(tipos.size(), TiposDeCadastro().size() - 1);  // all but the unsupported one
  EXPECT_FALSE(tipos.dump().find("\"lote\"") != std::string::npos);
  EXPECT_EQ(*t_->manager->MasterData().GetEntity(t_->ctx, "org", "org1"),
            R"({"id":"org1","name":"Loja"})");

  // The next run asks for changes only, and "lote" again in full.
  ASSERT_TRUE(cloud_->Control("DELETE", "requests").ok());
  t_->manager->ExecuteMasterDataSync(t_->ctx);
  for (const auto& r : cloud_->RequestsTo("/api/sync/master-data")) {
    json b = json::parse(r["body"].get<std::string>());
    EXPECT_EQ(b.contains("since"), b["entityTypes"][0] != "lote") << b.dump();
    EXPECT_FALSE(b.contains("limit"));
  }

  // A reload removes what the cloud no longer sends.
  ASSERT_TRUE(t_->manager->MasterData()
                  .UpsertEntity(t_->ctx, "produto", "sumiu", R"({"id":"sumiu"})", false)
                  .ok());
  ASSERT_TRUE(t_->db->Exec("UPDATE \"org_org1\" SET created_at = '2000-01-01 00:00:00'").ok());
  ASSERT_TRUE(t_->manager->RecarregaCadastros(t_->ctx).ok());
  EXPECT_TRUE(*t_->manager->CargaCompletaPendente(t_->ctx));
  t_->manager->ExecuteMasterDataSync(t_->ctx);
  EXPECT_EQ(*t_->manager->MasterData().GetEntity(t_->ctx, "produto", "sumiu"), "");
  EXPECT_EQ(t_->manager->MasterData().GetEntityCount(t_->ctx, "produto").value(), 10);
  EXPECT_FALSE(*t_->manager->CargaCompletaPendente(t_->ctx));

  // A reload needs the cloud.
  Fault({{"route", "/api/health"}, {"status", 500}, {"times", 1}});
  EXPECT_TRUE(Is(t_->manager->RecarregaCadastros(t_->ctx), ErrSemConexao));
  EXPECT_FALSE(*t_->manager->CargaCompletaPendente(t_->ctx));

  auto cert = t_->manager->CarregaCadastro(t_->ctx, "produto");
  ASSERT_TRUE(cert.ok());
  EXPECT_EQ(cert->size(), 10u);
}

TEST_F(ManagerTest, StopCancelsCallsInFlightAndJoinsEveryFlow) {
  SyncConfig config;
  config.ProbeInterval = absl::Milliseconds(50);
  config.SyncInterval = absl::Milliseconds(50);
  config.PendingMasterDataWait = absl::Milliseconds(50);
  Reset(config);
  // The cloud hangs on the terminal check: cycles and loads wait on it.
  Fault({{"route", "/api/sync/check-device"}, {"delayMs", 120000}});
  std::atomic<int> states{0};
  t_->manager->OnStateChange([&](SyncState) { ++states; });
  ASSERT_TRUE(t_->manager->Start(t_->ctx).ok());
  t_->manager->SyncNowEmSegundoPlano();
  for (int i = 0; i < 200 && cloud_->RequestsTo("/api/sync/check-device").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(cloud_->RequestsTo("/api/sync/check-device").empty());
  auto started = std::chrono::steady_clock::now();
  t_->manager->Stop();
  t_->manager->Stop();  // a second call does nothing
  // Generous bound: a Stop that waited for the hanging call would take minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  t_->manager->SyncNowEmSegundoPlano();  // refused after Stop: nothing starts
  size_t before = cloud_->Requests().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(cloud_->Requests().size(), before);
  ClearFaults();
  t_.reset();  // the database closes with nothing left running
}

TEST_F(ManagerTest, ForecourtRelayResendAndUnregisteredTerminal) {
  // Only the latest forecourt state goes; a failed relay is not retried.
  ::pista::Pista a, b;
  a.set_marca("a");
  b.set_marca("b");
  b.add_bicos()->set_estado(::pista::ESTADO_BICO_ABASTECENDO);
  t_->manager->RepassaEstadoDaPista(a);
  t_->manager->RepassaEstadoDaPista(b);
  Cycles(1);
  EXPECT_EQ(State()["pista"]["dev-1"],
            json::parse(R"({"marca":"b","bicos":[{"estado":"ESTADO_BICO_ABASTECENDO"}]})"));
  t_->manager->RepassaEstadoDaPista(a);
  Fault({{"route", "/api/sync/push"}, {"status", 500}, {"times", 1}});
  Cycles(2);
  EXPECT_EQ(State()["pista"]["dev-1"]["marca"], "b");
  // Pump commands are asked for only when an agent is paired.
  bool agente = false;
  std::vector<std::string> recebidos;
  t_->manager->RecebeComandosDaNuvem(
      [&] { return agente; },
      [&](const Context&, const std::vector<::comando::Comando>& cs) {
        for (const auto& c : cs) recebidos.push_back(c.id());
        return absl::OkStatus();
      });
  ASSERT_TRUE(
      cloud_
          ->Control("POST", "comandos", {{"comandos", {{{"id", "cmd-1"}, {"deviceId", "dev-1"}}}}})
          .ok());
  ASSERT_TRUE(t_->manager->ExecutePull(t_->ctx).ok());
  EXPECT_FALSE(json::parse(cloud_->RequestsTo("/api/sync/pull").back()["body"].get<std::string>())
                   .contains("comandos"));
  EXPECT_TRUE(recebidos.empty());
  agente = true;
  ASSERT_TRUE(t_->manager->ExecutePull(t_->ctx).ok());
  EXPECT_EQ(recebidos, std::vector<std::string>{"cmd-1"});

  // A re-send of a row that is not rejected starts nothing.
  Movimento("m-1", 1);
  std::string id = Rows()[0].Id;
  EXPECT_EQ(std::string(t_->manager->ReenviaRecusado(t_->ctx, id).message()),
            "item " + id + " não está entre os recusados");

  // A terminal the cloud has not given an identifier never starts a cycle.
  DeviceConfig sem_registro;
  sem_registro.OrgId = "org1";
  sem_registro.Environment = "h";
  Manager novo(t_->db, t_->pedidos, t_->client, SyncConfig{}, sem_registro);
  std::vector<SyncState> seen;
  novo.OnStateChange([&](SyncState s) { seen.push_back(s); });
  EXPECT_FALSE(novo.Registrado());
  EXPECT_EQ(std::string(novo.NextLocalId(t_->ctx).status().message()),
            "dispositivo sem prefixo de numeração: registre o PDV na nuvem antes de vender");
  novo.RunCycle(Background());
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(Statuses()["pending"], 1);
  t_->manager->OnStateChange([&](SyncState s) { seen.push_back(s); });
  Cycles(1);
  EXPECT_EQ(seen, (std::vector<SyncState>{SyncState::kSyncing, SyncState::kOnline}));
  EXPECT_EQ(Statuses()["synced"], 1);
}

TEST_F(ManagerTest, DisabledSyncStartsNothing) {
  SyncConfig config;
  config.Enabled = false;
  std::string path = (dir_ / "desligado.db").string();
  auto db = *db::Sqlite::Open(path);
  Manager m(db, nullptr, std::make_shared<CloudClient>(cloud_->url()), config, DeviceConfig{});
  ASSERT_TRUE(m.Start(Background()).ok());
  m.Stop();
  EXPECT_TRUE(db->QueryAll("SELECT name FROM sqlite_master WHERE name = 'sync_queue'")->empty());
}

TEST_F(ManagerTest, ConflictResolver) {
  absl::Time t0 = absl::FromUnixSeconds(100), t1 = absl::FromUnixSeconds(200);
  struct Case {
    std::string strategy;
    absl::Time local, cloud;
    std::string winner;
  } cases[] = {
      {"cloud_wins", t1, t0, "cloud"},      {"local_wins", t0, t1, "local"},
      {"last_write_wins", t1, t0, "local"}, {"last_write_wins", t0, t0, "cloud"},
      {"qualquer", t0, t1, "cloud"},
  };
  for (const auto& c : cases) {
    auto choice = ConflictResolver(c.strategy).Resolve("L", "C", c.local, c.cloud);
    EXPECT_EQ(choice.winner, c.winner) << c.strategy;
    EXPECT_EQ(choice.document, c.winner == "local" ? "L" : "C");
  }
}

}  // namespace
}  // namespace dv::sync
