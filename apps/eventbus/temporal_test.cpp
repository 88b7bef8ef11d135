// The workflow provider over an in-process engine that runs the workflow and
// repeats the activity by its options on a fake clock.
#include "apps/eventbus/temporal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/time/clock.h"
#include "base/log.h"
#include "base/testing/log_capture.h"
#include "nlohmann/json.hpp"

namespace dv::eventbus::teste_temporal {
namespace {

using json = nlohmann::json;

// One start request as the engine received it. The same record serves twice: as a queue entry that
// a worker consumes and as a lasting entry in `iniciadas` for the assertions.
struct Execucao {
  std::string tipo, id, fila, argumento;
};

// The engine's stand-in: runs wait in the queue until a worker of that queue
// polls; an activity is retried as its options say, the waits taken from the
// fake clock instead of slept.
class MotorDeTeste : public MotorDeWorkflow, public std::enable_shared_from_this<MotorDeTeste> {
 public:
  absl::Status IniciaWorkflow(const Context&, const std::string& tipo, const std::string& id,
                              const std::string& fila, const std::string& argumento) override {
    std::lock_guard lock(mu_);
    // A failure set by a test returns before anything is recorded, so a refused start leaves both
    // `iniciadas` and the queue as they were.
    if (!falha_ao_iniciar.ok()) return falha_ao_iniciar;
    iniciadas.push_back({tipo, id, fila, argumento});
    fila_.push_back({tipo, id, fila, argumento});
    // Idle workers and `Resultados` sleep on the same condition variable, so all are woken; waking
    // a single one could pick a waiter whose condition still does not hold.
    cv_.notify_all();
    return absl::OkStatus();
  }
  absl::StatusOr<std::unique_ptr<TrabalhadorDoMotor>> NovoTrabalhador(
      const std::string& fila) override;
  void Fecha() override { fechado = true; }

  // Waits until `n` runs have ended; their results in order.
  std::vector<absl::Status> Resultados(size_t n) {
    // Returns when `n` results exist or after ten seconds, whichever comes first, so callers check
    // the size. The list is cumulative: a second publish is awaited with 2, not 1.
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return resultados_.size() >= n; });
    return resultados_;
  }

  // Under mu_.
  std::mutex mu_;
  // Signals three changes: a run queued, a run ended and a worker told to stop.
  std::condition_variable cv_;
  std::deque<Execucao> fila_;
  std::vector<absl::Status> resultados_;
  std::vector<Execucao> iniciadas;
  // One entry per activity call, however many attempts that call makes.
  std::vector<OpcoesDaAtividade> opcoes_vistas;
  std::vector<absl::Duration> tentativas_em;  // fake time of each attempt
  // Moves only when `ExecutaAtividade` adds a retry wait, so the recorded attempt times are exact
  // and the test does not sleep.
  absl::Duration relogio = absl::ZeroDuration();
  absl::Status falha_ao_iniciar;
  int trabalhadores = 0;
  std::atomic<bool> fechado{false};
};

// Plays both the worker and the context handed to the workflow. `Executa` passes `*this` to the
// workflow function, whose activity call comes back to `ExecutaAtividade` on the same thread.
class TrabalhadorDeTeste : public TrabalhadorDoMotor, public ContextoDeWorkflow {
 public:
  TrabalhadorDeTeste(std::shared_ptr<MotorDeTeste> motor, std::string fila)
      : motor_(std::move(motor)), fila_(std::move(fila)) {}
  // The two maps have no lock of their own, so registrations must be finished before `Executa`
  // starts reading them on another thread.
  void RegistraWorkflow(const std::string& tipo, Workflow fn) override { workflows_[tipo] = fn; }
  void RegistraAtividade(const std::string& tipo, Atividade fn) override { atividades_[tipo] = fn; }
  absl::Status Executa() override {
    while (true) {
      Execucao e;
      {
        std::unique_lock lock(motor_->mu_);
        // The stop flag is part of the condition, so an idle worker can end with an empty queue.
        // It is tested first after waking: a stop wins over runs still queued, and those stay
        // there.
        motor_->cv_.wait(lock, [&] { return parar_ || !motor_->fila_.empty(); });
        if (parar_) return absl::OkStatus();
        e = motor_->fila_.front();
        motor_->fila_.pop_front();
      }
      // Runs outside the lock taken above. `ExecutaAtividade` locks the same non-recursive mutex,
      // so holding it here would deadlock the worker with itself.
      absl::Status st = workflows_.count(e.tipo)
                            ? workflows_[e.tipo](*this, e.argumento)
                            : absl::NotFoundError("workflow não registrado: " + e.tipo);
      std::lock_guard lock(motor_->mu_);
      motor_->resultados_.push_back(st);
      motor_->cv_.notify_all();
    }
  }
  void Para() override {
    std::lock_guard lock(motor_->mu_);
    // Set under the engine's mutex: a worker between testing its condition and falling asleep
    // would otherwise miss the change and wait on.
    parar_ = true;
    motor_->cv_.notify_all();
  }
  // Repeats the activity up to `o.tentativas` times and returns the status of the last attempt
  // made. An unregistered type fails at once, after its options were noted but without an attempt.
  absl::Status ExecutaAtividade(const OpcoesDaAtividade& o, const std::string& tipo,
                                const std::string& argumento) override {
    {
      std::lock_guard lock(motor_->mu_);
      motor_->opcoes_vistas.push_back(o);
    }
    auto it = atividades_.find(tipo);
    if (it == atividades_.end()) return absl::NotFoundError("atividade não registrada: " + tipo);
    absl::Duration intervalo = o.intervalo_inicial;
    absl::Status st;
    for (int tentativa = 1; tentativa <= o.tentativas; ++tentativa) {
      {
        std::lock_guard lock(motor_->mu_);
        motor_->tentativas_em.push_back(motor_->relogio);
      }
      // The mutex is free during the handler, so a subscriber may publish or take its time without
      // blocking the engine.
      st = it->second(Background(), argumento);
      // Leaves before the clock moves: neither a success nor the last failure is followed by a
      // wait.
      if (st.ok() || tentativa == o.tentativas) break;
      std::lock_guard lock(motor_->mu_);
      motor_->relogio += intervalo;
      // With 1 s, factor 2 and a 60 s ceiling the waits go 1, 2, 4, up to 32, and then 60 instead
      // of 64.
      intervalo = std::min(intervalo * o.coeficiente, o.intervalo_maximo);
    }
    return st;
  }

 private:
  std::shared_ptr<MotorDeTeste> motor_;
  std::string fila_;
  std::map<std::string, Workflow> workflows_;
  std::map<std::string, Atividade> atividades_;
  bool parar_ = false;  // under motor_->mu_
};

// Defined down here because it needs the complete `TrabalhadorDeTeste`. `shared_from_this`
// requires the engine to be owned by a `shared_ptr` already, as it is in `Conexao`.
absl::StatusOr<std::unique_ptr<TrabalhadorDoMotor>> MotorDeTeste::NovoTrabalhador(
    const std::string& fila) {
  {
    std::lock_guard lock(mu_);
    ++trabalhadores;
  }
  return std::make_unique<TrabalhadorDeTeste>(shared_from_this(), fila);
}

// Owns the engine of one test and hands the provider a connection function that yields it. The
// function captures `this`, so the tests declare the `Conexao` before the provider and it is
// destroyed after it.
struct Conexao {
  std::shared_ptr<MotorDeTeste> motor = std::make_shared<MotorDeTeste>();
  std::vector<std::string> pedidos;
  ConectaMotor Conecta() {
    return [this](const std::string& host,
                  const std::string& ns) -> absl::StatusOr<std::shared_ptr<MotorDeWorkflow>> {
      pedidos.push_back(host + "|" + ns);
      return std::shared_ptr<MotorDeWorkflow>(motor);
    };
  }
};

TEST(TemporalProvider, NamesDefaultsAndConnection) {
  struct Caso {
    const char* ns;
    const char* fila;
    const char* ns_esperado;
    const char* fila_esperada;
  };
  // Empty names take the defaults, given names pass unchanged.
  for (const Caso& c :
       {Caso{"", "", "default", "orvantel-events"}, Caso{"ns1", "fila1", "ns1", "fila1"}}) {
    Conexao con;
    auto p = NewTemporalProvider("motor:7233", c.ns, c.fila, con.Conecta());
    ASSERT_TRUE(p.ok()) << p.status();
    EXPECT_EQ((*p)->ns(), c.ns_esperado);
    EXPECT_EQ((*p)->task_queue(), c.fila_esperada);
    // Comparing the whole list proves one single connection, made with the resolved namespace and
    // not with the empty text that was passed.
    EXPECT_EQ(con.pedidos, std::vector<std::string>{std::string("motor:7233|") + c.ns_esperado});
  }
  auto recusa = NewTemporalProvider(
      "motor:7233", "", "",
      [](const std::string&,
         const std::string&) -> absl::StatusOr<std::shared_ptr<MotorDeWorkflow>> {
        return absl::UnavailableError("connection refused");
      });
  EXPECT_EQ(recusa.status().message(),
            "erro ao conectar ao Temporal (motor:7233): connection refused");
  // With no connection function the provider must still return an error carrying the address. The
  // rest of the text is left open, so only the prefix is compared.
  auto sem_cliente = NewTemporalProvider("motor:7233", "", "", nullptr);
  EXPECT_TRUE(absl::StartsWith(sem_cliente.status().message(),
                               "erro ao conectar ao Temporal (motor:7233): "))
      << sem_cliente.status();
}

TEST(TemporalProvider, PublishStartsOneRunWithTheEventAsItsArgument) {
  Conexao con;
  auto p = NewTemporalProvider("motor:7233", "", "", con.Conecta());
  ASSERT_TRUE(p.ok());
  auto attrs = std::make_shared<const Attributes>(Attributes{{"before_data", "{}"}, {"k", "v"}});
  ASSERT_TRUE(
      (*p)->Publish(Background(), "EVT_PEDIDO_UPDATE", Payload::Bytes("{\"id\":1}"), attrs).ok());
  // Nothing subscribes in this test, so no worker takes the runs and `iniciadas` can be read
  // without the lock.
  ASSERT_TRUE((*p)->Publish(Background(), "EVT_SEM_ATRIBUTOS", Payload::Bytes("[]"), nullptr).ok());
  ASSERT_EQ(con.motor->iniciadas.size(), 2u);
  const Execucao& e = con.motor->iniciadas[0];
  EXPECT_EQ(e.tipo, "EventBusWorkflow");
  EXPECT_EQ(e.fila, "orvantel-events");
  ASSERT_TRUE(absl::StartsWith(e.id, "event_EVT_PEDIDO_UPDATE_")) << e.id;
  int64_t nanos = 0;
  // `SimpleAtoi` refuses trailing characters, so the whole rest of the id after the event name has
  // to be a number.
  EXPECT_TRUE(
      absl::SimpleAtoi(e.id.substr(std::string("event_EVT_PEDIDO_UPDATE_").size()), &nanos));
  // The number is the publish time in nanoseconds, accepted within 60 s of now. Converting to
  // double costs some hundred nanoseconds at this size, nothing against that margin.
  EXPECT_NEAR(static_cast<double>(nanos), static_cast<double>(absl::ToUnixNanos(absl::Now())),
              60e9);
  // The attributes travel unchanged: no "eventName" is added.
  EXPECT_EQ(json::parse(e.argumento),
            json::parse(R"({"event_name":"EVT_PEDIDO_UPDATE","data":"eyJpZCI6MX0=",)"
                        R"("attributes":{"before_data":"{}","k":"v"}})"));
  // The payload travels in base64: the two bytes `[]` become `W10=`. A null attribute pointer
  // becomes JSON null, not an empty object.
  EXPECT_EQ(json::parse(con.motor->iniciadas[1].argumento),
            json::parse(R"({"event_name":"EVT_SEM_ATRIBUTOS","data":"W10=","attributes":null})"));

  // From here the engine refuses every start; the error must name the event and keep the engine's
  // reason.
  con.motor->falha_ao_iniciar = absl::UnavailableError("fila cheia");
  absl::Status st = (*p)->Publish(Background(), "EVT_X", Payload::Bytes("{}"), nullptr);
  EXPECT_EQ(st.message(), "erro ao iniciar workflow para evento 'EVT_X': fila cheia");
}

TEST(TemporalProvider, AFailingSubscriberIsRetriedByTheActivityOptions) {
  ::dv::testing::LogCapture log;
  Conexao con;
  auto p = NewTemporalProvider("motor:7233", "", "", con.Conecta());
  ASSERT_TRUE(p.ok());
  // The handlers run on the worker's thread while the test body reads `chamadas` on its own.
  std::mutex mu;
  std::vector<std::string> chamadas;
  // Read and then decremented by each call of b: 2 and 1 fail, 0 succeeds, so b fails exactly
  // twice.
  int falhas_de_b = 2;
  auto anota = [&](const std::string& quem, bool falha) {
    std::lock_guard lock(mu);
    chamadas.push_back(quem);
    return falha ? absl::InternalError("banco fora") : absl::OkStatus();
  };
  ASSERT_TRUE((*p)->Subscribe("EVT_A", "a",
                              [&](const Context&, const Message& m) {
                                EXPECT_EQ(m.Data, "{\"id\":1}");
                                EXPECT_EQ(m.EventName, "EVT_A");
                                return anota("a", false);
                              })
                  .ok());
  ASSERT_TRUE(
      (*p)->Subscribe("EVT_A", "b",
                      [&](const Context&, const Message&) { return anota("b", falhas_de_b-- > 0); })
          .ok());
  ASSERT_TRUE((*p)->Subscribe("EVT_A", "c",
                              [&](const Context&, const Message&) { return anota("c", false); })
                  .ok());
  ASSERT_TRUE((*p)->Publish(Background(), "EVT_A", Payload::Bytes("{\"id\":1}"), nullptr).ok());
  auto r = con.motor->Resultados(1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].ok()) << r[0];
  std::lock_guard lock(mu);
  // A failure ends the attempt, so c is not reached until b succeeds, and the next attempt starts
  // again from a. Subscriber a therefore sees the same event three times, which handlers have to
  // tolerate.
  EXPECT_EQ(chamadas, (std::vector<std::string>{"a", "b", "a", "b", "a", "b", "c"}));
  // The first attempt is at 0, the second after 1 s, the third after 2 s more, at 3 s.
  EXPECT_EQ(
      con.motor->tentativas_em,
      (std::vector<absl::Duration>{absl::ZeroDuration(), absl::Seconds(1), absl::Seconds(3)}));
  // All three attempts belong to one activity call, so the options were seen once.
  ASSERT_EQ(con.motor->opcoes_vistas.size(), 1u);
  const OpcoesDaAtividade& o = con.motor->opcoes_vistas[0];
  EXPECT_EQ(o.start_to_close, absl::Minutes(30));
  EXPECT_EQ(o.intervalo_inicial, absl::Seconds(1));
  EXPECT_EQ(o.coeficiente, 2.0);
  EXPECT_EQ(o.intervalo_maximo, absl::Seconds(60));
  EXPECT_EQ(o.tentativas, 3);
  // One line per failed attempt: two failures of b, none for the third attempt.
  EXPECT_EQ(log.Count("Temporal: erro ao processar evento"), 2u) << log.Text();
  EXPECT_EQ(con.motor->trabalhadores, 1) << "one worker for every subscription";
}

TEST(TemporalProvider, ARunFailsAfterItsThirdAttempt) {
  Conexao con;
  auto p = NewTemporalProvider("motor:7233", "", "", con.Conecta());
  ASSERT_TRUE(p.ok());
  // A plain int is enough: the worker writes it before storing the result under the engine's
  // mutex, and `Resultados` takes that mutex before the test reads it.
  int vezes = 0;
  ASSERT_TRUE((*p)->Subscribe("EVT_A", "sempre-falha",
                              [&](const Context&, const Message&) {
                                ++vezes;
                                return absl::InternalError("não");
                              })
                  .ok());
  ASSERT_TRUE((*p)->Publish(Background(), "EVT_A", Payload::Bytes("{}"), nullptr).ok());
  auto r = con.motor->Resultados(1);
  ASSERT_EQ(r.size(), 1u);
  // The handler's own message reaches the run's result unchanged after the attempts are used up.
  EXPECT_EQ(r[0].message(), "não");
  EXPECT_EQ(vezes, 3);
}

TEST(TemporalProvider, ARunWithoutSubscribersCompletesAfterOneWarning) {
  ::dv::testing::LogCapture log;
  Conexao con;
  auto p = NewTemporalProvider("motor:7233", "", "", con.Conecta());
  ASSERT_TRUE(p.ok());
  // The worker starts with the first subscription; a later one needs no
  // new worker, since the activity reads the list when it runs.
  ASSERT_TRUE((*p)->Subscribe("EVT_OUTRO", "x",
                              [](const Context&, const Message&) { return absl::OkStatus(); })
                  .ok());
  ASSERT_TRUE((*p)->Publish(Background(), "EVT_NINGUEM", Payload::Bytes("{}"), nullptr).ok());
  auto r = con.motor->Resultados(1);
  ASSERT_EQ(r.size(), 1u);
  // An event nobody listens to ends well; an error here would make the engine retry to no purpose.
  EXPECT_TRUE(r[0].ok());
  EXPECT_EQ(log.Count("Temporal: nenhum subscriber para o evento event=EVT_NINGUEM"), 1u)
      << log.Text();

  std::atomic<int> tarde{0};
  ASSERT_TRUE((*p)->Subscribe("EVT_NINGUEM", "tarde",
                              [&](const Context&, const Message&) {
                                ++tarde;
                                return absl::OkStatus();
                              })
                  .ok());
  ASSERT_TRUE((*p)->Publish(Background(), "EVT_NINGUEM", Payload::Bytes("{}"), nullptr).ok());
  // The count includes the first run, so two results mean that the second run has ended and
  // `tarde` is final.
  EXPECT_EQ(con.motor->Resultados(2).size(), 2u);
  EXPECT_EQ(tarde.load(), 1);
  EXPECT_EQ(con.motor->trabalhadores, 1);

  (*p)->Close();
  // Closing the provider must also close the engine connection it was given.
  EXPECT_TRUE(con.motor->fechado.load());
  EXPECT_EQ(log.Count("Temporal provider encerrado"), 1u);
}

}  // namespace
}  // namespace dv::eventbus::teste_temporal
