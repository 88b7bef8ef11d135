// The task scheduler: a service registers a handler per task name, then
// schedules named tasks with JSON data for a time. A due task runs at once in
// the caller's flow; a future one goes to the queue provider when one is set
// (the cloud's task queue, which posts it back to the dispatch route), else
// waits on the scheduler's one timer thread, in memory only. A task whose
// name has no handler is published on the event bus under that name.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/eventbus/eventbus.h"
#include "base/context.h"
#include "nlohmann/json.hpp"

namespace dv::scheduler {

struct Task {
  std::string Name;
  std::string Data;  // the data, already JSON
  std::map<std::string, std::string> Attributes;
  absl::Time ScheduleAt;
  // The caller's id: names the queued task; never serialised.
  std::string ID;
};

// {"name","data","attributes" (left out when empty),"schedule_at"}: the time
// in RFC 3339 with up to nine fractional digits and its zone offset.
absl::StatusOr<std::string> TaskJson(const Task& t, absl::TimeZone zona = absl::UTCTimeZone());
// The task a queue posts back: that JSON read again ("name" required, "data"
// any JSON, "attributes" texts, "schedule_at" optional). InvalidArgument
// naming what is wrong otherwise.
absl::StatusOr<Task> TaskFromJson(std::string_view json);

using HandlerFunc = std::function<absl::Status(const Context& ctx, std::string_view data)>;

// A queue that keeps future tasks.
class Provider {
 public:
  virtual ~Provider() = default;
  virtual absl::Status Schedule(const Context& ctx, const Task& t) = 0;
  virtual absl::Status Cancel(const Context& ctx, std::string_view id) = 0;
  virtual absl::Status Close() = 0;
};

// Trimmed; then every character but ASCII letters, digits, "-" and "_"
// becomes one "-" (a non-ASCII character counts once).
std::string SanitizeTaskID(std::string_view id);

class Scheduler {
 public:
  // bus: where tasks without a handler go (none: they are dropped).
  explicit Scheduler(std::shared_ptr<eventbus::Service> bus,
                     std::function<absl::Time()> agora = absl::Now);
  // Stop().
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  void Init(std::shared_ptr<Provider> provider);
  bool HasProvider() const;
  // A later registration of the same name replaces the earlier one.
  void RegisterHandler(const std::string& name, HandlerFunc handler);

  // A task with that id and no attributes. Nothing reaches the caller:
  // failures are logged and the task is lost.
  void ScheduleUnique(const Context& ctx, const std::string& id, const std::string& name,
                      const nlohmann::json& data, absl::Time when);
  void ScheduleTask(const Context& ctx, const std::string& id, const std::string& name,
                    const nlohmann::json& data, std::map<std::string, std::string> attributes,
                    absl::Time when);
  // Runs a due task: its handler, else the bus.
  absl::Status Dispatch(const Context& ctx, const Task& t);

  // Ends the timer thread and waits for a task it is running: tasks still
  // pending are dropped, later ones are refused. The terminal calls it
  // before its services and database go.
  void Stop();
  // Tasks waiting in memory.
  size_t Pendentes() const;

 private:
  struct Pendente {
    Task task;
    Context ctx;
  };
  void DispatchLocal(const Context& ctx, const Task& t);
  // Under mu_: the thread that fires the timers, started on first need.
  void GaranteThread();
  void Roda();

  std::shared_ptr<eventbus::Service> bus_;
  std::function<absl::Time()> agora_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<Provider> provider_;
  std::map<std::string, HandlerFunc> handlers_;
  // The timers by key: the task's id, or a key of its own when it has none.
  // One pending timer per id: a later scheduling replaces the earlier.
  std::map<std::string, Pendente> pendentes_;
  // Work for the thread that cannot wait for a time: queued schedulings.
  std::vector<std::function<void()>> trabalhos_;
  uint64_t semId_ = 0;
  bool parado_ = false;
  std::thread thread_;
};

}  // namespace dv::scheduler
