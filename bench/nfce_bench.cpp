// One offline NFC-e of 30 items issued over HTTP on the real terminal
// program, with 100k products synced: items resolved by code against the
// catalogue, taxed, validated, numbered, keyed, stored and queued. Then the
// counter's own road with a company certificate: a closed 20-line sale's
// note (envia-nfe), its first DANFCE and a reprint, each with the program's
// CPU per call, beside the floor of one RSA-2048 signature in this process;
// and the whole sale as the counter screen makes it through the program
// (BM_EstradaDaVendaPeloServidor: create, add a line, pay and close,
// envia-nfe, DANFCE), each step's p50, p99 and CPU per request; beside it
// the floors of the same program and disk (BM_Chao*: an authenticated GET
// that answers at once, one durable commit) and counters adding lines at
// once on one terminal (BM_CaixasAdicionamLinhas).
//
//   build-release/bench/nfce_bench --benchmark_filter='Estrada|Chao|Caixas'
//
// DV_BENCH_PROGRAMA names another build of the program to start (an earlier
// one, to compare two under the same bench); DV_BENCH_COPIA_VENDAS, a file
// the terminal's store is copied into after the first run of the road, for
// bench/compara_vendas.py to compare the documents two programs stored.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "api/testdata/http_client.h"
#include "apps/pdv/testing/rotas.h"
#include "apps/sync/device/master_data.h"
#include "bench/smoke.h"
#include "crypt/pfx/testing/certgen.h"
#include "db/sqlite.h"
#include "tests/support/cadastros_fiscais.h"
#include "tests/support/process.h"
#include "tools/fakecloud/testing/fake_cloud_process.h"

namespace {

using namespace dv;
using namespace dv::testing;
using namespace dv::pdv::testing;
using json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

const int kProdutos = static_cast<int>(dv::bench::Size(100000));
constexpr int kItens = 30;
constexpr char kSecret[] = "segredo-do-caixa-bench";
constexpr char kPassword[] = "Senha-Bench-9f3b";

constexpr char kSenhaPfx[] = "senha-do-pfx-do-bench";
constexpr char kCertificado[] = "empresa.pfx";
constexpr char kCliente[] = "2PessoaMariaCliente0000000001";
constexpr char kFormaDinheiro[] = "2FormaDinheiro00000000000001";
constexpr int kLinhasDaVenda = 20;

// With `certificado`, what a counter that prints its notes has: the CSC and
// the company's certificate file.
json Configuracao(bool certificado = false) {
  json dfe = {{"regimeTributario", "SIMPLES"},
              {"nfceConfig", {{"ambientePadrao", "h"}, {"seriePadrao", 1}}},
              {"certificado", {{"validade", "2099-01-01T00:00:00Z"}}}};
  if (certificado) {
    dfe["nfceConfig"]["csc"] = "CSC-DO-CAIXA-0123456789ABCDEF";
    dfe["nfceConfig"]["token"] = 1;
    dfe["certificado"]["senha"] = kSenhaPfx;
    dfe["certificado"]["arquivoNome"] = kCertificado;
  }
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
          {"dfe", dfe}};
}

// The registry a sale's note reads besides the products: the taxation rule,
// the NCM, the customer and cash.
json CadastrosDaVenda() {
  return json::array(
      {{{"type", "tributacao"}, {"id", "t1"}, {"data", RegraSimples()}},
       {{"type", "ncm"}, {"id", "n1"}, {"data", NcmDeBebidas("n1", "22021000")}},
       {{"type", "pessoa"},
        {"id", kCliente},
        {"data",
         {{"id", kCliente},
          {"name", "MARIA CLIENTE"},
          {"cpfCnpj", "52998224725"},
          {"status", "PERSON_STATUS_ACTIVE"}}}},
       {{"type", "formaPagamento"},
        {"id", kFormaDinheiro},
        {"data", {{"id", kFormaDinheiro}, {"nome", "DINHEIRO"}, {"tipoPagamento", "DINHEIRO"}}}}});
}

// Registry ids have the length of the cloud's ids.
std::string ProdutoId(int i) {
  std::string n = std::to_string(i);
  return "2ProdutoDoBench" + std::string(14 - n.size(), '0') + n;
}

// User and system CPU in milliseconds from a /proc stat file (a process's
// or one of its threads').
double CpuDoStat(const std::string& caminho) {
  std::ifstream f(caminho);
  std::string linha;
  if (!std::getline(f, linha)) return 0;
  // The fields after the command's name, which may hold spaces.
  std::istringstream campos(linha.substr(linha.rfind(')') + 2));
  std::string campo;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && campos >> campo; ++i) {
    if (i == 14) utime = std::stod(campo);
    if (i == 15) stime = std::stod(campo);
  }
  return (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double CpuMs(pid_t pid) { return CpuDoStat("/proc/" + std::to_string(pid) + "/stat"); }

// CPU of each thread of a process so far, by thread id.
std::map<int, double> CpuPorThread(pid_t pid) {
  std::map<int, double> out;
  std::error_code erro;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", erro)) {
    out[std::stoi(e.path().filename().string())] = CpuDoStat(e.path() / "stat");
  }
  return out;
}

// Waits until the program's CPU stands still for a while (at most 3 s): the
// sync loops have sent and taken back what the preparation made, so their
// work is not counted against the next call.
void EsperaOcioso(pid_t pid) {
  double antes = CpuMs(pid);
  for (int parado = 0, i = 0; parado < 5 && i < 300; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double agora = CpuMs(pid);
    parado = agora == antes ? parado + 1 : 0;
    antes = agora;
  }
}

// The n-th open sale of 20 catalogue lines for the registered customer, as
// the counter sends it; its total in `total`.
json VendaAberta(int n, double* total) {
  json linhas = json::array();
  *total = 0;
  for (int i = 0; i < kLinhasDaVenda; ++i) {
    const int p = (n * 7919 + i * 3301) % kProdutos;
    const double preco = 1.5 + p % 100;
    linhas.push_back({{"produtoId", ProdutoId(p)},
                      {"codigo", absl::StrCat("C", p)},
                      {"nome", absl::StrCat("PRODUTO ", p)},
                      {"un", "UN"},
                      {"ncm", "22021000"},
                      {"quantidade", 1},
                      {"valorUnitario", preco},
                      {"valorTotal", preco}});
    *total += preco;
  }
  return {{"pessoa", {{"id", kCliente}, {"nome", "MARIA CLIENTE"}}}, {"produtos", linhas}};
}

struct Terminal {
  TempDir dir;
  std::unique_ptr<fakecloud::testing::FakeCloudProcess> cloud;
  std::unique_ptr<Process> pdv;
  int http = 0;
  std::string token;

  // With `vendas`, the company's certificate and the registry of a sale's
  // note too, and an operator who may issue it.
  bool Sobe(bool vendas = false) {
    auto c = fakecloud::testing::FakeCloudProcess::Start();
    if (!c.ok()) return false;
    cloud = std::move(*c);
    auto terminais = cloud->Control("POST", "terminals",
                                    {{"terminals",
                                      {{{"id", "dev-1"},
                                        {"name", "Caixa 1"},
                                        {"secret", kSecret},
                                        {"orgId", "org1"},
                                        {"sequencePrefix", "A1"},
                                        {"nfceSeries", 1},
                                        {"state", "active"}}}}});
    if (!terminais.ok()) return false;
    json permissoes = {{"vendas.dorvesta", true}};
    if (vendas) permissoes["vendas.pedido.gera_nfe"] = true;
    auto usuarios = cloud->Control("POST", "users",
                                   {{"users",
                                     {{{"id", "u1"},
                                       {"username", "ana@loja.com"},
                                       {"password", kPassword},
                                       {"name", "Ana"},
                                       {"orgId", "org1"},
                                       {"orgName", "Loja Um"},
                                       {"permissions", permissoes}}}}});
    if (!usuarios.ok()) return false;
    json entidades = {
        {{"type", "org"}, {"id", "org1"}, {"data", {{"id", "org1"}, {"name", "Loja Um"}}}},
        {{"type", "config"}, {"id", "cfg1"}, {"data", Configuracao(vendas)}}};
    // Every note's items are taxed by their product's rule: both terminals
    // hold the registry a note reads.
    const json extras = CadastrosDaVenda();
    for (const auto& e : extras) entidades.push_back(e);
    // The certificate comes with the first load: a reload would remove the
    // products written below, which the cloud does not hold.
    if (vendas) {
      entidades.push_back(CertificadoSincronizado(
          kCertificado,
          absl::Base64Escape(pfx::testing::MakePfx(pfx::testing::SharedPki(), kSenhaPfx,
                                                   pfx::testing::PfxForm::kLegacy))));
    }
    if (!cloud->Control("POST", "master-data", {{"entities", entidades}}).ok()) return false;
    std::filesystem::create_directories(dir.path() + "/data");
    {
      // The synced catalogue, as a load leaves it.
      auto db = db::Sqlite::Open(dir.path() + "/data/dorvesta.db");
      if (!db.ok()) return false;
      sync::MasterDataSync cache(*db, "org1");
      Context ctx;
      if (!cache.Initialize(ctx).ok()) return false;
      if (!cache.UpsertEntity(ctx, "config", "cfg1", Configuracao(vendas).dump(), false).ok())
        return false;
      for (const auto& e : extras) {
        if (!cache
                 .UpsertEntity(ctx, e["type"].get<std::string>(), e["id"].get<std::string>(),
                               e["data"].dump(), false)
                 .ok())
          return false;
      }
      auto tx = db::BeginInContext(ctx, **db);
      if (!tx.ok()) return false;
      for (int i = 0; i < kProdutos; ++i) {
        const std::string id = ProdutoId(i);
        json p = {{"id", id},
                  {"nome", absl::StrCat("PRODUTO ", i)},
                  {"codigoProduto", absl::StrCat("C", i)},
                  {"un", "UN"},
                  {"valorUnitario", 1.5 + i % 100},
                  {"ncm", "22021000"},
                  {"tributacaoId", "t1"}};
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
    Process::Options opts;
    const char* outro = std::getenv("DV_BENCH_PROGRAMA");
    opts.program =
        outro != nullptr && *outro != '\0' ? std::string(outro) : BinaryDir() + "/backend/dorvesta";
    opts.env = {{"CONFIG_FILE", config},
                // Ports the system gives at the bind, read back from the start line.
                {"GRPC_PORT", "0"},
                {"HTTP_PORT", "0"}};
    opts.unset = {"PDV_REINICIO", "TAVIMORE_ROOT", "CONFIG_SECRET"};
    opts.cwd = dir.path();
    opts.output_file = dir.path() + "/saida.log";
    pdv = std::make_unique<Process>(opts);
    http = pdv->WaitForHttpPort(seconds(60));
    if (http == 0) return false;
    for (int i = 0; i < 200 && Http(http, "GET", "/api/health").status == 0; ++i)
      std::this_thread::sleep_for(milliseconds(50));
    Reply login = Http(http, "POST", "/api/users/login",
                       json{{"username", "ana@loja.com"}, {"password", kPassword}}.dump());
    if (login.status != 200) return false;
    token = JsonOf(login)["token"];
    return !vendas || EntregaCertificado();
  }

  // The certificate the first load delivered, seen on disk.
  bool EntregaCertificado() {
    const std::string arquivo = dir.path() + "/data/dfe/" + kCertificado;
    for (int i = 0; i < 300 && !std::filesystem::exists(arquivo); ++i)
      std::this_thread::sleep_for(milliseconds(100));
    return std::filesystem::exists(arquivo);
  }

  Reply Chama(const std::string& method, const std::string& target, const std::string& body = "") {
    return Http(http, method, target, body, {"token: " + token});
  }

  // A sale of 20 lines for the registered customer, created open and closed
  // by its cash payment; its id, or "" with the reason in `erro`.
  std::string VendaFechada(int n, std::string* erro) {
    double total = 0;
    const json pedido = VendaAberta(n, &total);
    Reply criada = Chama("POST", "/api/pedidos", json{{"pedido", pedido}}.dump());
    if (criada.status != 200) {
      *erro = "venda recusada: " + criada.body;
      return "";
    }
    const std::string id = JsonOf(criada)["pedido"]["id"];
    json pagamento = {{"formaPagamentoId", kFormaDinheiro},
                      {"formaPagamentoNome", "DINHEIRO"},
                      {"tipoPagamento", "DINHEIRO"},
                      {"valorPago", total + 100}};
    Reply paga = Chama("POST", "/api/pedidos/" + id + "/payments",
                       json{{"payments", json::array({pagamento})}}.dump());
    if (paga.status != 200 || JsonOf(paga)["pedido"].value("situacao", "") != "FECHADO") {
      *erro = "pagamento recusado: " + paga.body;
      return "";
    }
    return id;
  }

  Reply EnviaNfe(const std::string& id) {
    return Chama("POST", "/api/pedidos/envia-nfe", json{{"ids", {id}}, {"tipo", "nfce"}}.dump());
  }

  Reply Danfce(const std::string& id) {
    return Chama("GET", "/api/pedidos/" + id + "/dfe/danfe/nfce");
  }

  // A closed sale with its note issued; its id, or "" with the reason in
  // `erro`.
  std::string NotaEmitida(int n, std::string* erro) {
    std::string id = VendaFechada(n, erro);
    if (id.empty()) return id;
    if (Reply r = EnviaNfe(id); r.status != 200) {
      *erro = "nota recusada: " + r.body;
      return std::string();
    }
    return id;
  }
};

// Each terminal is started on the first benchmark that needs it and kept for
// the rest of the run; its programs are stopped when the run ends.
Terminal* TerminalPronto(bool vendas) {
  auto sobe = [](bool v) {
    auto novo = std::make_unique<Terminal>();
    if (!novo->Sobe(v)) novo.reset();
    return novo;
  };
  if (vendas) {
    static std::unique_ptr<Terminal> t = sobe(true);
    return t.get();
  }
  static std::unique_ptr<Terminal> t = sobe(false);
  return t.get();
}

void BM_EmissaoDe30Itens(benchmark::State& state) {
  Terminal* t = TerminalPronto(false);
  if (t == nullptr) {
    state.SkipWithError("o terminal não subiu");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    json itens = json::array();
    for (int i = 0; i < kItens; ++i)
      itens.push_back(
          {{"codigo", absl::StrCat("C", (n * 7919 + i * 3301) % kProdutos)}, {"quantidade", 1}});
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

// The program's CPU per timed call (`cpu_servidor_ms`): its whole process,
// the sync loops beside the call included, read from /proc around each call;
// `cpu_chamada_ms` leaves out the threads alive both before and after it,
// which keeps the thread that served the call. What `prepara` does for an
// iteration is left out of both figures.
template <typename Prepara, typename Mede>
void PorChamada(benchmark::State& state, Prepara prepara, Mede mede) {
  // range(0) = 1: each call measured once the sync loops are idle again.
  const bool ocioso = state.range(0) == 1;
  Terminal* t = TerminalPronto(true);
  if (t == nullptr) {
    state.SkipWithError("o terminal não subiu");
    return;
  }
  static int n = 0;
  double cpu = 0, cpu_chamada = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string erro;
    const std::string id = prepara(*t, n++, &erro);
    if (id.empty()) {
      state.SkipWithError(erro.c_str());
      return;
    }
    if (ocioso) EsperaOcioso(t->pdv->pid());
    state.ResumeTiming();
    const auto threads_antes = CpuPorThread(t->pdv->pid());
    const double antes = CpuMs(t->pdv->pid());
    Reply r = mede(*t, id);
    const double depois = CpuMs(t->pdv->pid());
    const auto threads_depois = CpuPorThread(t->pdv->pid());
    cpu += depois - antes;
    double fixos = 0;  // the sync loops, the event bus, the store's thread
    for (const auto& [tid, c] : threads_depois) {
      auto it = threads_antes.find(tid);
      if (it != threads_antes.end()) fixos += c - it->second;
    }
    cpu_chamada += (depois - antes) - fixos;
    if (r.status != 200) {
      state.SkipWithError(("recusado: " + r.body).c_str());
      return;
    }
  }
  state.counters["cpu_servidor_ms"] =
      benchmark::Counter(cpu / static_cast<double>(state.iterations()));
  state.counters["cpu_chamada_ms"] =
      benchmark::Counter(cpu_chamada / static_cast<double>(state.iterations()));
}

// The note of a closed 20-line sale: the sale read, its lines resolved and
// taxed, the note numbered, keyed and signed, stored and queued with the
// sale's link.
void BM_EnviaNfe20Linhas(benchmark::State& state) {
  PorChamada(
      state, [](Terminal& t, int n, std::string* erro) { return t.VendaFechada(n, erro); },
      [](Terminal& t, const std::string& id) { return t.EnviaNfe(id); });
}
BENCHMARK(BM_EnviaNfe20Linhas)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(dv::bench::MinSeconds(3));

// The first DANFCE of that note: the layout and the note with its offline QR
// code.
void BM_Danfce20Linhas(benchmark::State& state) {
  PorChamada(
      state, [](Terminal& t, int n, std::string* erro) { return t.NotaEmitida(n, erro); },
      [](Terminal& t, const std::string& id) { return t.Danfce(id); });
}
BENCHMARK(BM_Danfce20Linhas)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(dv::bench::MinSeconds(3));

// A reprint of that DANFCE: the note's XML signed and kept by its first
// print is read back instead of being signed again.
void BM_Danfce20LinhasReimpressao(benchmark::State& state) {
  PorChamada(
      state,
      [](Terminal& t, int n, std::string* erro) {
        static std::string impressa;
        if (!impressa.empty()) return impressa;
        std::string id = t.NotaEmitida(n, erro);
        if (id.empty()) return id;
        if (Reply r = t.Danfce(id); r.status != 200) {
          *erro = "primeira impressão recusada: " + r.body;
          return std::string();
        }
        impressa = id;
        return id;
      },
      [](Terminal& t, const std::string& id) { return t.Danfce(id); });
}
BENCHMARK(BM_Danfce20LinhasReimpressao)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(dv::bench::MinSeconds(3));

// CPU time of one thread so far, in nanoseconds, from its schedstat (exact,
// where the stat file counts clock ticks); 0 once it has ended.
int64_t CpuDaThreadNs(pid_t pid, int tid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
  int64_t ns = 0;
  return f >> ns ? ns : 0;
}

// The counter's road through the real program, as its screen calls it: the
// operator's session on one keep-alive connection, a 20-line sale created
// open, one more line added, the cash payment that closes it, its note
// (envia-nfe) and its first DANFCE. Each step's wall time per call (p50 and
// p99 over the run) and the program's CPU per call: `cpu_ms` the whole
// process (the sync loops and the bus, reacting to the call, included) and
// `cpu_conexao_ms` the thread that serves the connection alone.
struct Passo {
  explicit Passo(std::string n) : nome(std::move(n)) {}
  std::string nome;
  std::vector<double> parede_ms;
  double cpu_ms = 0;
  double cpu_conexao_ms = 0;
};

struct Estrada {
  Terminal* t;
  apitest::HttpClient cliente;
  int conexao = 0;  // the program's thread serving `cliente`

  explicit Estrada(Terminal* terminal) : t(terminal), cliente(terminal->http) {
    // The program serves each connection on a thread of its own: the one
    // that appears with the first call.
    const auto antes = CpuPorThread(t->pdv->pid());
    (void)Chama("GET", "/api/health");
    for (const auto& [tid, cpu] : CpuPorThread(t->pdv->pid())) {
      if (!antes.count(tid)) conexao = tid;
    }
  }

  apitest::HttpResult Chama(const std::string& method, const std::string& target,
                            const std::string& body = "") {
    return cliente.Do(method, target, body,
                      {{"token", t->token}, {"Content-Type", "application/json"}});
  }

  // One call measured into `passo`; its answer.
  apitest::HttpResult Mede(Passo& passo, bool ocioso, const std::string& method,
                           const std::string& target, const std::string& body = "") {
    const pid_t pid = t->pdv->pid();
    if (ocioso) EsperaOcioso(pid);
    const double cpu_antes = CpuMs(pid);
    const int64_t conexao_antes = CpuDaThreadNs(pid, conexao);
    const auto inicio = std::chrono::steady_clock::now();
    apitest::HttpResult r = Chama(method, target, body);
    const auto fim = std::chrono::steady_clock::now();
    passo.cpu_conexao_ms += static_cast<double>(CpuDaThreadNs(pid, conexao) - conexao_antes) / 1e6;
    passo.cpu_ms += CpuMs(pid) - cpu_antes;
    passo.parede_ms.push_back(std::chrono::duration<double, std::milli>(fim - inicio).count());
    return r;
  }
};

// The road of a ready terminal, or null with the bench skipped.
std::unique_ptr<Estrada> AbreEstrada(benchmark::State& state) {
  Terminal* t = TerminalPronto(true);
  if (t == nullptr) {
    state.SkipWithError("o terminal não subiu");
    return nullptr;
  }
  auto e = std::make_unique<Estrada>(t);
  if (e->conexao == 0) {
    state.SkipWithError("a thread da conexão não foi achada");
    return nullptr;
  }
  return e;
}

double Percentil(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void BM_EstradaDaVendaPeloServidor(benchmark::State& state) {
  // range(0) = 1: each call made once the program is idle again.
  const bool ocioso = state.range(0) == 1;
  auto estrada = AbreEstrada(state);
  if (!estrada) return;
  Estrada& e = *estrada;
  Terminal* t = e.t;
  std::vector<Passo> passos;
  for (const char* nome : {"cria", "linha", "paga", "nfe", "danfce"}) passos.emplace_back(nome);
  static int n = 0;
  auto falha = [&](const char* passo, const apitest::HttpResult& r) {
    state.SkipWithError(absl::StrCat(passo, " recusado (", r.status, "): ", r.body).c_str());
  };
  for (auto _ : state) {
    ++n;
    double total_das_linhas = 0;
    const json pedido = VendaAberta(n, &total_das_linhas);
    auto criada =
        e.Mede(passos[0], ocioso, "POST", "/api/pedidos", json{{"pedido", pedido}}.dump());
    if (criada.status != 200) return falha("criação", criada);
    const std::string id = json::parse(criada.body)["pedido"]["id"];
    const json linha = {
        {"product", {{"produtoId", ProdutoId((n * 31) % kProdutos)}, {"quantidade", 1}}}};
    auto somada =
        e.Mede(passos[1], ocioso, "POST", "/api/pedidos/" + id + "/produtos", linha.dump());
    if (somada.status != 200) return falha("linha", somada);
    const double total = json::parse(somada.body)["pedido"].value("valorTotal", 0.0);
    json pagamento = {{"formaPagamentoId", kFormaDinheiro},
                      {"formaPagamentoNome", "DINHEIRO"},
                      {"tipoPagamento", "DINHEIRO"},
                      {"valorPago", total + 100}};
    auto paga = e.Mede(passos[2], ocioso, "POST", "/api/pedidos/" + id + "/payments",
                       json{{"payments", json::array({pagamento})}}.dump());
    if (paga.status != 200 ||
        json::parse(paga.body, nullptr, false)["pedido"].value("situacao", "") != "FECHADO")
      return falha("pagamento", paga);
    auto nota = e.Mede(passos[3], ocioso, "POST", "/api/pedidos/envia-nfe",
                       json{{"ids", {id}}, {"tipo", "nfce"}}.dump());
    if (nota.status != 200) return falha("envia-nfe", nota);
    auto danfce = e.Mede(passos[4], ocioso, "GET", "/api/pedidos/" + id + "/dfe/danfe/nfce");
    if (danfce.status != 200) return falha("DANFCE", danfce);
  }
  if (const char* copia = std::getenv("DV_BENCH_COPIA_VENDAS"); copia != nullptr && *copia) {
    static bool copiado = false;
    if (!copiado) {
      copiado = true;
      EsperaOcioso(t->pdv->pid());
      db::Sqlite::Options leitura;
      leitura.quick_check = false;
      auto banco = db::Sqlite::Open(t->dir.path() + "/data/dorvesta.db", leitura);
      std::filesystem::remove(copia);
      if (!banco.ok() || !(*banco)->Exec("VACUUM INTO ?", {std::string(copia)}).ok())
        state.SkipWithError("o banco do terminal não foi copiado");
      if (banco.ok()) (void)(*banco)->Close();
    }
  }
  const double vezes = static_cast<double>(state.iterations());
  for (const Passo& p : passos) {
    state.counters[p.nome + "_p50_ms"] = Percentil(p.parede_ms, 0.50);
    state.counters[p.nome + "_p99_ms"] = Percentil(p.parede_ms, 0.99);
    state.counters[p.nome + "_cpu_ms"] = p.cpu_ms / vezes;
    state.counters[p.nome + "_cpu_conexao_ms"] = p.cpu_conexao_ms / vezes;
  }
}
BENCHMARK(BM_EstradaDaVendaPeloServidor)
    ->Arg(0)
    ->Iterations(dv::bench::Times(400))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EstradaDaVendaPeloServidor)
    ->Arg(1)
    ->Iterations(dv::bench::Times(150))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floors of the counter's road, for the same program and disk in the
// same run. An authenticated GET that answers at once: the operator's
// session checked, the route found, the request made and a read by id of a
// sale that does not exist (404), on one keep-alive connection; CPU of the
// thread that serves it, as in BM_EstradaDaVendaPeloServidor.
void BM_ChaoGetAutenticado(benchmark::State& state) {
  auto estrada = AbreEstrada(state);
  if (!estrada) return;
  Estrada& e = *estrada;
  Passo passo("get");
  for (auto _ : state) {
    auto r = e.Mede(passo, false, "GET", "/api/pedidos/2PedidoQueNaoExiste000000001");
    if (r.status != 404) {
      state.SkipWithError(absl::StrCat("GET respondeu ", r.status, ": ", r.body).c_str());
      return;
    }
  }
  const double vezes = static_cast<double>(state.iterations());
  state.counters["p50_ms"] = Percentil(passo.parede_ms, 0.50);
  state.counters["p99_ms"] = Percentil(passo.parede_ms, 0.99);
  state.counters["cpu_conexao_ms"] = passo.cpu_conexao_ms / vezes;
}
BENCHMARK(BM_ChaoGetAutenticado)
    ->Iterations(dv::bench::Times(2000))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One durable commit on the terminal's disk: a 5 KB document (a 20-line
// sale's size) inserted by a bare statement into a file of its own beside the
// program's, with the store's settings, and committed.
void BM_ChaoCommitDuravel(benchmark::State& state) {
  Terminal* t = TerminalPronto(true);
  if (t == nullptr) {
    state.SkipWithError("o terminal não subiu");
    return;
  }
  auto db = db::Sqlite::Open(t->dir.path() + "/data/chao.db");
  if (!db.ok()) {
    state.SkipWithError(db.status().ToString().c_str());
    return;
  }
  if (auto r = (*db)->Exec("CREATE TABLE IF NOT EXISTS chao (id TEXT PRIMARY KEY, doc TEXT)", {});
      !r.ok()) {
    state.SkipWithError(r.status().ToString().c_str());
    return;
  }
  const std::string doc(5400, 'x');
  static int n = 0;
  for (auto _ : state) {
    auto st = db::RunInTransaction(Context(), **db, [&](const Context& tx) -> absl::Status {
      return db::ExecutorFor(tx, **db)
          .Exec("INSERT INTO chao (id, doc) VALUES (?, ?)", {absl::StrCat("c", ++n), doc})
          .status();
    });
    if (!st.ok()) {
      state.SkipWithError(st.ToString().c_str());
      return;
    }
  }
  (void)(*db)->Close();
}
BENCHMARK(BM_ChaoCommitDuravel)->Unit(benchmark::kMillisecond)->MinTime(dv::bench::MinSeconds(2));

// Counters adding lines at once on one terminal, each on its own keep-alive
// connection with its own open sale of 20 lines (made before the clock
// starts): lines per second of wall time for 1 and for range(0) counters,
// each adding kLinhasPorCaixa lines of the 100k catalogue.
void BM_CaixasAdicionamLinhas(benchmark::State& state) {
  const int caixas = static_cast<int>(state.range(0));
  const int linhas = static_cast<int>(dv::bench::Times(40));
  Terminal* t = TerminalPronto(true);
  if (t == nullptr) {
    state.SkipWithError("o terminal não subiu");
    return;
  }
  static int n = 0;
  std::string erro;
  double total_linhas = 0, total_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::unique_ptr<apitest::HttpClient>> clientes;
    std::vector<std::string> vendas;
    for (int c = 0; c < caixas && erro.empty(); ++c) {
      clientes.push_back(std::make_unique<apitest::HttpClient>(t->http));
      double total = 0;
      auto r = clientes.back()->Do("POST", "/api/pedidos",
                                   json{{"pedido", VendaAberta(++n, &total)}}.dump(),
                                   {{"token", t->token}, {"Content-Type", "application/json"}});
      if (r.status != 200)
        erro = "venda recusada: " + r.body;
      else
        vendas.push_back(json::parse(r.body)["pedido"]["id"]);
    }
    if (!erro.empty()) break;
    EsperaOcioso(t->pdv->pid());
    state.ResumeTiming();
    const auto inicio = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    std::vector<std::string> erros(static_cast<size_t>(caixas));
    for (int c = 0; c < caixas; ++c) {
      threads.emplace_back([&, c] {
        for (int i = 0; i < linhas; ++i) {
          const json linha = {{"product",
                               {{"produtoId", ProdutoId((n * 31 + c * 977 + i * 7) % kProdutos)},
                                {"quantidade", 1}}}};
          auto r = clientes[static_cast<size_t>(c)]->Do(
              "POST", "/api/pedidos/" + vendas[static_cast<size_t>(c)] + "/produtos", linha.dump(),
              {{"token", t->token}, {"Content-Type", "application/json"}});
          if (r.status != 200) {
            erros[static_cast<size_t>(c)] = "linha recusada: " + r.body;
            return;
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    total_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    total_linhas += caixas * linhas;
    for (const auto& e : erros) {
      if (!e.empty()) erro = e;
    }
    if (!erro.empty()) break;
  }
  if (!erro.empty()) {
    state.SkipWithError(erro.c_str());
    return;
  }
  state.counters["linhas_por_s"] = total_linhas / total_s;
}
BENCHMARK(BM_CaixasAdicionamLinhas)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(dv::bench::Times(5))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor: one RSA-2048 signature of a SHA-1 digest, as a note's
// signature makes, in this process.
void BM_AssinaturaRsa2048(benchmark::State& state) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> chave(EVP_RSA_gen(2048), &EVP_PKEY_free);
  if (!chave) {
    state.SkipWithError("chave RSA não gerada");
    return;
  }
  const std::string assinado(600, 'x');
  unsigned char saida[512];
  for (auto _ : state) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    size_t tamanho = sizeof saida;
    if (EVP_DigestSignInit(md.get(), nullptr, EVP_sha1(), nullptr, chave.get()) != 1 ||
        EVP_DigestSign(md.get(), saida, &tamanho,
                       reinterpret_cast<const unsigned char*>(assinado.data()),
                       assinado.size()) != 1) {
      state.SkipWithError("assinatura falhou");
      return;
    }
    benchmark::DoNotOptimize(saida);
  }
}
BENCHMARK(BM_AssinaturaRsa2048)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
