// Does the cloud answer right now? Connectivity probes the cloud's health
// path and keeps the last verdict; ConnectivityMonitor probes on a ticker and
// reports the changes.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "absl/time/time.h"
#include "apps/sync/device/http.h"
#include "base/context.h"

namespace dv::sync {

inline constexpr std::string_view kHealthEndpoint = "/api/health";

class Connectivity {
 public:
  // The probe address is cloud_url + health_endpoint joined as they are.
  // Without a transport the probe uses its own libcurl client: 5 s timeout,
  // no redirects (a 3xx counts as offline).
  Connectivity(std::string cloud_url, std::string health_endpoint = std::string(kHealthEndpoint),
               std::shared_ptr<HttpTransport> transport = nullptr);

  // Probes the cloud and records the verdict: online on a 2xx answer.
  bool Check(const Context& ctx = Background());
  bool IsOnline() const;
  absl::Time LastCheck() const;
  void SetTransport(std::shared_ptr<HttpTransport> transport);

  const std::string& url() const { return url_; }

 private:
  void Record(bool online);

  const std::string url_;
  mutable std::shared_mutex mu_;
  bool is_online_ = false;
  absl::Time last_check_ = absl::InfinitePast();
  std::shared_ptr<HttpTransport> transport_;
};

// Probes every interval (the first probe one interval after Start) and turns
// changes of the verdict into calls: on_online when the cloud comes back,
// on_offline when it goes away, each once per change. on_verdict sees every
// probe. Callbacks run on the monitor's thread.
class ConnectivityMonitor {
 public:
  struct Callbacks {
    std::function<void(bool online)> on_verdict;
    std::function<void()> on_online;
    std::function<void()> on_offline;
  };

  ConnectivityMonitor(Connectivity& connectivity, absl::Duration interval, Callbacks callbacks);
  ~ConnectivityMonitor();

  ConnectivityMonitor(const ConnectivityMonitor&) = delete;
  ConnectivityMonitor& operator=(const ConnectivityMonitor&) = delete;

  void Start();
  // Ends the loop, cancels a probe in flight and joins the thread; no probe
  // follows. Safe to call more than once.
  void Stop();

 private:
  void Run(std::stop_token stop);

  Connectivity& connectivity_;
  const absl::Duration interval_;
  const Callbacks callbacks_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread thread_;
};

}  // namespace dv::sync
