/*
 * Runs named tasks at their time, through a registered handler or else the event bus. ScheduleTask
 * decides the route: a due task runs in the caller's thread, while a future one becomes either a
 * job that calls the provider or a timer in memory. One background thread, started on first need,
 * runs both jobs and timers in Roda. The mutex mu_ guards the provider, handlers, jobs, timers and
 * stop flag, and is released before a handler or provider is called, so that these may call the
 * scheduler again. TaskJson and TaskFromJson are the two ends of a queued task's trip through the
 * provider.
 */
#include "apps/scheduler/scheduler.h"

#include "absl/strings/str_format.h"
#include "base/log.h"
#include "dao/crud.h"
#include "str/strings.h"

namespace dv::scheduler {

namespace {

std::string HoraDaTarefa(absl::Time t, absl::TimeZone zona) {
  std::string s = absl::FormatTime("%Y-%m-%d%ET%H:%M:%E*S%Ez", t, zona);
  // %Ez writes UTC as "+00:00", shortened here to "Z"; another offset, such as "-03:00", stays.
  if (s.size() >= 6 && s.compare(s.size() - 6, 6, "+00:00") == 0) s.replace(s.size() - 6, 6, "Z");
  return s;
}

}  // namespace

absl::StatusOr<std::string> TaskJson(const Task& t, absl::TimeZone zona) {
  // Data is embedded as a JSON value, not as a quoted string, so it must parse. Empty data is
  // written as null.
  auto data = nlohmann::json::parse(t.Data.empty() ? std::string("null") : t.Data, nullptr, false);
  if (data.is_discarded()) return absl::InvalidArgumentError("dados da tarefa não são JSON");
  nlohmann::ordered_json j;
  j["name"] = t.Name;
  j["data"] = data;
  if (!t.Attributes.empty()) j["attributes"] = t.Attributes;
  j["schedule_at"] = HoraDaTarefa(t.ScheduleAt, zona);
  // dump throws on text that is not valid UTF-8, which a name or an attribute may hold.
  try {
    return j.dump();
  } catch (const nlohmann::json::exception& e) {
    return absl::InvalidArgumentError(e.what());
  }
}

// The result has an empty ID, since the JSON does not carry it. Without "schedule_at" the time
// stays at absl::Time's default, the Unix epoch.
absl::StatusOr<Task> TaskFromJson(std::string_view json) {
  const auto j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    return absl::InvalidArgumentError("tarefa não é um objeto JSON");
  }
  Task t;
  const auto nome = j.find("name");
  if (nome == j.end() || !nome->is_string() || nome->get<std::string>().empty()) {
    return absl::InvalidArgumentError("tarefa sem nome");
  }
  t.Name = nome->get<std::string>();
  // A null leaves Data empty, the reverse of TaskJson, which writes empty data as null.
  if (const auto data = j.find("data"); data != j.end() && !data->is_null()) t.Data = data->dump();
  if (const auto atributos = j.find("attributes"); atributos != j.end() && !atributos->is_null()) {
    if (!atributos->is_object()) return absl::InvalidArgumentError("atributos da tarefa inválidos");
    for (const auto& [chave, valor] : atributos->items()) {
      if (!valor.is_string()) return absl::InvalidArgumentError("atributos da tarefa inválidos");
      t.Attributes[chave] = valor.get<std::string>();
    }
  }
  if (const auto quando = j.find("schedule_at"); quando != j.end() && !quando->is_null()) {
    std::string erro;
    if (!quando->is_string() ||
        !absl::ParseTime(absl::RFC3339_full, quando->get<std::string>(), &t.ScheduleAt, &erro)) {
      return absl::InvalidArgumentError("horário da tarefa inválido");
    }
  }
  return t;
}

// " ação 1 " gives "a--o-1": the ends are trimmed, "ç" and "ã" give one "-" each, and so does the
// space. Different ids can therefore give the same result, as "a b" and "a-b" do.
std::string SanitizeTaskID(std::string_view original) {
  const std::string id = str::TrimSpace(original);
  std::string out;
  for (size_t i = 0; i < id.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(id[i]);
    if (c >= 0x80) {
      // One "-" per character: skip its continuation bytes.
      while (i + 1 < id.size() && (static_cast<unsigned char>(id[i + 1]) & 0xC0) == 0x80) ++i;
      out += '-';
    } else if (std::isalnum(c) || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '-';
    }
  }
  return out;
}

Scheduler::Scheduler(std::shared_ptr<eventbus::Service> bus, std::function<absl::Time()> agora)
    : bus_(std::move(bus)), agora_(std::move(agora)) {}

Scheduler::~Scheduler() { Stop(); }

void Scheduler::Init(std::shared_ptr<Provider> provider) {
  std::lock_guard l(mu_);
  provider_ = std::move(provider);
}

bool Scheduler::HasProvider() const {
  std::lock_guard l(mu_);
  return provider_ != nullptr;
}

void Scheduler::RegisterHandler(const std::string& name, HandlerFunc handler) {
  std::lock_guard l(mu_);
  handlers_[name] = std::move(handler);
}

void Scheduler::ScheduleUnique(const Context& ctx, const std::string& id, const std::string& name,
                               const nlohmann::json& data, absl::Time when) {
  ScheduleTask(ctx, id, name, data, {}, when);
}

void Scheduler::ScheduleTask(const Context& ctx, const std::string& id, const std::string& name,
                             const nlohmann::json& data,
                             std::map<std::string, std::string> attributes, absl::Time when) {
  Task t;
  try {
    t.Data = data.dump();
  } catch (const nlohmann::json::exception& e) {
    log::Error(absl::StrFormat("Erro ao serializar dados da tarefa %s", name),
               {log::Err(e.what())});
    return;
  }
  t.ID = id;
  t.Name = name;
  t.Attributes = std::move(attributes);
  t.ScheduleAt = when;
  // A due task runs now, within the request (its transaction included); a
  // later one outlives it: neither its cancellation nor its transaction
  // (committed or rolled back by then) goes with it.
  const Context agora = ctx.WithoutCancel();
  Context tarefa = dao::WithoutTransaction(agora);

  // Held from the choice of route until the work is stored, so Stop cannot run between the test of
  // parado_ and the insertion.
  std::unique_lock l(mu_);
  if (provider_ && when > agora_()) {
    if (parado_) {
      log::Warn("agendador parado: tarefa descartada", {{"task_name", name}});
      return;
    }
    tarefa = tarefa.WithOutgoing(Metadata());
    // The job holds copies of the task and context and a share of the provider, so a later Init
    // does not affect it. The caller does not wait for the provider's network call.
    trabalhos_.push_back([provider = provider_, tarefa, t] {
      if (auto st = provider->Schedule(tarefa, t); !st.ok()) {
        log::Error("Erro ao agendar tarefa",
                   {log::Err(st),
                    {"task_name", t.Name},
                    {"schedule_at", HoraDaTarefa(t.ScheduleAt, absl::UTCTimeZone())}});
      }
    });
    GaranteThread();
    cv_.notify_all();
    return;
  }
  if (when <= agora_()) {
    // Dispatch locks mu_ itself, and the mutex is not recursive; the handler may also schedule
    // further tasks.
    l.unlock();
    DispatchLocal(agora, t);
    return;
  }
  if (parado_) {
    log::Warn("agendador parado: tarefa descartada", {{"task_name", name}});
    return;
  }
  log::Warn("Scheduler sem provider: tarefa agendada em memória, não sobrevive a restart",
            {{"task_name", name}, {"schedule_at", HoraDaTarefa(when, absl::UTCTimeZone())}});
  // Tasks without an id must not replace one another, so each gets its own key from a counter, set
  // apart from ordinary ids by a leading byte of value 1.
  const std::string chave = id.empty() ? "\x01" + std::to_string(++semId_) : id;
  pendentes_.insert_or_assign(chave, Pendente{std::move(t), std::move(tarefa)});
  GaranteThread();
  // The thread may be sleeping towards a later timer and must look again, as the new one may come
  // first.
  cv_.notify_all();
}

// The handler is copied under the lock and called without it. Its status goes back to the caller;
// the bus route gives OK, whether or not there is a bus.
absl::Status Scheduler::Dispatch(const Context& ctx, const Task& t) {
  HandlerFunc handler;
  {
    std::lock_guard l(mu_);
    if (auto it = handlers_.find(t.Name); it != handlers_.end()) handler = it->second;
  }
  if (handler) return handler(ctx, t.Data);
  log::Info(absl::StrFormat("Nenhum handler registrado para tarefa %s, despachando via EventBus",
                            t.Name));
  if (bus_) {
    bus_->Publish(
        ctx, t.Name, eventbus::Payload::Bytes(t.Data),
        t.Attributes.empty() ? std::nullopt : std::optional<eventbus::Attributes>(t.Attributes));
  }
  return absl::OkStatus();
}

void Scheduler::DispatchLocal(const Context& ctx, const Task& t) {
  if (auto st = Dispatch(ctx, t); !st.ok()) {
    log::Error("Erro ao executar tarefa agendada localmente",
               {log::Err(st), {"task_name", t.Name}});
  }
}

void Scheduler::Stop() {
  std::thread t;
  {
    std::lock_guard l(mu_);
    parado_ = true;
    pendentes_.clear();
    trabalhos_.clear();
    // Moving the thread out under the lock lets one call alone join it; a second Stop finds
    // nothing to join. The join comes after the unlock, because Roda needs mu_ to see parado_.
    t = std::move(thread_);
  }
  cv_.notify_all();
  if (!t.joinable()) return;
  // A handler that stops its own scheduler cannot wait for itself.
  if (t.get_id() == std::this_thread::get_id()) {
    t.detach();
    return;
  }
  t.join();
}

size_t Scheduler::Pendentes() const {
  std::lock_guard l(mu_);
  return pendentes_.size();
}

// A new thread first blocks on mu_ until the caller releases it, so it sees the work just stored.
void Scheduler::GaranteThread() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Roda(); });
}

// Jobs go before timers, one piece of work at a time; the state is read afresh after each, since
// it may change while the lock is released. A slow handler delays what follows it.
void Scheduler::Roda() {
  std::unique_lock l(mu_);
  while (!parado_) {
    if (!trabalhos_.empty()) {
      // Taken out of the list before the unlock, because other threads may append to it or Stop
      // may clear it meanwhile.
      auto trabalho = std::move(trabalhos_.front());
      trabalhos_.erase(trabalhos_.begin());
      l.unlock();
      trabalho();
      l.lock();
      continue;
    }
    // The earliest timer.
    auto proximo = pendentes_.end();
    // The map is ordered by key, not by time, so the earliest timer takes a full scan.
    for (auto it = pendentes_.begin(); it != pendentes_.end(); ++it) {
      if (proximo == pendentes_.end() ||
          it->second.task.ScheduleAt < proximo->second.task.ScheduleAt)
        proximo = it;
    }
    if (proximo == pendentes_.end()) {
      cv_.wait(l);
      continue;
    }
    const absl::Duration falta = proximo->second.task.ScheduleAt - agora_();
    if (falta > absl::ZeroDuration()) {
      // Waits are capped at 60 s and the clock is read again after each: a timer 150 s away waits
      // about 60, 60 and 30 s. An early wake-up only repeats the loop.
      cv_.wait_for(l, absl::ToChronoNanoseconds(std::min(falta, absl::Seconds(60))));
      continue;
    }
    Pendente p = std::move(proximo->second);
    // Erased before the handler runs: a handler that schedules its own id again adds a new entry,
    // which a later erase would remove.
    pendentes_.erase(proximo);
    l.unlock();
    DispatchLocal(p.ctx, p.task);
    l.lock();
  }
}

}  // namespace dv::scheduler
