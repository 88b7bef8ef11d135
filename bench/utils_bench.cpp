// Shared utilities on the hot paths: money rounding (every money step), record
// ids (every create) and the timestamp rewrite of every JSON answer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "number/number.h"
#include "str/ids.h"
#include "timezone/timezone.h"

namespace {

void BM_RoundFloat(benchmark::State& state) {
  double values[] = {0.125, 2.675, 10.125, 1234.5678, 0.1 + 0.2, 99999.995};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(dv::number::RoundFloat(values[i++ % 6], 2));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundFloat);

// Ordinary amounts (quantity times price, a tenth off), the common case, beside
// the former way of rounding them: print "%.2f" and read it back.
const std::vector<double>& Valores() {
  static const auto* v = [] {
    auto* out = new std::vector<double>;
    std::mt19937 rng(7);
    for (int i = 0; i < 4096; ++i) {
      const double qtd = 1 + static_cast<int>(rng() % 12000) / 1000.0;
      const double preco = static_cast<int>(rng() % 100000) / 100.0;
      out->push_back(qtd * preco * 0.9);
    }
    return out;
  }();
  return *v;
}

void BM_RoundFloatValores(benchmark::State& state) {
  const auto& v = Valores();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(dv::number::RoundFloat(v[i++ & 4095], 2));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundFloatValores);

void BM_ImprimeELe(benchmark::State& state) {
  const auto& v = Valores();
  size_t i = 0;
  char buf[64];
  for (auto _ : state) {
    std::snprintf(buf, sizeof buf, "%.*f", 2, v[i++ & 4095]);
    benchmark::DoNotOptimize(std::strtod(buf, nullptr));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImprimeELe);

void BM_KsuidUuid(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(dv::str::Uuid());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KsuidUuid);

// About 1 MB of answer JSON: records with two UTC timestamps, a date-like
// text that is not one, numbers and plain texts.
std::string MakeJson(size_t target) {
  std::string out = "{\"items\":[";
  for (int i = 0; out.size() < target; ++i) {
    if (i) out += ",";
    out += "{\"id\":\"2Y3b6tQhCk9Xo0v6o9G8W8r1qZ" + std::to_string(i % 10) +
           "\",\"nome\":\"Produto " + std::to_string(i) +
           "\",\"createdAt\":\"2024-05-01T02:30:00.750Z\",\"updatedAt\":\"2024-06-15T13:05:09Z\","
           "\"obs\":\"entregar em 2024-06-16T10:00:00Z\",\"total\":1234.56,\"quantidade\":3}";
  }
  return out + "]}";
}

void BM_ConvertTimestamps1MB(benchmark::State& state) {
  const std::string json = MakeJson(1 << 20);
  const absl::TimeZone zone = dv::timezone::BusinessZone();
  for (auto _ : state) benchmark::DoNotOptimize(dv::timezone::ConvertTimestamps(json, zone));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(json.size()));
}
BENCHMARK(BM_ConvertTimestamps1MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
