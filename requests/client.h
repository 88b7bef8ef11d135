// The program's HTTP client over libcurl, and the guard for addresses that
// come from outside (a user's link, a webhook, a logo address).
//
// A guarded client parses every address itself (http and https only), asks
// the resolver once per hop, refuses when any answer is an internal address,
// pins the connection to the first answer (no second resolution) and refuses
// a socket to any other address. Redirects are followed here, hop by hop,
// each one checked again; no proxy is ever used.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/context.h"
#include "base/errors.h"

namespace dv::requests {

// The guard refused an address of the internal network.
inline constexpr Sentinel ErrInternalNetwork{
    "requests.internal_network", "o endereço aponta para a rede interna, que não é permitida"};
// A request that may go in clear text only to this machine (an http://
// address where a key travels) would connect to an address off loopback.
inline constexpr Sentinel ErrClearTextOffLoopback{
    "requests.clear_text_off_loopback",
    "http sem TLS só vai a um endereço de loopback deste computador"};
// The answer's body passed the client's limit.
inline constexpr Sentinel ErrBodyTooLarge{"requests.body_too_large",
                                          "http: request body too large"};
// Returned by a body sink that has read all it wants: the transfer ends there
// and the answer counts as received.
inline constexpr Sentinel ErrBodyEnough{"requests.body_enough", "corpo lido até onde precisava"};
// The call ran out of time (the client's timeout or the context's deadline).
inline constexpr Sentinel ErrTimeout{"requests.timeout", "tempo de espera esgotado"};
// No connection could be opened: the name did not resolve, or the server
// refused or could not be reached.
inline constexpr Sentinel ErrUnreachable{"requests.unreachable", "servidor inalcançável"};
// The connection was open and the server dropped it (a reset) before its
// answer was whole: nothing can be told of what it did with the request.
inline constexpr Sentinel ErrConnectionDropped{"requests.connection_dropped",
                                               "conexão interrompida pelo servidor"};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;  // sent in this order, names as given
  std::string body;
  // When set, the body of a success answer (2xx) goes here piece by piece as
  // it arrives, never whole in memory, and Response::body stays empty; bodies
  // of other answers are dropped. A failure it returns ends the transfer and
  // Do returns it (ErrBodyEnough ends it as a received answer).
  std::function<absl::Status(std::string_view piece)> body_sink = nullptr;
  // An http:// address (of this request or a redirect) is sent only to a
  // loopback address: the name is resolved first (the client's resolver),
  // every answer must be loopback, and the connection is pinned to the
  // first one, so a changed answer at connection time cannot move it.
  // Anything else fails with ErrClearTextOffLoopback before a socket is
  // opened. https:// addresses are not affected.
  bool clear_text_loopback_only = false;
};

struct Response {
  int status = 0;
  std::string status_text;  // "404 Not Found"
  Headers headers;          // of the last answer, as received
  std::string body;
  std::string url;  // the address that answered (after redirects)
  // The first value of a header (name case-insensitive), or "".
  std::string Header(std::string_view name) const;
};

// Host name -> addresses as 4 or 16 raw bytes.
using Resolver = std::function<absl::StatusOr<std::vector<std::string>>(const std::string& host)>;
// Raw address (4 or 16 bytes) -> refused?
using InternalTest = std::function<bool(std::string_view raw)>;

// 127.0.0.0/8, ::1 and 127.x mapped into IPv6, as 4 or 16 raw bytes.
bool IsLoopbackAddress(std::string_view raw);

// The system resolver (getaddrinfo), addresses in its order.
absl::StatusOr<std::vector<std::string>> SystemResolve(const std::string& host);

struct ClientOptions {
  // The whole call with its redirects; zero: no limit.
  absl::Duration timeout = absl::ZeroDuration();
  // Each connection attempt (TLS handshake included); zero: the whole timeout.
  absl::Duration connect_timeout = absl::ZeroDuration();
  // Body bytes kept; more fails with ErrBodyTooLarge. Zero: no limit.
  size_t max_body = 0;
  bool discard_body = false;  // read and drop the body
  bool follow_redirects = true;
  int max_requests = 10;  // in one redirect chain
  bool skip_tls_verify = false;
  // Unguarded clients only: the proxy the environment names (http_proxy,
  // https_proxy, no_proxy) is used; otherwise no proxy ever is.
  bool environment_proxy = false;
  // Guarded mode: only outside addresses.
  bool guard = false;
  // Guarded mode, and clear text held to loopback: default SystemResolve.
  Resolver resolve;
  InternalTest is_internal;  // default validation::IsInternalIP
  // Only https addresses are sent to.
  bool https_only = false;
  // Called with each TLS connection's OpenSSL context (an SSL_CTX*) once
  // libcurl has set it up, before the handshake: a client certificate and key
  // held in memory, the trusted roots, the lowest protocol version. False
  // fails the connection. Must be safe to call from several threads.
  std::function<bool(void* ssl_ctx)> configure_tls;
};

class ConexoesOciosas;

// Every outgoing HTTP request of the program goes through a Client. An
// unguarded client keeps its connections for later GETs and HEADs; any other
// method goes out on a connection of its own, so it is sent exactly once
// (libcurl re-sends a request, unasked, when a reused connection died before
// the first answer byte). Safe for concurrent use.
class Client {
 public:
  explicit Client(ClientOptions options);
  // Sends the request, following redirects by the options. A transport
  // failure (refused address, connection, TLS, time-out, body limit,
  // cancelled context) is an error; any status is an answer. On
  // ErrBodyTooLarge the status received is kept in *status_seen when given.
  absl::StatusOr<Response> Do(const Context& ctx, const ClientRequest& request,
                              int* status_seen = nullptr) const;
  const ClientOptions& options() const { return options_; }

 private:
  ClientOptions options_;
  std::shared_ptr<ConexoesOciosas> conexoes_;
};

// A shared guarded client: the timeout bounds the whole request, the TLS
// handshake and each connection attempt; certificates verified; redirects
// followed (10 requests at most), each hop checked.
std::shared_ptr<Client> NewExternalClient(absl::Duration timeout);
// The same with a resolver and internal test of the caller's (tests play
// outside hosts on loopback with them).
std::shared_ptr<Client> NewExternalClient(absl::Duration timeout, Resolver resolve,
                                          InternalTest is_internal);

// "404 Not Found" for a code (reason phrases of the standard codes).
std::string StatusText(int code);

}  // namespace dv::requests
