// The bus's loader of remote providers and its routes, over a recording
// provider built by a factory of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "apps/eventbus/eventbus.h"
#include "apps/eventbus/nuvem.h"
#include "base/log.h"

namespace dv::eventbus::teste_remoto {
namespace {

namespace fs = std::filesystem;

// Remembers what reached it; subscriptions it is told to refuse fail.
class Gravador : public EventProvider {
 public:
  // Keeps one string per publish: the event name, a space and the encoded payload, so {"id": 7}
  // sent on EVT_MISTO is held as EVT_MISTO {"id":7}. A payload that does not encode is recorded
  // with "?" in place of its text, and the attributes are ignored.
  absl::Status Publish(const Context&, const std::string& event, const Payload& payload,
                       std::shared_ptr<const Attributes>) override {
    std::lock_guard lock(mu_);
    auto data = payload.Encode();
    publicados_.push_back(event + " " + (data.ok() ? *data : "?"));
    return absl::OkStatus();
  }
  absl::Status Subscribe(const std::string& event, const std::string& subscriber,
                         Handler) override {
    std::lock_guard lock(mu_);
    // A refused event returns before it is recorded, so Assinados lists just the subscriptions
    // that were accepted.
    if (event == recusa_) return absl::UnavailableError("tópico indisponível");
    assinados_.push_back(event + "/" + subscriber);
    return absl::OkStatus();
  }
  // Returns a copy made under the lock, so a test can poll it while a publish is being recorded on
  // another thread.
  std::vector<std::string> Publicados() {
    std::lock_guard lock(mu_);
    return publicados_;
  }
  std::vector<std::string> Assinados() {
    std::lock_guard lock(mu_);
    return assinados_;
  }
  // Written by a test without the lock, so it has to be set before the bus starts to subscribe.
  std::string recusa_;

 private:
  std::mutex mu_;
  std::vector<std::string> publicados_, assinados_;
};

// The environment of one case, put back at its end.
class Ambiente {
 public:
  // Clears the variables in kNomes, so what the shell running the tests has set does not reach a
  // case. The environment and the log file belong to the whole process, so two of these objects
  // must not be alive at once.
  Ambiente() {
    for (const char* n : kNomes) {
      const char* v = std::getenv(n);
      // A variable that was not set gets no entry, which is how the destructor knows to unset it
      // instead of restoring it.
      if (v) antes_[n] = v;
      ::unsetenv(n);
    }
    // The process id keeps test processes running at the same time apart; the cases of one process
    // use the same directory one after the other.
    dir_ = fs::temp_directory_path() / ("dv_remoto_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    log_ = (dir_ / "log").string();
    // The directory's cleanup ignores its errors, so a log left by an earlier case could still be
    // here and would mislead searches of Log.
    fs::remove(log_);
    log::SetFile(log_);
  }
  ~Ambiente() {
    log::SetFile("");
    for (const char* n : kNomes) {
      if (auto it = antes_.find(n); it != antes_.end()) {
        ::setenv(n, it->second.c_str(), 1);
      } else {
        ::unsetenv(n);
      }
    }
    // With an error_code a failed removal does not throw; an exception leaving a destructor would
    // end the process.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void Set(const char* n, const std::string& v) { ::setenv(n, v.c_str(), 1); }
  std::string Config(const std::string& yaml, const std::string& nome = "config.yaml") {
    std::string p = (dir_ / nome).string();
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before CONFIG_FILE names it.
    std::ofstream(p) << yaml;
    Set("CONFIG_FILE", p);
    return p;
  }
  std::string Log() {
    log::Flush();
    std::ifstream in(log_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  const fs::path& dir() const { return dir_; }

 private:
  // A variable that a test changes through Set has to be listed here, or it would keep its value
  // for the cases that follow.
  static constexpr const char* kNomes[] = {"CONFIG_FILE",
                                           "CONFIG_SECRET",
                                           "TAVIMORE_ROOT",
                                           "ENV",
                                           "APP_MODE",
                                           "EVENTBUS_LOCAL_DELIVERY",
                                           "SECURITY_AUTHZ_PRODUCER_OIDC"};
  std::map<std::string, std::string> antes_;
  fs::path dir_;
  std::string log_;
};

// Notes what each builder was asked for and hands out one shared Gravador from both. The builders
// capture this, so a Fabrica must outlive the calls to the factory it installed; the tests that
// expect a build declare it before the bus, which makes it die after the bus.
struct Fabrica {
  std::shared_ptr<Gravador> remoto = std::make_shared<Gravador>();
  std::vector<PubSubSettings> pedidos_pubsub;
  std::vector<std::string> pedidos_temporal;
  bool push = false;
  // OK by default, so the builders succeed unless a test sets an error. They record the request
  // before looking at this, so a failed build is still listed.
  absl::Status falha;
  RemoteFactory Instala() {
    RemoteFactory f;
    f.pubsub = [this](const PubSubSettings& s) -> absl::StatusOr<PubSubBuilt> {
      pedidos_pubsub.push_back(s);
      if (!falha.ok()) return falha;
      PubSubBuilt b;
      b.provider = remoto;
      b.push = push;
      b.push_account = std::string("push@proj.iam.gserviceaccount.com");
      return b;
    };
    f.temporal = [this](const std::string& h, const std::string& ns,
                        const std::string& q) -> absl::StatusOr<std::shared_ptr<EventProvider>> {
      pedidos_temporal.push_back(h + "|" + ns + "|" + q);
      if (!falha.ok()) return falha;
      return std::shared_ptr<EventProvider>(remoto);
    };
    return f;
  }
};

absl::Status Nada(const Context&, const Message&) { return absl::OkStatus(); }

// Enables both brokers, so a test can tell which one wins. The spaces around the push endpoint,
// the relative key path and a producer_oidc mode unlike the one set in the environment each serve
// a check on the settings below.
constexpr char kPubSub[] = R"(
message_broker:
  pubsub:
    enabled: true
    projectId: proj-nuvem
    jsonKeyFile: chaves/pubsub.json
    push_endpoint: " https://eventos-123.us-east1.run.app/push "
    push_service_account: push@proj.iam.gserviceaccount.com
    push_ack_deadline: 45
  temporal:
    enabled: true
    host: motor:7233
security:
  authz:
    producer_oidc: exigir
)";

TEST(BarramentoRemoto, NoFileOrNoEnabledKeyKeepsTheBusLocalWithoutALogLine) {
  struct Caso {
    const char* nome;
    const char* yaml;  // null: no file at all
  };
  for (const Caso& c : {Caso{"sem arquivo", nullptr},
                        Caso{"sem enabled", "message_broker:\n  pubsub:\n    projectId: p\n"},
                        Caso{"desligados",
                             "message_broker:\n  pubsub:\n    enabled: false\n"
                             "  temporal:\n    enabled: false\n"}}) {
    SCOPED_TRACE(c.nome);
    Ambiente amb;
    if (c.yaml) {
      amb.Config(c.yaml);
    } else {
      amb.Set("CONFIG_FILE", (amb.dir() / "nao-existe.yaml").string());
    }
    Fabrica fab;
    auto bus = NewLocalService(fab.Instala());
    // In "prod" a remote subscription without a provider is an error, which makes the missing
    // provider visible; in "dev" it would succeed through local delivery.
    amb.Set("ENV", "prod");
    absl::Status st = bus->Subscribe({"EVT_A"}, "s", false, Nada);
    EXPECT_EQ(st.message(), "evento 'EVT_A' requer provider remoto mas nenhum foi configurado");
    EXPECT_TRUE(fab.pedidos_pubsub.empty());
    EXPECT_TRUE(fab.pedidos_temporal.empty());
    EXPECT_FALSE(bus->Remote().configured);
    EXPECT_EQ(amb.Log().find("EventBus"), std::string::npos) << amb.Log();
  }
}

TEST(BarramentoRemoto, UnreadableConfigurationIsLogged) {
  Ambiente amb;
  amb.Config("message_broker: [não: é: um: mapa\n");
  auto bus = NewLocalService(Fabrica{}.Instala());
  // With "dev" the subscription falls back to local delivery, so it succeeds although the file
  // could not be parsed; the log is where the problem shows.
  amb.Set("ENV", "dev");
  EXPECT_TRUE(bus->Subscribe({"EVT_A"}, "s", false, Nada).ok());
  EXPECT_NE(amb.Log().find("EventBus: config ilegível"), std::string::npos) << amb.Log();
}

TEST(BarramentoRemoto, PubSubSettingsComeFromTheFileAndWinOverTheEngine) {
  Ambiente amb;
  amb.Config(kPubSub);
  amb.Set("TAVIMORE_ROOT", "/srv/orvantel");
  amb.Set("SECURITY_AUTHZ_PRODUCER_OIDC", "auditar");
  Fabrica fab;
  fab.push = true;
  auto bus = NewLocalService(fab.Instala());
  // Even a subscription asked for as local makes the bus load its configuration. The second call
  // shows that the load is not repeated.
  ASSERT_TRUE(bus->Subscribe({"EVT_LOCAL"}, "s", true, Nada).ok());
  ASSERT_TRUE(bus->Subscribe({"EVT_LOCAL"}, "s", true, Nada).ok());

  ASSERT_EQ(fab.pedidos_pubsub.size(), 1u) << "the loader runs once";
  EXPECT_TRUE(fab.pedidos_temporal.empty());
  const PubSubSettings& s = fab.pedidos_pubsub[0];
  EXPECT_EQ(s.projeto, "proj-nuvem");
  EXPECT_EQ(s.arquivo_chave, "/srv/orvantel/chaves/pubsub.json");
  // The settings carry the endpoint as written, spaces included, while the host and the audience
  // checked below come out trimmed.
  EXPECT_EQ(s.push_endpoint, " https://eventos-123.us-east1.run.app/push ");
  EXPECT_EQ(s.push_conta, "push@proj.iam.gserviceaccount.com");
  EXPECT_EQ(s.ack_deadline, absl::Seconds(45));

  RemoteState r = bus->Remote();
  EXPECT_TRUE(r.configured);
  EXPECT_TRUE(r.push_mode);
  EXPECT_EQ(r.push_host, "eventos-123.us-east1.run.app");
  // The environment's "auditar" wins over the file's "exigir".
  EXPECT_EQ(r.producer_oidc.Mode, "auditar");
  EXPECT_EQ(r.producer_oidc.Audience, "https://eventos-123.us-east1.run.app/push");
  EXPECT_EQ(r.producer_oidc.Account, "push@proj.iam.gserviceaccount.com");
  EXPECT_NE(amb.Log().find("EventBus: provider remoto Pub/Sub configurado push=true"),
            std::string::npos)
      << amb.Log();
}

TEST(BarramentoRemoto, KeysAreMatchedWithoutRegardToLetterCase) {
  Ambiente amb;
  amb.Config(
      "Message_Broker:\n  PubSub:\n    ENABLED: true\n    projectid: proj-caixa\n"
      "    Push_Ack_Deadline: 20\nSecurity:\n  AuthZ:\n    Producer_OIDC: exigir\n");
  Fabrica fab;
  auto bus = NewLocalService(fab.Instala());
  ASSERT_TRUE(bus->Subscribe({"E"}, "s", true, Nada).ok());
  ASSERT_EQ(fab.pedidos_pubsub.size(), 1u);
  EXPECT_EQ(fab.pedidos_pubsub[0].projeto, "proj-caixa");
  EXPECT_EQ(fab.pedidos_pubsub[0].ack_deadline, absl::Seconds(20));
  // Ambiente has cleared SECURITY_AUTHZ_PRODUCER_OIDC, so this mode comes from the file.
  EXPECT_EQ(bus->Remote().producer_oidc.Mode, "exigir");
}

// A relative path is joined to TAVIMORE_ROOT when that is set: "k.json" under "/srv/o" becomes
// "/srv/o/k.json". An absolute path, or a relative one without a root, is handed on unchanged.
TEST(BarramentoRemoto, KeyFilePaths) {
  struct Caso {
    const char* chave;
    const char* raiz;  // TAVIMORE_ROOT, null: unset
    const char* esperado;
  };
  for (const Caso& c :
       {Caso{"", "/srv/o", ""}, Caso{"k.json", "/srv/o", "/srv/o/k.json"},
        Caso{"/abs/k.json", "/srv/o", "/abs/k.json"}, Caso{"k.json", nullptr, "k.json"}}) {
    SCOPED_TRACE(c.chave);
    Ambiente amb;
    amb.Config(std::string("message_broker:\n  pubsub:\n    enabled: true\n    jsonKeyFile: \"") +
               c.chave + "\"\n");
    if (c.raiz) amb.Set("TAVIMORE_ROOT", c.raiz);
    // The configuration file itself is found by its absolute path.
    Fabrica fab;
    auto bus = NewLocalService(fab.Instala());
    ASSERT_TRUE(bus->Subscribe({"E"}, "s", true, Nada).ok());
    ASSERT_EQ(fab.pedidos_pubsub.size(), 1u);
    EXPECT_EQ(fab.pedidos_pubsub[0].arquivo_chave, c.esperado);
  }
}

// The rows fail in three ways: the builder returns an error, no builder is installed, or the cloud
// host's factory cannot reach an engine. The cause goes to the log, while Subscribe reports just
// that a provider is missing.
TEST(BarramentoRemoto, ProvidersThatCannotBeBuiltLeaveTheBusLocal) {
  struct Caso {
    const char* nome;
    const char* yaml;
    bool fabrica;  // false: the terminal's bus, which installs none
    const char* linha;
    const char* erro;
  };
  const char* kTemporal = "message_broker:\n  temporal:\n    enabled: true\n    host: motor:7233\n";
  for (const Caso& c : {
           Caso{"pubsub falha", kPubSub, true, "EventBus: erro ao inicializar Pub/Sub provider",
                "erro ao criar cliente Pub/Sub: conexão recusada"},
           Caso{"pubsub no terminal", kPubSub, false,
                "EventBus: erro ao inicializar Pub/Sub provider",
                "erro ao criar cliente Pub/Sub: "},
           Caso{"temporal no terminal", kTemporal, false,
                "EventBus: erro ao inicializar Temporal provider",
                "erro ao conectar ao Temporal (motor:7233): "},
           Caso{"temporal da nuvem", kTemporal, true,
                "EventBus: erro ao inicializar Temporal provider",
                "erro ao conectar ao Temporal (motor:7233): "},
       }) {
    SCOPED_TRACE(c.nome);
    Ambiente amb;
    amb.Config(c.yaml);
    Fabrica fab;
    // Matters to the first row alone; the others do not use this object's builders.
    fab.falha = Error("erro ao criar cliente Pub/Sub: conexão recusada");
    RemoteFactory f = c.fabrica ? fab.Instala() : RemoteFactory{};
    // The cloud host's own factory: its engine has no wire client here.
    if (std::string(c.nome) == "temporal da nuvem") f = FabricaDaNuvem();
    auto bus = NewLocalService(f);
    amb.Set("ENV", "prod");
    absl::Status st = bus->Subscribe({"EVT_R1", "EVT_R2"}, "s", false, Nada);
    // Two events were asked for and the error names the first, EVT_R1.
    EXPECT_EQ(st.message(), "evento 'EVT_R1' requer provider remoto mas nenhum foi configurado");
    EXPECT_FALSE(bus->Remote().configured);
    const std::string log = amb.Log();
    size_t at = log.find(c.linha);
    ASSERT_NE(at, std::string::npos) << log;
    // Searching from the row's own line onward keeps an error logged earlier from satisfying the
    // check. Expected texts that end in ": " pin down the prefix and leave the cause open.
    EXPECT_NE(log.find(std::string("error=\"") + c.erro, at), std::string::npos) << log;

    // In "dev" the same ask falls back to local delivery, one line each.
    amb.Set("ENV", "dev");
    // Atomic because the handler may run on another thread. The bus that refused this subscription
    // in "prod" now accepts it, so ENV counts at the time of each Subscribe and is not fixed when
    // the bus is built.
    std::atomic<int> chamadas{0};
    ASSERT_TRUE(bus->Subscribe({"EVT_R1", "EVT_R2"}, "s", false,
                               [&](const Context&, const Message&) {
                                 ++chamadas;
                                 return absl::OkStatus();
                               })
                    .ok());
    bus->Publish(Background(), "EVT_R1", Payload::Bytes("{}"));
    bus->WaitIdle();
    // Both events have a subscriber but just EVT_R1 is published, hence one call. WaitIdle must
    // come first, or the count could be read before delivery.
    EXPECT_EQ(chamadas.load(), 1);
  }
}

TEST(BarramentoRemoto, TheEngineIsBuiltFromItsKeys) {
  Ambiente amb;
  amb.Config(
      "message_broker:\n  temporal:\n    enabled: true\n    host: motor:7233\n    namespace: ns1\n"
      "    task_queue: fila1\n");
  Fabrica fab;
  auto bus = NewLocalService(fab.Instala());
  ASSERT_TRUE(bus->Subscribe({"E"}, "s", true, Nada).ok());
  // The recorded request is host, namespace and task queue joined by "|", so a swapped argument
  // would show here.
  EXPECT_EQ(fab.pedidos_temporal, std::vector<std::string>{"motor:7233|ns1|fila1"});
  EXPECT_TRUE(bus->Remote().configured);
  EXPECT_FALSE(bus->Remote().push_mode);
  EXPECT_NE(amb.Log().find("EventBus: provider remoto Temporal configurado"), std::string::npos);
}

// With a pull provider in "prod", remote subscriptions reach the provider in worker mode and are
// skipped otherwise; in "dev", or with push, they reach it without that mode. Publishing goes to
// the provider in all the rows.
TEST(BarramentoRemoto, RoutesWithARemoteBus) {
  struct Caso {
    const char* nome;
    bool push;
    const char* env;
    const char* app_mode;
    bool assina_remoto;
  };
  for (const Caso& c :
       {Caso{"pull fora do worker", false, "prod", "", false},
        Caso{"pull no worker", false, "prod", "worker", true},
        Caso{"pull em dev", false, "dev", "", true}, Caso{"push", true, "prod", "", true}}) {
    SCOPED_TRACE(c.nome);
    Ambiente amb;
    amb.Config(kPubSub);
    amb.Set("ENV", c.env);
    amb.Set("APP_MODE", c.app_mode);
    Fabrica fab;
    fab.push = c.push;
    auto bus = NewLocalService(fab.Instala());
    // The level is shared by the whole process, so the earlier state is kept and put back once the
    // log has been read. Debug is turned on so that lines of that level reach the file searched
    // below.
    const bool debug = log::Enabled(log::Level::kDebug);
    log::SetLevel(log::Level::kDebug);
    std::atomic<int> locais{0};
    auto local = [&](const Context&, const Message&) {
      ++locais;
      return absl::OkStatus();
    };
    // One local and one remote subscription of the same event.
    ASSERT_TRUE(bus->Subscribe({"EVT_MISTO"}, "local", true, local).ok());
    // This returns OK even in the row that skips remote subscriptions, and EVT_MISTO still counts
    // as a remote event when it is published.
    ASSERT_TRUE(bus->Subscribe({"EVT_MISTO"}, "ModuloVendas", false, Nada).ok());
    // An event only a remote subscription asked for is heard: publishers
    // that skip what nobody hears (the CRUD servers) still send it.
    ASSERT_TRUE(bus->Subscribe({"EVT_SO_REMOTO"}, "Trabalhador", false, Nada).ok());
    EXPECT_TRUE(bus->HasSubscribers("EVT_SO_REMOTO"));
    EXPECT_FALSE(bus->HasSubscribers("EVT_LOCAL"));
    bus->Publish(Background(), "EVT_MISTO", Payload::Json({{"id", 7}}));
    // An event nobody marked remote stays local.
    bus->Publish(Background(), "EVT_LOCAL", Payload::Json({{"id", 8}}));
    bus->WaitIdle();
    // The remote publish may land after WaitIdle returns, so the list is polled every 5 ms for up
    // to 5 s. On timeout the loop just ends and the comparison below fails on an empty list.
    auto deadline = absl::Now() + absl::Seconds(5);
    while (fab.remoto->Publicados().empty() && absl::Now() < deadline) {
      absl::SleepFor(absl::Milliseconds(5));
    }
    // Comparing the whole list also shows that EVT_LOCAL did not reach the provider.
    EXPECT_EQ(fab.remoto->Publicados(), std::vector<std::string>{"EVT_MISTO {\"id\":7}"});
    EXPECT_EQ(locais.load(), 0) << "published only remotely";
    const std::vector<std::string> assinados =
        c.assina_remoto
            ? std::vector<std::string>{"EVT_MISTO/ModuloVendas", "EVT_SO_REMOTO/Trabalhador"}
            : std::vector<std::string>{};
    EXPECT_EQ(fab.remoto->Assinados(), assinados);
    const std::string log = amb.Log();
    if (!debug) log::SetLevel(log::Level::kInfo);
    EXPECT_NE(log.find("EventBus: publicando no REMOTE event=EVT_MISTO"), std::string::npos);
    if (!c.assina_remoto) {
      EXPECT_NE(log.find("EventBus: ignorando subscribe remoto (não está em modo WORKER)"),
                std::string::npos)
          << log;
    }
  }
}

TEST(BarramentoRemoto, ARefusedRemoteSubscriptionIsAnInvalidArgument) {
  Ambiente amb;
  amb.Config(kPubSub);
  // Outside worker mode a pull provider in "prod" is not asked to subscribe, so the refusal would
  // not be met.
  amb.Set("APP_MODE", "worker");
  amb.Set("ENV", "prod");
  Fabrica fab;
  fab.remoto->recusa_ = "EVT_B";
  auto bus = NewLocalService(fab.Instala());
  absl::Status st = bus->Subscribe({"EVT_A", "EVT_B", "EVT_C"}, "s", false, Nada);
  EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(st.message(), "Erro ao inscrever no evento: tópico indisponível");
  // Events are taken in order and the first refusal ends the call: EVT_A stays subscribed at the
  // provider, EVT_B fails and EVT_C is not tried.
  EXPECT_EQ(fab.remoto->Assinados(), std::vector<std::string>{"EVT_A/s"});
}

TEST(BarramentoRemoto, HostDoEndpoint) {
  struct Caso {
    const char* url;
    const char* host;
  };
  for (const Caso& c :
       {Caso{" https://a-1.us.run.app/push ", "a-1.us.run.app"},
        Caso{"http://127.0.0.1:8080/x?y", "127.0.0.1:8080"},
        Caso{"https://u:p@h.example:443", "h.example:443"}, Caso{"", ""}, Caso{"não é url", ""}}) {
    EXPECT_EQ(HostDoEndpoint(c.url), c.host) << c.url;
  }
}

}  // namespace
}  // namespace dv::eventbus::teste_remoto
