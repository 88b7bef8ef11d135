// The scheduler: due tasks in the caller's flow, future ones on its one timer
// thread (one per id, none after Stop), tasks without a handler on the bus,
// and the cloud queue against a stub of its API on this machine.
#include "apps/scheduler/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "apps/customfields/customfields.pb.h"
#include "apps/scheduler/cloud_tasks.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "file/files.h"
#include "requests/testing/test_server.h"

namespace {

using dv::Context;
using dv::scheduler::Scheduler;
using dv::scheduler::Task;
using namespace std::chrono_literals;

// What the handlers saw, waited for by the test.
struct Execucoes {
  // Guards the three vectors below. A run adds one entry to each of them under a single lock, so
  // the same index speaks of the same run.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> dados;
  std::vector<std::thread::id> threads;
  std::vector<bool> cancelados;

  // The returned function holds a pointer to this object, not a copy, so the object has to outlive
  // the last run of the handler.
  dv::scheduler::HandlerFunc Handler() {
    return [this](const Context& ctx, std::string_view data) {
      std::lock_guard l(mu);
      dados.emplace_back(data);
      threads.push_back(std::this_thread::get_id());
      cancelados.push_back(ctx.cancelled());
      cv.notify_all();
      return absl::OkStatus();
    };
  }
  // Returns true once at least n runs are recorded, false when the time runs out first. The
  // predicate is tested before waiting, so runs that ended before the call count too.
  bool Espera(size_t n, std::chrono::milliseconds ate = 5s) {
    std::unique_lock l(mu);
    return cv.wait_for(l, ate, [&] { return dados.size() >= n; });
  }
  size_t Total() {
    std::lock_guard l(mu);
    return dados.size();
  }
};

// Queue double that keeps a copy of a task without running it. An entry in tarefas would show that
// the task went to the queue instead of running in the caller.
class ProviderGravado : public dv::scheduler::Provider {
 public:
  absl::Status Schedule(const Context&, const Task& t) override {
    std::lock_guard l(mu);
    tarefas.push_back(t);
    return absl::OkStatus();
  }
  absl::Status Cancel(const Context&, std::string_view) override { return absl::OkStatus(); }
  absl::Status Close() override { return absl::OkStatus(); }
  std::mutex mu;
  std::vector<Task> tarefas;
};

// A task one minute overdue must run inside ScheduleUnique, whether or not a provider is set.
// Since the handler ends before the call returns and on the same thread, the checks read the
// vectors without waiting or locking.
TEST(Agendador, DueTaskRunsAtOnceInTheCallersFlow) {
  for (bool comFila : {false, true}) {
    SCOPED_TRACE(comFila ? "with a queue" : "in memory");
    Scheduler s(nullptr);
    auto fila = std::make_shared<ProviderGravado>();
    if (comFila) s.Init(fila);
    Execucoes e;
    s.RegisterHandler("pedido-regra-da-etapa", e.Handler());
    s.ScheduleUnique(Context(), "r1", "pedido-regra-da-etapa", {{"id", "p1"}},
                     absl::Now() - absl::Minutes(1));
    ASSERT_EQ(e.Total(), 1u) << "ran before the call returned";
    EXPECT_EQ(e.dados[0], R"({"id":"p1"})");
    EXPECT_EQ(e.threads[0], std::this_thread::get_id());
    EXPECT_TRUE(fila->tarefas.empty());
  }
}

// With no handler registered, the task's name serves as the topic, its data arrives as JSON text
// and its attributes travel beside it.
TEST(Agendador, TaskWithoutHandlerGoesToTheBus) {
  auto bus = dv::eventbus::NewLocalService();
  std::mutex mu;
  std::vector<dv::eventbus::Message> ouvidos;
  ASSERT_TRUE(bus->Subscribe("EVENT_LEMBRETE", "teste",
                             [&](const Context&, const dv::eventbus::Message& m) {
                               std::lock_guard l(mu);
                               ouvidos.push_back(m);
                               return absl::OkStatus();
                             })
                  .ok());
  Scheduler s(bus);
  s.ScheduleTask(Context(), "", "EVENT_LEMBRETE", {{"x", 1}}, {{"origem", "teste"}}, absl::Now());
  bus->WaitIdle();
  std::lock_guard l(mu);
  ASSERT_EQ(ouvidos.size(), 1u);
  EXPECT_EQ(ouvidos[0].Data, R"({"x":1})");
  ASSERT_NE(ouvidos[0].Attrs(), nullptr);
  EXPECT_EQ(ouvidos[0].Attrs()->at("origem"), "teste");
}

// Covers three rules at once: rescheduling an id replaces its task, timers fire in order of their
// time and not of the calls, and cancelling the caller's context leaves them running.
TEST(Agendador, TimersFireOnTheirOwnThreadOncePerId) {
  Scheduler s(nullptr);
  Execucoes e;
  s.RegisterHandler("t", e.Handler());
  auto [ctx, cancela] = Context().WithCancel();
  const absl::Time agora = absl::Now();
  s.ScheduleUnique(ctx, "mesmo", "t", 1, agora + absl::Milliseconds(100));
  // The later scheduling of the same id replaces the earlier one.
  s.ScheduleUnique(ctx, "mesmo", "t", 2, agora + absl::Milliseconds(150));
  s.ScheduleUnique(ctx, "outro", "t", 3, agora + absl::Milliseconds(120));
  // Three calls but two ids, so two tasks are pending. This holds as long as the calls finish
  // before a timer is due.
  EXPECT_EQ(s.Pendentes(), 2u);
  cancela->Cancel();  // the request ends; its tasks go on
  ASSERT_TRUE(e.Espera(2));
  // Espera returns at the second run; the extra 300 ms give the replaced task 1 time to show up as
  // a third entry if it were still alive. Task 3 is due at 120 ms and task 2 at 150 ms, hence the
  // order below.
  std::this_thread::sleep_for(300ms);
  std::lock_guard l(e.mu);
  EXPECT_EQ(e.dados, (std::vector<std::string>{"3", "2"}));
  EXPECT_NE(e.threads[0], std::this_thread::get_id());
  EXPECT_EQ(e.cancelados, (std::vector<bool>{false, false}));
}

// A timer fires after the request's transaction has ended: it runs with
// none. A due task runs within the request, so it keeps it.
TEST(Agendador, TimerRunsOutsideTheCallersTransaction) {
  dv::dao::testing::BancoTemporario banco("agendador");
  auto store = dv::dao::sqlitejson::NewSQLDataBase(banco.db(), "x",
                                                   ::customfields::CustomField::default_instance());
  Scheduler s(nullptr);
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, bool> comTransacao;
  // Notes, under the task's data, whether the context handed to the handler carries a transaction
  // of this store. The handler locks mu, so the test must not hold it while scheduling the due
  // task, which runs on the test's own thread.
  s.RegisterHandler("t", [&](const Context& c, std::string_view data) {
    std::lock_guard l(mu);
    comTransacao[std::string(data)] = store->HasTransaction(c);
    cv.notify_all();
    return absl::OkStatus();
  });
  const Context org = Context().WithValue(std::string("org"), std::string("1"));
  ASSERT_TRUE(store
                  ->RunInTransaction(org,
                                     [&](const Context& tx) {
                                       EXPECT_TRUE(store->HasTransaction(tx));
                                       s.ScheduleUnique(tx, "depois", "t", "depois",
                                                        absl::Now() + absl::Milliseconds(50));
                                       s.ScheduleUnique(tx, "agora", "t", "agora", absl::Now());
                                       return absl::OkStatus();
                                     })
                  .ok());
  std::unique_lock l(mu);
  ASSERT_TRUE(cv.wait_for(l, 5s, [&] { return comTransacao.size() == 2; }));
  // The keys carry quotes because a string given as data reaches the handler as JSON text.
  EXPECT_TRUE(comTransacao["\"agora\""]);
  EXPECT_FALSE(comTransacao["\"depois\""]);
}

TEST(Agendador, StopDropsPendingTimersAndRefusesLaterOnes) {
  Execucoes e;
  {
    Scheduler s(nullptr);
    s.RegisterHandler("t", e.Handler());
    s.ScheduleUnique(Context(), "a", "t", 1, absl::Now() + absl::Milliseconds(150));
    s.Stop();
    EXPECT_EQ(s.Pendentes(), 0u);
    s.ScheduleUnique(Context(), "b", "t", 2, absl::Now() + absl::Milliseconds(50));
    EXPECT_EQ(s.Pendentes(), 0u);
    // Outlasts both due times, 150 and 50 ms, with the scheduler still alive, so zero runs come
    // from Stop and not from its destruction.
    std::this_thread::sleep_for(400ms);
  }
  EXPECT_EQ(e.Total(), 0u);
}

// Outer spaces go, letters, digits, - and _ stay, and another character turns into one hyphen. The
// count is by character, not byte: ç and ã take two bytes each in UTF-8, yet ação gives a--o, and
// the three-byte euro sign gives a single hyphen.
TEST(Agendador, SanitizeTaskID) {
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"  regra-1_pedido  ", "regra-1_pedido"},
      {"a b#c/d", "a-b-c-d"},
      {"ação", "a--o"},
      {"   ", ""},
      {"x\xe2\x82\xacy", "x-y"},
  };
  for (const auto& [id, esperado] : casos)
    EXPECT_EQ(dv::scheduler::SanitizeTaskID(id), esperado) << id;
}

// Data goes in as JSON, not as a quoted string, the ID is left out, and attributes appear when
// there are some. The time is written in UTC unless a zone is given: 22:13:20Z becomes
// 19:13:20-03:00.
TEST(Agendador, TaskJson) {
  Task t;
  t.Name = "t";
  t.Data = R"({"a":1})";
  t.ID = "nunca-no-json";
  t.ScheduleAt = absl::FromUnixSeconds(1700000000) + absl::Milliseconds(500);
  EXPECT_EQ(*dv::scheduler::TaskJson(t),
            R"({"name":"t","data":{"a":1},"schedule_at":"2023-11-14T22:13:20.5Z"})");
  t.Attributes = {{"k", "v"}};
  t.ScheduleAt = absl::FromUnixSeconds(1700000000);
  EXPECT_EQ(
      *dv::scheduler::TaskJson(t, absl::FixedTimeZone(-3 * 3600)),
      R"({"name":"t","data":{"a":1},"attributes":{"k":"v"},"schedule_at":"2023-11-14T19:13:20-03:00"})");
}

// Round trip through TaskJson and back. The ID is not compared, since the JSON does not carry it;
// the half second checks that the fraction survives in the text.
TEST(Agendador, TaskFromJsonReadsWhatTheQueuePostsBack) {
  Task t;
  t.Name = "t";
  t.Data = R"({"a":[1,"x"]})";
  t.Attributes = {{"k", "v"}};
  t.ScheduleAt = absl::FromUnixSeconds(1700000000) + absl::Milliseconds(500);
  const auto lida = dv::scheduler::TaskFromJson(*dv::scheduler::TaskJson(t));
  ASSERT_TRUE(lida.ok()) << lida.status();
  EXPECT_EQ(lida->Name, "t");
  EXPECT_EQ(lida->Data, t.Data);
  EXPECT_EQ(lida->Attributes, t.Attributes);
  EXPECT_EQ(lida->ScheduleAt, t.ScheduleAt);

  for (const std::string ruim :
       {"", "[]", R"({"data":1})", R"({"name":""})", R"({"name":"t","attributes":{"k":1}})",
        R"({"name":"t","attributes":[]})", R"({"name":"t","schedule_at":"ontem"})"}) {
    EXPECT_EQ(dv::scheduler::TaskFromJson(ruim).status().code(), absl::StatusCode::kInvalidArgument)
        << ruim;
  }
}

TEST(Agendador, BaseAddressRules) {
  struct Caso {
    std::map<std::string, std::string> chaves;
    std::optional<std::string> base;
  };
  const std::vector<Caso> casos = {
      {{{"api.http.host", " https://erp.exemplo.com.br/api/ "}}, "https://erp.exemplo.com.br"},
      {{{"api.http.host", "erp.exemplo.com.br"}, {"host", "https://b.exemplo.com//"}},
       "https://b.exemplo.com"},
      {{{"host", "ftp://x"}, {"apiHost", "http://127.0.0.1:8081/api"}}, "http://127.0.0.1:8081"},
      {{{"host", "HTTPS://x"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : casos) {
    dv::config::ConfigModel cfg;
    for (const auto& [k, v] : c.chaves) cfg.SetText(k, v);
    EXPECT_EQ(dv::scheduler::ResolveDispatchBaseURL(cfg), c.base);
  }
  for (const auto& [url, seguro] : std::vector<std::pair<std::string, bool>>{
           {"https://erp.exemplo.com.br", true},
           {"http://127.0.0.1:8081", true},
           {"http://localhost", true},
           {"http://[::1]:80", true},
           {"http://erp.exemplo.com.br", false},
           {"http://127.0.0.1.exemplo.com", false},
           {"http://10.0.0.5", false},
           {"http://localhost.exemplo.com", false},
       })
    EXPECT_EQ(dv::scheduler::EnderecoSeguro(url), seguro) << url;

  // Off (or no configuration): no queue, no log, tasks stay in memory.
  Scheduler s(nullptr);
  int fabricados = 0;
  const dv::scheduler::FabricaDeProvider fabrica = [&](const Context&, const auto&) {
    ++fabricados;
    return absl::StatusOr<std::shared_ptr<dv::scheduler::Provider>>(
        std::make_shared<ProviderGravado>());
  };
  dv::config::ConfigModel desligado;
  dv::scheduler::InitFromConfig(s, &desligado, fabrica);
  dv::scheduler::InitFromConfig(s, nullptr, fabrica);
  EXPECT_EQ(fabricados, 0);
  EXPECT_FALSE(s.HasProvider());
  dv::config::ConfigModel ligado;
  ligado.SetBool("message_broker.cloud_tasks.enabled", true);
  dv::scheduler::InitFromConfig(s, &ligado, fabrica);
  EXPECT_FALSE(s.HasProvider()) << "no absolute address";
  ligado.SetText("host", "https://erp.exemplo.com.br/");
  dv::config::ConfigModel visto;
  // Checks the settings derived for the provider before building it: the final slash of host is
  // gone, the audience is the base plus the dispatch path, and the endpoint has its default, as
  // none was set.
  dv::scheduler::InitFromConfig(s, &ligado, [&](const Context& c, const auto& cfg) {
    EXPECT_EQ(cfg.BaseURL, "https://erp.exemplo.com.br");
    EXPECT_EQ(cfg.OIDCAudience, "https://erp.exemplo.com.br/api/scheduler/dispatch");
    EXPECT_EQ(cfg.Endpoint, "https://cloudtasks.googleapis.com");
    return fabrica(c, cfg);
  });
  EXPECT_TRUE(s.HasProvider());
  // One build in total, so the earlier attempt without an address did not reach the factory
  // either.
  EXPECT_EQ(fabricados, 1);
  // The queue's API is a setting (a stand-in in tests), its "/" cut.
  Scheduler outro(nullptr);
  ligado.SetText("message_broker.cloud_tasks.endpoint", " http://127.0.0.1:8123/ ");
  dv::scheduler::InitFromConfig(outro, &ligado, [&](const Context& c, const auto& cfg) {
    EXPECT_EQ(cfg.Endpoint, "http://127.0.0.1:8123");
    return fabrica(c, cfg);
  });
  EXPECT_TRUE(outro.HasProvider());
}

class TokenFixo : public dv::gcp::FonteDeToken {
 public:
  absl::StatusOr<dv::gcp::Token> Pega() override { return dv::gcp::Token{"tk"}; }
};

TEST(Agendador, CloudQueueAgainstItsStub) {
  using dv::requests::testing::Answer;
  using dv::requests::testing::SeenRequest;
  // These counters make the stub's answers depend on the order of calls: the first read of the
  // queue gives 404 and later ones 200; the first task is created and later ones get 409.
  std::atomic<int> filaLida{0}, tarefas{0};
  dv::requests::testing::TestServer stub([&](const SeenRequest& r) -> Answer {
    const std::string fila = "/v2/projects/p/locations/l/queues/q";
    if (r.method == "GET" && r.target == fila) {
      // Missing at first: the construction creates it and waits for it.
      return filaLida++ == 0 ? Answer{404, {}, R"({"error":{"code":404,"status":"NOT_FOUND"}})"}
                             : Answer{200, {}, R"({"name":"projects/p/locations/l/queues/q"})"};
    }
    if (r.method == "POST" && r.target == "/v2/projects/p/locations/l/queues")
      return {200, {}, "{}"};
    if (r.method == "POST" && r.target == fila + "/tasks") {
      if (tarefas++ == 0) return {200, {}, R"({"name":"tarefa"})"};
      return {409, {}, R"({"error":{"code":409,"message":"existe","status":"ALREADY_EXISTS"}})"};
    }
    if (r.method == "DELETE") return {404, {}, R"({"error":{"code":404,"status":"NOT_FOUND"}})"};
    // A request the test did not foresee gets a 500, so it does not look like a success.
    return {500, {}, "{}"};
  });
  dv::scheduler::CloudTasksConfig cfg;
  cfg.ProjectID = "p";
  cfg.LocationID = "l";
  cfg.QueueID = "q";
  cfg.BaseURL = "https://erp.exemplo.com.br";
  cfg.DispatchToken = "admin";
  cfg.Endpoint = stub.Url("");
  cfg.PausaDaFila = absl::Milliseconds(10);
  auto p = dv::scheduler::CloudTasksProvider::New(Context(), cfg, std::make_shared<TokenFixo>());
  ASSERT_TRUE(p.ok()) << p.status();
  // Two reads: the 404 that leads to the creation and the 200 that ends the wait.
  EXPECT_EQ(filaLida.load(), 2);

  Task t;
  t.Name = "pedido-regra-da-etapa";
  t.Data = R"({"id":"p1"})";
  t.ID = "regra 1/p1";
  // A past time is fine here: the provider is called directly, without the Scheduler that would
  // run a due task at once, and a fixed value makes scheduleTime predictable.
  t.ScheduleAt = absl::FromUnixSeconds(1700000000);
  EXPECT_TRUE((*p)->Schedule(Context(), t).ok());
  EXPECT_TRUE((*p)->Schedule(Context(), t).ok()) << "already queued counts as done";
  EXPECT_TRUE((*p)->Cancel(Context(), "regra 1/p1").ok()) << "a task not found is cancelled";

  std::vector<SeenRequest> criadas;
  for (const auto& r : stub.requests())
    if (r.method == "POST" && r.target.find("/tasks") != std::string::npos) criadas.push_back(r);
  ASSERT_EQ(criadas.size(), 2u);
  EXPECT_EQ(criadas[0].Header("Authorization"), "Bearer tk");
  const auto corpo = nlohmann::json::parse(criadas[0].body)["task"];
  // The ID regra 1/p1 is sanitized to regra-1-p1 here and again in the DELETE target below, so
  // Cancel addresses the very task that Schedule created.
  EXPECT_EQ(corpo["name"], "projects/p/locations/l/queues/q/tasks/regra-1-p1");
  EXPECT_EQ(corpo["scheduleTime"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(corpo["httpRequest"]["url"], "https://erp.exemplo.com.br/api/scheduler/dispatch");
  EXPECT_EQ(corpo["httpRequest"]["headers"]["Token"], "admin");
  EXPECT_FALSE(corpo["httpRequest"].contains("oidcToken"));
  // The body travels as base64. Decoded, it is the TaskJson form; comparing parsed values leaves
  // key order and spacing out.
  const auto tarefa = nlohmann::json::parse(
      dv::file::DecodeBase64(corpo["httpRequest"]["body"].get<std::string>()));
  EXPECT_EQ(
      tarefa,
      nlohmann::json::parse(
          R"({"name":"pedido-regra-da-etapa","data":{"id":"p1"},"schedule_at":"2023-11-14T22:13:20Z"})"));
  EXPECT_EQ(stub.requests().back().method, "DELETE");
  EXPECT_EQ(stub.requests().back().target, "/v2/projects/p/locations/l/queues/q/tasks/regra-1-p1");

  // The admin token never goes to a plain http address of another machine.
  const size_t vistas = stub.requests().size();
  for (const char* base : {"http://erp.exemplo.com.br", "http://10.0.0.5:8081"}) {
    auto c = cfg;
    c.BaseURL = base;
    auto recusado =
        dv::scheduler::CloudTasksProvider::New(Context(), c, std::make_shared<TokenFixo>());
    EXPECT_EQ(recusado.status().code(), absl::StatusCode::kInvalidArgument) << base;
  }
  // An unchanged count shows that the refusal comes before the first request, even the read of the
  // queue.
  EXPECT_EQ(stub.requests().size(), vistas);
}

}  // namespace
