// The framework's own service (name "App": one middleware that fills the
// empty public addresses from the first local request) and the helpers that
// plain HTTP routes share.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "api/http.h"
#include "apps/app/app.h"

namespace dv::app {

struct ServiceOptions {
  // On the terminal the public address is taken only from a local Host
  // ("localhost…"): a LAN caller's Host header is never trusted for it.
  bool only_local_host = true;
};

class Service : public Services {
 public:
  explicit Service(ServiceOptions opts = {}) : opts_(opts) {}
  App GetApp() override;

 private:
  ServiceOptions opts_;
};

std::unique_ptr<Service> NewService(ServiceOptions opts = {});

// The host fill-in middleware.
api::Middleware SetHosts(ServiceOptions opts = {});

// Public addresses, read under the lock the fill-in writes them with.
std::string FrontendBaseURL();
std::string TrackingBaseURL();
// A setting of the public-address group (host, apiHost, frontendHost,
// api.http.host, trackingHost), read under that lock.
std::string PublicHostSetting(std::string_view key);

// A plain route's JSON answer: the value, or 422 {"code","message"}.
void Response(api::ResponseWriter& w, const nlohmann::json& value,
              const absl::Status& err = absl::OkStatus());

// Sends bytes as a download (ranges, conditional requests, HEAD).
void HttpServeFile(api::ResponseWriter& w, const api::HttpRequest& r, std::string_view name,
                   std::string_view content_type, const std::optional<std::string>& content,
                   absl::Time modified);

}  // namespace dv::app
