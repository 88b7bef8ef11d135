// The terminal's HTTP client for the cloud: one interface over the program's
// HTTP client (`requests::Client`). Tests swap the transport; nothing else
// does.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/context.h"

namespace dv::sync {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order, names as given.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpResponse {
  int status = 0;
  std::string body;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Sends one request and reads the whole answer. A transport failure (no
  // connection, timeout, TLS, cancelled context, answer over the size limit)
  // is an error; any HTTP status, 3xx included, is an answer.
  virtual absl::StatusOr<HttpResponse> Do(const Context& ctx, const HttpRequest& request) = 0;
};

struct HttpOptions {
  // Whole call, connection included. The context's deadline can shorten it.
  absl::Duration timeout = absl::Seconds(60);
  absl::Duration connect_timeout = absl::Seconds(15);
  // Answers longer than this fail instead of filling memory.
  size_t max_body_bytes = size_t{256} << 20;
  // Read and throw away the body (the health probe only wants the status).
  bool discard_body = false;
};

// Redirects never followed (a 3xx comes back as the answer), TLS peer and host
// verified, only http and https, the environment's proxy. GETs reuse
// connections; every other request goes on a fresh connection, so it is sent
// exactly once (never re-sent by the library after a kept-alive connection
// died). Safe for concurrent use.
std::shared_ptr<HttpTransport> NewHttpTransport(HttpOptions options = {});

}  // namespace dv::sync
