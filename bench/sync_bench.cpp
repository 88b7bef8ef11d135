// Master data at the counter's scale: a full load of 100k products from the
// stand-in cloud (a real process on loopback), and the counter's lookups over
// them (by barcode, by id, free text by name).
//
//   build/bench/sync_bench                      all
//   build/bench/sync_bench --benchmark_filter=Busca
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "absl/strings/str_format.h"
#include "apps/sync/device/manager.h"
#include "bench/smoke.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "tools/fakecloud/testing/fake_cloud_process.h"

namespace {

using namespace dv;
using json = nlohmann::json;

// The checks after loading and the random picks of the lookups use this same count, so they hold
// in a smoke run too, where it is 300.
const int kProdutos = static_cast<int>(dv::bench::Size(100000));
// Serves both as the cloud's page size and as the number of entities per transaction, so
// BM_SoAGravacao100k groups its writes as the full load does.
constexpr int kPagina = 500;

// Thirteen digits, distinct for each product: i = 2 gives 2 * 7 + 3 = 17, hence 7890000000017. The
// lookup by barcode counts on exactly one match.
std::string Barras(int i) { return absl::StrFormat("789%010d", i * 7 + 3); }

// A product record of realistic size (~1.2 KB of JSON).
json Produto(int i) {
  // Names repeat every ten products with the number appended, so i = 0 is \"Café torrado 0\" and i
  // = 11 is \"Arroz tipo 1 11\". Each name covers a tenth of the products, and the search terms
  // further down are chosen against this list.
  static const char* kNomes[] = {"Café torrado",      "Arroz tipo 1",   "Feijão carioca",
                                 "Óleo de soja",      "Açúcar cristal", "Leite integral",
                                 "Biscoito recheado", "Sabão em pó",    "Refrigerante cola",
                                 "Água mineral"};
  // The same format is written out wherever a product is stored or looked up, so a change here has
  // to be made in all of those places.
  std::string id = absl::StrFormat("prod-%06d", i);
  // Every field follows from `i` without randomness, so the cloud, the write benchmark and the
  // cache hold identical records. For i = 123 precoVenda is 10.0 + 12.3 = 22.3 and estoque is 123.
  return {{"id", id},
          {"codigo", std::to_string(100000 + i)},
          {"codigoBarras", Barras(i)},
          {"nome", absl::StrFormat("%s %d", kNomes[i % 10], i)},
          {"descricao",
           "Produto de mercearia vendido por unidade, embalagem de papel cartão com informação "
           "nutricional"},
          {"ncm", "09012100"},
          {"cest", "1709600"},
          {"unidade", "UN"},
          {"precoVenda", 10.0 + (i % 500) / 10.0},
          {"precoCusto", 6.5 + (i % 300) / 10.0},
          {"estoque", i % 250},
          {"ativo", true},
          {"marca",
           {{"id", "m-" + std::to_string(i % 300)}, {"nome", "Marca " + std::to_string(i % 300)}}},
          {"categoria", {{"id", "cat-" + std::to_string(i % 40)}, {"nome", "Mercearia"}}},
          {"tributacao",
           {{"origem", 0},
            {"cfop", "5102"},
            {"csosn", "102"},
            {"aliquotaIcms", 18.0},
            {"pis", "49"},
            {"cofins", "49"}}},
          {"precos",
           {{{"tabela", "varejo"}, {"valor", 10.9}}, {{"tabela", "atacado"}, {"valor", 9.8}}}},
          {"fornecedores", {{{"id", "f-1"}, {"codigo", "ABC-" + std::to_string(i)}}}},
          {"createdAt", "2030-01-01T00:00:00Z"},
          {"updatedAt", "2030-01-02T00:00:00Z"}};
}

// The stand-in cloud with the terminal "dev-1" of org1 registered.
std::unique_ptr<fakecloud::testing::FakeCloudProcess> NuvemComTerminal() {
  // The id, org, secret and sequence prefix registered below are those that Caixa configures on
  // the terminal's side; the two must agree.
  auto cloud = std::move(*fakecloud::testing::FakeCloudProcess::Start());
  (void)cloud->Control("POST", "terminals",
                       {{"terminals",
                         {{{"id", "dev-1"},
                           {"name", "Caixa 1"},
                           {"secret", "s"},
                           {"orgId", "org1"},
                           {"sequencePrefix", "A1"},
                           {"state", "active"}}}}});
  return cloud;
}

// The cloud that holds all the products, shared by the benchmarks that download them.
struct Nuvem {
  std::unique_ptr<fakecloud::testing::FakeCloudProcess> cloud;
  Nuvem() {
    cloud = NuvemComTerminal();
    (void)cloud->Control("POST", "config", {{"masterDataPageSize", kPagina}});
    // Uploads in batches of 5000 to keep each request bounded: 100,000 products take 20 requests,
    // and the inner min lets a smoke run's 300 fit in one.
    for (int from = 0; from < kProdutos; from += 5000) {
      json entities = json::array();
      for (int i = from; i < std::min(from + 5000, kProdutos); ++i) {
        entities.push_back(
            {{"type", "produto"}, {"id", absl::StrFormat("prod-%06d", i)}, {"data", Produto(i)}});
      }
      (void)cloud->Control("POST", "master-data", {{"entities", entities}});
    }
  }
  // Built on the first call and kept for the rest of the process, so the upload is paid once.
  // Callers make that first call before their timed loop.
  static Nuvem& Get() {
    static Nuvem* n = new Nuvem();
    return *n;
  }
};

// One terminal: a local database and the sync manager working on it. Members are destroyed in
// reverse order, so the manager goes before this struct's reference to the database.
struct Caixa {
  std::string path;
  std::shared_ptr<db::Sqlite> db;
  std::unique_ptr<sync::Manager> manager;
  // Connects to the shared cloud and thereby triggers its upload if that has not happened yet;
  // BM_Push10k uses the other constructor to avoid the products.
  explicit Caixa(std::string p) : Caixa(std::move(p), Nuvem::Get().cloud->url()) {}
  Caixa(std::string p, const std::string& url) : path(std::move(p)) {
    db = *db::Sqlite::Open(path);
    auto client = std::make_shared<sync::CloudClient>(url);
    client->SetTerminal("org1", "s");
    sync::DeviceConfig dc;
    dc.DeviceId = "dev-1";
    dc.DeviceName = "Caixa 1";
    dc.CloudURL = url;
    dc.OrgId = "org1";
    dc.SequencePrefix = "A1";
    auto pedidos =
        dao::sqlitejson::NewSQLDataBase(db, "venda_pedido", ::pedido::Pedido::default_instance());
    // The manager and the order store share one database, which lets an order be queued within a
    // transaction opened on that database.
    manager = std::make_unique<sync::Manager>(db, pedidos, client, sync::SyncConfig{}, dc);
    (void)manager->queue().Initialize(Background());
  }
};

// Each benchmark passes a name of its own, so none opens another's file.
std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("dv-sync-bench-" + name + ".db")).string();
}

// Removing a file that does not exist is no error, so this serves both before the first use and
// for cleaning up.
void Remove(const std::string& path) {
  for (const char* ext : {"", "-wal", "-shm"}) std::filesystem::remove(path + ext);
}

// The whole load: 18 types, 100k products in pages of 500, each page one
// transaction (entities and position).
void BM_CargaCompleta100k(benchmark::State& state) {
  Nuvem::Get();
  for (auto _ : state) {
    state.PauseTiming();
    std::string path = TempPath("carga");
    Remove(path);
    // A new database in each round, so that each round is a full load and not an update of the one
    // before.
    auto caixa = std::make_unique<Caixa>(path);
    state.ResumeTiming();
    caixa->manager->ExecuteMasterDataSync(Background());
    state.PauseTiming();
    // The sync call's own result is not used; the number of products that ended up in the local
    // database decides whether the round counts.
    auto n = caixa->manager->MasterData().GetEntityCount(
        Background().WithValue<std::string>("org", "org1"), "produto");
    if (!n.ok() || *n != kProdutos) state.SkipWithError("carga incompleta");
    // The database is closed before its files are removed.
    caixa.reset();
    Remove(path);
    state.ResumeTiming();
  }
  // The library multiplies this by the iterations and divides by the measured time: 100,000
  // products in 4 seconds per round reads as 25,000 per second.
  state.counters["produtos/s"] =
      benchmark::Counter(kProdutos, benchmark::Counter::kIsIterationInvariantRate);
}
// Wall time, because much of the load is spent waiting for another process, which this thread's
// CPU time would not show.
BENCHMARK(BM_CargaCompleta100k)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(dv::bench::Times(3))
    ->UseRealTime();

// The same pages fetched and decoded, nothing written: the cloud's and the
// wire's share of the load.
void BM_SoAsPaginas100k(benchmark::State& state) {
  Nuvem::Get();
  std::string path = TempPath("paginas");
  Remove(path);
  Caixa caixa(path);
  for (auto _ : state) {
    // One Caixa serves all rounds, as this call leaves nothing behind that would shorten the next.
    auto all = caixa.manager->CarregaCadastro(Background(), "produto");
    if (!all.ok() || all->size() != kProdutos) state.SkipWithError("páginas incompletas");
  }
  Remove(path);
}
BENCHMARK(BM_SoAsPaginas100k)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(dv::bench::Times(3))
    ->UseRealTime();

// The writes alone: 100k entities into the cache, 500 per transaction.
void BM_SoAGravacao100k(benchmark::State& state) {
  // Records are generated and serialized up front, so the loop times only the writes.
  std::vector<std::pair<std::string, std::string>> docs;
  for (int i = 0; i < kProdutos; ++i)
    docs.emplace_back(absl::StrFormat("prod-%06d", i), Produto(i).dump());
  for (auto _ : state) {
    state.PauseTiming();
    std::string path = TempPath("gravacao");
    Remove(path);
    auto db = *db::Sqlite::Open(path);
    sync::MasterDataSync md(db, "org1");
    Context ctx = Background().WithValue<std::string>("org", "org1");
    state.ResumeTiming();
    // 100,000 documents make 200 transactions of 500. The min inside covers a last group that is
    // not full, as with the 300 of a smoke run.
    for (size_t from = 0; from < docs.size(); from += kPagina) {
      (void)db::RunInTransaction(ctx, *db, [&](const Context& tx) -> absl::Status {
        for (size_t i = from; i < std::min(from + kPagina, docs.size()); ++i) {
          if (auto st = md.UpsertEntity(tx, "produto", docs[i].first, docs[i].second, false);
              !st.ok())
            return st;
        }
        return absl::OkStatus();
      });
    }
    state.PauseTiming();
    db.reset();
    Remove(path);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SoAGravacao100k)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(dv::bench::Times(3))
    ->UseRealTime();

// A cache of 100k products, loaded once, for the lookups.
struct Cache {
  // Members with initializers are set before the constructor's body runs, so the path and the
  // context are ready when loading starts.
  std::string path = TempPath("consultas");
  std::shared_ptr<db::Sqlite> db;
  std::unique_ptr<sync::MasterDataSync> md;
  Context ctx = Background().WithValue<std::string>("org", "org1");
  // Starts from an empty file and loads the same records as the cloud holds. The closing ANALYZE
  // gives SQLite's planner statistics about the filled table.
  Cache() {
    Remove(path);
    db = *db::Sqlite::Open(path);
    md = std::make_unique<sync::MasterDataSync>(db, "org1");
    for (int from = 0; from < kProdutos; from += kPagina) {
      (void)db::RunInTransaction(ctx, *db, [&](const Context& tx) -> absl::Status {
        for (int i = from; i < std::min(from + kPagina, kProdutos); ++i) {
          (void)md->UpsertEntity(tx, "produto", absl::StrFormat("prod-%06d", i), Produto(i).dump(),
                                 false);
        }
        return absl::OkStatus();
      });
    }
    (void)db->Exec("ANALYZE");
  }
  // Loaded once and shared by the lookup benchmarks, so whatever one of them changes in the
  // database must be undone before it returns.
  static Cache& Get() {
    static Cache* c = new Cache();
    return *c;
  }
};

void BM_BuscaPorId(benchmark::State& state) {
  auto& c = Cache::Get();
  std::mt19937 rng(1);
  for (auto _ : state) {
    // The remainder keeps the number within the loaded products, so an empty answer is an error
    // and not a legitimate miss.
    auto doc = c.md->GetEntity(c.ctx, "produto", absl::StrFormat("prod-%06d", rng() % kProdutos));
    if (!doc.ok() || doc->empty()) state.SkipWithError("não achou");
  }
}
BENCHMARK(BM_BuscaPorId)->Unit(benchmark::kMicrosecond);

void BM_BuscaPorCodigoDeBarras(benchmark::State& state) {
  auto& c = Cache::Get();
  // The benchmark's argument selects the variant: 0 drops the index first, 1 creates it, both
  // before timing.
  const bool indexed = state.range(0) == 1;
  // SQLite uses an index on an expression only when the query contains the same expression, so
  // this text is tied to the SQL that FindEntities runs. The table is the one of org1. The index
  // is dropped again after the loop because the other lookups share this database.
  const std::string index =
      "CREATE INDEX IF NOT EXISTS idx_bench_barras ON \"org_org1\"(json_extract(doc, "
      "'$.codigoBarras'))";
  (void)c.db->Exec(indexed ? index : "DROP INDEX IF EXISTS idx_bench_barras");
  std::mt19937 rng(2);
  for (auto _ : state) {
    // Barcodes are unique, so any count other than one is an error.
    auto docs = c.md->FindEntities(c.ctx, "produto", "codigoBarras", {Barras(rng() % kProdutos)});
    if (!docs.ok() || docs->size() != 1) state.SkipWithError("não achou");
  }
  (void)c.db->Exec("DROP INDEX IF EXISTS idx_bench_barras");
  state.SetLabel(indexed ? "com índice de expressão" : "sem índice");
}
BENCHMARK(BM_BuscaPorCodigoDeBarras)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_BuscaTextoLivrePorNome(benchmark::State& state) {
  auto& c = Cache::Get();
  // "caf" (begins with), "=soja" (contains), "arroz*9" (two words): 50 results.
  const char* terms[] = {"caf", "=soja", "arroz*9"};
  // The argument is an index into `terms`; a new term also needs the DenseRange of the
  // registration widened.
  const char* term = terms[state.range(0)];
  for (auto _ : state) {
    auto docs = c.md->SearchEntities(c.ctx, "produto", {"nome", "codigo"}, 50, term);
    if (!docs.ok() || docs->empty()) state.SkipWithError("não achou");
  }
  state.SetLabel(term);
}
BENCHMARK(BM_BuscaTextoLivrePorNome)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// ---- push ---------------------------------------------------------------------
// 10k closed counter sales (~1 KB of JSON each) queued while offline, then
// sent to the stand-in cloud in batches of the default size with every
// row's verdict applied. A cloud of its own, without the products. Counters:
// documents per second of wall time, the terminal's CPU per document (this
// process's user + system time) and the cloud's (another process).
double CpuDoProcesso() {
  struct rusage u;
  // Covers all threads of this process. Seconds and microseconds are added separately: 1 s and
  // 250,000 µs give 1.25.
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Another process's user + system time in seconds, from /proc (clock ticks).
double CpuDe(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string linha;
  std::getline(f, linha);
  // The fields after the command's name, which may hold spaces.
  std::istringstream campos(linha.substr(linha.rfind(')') + 2));
  std::string campo;
  double ticks = 0;
  // The first word after the name is field 3 of the stat line, hence the start at 3; fields 14 and
  // 15 are user and system time.
  for (int i = 3; i <= 15 && campos >> campo; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(campo);
  }
  // Turns ticks into seconds: at 100 ticks per second, 250 ticks are 2.5 s. Short runs are
  // therefore measured coarsely, and differences are worth reading only over many documents.
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

::pedido::Pedido VendaFechada(int i) {
  ::pedido::Pedido p;
  p.set_id(absl::StrFormat("pedido-%06d", i));
  p.set_local_id(absl::StrFormat("A1-%06d", i));
  p.set_tipo("ped");
  p.set_numero(i + 1);
  p.set_situacao("FECHADO");
  p.mutable_createdat()->set_seconds(1735700400 + i * 30);
  p.mutable_pessoa()->set_nome("MARIA DA SILVA");
  p.mutable_pessoa()->set_cpfcnpj("52998224725");
  double total = 0;
  // Quantities 1, 2 and 3 at 10.5 give line totals of 10.5, 21 and 31.5, so every sale adds up to
  // 63.
  for (int k = 0; k < 3; ++k) {
    auto* l = p.add_produtos();
    // Three neighbouring products per sale, wrapped to stay within the catalogue: sale 2 takes
    // products 14, 15 and 16. The code on the next line uses the same formula as Produto.
    l->set_produtoid(absl::StrFormat("prod-%06d", (i * 7 + k) % kProdutos));
    l->set_codigo(std::to_string(100000 + (i * 7 + k) % kProdutos));
    l->set_nome("CAFE TORRADO 500G");
    l->set_un("UN");
    l->set_quantidade(1 + k);
    l->set_valorunitario(10.5);
    l->set_valortotal(10.5 * (1 + k));
    total += l->valortotal();
  }
  // The paid total equals the order's total, so the sale is settled in full.
  p.set_valortotalproduto(total);
  p.set_valortotal(total);
  p.set_valortotalpago(total);
  return p;
}

void BM_Push10k(benchmark::State& state) {
  const int kVendas = static_cast<int>(dv::bench::Size(10000));
  static auto* nuvem = NuvemComTerminal().release();  // lives as long as the process
  double cpu = 0;
  double cpu_nuvem = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = TempPath("push");
    Remove(path);
    {
      // The enclosing block ends the terminal's life, and with it its hold on the database, before
      // the files are removed.
      Caixa c(path, nuvem->url());
      const Context ctx = c.manager->CtxDaOrg(Background());
      // Queued in a single transaction with the timer paused; the first failure rolls out of the
      // lambda as its status. Each round queues the same ids in a new database, while the cloud
      // stays the same.
      auto enfileirados = db::RunInTransaction(ctx, *c.db, [&](const Context& tx) -> absl::Status {
        for (int i = 0; i < kVendas; ++i) {
          if (auto st = c.manager->EnqueuePedido(tx, VendaFechada(i), "create"); !st.ok())
            return st;
        }
        return absl::OkStatus();
      });
      if (!enfileirados.ok()) state.SkipWithError(std::string(enfileirados.message()).c_str());
      // Both CPU readings are taken right around the push and with the timer paused, so queuing is
      // left out of the CPU counters and the readings out of the wall time.
      const double antes = CpuDoProcesso();
      const double antes_nuvem = CpuDe(nuvem->pid());
      state.ResumeTiming();
      auto enviados = c.manager->ExecutePush(ctx);
      state.PauseTiming();
      cpu += CpuDoProcesso() - antes;
      cpu_nuvem += CpuDe(nuvem->pid()) - antes_nuvem;
      // ExecutePush must report as many documents as were queued; fewer without an error also
      // fails the round.
      if (!enviados.ok() || *enviados != kVendas) {
        state.SkipWithError(enviados.ok() ? "nem todos foram aceitos"
                                          : std::string(enviados.status().message()).c_str());
      }
    }
    Remove(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kVendas);
  // Seconds summed over all rounds, turned into milliseconds per document: 3 s over 3 rounds of
  // 10,000 is 0.1 ms.
  state.counters["cpu_ms_por_doc"] =
      benchmark::Counter(cpu * 1000 / (static_cast<double>(state.iterations()) * kVendas));
  // The stand-in cloud's own CPU per document: where the wall time goes.
  state.counters["cpu_nuvem_ms_por_doc"] =
      benchmark::Counter(cpu_nuvem * 1000 / (static_cast<double>(state.iterations()) * kVendas));
}
// With real time selected, the items per second set above are documents per second of wall time.
BENCHMARK(BM_Push10k)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(dv::bench::Times(3))
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
