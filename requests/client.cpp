#include "requests/client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "absl/strings/str_format.h"
#include "base/strings.h"
#include "validation/checks.h"

namespace dv::requests {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using ListPtr = std::unique_ptr<curl_slist, ListDeleter>;

std::optional<std::string> UrlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string text(out);
  curl_free(out);
  return text;
}

bool EqualFold(std::string_view a, std::string_view b) { return AsciiLower(a) == AsciiLower(b); }

std::string AddressText(const std::string& raw) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(raw.size() == 4 ? AF_INET : AF_INET6, raw.data(), buf, sizeof buf);
  return buf;
}

struct Transfer {
  const Context* ctx = nullptr;
  Response* response = nullptr;
  size_t max_body = 0;
  bool discard = false;
  bool too_big = false;
  // The request's sink, the status of the answer being received and what
  // the sink said.
  const std::function<absl::Status(std::string_view)>* sink = nullptr;
  int status = 0;
  absl::Status sink_status;
  // The one address a socket may be opened to (guarded mode, or clear text
  // held to loopback), and whether the guard also checks it.
  bool pin = false;
  bool guard = false;
  std::string pinned;
  const InternalTest* is_internal = nullptr;
  bool refused = false;
  // libcurl's own account of a failure.
  char detail[CURL_ERROR_SIZE] = {};
};

// Whether a failure to send or to read was the peer dropping the connection
// (a reset, or a write into one it closed), as libcurl words it: its text
// names the system's error, by number after a TLS read or write.
bool DroppedByPeer(std::string_view detail) {
  for (const std::string& sign :
       {absl::StrFormat("errno %d", ECONNRESET), absl::StrFormat("errno %d", EPIPE),
        std::string(std::strerror(ECONNRESET)), std::string(std::strerror(EPIPE))}) {
    if (detail.find(sign) != std::string_view::npos) return true;
  }
  return false;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->discard) return n;
  if (t->sink != nullptr && *t->sink) {
    if (t->status < 200 || t->status > 299) return n;
    t->sink_status = (*t->sink)(std::string_view(data, n));
    return t->sink_status.ok() ? n : 0;  // 0 aborts the transfer
  }
  if (t->max_body > 0 && t->response->body.size() + n > t->max_body) {
    t->too_big = true;
    return 0;  // aborts the transfer
  }
  t->response->body.append(data, n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new answer (an interim 100 or the final one) starts over.
    t->response->headers.clear();
    size_t sp = line.find(' ');
    t->response->status_text = sp == std::string_view::npos ? "" : std::string(line.substr(sp + 1));
    t->status = 0;
    if (sp != std::string_view::npos) {
      std::string_view code = line.substr(sp + 1, 3);
      if (code.size() == 3 && std::all_of(code.begin(), code.end(), ::isdigit))
        t->status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    }
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  t->response->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx->done() ? 1 : 0;
}

curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  if (t->pin) {
    std::string raw;
    if (address->family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
      raw.assign(reinterpret_cast<const char*>(&in->sin_addr), 4);
    } else if (address->family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
      raw.assign(reinterpret_cast<const char*>(&in6->sin6_addr), 16);
    }
    if (raw != t->pinned || (t->guard && (*t->is_internal)(raw))) {
      t->refused = true;
      return CURL_SOCKET_BAD;
    }
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

CURLcode OnSslContext(CURL*, void* ssl_ctx, void* user) {
  const auto* configure = static_cast<const std::function<bool(void*)>*>(user);
  return (*configure)(ssl_ctx) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

absl::Status TransportError(CURLcode rc, const Transfer& t, const Context& ctx) {
  if (t.refused) return t.guard ? ErrInternalNetwork.Err() : ErrClearTextOffLoopback.Err();
  if (t.too_big) return ErrBodyTooLarge.Err();
  if (rc == CURLE_ABORTED_BY_CALLBACK || ctx.done()) {
    if (ctx.cancelled()) return Error("chamada cancelada");
    return Mark(Error("prazo da chamada esgotado"), ErrTimeout);
  }
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return ErrTimeout.Err();
    case CURLE_COULDNT_CONNECT:
      return Mark(Error("conexão recusada ou servidor inalcançável"), ErrUnreachable);
    case CURLE_COULDNT_RESOLVE_HOST:
      return Mark(Error("endereço do servidor não encontrado"), ErrUnreachable);
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      // A reset while sending or reading the answer; any other failure there
      // (a TLS alert: the peer refused the handshake) is no drop.
      if (DroppedByPeer(t.detail)) return Mark(Error(curl_easy_strerror(rc)), ErrConnectionDropped);
      return Error(curl_easy_strerror(rc));
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
      return Errorf("falha de TLS: %s", curl_easy_strerror(rc));
    default:
      return Error(curl_easy_strerror(rc));
  }
}

}  // namespace

bool IsLoopbackAddress(std::string_view raw) {
  static constexpr char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '\xff', '\xff'};
  if (raw.size() == 4) return static_cast<unsigned char>(raw[0]) == 127;
  if (raw.size() != 16) return false;
  if (raw.substr(0, 15) == std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 15)) {
    return raw[15] == 1;
  }
  return raw.substr(0, 12) == std::string_view(kMapped, 12) &&
         static_cast<unsigned char>(raw[12]) == 127;
}

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

absl::StatusOr<std::vector<std::string>> SystemResolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return Errorf("lookup %s: %s", host, gai_strerror(rc));
  std::vector<std::string> out;
  for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
    std::string raw;
    if (a->ai_family == AF_INET) {
      raw.assign(
          reinterpret_cast<const char*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr), 4);
    } else if (a->ai_family == AF_INET6) {
      raw.assign(
          reinterpret_cast<const char*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr),
          16);
    } else {
      continue;
    }
    if (std::find(out.begin(), out.end(), raw) == out.end()) out.push_back(raw);
  }
  ::freeaddrinfo(res);
  return out;
}

// Idle handles of an unguarded client: their connection caches let later
// GETs reuse a connection.
class ConexoesOciosas {
 public:
  ~ConexoesOciosas() {
    for (CURL* h : idle_) curl_easy_cleanup(h);
  }
  EasyPtr Take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        curl_easy_reset(h);  // keeps the connection cache
        return EasyPtr(h);
      }
    }
    return EasyPtr(curl_easy_init());
  }
  void Give(EasyPtr h) {
    std::lock_guard lock(mu_);
    if (idle_.size() < kMaxIdle) idle_.push_back(h.release());
  }

 private:
  static constexpr size_t kMaxIdle = 8;
  std::mutex mu_;
  std::vector<CURL*> idle_;
};

Client::Client(ClientOptions options)
    : options_(std::move(options)), conexoes_(std::make_shared<ConexoesOciosas>()) {
  GlobalInit();
  if (!options_.resolve) options_.resolve = SystemResolve;
  if (!options_.is_internal)
    options_.is_internal = [](std::string_view raw) { return validation::IsInternalIP(raw); };
  if (options_.max_requests < 1) options_.max_requests = 1;
}

namespace {

struct Hop {
  const Context* ctx;
  CURLU* url;
  const std::string* method;
  const Headers* headers;
  const std::string* body;
  std::optional<absl::Time> deadline;
  const std::function<absl::Status(std::string_view)>* sink;
  bool clear_text_loopback_only;
};

absl::StatusOr<Response> SendOnce(const ClientOptions& o, ConexoesOciosas& conexoes, const Hop& hop,
                                  int* status_seen) {
  auto scheme = UrlPart(hop.url, CURLUPART_SCHEME);
  const bool scheme_ok = scheme && (AsciiLower(*scheme) == "https" ||
                                    (!o.https_only && AsciiLower(*scheme) == "http"));
  if (!scheme_ok) {
    return Errorf("esquema de endereço não permitido: %s", scheme.value_or(""));
  }
  Response response;
  response.url = UrlPart(hop.url, CURLUPART_URL).value_or("");
  Transfer t;
  t.ctx = hop.ctx;
  t.response = &response;
  t.max_body = o.max_body;
  t.discard = o.discard_body;
  t.sink = hop.sink;
  t.guard = o.guard;
  t.is_internal = &o.is_internal;
  // Clear text held to loopback is decided on the resolved address, which
  // the connection is then pinned to: the name's text proves nothing, and a
  // second resolution could answer otherwise.
  const bool loopback_only = hop.clear_text_loopback_only && AsciiLower(*scheme) == "http";
  t.pin = o.guard || loopback_only;

  const std::string& method = *hop.method;
  // Only a GET or a HEAD may go out on a kept connection (never a pinned
  // one: a kept connection was opened without this hop's checks).
  const bool reusa = !t.pin && (method == "GET" || method == "HEAD");
  EasyPtr h = reusa ? conexoes.Take() : EasyPtr(curl_easy_init());
  if (!h) return Error("não foi possível preparar a requisição HTTP");
  ListPtr resolve_list;
  if (t.pin) {
    auto host = UrlPart(hop.url, CURLUPART_HOST);
    auto port = UrlPart(hop.url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!host || host->empty() || !port) return Error("endereço sem servidor");
    std::string bare = *host;
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
      bare = bare.substr(1, bare.size() - 2);
    std::vector<std::string> addresses;
    auto literal = validation::ParseIP(bare);
    if (literal) {
      addresses.push_back(*literal);
    } else {
      auto resolved = o.resolve(bare);
      if (!resolved.ok()) return resolved.status();
      addresses = std::move(*resolved);
    }
    if (addresses.empty()) return Errorf("o endereço %s não resolveu", bare);
    for (const auto& a : addresses) {
      if (loopback_only && !IsLoopbackAddress(a)) return ErrClearTextOffLoopback.Err();
      if (o.guard && o.is_internal(a)) return ErrInternalNetwork.Err();
    }
    t.pinned = addresses.front();
    std::string text = AddressText(t.pinned);
    if (t.pinned.size() == 16) text = "[" + text + "]";
    if (!literal) {  // a literal address is connected to as written
      resolve_list.reset(curl_slist_append(nullptr, (*host + ":" + *port + ":" + text).c_str()));
      curl_easy_setopt(h.get(), CURLOPT_RESOLVE, resolve_list.get());
    }
  }

  curl_easy_setopt(h.get(), CURLOPT_CURLU, hop.url);
  curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, o.https_only ? "https" : "http,https");
  curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 0L);
  if (o.guard || !o.environment_proxy) curl_easy_setopt(h.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYPEER, o.skip_tls_verify ? 0L : 1L);
  curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYHOST, o.skip_tls_verify ? 0L : 2L);
  if (o.configure_tls) {
    curl_easy_setopt(h.get(), CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
    curl_easy_setopt(h.get(), CURLOPT_SSL_CTX_DATA, &o.configure_tls);
    // The hook brings the trusted roots: libcurl's own bundle, which it would
    // read and parse again for each connection (a few hundred certificates,
    // most of a handshake's work), is not loaded.
    curl_easy_setopt(h.get(), CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h.get(), CURLOPT_CAPATH, nullptr);
  }
  if (hop.deadline) {
    absl::Duration left = std::max(*hop.deadline - absl::Now(), absl::Milliseconds(1));
    curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS,
                     static_cast<long>(absl::ToInt64Milliseconds(left)));
    absl::Duration connect =
        o.connect_timeout > absl::ZeroDuration() ? std::min(left, o.connect_timeout) : left;
    curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(absl::ToInt64Milliseconds(connect)));
  } else if (o.connect_timeout > absl::ZeroDuration()) {
    curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(absl::ToInt64Milliseconds(o.connect_timeout)));
  }
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h.get(), CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h.get(), CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h.get(), CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  curl_easy_setopt(h.get(), CURLOPT_OPENSOCKETDATA, &t);
  curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, t.detail);

  if (method == "GET") {
    curl_easy_setopt(h.get(), CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h.get(), CURLOPT_NOBODY, 1L);
  } else {
    if (method != "POST") curl_easy_setopt(h.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(h.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, hop.body->data());
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(hop.body->size()));
  }
  ListPtr headers;
  curl_slist* list = nullptr;
  for (const auto& [name, value] : *hop.headers) {
    list = curl_slist_append(list, (name + ": " + value).c_str());
  }
  list = curl_slist_append(list, "Expect:");  // no "100-continue" round trip
  headers.reset(list);
  curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());

  if (hop.ctx->done())
    return hop.ctx->cancelled() ? Error("chamada cancelada") : Error("prazo da chamada esgotado");
  CURLcode rc = curl_easy_perform(h.get());
  long status = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  if (reusa) {
    curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, nullptr);  // t's buffer ends with this call
    conexoes.Give(std::move(h));
  }
  if (status_seen) *status_seen = static_cast<int>(status);
  const bool enough = rc == CURLE_WRITE_ERROR && Is(t.sink_status, ErrBodyEnough);
  if (rc == CURLE_WRITE_ERROR && !t.sink_status.ok() && !enough) return t.sink_status;
  if (rc != CURLE_OK && !enough) return TransportError(rc, t, *hop.ctx);
  response.status = static_cast<int>(status);
  // HTTP/2 answers carry no reason phrase.
  if (response.status_text.find(' ') == std::string::npos)
    response.status_text = StatusText(response.status);
  return response;
}

}  // namespace

absl::StatusOr<Response> Client::Do(const Context& ctx, const ClientRequest& request,
                                    int* status_seen) const {
  UrlPtr url(curl_url());
  if (curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return Errorf("endereço inválido: %s", request.url);
  }
  std::optional<absl::Time> deadline;
  if (options_.timeout > absl::ZeroDuration()) deadline = absl::Now() + options_.timeout;
  if (auto d = ctx.deadline(); d && (!deadline || *d < *deadline)) deadline = *d;

  std::string method = request.method.empty() ? "GET" : request.method;
  std::string body = request.body;
  Headers headers = request.headers;
  std::string first_host = AsciiLower(UrlPart(url.get(), CURLUPART_HOST).value_or(""));
  for (int sent = 1;; ++sent) {
    Hop hop{&ctx,
            url.get(),
            &method,
            &headers,
            &body,
            deadline,
            &request.body_sink,
            request.clear_text_loopback_only};
    auto response = SendOnce(options_, *conexoes_, hop, status_seen);
    if (!response.ok()) return response.status();
    if (!options_.follow_redirects || !IsRedirect(response->status)) return response;
    std::string location = response->Header("Location");
    if (location.empty()) return response;
    if (sent >= options_.max_requests) {
      return Errorf("redirecionamentos demais: parou após %d requisições", options_.max_requests);
    }
    if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
      return Errorf("endereço de redirecionamento inválido: %s", location);
    }
    if (response->status == 301 || response->status == 302 || response->status == 303) {
      if (method != "HEAD") method = "GET";
      body.clear();
      headers.erase(std::remove_if(headers.begin(), headers.end(),
                                   [](const auto& h) {
                                     return EqualFold(h.first, "Content-Type") ||
                                            EqualFold(h.first, "Content-Length");
                                   }),
                    headers.end());
    }
    if (AsciiLower(UrlPart(url.get(), CURLUPART_HOST).value_or("")) != first_host) {
      headers.erase(std::remove_if(headers.begin(), headers.end(),
                                   [](const auto& h) {
                                     return EqualFold(h.first, "Authorization") ||
                                            EqualFold(h.first, "Cookie");
                                   }),
                    headers.end());
    }
  }
}

std::shared_ptr<Client> NewExternalClient(absl::Duration timeout) {
  return NewExternalClient(timeout, nullptr, nullptr);
}

std::shared_ptr<Client> NewExternalClient(absl::Duration timeout, Resolver resolve,
                                          InternalTest is_internal) {
  ClientOptions o;
  o.timeout = timeout;
  o.connect_timeout = timeout;
  o.guard = true;
  o.resolve = std::move(resolve);
  o.is_internal = std::move(is_internal);
  return std::make_shared<Client>(std::move(o));
}

std::string StatusText(int code) {
  static const std::pair<int, const char*> kTexts[] = {{100, "Continue"},
                                                       {200, "OK"},
                                                       {201, "Created"},
                                                       {202, "Accepted"},
                                                       {204, "No Content"},
                                                       {206, "Partial Content"},
                                                       {301, "Moved Permanently"},
                                                       {302, "Found"},
                                                       {303, "See Other"},
                                                       {304, "Not Modified"},
                                                       {307, "Temporary Redirect"},
                                                       {308, "Permanent Redirect"},
                                                       {400, "Bad Request"},
                                                       {401, "Unauthorized"},
                                                       {403, "Forbidden"},
                                                       {404, "Not Found"},
                                                       {405, "Method Not Allowed"},
                                                       {408, "Request Timeout"},
                                                       {409, "Conflict"},
                                                       {410, "Gone"},
                                                       {413, "Request Entity Too Large"},
                                                       {415, "Unsupported Media Type"},
                                                       {422, "Unprocessable Entity"},
                                                       {429, "Too Many Requests"},
                                                       {500, "Internal Server Error"},
                                                       {501, "Not Implemented"},
                                                       {502, "Bad Gateway"},
                                                       {503, "Service Unavailable"},
                                                       {504, "Gateway Timeout"}};
  for (const auto& [c, text] : kTexts) {
    if (c == code) return std::to_string(code) + " " + text;
  }
  return std::to_string(code) + " status code " + std::to_string(code);
}

}  // namespace dv::requests
