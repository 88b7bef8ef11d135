// The cloud edition's second remote provider of the event bus, over a
// workflow engine: each publish starts one run of "EventBusWorkflow" on the
// task queue; a worker of a subscribing process takes it and runs the
// activity "ProcessEventActivity", which calls that process's subscribers of
// the event. The engine repeats the activity when a subscriber fails.
//
// The engine is reached through the narrow interface below (start a run; a
// worker with one workflow and one activity); its wire client is not part of
// this build.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/eventbus/eventbus.h"

namespace dv::eventbus {

inline constexpr char kWorkflowDoBarramento[] = "EventBusWorkflow";
inline constexpr char kAtividadeDoBarramento[] = "ProcessEventActivity";

// How the engine runs an activity and repeats it.
struct OpcoesDaAtividade {
  absl::Duration start_to_close = absl::ZeroDuration();
  absl::Duration intervalo_inicial = absl::ZeroDuration();
  double coeficiente = 0;
  absl::Duration intervalo_maximo = absl::ZeroDuration();
  int tentativas = 0;  // the first run included
};

// The activity options of the bus's workflow.
OpcoesDaAtividade OpcoesDoBarramento();

// Inside a run: what a workflow body may ask of the engine.
class ContextoDeWorkflow {
 public:
  virtual ~ContextoDeWorkflow() = default;
  // Runs the activity under the options and waits for its last attempt.
  virtual absl::Status ExecutaAtividade(const OpcoesDaAtividade& opcoes, const std::string& tipo,
                                        const std::string& argumento) = 0;
};

using Workflow = std::function<absl::Status(ContextoDeWorkflow&, const std::string& argumento)>;
using Atividade = std::function<absl::Status(const Context&, const std::string& argumento)>;

class TrabalhadorDoMotor {
 public:
  virtual ~TrabalhadorDoMotor() = default;
  virtual void RegistraWorkflow(const std::string& tipo, Workflow fn) = 0;
  virtual void RegistraAtividade(const std::string& tipo, Atividade fn) = 0;
  // Polls the task queue until Para (or the process's interrupt).
  virtual absl::Status Executa() = 0;
  virtual void Para() = 0;
};

class MotorDeWorkflow {
 public:
  virtual ~MotorDeWorkflow() = default;
  // Starts a run without waiting for it; the argument travels as JSON.
  virtual absl::Status IniciaWorkflow(const Context& ctx, const std::string& tipo,
                                      const std::string& id, const std::string& fila,
                                      const std::string& argumento) = 0;
  virtual absl::StatusOr<std::unique_ptr<TrabalhadorDoMotor>> NovoTrabalhador(
      const std::string& fila) = 0;
  virtual void Fecha() = 0;
};

// Opens a client of the engine at host:port in the namespace.
using ConectaMotor = std::function<absl::StatusOr<std::shared_ptr<MotorDeWorkflow>>(
    const std::string& host, const std::string& ns)>;

class TemporalProvider : public EventProvider {
 public:
  TemporalProvider(std::shared_ptr<MotorDeWorkflow> client, std::string ns, std::string task_queue);
  ~TemporalProvider() override;

  absl::Status Publish(const Context& ctx, const std::string& event, const Payload& payload,
                       std::shared_ptr<const Attributes> attributes) override;
  absl::Status Subscribe(const std::string& event, const std::string& subscriber,
                         Handler handler) override;
  // Stops the worker and closes the client. The bus never calls it.
  void Close();

  const std::string& task_queue() const { return task_queue_; }
  const std::string& ns() const { return namespace_; }

 private:
  struct SubscriberEntry {
    std::string name;
    Handler callback;
  };
  void EnsureWorkerStarted();
  absl::Status EventWorkflow(ContextoDeWorkflow& wf, const std::string& payload);
  absl::Status ProcessEventActivity(const Context& ctx, const std::string& payload);
  void StopWorker();

  std::shared_ptr<MotorDeWorkflow> client_;
  std::string task_queue_;
  std::string namespace_;
  std::shared_mutex mu_;
  std::map<std::string, std::vector<SubscriberEntry>> subscribers_;
  std::unique_ptr<TrabalhadorDoMotor> worker_;
  bool started_ = false;
  std::thread worker_thread_;
};

// Connects through `conecta` (empty: this build has no engine client, which
// fails like an engine that does not answer).
absl::StatusOr<std::shared_ptr<TemporalProvider>> NewTemporalProvider(std::string host,
                                                                      std::string ns,
                                                                      std::string task_queue,
                                                                      ConectaMotor conecta);

// The single argument of the workflow and of the activity, as JSON
// {"event_name", "data" (base64), "attributes" (null when absent)}.
std::string CodificaPayloadDoEvento(const std::string& event, const std::string& data,
                                    const Attributes* attributes);
struct PayloadDoEvento {
  std::string event_name;
  std::string data;
  std::shared_ptr<const Attributes> attributes;
};
absl::StatusOr<PayloadDoEvento> DecodificaPayloadDoEvento(const std::string& json);

}  // namespace dv::eventbus
