// HTTP request and response as the gateway and the services' plain routes see
// them, independent of the server that carries them (Beast in production, a
// recorder in tests).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "base/context.h"

namespace dv::api {

struct HttpRequest {
  std::string method;
  std::string target;  // as received: path and query
  std::string path;    // raw (percent-encoded) path
  std::string query;   // raw query text, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string remote_address;  // "127.0.0.1"
  Context ctx;
  // Set by a server that reads the body only when a route asks for it, so
  // that middlewares (the session check) can refuse a request from its
  // headers alone; fills `body` or fails (too large, too slow).
  std::function<absl::Status(std::string* body)> body_reader;

  // Reads the body once through body_reader (nothing to do without one).
  absl::Status ReadBody();

  // First value of a header, case-insensitive; empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // Decoded query parameters, in order ("a=1&a=2" gives two entries).
  std::vector<std::pair<std::string, std::string>> QueryParams() const;
  std::string QueryValue(std::string_view key) const;

  // Splits a target into path and query.
  void SetTarget(std::string t);
};

// What a handler writes. Headers may change until the first WriteHeader,
// Write or Flush; WriteHeader is implied (200) by the first Write.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual void SetHeader(std::string_view name, std::string value) = 0;
  virtual void AddHeader(std::string_view name, std::string value) = 0;
  virtual std::string GetHeader(std::string_view name) const = 0;
  virtual void DelHeader(std::string_view name) = 0;
  virtual void WriteHeader(int status) = 0;
  virtual void Write(std::string_view data) = 0;
  // Sends what was written so far (streaming); false once the client is gone.
  virtual bool Flush() = 0;
  // Status written so far (0 before WriteHeader/Write).
  virtual int status() const = 0;
  virtual bool header_written() const = 0;

  // Takes the connection over (WebSocket upgrade, tunnels): the caller then
  // owns the socket (and must close it) and gets the bytes already read past
  // the request. Nothing is written for this request afterwards. Returns
  // false when the transport has no socket to hand over.
  struct Hijacked {
    int fd = -1;
    std::string pending;
  };
  virtual bool Hijack(Hijacked* out) { return false; }
};

// Path parameters of a matched route, by name.
using PathParams = std::map<std::string, std::string>;

using HttpHandler = std::function<void(ResponseWriter&, HttpRequest&)>;
// Takes the next handler, returns the handler that runs before it.
using Middleware = std::function<HttpHandler(HttpHandler next)>;
// A route of the gateway multiplexer.
using RouteHandler = std::function<void(ResponseWriter&, HttpRequest&, const PathParams&)>;
using GatewayMiddleware = std::function<RouteHandler(RouteHandler next)>;

// A response kept in memory (tests, in-process use).
class RecordingResponseWriter : public ResponseWriter {
 public:
  void SetHeader(std::string_view name, std::string value) override;
  void AddHeader(std::string_view name, std::string value) override;
  std::string GetHeader(std::string_view name) const override;
  void DelHeader(std::string_view name) override;
  void WriteHeader(int status) override;
  void Write(std::string_view data) override;
  bool Flush() override { return true; }
  int status() const override { return status_; }
  bool header_written() const override { return status_ != 0; }

  const std::string& body() const { return body_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

 private:
  int status_ = 0;
  std::string body_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

// Percent-decoding; '+' stays as is unless plus_as_space.
std::string PercentDecode(std::string_view s, bool plus_as_space = false);
bool IsValidUtf8(std::string_view s);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace dv::api
