// The counter's sales lists at 200k documents, with and without the list
// indexes (IndicesDaLista): each common shape runs through the terminal's
// search wrapper and list hook into the store's List (decoding included).
// Bulk insert of 10k documents in one transaction measures what the indexes
// cost on writing. Data files live in $TMPDIR and are built once per size.
//
//   build/bench/pedido_lista_bench --benchmark_filter=/200000
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/vendas/pedido/lista/gancho.h"
#include "bench/smoke.h"
#include "dao/sqlite/json/sqldatabase.h"

namespace {

namespace fs = std::filesystem;
using ::pedido::ListPedidoRequest;
using ::pedido::Pedido;

// FECHADO stands three times among the five entries, so rng() % 5 makes about 60% of the sales
// closed, 20% pending and 20% cancelled.
const char* kSituacoes[] = {"FECHADO", "FECHADO", "FECHADO", "PENDENTE", "CANCELADO"};
// The lengths of both name lists, 8 and 6, are written as literals in MakePedido. The "nome_raro"
// shape depends on them too: customer 1234 is 1234 % 8 = 2 and 1234 % 6 = 4, hence "CARLA ALVES
// 1234".
const char* kNomes[] = {"ANA", "BRUNO", "CARLA", "DIEGO", "ELISA", "FABIO", "GABRIELA", "HUGO"};
const char* kSobrenomes[] = {"SOUZA", "LIMA", "COSTA", "PEREIRA", "ALVES", "ROCHA"};
constexpr int64_t kInicio = 1735700400;  // 2025-01-01 03:00Z

// A CPF with valid check digits from a 9-digit base.
std::string Cpf(int base) {
  std::string d = absl::StrFormat("%09d", base % 1000000000);
  // The first pass weighs nine digits by 10 down to 2, the second weighs ten, the new check digit
  // included, by 11 down to 2. Base 100000000: s = 10 and 100 % 11 = 1; then s = 11 + 2 = 13 and
  // 130 % 11 = 9, giving "10000000019". A remainder of 10 becomes 0.
  for (int n = 9; n <= 10; ++n) {
    int s = 0;
    for (int i = 0; i < n; ++i) s += (d[i] - '0') * (n + 1 - i);
    int r = (s * 10) % 11;
    d += static_cast<char>('0' + (r == 10 ? 0 : r));
  }
  return d;
}

// A counter sale: ~1 KB of JSON, 1 to 5 lines, a customer among 20k on most,
// a seller among 8, one payment, spread over a year and a half.
Pedido MakePedido(int i, int n, std::mt19937& rng) {
  // The documents depend on the order of the draws from rng: one draw added or moved changes
  // everything generated after it. Data files already on disk keep the old documents.
  Pedido p;
  p.set_id(absl::StrFormat("pd%08d", i));
  p.set_tipo(rng() % 20 == 0 ? "orc" : "ped");
  p.set_numero(i + 1);
  p.set_situacao(kSituacoes[rng() % 5]);
  // The integer step spreads any n up to 47,000,000 over the same 544 days: 235 s between sales
  // for 200,000 documents, 4,700 s for 10,000.
  p.mutable_createdat()->set_seconds(kInicio + static_cast<int64_t>(i) * (47000000 / n));
  if (rng() % 4 != 0) {
    int c = static_cast<int>(rng() % 20000);
    auto* pessoa = p.mutable_pessoa();
    pessoa->set_id(absl::StrCat("cli", c));
    pessoa->set_nome(absl::StrCat(kNomes[c % 8], " ", kSobrenomes[c % 6], " ", c));
    // The CPF follows from the customer number alone, so a customer has the same one on all of
    // their sales and the "cpf" shape can rebuild that of customer 1234 with the same formula.
    pessoa->set_cpfcnpj(Cpf(100000000 + c * 37));
  }
  p.mutable_vendedor()->set_id(absl::StrCat("vend", rng() % 8));
  p.mutable_vendedor()->set_nome("VENDEDOR");
  double total = 0;
  int linhas = 1 + static_cast<int>(rng() % 5);
  for (int k = 0; k < linhas; ++k) {
    auto* l = p.add_produtos();
    int prod = static_cast<int>(rng() % 3000);
    l->set_produtoid(absl::StrCat("prod", prod));
    // Codes run from 7890000 to 7892999, above the sale numbers of the registered sizes, so the
    // search for "7891234" finds product 1234 and not a sale number.
    l->set_codigo(absl::StrCat(7890000 + prod));
    l->set_nome(absl::StrCat("PRODUTO ", prod, " ", kSobrenomes[prod % 6]));
    l->set_quantidade(1 + rng() % 4);
    l->set_valorunitario(5 + rng() % 200);
    l->set_valortotal(l->quantidade() * l->valorunitario());
    total += l->valortotal();
  }
  p.set_valortotal(total);
  // About one sale in six has nothing paid, the others are paid in full.
  p.set_valortotalpago(rng() % 6 == 0 ? 0 : total);
  if (rng() % 3 == 0) p.set_tipomoeda("BRL");
  return p;
}

std::string Dir() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp ? tmp : "/tmp";
}

struct Dataset {
  std::shared_ptr<dv::db::Sqlite> db;
  std::shared_ptr<dv::dao::sqlitejson::SQLDatabase> store;
};

const dv::Context& Ctx() {
  static const dv::Context ctx = dv::Context().WithValue(std::string("org"), std::string("bench"));
  return ctx;
}

// Opens each pair of size and index choice once per process and keeps it open, so the reference
// stays valid until exit. The file outlives the process: a change to MakePedido shows only after
// the old file is deleted.
Dataset& Get(int n, bool indexado) {
  static std::map<std::pair<int, bool>, std::unique_ptr<Dataset>> sets;
  auto& slot = sets[{n, indexado}];
  if (slot) return *slot;
  slot = std::make_unique<Dataset>();
  const std::string path =
      absl::StrCat(Dir(), "/dv_pedido_lista_bench_", n, indexado ? "_idx" : "", ".db");
  // Asked before Open, which creates the file; afterwards the load would be skipped every time.
  const bool fresh = !fs::exists(path);
  slot->db = dv::db::Sqlite::Open(path).value();
  slot->store =
      dv::dao::sqlitejson::NewSQLDataBase(slot->db, "venda_pedido", Pedido::default_instance());
  if (fresh) {
    // The fixed seed gives the plain and the indexed file of one size the same documents, so their
    // timings differ by the indexes and not by the data.
    std::mt19937 rng(42);
    auto st = slot->store->RunInTransaction(Ctx(), [&](const dv::Context& tx) {
      for (int i = 0; i < n; ++i) {
        if (auto s = slot->store->Create(tx, MakePedido(i, n, rng)); !s.ok()) return s;
      }
      return absl::OkStatus();
    });
    if (!st.ok()) std::abort();
  }
  // Indexes made on the loaded file (as on a terminal that already holds its
  // sales when it is updated), timed when they are new.
  if (indexado) {
    // The three options have to be set before PreparaIndices runs; the plain dataset keeps the
    // defaults.
    slot->store->option.indices = dv::pedido::lista::IndicesDaLista();
    slot->store->option.valores = dv::pedido::lista::ValoresDaLista();
    slot->store->option.textos = dv::pedido::lista::TextosDaLista();
    // An operator's reads meanwhile, one every 5 ms: how long the longest
    // waited for the connection.
    std::atomic<bool> feito{false};
    // Plain variables are enough here: only the operator's thread touches them until join(), and
    // they are read after it.
    double maior_espera_ms = 0;
    int leituras = 0;
    std::thread operador([&] {
      while (!feito) {
        // The wait includes the read itself. Ids jump by 7919 modulo n (0, 7919, 15838, ...), so
        // successive reads land far apart and always on a loaded id.
        const auto t0 = std::chrono::steady_clock::now();
        (void)slot->store->Get(Ctx(), absl::StrFormat("pd%08d", (leituras * 7919) % n));
        maior_espera_ms = std::max(maior_espera_ms, std::chrono::duration<double, std::milli>(
                                                        std::chrono::steady_clock::now() - t0)
                                                        .count());
        ++leituras;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    const auto wall = std::chrono::steady_clock::now();
    // std::clock counts the CPU of the whole process, so the operator's reads are part of the
    // figure.
    const std::clock_t cpu = std::clock();
    const absl::Status feitos = slot->store->PreparaIndices(Ctx());
    const double segundos =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    const double cpu_s = static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
    // Set after both clocks are read, so the operator's last sleep of up to 5 ms is not counted as
    // index time.
    feito = true;
    operador.join();
    if (!feitos.ok()) std::abort();
    std::fprintf(stderr,
                 "índices de %d vendas: %.1f s de relógio, %.1f s de CPU; %d leituras ao lado, "
                 "a mais longa %.0f ms\n",
                 n, segundos, cpu_s, leituras, maior_espera_ms);
  }
  ::Filter f;
  // One short list before any measurement keeps the work of a first call out of the timed loops.
  f.set_limit(1);
  if (!slot->store->List(Ctx(), f).ok()) std::abort();
  return *slot;
}

struct Forma {
  const char* nome;
  std::function<void(ListPedidoRequest&)> fill;
};

// The position in this vector is the benchmark's first argument: BM_Lista/2/200000/1 is "dia" on
// the indexed file. A shape inserted in the middle renumbers those after it.
const std::vector<Forma>& Formas() {
  static const auto* f = new std::vector<Forma>{
      {"padrao", [](ListPedidoRequest&) {}},
      {"situacao", [](ListPedidoRequest& r) { r.add_status("PENDENTE"); }},
      {"dia",
       [](ListPedidoRequest& r) {
         // Both ends are the same instant because the list compares whole days. Day 200 is
         // 2025-07-20, about 367 sales at 200,000 documents; "dia_DATE" asks for the same day
         // through a condition.
         r.mutable_created_at_gte()->set_seconds(kInicio + 200 * 86400);
         r.mutable_created_at_lte()->set_seconds(kInicio + 200 * 86400);
       }},
      {"mes",
       [](ListPedidoRequest& r) {
         r.mutable_created_at_gte()->set_seconds(kInicio + 300 * 86400);
         r.mutable_created_at_lte()->set_seconds(kInicio + 330 * 86400);
       }},
      {"dia_DATE",
       [](ListPedidoRequest& r) {
         auto* c = r.mutable_filter()->add_conditions();
         c->set_field_name("createdAt");
         c->set_field_type(::DATE);
         c->set_operator_(::EQUALS);
         c->set_value("2025-07-20");
       }},
      {"cliente", [](ListPedidoRequest& r) { r.set_person_id("cli1234"); }},
      {"cpf",
       [](ListPedidoRequest& r) { r.mutable_filter()->set_main(Cpf(100000000 + 1234 * 37)); }},
      {"numero_busca", [](ListPedidoRequest& r) { r.mutable_filter()->set_main("123456"); }},
      {"numero_ausente", [](ListPedidoRequest& r) { r.mutable_filter()->set_main("98765432"); }},
      {"codigo_produto", [](ListPedidoRequest& r) { r.mutable_filter()->set_main("7891234"); }},
      {"produto", [](ListPedidoRequest& r) { r.add_products_id("prod1234"); }},
      {"numero_condicao",
       [](ListPedidoRequest& r) {
         // The same sale as "numero_busca", asked by field instead of free text. It exists only
         // from 123,456 documents up, so with 10,000 both shapes measure a miss.
         auto* c = r.mutable_filter()->add_conditions();
         c->set_field_name("numero");
         c->set_field_type(::INT);
         c->set_operator_(::EQUALS);
         c->set_value("123456");
       }},
      {"nome_busca", [](ListPedidoRequest& r) { r.mutable_filter()->set_main("GABRIELA"); }},
      {"sem_pagamento",
       [](ListPedidoRequest& r) {
         auto* c = r.mutable_filter()->add_conditions();
         c->set_field_name("statusPagamento");
         c->set_operator_(::IN);
         c->set_value("SEM_PAGAMENTO");
       }},
      // One customer's whole name, a name nobody has, part of a product's name.
      {"nome_raro", [](ListPedidoRequest& r) { r.mutable_filter()->set_main("CARLA ALVES 1234"); }},
      {"nome_ausente", [](ListPedidoRequest& r) { r.mutable_filter()->set_main("ZULMIRA"); }},
      {"nome_produto", [](ListPedidoRequest& r) { r.mutable_filter()->set_main("PRODUTO 1234"); }},
  };
  return *f;
}

::Filter FiltroDa(const Forma& forma) {
  dv::pedido::lista::Lista l;
  // Every permission is granted, so no shape is narrowed or refused for lack of one.
  l.tem_permissao = [](const dv::Context&, std::string_view) { return true; };
  ListPedidoRequest r;
  forma.fill(r);
  r.mutable_filter()->set_limit(50);
  dv::Context ctx = Ctx();
  if (!dv::pedido::lista::BuscaDoCaixa(l, ctx, r).ok()) std::abort();
  return r.filter();
}

// Args: forma, documents, indexed.
void BM_Lista(benchmark::State& state) {
  const Forma& forma = Formas()[static_cast<size_t>(state.range(0))];
  Dataset& ds = Get(static_cast<int>(state.range(1)), state.range(2) != 0);
  // The dataset and the filter are ready before the loop, so only List is timed.
  const ::Filter f = FiltroDa(forma);
  size_t achados = 0;
  for (auto _ : state) {
    auto got = ds.store->List(Ctx(), f);
    if (!got.ok())
      state.SkipWithError("list");
    else
      achados = got->size();
  }
  // The count is that of the last successful list and stops at the 50 set in FiltroDa, so "(50)"
  // means 50 or more matches.
  state.SetLabel(absl::StrCat(forma.nome, state.range(2) ? " +indices" : "", " (", achados, ")"));
}

// Runs while the benchmarks are being registered, before main, which works because Formas() builds
// its vector on first use.
void Argumentos(benchmark::internal::Benchmark* b) {
  for (int64_t n : {dv::bench::Size(10000), dv::bench::Size(200000)}) {
    for (int idx : {0, 1}) {
      for (size_t i = 0; i < Formas().size(); ++i) b->Args({static_cast<int64_t>(i), n, idx});
    }
  }
}
BENCHMARK(BM_Lista)->Apply(Argumentos)->Unit(benchmark::kMillisecond);

// Args: documents, indexed (the indexes exist before the first insert).
void BM_BulkInsert(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937 rng(7);
  std::vector<Pedido> docs;
  for (int i = 0; i < n; ++i) docs.push_back(MakePedido(i, n, rng));
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = absl::StrCat(Dir(), "/dv_pedido_lista_ins_", ::getpid(), ".db");
    // The -wal and -shm files go with the database: SQLite would take a leftover log as belonging
    // to the new file of that name.
    for (const char* s : {"", "-wal", "-shm"}) fs::remove(path + s);
    auto db = dv::db::Sqlite::Open(path).value();
    auto store =
        dv::dao::sqlitejson::NewSQLDataBase(db, "venda_pedido", Pedido::default_instance());
    if (state.range(1)) {
      store->option.indices = dv::pedido::lista::IndicesDaLista();
      store->option.valores = dv::pedido::lista::ValoresDaLista();
      store->option.textos = dv::pedido::lista::TextosDaLista();
    }
    dv::Context ctx = dv::Context().WithValue(std::string("org"), absl::StrCat("ins", round++));
    (void)store->PreparaIndices(ctx);  // indexes in place
    ::Filter um;
    um.set_limit(1);
    (void)store->List(ctx, um);  // the table too
    state.ResumeTiming();
    auto st = store->RunInTransaction(ctx, [&](const dv::Context& tx) {
      for (const auto& d : docs) {
        if (auto s = store->Create(tx, d); !s.ok()) return s;
      }
      return absl::OkStatus();
    });
    if (!st.ok()) state.SkipWithError("insert");
    state.PauseTiming();
    // The store and the connection are released before their files are removed, and with the timer
    // paused, so closing is not charged to the insert.
    store.reset();
    db.reset();
    for (const char* s : {"", "-wal", "-shm"}) fs::remove(path + s);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BulkInsert)
    ->Args({dv::bench::Size(10000), 0})
    ->Args({dv::bench::Size(10000), 1})
    ->Unit(benchmark::kMillisecond);

// The plan SQLite picks for each shape on the indexed file of n documents.
void ImprimePlanos(int n) {
  Dataset& ds = Get(n, true);
  for (const auto& forma : Formas()) {
    auto plan = ds.store->ListPlan(Ctx(), FiltroDa(forma));
    std::printf("%s:\n%s", forma.nome, plan.ok() ? plan->c_str() : "(erro)\n");
  }
}

}  // namespace

// --planos N: print each shape's query plan on the indexed file and stop.
int main(int argc, char** argv) {
  // Handled before benchmark::Initialize, since the library does not know --planos and the check
  // below would reject it. The plans go to stdout, the index timing of Get to stderr.
  if (argc == 3 && std::string(argv[1]) == "--planos") {
    ImprimePlanos(std::atoi(argv[2]));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
