// Document store against the same SQL on a bare prepared statement.
//
// For each size (10k and 200k sales-like documents of about 3 KB) the store's
// List, Count, CountBy, SumBy and a free-text search run side by side with
// the identical statement prepared once on a second connection to the same
// file (BM_*_Raw). Bulk insert measures documents per second in one
// transaction. Data files live in $TMPDIR and are built once per size.
//
//   build-*/bench/store_bench --benchmark_filter=/10000
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include "absl/strings/str_cat.h"
#include "bench/smoke.h"
#include "dao/sqlite/json/doc_codec.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dvtest/doc.pb.h"
#include "filter/search.h"
#include "google/protobuf/util/json_util.h"
#include "google/protobuf/util/time_util.h"

namespace {

namespace fs = std::filesystem;
using dv::dao::sqlitejson::SQLDatabase;
using dvtest::Doc;

// FECHADO is listed twice, so a uniform draw over the four entries gives it to about half of the
// documents; ListFilter selects on that value and needs at least 50 hits, which even the 300
// documents of a smoke run supply.
const char* kSituacoes[] = {"ABERTO", "FECHADO", "CANCELADO", "FECHADO"};
const char* kCores[] = {"Azul", "Verde", "Vermelho", "Amarelo", "Preto", "Branco"};

// Content comes from the caller's generator, so a document depends on the seed and on how many
// were made before it; callers that want the same data must start from the same seed and make them
// in the same order. The id is built from `i` alone, and GetFilter relies on that form to look
// documents up.
Doc MakeDoc(int i, std::mt19937& rng) {
  Doc d;
  d.set_id(absl::StrCat("pedido-", i));
  d.set_nome(absl::StrCat("Cliente ", rng() % 5000, " Pedido ", kCores[rng() % 6]));
  d.set_numero(i);
  // The draw is cast to int before the subtraction because the generator's type is unsigned and
  // would wrap. A draw of 5000 becomes -15000 and then -150.00; the range is -200.00 to 1799.99,
  // with about a tenth below zero, so both the entrada and the saida sums of SumBy have rows to
  // add.
  d.set_valor(static_cast<double>(static_cast<int>(rng() % 200000) - 20000) / 100.0);
  d.set_ativo(rng() % 2 == 0);
  d.set_situacao(kSituacoes[rng() % 4]);
  d.set_tipo(rng() % 3 == 0 ? "ORCAMENTO" : "PEDIDO");
  d.mutable_createdat()->set_seconds(1704067200 + static_cast<int64_t>(i) * 157);
  // Padding that holds neither word of the SearchFilter query, so it adds text to read and store
  // without adding hits.
  d.set_observacao(std::string(420, 'o'));
  // The lines make up most of the document's size; changing their number changes what every
  // decode, copy and insert figure measures.
  for (int k = 0; k < 14; ++k) {
    auto* it = d.add_itens();
    it->set_codigo(absl::StrFormat("P%05d", static_cast<int>(rng() % 90000)));
    it->set_quantidade(static_cast<double>(rng() % 1000) / 10.0);
    it->set_descricao(absl::StrCat("Produto de teste com descrição razoavelmente longa número ",
                                   rng() % 100000, " marca ", kCores[rng() % 6],
                                   " embalagem padrão do fornecedor regional"));
  }
  return d;
}

// One data file with two ways in: the store working through `db`, and `raw` for the same SQL
// without the store. Get fills it and keeps it for the rest of the process.
struct Dataset {
  std::string path;
  std::shared_ptr<dv::db::Sqlite> db;
  std::shared_ptr<SQLDatabase> store;
  sqlite3* raw = nullptr;  // second connection for the bare statements
  dv::Context ctx;
};

// Only a missing TMPDIR falls back to /tmp; a variable that is set is used as it stands.
std::string Dir() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp ? tmp : "/tmp";
}

// Datasets are kept by size, so benchmarks of the same size share one file, one store and one bare
// connection, and only the first caller pays for opening. In a smoke run both sizes shrink to 300
// and meet in the same entry. The file outlives the process, so a change to MakeDoc shows only
// after the old file is deleted.
Dataset& Get(int n) {
  static std::map<int, std::unique_ptr<Dataset>> sets;
  auto& slot = sets[n];
  if (slot) return *slot;
  slot = std::make_unique<Dataset>();
  Dataset& ds = *slot;
  ds.path = absl::StrCat(Dir(), "/dv_store_bench_", n, ".db");
  // Asked before Open, since the answer has to be about a file left by an earlier run.
  bool fresh = !fs::exists(ds.path);
  ds.db = dv::db::Sqlite::Open(ds.path).value();
  ds.store = dv::dao::sqlitejson::NewSQLDataBase(ds.db, "venda_pedido", Doc::default_instance());
  // The org value goes with the table name in kTable, \"org_bench\", which the raw statements
  // read; change the two together.
  ds.ctx = dv::Context().WithValue(std::string("org"), std::string("bench"));
  if (fresh) {
    // A fixed seed, so that a file built again holds the same documents.
    std::mt19937 rng(42);
    // One transaction for the whole load; the first Create that fails hands its status out of the
    // lambda, ends the loop and leads to the abort below, because figures over a partial load
    // would be worthless.
    auto st = ds.store->RunInTransaction(ds.ctx, [&](const dv::Context& tx) {
      for (int i = 0; i < n; ++i) {
        if (auto s = ds.store->Create(tx, MakeDoc(i, rng)); !s.ok()) return s;
      }
      return absl::OkStatus();
    });
    if (!st.ok()) std::abort();
  }
  // Opened after the load, when the table the raw statements are prepared against exists.
  // Read-only, so a raw benchmark cannot change the data that the store's benchmarks share.
  sqlite3_open_v2(ds.path.c_str(), &ds.raw, SQLITE_OPEN_READONLY, nullptr);
  return ds;
}

::Filter ListFilter() {
  ::Filter f;
  // The store and the raw benchmark both take their filter from here, which keeps the two sides
  // comparable.
  auto* c = f.add_conditions();
  c->set_field_name("situacao");
  c->set_value("FECHADO");
  auto* o = f.add_orderby();
  o->set_field_name("numero");
  o->set_direction(::DESC);
  // BM_List_Store treats any result size other than 50 as an error, so this limit and that check
  // change together.
  f.set_limit(50);
  return f;
}

::Filter SearchFilter() {
  ::Filter f;
  // Every nome contains \"Pedido\" and about one in six contains \"Azul\", so some 1,600 of 10,000
  // documents hold both words, far more than the limit lets through.
  dv::filter::FullSearch(&f, "pedido*azul", {"nome", "observacao"});
  f.set_limit(50);
  return f;
}

// Runs the statement on the bare connection, reading every column of every row.
int64_t RunRaw(sqlite3_stmt* stmt, const std::vector<dv::db::Value>& args) {
  // Arguments are bound again on each run. SQLite numbers its parameters from 1, hence the shift
  // from the vector's index.
  for (size_t i = 0; i < args.size(); ++i) {
    const auto& v = args[i];
    int idx = static_cast<int>(i) + 1;
    if (auto* n = std::get_if<int64_t>(&v)) {
      sqlite3_bind_int64(stmt, idx, *n);
    } else if (auto* d = std::get_if<double>(&v)) {
      sqlite3_bind_double(stmt, idx, *d);
    } else if (auto* s = std::get_if<std::string>(&v)) {
      // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text, so `args` must
      // stay alive and unchanged until the statement has been stepped through and reset.
      sqlite3_bind_text(stmt, idx, s->data(), static_cast<int>(s->size()), SQLITE_STATIC);
    } else {
      // A value that is none of the three types above reaches the statement as NULL.
      sqlite3_bind_null(stmt, idx);
    }
  }
  int64_t bytes = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      // The text call comes first because it may convert the value, and the byte count then refers
      // to the converted text. The sum gives the caller a result to pass to DoNotOptimize.
      sqlite3_column_text(stmt, c);
      bytes += sqlite3_column_bytes(stmt, c);
    }
  }
  // Without the reset the next run could not bind its arguments; the bindings themselves survive
  // it and are overwritten.
  sqlite3_reset(stmt);
  return bytes;
}

// Prepares once, outside the timed loop, so the figure covers binding, stepping and reading
// columns but not SQL parsing or planning.
void RawLoop(benchmark::State& state, const std::string& sql,
             const std::vector<dv::db::Value>& args) {
  Dataset& ds = Get(static_cast<int>(state.range(0)));
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(ds.raw, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(ds.raw));
    // Nothing to finalize here: a failed prepare leaves the statement null.
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(RunRaw(stmt, args));
  sqlite3_finalize(stmt);
}

// The double quotes are part of the value, because it is pasted into SQL as an identifier.
const std::string kTable = "\"org_bench\"";

// ---- List ---------------------------------------------------------------------
void BM_List_Store(benchmark::State& state) {
  Dataset& ds = Get(static_cast<int>(state.range(0)));
  ::Filter f = ListFilter();
  for (auto _ : state) {
    auto r = ds.store->List(ds.ctx, f);
    if (!r.ok() || r->size() != 50) state.SkipWithError("list");
    benchmark::DoNotOptimize(r);
  }
}
// ListStatement turns the same filter into SQL and arguments before timing starts, so building the
// statement is not part of the raw figure. `st` outlives the loop, as the unowned text bindings
// require.
void BM_List_Raw(benchmark::State& state) {
  auto st = dv::dao::sqlitejson::ListStatement(kTable, "venda_pedido", ListFilter());
  RawLoop(state, st.sql, st.args);
}

// ---- get by id ----------------------------------------------------------------
// The store's Get (its List of one id, decoded) beside the same statement on
// the bare connection, and the bare statement with the store's decoder.
::Filter GetFilter(int n, int i) {
  ::Filter f;
  // The multiplier scatters the lookups instead of walking neighbouring ids: with n = 10000 the
  // first are pedido-0, pedido-7919 and pedido-5838.
  f.add_ids(absl::StrCat("pedido-", (i * 7919) % n));
  return f;
}
void BM_Get_Store(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Dataset& ds = Get(n);
  int i = 0;
  for (auto _ : state) {
    // The filter is built inside the timed loop here and in GetCru, so both sides carry that small
    // cost.
    auto r = ds.store->Get(ds.ctx, GetFilter(n, i++).ids(0));
    // Two different failures: an error status, and a successful call that found no record.
    if (!r.ok() || !*r) state.SkipWithError("get");
    benchmark::DoNotOptimize(r);
  }
}
// With `decode` set, each document read is also turned into a Doc; all else is the same, so the
// gap between the two callers' figures is the decoder's share.
void GetCru(benchmark::State& state, bool decode) {
  const int n = static_cast<int>(state.range(0));
  Dataset& ds = Get(n);
  // Prepared from the first filter's SQL and reused for all ids. This relies on each filter
  // holding exactly one id, so that only the arguments differ between iterations.
  const auto first = dv::dao::sqlitejson::ListStatement(kTable, "venda_pedido", GetFilter(n, 0));
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(ds.raw, first.sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(ds.raw));
    return;
  }
  int i = 0;
  for (auto _ : state) {
    // Called for its arguments, with its cost inside the timing. `st` must live to the end of the
    // iteration because its strings are bound without a copy.
    auto st = dv::dao::sqlitejson::ListStatement(kTable, "venda_pedido", GetFilter(n, i++));
    int64_t bytes = 0;
    for (size_t a = 0; a < st.args.size(); ++a) {
      if (auto* t = std::get_if<std::string>(&st.args[a])) {
        sqlite3_bind_text(stmt, static_cast<int>(a) + 1, t->data(), static_cast<int>(t->size()),
                          SQLITE_STATIC);
      } else if (auto* v = std::get_if<int64_t>(&st.args[a])) {
        sqlite3_bind_int64(stmt, static_cast<int>(a) + 1, *v);
      }
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // Index 3 is the fourth result column, whose text goes to the decoder; it is tied to the
      // column order that ListStatement selects.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
      const int size = sqlite3_column_bytes(stmt, 3);
      bytes += size;
      if (decode) {
        Doc d;
        // The view points into SQLite's own buffer, which is valid only until the next step or
        // reset, so decoding has to finish within this pass.
        if (!dv::dao::sqlitejson::DecodeJson(std::string_view(text, size), &d).ok())
          state.SkipWithError("decode");
        benchmark::DoNotOptimize(d);
      }
    }
    sqlite3_reset(stmt);
    // No bytes read means no row matched the id.
    if (bytes == 0) state.SkipWithError("get");
  }
  sqlite3_finalize(stmt);
}
// One stored document decoded, and a decoded record copied: what a memo of
// decoded records would trade one for the other.
std::string UmDocumento(int n) {
  // Takes the document of index 1 (pedido-7919 for n = 10000, pedido-119 for the smoke run's 300)
  // and encodes the record again, so the JSON is EncodeJson's own output. The order of the checks
  // matters: the record is dereferenced only after both the status and the pointer have passed.
  Dataset& ds = Get(n);
  auto r = ds.store->Get(ds.ctx, GetFilter(n, 1).ids(0));
  std::string json;
  if (!r.ok() || !*r || !dv::dao::sqlitejson::EncodeJson(**r, &json).ok()) std::abort();
  return json;
}
void BM_Decode(benchmark::State& state) {
  const std::string json = UmDocumento(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A new Doc in each iteration, so allocating and freeing its strings and lines counts towards
    // the time.
    Doc d;
    if (!dv::dao::sqlitejson::DecodeJson(json, &d).ok()) state.SkipWithError("decode");
    benchmark::DoNotOptimize(d);
  }
}
Doc UmRegistro(int n) {
  Doc d;
  if (!dv::dao::sqlitejson::DecodeJson(UmDocumento(n), &d).ok()) std::abort();
  return d;
}
void BM_Copy(benchmark::State& state) {
  const Doc original = UmRegistro(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // New() on a message outside an arena returns a heap object that the caller owns, hence the
    // unique_ptr. Creating, copying and freeing are all timed.
    std::unique_ptr<google::protobuf::Message> d(original.New());
    d->CopyFrom(original);
    benchmark::DoNotOptimize(d);
  }
}
// The same record parsed from its binary form by the library: the floor of
// any decoding, the allocation of each string and line included.
void BM_ParseBinary(benchmark::State& state) {
  const std::string bytes = UmRegistro(static_cast<int>(state.range(0))).SerializeAsString();
  for (auto _ : state) {
    Doc d;
    if (!d.ParseFromString(bytes)) state.SkipWithError("parse");
    benchmark::DoNotOptimize(d);
  }
}
void BM_Get_Raw(benchmark::State& state) { GetCru(state, false); }
void BM_Get_RawDecoded(benchmark::State& state) { GetCru(state, true); }

// ---- free-text search ---------------------------------------------------------
void BM_Search_Store(benchmark::State& state) {
  Dataset& ds = Get(static_cast<int>(state.range(0)));
  ::Filter f = SearchFilter();
  for (auto _ : state) {
    auto r = ds.store->List(ds.ctx, f);
    if (!r.ok()) state.SkipWithError("search");
    benchmark::DoNotOptimize(r);
  }
}
void BM_Search_Raw(benchmark::State& state) {
  auto st = dv::dao::sqlitejson::ListStatement(kTable, "venda_pedido", SearchFilter());
  RawLoop(state, st.sql, st.args);
}

// ---- aggregates (the raw SQL is the text the store builds) -----------------------
const std::string kWhere = "collection = 'venda_pedido' AND deleted_at is null";
// Empty because the aggregate statements carry their values as literals, leaving RawLoop nothing
// to bind.
const std::vector<dv::db::Value> kArgs;

void BM_Count_Store(benchmark::State& state) {
  Dataset& ds = Get(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ds.store->Count(ds.ctx, ::Filter()).value());
}
void BM_Count_Raw(benchmark::State& state) {
  RawLoop(state, absl::StrCat("SELECT count(*) FROM ", kTable, " WHERE ", kWhere), kArgs);
}

void BM_CountBy_Store(benchmark::State& state) {
  Dataset& ds = Get(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(ds.store->CountBy(ds.ctx, ::Filter(), "situacao", "").value());
}
// GROUP BY 1 refers to the first result column. The data has three distinct values of situacao, so
// the limit of 100 cuts nothing off.
void BM_CountBy_Raw(benchmark::State& state) {
  RawLoop(
      state,
      absl::StrCat(
          "SELECT COALESCE(json_extract(doc, '$.situacao'), '') as value, '' as label, count(*) as "
          "count FROM ",
          kTable, " WHERE ", kWhere, " GROUP BY 1 ORDER BY count DESC LIMIT 100"),
      kArgs);
}

void BM_SumBy_Store(benchmark::State& state) {
  Dataset& ds = Get(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(ds.store->SumBy(ds.ctx, ::Filter(), "valor", {"situacao"}).value());
}
void BM_SumBy_Raw(benchmark::State& state) {
  // A missing valor counts as 0. For values 100 and -30 the statement yields entrada 100, saida 30
  // (the negative sum with its sign turned), total 70 and count 2.
  const std::string v = "COALESCE(CAST(json_extract(doc, '$.valor') AS REAL), 0)";
  RawLoop(
      state,
      absl::StrCat(
          "SELECT COALESCE(json_extract(doc, '$.situacao'), '') as g1, '' as g2, '' as g3, "
          "COALESCE(SUM(CASE WHEN ",
          v, " > 0 THEN ", v,
          " ELSE 0 END), 0) as entrada, "
          "COALESCE(-SUM(CASE WHEN ",
          v, " < 0 THEN ", v,
          " ELSE 0 END), 0) as saida, "
          "COALESCE(SUM(",
          v, "), 0) as total, count(*) as count FROM ", kTable, " WHERE ", kWhere, " GROUP BY 1"),
      kArgs);
}

// ---- bulk insert ------------------------------------------------------------------
void BM_BulkInsert(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // BM_BulkInsert_Raw uses the same seed and the same order of calls, so both insert the same
  // documents.
  std::mt19937 rng(7);
  std::vector<Doc> docs;
  docs.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) docs.push_back(MakeDoc(i, rng));
  int64_t bytes = 0;
  // Size in protobuf's binary form, not that of the stored JSON; it feeds only the per-document
  // counter.
  for (const auto& d : docs) bytes += static_cast<int64_t>(d.ByteSizeLong());
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string path = absl::StrCat(Dir(), "/dv_store_bench_insert_", ::getpid(), ".db");
    // The -wal and -shm files belong to the database beside them and must go with it, or a new
    // file could meet the remains of an old one. All of this runs with the timer paused.
    fs::remove(path);
    fs::remove(path + "-wal");
    fs::remove(path + "-shm");
    auto db = dv::db::Sqlite::Open(path).value();
    auto store = dv::dao::sqlitejson::NewSQLDataBase(db, "venda_pedido", Doc::default_instance());
    dv::Context ctx = dv::Context().WithValue(std::string("org"), absl::StrCat("ins", round++));
    state.ResumeTiming();
    auto st = store->RunInTransaction(ctx, [&](const dv::Context& tx) {
      for (const auto& d : docs) {
        if (auto s = store->Create(tx, d); !s.ok()) return s;
      }
      return absl::OkStatus();
    });
    if (!st.ok()) state.SkipWithError("insert");
    state.PauseTiming();
    // The store was built on `db`, so both references are dropped before the files are removed.
    store.reset();
    db.reset();
    fs::remove(path);
    fs::remove(path + "-wal");
    fs::remove(path + "-shm");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["proto_bytes_per_doc"] = static_cast<double>(bytes) / n;
}

// The same rows through a bare prepared statement, documents encoded
// beforehand: what SQLite itself costs on this disk.
void BM_BulkInsert_Raw(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937 rng(7);
  // Encoded by the protobuf library's JSON writer before any timing, and kept alive throughout
  // because the inserts bind these strings without copying.
  std::vector<std::pair<std::string, std::string>> rows;
  for (int i = 0; i < n; ++i) {
    Doc d = MakeDoc(i, rng);
    std::string json;
    (void)google::protobuf::util::MessageToJsonString(d, &json);
    rows.emplace_back(d.id(), std::move(json));
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::string path = absl::StrCat(Dir(), "/dv_store_bench_rawins_", ::getpid(), ".db");
    fs::remove(path);
    fs::remove(path + "-wal");
    fs::remove(path + "-shm");
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
    // The table comes from the store's own DDL, so the raw inserts fill the same schema.
    sqlite3_exec(db, dv::dao::sqlitejson::DocTableDDL(kTable).c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO \"org_bench\"(id, collection, doc) VALUES (?, ?, ?)", -1,
                       &stmt, nullptr);
    state.ResumeTiming();
    // Without an explicit transaction SQLite would commit after each INSERT, and the figure would
    // measure commits. The COMMIT below is inside the timing too.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const auto& [id, doc] : rows) {
      sqlite3_bind_text(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
      sqlite3_bind_text(stmt, 2, "venda_pedido", -1, SQLITE_STATIC);
      sqlite3_bind_text(stmt, 3, doc.data(), static_cast<int>(doc.size()), SQLITE_STATIC);
      if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
      // A stepped statement must be reset before it accepts new bindings.
      sqlite3_reset(stmt);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    // Finalize comes before close, since sqlite3_close refuses a connection that still has open
    // statements.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    fs::remove(path);
    fs::remove(path + "-wal");
    fs::remove(path + "-shm");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// In a smoke run both arguments become 300, so each benchmark is registered twice with the same
// size.
void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(dv::bench::Size(10000))->Arg(dv::bench::Size(200000))->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_List_Store)->Apply(Sizes);
BENCHMARK(BM_List_Raw)->Apply(Sizes);
BENCHMARK(BM_Get_Store)
    ->Arg(dv::bench::Size(10000))
    ->Arg(dv::bench::Size(200000))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Get_Raw)
    ->Arg(dv::bench::Size(10000))
    ->Arg(dv::bench::Size(200000))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Get_RawDecoded)
    ->Arg(dv::bench::Size(10000))
    ->Arg(dv::bench::Size(200000))
    ->Unit(benchmark::kMicrosecond);
// One size is enough for these three: they work on a single document, whose cost does not grow
// with the dataset.
BENCHMARK(BM_Decode)->Arg(dv::bench::Size(10000))->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Copy)->Arg(dv::bench::Size(10000))->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseBinary)->Arg(dv::bench::Size(10000))->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Search_Store)->Apply(Sizes);
BENCHMARK(BM_Search_Raw)->Apply(Sizes);
BENCHMARK(BM_Count_Store)->Apply(Sizes);
BENCHMARK(BM_Count_Raw)->Apply(Sizes);
BENCHMARK(BM_CountBy_Store)->Apply(Sizes);
BENCHMARK(BM_CountBy_Raw)->Apply(Sizes);
BENCHMARK(BM_SumBy_Store)->Apply(Sizes);
BENCHMARK(BM_SumBy_Raw)->Apply(Sizes);
// A fixed count stops the library from repeating the benchmark until its minimum time is reached;
// each round also has untimed setup that would add up.
BENCHMARK(BM_BulkInsert)
    ->Arg(dv::bench::Size(10000))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(dv::bench::Times(3));
BENCHMARK(BM_BulkInsert_Raw)
    ->Arg(dv::bench::Size(10000))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(dv::bench::Times(3));

}  // namespace

BENCHMARK_MAIN();
