// Starts the real terminal on free loopback ports in a temporary folder, alone
// and as ./run.sh opens the demonstration shop.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "gtest/gtest.h"
#include "tests/support/comum.h"
#include "tests/support/http.h"
#include "tests/support/process.h"

namespace dv::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class StartupTest : public ::testing::Test {
 protected:
  std::string Config(const std::string& body) { return dir_.Write("config_dorvesta.yaml", body); }

  // On ports the system chooses; `http_port` names the port of a copy
  // already serving, which a later start looks for.
  std::unique_ptr<Process> Start(std::map<std::string, std::string> env = {}, int http_port = 0) {
    env.emplace("CONFIG_FILE", dir_.path() + "/config_dorvesta.yaml");
    env.emplace("GRPC_PORT", "0");
    env.emplace("HTTP_PORT", std::to_string(http_port));
    Process::Options opts;
    opts.program = BinaryDir() + "/backend/dorvesta";
    opts.env = env;
    opts.unset = {"PDV_REINICIO", "TAVIMORE_ROOT", "CONFIG_SECRET"};
    opts.cwd = dir_.path();
    opts.output_file = dir_.path() + "/saida-" + std::to_string(++runs_) + ".log";
    return std::make_unique<Process>(opts);
  }

  // The start page, once the copy says it serves.
  static HttpResult StartPage(Process& p) {
    return WaitForHttp("http://127.0.0.1:" + std::to_string(p.WaitForHttpPort(seconds(30))) + "/",
                       seconds(10));
  }

  TempDir dir_;
  int runs_ = 0;
};

constexpr char kSample[] =
    "env: dev\n"
    "pdv:\n  cloud_url: http://127.0.0.1:9\n"
    "security:\n  jwt:\n    token: gere-uma-chave-nova-e-secreta\n";

TEST_F(StartupTest, FirstStartReplacesTheSampleSecretServesAndStopsOnSigterm) {
  const std::string path = Config(kSample);
  auto first = Start();
  ASSERT_TRUE(first->WaitForOutput("PDV 2.416 iniciado", seconds(20))) << first->Output();
  EXPECT_NE(first->Output().find("Config " + path + " carregada AMBIENTE dev"), std::string::npos);
  EXPECT_NE(first->Output().find(
                "sem sessão gráfica (serviço ou ambiente headless); servindo apenas a API"),
            std::string::npos);
  // A terminal not registered yet has no registers to check at start.
  EXPECT_EQ(first->Output().find("não foi possível conferir os saldos"), std::string::npos)
      << first->Output();

  std::string after = ReadAll(path);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(after, m, std::regex("token: ([0-9a-f]{64})\n"))) << after;
  EXPECT_EQ(std::regex_replace(after, std::regex("[0-9a-f]{64}"), "gere-uma-chave-nova-e-secreta"),
            kSample);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() + "/data"));
  EXPECT_EQ(first->Output().find(m[1].str()), std::string::npos) << "the secret reached the log";

  // Started on ports the system chose, the start line names the ones bound.
  ASSERT_NE(first->WaitForHttpPort(seconds(30)), 0) << first->Output();
  std::smatch portas;
  const std::string saida = first->Output();
  ASSERT_TRUE(std::regex_search(saida, portas,
                                std::regex("PDV 2\\.416 iniciado — gRPC ([0-9]+), HTTP ([0-9]+), "
                                           "dados em ")))
      << saida;
  EXPECT_NE(portas[1].str(), "0");
  EXPECT_EQ(portas[1].str(), std::to_string(first->ListeningPort("GRPC")));
  EXPECT_EQ(portas[2].str(), std::to_string(first->ListeningPort("HTTP")));
  // The thirteen services in the order they are served: the sync panel
  // after the screens' realtime channel, the updater last.
  std::vector<std::string> servicos;
  const std::regex registro("registering Service '([^']*)'");
  for (auto it = std::sregex_iterator(saida.begin(), saida.end(), registro);
       it != std::sregex_iterator(); ++it) {
    servicos.push_back((*it)[1].str());
  }
  EXPECT_EQ(servicos, (std::vector<std::string>{
                          "Tela do PDV", "App", "Auth (Dorvesta)", "Vendas/Pedidos (Dorvesta)",
                          "NFC-e (Dorvesta)", "Cadastros do dispositivo", "Caixa do dispositivo",
                          "Pista do dispositivo", "Controle de consumo do dispositivo", "Realtime",
                          "Tempo real do caixa", "Este caixa", "Atualização do PDV"}));

  // The screen's start page answers on the HTTP port.
  HttpResult page = StartPage(*first);
  EXPECT_EQ(page.status, 200) << page.error;
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  // No counter screen comes with the system: the page says so, where its
  // files go and how to sell meanwhile.
  for (const char* texto : {"Nenhuma tela do caixa está instalada", "PDV_FRONTEND_DIR", "/api/",
                            "scripts/demo-venda.sh"})
    EXPECT_NE(page.body.find(texto), std::string::npos) << texto;

  first->Signal(SIGTERM);
  auto code = first->Wait(seconds(1));
  ASSERT_TRUE(code.has_value()) << "still running 1 s after SIGTERM";
  EXPECT_EQ(*code, 0);

  auto second = Start();
  ASSERT_TRUE(second->WaitForOutput("PDV 2.416 iniciado", seconds(20))) << second->Output();
  EXPECT_EQ(ReadAll(path), after);
  second->Signal(SIGINT);
  EXPECT_EQ(second->Wait(seconds(1)), 0);
}

// The terminal has no remote bus: a Pub/Sub configured there is reported once,
// at the first subscription, and the terminal serves on its local bus.
TEST_F(StartupTest, AConfiguredPubSubIsReportedOnceAndTheTerminalKeepsServing) {
  Config(std::string(kSample) +
         "message_broker:\n  pubsub:\n    enabled: true\n    projectId: proj-nuvem\n");
  auto p = Start();
  ASSERT_TRUE(p->WaitForOutput("PDV 2.416 iniciado", seconds(20))) << p->Output();
  HttpResult page = StartPage(*p);
  EXPECT_EQ(page.status, 200) << page.error;
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  const std::string out = p->Output();
  const std::string linha = "EventBus: erro ao inicializar Pub/Sub provider";
  const size_t at = out.find(linha);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(linha, at + 1), std::string::npos) << "the loader runs once";
  EXPECT_NE(out.find("erro ao criar cliente Pub/Sub: ", at), std::string::npos) << out;
  EXPECT_LT(at, out.find("PDV 2.416 iniciado")) << "reported while the services subscribe";
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(seconds(5)), 0);
}

TEST_F(StartupTest, ConfigurationRefusalsStopWithExitOneAndNoDataFolder) {
  struct Case {
    std::string yaml;
    std::map<std::string, std::string> env;
    std::string text;
  } cases[] = {
      {"env: dev\nsecurity: {jwt: {token: segredo}}\n",
       {},
       "pdv.cloud_url não configurado: sem o endereço da nuvem o PDV não sincroniza nem autentica"},
      {"env: prod\npdv: {cloud_url: http://nuvem.exemplo}\nsecurity: {jwt: {token: segredo}}\n",
       {},
       "pdv.cloud_url precisa começar com https:// (configurado: http://nuvem.exemplo)"},
      {"env: dev\nsecurity: {jwt: {token: segredo}}\n",
       {{"ENV", "prod"}, {"PDV_CLOUD_URL", "http://x"}},
       "pdv.cloud_url precisa começar com https:// (configurado: http://x)"},
      {"env: dev\npdv: {cloud_url: http://x}\napi: {grpc: {timeout: abc}}\n",
       {},
       "error: yaml: unmarshal errors:"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_.path() + "/data");
    Config(c.yaml);
    auto p = Start(c.env);
    auto code = p->Wait(seconds(20));
    ASSERT_TRUE(code.has_value()) << c.yaml;
    EXPECT_EQ(*code, 1) << c.yaml;
    EXPECT_NE(p->Output().find(c.text), std::string::npos) << p->Output();
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/data")) << c.yaml;
  }
}

TEST_F(StartupTest, AGrpcPortInUseStopsTheProgram) {
  Config(kSample);
  ListeningSocket taken;
  auto p = Start({{"GRPC_PORT", std::to_string(taken.port())}});
  auto code = p->Wait(seconds(20));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  EXPECT_NE(p->Output().find("erro ao iniciar o servidor do PDV"), std::string::npos)
      << p->Output();
}

TEST_F(StartupTest, OverridesAloneCanConfigureTheTerminal) {
  Config("env: dev\n");
  auto p = Start({{"PDV_CLOUD_URL", "http://127.0.0.1:9"},
                  {"SECURITY_JWT_TOKEN", std::string(40, 'k')},
                  {"DB_SQLITE_PATH", "./outra/loja.db"}});
  ASSERT_TRUE(p->WaitForOutput("PDV 2.416 iniciado", seconds(20))) << p->Output();
  EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/outra/loja.db"));
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(seconds(1)), 0);
}

// The cloud edition's database and cache settings do not concern the
// terminal: it starts, serves from its own file and never connects to them.
TEST_F(StartupTest, CloudDatabaseAndCacheSettingsAreNeverContacted) {
  CountingListener banco, cache;
  ASSERT_TRUE(banco.listening());
  ASSERT_TRUE(cache.listening());
  Config(std::string(kSample) + "db:\n  host: 127.0.0.1\n  port: \"" +
         std::to_string(banco.port()) + "\"\n  user: app\n  database: nuvem\n  rls_key: " +
         std::string(40, 'r') + "\ncache:\n  redis:\n    host: 127.0.0.1\n    port: \"" +
         std::to_string(cache.port()) + "\"\n");
  auto p = Start();
  ASSERT_TRUE(p->WaitForOutput("PDV 2.416 iniciado", seconds(20))) << p->Output();
  HttpResult page = StartPage(*p);
  EXPECT_EQ(page.status, 200) << page.error;
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(seconds(1)), 0);
  EXPECT_EQ(banco.accepted(), 0);
  EXPECT_EQ(cache.accepted(), 0);
}

// Copies started together in one folder: one serves, the others end as
// second copies (exit 0) without touching the instance secret or the
// configuration, and a later start finds the serving copy.
TEST_F(StartupTest, SimultaneousStartsLeaveOneServingCopy) {
  const std::string data = dir_.path() + "/data";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove_all(data);
    const std::string config = Config(kSample);
    std::vector<std::unique_ptr<Process>> copies;
    for (int i = 0; i < 6; ++i) copies.push_back(Start());

    // Every copy either serves or ends.
    Process* serving = nullptr;
    std::string key, config_text;
    const auto limit = std::chrono::steady_clock::now() + seconds(30);
    size_t ended = 0;
    while (std::chrono::steady_clock::now() < limit) {
      ended = 0;
      for (auto& c : copies) {
        if (!c->Running()) {
          ++ended;
        } else if (serving == nullptr &&
                   c->Output().find("PDV 2.416 iniciado") != std::string::npos) {
          serving = c.get();
          key = ReadAll(data + "/instancia.key");
          config_text = ReadAll(config);
        }
      }
      if (serving != nullptr && ended == copies.size() - 1) break;
      std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_NE(serving, nullptr);
    ASSERT_EQ(ended, copies.size() - 1);
    for (auto& c : copies) {
      if (c.get() == serving) continue;
      EXPECT_EQ(c->Wait(seconds(1)), 0) << c->Output();
      EXPECT_EQ(c->Output().find("PDV 2.416 iniciado"), std::string::npos) << c->Output();
    }
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(ReadAll(data + "/instancia.key"), key);
    EXPECT_EQ(ReadAll(config), config_text);
    EXPECT_EQ(config_text.find("gere-uma-chave-nova-e-secreta"), std::string::npos);

    // A later start proves the serving copy and ends at once.
    const int http = serving->WaitForHttpPort(seconds(30));
    ASSERT_NE(http, 0) << serving->Output();
    auto later = Start({}, http);
    EXPECT_EQ(later->Wait(seconds(20)), 0) << later->Output();
    EXPECT_EQ(later->Output().find("PDV 2.416 iniciado"), std::string::npos) << later->Output();
    EXPECT_TRUE(serving->Running());

    serving->Signal(SIGTERM);
    EXPECT_EQ(serving->Wait(seconds(10)), 0);
  }
}

// A stop signal leaves the database file complete on its own (nothing left
// in the WAL); a damaged database stops the next start with a message naming
// the file, which stays as it was.
TEST_F(StartupTest, StopLeavesACompleteFileAndADamagedOneStopsTheStart) {
  Config(kSample);
  const std::string db = dir_.path() + "/data/dorvesta.db";
  auto p = Start();
  ASSERT_TRUE(p->WaitForOutput("PDV 2.416 iniciado", seconds(20))) << p->Output();
  p->Signal(SIGTERM);
  ASSERT_EQ(p->Wait(seconds(10)), 0) << p->Output();
  const std::string wal = db + "-wal";
  EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0);

  // The file copied alone holds the tables the start created.
  const std::string copy = dir_.path() + "/copia.db";
  std::filesystem::copy_file(db, copy);
  std::string bytes = ReadAll(copy);
  EXPECT_NE(bytes.find("pdv_credencial"), std::string::npos);

  // Garbage over the last page.
  ASSERT_GE(bytes.size(), 4096u);
  {
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(std::filesystem::file_size(db) - 4096));
    f << std::string(4096, '\x5a');
  }
  const std::string damaged = ReadAll(db);
  auto again = Start();
  auto code = again->Wait(seconds(20));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  EXPECT_NE(again->Output().find("o banco de dados local " + std::string("./data/dorvesta.db") +
                                 " está danificado"),
            std::string::npos)
      << again->Output();
  EXPECT_EQ(ReadAll(db), damaged);
}

// ./run.sh as a newcomer runs it, in a temporary folder and with the
// programs the suite built: the demonstration shop, scripts/demo-venda.sh in
// another "shell", and Ctrl+C (SIGINT to the whole foreground group).
class DemoTest : public ::testing::Test {
 protected:
  std::string Home() const { return dir_.path() + "/var"; }

  Process::Options Script(const std::string& log, std::vector<std::string> args) const {
    Process::Options opts;
    opts.program = "/bin/bash";
    opts.args = std::move(args);
    opts.env = {{"DORVESTA_BIN", BinaryDir() + "/backend/dorvesta"},
                {"FAKECLOUD_BIN", BinaryDir() + "/tools/fakecloud/fakecloud"},
                {"DORVESTA_HOME", Home()},
                // The terminal on ports the system gives it at the bind,
                // read back from its start lines.
                {"HTTP_PORT", "0"},
                {"GRPC_PORT", "0"},
                // The demo cloud on the port the system gives its first start.
                {"DORVESTA_DEMO_PORTA", "0"}};
    opts.unset = {"PDV_REINICIO", "TAVIMORE_ROOT", "CONFIG_SECRET", "CONFIG_FILE", "PDV_CLOUD_URL"};
    opts.cwd = dir_.path();
    opts.output_file = dir_.path() + "/" + log;
    opts.own_group = true;
    return opts;
  }

  std::unique_ptr<Process> RunSh(const std::string& log, const std::string& option = "") {
    std::vector<std::string> args = {kRunSh};
    if (!option.empty()) args.push_back(option);
    return std::make_unique<Process>(Script(log, args));
  }

  // Waits for the terminal behind ./run.sh to serve and keeps the HTTP port
  // it was given.
  void Serving(Process& run) {
    ASSERT_TRUE(run.WaitForOutput("PDV 2.416 iniciado", seconds(90))) << run.Output();
    // The HTTP server's own line may come after the start line.
    http_ = run.WaitForHttpPort(seconds(30));
    ASSERT_NE(http_, 0) << run.Output();
  }

  // scripts/demo-venda.sh against the terminal served last, to its end: its
  // output, exit status 0 expected.
  std::string Sale(const std::string& log) {
    Process::Options opts = Script(log, {SourceDir() + "/scripts/demo-venda.sh"});
    opts.env["HTTP_PORT"] = std::to_string(http_);
    Process sale(opts);
    auto code = sale.Wait(seconds(240));
    EXPECT_EQ(code, 0) << sale.Output();
    return sale.Output();
  }

  // Ctrl+C: the terminal stops first, then the cloud; nothing of the group is left.
  static void CtrlC(Process& run) {
    run.SignalGroup(SIGINT);
    auto code = run.Wait(seconds(60));
    ASSERT_TRUE(code.has_value()) << "./run.sh still running 60 s after Ctrl+C\n" << run.Output();
    EXPECT_EQ(*code, 0) << run.Output();
    for (int i = 0; i < 100 && run.GroupAlive(); ++i) std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(run.GroupAlive()) << "a process of ./run.sh outlived Ctrl+C";
    const std::string out = run.Output();
    const size_t terminal = out.find("encerrando o PDV"), end = out.find("demonstração encerrada");
    EXPECT_NE(terminal, std::string::npos) << out;
    EXPECT_NE(end, std::string::npos) << out;
    EXPECT_LT(terminal, end) << out;
  }

  // The demo cloud's address, as the demo keeps it.
  std::string Nuvem() const {
    std::smatch m;
    const std::string demo = ReadAll(Home() + "/demo/demo.json");
    if (!std::regex_search(demo, m,
                           std::regex("\"nuvem\": \"(http://127\\.0\\.0\\.1:[1-9][0-9]*)\"")))
      return "";
    return m[1].str();
  }

  static std::string Closing(int nfce) {
    return "venda A1-0000" + std::to_string(nfce) + " fechada, NFC-e " + std::to_string(nfce) +
           " série 1 emitida em contingência, enviada à nuvem de demonstração";
  }

  const std::string kRunSh = SourceDir() + "/run.sh";
  TempDir dir_;
  int http_ = 0;  // the HTTP port of the terminal served last
};

// Two commands: ./run.sh opens the shop (once its cloud port is free again),
// the demo script sells and the DANFCE is saved; Ctrl+C stops everything; a
// second start keeps the same terminal and its sales; --reset-demo, answered
// "s", starts a new shop.
TEST_F(DemoTest, TheShopSellsKeepsItsSalesAcrossStartsAndStartsOverOnReset) {
  {
    // A demo asked for a port another program holds, in a folder of its own.
    ListeningSocket taken;
    Process::Options opts = Script("ocupada.log", {kRunSh});
    opts.env["DORVESTA_HOME"] = dir_.path() + "/ocupada";
    opts.env["DORVESTA_DEMO_PORTA"] = std::to_string(taken.port());
    Process busy(opts);
    ASSERT_EQ(busy.Wait(seconds(60)), 1) << busy.Output();
    EXPECT_NE(busy.Output().find("a porta " + std::to_string(taken.port()) +
                                 " da nuvem de demonstração está em uso por outro programa"),
              std::string::npos)
        << busy.Output();
    EXPECT_FALSE(busy.GroupAlive());
  }

  auto run = RunSh("run-1.log");
  Serving(*run);
  const std::string url = Nuvem();
  ASSERT_FALSE(url.empty()) << ReadAll(Home() + "/demo/demo.json");
  EXPECT_NE(run->Output().find("DEMONSTRAÇÃO: nuvem local de teste em " + url +
                               ", empresa de demonstração, notas em homologação"),
            std::string::npos)
      << run->Output();
  const std::string demo = ReadAll(Home() + "/demo/demo.json");
  std::smatch senha;
  ASSERT_TRUE(std::regex_search(demo, senha, std::regex("\"senha\": \"([0-9a-f]{12})\""))) << demo;
  EXPECT_NE(run->Output().find("operador: demo   senha: " + senha[1].str()), std::string::npos);
  EXPECT_NE(ReadAll(Home() + "/config_dorvesta.yaml").find("cloud_url: " + url), std::string::npos);

  std::string sale = Sale("venda-1.log");
  EXPECT_NE(sale.find(Closing(1)), std::string::npos) << sale;
  for (const char* step : {"login", "item", "pagamento", "nfc-e", "qr code", "danfce", "nuvem"})
    EXPECT_NE(sale.find(std::string("\n") + step + " "), std::string::npos) << step << "\n" << sale;
  EXPECT_NE(sale.find("troco R$ "), std::string::npos) << sale;
  const std::string danfce = ReadAll(Home() + "/demo/danfce-1.html");
  EXPECT_NE(danfce.find("data:image/png;base64,"), std::string::npos);
  EXPECT_NE(danfce.find("EMITIDA EM CONTINGÊNCIA"), std::string::npos);
  EXPECT_NE(danfce.find("HOMOLOGAÇÃO - SEM VALOR FISCAL"), std::string::npos);
  // The demo's private keys live only in the password-protected file.
  for (const auto& f : std::filesystem::recursive_directory_iterator(Home() + "/demo")) {
    if (f.is_regular_file()) {
      EXPECT_EQ(ReadAll(f.path()).find("PRIVATE KEY"), std::string::npos);
    }
  }
  struct stat st {};
  ASSERT_EQ(::stat((Home() + "/demo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  CtrlC(*run);

  const std::string device = ReadAll(Home() + "/data/device.json");
  auto again = RunSh("run-2.log");
  Serving(*again);
  sale = Sale("venda-2.log");
  EXPECT_NE(sale.find(Closing(2)), std::string::npos) << sale;
  EXPECT_EQ(ReadAll(Home() + "/data/device.json"), device) << "the same registered terminal";
  CtrlC(*again);

  auto reset = std::make_unique<Process>(
      Script("reset.log", {"-c", "exec /bin/bash \"$0\" --reset-demo <<< s", kRunSh}));
  Serving(*reset);
  EXPECT_NE(reset->Output().find("demonstração apagada: começando uma nova"), std::string::npos);
  EXPECT_NE(ReadAll(Home() + "/demo/demo.json"), demo);
  EXPECT_FALSE(std::filesystem::exists(Home() + "/demo/danfce-2.html"));
  sale = Sale("venda-3.log");
  EXPECT_NE(sale.find(Closing(1)), std::string::npos) << sale;
  CtrlC(*reset);
}

// kill -9 of the whole group during a first start, at moments from the
// making of the certificate to a serving terminal: the next start gives a
// working shop.
TEST_F(DemoTest, AFirstStartKilledAnywhereLeavesAShopTheNextStartOpens) {
  for (int ms : {150, 700, 1500, 2500, 4000}) {
    SCOPED_TRACE("killed after " + std::to_string(ms) + " ms");
    auto run = RunSh("morta-" + std::to_string(ms) + ".log");
    std::this_thread::sleep_for(milliseconds(ms));
    run->SignalGroup(SIGKILL);
    run->Wait(seconds(10));
    for (int i = 0; i < 100 && run->GroupAlive(); ++i)
      std::this_thread::sleep_for(milliseconds(50));
  }
  auto run = RunSh("run.log");
  Serving(*run);
  const std::string sale = Sale("venda.log");
  EXPECT_NE(sale.find(Closing(1)), std::string::npos) << sale;
  CtrlC(*run);
  for (const auto& f : std::filesystem::directory_iterator(Home()))
    EXPECT_EQ(f.path().filename().string().rfind(".demo-novo.", 0), std::string::npos) << f.path();
}

// BUILD_DIR given as an absolute folder (here the suite's own build): ./run.sh
// builds there and runs the programs it holds, the demo cloud included. It
// runs from a tree of links to the checkout's script, demo and fixtures,
// where the dependency installer and cmake are stand-ins that only record
// their calls: nothing is installed or built.
TEST_F(DemoTest, AnAbsoluteBuildFolderIsTakenAsItIs) {
  namespace fs = std::filesystem;
  const std::string arvore = dir_.path() + "/arvore", ferramentas = dir_.path() + "/ferramentas";
  fs::create_directories(arvore + "/scripts");
  fs::create_directories(ferramentas);
  fs::create_symlink(SourceDir() + "/run.sh", arvore + "/run.sh");
  fs::create_symlink(SourceDir() + "/scripts/demo-nuvem.sh", arvore + "/scripts/demo-nuvem.sh");
  fs::create_symlink(SourceDir() + "/config", arvore + "/config");
  fs::create_symlink(SourceDir() + "/frontend", arvore + "/frontend");
  const std::string chamadas = dir_.path() + "/chamadas.log";
  auto registra = [&](const std::string& caminho, const std::string& nome) {
    std::ofstream(caminho) << "#!/bin/sh\necho \"" << nome << " $*\" >> '" << chamadas << "'\n";
    fs::permissions(caminho, fs::perms::owner_all);
  };
  registra(arvore + "/scripts/install-deps.sh", "install-deps");
  registra(ferramentas + "/cmake", "cmake");

  Process::Options opts = Script("absoluta.log", {arvore + "/run.sh"});
  opts.env.erase("DORVESTA_BIN");
  opts.env.erase("FAKECLOUD_BIN");
  opts.unset.insert(opts.unset.end(), {"DORVESTA_BIN", "FAKECLOUD_BIN"});
  opts.env["BUILD_DIR"] = BinaryDir();
  const char* path = std::getenv("PATH");
  opts.env["PATH"] = ferramentas + ":" + (path ? path : "/usr/bin:/bin");
  Process run(opts);
  Serving(run);
  ASSERT_FALSE(Nuvem().empty());
  EXPECT_NE(run.Output().find("DEMONSTRAÇÃO: nuvem local de teste em " + Nuvem() +
                              ", empresa de demonstração"),
            std::string::npos)
      << run.Output();
  const std::string feitas = ReadAll(chamadas);
  EXPECT_NE(feitas.find("cmake -S . -B " + BinaryDir() + " "), std::string::npos) << feitas;
  EXPECT_NE(feitas.find("cmake --build " + BinaryDir() + " "), std::string::npos) << feitas;
  CtrlC(run);
}

// A configuration naming another cloud: ./run.sh starts the terminal alone
// and leaves the file as it was; --reset-demo refuses and deletes nothing.
TEST_F(DemoTest, AnotherCloudStartsTheTerminalAloneAndIsNeverReset) {
  std::filesystem::create_directories(Home());
  const std::string config = Home() + "/config_dorvesta.yaml";
  const std::string text =
      "env: local\npdv:\n  cloud_url: http://127.0.0.1:9\n"
      "security:\n  jwt:\n    token: chave-de-sessao-da-loja-de-verdade-0123456789\n";
  std::ofstream(config) << text;

  auto run = RunSh("sozinho.log");
  Serving(*run);
  EXPECT_EQ(run->Output().find("DEMONSTRAÇÃO"), std::string::npos) << run->Output();
  EXPECT_FALSE(std::filesystem::exists(Home() + "/demo"));
  run->SignalGroup(SIGINT);
  EXPECT_EQ(run->Wait(seconds(30)), 0) << run->Output();
  EXPECT_FALSE(run->GroupAlive());

  auto reset = RunSh("reset.log", "--reset-demo");
  EXPECT_EQ(reset->Wait(seconds(60)), 1) << reset->Output();
  EXPECT_NE(reset->Output().find("--reset-demo só apaga uma demonstração, e nada foi apagado"),
            std::string::npos)
      << reset->Output();
  EXPECT_EQ(ReadAll(config), text);
  EXPECT_TRUE(std::filesystem::exists(Home() + "/data/dorvesta.db"));
}

}  // namespace
}  // namespace dv::testing
