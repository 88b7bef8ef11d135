// The event bus: named events from the services that change data to the
// services that react. Delivery is in-process; a cloud host may add a remote
// provider (see RemoteFactory), which the terminal never has. Publishing never waits for
// subscribers and never fails; each publish is delivered on a small shared pool (never a thread per
// publish), its subscribers one after another in registration order. An event published inside a
// store transaction is handed to the pool when the outermost transaction commits, and dropped when
// it rolls back: a subscriber never hears of a write that did not happen.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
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

// ---- remote providers ----------------------------------------------------------

// What the loader hands the Pub/Sub builder, from message_broker.pubsub.
struct PubSubSettings {
  std::string projeto;
  std::string arquivo_chave;  // resolved against TAVIMORE_ROOT; empty: the environment's
  std::string push_endpoint;
  std::string push_conta;
  absl::Duration ack_deadline = absl::ZeroDuration();
};

// The handlers a push delivery of an event reaches: those its subscription
// (its full name, "projects/p/subscriptions/s") was made with.
using PushHandlerLookup =
    std::function<std::vector<Handler>(const std::string& event, const std::string& subscription)>;

// A built Pub/Sub provider and what the push receiver needs of it.
struct PubSubBuilt {
  std::shared_ptr<EventProvider> provider;
  bool push = false;
  absl::StatusOr<std::string> push_account = std::string();
  PushHandlerLookup push_handlers;
};

// What a push delivery's token must carry (kept for the push receiver).
struct ProducerOIDC {
  std::string Mode;
  std::string Audience;
  std::string Account;
};

// The remote providers a host can build. The cloud host installs both; the
// terminal none, so a configured provider there only logs the loader's error.
struct RemoteFactory {
  std::function<absl::StatusOr<PubSubBuilt>(const PubSubSettings&)> pubsub;
  std::function<absl::StatusOr<std::shared_ptr<EventProvider>>(
      const std::string& host, const std::string& ns, const std::string& task_queue)>
      temporal;
  // The secret store the loader reads the configuration from when
  // CONFIG_SECRET names a secret (none: such a read fails).
  std::function<absl::StatusOr<std::string>(const std::string& name)> secrets;
};

// The remote bus's state after the loader ran (push mode, the push host,
// the token the receiver expects and the handlers pushes reach).
struct RemoteState {
  bool configured = false;
  bool push_mode = false;
  std::string push_host;
  ProducerOIDC producer_oidc;
  PushHandlerLookup push_handlers;  // empty outside push mode
};

// Host and port of an address, blanks trimmed; empty when it does not parse.
std::string HostDoEndpoint(std::string_view url);

class DeliveryPool;

// One bus: the handlers of this process's services over a provider, and the
// few threads that deliver to them. Built once at start-up and handed to each
// publisher and subscriber; nothing reaches it any other way.
class Service {
 public:
  explicit Service(std::shared_ptr<EventProvider> provider, RemoteFactory remote = {});
  // Delivers what was already handed to the pool, then stops it; events whose
  // transaction commits later are dropped.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Whether anything listens to `event` (here, or remotely once a remote
  // subscription marked it): what nobody hears need not be encoded (Publish
  // drops it anyway).
  bool HasSubscribers(const std::string& event);
  // Hands the event to the provider on the delivery pool and returns at once;
  // inside a transaction, when the outermost one commits.
  void Publish(const Context& ctx, const std::string& event, Payload payload,
               std::optional<Attributes> attributes = std::nullopt);
  absl::Status Subscribe(const std::string& event, const std::string& subscriber, Handler handler);
  // Each event of the list; `local` false asks for a remote provider. The
  // first call loads the remote provider the configuration file names
  // (through the factory given at construction); without one, remote asks
  // fall back to local delivery in the environment "dev" (or when
  // EVENTBUS_LOCAL_DELIVERY is true) and fail elsewhere.
  absl::Status Subscribe(const std::vector<std::string>& events, const std::string& subscriber,
                         bool local, Handler handler);
  // Waits until every delivery handed to the pool so far has finished (tests).
  void WaitIdle();
  RemoteState Remote() const;

 private:
  void Deliver(const Context& ctx, const std::string& event, Payload payload,
               std::optional<Attributes> attributes);
  void InitRemoteFromConfig();

  std::mutex mu_;
  std::map<std::string, std::vector<Subscribers>> events_;
  std::shared_ptr<EventProvider> provider_;
  std::shared_ptr<DeliveryPool> pool_;
  RemoteFactory factory_;
  std::once_flag remote_once_;
  // Set once by the loader; the marks only grow.
  mutable std::shared_mutex remote_mu_;
  std::shared_ptr<Service> remote_;
  RemoteState remote_state_;
  std::set<std::string> remote_events_;
};

std::shared_ptr<Service> NewService(std::shared_ptr<EventProvider> provider,
                                    RemoteFactory remote = {});
// A bus delivering in this process, with the remote providers the factory
// builds (none by default: the terminal's).
std::shared_ptr<Service> NewLocalService(RemoteFactory remote = {});

// Environment switches.
bool EntregaLocalObrigatoria();
bool IsDevEnv();
bool IsWorkerMode();

}  // namespace dv::eventbus
