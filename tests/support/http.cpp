/*
 * Sends HTTP requests two ways and opens loopback sockets that tests can point code at.
 * HttpRequest goes through the client library, and WaitForHttp polls with it until a status
 * arrives; HttpRequestFrom writes and parses HTTP/1.1 by hand because it must bind its own source
 * address. Both paths fill the same HttpResult, where status 0 marks failure and header names are
 * lower-cased. The two listener classes own their descriptors, and CountingListener also runs a
 * thread that shares atomics with its caller.
 */
#include "tests/support/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>

#include "requests/client.h"

namespace dv::testing {

HttpResult HttpRequest(const std::string& method, const std::string& url, const std::string& body,
                       const std::map<std::string, std::string>& headers) {
  requests::ClientOptions opcoes;
  // Patient: a loaded machine can take many seconds over a large body, and a
  // call cut short reads as no answer at all.
  opcoes.timeout = absl::Seconds(60);
  // With redirects off, a 302 comes back as status 302 with its own headers, so a test can check
  // it.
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
  // Names are folded to lower case for lookup; if a name repeats, the last value wins.
  for (const auto& [k, v] : resposta->headers) {
    std::string name = k;
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    result.headers[name] = v;
  }
  return result;
}

namespace {

// A body sent in chunks, joined.
std::string SemPedacos(std::string_view corpo) {
  std::string out;
  size_t i = 0;
  // Each round reads a hexadecimal size line, then that many bytes, then skips the closing CRLF.
  // For "4\r\nWiki\r\n0\r\n\r\n", fim is 1 and n is 4, so "Wiki" is copied from offset 3 and i
  // becomes 9, where size 0 ends the loop.
  while (i < corpo.size()) {
    const size_t fim = corpo.find("\r\n", i);
    if (fim == std::string_view::npos) break;
    const size_t n = std::strtoul(std::string(corpo.substr(i, fim - i)).c_str(), nullptr, 16);
    if (n == 0) break;
    out.append(corpo.substr(fim + 2, n));
    i = fim + 2 + n + 2;
  }
  return out;
}

}  // namespace

HttpResult HttpRequestFrom(const std::string& origem, int port, const std::string& method,
                           const std::string& target, const std::vector<std::string>& headers,
                           std::chrono::milliseconds limite) {
  HttpResult result;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    result.error = "socket";
    return result;
  }
  // The port stays 0, so the system picks one; binding before connect fixes the address the server
  // sees as its peer.
  sockaddr_in de{};
  de.sin_family = AF_INET;
  inet_pton(AF_INET, origem.c_str(), &de.sin_addr);
  sockaddr_in para{};
  para.sin_family = AF_INET;
  para.sin_port = htons(static_cast<uint16_t>(port));
  para.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&de), sizeof de) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&para), sizeof para) != 0) {
    result.error = "connect from " + origem;
    ::close(fd);
    return result;
  }
  // "Connection: close" matters to the read loop below, which takes the server's close as the end
  // of the answer.
  std::string pedido = method + " " + target +
                       " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nConnection: close\r\n";
  for (const auto& h : headers) pedido += h + "\r\n";
  pedido += "Content-Length: 0\r\n\r\n";
  // send may accept only part of the request, so the loop continues from the first unsent byte.
  // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end the
  // test process.
  for (size_t enviado = 0; enviado < pedido.size();) {
    const ssize_t n = ::send(fd, pedido.data() + enviado, pedido.size() - enviado, MSG_NOSIGNAL);
    if (n <= 0) break;
    enviado += static_cast<size_t>(n);
  }
  std::string resposta;
  const auto ate = std::chrono::steady_clock::now() + limite;
  char buf[4096];
  while (std::chrono::steady_clock::now() < ate) {
    pollfd p{fd, POLLIN, 0};
    // Short 50 ms waits bring control back to the deadline check even when the server stays
    // silent.
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    resposta.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  const size_t fim = resposta.find("\r\n\r\n");
  if (resposta.rfind("HTTP/1.1 ", 0) != 0 || fim == std::string::npos) {
    result.error = "no answer";
    return result;
  }
  // "HTTP/1.1 " is 9 characters long, so atoi starts at the status digits and stops at the space
  // after them.
  result.status = std::atoi(resposta.c_str() + 9);
  // Starts after the status line. The last header's CRLF begins at fim, so i then becomes fim + 2
  // and the loop ends.
  for (size_t i = resposta.find("\r\n") + 2; i < fim;) {
    const size_t eol = resposta.find("\r\n", i);
    const std::string linha = resposta.substr(i, eol - i);
    const size_t dois = linha.find(':');
    if (dois != std::string::npos) {
      std::string nome = linha.substr(0, dois);
      std::transform(nome.begin(), nome.end(), nome.begin(), ::tolower);
      const size_t valor = linha.find_first_not_of(' ', dois + 1);
      result.headers[nome] = valor == std::string::npos ? "" : linha.substr(valor);
    }
    i = eol + 2;
  }
  result.body = resposta.substr(fim + 4);
  if (result.headers["transfer-encoding"] == "chunked") result.body = SemPedacos(result.body);
  return result;
}

// Any status counts as an answer, even 500. The limit is checked between tries, so one slow
// request can outlast it; on timeout the last failed result is returned.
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

// Nothing here calls accept: the kernel completes connections into the backlog, and they stay
// unanswered.
ListeningSocket::ListeningSocket(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd_, 4);
  // Reads back the bound address, since with port 0 only the system knows the number it chose.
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
  // Started last, once the descriptor and port are set, because the thread uses fd_ at once.
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms timeout lets the loop notice stop_ without needing a connection to wake it.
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
  // The order matters: the thread must have ended before fd_ is closed, or it could poll a
  // descriptor number already reused elsewhere.
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

bool CountingListener::WaitForAccepted(int n, std::chrono::milliseconds limit) const {
  auto end = std::chrono::steady_clock::now() + limit;
  // Tests "at least n", so connections beyond n also succeed, and n = 0 returns true at once.
  while (accepted_ < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace dv::testing
