/*
 * Serves the methods of a table through one generic callback service, with no generated service
 * classes. Each call gets its own reactor, which reads one request message and hands the work to a
 * pool thread, so that slow handlers do not hold gRPC's callback threads. There the request is
 * decoded, given a context, checked, invoked and answered. Calls over TCP and in process take the
 * same path and differ by their peer kind. The transport owns the pool, the service and the
 * server, and Start has to succeed before there is a port or an in-process channel to use.
 */
#include "api/grpc/rpc_server.h"

#include <grpcpp/ext/proto_server_reflection_plugin.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/byte_buffer.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "api/grpc/internal_clients.h"
#include "api/message_rules.h"
#include "base/log.h"
#include "base/strings.h"
#include "models/context_helpers.h"

namespace dv::grpcutil {

namespace {

// A fixed number of threads taking jobs in order from a queue without a size limit. Jobs must not
// let an exception out: one that leaves a thread's function ends the process.
class WorkerPool {
 public:
  explicit WorkerPool(int n) {
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { Loop(); });
  }
  ~WorkerPool() {
    {
      std::lock_guard lock(mu_);
      // Set under the lock so that a worker between testing the condition and going to sleep
      // cannot miss the wake-up.
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void Submit(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }

 private:
  void Loop() {
    while (true) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        // Stopping is acted on only once the queue is empty: if three jobs are waiting when the
        // pool is destroyed, all three still run before the threads are joined.
        if (queue_.empty()) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs after the lock is released, so other workers and Submit can go on meanwhile.
      fn();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

PeerKind PeerKindOf(const std::string& peer) {
  if (peer.rfind("ipv4:", 0) == 0 || peer.rfind("ipv6:", 0) == 0 || peer.rfind("unix:", 0) == 0) {
    return PeerKind::kTcp;
  }
  return PeerKind::kInProcess;
}

// Owns itself: created for one call and deleted in OnDone. Each path must end in exactly one
// Finish or StartWriteAndFinish, because without it OnDone does not come and the object stays.
class CallReactor : public grpc::ServerGenericBidiReactor {
 public:
  CallReactor(const api::MethodTable* table, WorkerPool* pool, const models::TokenInterno* interno,
              grpc::GenericCallbackServerContext* ctx)
      : table_(table),
        pool_(pool),
        interno_(interno),
        ctx_(ctx),
        token_(std::make_shared<CancelToken>()) {
    StartRead(&in_);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::INTERNAL, "sem mensagem de requisição"));
      return;
    }
    // The bare pointer stays valid in the queue because gRPC calls OnDone only after the call has
    // been finished, which is left to Handle from here on.
    pool_->Submit([this] { Handle(); });
  }
  void OnWriteDone(bool) override {}
  // May run while Handle is working on another thread. It only signals the token and does not
  // finish the call; that stays with Handle.
  void OnCancel() override { token_->Cancel(); }
  void OnDone() override { delete this; }

 private:
  void Handle() {
    const api::MethodTable::Method* m = table_->FindRpc(ctx_->method());
    if (!m) {
      Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                          absl::StrCat("unknown method ", ctx_->method())));
      return;
    }
    // Handle reads one message and writes one, so streaming methods are refused before any
    // decoding.
    if (m->info.descriptor->client_streaming() || m->info.descriptor->server_streaming()) {
      Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "método de stream não servido"));
      return;
    }
    api::MessagePtr req(m->request_prototype->New());
    std::vector<grpc::Slice> slices;
    std::string raw;
    if (in_.Dump(&slices).ok()) {
      // A message may arrive in several slices, which are joined before parsing.
      for (const auto& s : slices) raw.append(reinterpret_cast<const char*>(s.begin()), s.size());
    }
    if (!req->ParseFromString(raw)) {
      Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "grpc: error unmarshalling request"));
      return;
    }
    Metadata md;
    for (const auto& [k, v] : ctx_->client_metadata()) {
      std::string key(k.data(), k.size());
      // Names starting with a colon are HTTP/2 pseudo-headers, not metadata of the caller.
      if (key.empty() || key[0] == ':') continue;
      md.Append(key, std::string(v.data(), v.size()));
    }
    std::string peer = ctx_->peer();
    Context ctx = Background();
    auto deadline = ctx_->deadline();
    // The maximum time point means that the client set no deadline, so the context gets none
    // either.
    if (deadline != std::chrono::system_clock::time_point::max()) {
      ctx = ctx.WithDeadline(absl::FromChrono(deadline));
    }
    auto [with_cancel, token] = ctx.WithCancel();
    ctx = with_cancel;
    // Links the call's cancellation to the token of the context. The weak pointer keeps the
    // callback from prolonging that token's life; a cancel arriving after it is gone does nothing.
    token_->OnCancel([t = std::weak_ptr<CancelToken>(token)] {
      if (auto p = t.lock()) p->Cancel();
    });
    PeerKind kind = PeerKindOf(peer);
    ctx = ctx.WithIncoming(std::move(md)).WithPeer(kind, peer);
    // The gRPC port listens on every interface: filters from outside the
    // process pass the same checks as over HTTP, unless the call carries the
    // internal token.
    if (kind == PeerKind::kTcp && !models::IsInternalRequest(ctx, *interno_)) {
      if (auto st = api::ValidateExternalInput(req.get()); !st.ok()) {
        // Whatever code the check returned, the client gets INVALID_ARGUMENT with the check's
        // message.
        Finish(ToGrpcStatus(absl::InvalidArgumentError(st.message())));
        return;
      }
    }
    // Occupies this pool thread until the handler returns, so the number of workers limits how
    // many handlers run at once.
    absl::StatusOr<api::MessagePtr> resp = table_->Invoke(ctx, *m, *req);
    if (!resp.ok()) {
      Finish(ToGrpcStatus(resp.status()));
      return;
    }
    std::string bytes;
    if (!(*resp)->SerializeToString(&bytes)) {
      Finish(grpc::Status(grpc::StatusCode::INTERNAL, "grpc: error while marshaling"));
      return;
    }
    grpc::Slice slice(std::move(bytes));
    // A member rather than a local, since gRPC still reads the buffer after Handle has returned.
    out_ = grpc::ByteBuffer(&slice, 1);
    // Sends the response and the final status together. The reactor may be deleted on another
    // thread from here on, so no member may be touched afterwards.
    StartWriteAndFinish(&out_, grpc::WriteOptions(), grpc::Status::OK);
  }

  const api::MethodTable* table_;
  WorkerPool* pool_;
  const models::TokenInterno* interno_;
  grpc::GenericCallbackServerContext* ctx_;
  std::shared_ptr<CancelToken> token_;
  grpc::ByteBuffer in_, out_;
};

// Passes the same table, pool and token to every reactor. It owns none of them, so they must
// outlive the calls.
class GenericService : public grpc::CallbackGenericService {
 public:
  GenericService(const api::MethodTable* table, WorkerPool* pool,
                 const models::TokenInterno* interno)
      : table_(table), pool_(pool), interno_(interno) {}
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    return new CallReactor(table_, pool_, interno_, ctx);
  }

 private:
  const api::MethodTable* table_;
  WorkerPool* pool_;
  const models::TokenInterno* interno_;
};

class Transport : public GrpcTransport {
 public:
  explicit Transport(TransportOptions opts) : opts_(opts) {}
  ~Transport() override { Shutdown(); }

  absl::Status Start(const std::string& address, const api::MethodTable* table,
                     bool reflection) override {
    std::string addr = address;
    // ":8080" becomes "[::]:8080", which listens on all interfaces.
    if (!addr.empty() && addr[0] == ':') addr = "[::]" + addr;
    pool_ = std::make_unique<WorkerPool>(opts_.worker_threads);
    service_ = std::make_unique<GenericService>(table, pool_.get(), &opts_.token_interno);
    if (reflection) grpc::reflection::InitProtoReflectionServerBuilderPlugin();
    grpc::ServerBuilder builder;
    // A port held by another program must fail the start, not be shared.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    builder.SetMaxReceiveMessageSize(opts_.max_receive_bytes);
    builder.SetMaxSendMessageSize(opts_.max_send_bytes);
    builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS, opts_.max_concurrent_streams);
    builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_IDLE_MS, opts_.max_connection_idle_ms);
    builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_AGE_MS, opts_.max_connection_age_ms);
    builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_AGE_GRACE_MS,
                               opts_.max_connection_age_grace_ms);
    grpc::ResourceQuota quota("dorvesta-grpc");
    quota.Resize(opts_.memory_quota_bytes);
    builder.SetResourceQuota(quota);
    builder.AddListeningPort(addr, grpc::InsecureServerCredentials(), &port_);
    builder.RegisterCallbackGenericService(service_.get());
    server_ = builder.BuildAndStart();
    // Kept for Probe. Cutting at the last colon leaves "[::1]" whole in "[::1]:8080"; a wildcard
    // address is replaced because it is one to listen on, not to dial.
    host_ = address.substr(0, address.rfind(':'));
    if (host_.empty() || host_ == "0.0.0.0" || host_ == "::" || host_ == "[::]")
      host_ = "localhost";
    if (!server_ || port_ == 0) {
      server_.reset();
      return absl::UnavailableError(
          absl::StrCat("listen tcp ", address, ": bind: address already in use"));
    }
    grpc::ChannelArguments args;
    // Seen from the client the limits swap: what the server may send is what this channel must be
    // able to receive.
    args.SetMaxReceiveMessageSize(opts_.max_send_bytes);
    args.SetMaxSendMessageSize(opts_.max_receive_bytes);
    std::lock_guard lock(mu_);
    in_process_ = server_->InProcessChannel(args);
    return absl::OkStatus();
  }

  // Takes no lock: holding mu_ while waiting would keep Shutdown from getting it.
  void Wait() override {
    if (server_) server_->Wait();
  }

  void Shutdown() override {
    std::lock_guard lock(mu_);
    if (server_ && !shut_) {
      // Makes a second call do nothing, as when the destructor runs after an explicit Shutdown.
      shut_ = true;
      // Dropped first, so that from now on InProcessChannel returns null. Calls still open then
      // have two seconds before the server cancels them.
      in_process_.reset();
      server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
    }
  }

  int port() const override { return port_; }

  std::shared_ptr<grpc::Channel> InProcessChannel() const override {
    std::lock_guard lock(mu_);
    return in_process_;
  }

  // Dials the TCP endpoint until a connection is ready.
  bool Probe() override {
    std::string target = host_ + ":" + std::to_string(port_);
    // A bare IPv6 address needs brackets before the port is added: "::1" with port 80 becomes
    // "[::1]:80".
    if (host_.find(':') != std::string::npos && host_.front() != '[')
      target = "[" + host_ + "]:" + std::to_string(port_);
    auto ch = grpc::CreateChannel(target, grpc::InsecureChannelCredentials());
    // 600 waits of 100 ms give up after about a minute. The lock is held only for the look at
    // shut_, so Shutdown can get in between and end the loop early.
    for (int i = 0; i < 600; ++i) {
      {
        std::lock_guard lock(mu_);
        if (shut_) return false;
      }
      if (ch->WaitForConnected(std::chrono::system_clock::now() + std::chrono::milliseconds(100)))
        return true;
    }
    return false;
  }

 private:
  std::string host_;
  TransportOptions opts_;
  std::unique_ptr<WorkerPool> pool_;
  std::unique_ptr<GenericService> service_;
  // Declared after the service and the pool, and therefore destroyed before them; the other way
  // round, the server could still reach a service that is gone.
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
  // Guards shut_ and in_process_. It is mutable because the const InProcessChannel locks it too.
  mutable std::mutex mu_;
  bool shut_ = false;
  std::shared_ptr<grpc::Channel> in_process_;
};

}  // namespace

std::unique_ptr<GrpcTransport> NewGrpcTransport(TransportOptions opts) {
  return std::make_unique<Transport>(opts);
}

}  // namespace dv::grpcutil
