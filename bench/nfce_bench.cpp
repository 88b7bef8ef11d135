// One offline NFC-e of 30 items issued over HTTP on the real terminal
// program, with 100k products synced: items resolved by code against the
// catalogue, taxed, validated, numbered, keyed, stored and queued.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "apps/pdv/testing/rotas.h"
#include "apps/sync/device/master_data.h"
#include "db/sqlite.h"
#include "tests/support/process.h"
#include "tools/fakecloud/testing/fake_cloud_process.h"

namespace {

using namespace dv;
using namespace dv::testing;
using namespace dv::pdv::testing;
using json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kProdutos = 100000;
constexpr int kItens = 30;
constexpr char kSecret[] = "segredo-do-caixa-bench";
constexpr char kPassword[] = "Senha-Bench-9f3b";

json Configuracao() {
  return {{"id", "cfg1"},
          {"nome", "LOJA UM LTDA"},
          {"cpfCnpj", "11222333000181"},
          {"ie", "123456789"},
          {"endCep", "01001000"},
          {"endEndereco", "RUA DIREITA"},
          {"endNumero", "10"},
          {"endBairro", "CENTRO"},
          {"endCidade", "SAO PAULO"},
          {"endCidadeCodigo", "3550308"},
          {"endUf", "SP"},
          {"telefone", "1133334444"},
          {"dfe",
           {{"regimeTributario", "SIMPLES"},
            {"nfceConfig", {{"ambientePadrao", "h"}, {"seriePadrao", 1}}},
            {"certificado", {{"validade", "2099-01-01T00:00:00Z"}}}}}};
}

struct Terminal {
  TempDir dir;
  std::unique_ptr<fakecloud::testing::FakeCloudProcess> cloud;
  std::unique_ptr<Process> pdv;
  int http = 0;
  std::string token;

  bool Sobe() {
    auto c = fakecloud::testing::FakeCloudProcess::Start();
    if (!c.ok()) return false;
    cloud = std::move(*c);
    cloud->Control("POST", "terminals",
                   {{"terminals",
                     {{{"id", "dev-1"},
                       {"name", "Caixa 1"},
                       {"secret", kSecret},
                       {"orgId", "org1"},
                       {"sequencePrefix", "A1"},
                       {"nfceSeries", 1},
                       {"state", "active"}}}}});
    cloud->Control("POST", "users",
                   {{"users",
                     {{{"id", "u1"},
                       {"username", "ana@loja.com"},
                       {"password", kPassword},
                       {"name", "Ana"},
                       {"orgId", "org1"},
                       {"orgName", "Loja Um"},
                       {"permissions", {{"vendas.dorvesta", true}}}}}}});
    cloud->Control(
        "POST", "master-data",
        {{"entities",
          {{{"type", "org"}, {"id", "org1"}, {"data", {{"id", "org1"}, {"name", "Loja Um"}}}},
           {{"type", "config"}, {"id", "cfg1"}, {"data", Configuracao()}}}}});
    std::filesystem::create_directories(dir.path() + "/data");
    {
      // The synced catalogue, as a load leaves it.
      auto db = db::Sqlite::Open(dir.path() + "/data/dorvesta.db");
      if (!db.ok()) return false;
      sync::MasterDataSync cache(*db, "org1");
      Context ctx;
      if (!cache.Initialize(ctx).ok()) return false;
      if (!cache.UpsertEntity(ctx, "config", "cfg1", Configuracao().dump(), false).ok())
        return false;
      auto tx = db::BeginInContext(ctx, **db);
      if (!tx.ok()) return false;
      for (int i = 0; i < kProdutos; ++i) {
        const std::string id = "p" + std::to_string(i);
        json p = {{"id", id},
                  {"nome", "PRODUTO " + std::to_string(i)},
                  {"codigoProduto", "C" + std::to_string(i)},
                  {"un", "UN"},
                  {"valorUnitario", 1.5 + i % 100},
                  {"ncm", "22021000"}};
        if (!cache.UpsertEntity(tx->first, "produto", id, p.dump(), false).ok()) return false;
      }
      if (!tx->second->Commit().ok()) return false;
      (void)(*db)->Close();
    }
    dir.Write("data/device.json", json{{"deviceId", "dev-1"},
                                       {"deviceName", "Caixa 1"},
                                       {"sequencePrefix", "A1"},
                                       {"orgId", "org1"},
                                       {"environment", "h"},
                                       {"cloudUrl", cloud->url()},
                                       {"segredo", kSecret},
                                       {"serieNfce", 1}}
                                      .dump());
    const std::string config =
        dir.Write("config_dorvesta.yaml", "env: dev\npdv:\n  cloud_url: " + cloud->url() +
                                              "\n  org_id: org1\nsecurity:\n  jwt:\n    token: "
                                              "chave-de-sessao-do-bench-0123456789\n");
    http = FreePort();
    Process::Options opts;
    opts.program = BinaryDir() + "/backend/dorvesta";
    opts.env = {{"CONFIG_FILE", config},
                {"GRPC_PORT", std::to_string(FreePort())},
                {"HTTP_PORT", std::to_string(http)}};
    opts.unset = {"PDV_REINICIO", "TAVIMORE_ROOT", "CONFIG_SECRET"};
    opts.cwd = dir.path();
    opts.output_file = dir.path() + "/saida.log";
    pdv = std::make_unique<Process>(opts);
    if (!pdv->WaitForOutput("HTTP server listening on port", seconds(60))) return false;
    for (int i = 0; i < 200 && Http(http, "GET", "/api/health").status == 0; ++i)
      std::this_thread::sleep_for(milliseconds(50));
    Reply login = Http(http, "POST", "/api/users/login",
                       json{{"username", "ana@loja.com"}, {"password", kPassword}}.dump());
    if (login.status != 200) return false;
    token = JsonOf(login)["token"];
    return true;
  }
};

void BM_EmissaoDe30Itens(benchmark::State& state) {
  static Terminal* t = [] {
    auto* novo = new Terminal();
    if (!novo->Sobe()) {
      delete novo;
      return static_cast<Terminal*>(nullptr);
    }
    return novo;
  }();
  if (t == nullptr) {
    state.SkipWithError("o terminal não subiu");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    json itens = json::array();
    for (int i = 0; i < kItens; ++i)
      itens.push_back(
          {{"codigo", "C" + std::to_string((n * 7919 + i * 3301) % kProdutos)}, {"quantidade", 1}});
    ++n;
    json nota = {
        {"produtos", itens},
        {"pagamentos",
         {{{"formaPagamentoCodigo", "01"}, {"formaPagamentoNome", "DINHEIRO"}, {"valor", 10000}}}}};
    Reply r = Http(t->http, "POST", "/api/nfce/emitir", json{{"nota", nota}}.dump(),
                   {"token: " + t->token});
    if (r.status != 200) {
      state.SkipWithError(("emissão recusada: " + r.body).c_str());
      return;
    }
  }
}
BENCHMARK(BM_EmissaoDe30Itens)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
