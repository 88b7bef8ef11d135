#include "api/server.h"

#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "api/internal_errors.h"
#include "base/log.h"
#include "base/strings.h"

namespace dv::api {

namespace {
constexpr int kHttpReadyTimeoutMs = 30000;
}  // namespace

ApiServer::ApiServer(std::unique_ptr<RpcTransport> transport,
                     std::function<bool()> hide_internal_errors)
    : transport_(std::move(transport)), hide_internal_errors_(std::move(hide_internal_errors)) {}

ApiServer::~ApiServer() {
  Shutdown();
  if (web_thread_.joinable()) web_thread_.join();
  if (after_thread_.joinable()) after_thread_.join();
}

int ApiServer::grpc_port() const { return transport_ ? transport_->port() : 0; }

void ApiServer::Shutdown() {
  // Once only: the caller may destroy the web server after an explicit
  // Shutdown, before this server's destructor runs.
  if (WebServer* web = web_.exchange(nullptr)) web->Shutdown();
  if (transport_) transport_->Shutdown();
  serving_.store(false);
}

absl::Status ApiServer::Server(std::string grpc_port, std::string http_port, WebServer* web,
                               const std::vector<app::Services*>& services) {
  if (grpc_port.empty()) grpc_port = "8080";
  std::string address = grpc_port.find(':') != std::string::npos ? grpc_port : ":" + grpc_port;

  std::vector<GatewayMiddleware> gw_middlewares;
  for (app::Services* s : services) {
    apps_.push_back(s->GetApp());
    for (const auto& m : apps_.back().GatewayMiddlewares) gw_middlewares.push_back(m);
  }
  mux_ = std::make_unique<Mux>(std::move(gw_middlewares), hide_internal_errors_);

  std::vector<UnaryInterceptor> chain;
  for (const auto& a : apps_) {
    for (const auto& i : a.Grpc.EntryInterceptors) chain.push_back(i);
  }
  chain.push_back(InternalInterceptor(hide_internal_errors_));
  for (const auto& a : apps_) {
    for (const auto& i : a.Grpc.Interceptors) chain.push_back(i);
  }
  table_.SetChain(std::move(chain));

  log::Info(absl::StrFormat("Registering %d services....", apps_.size()));
  for (const auto& a : apps_) {
    if (a.Grpc.Server) {
      if (auto st = a.Grpc.Server(table_, *mux_); !st.ok()) return st;
    }
    if (!a.GraphQL.Queries.empty() || !a.GraphQL.Mutation.empty()) {
      // The terminal has no GraphQL executor.
      return absl::UnimplementedError(absl::StrCat(
          "o serviço '", a.Name, "' oferece campos GraphQL, que este programa não serve"));
    }
    if (a.BeforeStart) a.BeforeStart();
    log::Info(absl::StrFormat("registering Service '%s'", a.Name));
  }

  if (auto st = transport_->Start(address, &table_, InternalErrorsShown(hide_internal_errors_));
      !st.ok()) {
    log::Warn(absl::StrFormat("failed to listen on %s: %s", grpc_port, std::string(st.message())));
    return st;
  }
  serving_.store(true);

  web_.store(web);
  if (web) {
    web_thread_ = std::thread([this, web, http_port] {
      web->Run(
          http_port, apps_, mux_.get(),
          [this](std::string_view label, const app::App& a, std::string_view method,
                 std::string_view path) {
            log::Info(absl::StrFormat("%s - Adding route [%s] %s %s", ToAbsl(label), a.Name,
                                      ToAbsl(method), ToAbsl(path)));
            std::lock_guard lock(summary_mu_);
            auto it = std::find_if(summary_.begin(), summary_.end(),
                                   [&](auto& e) { return e.first == a.Name; });
            if (it == summary_.end()) it = summary_.insert(summary_.end(), {a.Name, Summary{}});
            it->second.routers++;
            it->second.methods[std::string(method)]++;
          },
          [this](std::string_view label, const app::App& a) {
            log::Info(
                absl::StrFormat("%s - Adding middleware [%s] middleware", ToAbsl(label), a.Name));
            std::lock_guard lock(summary_mu_);
            auto it = std::find_if(summary_.begin(), summary_.end(),
                                   [&](auto& e) { return e.first == a.Name; });
            if (it == summary_.end()) it = summary_.insert(summary_.end(), {a.Name, Summary{}});
            it->second.middlewares++;
          });
    });
  }
  std::string port_text = grpc_port;
  if (size_t colon = port_text.rfind(':'); colon != std::string::npos)
    port_text = port_text.substr(colon + 1);
  if (port_text == "0") port_text = std::to_string(transport_->port());
  after_thread_ = std::thread([this, port_text, http_port] { AfterStart(port_text, http_port); });

  transport_->Wait();
  return absl::OkStatus();
}

void ApiServer::AfterStart(const std::string& grpc_port, const std::string& http_port) {
  if (transport_->Probe()) log::Info(absl::StrCat("GRPC server listening on port ", grpc_port));
  // The port lines below are what scripts and tests wait for: they are
  // written only once HTTP accepts connections and every route is in place.
  bool http_ready = true;
  std::string http_port_text = http_port;
  int http_bound = 0;
  if (WebServer* web = web_.load()) {
    http_ready = web->WaitReady(kHttpReadyTimeoutMs);
    http_bound = web->port();
    // Asked for any free port: the line names the one it got.
    std::string_view asked = http_port;
    if (size_t colon = asked.rfind(':'); colon != std::string_view::npos)
      asked.remove_prefix(colon + 1);
    if (asked == "0" && http_ready) http_port_text = std::to_string(http_bound);
  }
  if (on_listening_) on_listening_(transport_->port(), http_bound);
  std::set<std::string> ran;
  for (const auto& a : apps_) {
    if (!a.AfterStart || !ran.insert(a.Name).second) continue;
    try {
      a.AfterStart(apps_);
    } catch (const std::exception& e) {
      log::Error("PANIC CAPTURADO no AfterStart", {{"service", a.Name}, {"panicValue", e.what()}});
    }
  }
  log::Info("---------- Summary by service ----------");
  int total_routers = 0, total_mw = 0;
  size_t services = 0;
  {
    std::lock_guard lock(summary_mu_);
    services = summary_.size();
    for (const auto& [name, s] : summary_) {
      std::string counts;
      for (const auto& [m, n] : s.methods) absl::StrAppend(&counts, m, ": ", n, ", ");
      while (!counts.empty() && (counts.back() == ' ' || counts.back() == ',')) counts.pop_back();
      log::Info(absl::StrFormat("[%s] routers(%d) (%s), middlewares : %d", name, s.routers, counts,
                                s.middlewares));
      total_routers += s.routers;
      total_mw += s.middlewares;
    }
  }
  log::Info(absl::StrFormat("Services %d, Routers %d, Middlewares %d", services, total_routers,
                            total_mw));
  log::Info("---------- Summary by service ----------");
  log::Info("---------- Ports ----------");
  if (http_ready) {
    log::Info(absl::StrCat("HTTP server listening on port ", http_port_text));
  } else {
    log::Warn(absl::StrCat("servidor HTTP ainda não escuta na porta ", http_port_text));
  }
  log::Info(absl::StrCat("GRPC server listening on port ", grpc_port));
  log::Info(absl::StrCat("Backend endpoints: http://localhost:", http_port_text,
                         " | grpc://localhost:", grpc_port));
  const char* mode = std::getenv("APP_MODE");
  log::Info(
      absl::StrCat("Modo: ", (mode && std::string_view(mode) == "worker") ? "WORKER" : "API"));
  log::Info("---------- Ports ----------");
  after_start_done_.store(true);
}

}  // namespace dv::api
