// The in-process event bus: named events from the services that change data
// to the services that react. Publishing never waits for subscribers and
// never fails; each publish is delivered on a small shared pool (never a
// thread per publish), its subscribers one after another in registration
// order. An event published inside a store transaction is handed to the pool
// when the outermost transaction commits, and dropped when it rolls back: a
// subscriber never hears of a write that did not happen.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/context.h"
#include "google/protobuf/message.h"

namespace dv::eventbus {

using Attributes = std::map<std::string, std::string>;

// The event as a handler receives it.
struct Message {
  std::string EventName;
  std::string ServiceName;                       // no provider fills it
  std::string Data;                              // the payload's JSON
  std::shared_ptr<const Attributes> attributes;  // may be absent
  std::function<void()> ack;

  void Ack() const {
    if (ack) ack();
  }
  void SetAckFunc(std::function<void()> fn) { ack = std::move(fn); }
  const Attributes* Attrs() const { return attributes.get(); }
};

using Handler = std::function<absl::Status(const Context&, const Message&)>;

struct Subscribers {
  std::string Name;
  Handler Callback;
};

// What is published: bytes taken as they are (raw JSON), a schema record
// (encoded with its schema field names, empty fields left out), JSON, or
// bytes a function makes on the delivery pool, after the commit (so a
// writer does not encode inside its transaction what is only read later).
class Payload {
 public:
  using Encoder = std::function<absl::StatusOr<std::string>()>;
  static Payload Bytes(std::string raw);
  static Payload Proto(std::shared_ptr<const google::protobuf::Message> m);
  static Payload Json(nlohmann::json j);
  static Payload Lazy(Encoder encode);
  absl::StatusOr<std::string> Encode() const;
  // The payload as text for the log.
  std::string Describe() const;

 private:
  enum class Kind { kBytes, kProto, kJson, kLazy } kind_ = Kind::kBytes;
  std::string raw_;
  Encoder encode_;
  std::shared_ptr<const google::protobuf::Message> proto_;
  nlohmann::json json_;
};

class EventProvider {
 public:
  virtual ~EventProvider() = default;
  virtual absl::Status Publish(const Context& ctx, const std::string& event, const Payload& payload,
                               std::shared_ptr<const Attributes> attributes) = 0;
  virtual absl::Status Subscribe(const std::string& event, const std::string& subscriber,
                                 Handler handler) = 0;
};

class LocalProvider : public EventProvider {
 public:
  absl::Status Publish(const Context& ctx, const std::string& event, const Payload& payload,
                       std::shared_ptr<const Attributes> attributes) override;
  absl::Status Subscribe(const std::string& event, const std::string& subscriber,
                         Handler handler) override;

 private:
  std::shared_mutex mu_;
  std::map<std::string, std::vector<Subscribers>> events_;
};

std::shared_ptr<LocalProvider> NewLocalProvider();

class DeliveryPool;

// One bus: the handlers of this process's services over a provider, and the
// few threads that deliver to them. Built once at start-up and handed to each
// publisher and subscriber; nothing reaches it any other way.
class Service {
 public:
  explicit Service(std::shared_ptr<EventProvider> provider);
  // Delivers what was already handed to the pool, then stops it; events whose
  // transaction commits later are dropped.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Whether anything listens to `event`: what nobody hears need not be
  // encoded (Publish drops it anyway).
  bool HasSubscribers(const std::string& event);
  // Hands the event to the provider on the delivery pool and returns at once;
  // inside a transaction, when the outermost one commits.
  void Publish(const Context& ctx, const std::string& event, Payload payload,
               std::optional<Attributes> attributes = std::nullopt);
  absl::Status Subscribe(const std::string& event, const std::string& subscriber, Handler handler);
  // Each event of the list; `local` false asks for a remote provider, which
  // this program has only as the local one in the environment "dev" (or when
  // EVENTBUS_LOCAL_DELIVERY is true).
  absl::Status Subscribe(const std::vector<std::string>& events, const std::string& subscriber,
                         bool local, Handler handler);
  // Waits until every delivery handed to the pool so far has finished (tests).
  void WaitIdle();

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<Subscribers>> events_;
  std::shared_ptr<EventProvider> provider_;
  std::shared_ptr<DeliveryPool> pool_;
  std::once_flag remote_once_;
};

std::shared_ptr<Service> NewService(std::shared_ptr<EventProvider> provider);
// The bus of this program: local delivery only.
std::shared_ptr<Service> NewLocalService();

// Environment switches.
bool EntregaLocalObrigatoria();
bool IsDevEnv();
bool IsWorkerMode();

}  // namespace dv::eventbus
