#include "apps/pdv/entrada.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "apps/app/config/config.h"
#include "apps/pdv/iniciar.h"
#include "apps/pdv/instancia.h"
#include "apps/pdv/tela.h"
#include "base/context.h"
#include "base/errors.h"
#include "base/log.h"

extern char** environ;

namespace dv::pdv {

namespace {

// The window of the process, set once by Main before it runs; read by the
// shutdown hook from any thread.
std::atomic<Tela*>& JanelaAtual() {
  static std::atomic<Tela*> tela{nullptr};
  return tela;
}

std::string ExecutavelProprio(std::error_code& ec) {
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

// Stop signals are taken synchronously by one waiting thread: they are
// blocked before Main starts any thread, so the program's threads inherit
// the block.
sigset_t SinaisDeParada() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// A thread that a library started before Main (the desktop toolkit's do)
// does not block them: there a handler takes the signal, which would
// otherwise end the process at once, and the waiting thread picks it up.
std::atomic<int> sinal_recebido_fora{0};

void AnotaSinalDeParada(int sinal) { sinal_recebido_fora.store(sinal); }

void InstalaAnotacaoDeParada() {
  struct sigaction sa {};
  sa.sa_handler = AnotaSinalDeParada;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

// Waits for SIGTERM or SIGINT, whichever thread it reached; returns it.
int EsperaSinalDeParada(const sigset_t& parada) {
  const timespec passo{0, 200'000'000};
  while (true) {
    const int sinal = sigtimedwait(&parada, nullptr, &passo);
    if (sinal > 0) return sinal;
    if (const int fora = sinal_recebido_fora.load(); fora != 0) return fora;
  }
}

}  // namespace

absl::StatusOr<bool> JaEmExecucao(const std::string& base_url, const config::ConfigModel& cfg) {
  return IsRunning(base_url, [&cfg] { return PastaDeDados(cfg); });
}

void AguardaPortaLivre(const std::string& base_url, const config::ConfigModel& cfg) {
  for (int i = 0; i < 50; ++i) {
    auto running = JaEmExecucao(base_url, cfg);
    if (!running.ok() || !*running) return;
    if (i < 49) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

int IniciaDestacado(const std::string& program, const std::vector<std::string>& args,
                    char* const envp[]) {
  std::vector<std::string> texts{program};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), envp);
  posix_spawnattr_destroy(&attr);
  return rc;
}

void Reinicia() {
  std::error_code ec;
  std::string exe = ExecutavelProprio(ec);
  if (ec || exe.empty()) {
    log::Error("reinício do PDV: executável não encontrado", {log::Err(ec.message())});
    return;
  }
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.emplace_back("PDV_REINICIO=1");
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int rc = IniciaDestacado(exe, {}, envp.data());
  if (rc != 0) {
    log::Error("reinício do PDV: a cópia nova não abriu", {log::Err(std::strerror(rc))});
    return;
  }
  Shutdown();
}

void Shutdown() {
  if (Tela* tela = JanelaAtual().load(); tela != nullptr) {
    tela->Encerra();
    return;
  }
  // Without a window the main thread waits for a stop signal; sending it
  // one runs the same orderly stop as an outside SIGTERM.
  ::kill(::getpid(), SIGTERM);
}

int Main(FabricaDeTela fabrica) {
  // The window of this session, or nullptr: no desktop layer in this build,
  // no graphical session, or a toolkit that finds no display.
  auto nova_tela = [&fabrica]() -> std::unique_ptr<Tela> {
    if (!fabrica || SemSessaoGrafica()) return nullptr;
    return fabrica();
  };
  sigset_t parada = SinaisDeParada();
  pthread_sigmask(SIG_BLOCK, &parada, nullptr);
  InstalaAnotacaoDeParada();

  const char* config_file = std::getenv("CONFIG_FILE");
  if (config_file == nullptr || *config_file == '\0') {
    std::error_code ec;
    std::string exe = ExecutavelProprio(ec);
    if (!ec && !exe.empty()) {
      std::filesystem::current_path(std::filesystem::path(exe).parent_path(), ec);
      if (ec) log::Fatal("erro ao entrar na pasta do PDV", {log::Err(ec.message())});
    }
    ::setenv("CONFIG_FILE", "config_dorvesta.yaml", 1);
  }

  // The settings of this run, read once: every service is handed what it needs.
  config::ConfigModel cfg = config::LoadAppConfig();
  const CicloDoPrograma ciclo{Reinicia, Shutdown};

  const char* reinicio = std::getenv("PDV_REINICIO");
  const bool reiniciando = reinicio != nullptr && std::string_view(reinicio) == "1";
  ::unsetenv("PDV_REINICIO");

  const std::string base_url = "http://localhost:" + PortaHttp(cfg);
  if (reiniciando) {
    AguardaPortaLivre(base_url, cfg);
  } else {
    auto running = JaEmExecucao(base_url, cfg);
    if (!running.ok()) {
      log::Fatal("o PDV não abre: outro programa responde na porta dele",
                 {log::Err(running.status())});
    }
    if (*running) {
      // With a window, the running copy's is shown (the hand-over ends this
      // one); a running copy without one gets a window here on its address.
      if (auto tela = nova_tela()) tela->Executa(base_url);
      return 0;
    }
  }

  auto iniciado = Iniciar(Background(), cfg, ciclo);
  // A restart may find the old copy still leaving: its data folder frees up
  // within the same wait as its port.
  for (int i = 0; reiniciando && !iniciado.ok() && Is(iniciado.status(), ErrOutraCopia) && i < 50;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    iniciado = Iniciar(Background(), cfg, ciclo);
  }
  if (!iniciado.ok() && Is(iniciado.status(), ErrOutraCopia)) {
    // Another copy started at the same moment and holds the data folder:
    // this one ends as a second copy does, having written nothing.
    log::Info("o PDV já está aberto neste computador", {log::Err(iniciado.status())});
    if (auto tela = nova_tela()) tela->Executa(base_url);
    return 0;
  }
  if (!iniciado.ok()) log::Fatal("erro ao iniciar o PDV", {log::Err(iniciado.status())});

  std::unique_ptr<Tela> tela = nova_tela();
  if (!tela) {
    log::Info("sem sessão gráfica (serviço ou ambiente headless); servindo apenas a API");
    const int sinal = EsperaSinalDeParada(parada);
    log::Info("encerrando o PDV", {{"sinal", sinal == SIGINT ? "SIGINT" : "SIGTERM"}});
    iniciado->parar();
    log::Flush();
    // Servers still run in their own threads; leave without unwinding them.
    std::_Exit(0);
  }
  // A stop signal closes the window application, which then stops the
  // terminal as "Fechar" does. The window is known to the shutdown hook
  // before any signal is taken.
  JanelaAtual().store(tela.get());
  std::thread([parada] {
    const int sinal = EsperaSinalDeParada(parada);
    log::Info("encerrando o PDV", {{"sinal", sinal == SIGINT ? "SIGINT" : "SIGTERM"}});
    Shutdown();
  }).detach();
  tela->Executa(iniciado->url);
  iniciado->parar();
  log::Flush();
  std::_Exit(0);
}

}  // namespace dv::pdv
