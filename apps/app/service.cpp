#include "apps/app/service.h"

#include <mutex>

#include "absl/strings/ascii.h"
#include "api/serve_content.h"
#include "apps/app/config/config.h"
#include "base/log.h"
#include "base/strings.h"
#include "errors/validation_error.h"
#include "grpc/status_errors.h"

namespace dv::app {

namespace {
std::mutex g_hosts_mu;

std::string Trim(const std::string& s) {
  return std::string(ToStd(absl::StripAsciiWhitespace(ToAbsl(s))));
}

std::string TrimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}
}  // namespace

std::unique_ptr<Service> NewService(ServiceOptions opts) { return std::make_unique<Service>(opts); }

App Service::GetApp() {
  App a;
  a.Name = "App";
  a.Middlewares.push_back(SetHosts(opts_));
  a.Grpc.Server = [](api::MethodTable&, api::Mux&) { return absl::OkStatus(); };
  return a;
}

std::string PublicHostSetting(std::string_view key) {
  if (!config::HasAppConfig()) return "";
  std::lock_guard lock(g_hosts_mu);
  return config::AppConfig().Text(key);
}

// "localhost" or "localhost:<port>", nothing longer: a LAN caller's
// "localhost.atacante" must not become the host that CORS trusts.
static bool EhLocalhost(std::string_view lower) {
  constexpr std::string_view kLocal = "localhost";
  if (lower.substr(0, kLocal.size()) != kLocal) return false;
  std::string_view rest = lower.substr(kLocal.size());
  if (rest.empty()) return true;
  if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return false;
  return rest.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
}

api::Middleware SetHosts(ServiceOptions opts) {
  return [opts](api::HttpHandler next) -> api::HttpHandler {
    return [opts, next](api::ResponseWriter& w, api::HttpRequest& r) {
      if (config::HasAppConfig()) {
        std::lock_guard lock(g_hosts_mu);
        auto& cfg = config::AppConfig();
        if (cfg.Text("host").empty() || cfg.Text("apiHost").empty() ||
            cfg.Text("frontendHost").empty()) {
          std::string host_header = r.Header("Host");
          std::string lower = AsciiLower(host_header);
          bool local = EhLocalhost(lower);
          bool skip = lower.rfind("127.0.0.1", 0) == 0 || host_header.empty() ||
                      (opts.only_local_host && !local);
          if (!skip) {
            std::string scheme = local ? "http" : "https";
            if (cfg.Text("host").empty()) cfg.SetText("host", scheme + "://" + host_header);
            if (cfg.Text("api.http.host").empty()) cfg.SetText("api.http.host", cfg.Text("host"));
            if (cfg.Text("apiHost").empty()) cfg.SetText("apiHost", cfg.Text("host") + "/api");
            if (cfg.Text("frontendHost").empty()) cfg.SetText("frontendHost", cfg.Text("host"));
            log::Info("setando os hosts", {{"host", cfg.Text("host")},
                                           {"apiHost", cfg.Text("apiHost")},
                                           {"FrontendHost", cfg.Text("frontendHost")}});
          }
        }
      }
      next(w, r);
    };
  };
}

std::string FrontendBaseURL() {
  if (!config::HasAppConfig()) return "";
  std::lock_guard lock(g_hosts_mu);
  const auto& cfg = config::AppConfig();
  std::string v = Trim(cfg.Text("frontendHost"));
  if (v.empty()) v = Trim(cfg.Text("host"));
  return TrimTrailingSlashes(v);
}

std::string TrackingBaseURL() {
  if (!config::HasAppConfig()) return "";
  std::lock_guard lock(g_hosts_mu);
  const auto& cfg = config::AppConfig();
  if (std::string t = Trim(cfg.Text("trackingHost")); !t.empty()) return TrimTrailingSlashes(t);
  if (std::string h = cfg.Text("host"); !h.empty()) return TrimTrailingSlashes(h);
  if (std::string a = cfg.Text("apiHost"); !a.empty()) {
    a = TrimTrailingSlashes(a);
    if (a.size() >= 4 && a.compare(a.size() - 4, 4, "/api") == 0) a.resize(a.size() - 4);
    return a;
  }
  return "";
}

void Response(api::ResponseWriter& w, const nlohmann::json& value, const absl::Status& err) {
  if (err.ok()) {
    std::string body;
    try {
      body = value.dump();
    } catch (const std::exception& e) {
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
  for (char& c : safe) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  w.SetHeader("Access-Control-Expose-Headers", "Content-Type, Content-Disposition");
  w.SetHeader("Content-Disposition", "attachment; filename=\"" + safe + "\"");
  w.SetHeader("Content-Type", std::string(content_type));
  if (content) api::ServeContent(w, r, name, modified, *content);
}

}  // namespace dv::app
