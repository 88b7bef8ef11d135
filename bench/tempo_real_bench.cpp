// One publication fanned out to 100 connected screens: the terminal's realtime
// channel behind a real front door on loopback, each screen a WebSocket client
// that already sent its token. The time runs from Publica to the last screen
// having read the message.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "absl/time/clock.h"
#include "api/webadapter/web_adapter.h"
#include "crypt/jwt.h"
#include "realtime/canal.h"
#include "tests/support/websocket.h"

namespace {

using namespace std::chrono_literals;

void BM_UmAvisoParaCemTelas(benchmark::State& state) {
  const int telas = static_cast<int>(state.range(0));
  auto canal = dv::realtime::TempoReal::Novo("0", "Tempo real do caixa");
  dv::webadapter::Options opts;
  opts.access_log = false;
  // All screens come from loopback here; the front door holds one address
  // to 64 connections.
  opts.max_connections_per_peer = 256;
  dv::webadapter::WebAdapter web(opts);
  if (!web.Start("127.0.0.1:0", [canal](dv::api::ResponseWriter& w,
                                        dv::api::HttpRequest& r) { canal->Conecta(w, r); })
           .ok()) {
    state.SkipWithError("o servidor não abriu");
    return;
  }
  const auto token =
      *dv::crypt::SignHS256({{"sub", "u1"},
                             {"exp", absl::ToUnixSeconds(absl::Now()) + 3600},
                             {"subs", {{"mesas-update-A", nlohmann::json::object()}}}},
                            canal->Configuracao().token_secret);
  std::vector<std::unique_ptr<dv::testing::TelaWebSocket>> abertas;
  for (int i = 0; i < telas; ++i) {
    auto tela = dv::testing::TelaWebSocket::Abre(web.port(), "/api/realtime/ws", 10s);
    if (!tela.ok() || !(*tela)->Envia(nlohmann::json{{"token", token}}.dump()).ok() ||
        !(*tela)->Le().mensagem) {
      state.SkipWithError("uma tela não conectou");
      return;
    }
    abertas.push_back(*std::move(tela));
  }
  const std::string aviso = R"({"mesa":12,"situacao":"OCUPADA","total":87.5})";
  for (auto _ : state) {
    canal->Publica("mesas-update-A", aviso);
    for (auto& tela : abertas) {
      // Keep-alives come every 25 s; a benchmark run is far shorter.
      auto l = tela->Le();
      if (!l.mensagem) state.SkipWithError("uma tela não recebeu");
    }
  }
  state.counters["telas"] = telas;
  abertas.clear();
  web.Shutdown();
}
BENCHMARK(BM_UmAvisoParaCemTelas)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
