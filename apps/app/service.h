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
#include "apps/app/enderecos.h"

namespace dv::app {

struct ServiceOptions {
  // On the terminal the public address is taken only from a local Host
  // ("localhost…"): a LAN caller's Host header is never trusted for it.
  bool only_local_host = true;
};

class Service : public Services {
 public:
  explicit Service(std::shared_ptr<EnderecosPublicos> enderecos, ServiceOptions opts = {})
      : enderecos_(std::move(enderecos)), opts_(opts) {}
  App GetApp() override;

 private:
  std::shared_ptr<EnderecosPublicos> enderecos_;
  ServiceOptions opts_;
};

std::unique_ptr<Service> NewService(std::shared_ptr<EnderecosPublicos> enderecos,
                                    ServiceOptions opts = {});

// The host fill-in middleware: the empty public addresses from each request's
// Host header (`EnderecosPublicos::AprendeDoHost`).
api::Middleware SetHosts(std::shared_ptr<EnderecosPublicos> enderecos, ServiceOptions opts = {});

// A plain route's JSON answer: the value, or 422 {"code","message"}.
void Response(api::ResponseWriter& w, const nlohmann::json& value,
              const absl::Status& err = absl::OkStatus());

// Sends bytes as a download (ranges, conditional requests, HEAD).
void HttpServeFile(api::ResponseWriter& w, const api::HttpRequest& r, std::string_view name,
                   std::string_view content_type, const std::optional<std::string>& content,
                   absl::Time modified);

}  // namespace dv::app
