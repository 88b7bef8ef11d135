// Tracing on the terminal's hot path: every CRUD operation and every traced
// step of the sales and note services opens a span, and the terminal installs
// no tracer. The span must then cost a flag test and allocate nothing; the
// CRUD engine's former way (the span's name built per call) is measured
// beside it, and a no-op tracer shows what an installed one adds.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "absl/strings/str_cat.h"
#include "apps/observability/observability.h"

namespace {
std::atomic<long> alocacoes{0};
}  // namespace

// Every allocation of this program is counted (a benchmark program of its own).
void* operator new(std::size_t n) {
  alocacoes.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using dv::Context;

void Conta(benchmark::State& state, long antes) {
  state.counters["alocacoes/op"] = benchmark::Counter(
      static_cast<double>(alocacoes.load() - antes) / static_cast<double>(state.iterations()));
}

// The terminal: no tracer.
void BM_SpanSemTracer(benchmark::State& state) {
  dv::observability::InstallTracer(nullptr);
  Context ctx;
  const std::string nome = "pb/plugins/service/Pedido/Get";
  const long antes = alocacoes.load();
  for (auto _ : state) {
    auto span = dv::observability::Span(ctx, nome);
    benchmark::DoNotOptimize(span.Recording());
  }
  Conta(state, antes);
}
BENCHMARK(BM_SpanSemTracer);

// The engine's former span name, built for every operation.
void BM_NomeMontadoPorChamada(benchmark::State& state) {
  const std::string entidade = "MovimentoCaixa";
  const long antes = alocacoes.load();
  for (auto _ : state) {
    std::string nome = absl::StrCat("pb/plugins/service/", entidade, "/Create");
    benchmark::DoNotOptimize(nome.data());
  }
  Conta(state, antes);
}
BENCHMARK(BM_NomeMontadoPorChamada);

// An installed tracer that records nothing: the start, the context that
// carries no new span, the end.
void BM_SpanComTracerNoop(benchmark::State& state) {
  dv::observability::InstallTracer(dv::trace::NoopTracer());
  Context ctx;
  const std::string nome = "pb/plugins/service/Pedido/Get";
  const long antes = alocacoes.load();
  for (auto _ : state) {
    Context c = ctx;
    auto span = dv::observability::Span(c, nome);
    benchmark::DoNotOptimize(span.Recording());
  }
  Conta(state, antes);
  dv::observability::InstallTracer(nullptr);
}
BENCHMARK(BM_SpanComTracerNoop);

}  // namespace

BENCHMARK_MAIN();
