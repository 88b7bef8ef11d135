// An authenticated GET through the terminal's front door (web adapter,
// session check, gateway, a small answer) beside a trivial Boost.Beast
// server answering the same JSON, with 1, 8 and 64 keep-alive clients.
// Reports p50/p99 latency (samples of every client thread) and, with one
// client, the process CPU per request (client included on both sides, so the
// difference is the server's).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "api/grpc/rpc_server.h"
#include "api/internal_errors.h"
#include "api/server.h"
#include "api/testdata/http_client.h"
#include "api/testdata/item_service.h"
#include "api/webadapter/web_adapter.h"
#include "apps/pdv/montagem_login.h"
#include "apps/sync/device/cloud_client.h"
#include "base/log.h"
#include "bench/smoke.h"
#include "db/sqlite.h"
#include "tools/fakecloud/testing/fake_cloud_process.h"

namespace {

using namespace dv;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr char kAnswer[] = R"({"id":"42","nomeItem":"abc|","quantidade":"5"})";

// One thread per connection, keep-alive, a fixed answer.
struct TrivialBeast {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc, {net::ip::make_address("127.0.0.1"), 0}};
  std::thread thread;
  TrivialBeast() {
    thread = std::thread([this] {
      while (true) {
        tcp::socket s(ioc);
        beast::error_code ec;
        acceptor.accept(s, ec);
        if (ec) return;
        std::thread([s = std::move(s)]() mutable {
          beast::flat_buffer buf;
          while (true) {
            http::request<http::string_body> req;
            beast::error_code e;
            http::read(s, buf, req, e);
            if (e) return;
            http::response<http::string_body> res{http::status::ok, req.version()};
            res.set(http::field::content_type, "application/json");
            res.keep_alive(req.keep_alive());
            res.body() = kAnswer;
            res.prepare_payload();
            http::write(s, res, e);
            if (e) return;
          }
        }).detach();
      }
    });
  }
  int port() const { return acceptor.local_endpoint().port(); }
};

// The terminal's login and session check in front of a small service.
struct FrontDoor {
  std::unique_ptr<fakecloud::testing::FakeCloudProcess> cloud;
  std::unique_ptr<pdv::AuthLocal> auth;
  apitest::ItemService items;
  api::ApiServer server{grpcutil::NewGrpcTransport()};
  webadapter::WebAdapter web{[] {
    webadapter::Options o;
    o.access_log = false;
    // Every client here is loopback, one peer to the server: 64 of them are
    // the whole per-peer allowance, and the connections of the run before,
    // closed by their clients, may not have given their places back yet on a
    // busy machine. The places are not what is measured.
    o.max_connections_per_peer = 256;
    return o;
  }()};
  std::thread thread;
  std::string token;
  std::filesystem::path dir;

  FrontDoor() {
    log::SetLevel(log::Level::kWarn);
    auto p = fakecloud::testing::FakeCloudProcess::Start();
    cloud = std::move(*p);
    (void)cloud->Control("POST", "users",
                         {{"users",
                           {{{"id", "u1"},
                             {"username", "ana@loja.com"},
                             {"password", "s3nha"},
                             {"name", "Ana"},
                             {"orgId", "org1"},
                             {"orgName", "Loja"},
                             {"permissions", {{"vendas.dorvesta", true}}}}}}});
    dir =
        std::filesystem::temp_directory_path() / ("front_door_bench_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto estado = pdv::PreparaDispositivo(dir.string());
    pdv::DependenciasDoLogin deps;
    deps.db = *db::Sqlite::Open((dir / "dorvesta.db").string());
    deps.cloud = std::make_shared<sync::CloudClient>(cloud->url());
    deps.estado = *estado;
    deps.segredo_da_sessao = "segredo-da-medida-0001";
    deps.online = [] { return true; };
    auth = std::move(*pdv::MontaLogin(std::move(deps)));
    thread = std::thread([this] {
      (void)server.Server("127.0.0.1:0", "127.0.0.1:0", &web, {auth.get(), &items});
    });
    web.WaitReady(10000);
    while (!server.serving()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    apitest::HttpClient c(web.port());
    auto r = c.Do("POST", "/api/users/login", R"({"username":"ana@loja.com","password":"s3nha"})",
                  {{"Content-Type", "application/json"}});
    token = nlohmann::json::parse(r.body, nullptr, false).value("token", "");
  }
};

TrivialBeast& Trivial() {
  static auto* t = new TrivialBeast();
  return *t;
}
FrontDoor& Door() {
  static auto* d = new FrontDoor();
  return *d;
}

double ProcessCpuMicros() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

std::mutex g_mu;
std::vector<double> g_latencies;
double g_cpu_start = 0;

void Measure(benchmark::State& state, int port,
             const std::vector<std::pair<std::string, std::string>>& headers) {
  if (state.thread_index() == 0) {
    std::lock_guard lock(g_mu);
    g_latencies.clear();
    g_cpu_start = ProcessCpuMicros();
  }
  apitest::HttpClient client(port);
  std::vector<double> us;
  us.reserve(100000);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = client.Do("GET", "/api/gwtest/itens/42?texto=abc&limite=5", "", headers);
    if (r.status != 200) {
      state.SkipWithError("chamada falhou");
      break;
    }
    us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  {
    std::lock_guard lock(g_mu);
    g_latencies.insert(g_latencies.end(), us.begin(), us.end());
  }
  if (state.thread_index() == 0) {
    // Thread 0 reports for all (the others have finished their loops).
    std::lock_guard lock(g_mu);
    double cpu = ProcessCpuMicros() - g_cpu_start;
    std::sort(g_latencies.begin(), g_latencies.end());
    if (!g_latencies.empty()) {
      state.counters["p50_us"] = g_latencies[g_latencies.size() / 2];
      state.counters["p99_us"] =
          g_latencies[std::min(g_latencies.size() - 1, g_latencies.size() * 99 / 100)];
      // With one client the process CPU is that client's and the server's;
      // with more, other threads may still be running here.
      if (state.threads() == 1)
        state.counters["cpu_us_per_req"] = cpu / static_cast<double>(g_latencies.size());
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TrivialBeast(benchmark::State& state) { Measure(state, Trivial().port(), {}); }
void BM_AuthenticatedGet(benchmark::State& state) {
  Measure(state, Door().web.port(), {{"token", Door().token}});
}

BENCHMARK(BM_TrivialBeast)
    ->Threads(1)
    ->Threads(8)
    ->Threads(64)
    ->UseRealTime()
    ->MinTime(dv::bench::MinSeconds(2.0));
BENCHMARK(BM_AuthenticatedGet)
    ->Threads(1)
    ->Threads(8)
    ->Threads(64)
    ->UseRealTime()
    ->MinTime(dv::bench::MinSeconds(2.0));

}  // namespace

BENCHMARK_MAIN();
