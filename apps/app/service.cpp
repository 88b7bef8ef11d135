/*
 * Supplies the "App" service, whose middleware shows each request's Host header to the shared
 * addresses, and the helpers that write JSON answers, 422 errors and downloads. The closures hold
 * their own shared_ptr to the addresses, so the handler chain does not depend on the Service
 * object staying alive.
 */
#include "apps/app/service.h"

#include "absl/strings/ascii.h"
#include "api/serve_content.h"
#include "apps/app/config/config.h"
#include "base/log.h"
#include "base/strings.h"
#include "errors/validation_error.h"
#include "grpc/status_errors.h"

namespace dv::app {

std::unique_ptr<Service> NewService(std::shared_ptr<EnderecosPublicos> enderecos,
                                    ServiceOptions opts) {
  return std::make_unique<Service>(std::move(enderecos), opts);
}

App Service::GetApp() {
  App a;
  a.Name = "App";
  a.Middlewares.push_back(SetHosts(enderecos_, opts_));
  // The service registers no methods of its own; it contributes only the middleware.
  a.Grpc.Server = [](api::MethodTable&, api::Mux&) { return absl::OkStatus(); };
  return a;
}

api::Middleware SetHosts(std::shared_ptr<EnderecosPublicos> enderecos, ServiceOptions opts) {
  return [enderecos, opts](api::HttpHandler next) -> api::HttpHandler {
    return [enderecos, opts, next](api::ResponseWriter& w, api::HttpRequest& r) {
      // Learning runs before next, so a handler already sees the addresses its own request filled
      // in. With a null enderecos the request just passes through.
      if (enderecos) enderecos->AprendeDoHost(r.Header("Host"), opts.only_local_host);
      next(w, r);
    };
  };
}

void Response(api::ResponseWriter& w, const nlohmann::json& value, const absl::Status& err) {
  if (err.ok()) {
    std::string body;
    try {
      body = value.dump();
    } catch (const std::exception& e) {
      // A value that cannot be serialised is logged and answered with an empty body, so the
      // exception does not leave the handler.
      log::Error("erro ao fazer marshal da response", {log::Err(e.what())});
      body.clear();
    }
    w.Write(body);
    return;
  }
  if (grpcutil::ErrorIsBusinessRule(err)) {
    log::Warn("erro na response", {log::Err(err)});
  } else {
    log::Error("erro na response", {log::Err(err)});
  }
  w.WriteHeader(422);
  // A validation error travels as its own JSON text; anything else becomes one.
  std::string text(err.message());
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  // Only an object with exactly these two string fields is sent unchanged. Any other text, even
  // JSON with a third field, becomes the message of a "NO_SET" error.
  if (parsed.is_object() && parsed.size() == 2 && parsed.contains("code") &&
      parsed["code"].is_string() && parsed.contains("message") && parsed["message"].is_string()) {
    w.Write(text);
    return;
  }
  w.Write(errors::ValidationError{"NO_SET", text}.ToJson());
}

void HttpServeFile(api::ResponseWriter& w, const api::HttpRequest& r, std::string_view name,
                   std::string_view content_type, const std::optional<std::string>& content,
                   absl::Time modified) {
  std::string safe(name);
  // A line break would end the header line early, so each one becomes a space.
  for (char& c : safe) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  w.SetHeader("Access-Control-Expose-Headers", "Content-Type, Content-Disposition");
  w.SetHeader("Content-Disposition", "attachment; filename=\"" + safe + "\"");
  w.SetHeader("Content-Type", std::string(content_type));
  // Without content only the headers are set and no body is written here.
  if (content) api::ServeContent(w, r, name, modified, *content);
}

}  // namespace dv::app
