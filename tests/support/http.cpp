#include "tests/support/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "requests/client.h"

namespace dv::testing {

HttpResult HttpRequest(const std::string& method, const std::string& url, const std::string& body,
                       const std::map<std::string, std::string>& headers) {
  requests::ClientOptions opcoes;
  // Patient: a loaded machine can take many seconds over a large body, and a
  // call cut short reads as no answer at all.
  opcoes.timeout = absl::Seconds(60);
  opcoes.follow_redirects = false;
  // A client per call: no connection outlives the request.
  const requests::Client cliente(opcoes);
  requests::ClientRequest r;
  r.method = method;
  r.url = url;
  r.body = body;
  for (const auto& [k, v] : headers) r.headers.emplace_back(k, v);
  HttpResult result;
  auto resposta = cliente.Do(Background(), r);
  if (!resposta.ok()) {
    result.error = std::string(resposta.status().message());
    return result;
  }
  result.status = resposta->status;
  result.body = std::move(resposta->body);
  for (const auto& [k, v] : resposta->headers) {
    std::string name = k;
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    result.headers[name] = v;
  }
  return result;
}

HttpResult WaitForHttp(const std::string& url, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  HttpResult r;
  while (std::chrono::steady_clock::now() < deadline) {
    r = HttpGet(url);
    if (r.status != 0) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return r;
}

ListeningSocket::ListeningSocket(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd_, 4);
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

ListeningSocket::~ListeningSocket() {
  if (fd_ >= 0) ::close(fd_);
}

CountingListener::CountingListener(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  listening_ =
      ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 16) == 0;
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c >= 0) {
        ++accepted_;
        ::close(c);
      }
    }
  });
}

CountingListener::~CountingListener() {
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

bool CountingListener::WaitForAccepted(int n, std::chrono::milliseconds limit) const {
  auto end = std::chrono::steady_clock::now() + limit;
  while (accepted_ < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace dv::testing
