// The HTTP server of the process (Boost.Beast): CORS, panic recovery, the
// services' HTTP middlewares and plain routes, and one catch-all that hands
// every request to the gateway multiplexer. Each connection is served on a
// thread of its own, so a handler that blocks or a long event stream never
// holds up other clients.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "api/http.h"
#include "api/server.h"

namespace dv::webadapter {

inline constexpr size_t kMultipartMemoryLimit = 20971520;  // 20 MiB
inline constexpr std::string_view kAllowHeaders =
    "org,token,access-control-allow-origin, access-control-allow-headers, content-type, "
    "access-control-allow-methods, Grpc-Metadata-tenant, Grpc-Metadata-org, Grpcgateway-Org, "
    "Grpc-Metadata-Grpcgateway-Org, org, token, Idempotency-Key";

enum class AccessLogLevel { kNone, kErrors, kAll };
AccessLogLevel AccessLogLevelFromEnv();

// Access-log lines written by a thread of their own, so a slow or busy
// standard error never holds up a request. Lines beyond a bounded backlog
// are counted and dropped.
class AccessLog {
 public:
  AccessLog();
  ~AccessLog();
  void Add(std::string line);

 private:
  void Loop();
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> pending_;
  size_t dropped_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

// Limits that keep one LAN host from starving the others (the counter
// screen first of all): every connection has a thread, so the number of
// connections and the time each may take are bounded.
// The value for Access-Control-Allow-Origin of a request's Origin; empty
// sends no such header.
using CorsPolicy = std::function<std::string(std::string_view origin)>;

struct Options {
  size_t max_connections = 512;
  // One address never holds more than this many connections, and once the
  // server is nearly full the last `reserved_for_new_peers` places go only to
  // addresses that hold none.
  size_t max_connections_per_peer = 64;
  size_t reserved_for_new_peers = 64;
  // Places only loopback (the counter's own screen) may take: remote peers,
  // however many addresses they bring, never fill the server.
  size_t reserved_for_loopback = 32;
  size_t header_limit = 65536;       // whole header block; more answers 431
  size_t json_body_limit = 8388608;  // 8 MiB: bodies other than uploads
  // JSON routes that carry whole files (a path ending in one of these, such
  // as "/importa-xml") take bodies up to the API's message limit instead.
  std::vector<std::string> upload_route_suffixes;
  size_t upload_body_limit = 104857600;  // 100 MiB
  // JSON routes (a path ending in the suffix) with a body limit of their
  // own, sized from what they carry; checked before the upload routes.
  std::vector<std::pair<std::string, size_t>> route_body_limits;
  // Bodies being read at once for one address (its connections together):
  // many large bodies in parallel from one host wait their turn (503).
  size_t body_bytes_per_peer = 33554432;  // 32 MiB
  int header_timeout_seconds = 10;        // the whole header block, from its first byte
  int body_timeout_seconds = 60;          // the whole body, from when a route asks for it
  int idle_timeout_seconds = 60;          // keep-alive connection between requests
  int write_timeout_seconds = 15;         // a client that stops reading is dropped
  bool access_log = true;
  // Which requests get an access-log line (written off the request path):
  // environment variable PDV_LOG_ACESSO = "todos" (default), "erros"
  // (status 400 and above) or "nenhum".
  AccessLogLevel access_log_level = AccessLogLevelFromEnv();
  // Which origins may read the answers; unset: every origin ("*").
  CorsPolicy cors_origin;
};

// The peer a connection is counted against: "loopback" for 127.0.0.1 and
// ::1, any other IPv4 address as it is, an IPv6 address by its /64 (one LAN host
// may hold a whole /64 and pick a new address per connection).
std::string PeerKey(std::string_view address);

// Connection places per peer (not thread-safe: the server calls it under its
// lock). A peer holds at most max_connections_per_peer; once the server is
// nearly full the last reserved_for_new_peers places go only to peers that
// hold none; remote peers never take the last reserved_for_loopback places.
class PeerSlots {
 public:
  explicit PeerSlots(const Options& opts) : opts_(opts) {}
  // Takes a place for a connection from the address; false to refuse it.
  bool Take(std::string_view address);
  void Give(std::string_view address);
  size_t active() const { return active_; }

 private:
  Options opts_;
  std::map<std::string, size_t, std::less<>> per_peer_;
  size_t active_ = 0;
  size_t remote_ = 0;
};

// Builds the request chain of the services over the multiplexer: CORS (by
// `cors`, unset: "*"), recovery, middlewares, catch-all. Registers the plain
// routes on mux and reports routes and middlewares to the callbacks.
api::HttpHandler BuildHandler(const std::vector<app::App>& apps, api::Mux* mux,
                              const api::CallbackRoute& on_route,
                              const api::CallbackMiddleware& on_middleware,
                              CorsPolicy cors = nullptr);

// Rewrites ":name" path segments into "{name}".
std::string RewritePath(std::string_view path);

class WebAdapter : public api::WebServer {
 public:
  explicit WebAdapter(Options opts = {});
  ~WebAdapter() override;

  // Blocks while serving; a failure to start stops the process.
  void Run(const std::string& port, const std::vector<app::App>& apps, api::Mux* mux,
           api::CallbackRoute on_route, api::CallbackMiddleware on_middleware) override;
  void Shutdown() override;

  // For tests and tools: bind and serve a ready handler on a background
  // thread; returns the bind error instead of stopping the process.
  absl::Status Start(const std::string& port, api::HttpHandler handler);
  // Binds the listener ahead of Run, which then serves on it: a caller asking
  // for port 0 learns the port (port()) before anything else reads it.
  absl::Status Bind(const std::string& port);
  // Waits until the listener is bound (Run), false on timeout.
  bool WaitReady(int timeout_ms) override;
  int port() const override { return port_.load(); }
  // Connections holding a place now: a closed connection's place is given
  // back just after its last byte, so tests wait on this, not on the socket.
  size_t ActiveConnections();

 private:
  absl::Status Listen(const std::string& port);
  void AcceptLoop();
  void ServeConnection(int fd, std::string remote);
  // Takes a place for a new connection of that address; false to refuse it.
  bool Admit(int fd, const std::string& remote);
  void Release(int fd, const std::string& remote, bool close_fd = false);
  // A thread serving the connection, kept in threads_ (mu_ held); false
  // when none can be had.
  bool StartConnectionLocked(int fd, const std::string& remote);
  // Called by a connection's thread as its last step.
  void Ended();
  // The threads that have called Ended, out of threads_ (mu_ held): joining
  // them waits only for their exit.
  std::vector<std::thread> TakeEndedLocked();
  // Books bytes of body reading for an address; false when over its share.
  bool UploadRoute(std::string_view target) const;
  // The body limit of a JSON request to `target`.
  size_t JsonBodyLimit(std::string_view target) const;
  bool ReserveBody(const std::string& remote, size_t bytes);
  void ReleaseBody(const std::string& remote, size_t bytes);

  Options opts_;
  api::HttpHandler handler_;
  int listen_fd_ = -1;
  std::atomic<int> port_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::set<int> conns_;
  PeerSlots slots_{opts_};
  std::map<std::string, size_t> body_bytes_;  // bodies being read, per peer
  std::thread accept_thread_;
  // Connection threads are joined once they have ended (as new connections
  // come, and at shutdown), so none still runs when the adapter is gone.
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread::id> ended_;
  std::unique_ptr<AccessLog> access_log_;
};

}  // namespace dv::webadapter
