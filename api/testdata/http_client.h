// A small keep-alive HTTP/1.1 client over loopback for the API server's tests
// and benchmark.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <string>
#include <utility>
#include <vector>

namespace dv::apitest {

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
