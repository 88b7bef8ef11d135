// A small keep-alive HTTP/1.1 client over loopback for the API server's tests
// and benchmark.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dv::apitest {

// A raw connection to 127.0.0.1:port; -1 when refused.
inline int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until the server closes the connection, the text `until` (when
// given) has arrived or the limit passes; the bytes, and whether it was
// closed.
inline std::pair<std::string, bool> ReadUntilClosed(int fd, std::chrono::milliseconds limit,
                                                    std::string_view until = {}) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    if (!until.empty() && got.find(until) != std::string::npos) return {got, false};
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return {got, true};
    got.append(buf, static_cast<size_t>(n));
  }
  return {got, false};
}

struct HttpResult {
  int status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool ok = false;  // the exchange completed
  std::string Header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (boost::beast::iequals(k, name)) return v;
    }
    return "";
  }
  bool HasHeader(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (boost::beast::iequals(k, name)) return true;
    }
    return false;
  }
};

class HttpClient {
 public:
  explicit HttpClient(int port) : port_(port), socket_(ioc_) {}

  HttpResult Do(const std::string& method, const std::string& target, const std::string& body = "",
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    namespace http = boost::beast::http;
    HttpResult out;
    boost::beast::error_code ec;
    if (!socket_.is_open()) {
      socket_.connect(
          {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)}, ec);
      if (ec) return out;
      socket_.set_option(boost::asio::ip::tcp::no_delay(true));
    }
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    if (req.method() == http::verb::unknown) req.method_string(method);
    req.set(http::field::host, "localhost:" + std::to_string(port_));
    bool has_ct = false;
    for (auto& [k, v] : headers) {
      req.set(k, v);
      has_ct = has_ct || boost::beast::iequals(k, "Content-Type");
    }
    if (!body.empty() && !has_ct) req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.keep_alive(true);
    req.prepare_payload();
    http::write(socket_, req, ec);
    if (ec) {
      socket_.close();
      return out;
    }
    http::response_parser<http::string_body> parser;
    parser.body_limit(1 << 26);
    if (method == "HEAD") parser.skip(true);
    http::read(socket_, buffer_, parser, ec);
    if (ec) {
      socket_.close();
      return out;
    }
    auto& res = parser.get();
    out.status = res.result_int();
    out.body = res.body();
    for (const auto& f : res)
      out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    out.ok = true;
    if (!res.keep_alive()) socket_.close();
    return out;
  }

  boost::asio::ip::tcp::socket& socket() { return socket_; }

 private:
  int port_;
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace dv::apitest
