// One small JSON call (GET /api/gwtest/itens/{id}: a path parameter, two
// query parameters, a small answer) served by the same handler over loopback
// HTTP with keep-alive, over gRPC with a generated stub, and in process, side
// by side. Reports calls per second and p50/p99 latency per transport.
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "api/grpc/internal_clients.h"
#include "api/grpc/rpc_server.h"
#include "api/internal_errors.h"
#include "api/server.h"
#include "api/testdata/http_client.h"
#include "api/testdata/item_service.h"
#include "api/webadapter/web_adapter.h"
#include "base/log.h"
#include "bench/smoke.h"
#include "gwtest.grpc.pb.h"

namespace {

using namespace dv;

// Members are built in declaration order, and transport must take its raw pointer before
// transport_owned is moved into server, which leaves the unique_ptr empty.
struct Servers {
  std::unique_ptr<grpcutil::GrpcTransport> transport_owned = grpcutil::NewGrpcTransport();
  grpcutil::GrpcTransport* transport = transport_owned.get();
  api::ApiServer server{std::move(transport_owned)};
  webadapter::WebAdapter web{[] {
    webadapter::Options o;
    o.access_log = false;
    return o;
  }()};
  apitest::ItemService items;
  std::thread thread;

  Servers() {
    log::SetLevel(log::Level::kWarn);  // no per-call log line in the measurement
    // Port 0 lets the system pick free ports, read back later through web.port() and grpc_port().
    // The call runs on its own thread while the constructor waits for both sides, so no benchmark
    // starts before they are up.
    thread =
        std::thread([this] { (void)server.Server("127.0.0.1:0", "127.0.0.1:0", &web, {&items}); });
    web.WaitReady(10000);
    while (!server.serving()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
};

Servers& S() {
  // Never deleted: destroying Servers with its thread still joinable would end the process through
  // std::terminate.
  static Servers* s = new Servers();
  return *s;
}

// Sorts the samples in place and picks percentiles by index: with 200 samples p50 is us[100] and
// p99 is us[198]. With no samples both counters are left out.
void Report(benchmark::State& state, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  }
  state.SetItemsProcessed(state.iterations());
}

template <typename F>
void Measure(benchmark::State& state, F call) {
  std::vector<double> us;
  us.reserve(200000);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // A failed call ends the run and its time is not added to the samples.
    if (!call()) {
      state.SkipWithError("chamada falhou");
      break;
    }
    us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  Report(state, us);
}

void BM_HttpKeepAlive(benchmark::State& state) {
  apitest::HttpClient client(S().web.port());
  Measure(state, [&] {
    return client.Do("GET", "/api/gwtest/itens/42?texto=abc&limite=5").status == 200;
  });
}

void GrpcCalls(benchmark::State& state, std::shared_ptr<grpc::Channel> channel) {
  auto stub = gwtest::ItemService::NewStub(channel);
  gwtest::GetItemRequest req;
  req.set_id("42");
  req.set_texto("abc");
  req.set_limite(5);
  Measure(state, [&] {
    // A ClientContext serves one call only, so it is made anew inside the timed part, while stub
    // and request are reused.
    grpc::ClientContext ctx;
    gwtest::Item out;
    return stub->GetItem(&ctx, req, &out).ok();
  });
}

void BM_Grpc(benchmark::State& state) {
  GrpcCalls(state, grpc::CreateChannel("127.0.0.1:" + std::to_string(S().server.grpc_port()),
                                       grpc::InsecureChannelCredentials()));
}

void BM_GrpcInProcessChannel(benchmark::State& state) {
  GrpcCalls(state, S().transport->InProcessChannel());
}

void BM_InProcess(benchmark::State& state) {
  // Starts the servers before the timed loop; otherwise the first sample could include their
  // startup.
  S();
  gwtest::GetItemRequest req;
  req.set_id("42");
  req.set_texto("abc");
  req.set_limite(5);
  Context ctx = Background();
  Measure(state, [&] {
    auto r = S().server.table().Call<gwtest::Item>(ctx, "/gwtest.ItemService/GetItem", req);
    return r.ok();
  });
}

// Measured in wall time, since server threads do part of the work and the benchmark thread's CPU
// time would leave that out.
BENCHMARK(BM_HttpKeepAlive)->UseRealTime()->MinTime(dv::bench::MinSeconds(2.0));
BENCHMARK(BM_Grpc)->UseRealTime()->MinTime(dv::bench::MinSeconds(2.0));
BENCHMARK(BM_GrpcInProcessChannel)->UseRealTime()->MinTime(dv::bench::MinSeconds(2.0));
BENCHMARK(BM_InProcess)->UseRealTime()->MinTime(dv::bench::MinSeconds(2.0));

}  // namespace

BENCHMARK_MAIN();
