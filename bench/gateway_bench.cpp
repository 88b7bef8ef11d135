// The gateway at real sizes: writing a full sales document as an answer
// (beside the store's encoder on the same document and the former printer
// path), route lookup among 2,000 routes, and a list of 50 sales documents
// over loopback HTTP.
#include <benchmark/benchmark.h>
#include <google/protobuf/util/json_util.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "api/gateway.h"
#include "api/marshaler.h"
#include "api/testdata/http_client.h"
#include "api/webadapter/web_adapter.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/log.h"
#include "dao/sqlite/json/doc_codec.h"
#include "timezone/timezone.h"

namespace {

using namespace dv;

const pedido::Pedido& Documento() {
  static const pedido::Pedido* doc = [] {
    std::ifstream in(DV_PEDIDO_KITCHEN_SINK);
    std::stringstream ss;
    ss << in.rdbuf();
    auto* p = new pedido::Pedido();
    (void)google::protobuf::util::JsonStringToMessage(ss.str(), p);
    return p;
  }();
  return *doc;
}

void BM_StoreEncoder(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    (void)dao::sqlitejson::EncodeJson(Documento(), &out);
    benchmark::DoNotOptimize(out);
  }
  state.counters["json_bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_StoreEncoder);

void BM_GatewayWriter(benchmark::State& state) {
  api::JsonMarshaler marshaler(false);
  size_t size = 0;
  for (auto _ : state) {
    auto out = marshaler.Marshal(Documento());
    size = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["json_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_GatewayWriter);

// The every-field walk alone (no zone rewrite, no input-only stripping).
void BM_EveryFieldWalk(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    (void)dao::sqlitejson::EncodeJsonEveryField(Documento(), &out);
    benchmark::DoNotOptimize(dv::timezone::ConvertTimestamps(out));
  }
}
BENCHMARK(BM_EveryFieldWalk);

// The former answer path: library printer, nulls added on a re-parse.
void BM_GatewayWriterLibraryPrinter(benchmark::State& state) {
  for (auto _ : state) {
    auto out = api::MessageToJsonWithNulls(Documento());
    benchmark::DoNotOptimize(dv::timezone::ConvertTimestamps(*out));
  }
}
BENCHMARK(BM_GatewayWriterLibraryPrinter);

// Reading the stored form back: the store's reader beside the library parser.
const std::string& Guardado() {
  static const std::string* text = [] {
    auto* t = new std::string();
    (void)dao::sqlitejson::EncodeJson(Documento(), t);
    return t;
  }();
  return *text;
}

void BM_StoreDecode(benchmark::State& state) {
  for (auto _ : state) {
    pedido::Pedido p;
    if (!dao::sqlitejson::DecodeJson(Guardado(), &p).ok()) state.SkipWithError("leitura");
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_StoreDecode);

void BM_LibraryDecode(benchmark::State& state) {
  for (auto _ : state) {
    pedido::Pedido p;
    if (!dao::sqlitejson::DecodeJsonWithLibrary(Guardado(), &p).ok())
      state.SkipWithError("leitura");
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_LibraryDecode);

// 2,000 routes the way services register them: 100 resources of 20 routes
// each under "/api/<service>/<resource>", every verb, path variables.
void BM_RouteLookup(benchmark::State& state) {
  const int resources = static_cast<int>(state.range(0)) / 20;
  api::Mux mux;
  api::RouteHandler answer = [](api::ResponseWriter& w, api::HttpRequest&, const api::PathParams&) {
    w.WriteHeader(200);
  };
  for (int i = 0; i < resources; ++i) {
    std::string base = "/api/servico" + std::to_string(i % 25) + "/recurso" + std::to_string(i);
    for (const char* verb : {"GET", "POST", "PUT", "DELETE"}) {
      (void)mux.Handle(verb, base, answer);
      (void)mux.Handle(verb, base + "/{id}", answer);
      (void)mux.Handle(verb, base + "/{id}/itens", answer);
      (void)mux.Handle(verb, base + "/{id}/itens/{item}", answer);
      (void)mux.Handle(verb, base + "/lista/{filtro=**}", answer);
    }
  }
  // A route registered early (the longest walk for a scan from the end).
  api::HttpRequest r;
  r.method = "GET";
  r.SetTarget("/api/servico3/recurso3/abc/itens/7?x=1");
  for (auto _ : state) {
    api::RecordingResponseWriter w;
    mux.ServeHTTP(w, r);
    benchmark::DoNotOptimize(w.status());
  }
  state.counters["routes"] = static_cast<double>(mux.Routes().size());
}
BENCHMARK(BM_RouteLookup)->Arg(640)->Arg(2000);

// A page of 50 sales documents written and sent over loopback HTTP.
void BM_HttpListOf50(benchmark::State& state) {
  static api::Mux* mux = [] {
    auto* m = new api::Mux();
    (void)m->Handle("GET", "/api/vendas/pedidos",
                    [](api::ResponseWriter& w, api::HttpRequest&, const api::PathParams&) {
                      static const pedido::ListPedidoResponse list = [] {
                        pedido::ListPedidoResponse l;
                        for (int i = 0; i < 50; ++i) *l.add_pedidolist() = Documento();
                        return l;
                      }();
                      static const api::JsonMarshaler marshaler(false);
                      auto body = marshaler.Marshal(list);
                      w.SetHeader("Content-Type", "application/json");
                      w.Write(*body);
                    });
    return m;
  }();
  static webadapter::WebAdapter* web = [] {
    log::SetLevel(log::Level::kWarn);
    webadapter::Options o;
    o.access_log = false;
    auto* w = new webadapter::WebAdapter(o);
    (void)w->Start("127.0.0.1:0",
                   [](api::ResponseWriter& wr, api::HttpRequest& r) { mux->ServeHTTP(wr, r); });
    return w;
  }();
  apitest::HttpClient client(web->port());
  size_t bytes = 0;
  for (auto _ : state) {
    auto r = client.Do("GET", "/api/vendas/pedidos");
    if (r.status != 200) {
      state.SkipWithError("chamada falhou");
      break;
    }
    bytes = r.body.size();
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HttpListOf50)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
