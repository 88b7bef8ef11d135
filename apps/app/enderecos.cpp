/*
 * Holds the public addresses behind one mutex, hands them out as settings or link bases, and fills
 * the empty ones from a request's Host header. Readers get copies made under the lock, so no
 * caller keeps a reference to text another thread may be filling in. Learning ends at its first
 * check once host, apiHost and frontendHost are all set.
 */
#include "apps/app/enderecos.h"

#include "absl/strings/ascii.h"
#include "base/log.h"
#include "base/strings.h"

namespace dv::app {
namespace {

std::string Trim(const std::string& s) {
  return std::string(ToStd(absl::StripAsciiWhitespace(ToAbsl(s))));
}

std::string TrimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// "localhost" or "localhost:<port>", nothing longer: a LAN caller's
// "localhost.atacante" must not become the host that CORS trusts.
bool EhLocalhost(std::string_view lower) {
  constexpr std::string_view kLocal = "localhost";
  // substr clamps its length, so a text shorter than "localhost" simply compares unequal.
  if (lower.substr(0, kLocal.size()) != kLocal) return false;
  std::string_view rest = lower.substr(kLocal.size());
  if (rest.empty()) return true;
  // The rest must be a colon and one to five digits: ":8080" passes, while ":" and ":123456" do
  // not.
  if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return false;
  return rest.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

EnderecosPublicos::EnderecosPublicos(const config::ConfigModel& cfg)
    : host_(cfg.Text("host")),
      api_host_(cfg.Text("apiHost")),
      frontend_host_(cfg.Text("frontendHost")),
      api_http_host_(cfg.Text("api.http.host")),
      tracking_host_(cfg.Text("trackingHost")) {}

std::string EnderecosPublicos::Texto(std::string_view chave) const {
  std::lock_guard lock(mu_);
  if (chave == "host") return host_;
  if (chave == "apiHost") return api_host_;
  if (chave == "frontendHost") return frontend_host_;
  if (chave == "api.http.host") return api_http_host_;
  if (chave == "trackingHost") return tracking_host_;
  return "";
}

std::string EnderecosPublicos::FrontendBaseURL() const {
  std::lock_guard lock(mu_);
  std::string v = Trim(frontend_host_);
  // A frontend host made only of blanks counts as unset and falls back to host.
  if (v.empty()) v = Trim(host_);
  return TrimTrailingSlashes(v);
}

std::string EnderecosPublicos::TrackingBaseURL() const {
  std::lock_guard lock(mu_);
  if (std::string t = Trim(tracking_host_); !t.empty()) return TrimTrailingSlashes(t);
  if (!host_.empty()) return TrimTrailingSlashes(host_);
  if (!api_host_.empty()) {
    std::string a = TrimTrailingSlashes(api_host_);
    // The slashes go first, so "h/api/" becomes "h/api" and then "h".
    if (a.size() >= 4 && a.compare(a.size() - 4, 4, "/api") == 0) a.resize(a.size() - 4);
    return a;
  }
  return "";
}

void EnderecosPublicos::AprendeDoHost(std::string_view host_header, bool so_localhost) {
  std::lock_guard lock(mu_);
  if (!host_.empty() && !api_host_.empty() && !frontend_host_.empty()) return;
  // The lowercase copy serves the tests alone; the stored address keeps the header's own spelling.
  const std::string lower = AsciiLower(host_header);
  const bool local = EhLocalhost(lower);
  if (lower.rfind("127.0.0.1", 0) == 0 || host_header.empty() || (so_localhost && !local)) return;
  const std::string scheme = local ? "http" : "https";
  // host_ must be settled first, because the three addresses below derive from it. With host
  // configured and apiHost empty, apiHost follows the configured host and not the header.
  if (host_.empty()) host_ = scheme + "://" + std::string(host_header);
  if (api_http_host_.empty()) api_http_host_ = host_;
  if (api_host_.empty()) api_host_ = host_ + "/api";
  if (frontend_host_.empty()) frontend_host_ = host_;
  log::Info("setando os hosts",
            {{"host", host_}, {"apiHost", api_host_}, {"FrontendHost", frontend_host_}});
}

}  // namespace dv::app
