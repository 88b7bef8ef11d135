// A counter's sale of 20 lines through the local sales service, in process,
// each step durable when it answers (the program's store settings: WAL, one
// connection): the sale created in one request, a line added to an open
// sale, and the payment that closes it (the register's movement, the queue
// row and the document in one commit); then the whole sale with 1 and with 8
// operators at once, beside its floor: the same document written by a bare prepared
// INSERT in its own transaction. CPU time is the figure that survives a
// shared machine; sales per second are of wall time.
//
// Where the writer bounds it: each run also reports, from the connection's
// own counters (db::WriterStats), how much of the wall time a transaction
// held the connection (`ocupado_pct`, commit and sync included), and per
// operation the wall and CPU time spent holding it (`preso_ms`,
// `cpu_preso_ms`), of it inside SQLite (`sql_ms`) and in its COMMITs
// (`commit_ms`), the commits made (`commits`), the time waited for it
// (`espera_ms`) and the process's CPU (`cpu_ms`, every thread); and how
// long the connection stood free, on average, between one transaction's end
// and a waiting one's start (`passagem_us`).
//
//   build/bench/venda_balcao_bench
#include <benchmark/benchmark.h>
#include <google/protobuf/util/json_util.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/sync/device/queue.h"
#include "apps/vendas/pedido/linhas.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_servico.h"
#include "apps/vendas/pedido/service_local.h"
#include "base/log.h"
#include "bench/smoke.h"
#include "bench/vendas_apoio.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "pb/apps/vendas/pedido/pedido_server.h"
#include "str/ids.h"

namespace {

using namespace dv;
namespace fs = std::filesystem;

Context Ctx() { return Context().WithValue(std::string("org"), std::string("1")); }

using dv::bench::Catalogo;
using dv::bench::Fila;
using dv::bench::Numeracao;

// Cash only.
struct Formas : dv::pedido::PaymentMethodClient {
  absl::StatusOr<::PaymentMethod::ListPaymentMethodResponse> List(
      const Context&, const ::PaymentMethod::ListPaymentMethodRequest& req) override {
    ::PaymentMethod::ListPaymentMethodResponse out;
    for (const auto& id : req.ids()) {
      auto* f = out.add_payment_method_list();
      f->set_id(id);
      f->set_nome("DINHEIRO");
      f->set_tipo_pagamento("DINHEIRO");
    }
    return out;
  }
};

// A sale of n product lines as the counter sends it, still open.
::pedido::Pedido Venda(int n) {
  ::pedido::Pedido p;
  p.set_tipo("ped");
  p.set_situacao("PENDENTE");
  p.set_obs("balcão");
  p.mutable_pessoa()->set_nome("MARIA DA SILVA");
  for (int i = 0; i < n; ++i) {
    auto* l = p.add_produtos();
    l->set_id(absl::StrCat("linha-", i));
    l->set_produtoid(absl::StrFormat("00000000-0000-4000-8000-%012d", i));
    l->set_nome("CAFE TORRADO 500G");
    l->set_un("UN");
    l->set_quantidade(1 + i % 3);
    l->set_valorunitario(10.5);
  }
  return p;
}

// The service over a fresh file, with its queue, numbering, catalogue,
// payment methods and a register that stores each movement in the same file
// (so it joins the sale's commit).
struct Balcao {
  fs::path dir;
  std::shared_ptr<db::Sqlite> db;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> store;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> movimentos;
  std::shared_ptr<Fila> fila;
  dv::pedido::RecebimentoDoCaixa rec;
  std::shared_ptr<dv::pedido::Service> s;
  std::string doc20;  // the 20-line sale as stored, for the floor

  Balcao() {
    log::SetLevel(log::Level::kWarn);
    dir = fs::temp_directory_path() / absl::StrCat("dv_venda_balcao_", ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    db = *db::Sqlite::Open((dir / "dorvesta.db").string());
    store = dao::sqlitejson::NewSQLDataBase(db, dv::pedido::kColecaoPedido,
                                            ::pedido::Pedido::default_instance());
    store->option.field_snake_case = true;
    movimentos = dao::sqlitejson::NewSQLDataBase(
        db, "movimentos", ::movimentocaixa::MovimentoCaixa::default_instance());
    fila = std::make_shared<Fila>(db);
    (void)fila->queue.Initialize(Ctx());
    rec.lancaMovimento = [this](const Context& ctx, const ::movimentocaixa::MovimentoCaixa& m) {
      ::movimentocaixa::MovimentoCaixa copia = m;
      copia.set_id(str::Uuid());
      return movimentos->Create(ctx, copia);
    };
    dv::pedido::Dependencias d{.productClient = std::make_shared<Catalogo>(),
                               .sequencialClient = std::make_shared<Numeracao>()};
    d.paymentMethodClient = std::make_shared<Formas>();
    d.partes.push_back(dv::pedido::ParteDeRecebimento(rec));
    s = *dv::pedido::NewServiceLocal(store, fila, std::move(d));
    auto criada = Cria(20);
    if (criada.ok()) {
      auto lido = store->Get(Ctx(), criada->id());
      if (lido.ok() && *lido) (void)google::protobuf::util::MessageToJsonString(**lido, &doc20);
    }
  }
  ~Balcao() {
    s.reset();
    (void)db->Close();
    fs::remove_all(dir);
  }

  absl::StatusOr<::pedido::Pedido> Cria(int linhas) {
    ::pedido::CreatePedidoRequest req;
    *req.mutable_pedido() = Venda(linhas);
    auto r = s->PedidoServer->Create(Ctx(), req);
    if (!r.ok()) return r.status();
    return static_cast<const ::pedido::CreatePedidoResponse&>(**r).pedido();
  }
};

// One fixture for every thread of a run: made by the first thread before the
// timed loop, which every thread enters and leaves together.
std::unique_ptr<Balcao> g_balcao;

int64_t CpuDoProcessoNs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ns = [](const timeval& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_usec * 1000; };
  return ns(u.ru_utime) + ns(u.ru_stime);
}

// The connection's counters, the process's CPU and the wall clock at one
// moment; two of them give a run's share of each.
struct Marca {
  db::WriterStats escritor;
  int64_t cpu_ns = 0;
  std::chrono::steady_clock::time_point quando;
  static Marca Agora(const db::Sqlite& db) {
    return {db.stats(), CpuDoProcessoNs(), std::chrono::steady_clock::now()};
  }
};

void Relata(benchmark::State& state, const Marca& a, const Marca& b) {
  const double ops = static_cast<double>(state.iterations()) * state.threads();
  if (ops == 0) return;
  const double parede = std::chrono::duration<double, std::nano>(b.quando - a.quando).count();
  const auto& x = a.escritor;
  const auto& y = b.escritor;
  auto ms = [&](int64_t ns) { return static_cast<double>(ns) / 1e6 / ops; };
  state.counters["ocupado_pct"] =
      100.0 * static_cast<double>((y.held_ns - x.held_ns) + (y.outside_ns - x.outside_ns)) / parede;
  state.counters["preso_ms"] = ms(y.held_ns - x.held_ns);
  state.counters["cpu_preso_ms"] = ms(y.held_cpu_ns - x.held_cpu_ns);
  state.counters["sql_ms"] = ms(y.sql_ns - x.sql_ns);
  state.counters["commit_ms"] = ms(y.commit_ns - x.commit_ns);
  state.counters["espera_ms"] = ms(y.wait_ns - x.wait_ns);
  const auto passagens = y.handoffs - x.handoffs;
  state.counters["passagem_us"] =
      passagens == 0
          ? 0.0
          : static_cast<double>(y.handoff_ns - x.handoff_ns) / 1e3 / static_cast<double>(passagens);
  state.counters["fora_ms"] = ms(y.outside_ns - x.outside_ns);
  state.counters["commits"] = static_cast<double>(y.commits - x.commits) / ops;
  state.counters["cpu_ms"] = ms(b.cpu_ns - a.cpu_ns);
}

// Runs op once per iteration on every thread; what op prepares (the sale a
// step works on) is left out of the times. The CPU column is the threads'
// CPU per operation; items/s is operations per second of wall time. The
// writer's counters are reported for operations that prepare nothing (the
// preparation's own commits would be counted in them otherwise).
template <typename Op>
void Mede(benchmark::State& state, Op op, bool escritor = false) {
  if (state.thread_index() == 0) g_balcao = std::make_unique<Balcao>();
  Marca inicio;
  bool primeira = true;
  for (auto _ : state) {
    // Every thread has left the fixture's making behind once the loop runs.
    if (primeira && state.thread_index() == 0) inicio = Marca::Agora(*g_balcao->db);
    primeira = false;
    state.PauseTiming();
    auto pronto = op.Prepara(*g_balcao);
    state.ResumeTiming();
    if (!pronto.ok()) {
      state.SkipWithError(std::string(pronto.status().message()).c_str());
      break;
    }
    if (auto st = op.Roda(*g_balcao, *pronto); !st.ok()) {
      state.SkipWithError(std::string(st.message()).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    // Past the loop's end every thread has finished its iterations.
    if (escritor && !primeira) Relata(state, inicio, Marca::Agora(*g_balcao->db));
    g_balcao.reset();
  }
}

// A 20-line sale created in one request (numbering, validation, totals, the
// document).
struct CriaVenda {
  absl::StatusOr<int> Prepara(Balcao&) { return 0; }
  absl::Status Roda(Balcao& b, int) { return b.Cria(20).status(); }
};

// One line added to an open sale of 20 lines.
struct AdicionaLinha {
  absl::StatusOr<std::string> Prepara(Balcao& b) {
    auto v = b.Cria(20);
    if (!v.ok()) return v.status();
    return v->id();
  }
  absl::Status Roda(Balcao& b, const std::string& id) {
    ::pedido::AddProductRequest req;
    req.set_parentid(id);
    req.mutable_product()->set_produtoid("00000000-0000-4000-8000-000000000099");
    req.mutable_product()->set_quantidade(1);
    return dv::pedido::AddProduct(*b.s, Ctx(), req).status();
  }
};

// The cash payment that closes an open sale of 20 lines.
struct PagaEFecha {
  absl::StatusOr<::pedido::Pedido> Prepara(Balcao& b) { return b.Cria(20); }
  absl::Status Roda(Balcao& b, const ::pedido::Pedido& v) {
    ::pedido::AddPaymentRequest req;
    req.set_parentid(v.id());
    auto* pg = req.add_payments();
    pg->set_formapagamentoid("din");
    pg->set_tipopagamento("DINHEIRO");
    pg->set_valorpago(v.valortotal());
    auto r = dv::pedido::AddPayment(*b.s, b.rec, Ctx(), req);
    if (!r.ok()) return r.status();
    if (r->pedido().situacao() != "FECHADO") return absl::InternalError("a venda não fechou");
    return absl::OkStatus();
  }
};

// A whole sale, nothing prepared: created with 20 lines, one more line
// added, paid and closed.
struct VendaCompleta {
  absl::StatusOr<int> Prepara(Balcao&) { return 0; }
  absl::Status Roda(Balcao& b, int) {
    auto v = b.Cria(20);
    if (!v.ok()) return v.status();
    if (auto st = AdicionaLinha().Roda(b, v->id()); !st.ok()) return st;
    auto lido = b.store->Get(Ctx(), v->id());
    if (!lido.ok() || !*lido) return absl::InternalError("a venda sumiu");
    return PagaEFecha().Roda(b, static_cast<const ::pedido::Pedido&>(**lido));
  }
};

// The floor: the 20-line document inserted by a bare statement and
// committed, one transaction each.
struct InsertCru {
  absl::StatusOr<std::string> Prepara(Balcao&) { return str::Uuid(); }
  absl::Status Roda(Balcao& b, const std::string& id) {
    return db::RunInTransaction(Ctx(), *b.db, [&](const Context& tx) -> absl::Status {
      auto r = db::ExecutorFor(tx, *b.db).Exec(
          "INSERT INTO \"org_1\" (id, collection, doc, created_at, updated_at) "
          "VALUES (?, 'bench_cru', ?, datetime('now'), datetime('now'))",
          {id, b.doc20});
      return r.status();
    });
  }
};

void BM_CriaVenda20Linhas(benchmark::State& state) { Mede(state, CriaVenda{}); }
void BM_AdicionaLinha(benchmark::State& state) { Mede(state, AdicionaLinha{}); }
void BM_PagaEFecha(benchmark::State& state) { Mede(state, PagaEFecha{}); }
void BM_VendaCompleta(benchmark::State& state) { Mede(state, VendaCompleta{}, true); }
void BM_InsertCru(benchmark::State& state) { Mede(state, InsertCru{}, true); }

BENCHMARK(BM_CriaVenda20Linhas)->UseRealTime()->MinTime(dv::bench::MinSeconds(2));
BENCHMARK(BM_AdicionaLinha)->UseRealTime()->MinTime(dv::bench::MinSeconds(2));
BENCHMARK(BM_PagaEFecha)->UseRealTime()->MinTime(dv::bench::MinSeconds(2));
// 1 and 8 operators at once.
BENCHMARK(BM_VendaCompleta)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->MinTime(dv::bench::MinSeconds(3));
BENCHMARK(BM_InsertCru)->Threads(1)->Threads(8)->UseRealTime()->MinTime(dv::bench::MinSeconds(2));

}  // namespace

BENCHMARK_MAIN();
