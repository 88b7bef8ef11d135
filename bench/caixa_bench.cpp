// A cash payment's movement with 10, 10k and 200k movements already stored:
// the movement service's create (origin check, names, code, the register's
// latest balance, the document, one durable commit) with the store's
// movement indexes and without them, beside its floor, a bare transaction
// that inserts the same document and commits. Data files live in $TMPDIR and
// are built once per size (the 200k file takes a minute).
//
// Figures are CPU time (the "CPU" column): the machine is shared, and CPU
// time is what survives other programs' load; wall time includes the wait
// for the disk's sync, which the floor pays too.
//
//   build/bench/caixa_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/financeiro/caixa.h"
#include "bench/smoke.h"
#include "dao/sqlite/json/doc_codec.h"
#include "dao/sqlite/json/sqldatabase.h"

namespace {

namespace fs = std::filesystem;
using ::movimentocaixa::MovimentoCaixa;

constexpr int64_t kInicio = 1735700400;  // 2025-01-01 03:00Z

std::string Dir() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp ? tmp : "/tmp";
}

const dv::Context& Ctx() {
  static const dv::Context ctx = dv::Context().WithValue(std::string("org"), std::string("bench"));
  return ctx;
}

// A year of a busy counter: sales paid in cash and by card on VENDAS, some
// supplies and withdrawals on CENTRAL, each with its origin.
MovimentoCaixa Movimento(int i, int n) {
  MovimentoCaixa m;
  m.set_id(absl::StrFormat("mv%08d", i));
  const bool central = i % 10 == 0;
  m.set_caixa(central ? "CENTRAL" : "VENDAS");
  m.set_caixa_nome(m.caixa());
  m.set_operacao(i % 7 == 0 ? "d" : "c");
  m.set_valor(m.operacao() == "d" ? -12.5 : 37.9);
  m.set_saldo(1000 + i);
  m.set_tipo_pagamento(i % 3 == 0 ? "CARTAO CREDITO" : "DINHEIRO");
  m.set_descricao("PAGAMENTO DO PEDIDO");
  m.set_source(central ? "SUPRIMENTO" : dv::financeiro::kSourcePagamentoPedido);
  m.set_source_id(absl::StrFormat("pag%08d", i));
  m.set_user_id("operador");
  m.set_user_name("OPERADOR");
  m.set_code(i + 1);
  const int64_t t = kInicio + static_cast<int64_t>(i) * (31536000 / n);
  m.mutable_created_at()->set_seconds(t);
  m.mutable_updated_at()->set_seconds(t);
  m.mutable_competence()->set_seconds(t);
  return m;
}

struct Dataset {
  std::shared_ptr<dv::db::Sqlite> db;
  std::shared_ptr<dv::financeiro::MovimentoCaixaService> movimentos;
  int proximo = 0;
};

Dataset& Get(int n, bool indexado) {
  static std::map<std::pair<int, bool>, std::unique_ptr<Dataset>> sets;
  auto& slot = sets[{n, indexado}];
  if (slot) return *slot;
  slot = std::make_unique<Dataset>();
  const std::string path =
      absl::StrCat(Dir(), "/dv_caixa_bench_", n, indexado ? "_idx" : "", ".db");
  const bool fresh = !fs::exists(path);
  slot->db = dv::db::Sqlite::Open(path).value();
  auto store = dv::dao::sqlitejson::NewSQLDataBase(slot->db, dv::financeiro::kColecaoMovimentoCaixa,
                                                   MovimentoCaixa::default_instance());
  if (fresh) {
    auto st = store->RunInTransaction(Ctx(), [&](const dv::Context& tx) {
      for (int i = 0; i < n; ++i) {
        if (auto s = store->Create(tx, Movimento(i, n)); !s.ok()) return s;
      }
      return absl::OkStatus();
    });
    if (!st.ok()) std::abort();
  }
  // Indexes made on the loaded file, as on a terminal that already holds its
  // movements when it is updated.
  if (indexado) store->option.indices = dv::financeiro::IndicesDosMovimentos();
  auto caixas = dv::financeiro::CaixaService::New(
                    dv::dao::sqlitejson::NewSQLDataBase(slot->db, dv::financeiro::kColecaoCaixa,
                                                        ::caixa::Caixa::default_instance()))
                    .value();
  if (!caixas->server().List(Ctx(), {}).ok()) std::abort();  // the default registers
  slot->movimentos =
      dv::financeiro::MovimentoCaixaService::New(
          store, caixas, std::make_shared<dv::financeiro::CaixaClienteInterno>(caixas))
          .value();
  if (!store->PreparaIndices(Ctx()).ok()) std::abort();
  ::Filter f;
  f.set_limit(1);
  if (!store->List(Ctx(), f).ok()) std::abort();
  slot->proximo = n;
  return *slot;
}

// Args: stored movements, indexed.
void BM_PagamentoEmDinheiro(benchmark::State& state) {
  Dataset& ds = Get(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    ::movimentocaixa::CreateMovimentoCaixaRequest r;
    auto* m = r.mutable_movimento_caixa();
    m->set_caixa("VENDAS");
    m->set_operacao("c");
    m->set_valor(37.9);
    m->set_tipo_pagamento("DINHEIRO");
    m->set_descricao("PAGAMENTO DO PEDIDO");
    m->set_source(dv::financeiro::kSourcePagamentoPedido);
    m->set_source_id(absl::StrFormat("nova%08d", ds.proximo++));
    if (!ds.movimentos->server().Create(Ctx(), r).ok()) state.SkipWithError("create");
  }
  state.SetLabel(state.range(1) ? "with the movement indexes" : "no indexes");
}
BENCHMARK(BM_PagamentoEmDinheiro)
    ->Args({10, 1})
    ->Args({dv::bench::Size(10000), 1})
    ->Args({dv::bench::Size(200000), 1})
    ->Args({10, 0})
    ->Args({dv::bench::Size(10000), 0})
    ->Unit(benchmark::kMillisecond);

// The floor: the same document inserted by a bare prepared statement in its
// own transaction on the same kind of file, committed.
void BM_InsertCru(benchmark::State& state) {
  Dataset& ds = Get(static_cast<int>(state.range(0)), true);
  const std::string table = dv::dao::sqlitejson::TableFromContext(Ctx()).value();
  const std::string sql =
      absl::StrCat("INSERT INTO ", table, "(id, collection, doc) VALUES (?, ?, ?)");
  for (auto _ : state) {
    MovimentoCaixa m = Movimento(ds.proximo, 1);
    m.set_id(absl::StrFormat("cru%08d", ds.proximo++));
    std::string doc;
    if (!dv::dao::sqlitejson::EncodeJson(m, &doc).ok()) state.SkipWithError("encode");
    auto st = dv::db::RunInTransaction(Ctx(), *ds.db, [&](const dv::Context& tx) {
      return dv::db::ExecutorFor(tx, *ds.db)
          .Exec(sql, {m.id(), std::string(dv::financeiro::kColecaoMovimentoCaixa), doc})
          .status();
    });
    if (!st.ok()) state.SkipWithError("insert");
  }
}
BENCHMARK(BM_InsertCru)
    ->Arg(10)
    ->Arg(dv::bench::Size(10000))
    ->Arg(dv::bench::Size(200000))
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
