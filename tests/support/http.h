// Small HTTP and socket helpers for end-to-end tests (loopback only).
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace dv::testing {

struct HttpResult {
  int status = 0;  // 0 when no answer came
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string error;
};

HttpResult HttpRequest(const std::string& method, const std::string& url,
                       const std::string& body = "",
                       const std::map<std::string, std::string>& headers = {});
inline HttpResult HttpGet(const std::string& url) { return HttpRequest("GET", url); }
// One HTTP/1.1 request to 127.0.0.1:port from the local address `origem`
// (another loopback address: a peer of its own for the server), answered
// within `limite`; headers as "Name: value" lines. The connection closes
// after the answer. status 0 and `error` when none came.
HttpResult HttpRequestFrom(const std::string& origem, int port, const std::string& method,
                           const std::string& target, const std::vector<std::string>& headers = {},
                           std::chrono::milliseconds limite = std::chrono::seconds(60));
// Retries until something answers or the time runs out.
HttpResult WaitForHttp(const std::string& url, std::chrono::milliseconds limit);

// A TCP socket listening on 127.0.0.1 (a port "in use" for tests), on the
// given port or, with 0, one the system picks.
class ListeningSocket {
 public:
  explicit ListeningSocket(int port = 0);
  ~ListeningSocket();
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A TCP socket on 127.0.0.1 that accepts every connection and closes it at
// once, counting them: a server that is there but never answers, to prove
// that nothing (or something) connected.
class CountingListener {
 public:
  explicit CountingListener(int port = 0);
  ~CountingListener();
  CountingListener(const CountingListener&) = delete;
  CountingListener& operator=(const CountingListener&) = delete;
  bool listening() const { return listening_; }
  int port() const { return port_; }
  int accepted() const { return accepted_; }
  // Waits up to limit for at least n accepted connections.
  bool WaitForAccepted(int n, std::chrono::milliseconds limit) const;

 private:
  int fd_ = -1;
  int port_ = 0;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace dv::testing
