// A stand-in for the cloud, for tests and demos: the sync routes, the cloud
// login routes and the health path the terminal calls, the cloud's terminal
// administration routes, and a test-only control path under "/__fake/".
//
// It reads and writes JSON with literal key names (never the terminal's
// generated classes), so a wrong JSON name on the terminal's side shows up as
// a failing test instead of being mirrored. All state is in memory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace dv::fakecloud {

struct Request {
  std::string method;
  std::string path;   // without the query
  std::string query;  // after "?", may be empty
  // Header names lower-cased; a repeated header keeps its last value.
  std::map<std::string, std::string> headers;
  std::string body;
  // Not the first request on its connection (a kept-alive one).
  bool reused_connection = false;
};

struct Response {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Extra headers (fault injection: a Location on a redirect).
  std::map<std::string, std::string> headers;
  // Wait this long before answering (fault injection).
  int64_t delay_ms = 0;
  // Drop the connection without an answer (fault injection).
  bool close = false;
};

struct Options {
  // Key of the login tokens (HS256).
  std::string jwt_secret = "fakecloud-jwt";
};

class FakeCloud {
 public:
  explicit FakeCloud(Options options = {});
  ~FakeCloud();

  // Thread-safe: requests are served one at a time.
  Response Handle(const Request& request);

  struct State;  // defined in fake_cloud.cpp

 private:
  std::mutex mu_;
  std::unique_ptr<State> state_;
  Options options_;
};

}  // namespace dv::fakecloud
