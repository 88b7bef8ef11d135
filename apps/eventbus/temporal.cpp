/*
 * Carries bus events through workflow runs. Publish packs an event into one JSON argument and
 * starts a run; the worker's workflow hands that argument unchanged to an activity, which unpacks
 * it and calls the subscribers registered in its own process. The two ends share just the task
 * queue and the JSON form, so encoder and decoder must change together. Subscribe starts the
 * worker thread when none has been started, and mu_ guards both the subscriber table and the
 * worker's state.
 */
#include "apps/eventbus/temporal.h"

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "base/errors.h"
#include "base/log.h"
#include "nlohmann/json.hpp"

namespace dv::eventbus {

using json = nlohmann::json;

// Three attempts mean at most two waits: 1 s, then 1 s * 2.0 = 2 s. The 60 s ceiling would matter
// only with more attempts.
OpcoesDaAtividade OpcoesDoBarramento() {
  OpcoesDaAtividade o;
  o.start_to_close = absl::Minutes(30);
  o.intervalo_inicial = absl::Seconds(1);
  o.coeficiente = 2.0;
  o.intervalo_maximo = absl::Seconds(60);
  o.tentativas = 3;
  return o;
}

// The data is base64 because it may hold bytes that are not UTF-8, which dump rejects by throwing;
// "{}" travels as "e30=". Absent attributes become null and an empty map becomes {}, a difference
// the decoder preserves.
std::string CodificaPayloadDoEvento(const std::string& event, const std::string& data,
                                    const Attributes* attributes) {
  json attrs = nullptr;
  if (attributes) {
    attrs = json::object();
    for (const auto& [k, v] : *attributes) attrs[k] = v;
  }
  return json{{"event_name", event}, {"data", absl::Base64Escape(data)}, {"attributes", attrs}}
      .dump();
}

// Rejects text that is not a JSON object and data that is not base64. A missing or non-string
// event_name or data just leaves its field empty, and attribute values that are not strings are
// dropped.
absl::StatusOr<PayloadDoEvento> DecodificaPayloadDoEvento(const std::string& text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Error("argumento do evento ilegível");
  PayloadDoEvento p;
  if (j.contains("event_name") && j["event_name"].is_string()) p.event_name = j["event_name"];
  if (j.contains("data") && j["data"].is_string() &&
      !absl::Base64Unescape(j["data"].get<std::string>(), &p.data)) {
    return Error("argumento do evento ilegível: data não é base64");
  }
  if (j.contains("attributes") && j["attributes"].is_object()) {
    auto attrs = std::make_shared<Attributes>();
    for (const auto& [k, v] : j["attributes"].items()) {
      if (v.is_string()) (*attrs)[k] = v.get<std::string>();
    }
    p.attributes = std::move(attrs);
  }
  return p;
}

absl::StatusOr<std::shared_ptr<TemporalProvider>> NewTemporalProvider(std::string host,
                                                                      std::string ns,
                                                                      std::string task_queue,
                                                                      ConectaMotor conecta) {
  // Filled in before connecting, so the client and the provider use the same namespace.
  if (ns.empty()) ns = "default";
  absl::StatusOr<std::shared_ptr<MotorDeWorkflow>> client =
      conecta ? conecta(host, ns)
              : absl::StatusOr<std::shared_ptr<MotorDeWorkflow>>(
                    Error("cliente do motor de workflow não disponível neste programa"));
  // An OK result holding a null pointer is turned into an error, because the provider uses client_
  // without checking it.
  if (client.ok() && !*client) client = Error("cliente vazio");
  if (!client.ok()) return Wrapf(client.status(), "erro ao conectar ao Temporal (%s)", host);
  log::Info("Temporal provider conectado", {{"host", host}, {"namespace", ns}});
  if (task_queue.empty()) task_queue = "orvantel-events";
  return std::make_shared<TemporalProvider>(std::move(*client), std::move(ns),
                                            std::move(task_queue));
}

TemporalProvider::TemporalProvider(std::shared_ptr<MotorDeWorkflow> client, std::string ns,
                                   std::string task_queue)
    : client_(std::move(client)), task_queue_(std::move(task_queue)), namespace_(std::move(ns)) {}

// The thread must be joined before the members go: its callbacks use this object, and destroying a
// joinable std::thread ends the process.
TemporalProvider::~TemporalProvider() { StopWorker(); }

absl::Status TemporalProvider::Publish(const Context& ctx, const std::string& event,
                                       const Payload& payload,
                                       std::shared_ptr<const Attributes> attributes) {
  auto data = payload.Encode();
  if (!data.ok()) return Wrap(data.status(), "erro ao serializar mensagem");
  // The nanosecond stamp tells apart runs of the same event. Success below means the run was
  // started; a subscriber's failure does not come back to the publisher.
  const std::string id = absl::StrCat("event_", event, "_", absl::ToUnixNanos(absl::Now()));
  absl::Status st =
      client_->IniciaWorkflow(ctx, kWorkflowDoBarramento, id, task_queue_,
                              CodificaPayloadDoEvento(event, *data, attributes.get()));
  if (!st.ok()) return Wrapf(st, "erro ao iniciar workflow para evento '%s'", event);
  return absl::OkStatus();
}

absl::Status TemporalProvider::Subscribe(const std::string& event, const std::string& subscriber,
                                         Handler handler) {
  {
    // The lock ends with this block because EnsureWorkerStarted takes the same non-recursive
    // mutex. The entry goes in first, so a new worker already finds it.
    std::unique_lock lock(mu_);
    subscribers_[event].push_back({subscriber, std::move(handler)});
  }
  EnsureWorkerStarted();
  return absl::OkStatus();
}

void TemporalProvider::EnsureWorkerStarted() {
  std::unique_lock lock(mu_);
  if (started_) return;
  auto worker = client_->NovoTrabalhador(task_queue_);
  // The failure is logged and not returned to Subscribe; started_ stays false, so the next
  // Subscribe tries again.
  if (!worker.ok()) {
    log::Error("Temporal worker encerrado com erro", {log::Err(worker.status())});
    return;
  }
  (*worker)->RegistraWorkflow(
      kWorkflowDoBarramento,
      [this](ContextoDeWorkflow& wf, const std::string& arg) { return EventWorkflow(wf, arg); });
  (*worker)->RegistraAtividade(kAtividadeDoBarramento,
                               [this](const Context& ctx, const std::string& arg) {
                                 return ProcessEventActivity(ctx, arg);
                               });
  worker_ = std::move(*worker);
  // The thread works through a plain pointer, so worker_ must stay alive until the join in
  // StopWorker.
  TrabalhadorDoMotor* w = worker_.get();
  worker_thread_ = std::thread([w] {
    absl::Status st = w->Executa();
    if (!st.ok()) log::Error("Temporal worker encerrado com erro", {log::Err(st)});
  });
  started_ = true;
  log::Info("Temporal worker iniciado", {{"task_queue", task_queue_}});
}

absl::Status TemporalProvider::EventWorkflow(ContextoDeWorkflow& wf, const std::string& payload) {
  return wf.ExecutaAtividade(OpcoesDoBarramento(), kAtividadeDoBarramento, payload);
}

absl::Status TemporalProvider::ProcessEventActivity(const Context& ctx,
                                                    const std::string& payload) {
  auto p = DecodificaPayloadDoEvento(payload);
  if (!p.ok()) return p.status();
  std::vector<SubscriberEntry> subs;
  {
    // The entries are copied so the callbacks run without the lock; one that subscribes in turn
    // would otherwise block on it.
    std::shared_lock lock(mu_);
    if (auto it = subscribers_.find(p->event_name); it != subscribers_.end()) subs = it->second;
  }
  if (subs.empty()) {
    // Reported as success, so the engine does not repeat an event nobody here listens to.
    log::Warn("Temporal: nenhum subscriber para o evento", {{"event", p->event_name}});
    return absl::OkStatus();
  }
  // The first failure ends the loop and a repeat starts again from the first entry. With A and B
  // subscribed and B failing on three attempts, A is called three times, so handlers must tolerate
  // duplicates.
  for (const auto& s : subs) {
    Message m;
    m.EventName = p->event_name;
    m.Data = p->data;
    m.attributes = p->attributes;
    // Acknowledging does nothing here; the returned status decides whether the engine repeats the
    // activity.
    m.SetAckFunc([] {});
    absl::Status st;
    try {
      st = s.callback(ctx, m);
    } catch (const std::exception& e) {
      st = Error(absl::StrCat("panic: ", e.what()));
    }
    if (!st.ok()) {
      log::Error("Temporal: erro ao processar evento",
                 {log::Err(st), {"event", p->event_name}, {"subscriber", s.name}});
      return st;
    }
  }
  return absl::OkStatus();
}

void TemporalProvider::StopWorker() {
  std::unique_lock lock(mu_);
  if (worker_) worker_->Para();
  if (worker_thread_.joinable()) {
    // Released for the join, since an activity still running needs mu_ to finish and would
    // otherwise deadlock with this thread. A later call finds no worker and nothing to join, so
    // Close followed by the destructor works.
    lock.unlock();
    worker_thread_.join();
    lock.lock();
  }
  worker_.reset();
}

void TemporalProvider::Close() {
  // The worker came from the client, so it is stopped before the client is closed.
  StopWorker();
  client_->Fecha();
  log::Info("Temporal provider encerrado");
}

}  // namespace dv::eventbus
