// Durable creates of the counter's sales service, each one commit with the
// program's store settings (WAL, one connection): an open sale (the document)
// and a closed one (the document and its queue row), in process through the
// local service, beside a bare transaction of the same INSERTs; and over HTTP
// keep-alive against the real program (session check, gateway, service).
//
//   build/bench/vendas_local_bench
#include <benchmark/benchmark.h>
#include <google/protobuf/util/json_util.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "api/testdata/http_client.h"
#include "apps/app/config/config.h"
#include "apps/sync/device/queue.h"
#include "apps/vendas/pedido/service_local.h"
#include "base/log.h"
#include "bench/smoke.h"
#include "bench/vendas_apoio.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "pb/apps/vendas/pedido/pedido_server.h"
#include "str/ids.h"
#include "tests/support/process.h"
#include "tools/fakecloud/testing/fake_cloud_process.h"

namespace {

using namespace dv;
namespace fs = std::filesystem;

Context Ctx() { return Context().WithValue(std::string("org"), std::string("1")); }

using dv::bench::Catalogo;
using dv::bench::Fila;
using dv::bench::Numeracao;

::pedido::Pedido Venda(bool fechada) {
  ::pedido::Pedido p;
  p.set_tipo("ped");
  p.set_numero(1);
  p.set_situacao(fechada ? "FECHADO" : "PENDENTE");
  p.set_obs("balcão");
  p.set_valortotalproduto(20);
  p.set_valorsubtotal(20);
  p.set_valortotal(20);
  p.set_valortotalpago(fechada ? 20 : 0);
  p.mutable_pessoa()->set_nome("MARIA DA SILVA");
  auto* l = p.add_produtos();
  l->set_nome("CAFE TORRADO 500G");
  l->set_un("UN");
  l->set_quantidade(2);
  l->set_valorunitario(10);
  l->set_valorsubtotal(20);
  l->set_valortotal(20);
  return p;
}

dv::pedido::Dependencias ClientesDaMedida() {
  return {.productClient = std::make_shared<Catalogo>(),
          .sequencialClient = std::make_shared<Numeracao>()};
}

struct Banco {
  fs::path dir;
  std::shared_ptr<db::Sqlite> db;
  explicit Banco(const std::string& nome) {
    dir = fs::temp_directory_path() / (nome + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    db = *db::Sqlite::Open((dir / "dorvesta.db").string());
  }
  ~Banco() {
    (void)db->Close();
    fs::remove_all(dir);
  }
};

// The local service over a fresh file, with its numbering and catalogue:
// each iteration creates the sale once, plainly or validated (each line
// priced from the catalogue and checked in turn); items counts `itens` per
// sale.
void Cria(benchmark::State& state, const ::pedido::Pedido& venda, int64_t itens, bool validada) {
  log::SetLevel(log::Level::kWarn);
  Banco b("dv_vendas_bench");
  auto store = dao::sqlitejson::NewSQLDataBase(b.db, dv::pedido::kColecaoPedido,
                                               ::pedido::Pedido::default_instance());
  store->option.field_snake_case = true;
  auto fila = std::make_shared<Fila>(b.db);
  (void)fila->queue.Initialize(Ctx());
  auto s = *dv::pedido::NewServiceLocal(store, fila, ClientesDaMedida());
  ::pedido::CreatePedidoRequest req;
  *req.mutable_pedido() = venda;
  for (auto _ : state) {
    absl::Status st = validada ? s->CreateValidated(Ctx(), req).status()
                               : s->PedidoServer->Create(Ctx(), req).status();
    if (!st.ok()) {
      state.SkipWithError(std::string(st.message()).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * itens);
  s.reset();
}

void BM_CriaNoServico(benchmark::State& state) {
  Cria(state, Venda(state.range(0) == 1), 1, false);
}
BENCHMARK(BM_CriaNoServico)->ArgName("fechada")->Arg(0)->Arg(1)->UseRealTime();

// An open sale of n product lines, as the counter sends it.
::pedido::Pedido VendaDeLinhas(int n) {
  ::pedido::Pedido p = Venda(false);
  p.clear_produtos();
  for (int i = 0; i < n; ++i) {
    auto* l = p.add_produtos();
    l->set_id("linha-" + std::to_string(i));
    l->set_produtoid(absl::StrFormat("00000000-0000-4000-8000-%012d", i));
    l->set_nome("CAFE TORRADO 500G");
    l->set_un("UN");
    l->set_quantidade(1 + i % 3);
    l->set_valorunitario(10.5);
  }
  return p;
}

// Creating one sale of n lines: the cost per line must stay flat (items/s is
// lines per second).
void CriaComLinhas(benchmark::State& state, bool validada) {
  Cria(state, VendaDeLinhas(static_cast<int>(state.range(0))), state.range(0), validada);
}
void BM_CriaComLinhas(benchmark::State& state) { CriaComLinhas(state, false); }
void BM_CriaValidadaComLinhas(benchmark::State& state) { CriaComLinhas(state, true); }
// 10 to 4,000 lines a sale.
void Tamanhos(benchmark::internal::Benchmark* b) {
  b->ArgName("linhas")->Arg(10)->Arg(100)->Arg(1000)->Arg(4000)->UseRealTime();
}
BENCHMARK(BM_CriaComLinhas)->Apply(Tamanhos);
BENCHMARK(BM_CriaValidadaComLinhas)->Apply(Tamanhos);

// The same rows, written by hand in one transaction each.
void BM_TransacaoCrua(benchmark::State& state) {
  Banco b("dv_vendas_bench_crua");
  Fila fila(b.db);
  (void)fila.queue.Initialize(Ctx());
  (void)b.db->ExecScript(dao::sqlitejson::DocTableDDL("\"org_1\""));
  const bool fechada = state.range(0) == 1;
  std::string doc;
  (void)google::protobuf::util::MessageToJsonString(Venda(fechada), &doc);
  int64_t n = 0;
  for (auto _ : state) {
    const std::string id = str::Uuid();
    const std::string local = "P-" + std::to_string(++n);
    absl::Status st = db::RunInTransaction(Ctx(), *b.db, [&](const Context& tx) -> absl::Status {
      auto& ex = db::ExecutorFor(tx, *b.db);
      auto r = ex.Exec(
          "INSERT INTO \"org_1\" (id, collection, doc, created_at, updated_at) "
          "VALUES (?, 'venda_pedido', ?, datetime('now'), datetime('now'))",
          {id, doc});
      if (!r.ok()) return r.status();
      if (fechada) return fila.queue.Enqueue(tx, "pedido", local, "create", doc);
      return absl::OkStatus();
    });
    if (!st.ok()) {
      state.SkipWithError(std::string(st.message()).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TransacaoCrua)->ArgName("fechada")->Arg(0)->Arg(1)->UseRealTime();

// The real program, logged in, one keep-alive connection.
struct Programa {
  std::unique_ptr<fakecloud::testing::FakeCloudProcess> cloud;
  std::unique_ptr<testing::TempDir> dir;
  std::unique_ptr<testing::Process> pdv;
  int http = 0;
  std::string token;
  Programa() {
    cloud = std::move(*fakecloud::testing::FakeCloudProcess::Start());
    (void)cloud->Control("POST", "terminals",
                         {{"terminals",
                           {{{"id", "dev-1"},
                             {"name", "Caixa 1"},
                             {"secret", "segredo-da-medida-p"},
                             {"orgId", "org1"},
                             {"sequencePrefix", "P"},
                             {"nfceSeries", 1},
                             {"state", "active"}}}}});
    (void)cloud->Control("POST", "users",
                         {{"users",
                           {{{"id", "u1"},
                             {"username", "ana@loja.com"},
                             {"password", "s3nha-da-medida"},
                             {"name", "Ana"},
                             {"orgId", "org1"},
                             {"orgName", "Loja Um"},
                             {"permissions", {{"vendas.dorvesta", true}}}}}}});
    dir = std::make_unique<testing::TempDir>();
    fs::create_directories(dir->path() + "/data");
    dir->Write("data/device.json", nlohmann::json{{"deviceId", "dev-1"},
                                                  {"deviceName", "Caixa 1"},
                                                  {"sequencePrefix", "P"},
                                                  {"orgId", "org1"},
                                                  {"environment", "h"},
                                                  {"cloudUrl", cloud->url()},
                                                  {"segredo", "segredo-da-medida-p"},
                                                  {"serieNfce", 1}}
                                       .dump());
    std::string config =
        dir->Write("config_dorvesta.yaml", "env: homolog\npdv:\n  cloud_url: " + cloud->url() +
                                               "\n  org_id: org1\nsecurity:\n  jwt:\n    token: "
                                               "chave-de-sessao-da-medida-0123456789abcdef\n");
    testing::Process::Options opts;
    opts.program = testing::BinaryDir() + "/backend/dorvesta";
    opts.env = {{"CONFIG_FILE", config},
                // Ports the system gives at the bind, read back from the start line.
                {"GRPC_PORT", "0"},
                {"HTTP_PORT", "0"}};
    opts.unset = {"PDV_REINICIO", "TAVIMORE_ROOT", "CONFIG_SECRET"};
    opts.cwd = dir->path();
    opts.output_file = dir->path() + "/saida.log";
    pdv = std::make_unique<testing::Process>(opts);
    http = pdv->WaitForHttpPort(std::chrono::seconds(30));
    if (http == 0) return;
    apitest::HttpClient c(http);
    auto r = c.Do("POST", "/api/users/login",
                  R"({"username":"ana@loja.com","password":"s3nha-da-medida"})",
                  {{"Content-Type", "application/json"}});
    token = nlohmann::json::parse(r.body, nullptr, false).value("token", "");
  }
};

Programa& OPrograma() {
  static Programa p;  // started once, stopped when the process ends
  return p;
}

// Creates `doc` over HTTP `vezes` times per iteration on the logged-in
// program (the connection kept alive); false when a call failed, the error
// given to the state.
bool CriaPorHttp(benchmark::State& state, const ::pedido::Pedido& doc, int vezes) {
  Programa& p = OPrograma();
  if (p.token.empty()) {
    state.SkipWithError("o programa não entrou");
    return false;
  }
  ::pedido::CreatePedidoRequest req;
  *req.mutable_pedido() = doc;
  std::string body;
  (void)google::protobuf::util::MessageToJsonString(req, &body);
  apitest::HttpClient client(p.http);
  for (auto _ : state) {
    for (int i = 0; i < vezes; ++i) {
      auto r = client.Do("POST", "/api/pedidos", body,
                         {{"token", p.token}, {"Content-Type", "application/json"}});
      if (r.status != 200) {
        state.SkipWithError(("chamada falhou: " + r.body).c_str());
        return false;
      }
    }
  }
  return true;
}

void BM_CriaPorHttp(benchmark::State& state) {
  if (CriaPorHttp(state, Venda(state.range(0) == 1), 1))
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CriaPorHttp)->ArgName("fechada")->Arg(0)->Arg(1)->UseRealTime();

// The same sales of many lines over HTTP: JSON in and out, the gateway's
// checks, the service and the store.
void BM_CriaComLinhasPorHttp(benchmark::State& state) {
  if (CriaPorHttp(state, VendaDeLinhas(static_cast<int>(state.range(0))), 1))
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CriaComLinhasPorHttp)->ArgName("linhas")->Arg(10)->Arg(100)->Arg(1000)->UseRealTime();

// The program's resident memory after 10k closed sales created over HTTP
// (each with its queue row; the sync loop sends them to the stand-in cloud
// meanwhile), read from /proc: the resident set before and after, and its
// peak, in MB.
double MemoriaEmMb(int pid, const std::string& campo) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string linha;
  while (std::getline(status, linha)) {
    if (absl::StartsWith(linha, campo)) {
      return std::strtod(linha.c_str() + campo.size(), nullptr) / 1024.0;  // kB
    }
  }
  return 0;
}

void BM_MemoriaApos10kVendas(benchmark::State& state) {
  Programa& p = OPrograma();
  const double no_inicio = p.pdv ? MemoriaEmMb(p.pdv->pid(), "VmRSS:") : 0;
  const double anonima_no_inicio = p.pdv ? MemoriaEmMb(p.pdv->pid(), "RssAnon:") : 0;
  if (!CriaPorHttp(state, Venda(true), static_cast<int>(dv::bench::Size(10000)))) return;
  state.counters["rss_inicio_mb"] = no_inicio;
  state.counters["rss_mb"] = MemoriaEmMb(p.pdv->pid(), "VmRSS:");
  state.counters["pico_mb"] = MemoriaEmMb(p.pdv->pid(), "VmHWM:");
  // The rest of the resident set is the program's code and libraries,
  // mapped from their files and shared with any other process using them.
  state.counters["anonima_inicio_mb"] = anonima_no_inicio;
  state.counters["anonima_mb"] = MemoriaEmMb(p.pdv->pid(), "RssAnon:");
}
BENCHMARK(BM_MemoriaApos10kVendas)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
