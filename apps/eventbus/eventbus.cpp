/*
 * Events are published by name and delivered on a small thread pool to the handlers subscribed to
 * them, in this process or through a remote provider. The first Subscribe that takes a list of
 * events loads the remote provider from the configuration; Publish then hands an event to it when
 * the event was subscribed remotely, and otherwise to the local provider. Inside a database
 * transaction the hand-over waits for the commit. Publish does not wait for the handlers, so their
 * failures reach the log and not the publisher.
 */
#include "apps/eventbus/eventbus.h"

#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <thread>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "apps/app/config/config.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/strings.h"
#include "db/sqlite.h"
#include "google/protobuf/util/json_util.h"
#include "grpc/status_errors.h"
#include "yaml-cpp/yaml.h"

namespace dv::eventbus {

// The delivery pool of one bus: a few threads shared by every publish. Each
// thread keeps the pool alive until it ends, and a commit may still hand it
// work after its bus is gone (held weakly there).
class DeliveryPool {
 public:
  // The threads hold the pool and the pool holds their handles, a cycle that lasts until Stop
  // makes Loop return. Dropping the returned pointer alone does not end the threads.
  static std::shared_ptr<DeliveryPool> Start(int n) {
    std::shared_ptr<DeliveryPool> pool(new DeliveryPool());
    for (int i = 0; i < n; ++i) pool->threads_.emplace_back([pool] { pool->Loop(); });
    return pool;
  }

  void Submit(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      // Work handed over after Stop is dropped, as when a transaction commits once its bus is
      // gone.
      if (stopping_) return;
      queue_.push_back(std::move(fn));
      ++pending_;
    }
    cv_.notify_one();
  }
  void WaitIdle() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return pending_ == 0; });
  }
  // Runs what is queued, then ends the threads. A delivery that drops the
  // last reference to the bus stops the pool from one of its own threads:
  // that thread is let go instead of joined, and ends the pool when it ends.
  void Stop() {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      stopping_ = true;
    }
    cv_.notify_all();
    // Joined without holding mu_, because the threads need it to take the remaining work and to
    // count it as done.
    for (auto& t : threads_) {
      if (t.get_id() == std::this_thread::get_id()) {
        t.detach();
      } else if (t.joinable()) {
        t.join();
      }
    }
  }

 private:
  DeliveryPool() = default;
  void Loop() {
    while (true) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        // Stopping does not end a thread while work is queued: the thread leaves when it wakes to
        // an empty queue, which the condition allows only after Stop.
        cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
      // Releases what the delivery captured before it is counted as done, and outside the lock,
      // since a destructor run here may call back into the pool, Stop included.
      fn = nullptr;
      {
        std::lock_guard lock(mu_);
        if (--pending_ == 0) idle_.notify_all();
      }
    }
  }
  std::mutex mu_;
  std::condition_variable cv_, idle_;
  std::deque<std::function<void()>> queue_;
  // Deliveries queued plus those running. An empty queue is not enough for WaitIdle, as the last
  // delivery may still be in progress.
  size_t pending_ = 0;
  bool stopping_ = false;
  // Filled by Start before the pool is handed out and read afterwards by Stop, so mu_ does not
  // cover it.
  std::vector<std::thread> threads_;
};

// ---- payload -----------------------------------------------------------------

Payload Payload::Bytes(std::string raw) {
  Payload p;
  p.kind_ = Kind::kBytes;
  p.raw_ = std::move(raw);
  return p;
}
Payload Payload::Proto(std::shared_ptr<const google::protobuf::Message> m) {
  Payload p;
  p.kind_ = Kind::kProto;
  p.proto_ = std::move(m);
  return p;
}
// The encoder is kept and runs at each Encode call, so what it captures must live as long as the
// payload and its copies.
Payload Payload::Lazy(Encoder encode) {
  Payload p;
  p.kind_ = Kind::kLazy;
  p.encode_ = std::move(encode);
  return p;
}
Payload Payload::Json(nlohmann::json j) {
  Payload p;
  p.kind_ = Kind::kJson;
  p.json_ = std::move(j);
  return p;
}

// Produces the text that subscribers receive. A null message or an empty encoder gives the JSON
// text null, not an error.
absl::StatusOr<std::string> Payload::Encode() const {
  switch (kind_) {
    case Kind::kBytes:
      return raw_;
    case Kind::kProto: {
      if (!proto_) return std::string("null");
      google::protobuf::util::JsonPrintOptions opts;
      // Writes the field names as the .proto declares them, serial_number instead of serialNumber.
      opts.preserve_proto_field_names = true;
      std::string out;
      auto st = google::protobuf::util::MessageToJsonString(*proto_, &out, opts);
      if (!st.ok()) return Error(std::string(st.message()));
      return out;
    }
    case Kind::kJson:
      try {
        // dump throws on strings that are not valid UTF-8; the exception becomes a status here.
        return json_.dump();
      } catch (const std::exception& e) {
        return Error(e.what());
      }
    case Kind::kLazy:
      if (!encode_) return std::string("null");
      return encode_();
  }
  return Error("payload desconhecido");
}

// For log lines: encodes again, and a payload that cannot be encoded shows as empty text.
std::string Payload::Describe() const {
  auto e = Encode();
  return e.ok() ? *e : "";
}

// ---- local provider ----------------------------------------------------------

std::shared_ptr<LocalProvider> NewLocalProvider() { return std::make_shared<LocalProvider>(); }

// Encodes once and calls the subscribers one after the other on the caller's thread. A failure
// does not stop the next ones: if A and C fail among A, B and C, all three run and the result
// joins two lines, "A: ..." and "C: ...".
absl::Status LocalProvider::Publish(const Context& ctx, const std::string& event,
                                    const Payload& payload,
                                    std::shared_ptr<const Attributes> attributes) {
  auto data = payload.Encode();
  if (!data.ok()) {
    log::Error(absl::StrCat("Erro ao publicar evento ", event, ": ",
                            std::string(data.status().message())));
    return data.status();
  }
  // The list is copied so that handlers run without the lock. A handler may then subscribe, which
  // takes the same lock exclusively; what it adds to this event is heard from the next publish on.
  std::vector<Subscribers> subs;
  {
    std::shared_lock lock(mu_);
    auto it = events_.find(event);
    if (it != events_.end()) subs = it->second;
  }
  std::vector<std::string> errors;
  for (const auto& s : subs) {
    Message msg;
    msg.EventName = event;
    msg.Data = *data;
    msg.attributes = attributes;
    absl::Status st;
    try {
      st = s.Callback(ctx, msg);
    } catch (const std::exception& e) {
      st = Error(absl::StrCat("panic: ", e.what()));
    }
    if (!st.ok()) {
      log::Error("Erro ao processar evento local",
                 {log::Err(st), {"event", event}, {"subscriber", s.Name}});
      errors.push_back(absl::StrCat(s.Name, ": ", std::string(st.message())));
    }
  }
  if (errors.empty()) return absl::OkStatus();
  return Error(absl::StrJoin(errors, "\n"));
}

absl::Status LocalProvider::Subscribe(const std::string& event, const std::string& subscriber,
                                      Handler handler) {
  std::unique_lock lock(mu_);
  events_[event].push_back({subscriber, std::move(handler)});
  return absl::OkStatus();
}

// ---- service -------------------------------------------------------------------

std::shared_ptr<Service> NewService(std::shared_ptr<EventProvider> provider, RemoteFactory remote) {
  return std::make_shared<Service>(std::move(provider), std::move(remote));
}

std::shared_ptr<Service> NewLocalService(RemoteFactory remote) {
  return NewService(NewLocalProvider(), std::move(remote));
}

// The factory is only stored here. It is used when the first Subscribe with a list of events loads
// the configuration.
Service::Service(std::shared_ptr<EventProvider> provider, RemoteFactory remote)
    : provider_(std::move(provider)), pool_(DeliveryPool::Start(4)), factory_(std::move(remote)) {}

// Deliveries already queued still run before the pool ends. They hold the provider themselves and
// do not touch this object.
Service::~Service() { pool_->Stop(); }

bool Service::HasSubscribers(const std::string& event) {
  {
    // A remote subscription (made here or in another process) hears it.
    std::shared_lock lock(remote_mu_);
    if (remote_ && remote_events_.count(event)) return true;
  }
  std::lock_guard lock(mu_);
  return events_.count(event) > 0;
}

void Service::WaitIdle() { pool_->WaitIdle(); }

// The remote provider takes precedence: an event sent there is not also published to the local
// one. The pointer is copied under the lock and used after it is released.
void Service::Publish(const Context& ctx, const std::string& event, Payload payload,
                      std::optional<Attributes> attributes) {
  std::shared_ptr<Service> remote;
  {
    std::shared_lock lock(remote_mu_);
    if (remote_ && remote_events_.count(event)) remote = remote_;
  }
  if (remote) {
    log::Debug("EventBus: publicando no REMOTE", {{"event", event}});
    // Calls Deliver and not Publish, because the subscriber may live in another process and the
    // remote service's own map would then not know the event.
    remote->Deliver(ctx, event, std::move(payload), std::move(attributes));
    return;
  }
  // Without a subscriber at this moment the event is dropped before any payload is encoded or
  // delivery queued.
  if (!HasSubscribers(event)) return;
  log::Debug("EventBus: publicando no LOCAL", {{"event", event}});
  Deliver(ctx, event, std::move(payload), std::move(attributes));
}

void Service::Deliver(const Context& ctx, const std::string& event, Payload payload,
                      std::optional<Attributes> attributes) {
  std::shared_ptr<const Attributes> attrs =
      attributes ? std::make_shared<const Attributes>(std::move(*attributes)) : nullptr;
  // Handlers read the publisher's values but never write inside its
  // transaction.
  Context delivery = db::WithoutTransaction(ctx);
  std::shared_ptr<EventProvider> provider = provider_;
  // Everything is captured by value, since the delivery may run after the publisher's arguments,
  // and even the bus, are gone. The payload is encoded when the provider publishes it, on a pool
  // thread.
  auto deliver = [provider, delivery, event, payload = std::move(payload), attrs] {
    absl::Status st = provider->Publish(delivery, event, payload, attrs);
    if (!st.ok()) {
      std::string texto;
      if (attrs) {
        for (const auto& [k, v] : *attrs)
          absl::StrAppend(&texto, texto.empty() ? "" : " ", k, ":", v);
      }
      log::Error("Erro ao publicar evento", {log::Err(st),
                                             {"event_name", event},
                                             {"data", payload.Describe()},
                                             {"attributes", texto}});
    }
  };
  // Inside a transaction the event exists only once the outermost commit
  // succeeds: the store runs the hand-over then, and drops it on rollback.
  if (std::shared_ptr<db::SqliteTx> tx = db::TransactionFromContext(ctx)) {
    tx->OnCommit(
        [pool = std::weak_ptr<DeliveryPool>(pool_), deliver = std::move(deliver)]() mutable {
          if (auto p = pool.lock()) p->Submit(std::move(deliver));
        });
    return;
  }
  pool_->Submit(std::move(deliver));
}

// Subscribes at this service's own provider, without loading the configuration. The remote service
// is subscribed through this form too.
absl::Status Service::Subscribe(const std::string& event, const std::string& subscriber,
                                Handler handler) {
  {
    // Recorded here for HasSubscribers; the provider keeps the wrapped handler that is actually
    // called.
    std::lock_guard lock(mu_);
    events_[event].push_back({subscriber, handler});
  }
  // Acknowledges the message only after the handler succeeds; on failure the provider gets the
  // error instead. With the local provider one failing handler leaves three log lines: this one,
  // the provider's and the one in Deliver.
  Handler wrapped = [event, subscriber, handler](const Context& ctx,
                                                 const Message& msg) -> absl::Status {
    absl::Status st = handler(ctx, msg);
    if (!st.ok()) {
      log::Error(absl::StrCat("Erro ao processar evento ", event, " no serviço ", subscriber),
                 {log::Err(st)});
      return st;
    }
    msg.Ack();
    return absl::OkStatus();
  };
  absl::Status st = provider_->Subscribe(event, subscriber, std::move(wrapped));
  if (!st.ok()) {
    log::Error(absl::StrCat("Erro ao inscrever no evento ", event), {log::Err(st)});
    return grpcutil::ErrorInvalidArgument(
        absl::StrCat("Erro ao inscrever no evento: ", std::string(st.message())));
  }
  return absl::OkStatus();
}

// Decides for each event between local and remote, in this order: the local argument, the
// environment switch, the remote provider, and the local fallback in development. The first
// failure ends the call, and the events before it in the list stay subscribed.
absl::Status Service::Subscribe(const std::vector<std::string>& events,
                                const std::string& subscriber, bool local, Handler handler) {
  // Runs before any event is examined, and a concurrent caller waits for it to finish. It also
  // counts as done when the loading fails, so a later Subscribe does not try again.
  std::call_once(remote_once_, [this] { InitRemoteFromConfig(); });
  for (const auto& event : events) {
    if (local) {
      if (absl::Status st = Subscribe(event, subscriber, handler); !st.ok()) return st;
      continue;
    }
    // The event is not entered in remote_events_ on this path, so it does not by itself send
    // Publish to the remote provider.
    if (EntregaLocalObrigatoria()) {
      log::Info("EventBus: entrega local obrigatória neste processo", {{"event", event}});
      if (absl::Status st = Subscribe(event, subscriber, handler); !st.ok()) return st;
      continue;
    }
    std::shared_ptr<Service> remote;
    bool push_mode = false;
    {
      std::unique_lock lock(remote_mu_);
      // Entered even when this process skips the subscription below. With a pull provider, ENV
      // "prod" and APP_MODE unset, no handler is registered here, yet Publish still sends the
      // event to the remote provider for the workers to hear.
      remote_events_.insert(event);
      remote = remote_;
      push_mode = remote_state_.push_mode;
    }
    if (remote) {
      // Pull subscriptions belong to the workers; push ones reach every
      // process through the receiver.
      if (!push_mode && !IsDevEnv() && !IsWorkerMode()) {
        log::Debug("EventBus: ignorando subscribe remoto (não está em modo WORKER)",
                   {{"event", event}});
        continue;
      }
      log::Info("EventBus: registrando subscribe REMOTO",
                {{"event", event}, {"subscriber", subscriber}});
      if (absl::Status st = remote->Subscribe(event, subscriber, handler); !st.ok()) return st;
      continue;
    }
    // Outside development a missing provider is an error, because a local fallback would keep the
    // event inside this process.
    if (!IsDevEnv()) {
      return Errorf("evento '%s' requer provider remoto mas nenhum foi configurado", event);
    }
    log::Info("EventBus: sem provider remoto em DEV, usando local como fallback",
              {{"event", event}});
    if (absl::Status st = Subscribe(event, subscriber, handler); !st.ok()) return st;
  }
  return absl::OkStatus();
}

// Returns a copy taken under the lock, which the caller can read while the state is replaced.
RemoteState Service::Remote() const {
  std::shared_lock lock(remote_mu_);
  return remote_state_;
}

// ---- loader of the remote provider -------------------------------------------------

namespace {

std::string EnvValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The keys the loader reads.
constexpr const char* kChavesDoCarregador[] = {
    "message_broker.pubsub.enabled",
    "message_broker.pubsub.projectId",
    "message_broker.pubsub.jsonKeyFile",
    "message_broker.pubsub.push_endpoint",
    "message_broker.pubsub.push_service_account",
    "message_broker.pubsub.push_ack_deadline",
    "security.authz.producer_oidc",
    "message_broker.temporal.enabled",
    "message_broker.temporal.host",
    "message_broker.temporal.namespace",
    "message_broker.temporal.task_queue",
};

// The loader's keys of the document, found without regard to letter case
// ("Message_Broker.PubSub.Enabled"), decoded as the configuration record.
absl::StatusOr<config::ConfigModel> DecodeLoaderKeys(const std::string& bytes) {
  YAML::Node root;
  try {
    root = YAML::Load(bytes);
  } catch (const YAML::Exception& e) {
    return Errorf("yaml: line %d: %s", e.mark.line + 1, e.msg);
  }
  // A fresh document with just the listed keys, spelled as in the list, so the rest of the file
  // does not take part in this decoding.
  YAML::Node out(YAML::NodeType::Map);
  for (const char* chave : kChavesDoCarregador) {
    std::vector<std::string> partes = absl::StrSplit(chave, '.');
    YAML::Node node = root;
    bool achou = true;
    for (const auto& parte : partes) {
      if (!node.IsMap()) {
        achou = false;
        break;
      }
      std::optional<YAML::Node> next;
      for (auto it = node.begin(); it != node.end(); ++it) {
        if (it->first.IsScalar() && AsciiLower(it->first.Scalar()) == AsciiLower(parte)) {
          // The scan does not stop at a match: of two keys that differ only in letter case, the
          // later one counts.
          next = it->second;
        }
      }
      if (!next) {
        achou = false;
        break;
      }
      // reset makes node refer to the child. A plain assignment would write the child into the
      // document being read, as YAML nodes are shared references.
      node.reset(*next);
    }
    // A key written without a value is treated like an absent one.
    if (!achou || node.IsNull()) continue;
    YAML::Node destino = out;
    for (size_t i = 0; i + 1 < partes.size(); ++i) {
      // Indexing creates the missing level, and a level made for an earlier key is reused, so the
      // "message_broker.pubsub" keys end up in one map.
      YAML::Node filho = destino[partes[i]];
      destino.reset(filho);
    }
    destino[partes.back()] = node;
  }
  return config::DecodeConfig(YAML::Dump(out));
}

// A relative path joined to TAVIMORE_ROOT when that is set.
std::string UnderRoot(const std::string& path) {
  std::string root = EnvValue("TAVIMORE_ROOT");
  if (path.empty() || root.empty() || std::filesystem::path(path).is_absolute()) return path;
  return (std::filesystem::path(root) / path).lexically_normal().string();
}

}  // namespace

// Reads the configuration file again (as the process was started with
// CONFIG_FILE) and builds the remote provider it enables, once.
void Service::InitRemoteFromConfig() {
  std::string file = EnvValue("CONFIG_FILE");
  if (file.empty()) file = "config.yaml";
  file = UnderRoot(file);
  if (EnvValue("CONFIG_SECRET").empty()) {
    std::error_code ec;
    // No file and no secret means that no remote provider is configured, which is not logged as an
    // error.
    if (!std::filesystem::exists(file, ec)) return;
  }
  absl::StatusOr<std::string> bytes = config::Read(file, config::ProcessEnv(), factory_.secrets);
  if (!bytes.ok()) {
    log::Error("EventBus: erro ao ler a config", {log::Err(bytes.status())});
    return;
  }
  absl::StatusOr<config::ConfigModel> cfg = DecodeLoaderKeys(*bytes);
  if (!cfg.ok()) {
    log::Error("EventBus: config ilegível", {log::Err(cfg.status())});
    return;
  }
  // Pub/Sub is tried first. When it is enabled but cannot be built, the function returns without
  // trying Temporal, and there is no remote provider.
  if (cfg->Bool("message_broker.pubsub.enabled")) {
    PubSubSettings s;
    s.projeto = cfg->Text("message_broker.pubsub.projectId");
    s.arquivo_chave = UnderRoot(cfg->Text("message_broker.pubsub.jsonKeyFile"));
    s.push_endpoint = cfg->Text("message_broker.pubsub.push_endpoint");
    s.push_conta = cfg->Text("message_broker.pubsub.push_service_account");
    s.ack_deadline = absl::Seconds(cfg->Int("message_broker.pubsub.push_ack_deadline"));
    absl::StatusOr<PubSubBuilt> built =
        factory_.pubsub ? factory_.pubsub(s)
                        : absl::StatusOr<PubSubBuilt>(
                              Error("erro ao criar cliente Pub/Sub: Pub/Sub não disponível neste "
                                    "programa"));
    if (!built.ok()) {
      log::Error("EventBus: erro ao inicializar Pub/Sub provider", {log::Err(built.status())});
      return;
    }
    RemoteState state;
    state.configured = true;
    state.push_mode = built->push;
    state.push_host = HostDoEndpoint(s.push_endpoint);
    state.producer_oidc.Mode = cfg->Text("security.authz.producer_oidc");
    // A non-empty environment variable overrides the mode from the file.
    if (std::string v = EnvValue("SECURITY_AUTHZ_PRODUCER_OIDC"); !v.empty()) {
      state.producer_oidc.Mode = v;
    }
    state.producer_oidc.Audience = std::string(ToStd(absl::StripAsciiWhitespace(s.push_endpoint)));
    state.producer_oidc.Account = built->push_account.ok() ? *built->push_account : "";
    if (state.push_mode) state.push_handlers = built->push_handlers;
    {
      // The provider and its state change under one lock, so Subscribe does not see the new
      // provider with the old push_mode.
      std::unique_lock lock(remote_mu_);
      // The remote provider gets a Service of its own, with its own pool, so its deliveries do not
      // count in this bus's WaitIdle.
      remote_ = NewService(built->provider);
      remote_state_ = state;
    }
    log::Info("EventBus: provider remoto Pub/Sub configurado", {{"push", state.push_mode}});
    return;
  }
  if (cfg->Bool("message_broker.temporal.enabled")) {
    const std::string host = cfg->Text("message_broker.temporal.host");
    absl::StatusOr<std::shared_ptr<EventProvider>> built =
        factory_.temporal
            ? factory_.temporal(host, cfg->Text("message_broker.temporal.namespace"),
                                cfg->Text("message_broker.temporal.task_queue"))
            : absl::StatusOr<std::shared_ptr<EventProvider>>(
                  Errorf("erro ao conectar ao Temporal (%s): motor de workflow não disponível "
                         "neste programa",
                         host));
    if (!built.ok()) {
      log::Error("EventBus: erro ao inicializar Temporal provider", {log::Err(built.status())});
      return;
    }
    {
      std::unique_lock lock(remote_mu_);
      remote_ = NewService(*built);
      remote_state_.configured = true;
    }
    log::Info("EventBus: provider remoto Temporal configurado");
  }
}

// Returns the host, with its port, of an endpoint, or empty text when there is no scheme or a
// character is not accepted. After the scheme, "user@host:8443/push?x=1" is cut at the slash and
// then after the last @, which leaves "host:8443".
std::string HostDoEndpoint(std::string_view url) {
  const std::string trimmed(
      ToStd(absl::StripAsciiWhitespace(absl::string_view(url.data(), url.size()))));
  std::string_view u = trimmed;
  size_t scheme = u.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return "";
  for (char c : u.substr(0, scheme)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return "";
    }
  }
  std::string_view rest = u.substr(scheme + 3);
  // The path is cut before the @ is searched, so an @ in the path or the query is not taken for
  // the end of the user part.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  for (char c : rest) {
    if (std::isspace(static_cast<unsigned char>(c))) return "";
  }
  return std::string(rest);
}

// ---- environment switches --------------------------------------------------------

bool EntregaLocalObrigatoria() {
  const char* v = std::getenv("EVENTBUS_LOCAL_DELIVERY");
  if (!v) return false;
  std::string t(ToStd(absl::StripAsciiWhitespace(v)));
  return AsciiLower(t) == "true";
}

// An unset or empty ENV counts as development. The comparison is exact, so "DEV" does not.
bool IsDevEnv() {
  const char* v = std::getenv("ENV");
  return !v || std::string_view(v).empty() || std::string_view(v) == "dev";
}

bool IsWorkerMode() {
  const char* v = std::getenv("APP_MODE");
  return v && std::string_view(v) == "worker";
}

}  // namespace dv::eventbus
