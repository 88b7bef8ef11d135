// The PostgreSQL document store against DV_TEST_PG_DSN (a superuser of a
// throwaway cluster): the sales list, a count and creates, without and with
// row-level security by organisation. The collection holds DV_PG_BENCH_DOCS
// documents of about 1 KB (default 1,000,000) over DV_PG_BENCH_ORGS
// organisations (default 100); it is loaded once into two databases
// ("dv_bench_sem_rls", "dv_bench_com_rls") and kept for later runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/time/clock.h"
#include "bench/smoke.h"
#include "dao/postgres/banco.h"
#include "dao/postgres/indices.h"
#include "dao/postgres/pgdatabase.h"
#include "dao/postgres/pool.h"
#include "dao/postgres/rls.h"
#include "google/protobuf/struct.pb.h"
#include "tests/support/paths.h"

namespace dv::dao::postgres {
namespace {

constexpr char kPapel[] = "dv_bench_app";
constexpr char kChave[] = "chave-de-bancada-com-mais-de-32-bytes!";

int64_t Variavel(const char* nome, int64_t padrao) {
  const char* v = std::getenv(nome);
  return v && *v ? std::atoll(v) : padrao;
}

void Exige(const absl::StatusOr<Resultado>& r, const std::string& sql) {
  if (!r.ok()) {
    std::cerr << sql << ": " << r.status() << "\n";
    std::exit(1);
  }
}

void Exige(const absl::Status& st, const std::string& o_que) {
  if (!st.ok()) {
    std::cerr << o_que << ": " << st << "\n";
    std::exit(1);
  }
}

// The row-level-security set-up script run by psql, as a superuser.
void InstalaScriptRls(const char* dsn, const std::string& nome) {
  std::string cmd =
      absl::StrCat("psql '", dsn, " dbname=", nome, "' -q -v rls_key='", kChave, "' -f '",
                   dv::testing::SourceDir(), "/dao/postgres/sql/11-rls-chave.sql' >/dev/null 2>&1");
  if (std::system(cmd.c_str()) != 0) {
    std::cerr << "falhou: " << cmd << "\n";
    std::exit(1);
  }
}

struct Ambiente {
  std::shared_ptr<Banco> banco;
  std::shared_ptr<PgDatabase> store;
  int64_t orgs = 0;
};

// One database loaded (once) with the collection "venda", and the store over
// it as the application's role.
Ambiente Prepara(bool rls) {
  const char* dsn = std::getenv("DV_TEST_PG_DSN");
  if (dsn == nullptr || *dsn == '\0') {
    std::cerr << "DV_TEST_PG_DSN não definida: rode com o servidor de "
                 "scripts/test-services.sh\n";
    std::exit(1);
  }
  const int64_t docs = dv::bench::Size(Variavel("DV_PG_BENCH_DOCS", 1'000'000), 10'000);
  const int64_t orgs = std::max<int64_t>(1, Variavel("DV_PG_BENCH_ORGS", 100));
  const std::string nome = rls ? "dv_bench_com_rls" : "dv_bench_sem_rls";
  auto admin = Pool::Novo(dsn);
  auto sql = [](Pool& p, const std::string& s) { Exige(p.Exec(Context(), s), s); };
  auto papel = admin->Exec(Context(), "SELECT count(*) FROM pg_roles WHERE rolname = $1",
                           {std::string(kPapel)});
  Exige(papel, "papel");
  if (papel->Primeiro() == "0") {
    sql(*admin, absl::StrCat("CREATE ROLE ", kPapel, " LOGIN NOSUPERUSER NOBYPASSRLS"));
  }
  // The organisation is g % orgs and the situation follows g / orgs, so every
  // organisation holds every situation (with g % 4, an organisation count
  // divisible by 4 gave half of them no closed sale at all).
  const std::string marca = absl::StrCat(docs, "/", orgs, "/v3");
  bool pronto = false;
  auto existe =
      admin->Exec(Context(), "SELECT count(*) FROM pg_database WHERE datname = $1", {nome});
  Exige(existe, "banco");
  if (existe->Primeiro() == "1") {
    auto p = Pool::Novo(absl::StrCat(dsn, " dbname=", nome));
    auto m = p->Exec(Context(), "SELECT marca FROM bench_carga");
    pronto = m.ok() && m->Primeiro() == marca;
  }
  if (!pronto) {
    std::cerr << "carregando " << docs << " documentos em " << nome << "...\n";
    sql(*admin, absl::StrCat("DROP DATABASE IF EXISTS ", nome, " WITH (FORCE)"));
    sql(*admin, absl::StrCat("CREATE DATABASE ", nome, " OWNER ", kPapel,
                             " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'"));
    auto super = Pool::Novo(absl::StrCat(dsn, " dbname=", nome));
    auto app = Pool::Novo(absl::StrCat(dsn, " dbname=", nome, " user=", kPapel));
    if (rls) InstalaScriptRls(dsn, nome);
    {
      auto c = app->Pega();
      Exige(c.status(), "conexão");
      Exige(CriaFuncaoDataDoDocumento(&**c), "imm_to_timestamptz");
      c->Devolve();
    }
    sql(*app, DocTableDDL("venda"));
    if (rls) sql(*app, "SELECT orvantel_rls_protege('venda'::regclass)");
    // Sales-like documents of ~1 KB; a superuser's inserts pass the policy.
    const int64_t lote = 100'000;
    for (int64_t de = 1; de <= docs; de += lote) {
      int64_t ate = std::min(docs, de + lote - 1);
      sql(*super, absl::StrCat("INSERT INTO venda (id, tenant_id, doc) SELECT 'v' || g, 'org' "
                               "|| (g % ",
                               orgs,
                               "), jsonb_build_object('id', 'v' || g, 'numero', g, 'situacao', "
                               "(ARRAY['ABERTO','FECHADO','FECHADO','CANCELADO'])[1 + (g / ",
                               orgs,
                               ") % 4], "
                               "'createdAt', "
                               "to_char(timestamp '2024-01-01' + g * interval '37 seconds', "
                               "'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), 'valorTotal', (g % 997) * "
                               "1.5, "
                               "'pessoa', jsonb_build_object('id', 'p' || (g % 5000), 'nome', "
                               "'Cliente ' || (g % "
                               "5000)), 'itens', "
                               "jsonb_build_array(jsonb_build_object('produtoId', 'pr' || (g % "
                               "800), 'descricao', repeat('produto de bancada ', 12), "
                               "'quantidade', 1 + g % 5, "
                               "'valorUnitario', 9.9)), 'observacao', repeat('x', 420)) FROM "
                               "generate_series(",
                               de, ", ", ate, ") g"));
    }
    // The sales list's index (organisation, state, newest first) as the
    // migrations make it, with the statistics of its expressions: the planner
    // ignores those of a partial index, and without them it misjudges the
    // list under the policy.
    sql(*app, "VACUUM venda");
    IndexSpec lista;
    lista.Nome = "idx_venda_lista";
    lista.Colunas = "(tenant_id, (doc ->> 'situacao'), (doc -> 'createdAt') DESC NULLS LAST)";
    lista.Where = "deleted_at IS NULL";
    Banco dono(app);
    Exige(CriaIndicesConcorrente(&dono, "venda", {lista}), "CriaIndicesConcorrente");
    sql(*app, "CREATE TABLE bench_carga (marca text NOT NULL)");
    sql(*app, absl::StrCat("INSERT INTO bench_carga VALUES ('", marca, "')"));
  }
  // A database loaded by an earlier run gets the set-up of this source, so
  // that the policy's function measured is the one of the code under test.
  if (rls && pronto) InstalaScriptRls(dsn, nome);
  Ambiente a;
  a.orgs = orgs;
  a.banco =
      std::make_shared<Banco>(Pool::Novo(absl::StrCat(dsn, " dbname=", nome, " user=", kPapel)));
  if (rls) Exige(ConfiguraRLS(a.banco.get(), kChave), "ConfiguraRLS");
  a.store = NewPgDatabase(a.banco, "venda", google::protobuf::Struct::default_instance());
  return a;
}

Ambiente& Sem() {
  static Ambiente a = Prepara(false);
  return a;
}
Ambiente& Com() {
  static Ambiente a = Prepara(true);
  return a;
}
Ambiente& De(bool rls) { return rls ? Com() : Sem(); }

Context Org(int64_t n) { return Context().WithValue(std::string("org"), absl::StrCat("org", n)); }

::Filter Fechados() {
  ::Filter f;
  auto* c = f.add_conditions();
  c->set_field_name("situacao");
  c->set_operator_(::EQUALS);
  c->set_value("FECHADO");
  c->set_field_type(::STRING);
  return f;
}

// Runs one call per iteration, each for the next organisation in turn, and
// reports the p50 and p99 of their wall times.
void MedePorOrganizacao(benchmark::State& state, const Ambiente& a,
                        const std::function<absl::Status(const Context&)>& chamada) {
  std::vector<double> ms;
  int64_t n = 0;
  for (auto _ : state) {
    absl::Time t0 = absl::Now();
    absl::Status st = chamada(Org(n++ % a.orgs));
    ms.push_back(absl::ToDoubleMilliseconds(absl::Now() - t0));
    if (!st.ok()) {
      state.SkipWithError(std::string(st.message()).c_str());
      return;
    }
  }
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// situacao = "FECHADO", createdAt desc, limit 50, decoded.
void BM_Lista(benchmark::State& state, bool rls) {
  Ambiente& a = De(rls);
  ::Filter f = Fechados();
  auto* o = f.add_orderby();
  o->set_field_name("createdAt");
  o->set_direction(::DESC);
  f.set_limit(50);
  MedePorOrganizacao(state, a, [&](const Context& org) -> absl::Status {
    auto r = a.store->List(org, f);
    if (!r.ok()) return r.status();
    return r->size() == 50 ? absl::OkStatus() : absl::InternalError("menos de 50 documentos");
  });
}

// Count of one organisation's closed sales.
void BM_Conta(benchmark::State& state, bool rls) {
  Ambiente& a = De(rls);
  ::Filter f = Fechados();
  MedePorOrganizacao(state, a, [&](const Context& org) -> absl::Status {
    auto n = a.store->Count(org, f);
    if (!n.ok()) return n.status();
    // A count of nothing measures an empty index range, not the count.
    return *n > 0 ? absl::OkStatus() : absl::InternalError("nenhum documento da organização");
  });
}

// One new ~1 KB document per iteration, each in its own statement.
void BM_Cria(benchmark::State& state, bool rls) {
  Ambiente& a = De(rls);
  static std::atomic<int64_t> seq{0};
  const std::string rodada = absl::StrCat(absl::ToUnixNanos(absl::Now()));
  google::protobuf::Struct doc;
  auto& fs = *doc.mutable_fields();
  fs["situacao"].set_string_value("ABERTO");
  fs["createdAt"].set_string_value("2026-01-01T10:00:00Z");
  fs["observacao"].set_string_value(std::string(900, 'x'));
  int64_t n = 0;
  for (auto _ : state) {
    fs["id"].set_string_value(absl::StrCat("b", rodada, "_", seq++));
    auto st = a.store->Create(Org(n++ % a.orgs), doc);
    if (!st.ok()) {
      state.SkipWithError(std::string(st.message()).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_Lista, SemRls, false)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(dv::bench::MinSeconds(3));
BENCHMARK_CAPTURE(BM_Lista, ComRls, true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(dv::bench::MinSeconds(3));
BENCHMARK_CAPTURE(BM_Conta, SemRls, false)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(dv::bench::MinSeconds(3));
BENCHMARK_CAPTURE(BM_Conta, ComRls, true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(dv::bench::MinSeconds(3));
BENCHMARK_CAPTURE(BM_Cria, SemRls, false)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(dv::bench::MinSeconds(3));
BENCHMARK_CAPTURE(BM_Cria, ComRls, true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(dv::bench::MinSeconds(3));

}  // namespace
}  // namespace dv::dao::postgres

BENCHMARK_MAIN();
