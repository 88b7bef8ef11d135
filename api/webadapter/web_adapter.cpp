#include "api/webadapter/web_adapter.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstring>
#include <exception>
#include <regex>
#include <thread>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "api/gateway.h"
#include "base/log.h"
#include "base/strings.h"

namespace dv::webadapter {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;

namespace {

// A blocking socket as a Beast stream. Reads and writes carry their own
// timeouts (SO_RCVTIMEO/SO_SNDTIMEO on a blocking descriptor).
class SocketStream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, beast::error_code& ec) {
    ec = {};
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
      net::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      ssize_t n;
      do {
        n = ::recv(fd_, b.data(), b.size(), 0);
      } while (n < 0 && errno == EINTR);
      if (n == 0) {
        ec = net::error::eof;
        return 0;
      }
      if (n < 0) {
        ec = LastError();
        return 0;
      }
      return static_cast<size_t>(n);
    }
    return 0;
  }
  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    beast::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers, beast::error_code& ec) {
    ec = {};
    iovec iov[16];
    int count = 0;
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers) && count < 16; ++it) {
      net::const_buffer b = *it;
      if (b.size() == 0) continue;
      iov[count].iov_base = const_cast<void*>(b.data());
      iov[count].iov_len = b.size();
      ++count;
    }
    if (count == 0) return 0;
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    ssize_t n;
    do {
      n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      ec = LastError();
      return 0;
    }
    return static_cast<size_t>(n);
  }
  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers) {
    beast::error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

 private:
  // The socket timeouts surface as EAGAIN.
  static beast::error_code LastError() {
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? beast::error_code(beast::error::timeout)
                                                     : beast::error_code(errno, beast::system_category());
  }
  int fd_;
};

bool WriteAll(SocketStream& s, std::string_view data) {
  while (!data.empty()) {
    beast::error_code ec;
    size_t n = s.write_some(net::buffer(data.data(), data.size()), ec);
    if (ec) return false;
    data.remove_prefix(n);
  }
  return true;
}

// The response of one request: buffered until the handler returns, or sent
// in chunks from the first Flush (event streams).
class BeastWriter : public api::ResponseWriter {
 public:
  BeastWriter(SocketStream& s, int fd, beast::flat_buffer& buffer, unsigned version, bool keep_alive, bool head)
      : stream_(s), fd_(fd), buffer_(buffer), version_(version), keep_alive_(keep_alive), head_(head) {}

  bool Hijack(Hijacked* out) override {
    if (hijacked_ || streaming_) return false;
    hijacked_ = true;
    out->fd = fd_;
    auto data = buffer_.data();
    out->pending.assign(static_cast<const char*>(data.data()), data.size());
    buffer_.consume(buffer_.size());
    return true;
  }
  bool hijacked() const { return hijacked_; }

  void SetHeader(std::string_view name, std::string value) override {
    if (streaming_) return;
    DelHeader(name);
    headers_.emplace_back(std::string(name), std::move(value));
  }
  void AddHeader(std::string_view name, std::string value) override {
    if (streaming_) return;
    headers_.emplace_back(std::string(name), std::move(value));
  }
  std::string GetHeader(std::string_view name) const override {
    for (const auto& [k, v] : headers_) {
      if (api::EqualsIgnoreCase(k, name)) return v;
    }
    return "";
  }
  void DelHeader(std::string_view name) override {
    std::erase_if(headers_, [&](const auto& kv) { return api::EqualsIgnoreCase(kv.first, name); });
  }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  void Write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    body_.append(data);
    if (streaming_ && body_.size() >= 65536) Flush();
  }
  bool Flush() override {
    if (failed_) return false;
    if (status_ == 0) status_ = 200;
    if (!streaming_) {
      streaming_ = true;
      std::string head = absl::StrFormat("HTTP/1.1 %d %s\r\n", status_,
                                         std::string(http::obsolete_reason(static_cast<http::status>(status_))));
      for (const auto& [k, v] : headers_) {
        if (api::EqualsIgnoreCase(k, "Content-Length")) continue;
        absl::StrAppend(&head, k, ": ", v, "\r\n");
      }
      absl::StrAppend(&head, "Transfer-Encoding: chunked\r\n");
      if (!keep_alive_) absl::StrAppend(&head, "Connection: close\r\n");
      absl::StrAppend(&head, "\r\n");
      if (!WriteAll(stream_, head)) return !(failed_ = true);
    }
    if (!body_.empty()) {
      std::string chunk = absl::StrFormat("%x\r\n", body_.size());
      chunk.append(body_);
      chunk.append("\r\n");
      body_.clear();
      if (!WriteAll(stream_, chunk)) return !(failed_ = true);
    }
    return true;
  }
  int status() const override { return status_; }
  bool header_written() const override { return status_ != 0; }

  // Sends what is left; false when the connection cannot go on.
  bool Finish() {
    if (failed_ || hijacked_) return false;
    if (streaming_) {
      if (!Flush()) return false;
      return WriteAll(stream_, "0\r\n\r\n");
    }
    http::response<http::string_body> res;
    res.version(version_);
    res.result(static_cast<unsigned>(status_ == 0 ? 200 : status_));
    for (const auto& [k, v] : headers_) res.insert(k, v);
    res.keep_alive(keep_alive_);
    res.body() = std::move(body_);
    res.prepare_payload();
    beast::error_code ec;
    if (head_) {
      http::response_serializer<http::string_body> sr(res);
      http::write_header(stream_, sr, ec);
    } else {
      http::write(stream_, res, ec);
    }
    return !ec;
  }

 private:
  SocketStream& stream_;
  int fd_;
  beast::flat_buffer& buffer_;
  bool hijacked_ = false;
  unsigned version_;
  bool keep_alive_;
  bool head_;
  int status_ = 0;
  bool streaming_ = false;
  bool failed_ = false;
  std::string body_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

void SetTimeout(int fd, int opt, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  setsockopt(fd, SOL_SOCKET, opt, &tv, sizeof tv);
}

std::string PeerAddress(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(ss).sin_addr, buf, sizeof buf);
  } else if (ss.ss_family == AF_INET6) {
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(ss).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
      inet_ntop(AF_INET, &a6.s6_addr[12], buf, sizeof buf);
    } else {
      inet_ntop(AF_INET6, &a6, buf, sizeof buf);
    }
  }
  return buf;
}

}  // namespace

std::string RewritePath(std::string_view path) {
  static const std::regex re(":([a-zA-Z0-9_]+)");
  return std::regex_replace(std::string(path), re, "{$1}");
}

api::HttpHandler BuildHandler(const std::vector<app::App>& apps, api::Mux* mux, const api::CallbackRoute& on_route,
                              const api::CallbackMiddleware& on_middleware) {
  static constexpr std::string_view kLabel = "HTTP";
  std::vector<api::Middleware> middlewares;
  for (const auto& a : apps) {
    for (const auto& r : a.Routers) {
      std::string path = RewritePath(r.Path);
      std::vector<std::string> methods;
      if (r.Method.find(',') != std::string::npos) {
        size_t start = 0;
        while (true) {
          size_t comma = r.Method.find(',', start);
          methods.push_back(r.Method.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
          if (comma == std::string::npos) break;
          start = comma + 1;
        }
      } else {
        methods.push_back(r.Method);
      }
      for (const auto& m : methods) {
        if (mux && r.Handler) (void)mux->Handle(m, path, r.Handler);  // a refused route is left out
        if (on_route) on_route(kLabel, a, m, path);
      }
    }
    for (const auto& mw : a.Middlewares) {
      if (!mw) continue;
      middlewares.push_back(mw);
      if (on_middleware) on_middleware(kLabel, a);
    }
  }

  // Innermost: the catch-all into the multiplexer.
  api::HttpHandler h = [mux](api::ResponseWriter& w, api::HttpRequest& r) {
    if (mux) {
      mux->ServeHTTP(w, r);
    } else {
      api::WriteError(w, absl::NotFoundError("Not Found"));
    }
  };
  // A middleware refuses by not calling next, or by writing a status of 300
  // or more before calling it.
  for (auto it = middlewares.rbegin(); it != middlewares.rend(); ++it) {
    api::HttpHandler rest = h;
    api::Middleware mw = *it;
    h = [mw, rest](api::ResponseWriter& w, api::HttpRequest& r) {
      bool called = false;
      api::HttpHandler next = [&called, &rest](api::ResponseWriter& w2, api::HttpRequest& r2) {
        called = true;
        if (w2.status() >= 300) return;
        rest(w2, r2);
      };
      api::HttpHandler served = mw(next);
      if (served) served(w, r);
    };
  }
  api::HttpHandler inner = h;
  // CORS, then recovery around everything after it.
  return [inner](api::ResponseWriter& w, api::HttpRequest& r) {
    try {
      std::string allow = api::CorsOrigin(r.Header("Origin"));
      if (!allow.empty()) {
        w.SetHeader("Access-Control-Allow-Origin", allow);
        if (allow != "*") w.AddHeader("Vary", "Origin");
      }
      w.SetHeader("Access-Control-Allow-Headers", std::string(kAllowHeaders));
      w.SetHeader("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
      w.SetHeader("Access-Control-Expose-Headers", "X-New-Token");
      if (r.method == "OPTIONS") {
        w.WriteHeader(200);
        return;
      }
      inner(w, r);
    } catch (const std::exception& e) {
      log::Error(absl::StrCat("PANIC CAPTURADO na rota HTTP: ", e.what()), {{"resource", r.path}, {"stacktrace", ""}});
      if (!w.header_written()) w.WriteHeader(500);
    } catch (...) {
      log::Error("PANIC CAPTURADO na rota HTTP: exceção desconhecida", {{"resource", r.path}, {"stacktrace", ""}});
      if (!w.header_written()) w.WriteHeader(500);
    }
  };
}

WebAdapter::WebAdapter(Options opts) : opts_(opts) {}

WebAdapter::~WebAdapter() { Shutdown(); }

absl::Status WebAdapter::Listen(const std::string& port) {
  std::string host, service = port;
  if (size_t colon = port.rfind(':'); colon != std::string::npos) {
    host = port.substr(0, colon);
    service = port.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = host.empty() ? AF_INET6 : AF_UNSPEC;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0 && host.empty()) {
    hints.ai_family = AF_INET;
    rc = getaddrinfo(nullptr, service.c_str(), &hints, &res);
  }
  if (rc != 0) return absl::InvalidArgumentError(absl::StrCat("endereço inválido ", port, ": ", gai_strerror(rc)));
  std::string last_error = "sem endereço";
  int fd = -1;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    int one = 1, zero = 0;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ai->ai_family == AF_INET6 && host.empty()) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 1024) == 0) break;
    last_error = std::strerror(errno);
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(res);
  if (fd < 0) return absl::UnavailableError(absl::StrCat("listen tcp ", port, ": ", last_error));
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  port_ = ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(ss).sin_port
                                        : reinterpret_cast<sockaddr_in6&>(ss).sin6_port);
  listen_fd_ = fd;
  return absl::OkStatus();
}

absl::Status WebAdapter::Start(const std::string& port, api::HttpHandler handler) {
  handler_ = std::move(handler);
  if (auto st = Listen(port); !st.ok()) return st;
  {
    std::lock_guard lock(mu_);
    ready_ = true;
  }
  cv_.notify_all();
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return absl::OkStatus();
}

void WebAdapter::Run(const std::string& port, const std::vector<app::App>& apps, api::Mux* mux,
                     api::CallbackRoute on_route, api::CallbackMiddleware on_middleware) {
  handler_ = BuildHandler(apps, mux, on_route, on_middleware);
  log::Info(absl::StrFormat("limite de memória para formulários multipart: %d bytes (%.1f MB)", kMultipartMemoryLimit,
                            kMultipartMemoryLimit / 1048576.0));
  std::string address = port.find(':') != std::string::npos ? port : ":" + port;
  if (auto st = Listen(address); !st.ok()) {
    log::Fatal("erro ao iniciar o servidor HTTP", {{"endereco", address}, log::Err(st)});
  }
  log::Info(absl::StrCat("servidor HTTP iniciando em ", address));
  {
    std::lock_guard lock(mu_);
    ready_ = true;
  }
  cv_.notify_all();
  AcceptLoop();
}

bool WebAdapter::WaitReady(int timeout_ms) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return ready_; });
}

void WebAdapter::AcceptLoop() {
  while (!stopping_) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (stopping_) break;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      break;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SetTimeout(fd, SO_RCVTIMEO, opts_.idle_timeout_seconds);
    SetTimeout(fd, SO_SNDTIMEO, opts_.write_timeout_seconds);
    bool over;
    {
      std::lock_guard lock(mu_);
      over = active_ >= opts_.max_connections;
      if (!over) {
        ++active_;
        conns_.insert(fd);
      }
    }
    if (over) {
      static constexpr std::string_view kBusy =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::send(fd, kBusy.data(), kBusy.size(), MSG_NOSIGNAL);
      ::close(fd);
      continue;
    }
    std::thread([this, fd, remote = PeerAddress(ss)] { ServeConnection(fd, remote); }).detach();
  }
}

void WebAdapter::ServeConnection(int fd, std::string remote) {
  SocketStream stream(fd);
  beast::flat_buffer buffer;
  while (!stopping_) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(65536);
    parser.body_limit(opts_.body_limit);
    beast::error_code ec;
    static constexpr std::string_view kTooLarge =
        "HTTP/1.1 413 Request Entity Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    http::read_header(stream, buffer, parser, ec);
    if (ec == http::error::body_limit) {
      WriteAll(stream, kTooLarge);
      break;
    }
    if (ec) break;
    if (parser.get()[http::field::content_type].starts_with("multipart/form-data")) {
      if (parser.content_length() && *parser.content_length() > kMultipartMemoryLimit) {
        WriteAll(stream, kTooLarge);
        break;
      }
      parser.body_limit(kMultipartMemoryLimit);
    }
    if (parser.get()[http::field::expect] == "100-continue") {
      if (!WriteAll(stream, "HTTP/1.1 100 Continue\r\n\r\n")) break;
    }
    http::read(stream, buffer, parser, ec);
    if (ec == http::error::body_limit) {
      WriteAll(stream, kTooLarge);
      break;
    }
    if (ec) break;
    auto& req = parser.get();
    auto started = std::chrono::steady_clock::now();
    api::HttpRequest r;
    r.method = std::string(req.method_string());
    r.SetTarget(std::string(req.target()));
    for (const auto& field : req) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    r.body = std::move(req.body());
    r.remote_address = remote;
    r.ctx = Background().WithPeer(PeerKind::kHttp, remote);
    bool keep_alive = req.keep_alive();
    BeastWriter w(stream, fd, buffer, req.version(), keep_alive, r.method == "HEAD");
    if (handler_) handler_(w, r);
    if (w.hijacked()) {
      // The handler owns the socket now; only the bookkeeping is ours.
      std::lock_guard lock(mu_);
      conns_.erase(fd);
      --active_;
      cv_.notify_all();
      return;
    }
    bool ok = w.Finish();
    if (opts_.access_log) {
      auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
      log::Info(absl::StrFormat("[HTTP] %d | %8.3fms | %s | %s %s", w.status() == 0 ? 200 : w.status(),
                                us.count() / 1000.0, remote, r.method, r.path));
    }
    if (!ok || !keep_alive) break;
  }
  ::shutdown(fd, SHUT_WR);
  {
    std::lock_guard lock(mu_);
    conns_.erase(fd);
    --active_;
    ::close(fd);
  }
  cv_.notify_all();
}

void WebAdapter::Shutdown() {
  if (stopping_.exchange(true)) return;
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (accept_thread_.joinable()) accept_thread_.join();
  std::unique_lock lock(mu_);
  for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
  cv_.wait_for(lock, std::chrono::seconds(5), [this] { return active_ == 0; });
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
}

}  // namespace dv::webadapter
