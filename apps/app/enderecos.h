// The program's public addresses: the settings "host", "apiHost",
// "frontendHost", "api.http.host" and "trackingHost" as configured, and the
// empty ones learnt from the first local request (the middleware of
// `Service`). One object is built at start-up and given to everything that
// builds a link or trusts an origin; it is read and filled from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "apps/app/config/config.h"

namespace dv::app {

class EnderecosPublicos {
 public:
  // Nothing configured: every address empty until a local request fills it.
  EnderecosPublicos() = default;
  // The addresses the settings give.
  explicit EnderecosPublicos(const config::ConfigModel& cfg);

  EnderecosPublicos(const EnderecosPublicos&) = delete;
  EnderecosPublicos& operator=(const EnderecosPublicos&) = delete;

  // One of the five settings by its key; "" for any other key.
  std::string Texto(std::string_view chave) const;
  // frontendHost, else host: trimmed, without trailing slashes.
  std::string FrontendBaseURL() const;
  // trackingHost, else host, else apiHost without its "/api".
  std::string TrackingBaseURL() const;

  // Fills the empty addresses from a request's Host header, never replacing
  // one: host "<scheme>://<Host>" (http for localhost, else https), then
  // api.http.host and frontendHost from host, apiHost as host + "/api".
  // Nothing for an empty Host, one starting "127.0.0.1", or, with
  // so_localhost, one that is not exactly "localhost[:port]" (a LAN caller's
  // Host header is never trusted for them).
  void AprendeDoHost(std::string_view host_header, bool so_localhost);

 private:
  mutable std::mutex mu_;
  std::string host_;
  std::string api_host_;
  std::string frontend_host_;
  std::string api_http_host_;
  std::string tracking_host_;
};

}  // namespace dv::app
