/*
 * Checks the log collector, the registry and the migration runner, the last against a temporary
 * SQLite database. The collector tests cover the line limit, the time stamp and the single capture
 * at a time. The runner tests use a fixture that wires registry, collector, store, method table
 * and mux, then go in two ways: direct calls to Run, and HTTP requests served in memory by the
 * mux. Both ways act for the same organisation, so a record stored by one is visible to the other.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "api/gateway.h"
#include "api/http.h"
#include "api/method_table.h"
#include "apps/migrations/coletor.h"
#include "apps/migrations/executor.h"
#include "base/log.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "db/sqlite.h"

namespace dv::migrations {
namespace {

using nlohmann::json;

// A collector on a fixed clock, 10:20:30 in the process's zone.
Coletor ColetorFixo() {
  // Built from civil time in the local zone, so the expected stamp reads 10:20:30 whatever zone
  // the test machine uses.
  absl::CivilSecond s(2026, 12, 19, 10, 20, 30);
  absl::Time t = absl::FromCivil(s, absl::LocalTimeZone());
  return Coletor([t] { return t; });
}

TEST(ColetorDeMigracoes, CaptureKeepsTwoHundredLinesAndTheTruncationLine) {
  Coletor c = ColetorFixo();
  std::atomic<int> no_log{0};
  // The hook sees the whole process log, so it counts only messages that begin with "passo ". It
  // holds references to locals and is removed before they go out of scope.
  int gancho = log::AddHook([&](log::Level, std::string_view m, const log::Fields&) {
    if (m.rfind("passo ", 0) == 0) ++no_log;
  });
  ASSERT_TRUE(c.Inicia());
  EXPECT_FALSE(c.Inicia());  // one capture at a time
  // Of the 250 lines the capture keeps 200 and then one truncation notice: 201 entries, with the
  // notice at index 200.
  for (int i = 1; i <= 250; ++i) c.Escreve(absl::StrCat("passo ", i));
  std::vector<std::string> linhas = c.Termina();
  log::RemoveHook(gancho);
  ASSERT_EQ(linhas.size(), 201u);
  EXPECT_EQ(linhas[0], "10:20:30 passo 1");
  EXPECT_EQ(linhas[199], "10:20:30 passo 200");
  EXPECT_EQ(linhas[200], "... resultado truncado, o restante está no log do processo");
  EXPECT_EQ(no_log.load(), 250);  // the process log gets every message
  // Without a capture only the process log gets the line.
  c.Escreve("passo fora");
  EXPECT_FALSE(c.Ativo());
  // A new capture starts empty: neither the earlier 250 lines nor the one written between captures
  // shows up in it.
  ASSERT_TRUE(c.Inicia());
  EXPECT_TRUE(c.Termina().empty());
}

TEST(ColetorDeMigracoes, LogFormatsIntoTheProcessCollector) {
  // Log has no collector argument and writes to the process-wide one, so this test has to open and
  // close the capture there.
  ASSERT_TRUE(ColetorDoProcesso().Inicia());
  Log("%d registros migrados de %s", 12, "org_1");
  auto linhas = ColetorDoProcesso().Termina();
  ASSERT_EQ(linhas.size(), 1u);
  // Splits at the first space only: the stamp goes to partes[0], and the message keeps its own
  // spaces in partes[1].
  std::vector<std::string> partes = absl::StrSplit(linhas[0], absl::MaxSplits(' ', 1));
  EXPECT_EQ(partes[0].size(), 8u);  // HH:MM:SS
  EXPECT_EQ(partes[1], "12 registros migrados de org_1");
}

TEST(ColetorDeMigracoes, ASecondRegistrationReplacesTheFirst) {
  Registro r;
  ::Migration a;
  a.set_id("nfe_006_colunas_agregacao");
  a.set_description("primeira");
  // The two functions return different statuses, so the test can tell that the function was
  // replaced along with the description.
  r.AddMigration(a, [](const Context&) { return absl::InternalError("primeira"); });
  a.set_description("segunda");
  r.AddMigration(a, [](const Context&) { return absl::OkStatus(); });
  auto e = r.Find("nfe_006_colunas_agregacao");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->migracao.description(), "segunda");
  EXPECT_TRUE(e->funcao(Context()).ok());
  EXPECT_EQ(r.Todas().size(), 1u);
  EXPECT_FALSE(r.Find("outra").has_value());
}

// Gives each test its own database, registry, collector and service. Tests move the clock through
// agora_ and add migrations through Registra.
class ExecutorDeMigracoes : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = banco_.db();
    ASSERT_NE(db_, nullptr);
    // The clock lambda reads agora_ at each call, so a test changes the time of the next run by
    // assigning the field.
    auto s = MigrationService::New(
        registro_, coletor_,
        dao::sqlitejson::NewSQLDataBase(db_, "migration", ::Migration::default_instance()), {},
        [this] { return agora_; });
    ASSERT_TRUE(s.ok()) << s.status();
    servico_ = *s;
    ASSERT_TRUE(servico_->Register(table_, mux_).ok());
  }

  // Direct calls to Run skip the mux, so the organisation that the middleware sets for HTTP calls
  // has to be put in the context here.
  static Context Org() { return Context().WithValue(std::string("org"), std::string("1")); }

  struct Resposta {
    int status = 0;
    json corpo;
  };
  // Builds a request, lets the mux serve it without a socket, and returns the status with the
  // parsed body.
  Resposta Http(const std::string& metodo, const std::string& alvo, const std::string& corpo = "") {
    api::HttpRequest r;
    r.method = metodo;
    r.SetTarget(alvo);
    r.body = corpo;
    r.headers = {{"Host", "localhost"}};
    r.remote_address = "127.0.0.1";
    api::RecordingResponseWriter w;
    mux_.ServeHTTP(w, r);
    // Parsing with exceptions off turns a body that is not JSON into a discarded value, so the
    // status can still be checked.
    return {w.status(), json::parse(w.body(), nullptr, false)};
  }

  // Each migration added here gets the same name, so a search by name cannot tell them apart; a
  // test that needs that registers its own.
  void Registra(const std::string& id, Funcao f) {
    ::Migration m;
    m.set_id(id);
    m.set_name("Colunas de agregação");
    m.set_description("materializa colunas; rodar uma vez");
    registro_.AddMigration(m, std::move(f));
  }

  // Declaration order matters: members are destroyed in reverse, and the service holds references
  // to the registry and the collector, so these must come before it.
  dao::testing::BancoTemporario banco_{"migracoes"};
  Registro registro_;
  Coletor coletor_;
  absl::Time agora_ = absl::FromUnixSeconds(1'766'000'000);
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<MigrationService> servico_;
  api::MethodTable table_;
  // The cloud's session check stands here: every call acts for org 1.
  api::Mux mux_{{[](api::RouteHandler next) -> api::RouteHandler {
    return [next](api::ResponseWriter& w, api::HttpRequest& r, const api::PathParams& p) {
      r.ctx = r.ctx.WithValue(std::string("org"), std::string("1"));
      next(w, r, p);
    };
  }}};
};

TEST_F(ExecutorDeMigracoes, RunStoresTheTimeAndTheCapturedLog) {
  int vezes = 0;
  Registra("nfe_006_colunas_agregacao", [&](const Context&) {
    ++vezes;
    coletor_.Escreve("criando colunas");
    coletor_.Escreve("pronto");
    return absl::OkStatus();
  });
  ::MigrationRequest req;
  // The request carries only the id; name and description in the answer come from the registered
  // entry.
  req.set_id("nfe_006_colunas_agregacao");
  auto r = servico_->Run(Org(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(vezes, 1);
  const ::Migration& m = r->migration();
  EXPECT_EQ(m.id(), "nfe_006_colunas_agregacao");
  EXPECT_EQ(m.name(), "Colunas de agregação");
  EXPECT_EQ(m.execution_at().seconds(), 1'766'000'000);
  std::vector<std::string> linhas = absl::StrSplit(m.execution_log(), '\n');
  ASSERT_EQ(linhas.size(), 2u);
  // Only the ending is compared, because the collector stamps lines with its own clock and not
  // with agora_.
  EXPECT_TRUE(absl::EndsWith(linhas[0], " criando colunas"));
  EXPECT_TRUE(absl::EndsWith(linhas[1], " pronto"));
  EXPECT_FALSE(coletor_.Ativo());

  // A second run rewrites the record: its new time and its own log only.
  agora_ += absl::Hours(1);
  auto r2 = servico_->Run(Org(), req);
  ASSERT_TRUE(r2.ok()) << r2.status();
  // One hour adds 3600 seconds: 1,766,000,000 becomes 1,766,003,600.
  EXPECT_EQ(r2->migration().execution_at().seconds(), 1'766'003'600);
  // The stamp has a fixed width, so the same message gives a first line of the same length even
  // when the time differs.
  EXPECT_EQ(absl::StrSplit(r2->migration().execution_log(), '\n').begin()->size(),
            linhas[0].size());

  // The stored record through the routes: Get, List, Delete.
  auto get = Http("GET", "/api/migrations/nfe_006_colunas_agregacao");
  ASSERT_EQ(get.status, 200) << get.corpo.dump();
  EXPECT_EQ(get.corpo["migration"]["executionLog"], r2->migration().execution_log());
  Registra("pix_002_chaves", [](const Context&) { return absl::OkStatus(); });
  ::MigrationRequest pix;
  pix.set_id("pix_002_chaves");
  ASSERT_TRUE(servico_->Run(Org(), pix).ok());
  auto list = Http("POST", "/api/migrations/list", "{}");
  ASSERT_EQ(list.status, 200) << list.corpo.dump();
  EXPECT_EQ(list.corpo["migrationList"].size(), 2u);
  // `nome` looks in the names: both are named alike here, so by a word of one.
  ::Migration outra;
  outra.set_id("pix_002_chaves");
  outra.set_name("Chaves do pix");
  // Registering again changes only the registry. The stored record takes the new name with the run
  // that follows, since Run copies the entry's data into the record.
  registro_.AddMigration(outra, [](const Context&) { return absl::OkStatus(); });
  ASSERT_TRUE(servico_->Run(Org(), pix).ok());
  // "agrega" is part of "Colunas de agregação" and not of "Chaves do pix", so one of the two
  // records is left.
  auto achadas = Http("POST", "/api/migrations/list", R"({"nome":"agrega"})");
  ASSERT_EQ(achadas.status, 200) << achadas.corpo.dump();
  ASSERT_EQ(achadas.corpo["migrationList"].size(), 1u) << achadas.corpo.dump();
  EXPECT_EQ(achadas.corpo["migrationList"][0]["id"], "nfe_006_colunas_agregacao");
  auto del = Http("DELETE", "/api/migrations/nfe_006_colunas_agregacao");
  EXPECT_EQ(del.status, 200) << del.corpo.dump();
  EXPECT_EQ(del.corpo, json::object());
  EXPECT_EQ(Http("GET", "/api/migrations/nfe_006_colunas_agregacao").status, 404);
  // Deleted, it may run again, and its record is back.
  auto r3 = servico_->Run(Org(), req);
  // With the record deleted, Grava's read answers not found, so this run goes through its create
  // path and not the update.
  EXPECT_TRUE(r3.ok()) << r3.status();
  EXPECT_EQ(Http("GET", "/api/migrations/nfe_006_colunas_agregacao").status, 200);
  EXPECT_EQ(vezes, 3);
}

TEST_F(ExecutorDeMigracoes, RefusalsAndFailures) {
  // Unknown id, over the route: 404 with code 5.
  auto desconhecida = Http("POST", "/api/migrations/run", R"({"id":"nada_001_x"})");
  EXPECT_EQ(desconhecida.status, 404);
  // 5 is the gRPC number of NOT_FOUND, which the gateway answers as HTTP 404.
  EXPECT_EQ(desconhecida.corpo["code"], 5);
  EXPECT_EQ(desconhecida.corpo["message"], "migração nada_001_x não registrada");

  // A run while another runs: 400 with code 9, and the first finishes.
  std::atomic<bool> dentro{false}, solta{false};
  // `dentro` tells the test that the migration is running and so holds the capture; `solta` lets
  // it finish. Both are captured by reference and must outlive the thread.
  Registra("lenta_001", [&](const Context&) {
    dentro = true;
    while (!solta) absl::SleepFor(absl::Milliseconds(1));
    return absl::OkStatus();
  });
  Registra("outra_001", [](const Context&) { return absl::OkStatus(); });
  absl::StatusOr<::MigrationResponse> primeira;
  std::thread t([&] {
    ::MigrationRequest req;
    req.set_id("lenta_001");
    primeira = servico_->Run(Org(), req);
  });
  while (!dentro) absl::SleepFor(absl::Milliseconds(1));
  auto segunda = Http("POST", "/api/migrations/run", R"({"id":"outra_001"})");
  // Released before the join, which would otherwise wait forever. No ASSERT stands between the
  // thread's start and its join, since an early return would destroy a joinable thread and end the
  // process.
  solta = true;
  t.join();
  EXPECT_EQ(segunda.status, 400);
  EXPECT_EQ(segunda.corpo["code"], 9);
  EXPECT_EQ(segunda.corpo["message"], "outra migração está em execução");
  // The thread writes `primeira`; reading it after the join needs no lock.
  EXPECT_TRUE(primeira.ok()) << primeira.status();

  // A failing migration: its record and log are kept, the call fails.
  Registra("falha_001", [&](const Context&) {
    coletor_.Escreve("começou");
    return absl::FailedPreconditionError("coluna já existe");
  });
  ::MigrationRequest req;
  req.set_id("falha_001");
  auto f = servico_->Run(Org(), req);
  // Run wraps the failure with its own text, yet the migration's status code must come through
  // unchanged.
  EXPECT_EQ(f.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_TRUE(absl::StrContains(f.status().message(), "coluna já existe"));
  EXPECT_FALSE(coletor_.Ativo());
  auto get = Http("GET", "/api/migrations/falha_001");
  ASSERT_EQ(get.status, 200) << get.corpo.dump();
  std::string log_gravado = get.corpo["migration"]["executionLog"];
  // The line break after the message shows that another line follows it: the error Run adds before
  // closing the capture.
  EXPECT_TRUE(absl::StrContains(log_gravado, " começou\n"));
  EXPECT_TRUE(absl::EndsWith(log_gravado, " erro: coluna já existe"));

  // One that throws fails as internal and leaves no capture behind: the
  // next run is not refused as a second one.
  Registra("explode_001",
           [](const Context&) -> absl::Status { throw std::runtime_error("índice corrompido"); });
  req.set_id("explode_001");
  auto e = servico_->Run(Org(), req);
  EXPECT_EQ(e.status().code(), absl::StatusCode::kInternal);
  EXPECT_TRUE(absl::StrContains(e.status().message(), "índice corrompido"));
  EXPECT_FALSE(coletor_.Ativo());
  // The same migration that was refused earlier now runs, which shows the capture was released
  // after the exception.
  req.set_id("outra_001");
  EXPECT_TRUE(servico_->Run(Org(), req).ok());

  // Methods the service declares and the runner does not answer, none: the
  // four are registered.
  EXPECT_EQ(table_.MethodsOf("MigrationService").size(), 4u);
}

}  // namespace
}  // namespace dv::migrations
