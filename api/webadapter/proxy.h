// A reverse proxy served by the web adapter. Each request goes to the target
// on a connection of its own, from the request's own thread, so a slow
// target or a slow client holds up nobody else. The answer streams back and
// is flushed after every read (event streams reach the client at once); a
// WebSocket upgrade the target accepts becomes a tunnel both ways.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "api/http.h"

namespace dv::webadapter {

// The parts of an address "scheme://host[:port][/path]" the proxy uses.
struct EnderecoDeDestino {
  std::string scheme;  // lower case
  std::string host;    // without brackets for IPv6
  std::string port;    // the scheme's default when absent
  // host[:port] as written, for the Host header.
  std::string authority;
};
// Fails on a text that is not such an address or has no host.
absl::StatusOr<EnderecoDeDestino> LeEnderecoDeDestino(std::string_view url);

struct ProxyOptions {
  EnderecoDeDestino destino;
  // Adjusts the request's headers before it leaves (Host is the target's).
  std::function<void(api::HttpRequest&)> director;
  // Whether an answer header reaches the client; unset: every one that is
  // not hop-by-hop.
  std::function<bool(std::string_view name)> keep_answer_header;
  // Answers a request the target did not answer (nothing of its answer
  // reached the client yet).
  std::function<void(api::ResponseWriter&, const api::HttpRequest&, const absl::Status&)> on_error;
  int connect_timeout_seconds = 10;
  // The target's header block, from when the request has been sent.
  int answer_timeout_seconds = 300;
  // Silence allowed inside a streamed body or a tunnel.
  int idle_timeout_seconds = 300;
  size_t answer_header_limit = 65536;
};

class ReverseProxy {
 public:
  explicit ReverseProxy(ProxyOptions opts) : opts_(std::move(opts)) {}
  // Forwards r (its headers adjusted in place) and writes the answer to w.
  void Serve(api::ResponseWriter& w, api::HttpRequest& r) const;

 private:
  void Tunnel(int upstream, api::ResponseWriter& w, std::string head, std::string leftover,
              const api::HttpRequest& r) const;
  ProxyOptions opts_;
};

}  // namespace dv::webadapter
