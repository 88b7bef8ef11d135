/*
 * Tells whether the cloud answers and turns changes of that answer into callbacks. A probe is one
 * GET whose verdict is stored under a lock, so readers get the last result without touching the
 * network. The monitor's thread sleeps until the next tick, compares the stored verdict with a
 * fresh one and calls back on a difference. The Connectivity it is given by reference must outlive
 * the monitor.
 */
#include "apps/sync/device/connectivity.h"

#include <chrono>

#include "base/log.h"

namespace dv::sync {

Connectivity::Connectivity(std::string cloud_url, std::string health_endpoint,
                           std::shared_ptr<HttpTransport> transport)
    : url_(cloud_url + health_endpoint) {
  if (!transport) {
    HttpOptions options;
    options.timeout = absl::Seconds(5);
    options.connect_timeout = absl::Seconds(5);
    options.discard_body = true;
    transport = NewHttpTransport(options);
  }
  transport_ = std::move(transport);
}

bool Connectivity::Check(const Context& ctx) {
  // The pointer is copied under the lock and the probe runs without it. Readers are not held up by
  // a slow network, and a transport swapped out meanwhile lives until this call ends.
  std::shared_ptr<HttpTransport> http;
  {
    std::shared_lock lock(mu_);
    http = transport_;
  }
  HttpRequest request;
  request.method = "GET";
  request.url = url_;
  auto answer = http->Do(ctx, request);
  bool online = answer.ok() && answer->status >= 200 && answer->status <= 299;
  Record(online);
  return online;
}

void Connectivity::Record(bool online) {
  std::unique_lock lock(mu_);
  if (online != is_online_) {
    log::Info(online ? "Conectividade com nuvem: ONLINE" : "Conectividade com nuvem: OFFLINE");
  }
  is_online_ = online;
  last_check_ = absl::Now();
}

bool Connectivity::IsOnline() const {
  std::shared_lock lock(mu_);
  return is_online_;
}

absl::Time Connectivity::LastCheck() const {
  std::shared_lock lock(mu_);
  return last_check_;
}

void Connectivity::SetTransport(std::shared_ptr<HttpTransport> transport) {
  std::unique_lock lock(mu_);
  transport_ = std::move(transport);
}

ConnectivityMonitor::ConnectivityMonitor(Connectivity& connectivity, absl::Duration interval,
                                         Callbacks callbacks)
    : connectivity_(connectivity), interval_(interval), callbacks_(std::move(callbacks)) {}

ConnectivityMonitor::~ConnectivityMonitor() { Stop(); }

void ConnectivityMonitor::Start() {
  if (thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void ConnectivityMonitor::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void ConnectivityMonitor::Run(std::stop_token stop) {
  auto [ctx, cancel] = Background().WithCancel();
  // A probe in flight ends as soon as the stop is asked for.
  std::stop_callback on_stop(stop, [token = cancel] { token->Cancel(); });
  const auto tick = std::chrono::microseconds(absl::ToInt64Microseconds(interval_));
  auto next = std::chrono::steady_clock::now() + tick;
  while (true) {
    {
      std::unique_lock lock(mu_);
      // The predicate is constantly false, so only the deadline or a stop request ends the wait.
      if (cv_.wait_until(lock, stop, next, [] { return false; }); stop.stop_requested()) return;
    }
    next += tick;
    const bool before = connectivity_.IsOnline();
    const bool after = connectivity_.Check(ctx);
    // A cancelled probe reads as offline. Leaving here keeps it from being reported as an outage.
    if (stop.stop_requested()) return;
    if (callbacks_.on_verdict) callbacks_.on_verdict(after);
    if (!before && after) {
      log::Info("Conexão com a nuvem restabelecida. Iniciando sincronização completa...");
      if (callbacks_.on_online) callbacks_.on_online();
    } else if (before && !after) {
      log::Warn("Conexão com a nuvem perdida. Operando em modo offline...");
      if (callbacks_.on_offline) callbacks_.on_offline();
    }
    // A ticker drops the ticks it missed while a probe ran long.
    auto now = std::chrono::steady_clock::now();
    // With a 30 s tick, a probe started at 30 s and ended at 75 s finds next at 60 s and moves it
    // to 105 s.
    if (next <= now) next = now + tick;
  }
}

}  // namespace dv::sync
