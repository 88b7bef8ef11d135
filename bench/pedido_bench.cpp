// JSON and wire round trips of a full sales document (every field set, about
// 50 KB of JSON). The schema is compiled for code size; this shows what the
// reflection-based parser costs per document.
#include <benchmark/benchmark.h>
#include <google/protobuf/util/json_util.h>

#include <fstream>
#include <sstream>

#include "apps/vendas/pedido/pedido.pb.h"

namespace {

std::string KitchenSink() {
  std::ifstream in(DV_PEDIDO_KITCHEN_SINK);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void BM_PedidoJsonParse(benchmark::State& state) {
  const std::string text = KitchenSink();
  for (auto _ : state) {
    pedido::Pedido p;
    if (!google::protobuf::util::JsonStringToMessage(text, &p).ok()) state.SkipWithError("parse");
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PedidoJsonParse);

void BM_PedidoJsonPrint(benchmark::State& state) {
  pedido::Pedido p;
  (void)google::protobuf::util::JsonStringToMessage(KitchenSink(), &p);
  for (auto _ : state) {
    std::string out;
    (void)google::protobuf::util::MessageToJsonString(p, &out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PedidoJsonPrint);

void BM_PedidoWireRoundTrip(benchmark::State& state) {
  pedido::Pedido p;
  (void)google::protobuf::util::JsonStringToMessage(KitchenSink(), &p);
  for (auto _ : state) {
    std::string wire = p.SerializeAsString();
    pedido::Pedido back;
    back.ParseFromString(wire);
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_PedidoWireRoundTrip);

}  // namespace

BENCHMARK_MAIN();
