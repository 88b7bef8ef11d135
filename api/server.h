// The API server: every service of the process behind one gRPC endpoint
// (TCP and in process) and one HTTP endpoint, through one method table.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "absl/status/status.h"
#include "api/gateway.h"
#include "api/method_table.h"
#include "apps/app/app.h"

namespace dv::api {

// gRPC over TCP and the in-process channel, serving a method table. The
// implementation lives with the gRPC transport (api/grpc/rpc_server.h).
class RpcTransport {
 public:
  virtual ~RpcTransport() = default;
  // Binds the address ("host:port" or ":port") and starts serving; an address
  // in use is an error. reflection: offer server reflection.
  virtual absl::Status Start(const std::string& address, const MethodTable* table,
                             bool reflection) = 0;
  // Blocks while serving; returns after Shutdown.
  virtual void Wait() = 0;
  virtual void Shutdown() = 0;
  // The bound TCP port.
  virtual int port() const = 0;
  // Dials the TCP endpoint until it answers (the after-start hooks wait for it).
  virtual bool Probe() { return true; }
};

// Called by the web server for each route and middleware it installs.
using CallbackRoute = std::function<void(std::string_view label, const app::App& app,
                                         std::string_view method, std::string_view path)>;
using CallbackMiddleware = std::function<void(std::string_view label, const app::App& app)>;

class WebServer {
 public:
  virtual ~WebServer() = default;
  // Installs the services' routes and middlewares, then serves until
  // Shutdown. A failure to start stops the process.
  virtual void Run(const std::string& port, const std::vector<app::App>& apps, Mux* mux,
                   CallbackRoute on_route, CallbackMiddleware on_middleware) = 0;
  virtual void Shutdown() = 0;
  // Waits until the listener is bound (Run binds on its own thread); false on
  // timeout.
  virtual bool WaitReady(int timeout_ms) = 0;
  // The port the listener is bound to (0 before it binds): the one the system
  // chose when asked for port 0.
  virtual int port() const = 0;
};

class ApiServer {
 public:
  // hide_internal_errors: asked at each internal failure whether its text is
  // hidden from the client (unset: always hidden; false also offers reflection).
  explicit ApiServer(std::unique_ptr<RpcTransport> transport,
                     std::function<bool()> hide_internal_errors = nullptr);
  ~ApiServer();

  // Registers every service, starts the gRPC endpoint, the web server and the
  // after-start flow, and blocks while gRPC serves. Returns an error when the
  // gRPC address cannot be bound or a registration function fails (nothing
  // serves then).
  absl::Status Server(std::string grpc_port, std::string http_port, WebServer* web,
                      const std::vector<app::Services*>& services);
  void Shutdown();

  // Called once both ports listen, before the after-start hooks and the port
  // lines, with the ports bound (the chosen ones where port 0 was asked).
  // Set before Server.
  void SetOnListening(std::function<void(int grpc_port, int http_port)> on_listening) {
    on_listening_ = std::move(on_listening);
  }

  // The method table (in-process calls go through it once serving).
  const MethodTable& table() const { return table_; }
  // The gateway's routes (nullptr before Server builds it): the services'
  // bindings and plain routes.
  const Mux* mux() const { return mux_.get(); }
  // Set once the gRPC endpoint is bound and the table complete; cleared by
  // Shutdown.
  bool serving() const { return serving_.load(); }
  // Set when the after-start flow has run the hooks and written the summary.
  bool after_start_done() const { return after_start_done_.load(); }
  int grpc_port() const;

 private:
  struct Summary {
    int routers = 0;
    int middlewares = 0;
    std::map<std::string, int> methods;
  };
  void AfterStart(const std::string& grpc_port, const std::string& http_port);

  std::unique_ptr<RpcTransport> transport_;
  std::function<bool()> hide_internal_errors_;
  std::function<void(int, int)> on_listening_;
  MethodTable table_;
  std::unique_ptr<Mux> mux_;
  std::vector<app::App> apps_;
  std::mutex summary_mu_;
  std::vector<std::pair<std::string, Summary>> summary_;
  std::thread web_thread_, after_thread_;
  std::atomic<WebServer*> web_{nullptr};
  std::atomic<bool> after_start_done_{false};
  std::atomic<bool> serving_{false};
};

}  // namespace dv::api
