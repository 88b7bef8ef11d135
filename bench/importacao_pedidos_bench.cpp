// importacao_pedidos_bench: a 20,000-row sales file imported through the real
// cloud test host on the suite's PostgreSQL (POST /api/pedidos/importa), then
// the same file again (every row recognised as an earlier import), with the
// time of each and the host's peak resident memory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "bench/smoke.h"
#include "requests/client.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing::cloudhost_e2e {
namespace {

const int kLinhas = static_cast<int>(dv::bench::Size(20'000));

// kB of a field of /proc/<pid>/status ("VmHWM:", "VmRSS:").
int64_t MemoriaDe(pid_t pid, const std::string& campo) {
  std::ifstream f(absl::StrCat("/proc/", pid, "/status"));
  std::string linha;
  while (std::getline(f, linha))
    if (linha.rfind(campo, 0) == 0) return std::atoll(linha.c_str() + campo.size());
  return 0;
}

// A shop's history: one product line and one payment per sale, a customer
// for every ten sales, a third of them closed.
std::string Planilha() {
  std::string csv =
      "numero;data;situacao;cliente_nome;produto_codigo;produto_nome;produto_quantidade;"
      "produto_valor_unitario;forma_pagamento;total_pago\n";
  for (int i = 1; i <= kLinhas; ++i) {
    const double unitario = 5 + i % 97;
    const int quantidade = 1 + i % 4;
    absl::StrAppendFormat(&csv,
                          "%d;%02d/%02d/2025;%s;CLIENTE %d;P%d;PRODUTO %d;%d;%.2f;DINHEIRO;%.2f\n",
                          i, 1 + i % 28, 1 + i % 12, i % 3 == 0 ? "F" : "p", i % (kLinhas / 10),
                          i % 500, i % 500, quantidade, unitario, unitario * quantidade);
  }
  return csv;
}

// A count of the report (64-bit integers travel as JSON texts).
int64_t Conta(const json& relatorio, const char* campo) {
  const json& v = relatorio.is_object() ? relatorio["report"].value(campo, json()) : json();
  if (v.is_string()) return std::atoll(v.get<std::string>().c_str());
  return v.is_number() ? v.get<int64_t>() : 0;
}

struct Resposta {
  int status = 0;
  std::string corpo;
};

Resposta Importa(int porta, const std::string& corpo) {
  requests::ClientOptions o;
  o.timeout = absl::Minutes(20);
  const requests::Client cliente(o);
  requests::ClientRequest r;
  r.method = "POST";
  r.url = absl::StrCat("http://127.0.0.1:", porta, "/api/pedidos/importa");
  r.body = corpo;
  r.headers = {{"Content-Type", "application/json"},
               {"X-Test-User", "u1 Ana Lima"},
               {"X-Test-Org", "orgA"},
               {"X-Test-Perms", "admin"}};
  auto resposta = cliente.Do(Background(), r);
  if (!resposta.ok()) return {0, std::string(resposta.status().message())};
  return {resposta->status, resposta->body};
}

void BM_ImportaVinteMilLinhas(benchmark::State& state) {
  const char* dsn = std::getenv("DV_TEST_PG_DSN");
  if (dsn == nullptr || *dsn == '\0') {
    state.SkipWithError("DV_TEST_PG_DSN não definida: rode com scripts/test-services.sh");
    return;
  }
  pg::testing::Servidor srv(dsn);
  const std::string banco = srv.NovoBanco();
  srv.Exec(absl::StrCat("DROP DATABASE ", banco));
  TempDir dir;
  const std::string config = dir.Write("config.json", json{{"nome", "EMPRESA A"}}.dump());
  {
    Host host(dir,
              {"--port", "0", "--org", "orgA", "--config", config, "--postgres", srv.Dsn(banco)},
              "host.log");
    if (!host.Pronto()) {
      state.SkipWithError("o host não subiu");
      return;
    }
    const pid_t pid = host.processo().pid();
    const std::string corpo = json{
        {"fileName", "vendas.csv"},
        {"data", absl::Base64Escape(Planilha())},
        {"importPedido", true}}.dump();
    const int64_t rssAntes = MemoriaDe(pid, "VmRSS:");
    double primeira = 0, segunda = 0;
    for (auto _ : state) {
      const auto t0 = std::chrono::steady_clock::now();
      Resposta r = Importa(host.porta(), corpo);
      primeira = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const json rel = json::parse(r.corpo, nullptr, false);
      if (r.status != 200 || Conta(rel, "success") != kLinhas) {
        state.SkipWithError(
            absl::StrCat("importação: ", r.status, " ", r.corpo.substr(0, 300)).c_str());
        break;
      }
    }
    const int64_t picoNaPrimeira = MemoriaDe(pid, "VmHWM:");
    {
      const auto t0 = std::chrono::steady_clock::now();
      Resposta r = Importa(host.porta(), corpo);
      segunda = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const json rel = json::parse(r.corpo, nullptr, false);
      if (r.status != 200 || Conta(rel, "failed") != kLinhas)
        state.SkipWithError(
            absl::StrCat("reimportação: ", r.status, " ", r.corpo.substr(0, 300)).c_str());
    }
    state.counters["linhas"] = kLinhas;
    state.counters["importa_s"] = primeira;
    state.counters["reimporta_s"] = segunda;
    state.counters["host_rss_antes_MB"] = static_cast<double>(rssAntes) / 1024;
    state.counters["host_pico_importa_MB"] = static_cast<double>(picoNaPrimeira) / 1024;
    state.counters["host_pico_total_MB"] = static_cast<double>(MemoriaDe(pid, "VmHWM:")) / 1024;
  }
  for (const std::string& sql : {absl::StrCat("DROP DATABASE IF EXISTS ", banco, " WITH (FORCE)"),
                                 absl::StrCat("DROP ROLE IF EXISTS ", banco, "_app")}) {
    (void)srv.admin()->Exec(Context(), sql);
  }
}

BENCHMARK(BM_ImportaVinteMilLinhas)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace dv::testing::cloudhost_e2e

BENCHMARK_MAIN();
