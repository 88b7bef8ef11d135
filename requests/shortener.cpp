#include "requests/shortener.h"

#include <curl/curl.h>

#include "base/errors.h"
#include "base/strings.h"
#include "nlohmann/json.hpp"

namespace dv::requests {

absl::StatusOr<std::string> ShortenURL(const Context& ctx, const ShortenerSettings& s,
                                       const std::string& link) {
  if (link.rfind("http://", 0) != 0 && link.rfind("https://", 0) != 0) {
    return Error("URL deve conter http:// ou https://");
  }
  if (s.url.empty()) return Error("encurtador de links não configurado");
  ClientRequest request;
  request.method = "POST";
  request.url = s.url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = nlohmann::json{{"url", link}}.dump();
  ClientOptions options;
  options.timeout = absl::Seconds(10);
  options.max_body = size_t{1} << 20;
  Client client(std::move(options));
  auto response = client.Do(ctx, request);
  if (!response.ok()) {
    return Error("erro ao chamar API do " + s.name + ": " +
                 std::string(response.status().message()));
  }
  if (response->status >= 400) return Errorf("erro HTTP %d: %s", response->status, response->body);
  auto parsed = nlohmann::json::parse(response->body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return Error("erro ao fazer parse da resposta: resposta não é um objeto JSON");
  }
  std::string short_link;
  if (auto it = parsed.find("link"); it != parsed.end()) {
    if (!it->is_string() && !it->is_null()) {
      return Error("erro ao fazer parse da resposta: \"link\" não é texto");
    }
    if (it->is_string()) short_link = it->get<std::string>();
  }
  if (short_link.empty()) return Error("resposta vazia da API do " + s.name);
  return short_link;
}

std::string ShortURLHost(const ShortenerSettings& settings) {
  const std::string& endpoint = settings.url;
  CURLU* u = curl_url();
  std::string host;
  if (curl_url_set(u, CURLUPART_URL, endpoint.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* out = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &out, 0) == CURLUE_OK && out) {
      host = AsciiLower(out);
      curl_free(out);
    }
  }
  curl_url_cleanup(u);
  return host;
}

absl::StatusOr<std::string> ResolveShortURL(const Context& ctx, const std::string& link,
                                            Resolver resolve, InternalTest is_internal) {
  ClientOptions options;
  options.timeout = absl::Seconds(10);
  options.connect_timeout = absl::Seconds(10);
  options.guard = true;
  options.follow_redirects = false;
  options.discard_body = true;
  options.resolve = std::move(resolve);
  options.is_internal = std::move(is_internal);
  Client client(std::move(options));
  auto response = client.Do(ctx, ClientRequest{"GET", link, {}, ""});
  if (!response.ok()) return response.status();
  std::string location = response->Header("Location");
  if (response->status >= 300 && response->status <= 399 && !location.empty()) return location;
  return Errorf("o link encurtado %s respondeu %s sem destino", link, response->status_text);
}

}  // namespace dv::requests
