/*
 * Serves HTTP/1.1 with one blocking thread per connection. BuildHandler folds routes and
 * middlewares into a single handler; Start or Run binds the port and accepts; AcceptLoop admits
 * each peer and hands its socket to ServeConnection, which parses requests with Beast and answers
 * through BeastWriter. The lock mu_ guards the open sockets, threads, peer slots and booked body
 * bytes, and cv_ announces readiness and connections that end. Shutdown wakes whatever is blocked
 * and joins the threads that finish in time. Access log lines are written by a thread of their
 * own.
 */
#include "api/webadapter/web_adapter.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <regex>
#include <system_error>
#include <thread>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "api/gateway.h"
#include "api/webadapter/socket_stream.h"
#include "base/log.h"
#include "base/strings.h"

namespace dv::webadapter {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;

namespace {

using internal::Clock;
using internal::SetTimeout;
using internal::SocketStream;
using internal::WaitReadable;
using internal::WriteAll;

// The response of one request: buffered until the handler returns, or sent
// in chunks from the first Flush (event streams).
class BeastWriter : public api::ResponseWriter, public internal::Interrompivel {
 public:
  // The stream and the buffer belong to ServeConnection and must outlive the writer. The buffer
  // can hold bytes read beyond the current request.
  BeastWriter(SocketStream& s, int fd, beast::flat_buffer& buffer, unsigned version,
              bool keep_alive, bool head)
      : stream_(s),
        fd_(fd),
        buffer_(buffer),
        version_(version),
        keep_alive_(keep_alive),
        head_(head) {}

  // Refused after the first Flush, when part of an answer is already out, and on a second call.
  // Afterwards the socket is the caller's to close, and Finish sends nothing.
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
  // A streamed answer cut short: the connection ends without the closing
  // chunk, so the client sees a broken answer, never a shorter whole one.
  void Interrompe() override {
    // Flush now refuses and Finish returns false, so ServeConnection leaves its loop and closes
    // the socket.
    failed_ = true;
    keep_alive_ = false;
  }

  // Replaces every header of that name. Once streaming, the head has gone out, so the change is
  // ignored.
  void SetHeader(std::string_view name, std::string value) override {
    if (streaming_) return;
    DelHeader(name);
    headers_.emplace_back(std::string(name), std::move(value));
  }
  // Keeps earlier headers of the same name, as Vary or Set-Cookie may need.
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
  // The first status wins. From here on header_written() is true, though no byte may have been
  // sent yet.
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  // Before the first Flush the body just collects here. After it, 64 KiB are enough to send a
  // chunk, so a long stream does not pile up in memory.
  void Write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    body_.append(data);
    if (streaming_ && body_.size() >= 65536) Flush();
  }
  // The first call settles status and headers, sends the head and switches to chunks; later calls
  // send what has collected since. False means the client can no longer be written to, and it
  // stays false.
  bool Flush() override {
    if (failed_) return false;
    if (status_ == 0) status_ = 200;
    if (!streaming_) {
      streaming_ = true;
      std::string head =
          absl::StrFormat("HTTP/1.1 %d %s\r\n", status_,
                          std::string(http::obsolete_reason(static_cast<http::status>(status_))));
      for (const auto& [k, v] : headers_) {
        // The answer is framed in chunks, and a Content-Length beside that would contradict it.
        if (api::EqualsIgnoreCase(k, "Content-Length")) continue;
        absl::StrAppend(&head, k, ": ", v, "\r\n");
      }
      absl::StrAppend(&head, "Transfer-Encoding: chunked\r\n");
      if (!keep_alive_) absl::StrAppend(&head, "Connection: close\r\n");
      absl::StrAppend(&head, "\r\n");
      if (!WriteAll(stream_, head)) return !(failed_ = true);
    }
    if (!body_.empty()) {
      // The size is in hexadecimal: the 10 bytes of "data: um\n\n" go out as "a", the text and a
      // line break. An empty body is skipped above because a chunk of size 0 would end the answer.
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
  // The connection ends after this response (a body left unread).
  void CloseAfter() { keep_alive_ = false; }

  // Sends what is left; false when the connection cannot go on.
  bool Finish() {
    // The caller must not reuse the connection in either case: the answer is broken, or the socket
    // belongs to someone else.
    if (failed_ || hijacked_) return false;
    if (streaming_) {
      if (!Flush()) return false;
      return WriteAll(stream_, "0\r\n\r\n");
    }
    // Never flushed, so the whole body is known and prepare_payload can state its length.
    http::response<http::string_body> res;
    res.version(version_);
    res.result(static_cast<unsigned>(status_ == 0 ? 200 : status_));
    // insert keeps repeated names, where set would leave only the last.
    for (const auto& [k, v] : headers_) res.insert(k, v);
    res.keep_alive(keep_alive_);
    res.body() = std::move(body_);
    res.prepare_payload();
    beast::error_code ec;
    // HEAD gets the headers of the full answer, its length included, but not the body.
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
  // 0 means no status chosen yet; Write, Flush and Finish then take 200.
  int status_ = 0;
  bool streaming_ = false;
  bool failed_ = false;
  // The whole answer until the first Flush, afterwards only the bytes of the next chunk.
  std::string body_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

// A socket open to both families reports an IPv4 client as an IPv6 address with the IPv4 one in
// its last 4 of 16 bytes. That form is written as plain IPv4, so a client has one spelling. Any
// other family gives an empty text.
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

// Turns ":name" segments into the multiplexer's braces: "/vendas/:id/itens" becomes
// "/vendas/{id}/itens".
std::string RewritePath(std::string_view path) {
  static const std::regex re(":([a-zA-Z0-9_]+)");
  return std::regex_replace(std::string(path), re, "{$1}");
}

// Middlewares of all the apps go into one list around the multiplexer, so each one sees the
// requests of every app and not just its own. The handler keeps the mux pointer, so the
// multiplexer must outlive it.
api::HttpHandler BuildHandler(const std::vector<app::App>& apps, api::Mux* mux,
                              const api::CallbackRoute& on_route,
                              const api::CallbackMiddleware& on_middleware, CorsPolicy cors) {
  static constexpr std::string_view kLabel = "HTTP";
  std::vector<api::Middleware> middlewares;
  for (const auto& a : apps) {
    for (const auto& r : a.Routers) {
      std::string path = RewritePath(r.Path);
      std::vector<std::string> methods;
      // "GET,POST" registers the same path twice, once per method, with the text between commas
      // taken as it stands.
      if (r.Method.find(',') != std::string::npos) {
        size_t start = 0;
        while (true) {
          size_t comma = r.Method.find(',', start);
          methods.push_back(r.Method.substr(
              start, comma == std::string::npos ? std::string::npos : comma - start));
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
    // Copies, because h is replaced on the next line and each layer has to hold the one before it.
    api::HttpHandler rest = h;
    api::Middleware mw = *it;
    h = [mw, rest](api::ResponseWriter& w, api::HttpRequest& r) {
      bool called = false;
      // Refers to locals of this request, so a middleware may call next only before its own
      // handler returns.
      api::HttpHandler next = [&called, &rest](api::ResponseWriter& w2, api::HttpRequest& r2) {
        called = true;
        // A middleware that wrote 401 and still calls next does not reach the route.
        if (w2.status() >= 300) return;
        rest(w2, r2);
      };
      api::HttpHandler served = mw(next);
      if (served) served(w, r);
    };
  }
  api::HttpHandler inner = h;
  // CORS, then recovery around everything after it.
  return [inner, cors = std::move(cors)](api::ResponseWriter& w, api::HttpRequest& r) {
    try {
      // Without a policy any origin is allowed. A policy that returns an empty text leaves the
      // allow header out, and the browser then withholds the answer from the page.
      std::string allow = cors ? cors(r.Header("Origin")) : "*";
      if (!allow.empty()) {
        w.SetHeader("Access-Control-Allow-Origin", allow);
        // The answer now depends on Origin; Vary keeps a cache from giving it to another one.
        if (allow != "*") w.AddHeader("Vary", "Origin");
      }
      w.SetHeader("Access-Control-Allow-Headers", std::string(kAllowHeaders));
      w.SetHeader("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
      w.SetHeader("Access-Control-Expose-Headers", "X-New-Token");
      // Answered before the middlewares, since a browser sends its preflight without credentials
      // and a session check would refuse it.
      if (r.method == "OPTIONS") {
        w.WriteHeader(200);
        return;
      }
      inner(w, r);
    } catch (const std::exception& e) {
      // An exception that left the connection's thread would end the whole process. The 500 is set
      // only while no status has been chosen.
      log::Error(absl::StrCat("PANIC CAPTURADO na rota HTTP: ", e.what()),
                 {{"resource", r.path}, {"stacktrace", ""}});
      if (!w.header_written()) w.WriteHeader(500);
    } catch (...) {
      log::Error("PANIC CAPTURADO na rota HTTP: exceção desconhecida",
                 {{"resource", r.path}, {"stacktrace", ""}});
      if (!w.header_written()) w.WriteHeader(500);
    }
  };
}

// An unset variable or an unknown word means every request is logged.
AccessLogLevel AccessLogLevelFromEnv() {
  const char* v = std::getenv("PDV_LOG_ACESSO");
  std::string_view level = v ? v : "";
  if (level == "nenhum") return AccessLogLevel::kNone;
  if (level == "erros") return AccessLogLevel::kErrors;
  return AccessLogLevel::kAll;
}

namespace {
// Lines that may wait for the log thread. Further ones are counted and dropped, so a slow log
// neither delays requests nor grows without bound.
constexpr size_t kAccessLogBacklog = 10000;
}

// The thread starts here and uses the lock, the condition and the queue at once, so those members
// have to be initialised before thread_.
AccessLog::AccessLog() : thread_([this] { Loop(); }) {}

// Lines already queued are still written, because Loop leaves only once the queue is empty.
AccessLog::~AccessLog() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void AccessLog::Add(std::string line) {
  {
    std::lock_guard lock(mu_);
    if (pending_.size() >= kAccessLogBacklog) {
      ++dropped_;
      return;
    }
    pending_.push_back(std::move(line));
  }
  cv_.notify_one();
}

void AccessLog::Loop() {
  std::vector<std::string> batch;
  while (true) {
    size_t dropped = 0;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stop_ || !pending_.empty(); });
      if (pending_.empty() && stop_) return;
      // Swapping empties the queue in one step, and the lines are written after the lock is
      // released, so Add does not wait for the log's output.
      batch.swap(pending_);
      std::swap(dropped, dropped_);
    }
    for (const auto& line : batch) log::Info(line);
    if (dropped > 0)
      log::Warn(
          absl::StrFormat("[HTTP] %d linhas do log de acesso descartadas (fila cheia)", dropped));
    batch.clear();
  }
}

// With the log off no thread is started, and the null access_log_ tells ServeConnection to skip
// it.
WebAdapter::WebAdapter(Options opts) : opts_(opts) {
  if (opts_.access_log && opts_.access_log_level != AccessLogLevel::kNone)
    access_log_ = std::make_unique<AccessLog>();
}

WebAdapter::~WebAdapter() { Shutdown(); }

// Accepts "8081", ":8081", "host:8081" and "[::1]:8081". Opens the socket and records the port but
// accepts nothing yet.
absl::Status WebAdapter::Listen(const std::string& port) {
  std::string host, service = port;
  // The last colon separates the port, so "[::1]:8081" splits behind the brackets into "::1" and
  // "8081".
  if (size_t colon = port.rfind(':'); colon != std::string::npos) {
    host = port.substr(0, colon);
    service = port.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  // With no host, a single IPv6 socket with V6ONLY off can take both families. If that lookup
  // fails, the IPv4 one is tried.
  hints.ai_family = host.empty() ? AF_INET6 : AF_UNSPEC;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0 && host.empty()) {
    hints.ai_family = AF_INET;
    rc = getaddrinfo(nullptr, service.c_str(), &hints, &res);
  }
  if (rc != 0)
    return absl::InvalidArgumentError(
        absl::StrCat("endereço inválido ", port, ": ", gai_strerror(rc)));
  std::string last_error = "sem endereço";
  int fd = -1;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    int one = 1, zero = 0;
    // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ai->ai_family == AF_INET6 && host.empty())
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 1024) == 0) break;
    // Kept before close, which may change errno.
    last_error = std::strerror(errno);
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(res);
  if (fd < 0) return absl::UnavailableError(absl::StrCat("listen tcp ", port, ": ", last_error));
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // Asked back from the system, because port "0" leaves the choice to it.
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  port_ = ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(ss).sin_port
                                        : reinterpret_cast<sockaddr_in6&>(ss).sin6_port);
  listen_fd_ = fd;
  return absl::OkStatus();
}

// Returns once the port is open and accepts on a thread of its own, where Run stays in the loop.
// The handler must let no exception out, as ServeConnection catches none; those from BuildHandler
// catch their own.
absl::Status WebAdapter::Start(const std::string& port, api::HttpHandler handler) {
  handler_ = std::move(handler);
  if (auto st = Bind(port); !st.ok()) return st;
  {
    // Readiness can be announced before the accept loop runs: the socket already listens, so the
    // system queues early clients.
    std::lock_guard lock(mu_);
    ready_ = true;
  }
  cv_.notify_all();
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return absl::OkStatus();
}

absl::Status WebAdapter::Bind(const std::string& port) {
  // A port opened earlier is kept, and the one named here is then ignored.
  if (listen_fd_ >= 0) return absl::OkStatus();
  return Listen(port.find(':') != std::string::npos ? port : ":" + port);
}

void WebAdapter::Run(const std::string& port, const std::vector<app::App>& apps, api::Mux* mux,
                     api::CallbackRoute on_route, api::CallbackMiddleware on_middleware) {
  handler_ = BuildHandler(apps, mux, on_route, on_middleware, opts_.cors_origin);
  // Refused connections still pass through a descriptor for a moment: take
  // the whole allowance the system gives, so a burst never blocks accept.
  if (rlimit rl{}; ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &rl);
  }
  log::Info(absl::StrFormat("limite de memória para formulários multipart: %d bytes (%.1f MB)",
                            kMultipartMemoryLimit, kMultipartMemoryLimit / 1048576.0));
  std::string address = port.find(':') != std::string::npos ? port : ":" + port;
  // Bind may have opened the socket already.
  if (listen_fd_ < 0) {
    if (auto st = Listen(address); !st.ok()) {
      log::Fatal("erro ao iniciar o servidor HTTP", {{"endereco", address}, log::Err(st)});
    }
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

namespace {
constexpr std::string_view kLoopbackPeer = "loopback";
}  // namespace

// The name under which an address is counted. Loopback of either family gives "loopback", other
// IPv4 addresses stand for themselves, and IPv6 is cut to its /64, since one client can usually
// pick many addresses inside it: a:b:c:d:1:2:3:4 gives "a:b:c:d::/64". Text that is no address is
// its own key.
std::string PeerKey(std::string_view address) {
  const std::string text(address);
  in_addr a4{};
  if (inet_pton(AF_INET, text.c_str(), &a4) == 1) {
    // The screen opens "localhost": other 127.x addresses are peers of their own.
    if (ntohl(a4.s_addr) == INADDR_LOOPBACK) return std::string(kLoopbackPeer);
    return text;
  }
  in6_addr a6{};
  if (inet_pton(AF_INET6, text.c_str(), &a6) != 1) return text;
  if (IN6_IS_ADDR_LOOPBACK(&a6)) return std::string(kLoopbackPeer);
  if (IN6_IS_ADDR_V4MAPPED(&a6)) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a6.s6_addr[12], buf, sizeof buf);
    return PeerKey(buf);
  }
  std::fill(a6.s6_addr + 8, a6.s6_addr + 16, 0);
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &a6, buf, sizeof buf);
  return absl::StrCat(buf, "/64");
}

// Needs the adapter's lock, which Admit holds, and one Give for each success. Say 10 places, 2
// reserved for new peers and 3 for loopback: a remote peer that already has a connection is
// refused once 8 are active, and remote peers together stop at 7. Loopback is held only to the
// total and its own per-peer limit.
bool PeerSlots::Take(std::string_view address) {
  const std::string key = PeerKey(address);
  const bool local = key == kLoopbackPeer;
  auto it = per_peer_.find(key);
  const size_t mine = it == per_peer_.end() ? 0 : it->second;
  bool room = active_ < opts_.max_connections && mine < opts_.max_connections_per_peer;
  // Remote peers: the last places are kept for peers that hold nothing yet,
  // and the screen's own places are never theirs. The screen (loopback) has
  // its reserve and may open several connections into it.
  if (room && !local) {
    if (mine > 0 && opts_.max_connections > opts_.reserved_for_new_peers)
      room = active_ < opts_.max_connections - opts_.reserved_for_new_peers;
    // The first comparison also keeps the subtraction from wrapping below zero; a reserve as large
    // as the total leaves no place for remote peers.
    room = room && opts_.max_connections > opts_.reserved_for_loopback &&
           remote_ < opts_.max_connections - opts_.reserved_for_loopback;
  }
  if (!room) return false;
  // Counted only after all the checks, so a refusal changes nothing.
  ++per_peer_[key];
  ++active_;
  if (!local) ++remote_;
  return true;
}

void PeerSlots::Give(std::string_view address) {
  const std::string key = PeerKey(address);
  // The entry goes at zero, so the map holds connected peers and not everyone who ever came.
  if (auto it = per_peer_.find(key); it != per_peer_.end() && --it->second == 0)
    per_peer_.erase(it);
  --active_;
  if (key != kLoopbackPeer) --remote_;
}

// Slot and socket are recorded under one lock, so Shutdown finds each admitted connection in
// conns_.
bool WebAdapter::Admit(int fd, const std::string& remote) {
  std::lock_guard lock(mu_);
  if (!slots_.Take(remote)) return false;
  conns_.insert(fd);
  return true;
}

// Undoes Admit. A hijacked socket is only forgotten and stays open for its new owner. The notice
// wakes a Shutdown that waits for the slots to empty.
void WebAdapter::Release(int fd, const std::string& remote, bool close_fd) {
  {
    std::lock_guard lock(mu_);
    conns_.erase(fd);
    // Closed under the lock: the number may be reused by the next accept.
    if (close_fd) ::close(fd);
    slots_.Give(remote);
  }
  cv_.notify_all();
}

size_t WebAdapter::ActiveConnections() {
  std::lock_guard lock(mu_);
  return slots_.active();
}

// The query is cut off first, so "/x/importar?y=1" matches the suffix "/importar". An empty suffix
// would match every path and is skipped.
bool WebAdapter::UploadRoute(std::string_view target) const {
  const std::string_view path = target.substr(0, target.find('?'));
  for (const auto& suffix : opts_.upload_route_suffixes) {
    if (!suffix.empty() && path.ends_with(suffix)) return true;
  }
  return false;
}

// The first matching suffix of the route's own limits wins, then the upload limit, then the one
// for JSON.
size_t WebAdapter::JsonBodyLimit(std::string_view target) const {
  const std::string_view path = target.substr(0, target.find('?'));
  for (const auto& [suffix, limit] : opts_.route_body_limits) {
    if (!suffix.empty() && path.ends_with(suffix)) return limit;
  }
  return UploadRoute(target) ? opts_.upload_body_limit : opts_.json_body_limit;
}

// A peer with nothing booked gets its body even above the share; otherwise such a body could never
// pass. With a share of 100, a first body of 150 is taken, and a second one waits its turn until
// that is released.
bool WebAdapter::ReserveBody(const std::string& remote, size_t bytes) {
  std::lock_guard lock(mu_);
  size_t& used = body_bytes_[PeerKey(remote)];
  if (used + bytes > opts_.body_bytes_per_peer && used > 0) return false;
  used += bytes;
  return true;
}

void WebAdapter::ReleaseBody(const std::string& remote, size_t bytes) {
  std::lock_guard lock(mu_);
  auto it = body_bytes_.find(PeerKey(remote));
  if (it == body_bytes_.end()) return;
  // Never takes off more than is booked, so the count cannot wrap below zero.
  it->second -= std::min(it->second, bytes);
  if (it->second == 0) body_bytes_.erase(it);
}

void WebAdapter::AcceptLoop() {
  while (!stopping_) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    // Shutdown also ends up here: shutting the listening socket down makes accept4 fail, and
    // stopping_ then ends the loop.
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (stopping_) break;
      // Out of descriptors or memory, which may pass. The client stays in the queue and accept4
      // would fail again at once, so a short pause keeps the loop from spinning.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      break;
    }
    std::string remote = PeerAddress(ss);
    // Answered on the accept thread itself, with a send that does not wait, so a refused client
    // cannot hold up the others.
    if (!Admit(fd, remote)) {
      static constexpr std::string_view kBusy =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::send(fd, kBusy.data(), kBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(fd);
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A client that stops reading makes a send fail after this time, which frees its thread.
    SetTimeout(fd, SO_SNDTIMEO, opts_.write_timeout_seconds);
    std::vector<std::thread> terminadas;
    bool servida = false;
    {
      std::lock_guard lock(mu_);
      // Finished threads are collected at each accept, so they do not pile up until Shutdown.
      terminadas = TakeEndedLocked();
      // Once Shutdown has taken the threads, a new one would outlive it.
      if (!stopping_) servida = StartConnectionLocked(fd, remote);
    }
    // No thread to be had (or stopping): refuse this one rather than stop
    // accepting.
    if (!servida) Release(fd, remote, /*close_fd=*/true);
    // These have already reported their end, so the join is short.
    for (auto& t : terminadas) t.join();
  }
}

// The caller holds mu_. False when the system gives no thread; the caller then releases the
// connection.
bool WebAdapter::StartConnectionLocked(int fd, const std::string& remote) {
  try {
    // Registered under the lock before it can end: its Ended waits for it.
    std::thread t([this, fd, remote] {
      ServeConnection(fd, remote);
      Ended();
    });
    // Read before the move, which leaves t without an id.
    const auto id = t.get_id();
    threads_.emplace(id, std::move(t));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// A thread cannot join itself, so it leaves its id for AcceptLoop or Shutdown to join it.
void WebAdapter::Ended() {
  std::lock_guard lock(mu_);
  ended_.push_back(std::this_thread::get_id());
  // Under the lock: once Shutdown sees this thread ended, nothing here
  // touches the adapter any more.
  cv_.notify_all();
}

// The caller holds mu_ and joins what it gets. An id no longer in threads_ is passed over.
std::vector<std::thread> WebAdapter::TakeEndedLocked() {
  std::vector<std::thread> out;
  for (const auto& id : ended_) {
    if (auto it = threads_.find(id); it != threads_.end()) {
      out.push_back(std::move(it->second));
      threads_.erase(it);
    }
  }
  ended_.clear();
  return out;
}

namespace {

// Ready-made answers for refusals that happen before a request and its writer exist. Each one
// announces the close that follows.
constexpr std::string_view kTooLarge =
    "HTTP/1.1 413 Request Entity Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kHeaderTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: "
    "close\r\n\r\n";
constexpr std::string_view kTimeout =
    "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Closing a socket with bytes of the request still unread resets it, and
// the client's system then drops our answer before the client reads it: a
// refused upload reads as a broken connection instead of its 413. So after
// the half-close the rest is read and dropped, for a moment and a bounded
// amount, until the client closes.
void DrainBeforeClose(int fd) {
  constexpr auto kLinger = std::chrono::seconds(2);
  constexpr size_t kLingerBytes = size_t{64} << 20;
  const auto until = Clock::now() + kLinger;
  char sink[16384];
  size_t dropped = 0;
  // Ends at 2 s or 64 MiB, whichever comes first; the time is fixed at the start, so a slow
  // trickle does not extend it.
  while (dropped < kLingerBytes && WaitReadable(fd, until)) {
    const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      break;
    }
    dropped += static_cast<size_t>(n);
  }
}

}  // namespace

// One turn of the loop serves one request. Every way out but a hijack leads to the end of the
// method, where the socket is half-closed, drained if needed and released.
void WebAdapter::ServeConnection(int fd, std::string remote) {
  SocketStream stream(fd);
  // Outlives the single request: a read may take in the start of the next one, and those bytes
  // must still be there on the next turn.
  beast::flat_buffer buffer;
  bool first = true;
  // The connection ends on a refusal while the request may still be coming.
  bool unread = false;
  while (!stopping_) {
    // A new connection must send its request within the header time; a
    // kept-alive one may stay quiet for the idle time, then its next request
    // has the header time from its first byte.
    if (buffer.size() == 0) {
      // Skipped when bytes are left in the buffer: the next request has begun, and the socket
      // itself might show nothing new.
      int wait = first ? opts_.header_timeout_seconds : opts_.idle_timeout_seconds;
      if (!WaitReadable(fd, Clock::now() + std::chrono::seconds(wait))) break;
    }
    first = false;
    stream.SetDeadline(Clock::now() + std::chrono::seconds(opts_.header_timeout_seconds));
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(opts_.header_limit));
    // Decided when a route asks for the body.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::error_code ec;
    http::read_header(stream, buffer, parser, ec);
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      WriteAll(stream, kHeaderTooLarge);
      unread = true;
      break;
    }
    // Only a client that had started a request gets the 408; one that sent nothing is simply
    // closed.
    if (ec == beast::error::timeout && buffer.size() > 0) {
      WriteAll(stream, kTimeout);
      break;
    }
    if (ec) break;
    auto& req = parser.get();
    const bool multipart = req[http::field::content_type].starts_with("multipart/form-data");
    // A multipart body has its own limit, whatever the route's suffix says.
    const size_t limit =
        multipart ? kMultipartMemoryLimit
                  : JsonBodyLimit(std::string_view(req.target().data(), req.target().size()));
    const bool expects_continue = beast::iequals(req[http::field::expect], "100-continue");
    if (parser.content_length() && *parser.content_length() > limit) {
      // Declared too large: refused before any of it is read or anyone runs.
      WriteAll(stream, kTooLarge);
      unread = true;
      break;
    }

    auto started = Clock::now();
    api::HttpRequest r;
    r.method = std::string(req.method_string());
    r.SetTarget(std::string(req.target()));
    for (const auto& field : req)
      r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    r.remote_address = remote;
    r.ctx = Background().WithPeer(PeerKind::kHttp, remote);
    bool body_failed = false;
    // Stays 0 until a booking succeeds, so nothing is released that was never booked.
    size_t body_booked = 0;
    // A request without a body gets no reader. The reader uses locals of this turn, so it may run
    // only until handler_ returns.
    if (!parser.is_done()) {
      // The body is read only when a route asks for it, after the
      // middlewares (the session check) have seen the headers.
      r.body_reader = [&, limit, expects_continue](std::string* body) -> absl::Status {
        if (parser.content_length() && *parser.content_length() > limit) {
          body_failed = true;
          return absl::ResourceExhaustedError(
              absl::StrFormat("o corpo da requisição passa do limite de %d bytes", limit));
        }
        // The body's bytes count against the address's share until the
        // request is done (a body of unknown size books the whole limit).
        const size_t booked =
            parser.content_length() ? static_cast<size_t>(*parser.content_length()) : limit;
        // Booked before the 100 Continue, so a client that waits for it is refused without having
        // sent the body.
        if (!ReserveBody(remote, booked)) {
          body_failed = true;
          return absl::UnavailableError(
              "muitos envios ao mesmo tempo deste endereço: tente de novo");
        }
        body_booked = booked;
        if (expects_continue && !WriteAll(stream, "HTTP/1.1 100 Continue\r\n\r\n")) {
          body_failed = true;
          return absl::CancelledError("conexão encerrada pelo cliente");
        }
        // Matters for a chunked body, whose size shows only while it arrives.
        parser.body_limit(limit);
        // A fresh deadline, since the one for the header has been running while the middlewares
        // worked.
        stream.SetDeadline(Clock::now() + std::chrono::seconds(opts_.body_timeout_seconds));
        beast::error_code bec;
        http::read(stream, buffer, parser, bec);
        if (bec) {
          // What is left of the body would be read as the next request, so a failed read also ends
          // the connection.
          body_failed = true;
          if (bec == http::error::body_limit) {
            return absl::ResourceExhaustedError(
                absl::StrFormat("o corpo da requisição passa do limite de %d bytes", limit));
          }
          if (bec == beast::error::timeout)
            return absl::DeadlineExceededError("o corpo da requisição demorou demais");
          return absl::CancelledError("conexão encerrada pelo cliente");
        }
        *body = std::move(parser.get().body());
        return absl::OkStatus();
      };
    }
    bool keep_alive = req.keep_alive();
    BeastWriter w(stream, fd, buffer, req.version(), keep_alive, r.method == "HEAD");
    if (handler_) handler_(w, r);
    // Given back as soon as the handler is done, before a buffered answer goes out.
    if (body_booked > 0) ReleaseBody(remote, body_booked);
    if (w.hijacked()) {
      // The handler owns the socket now; only the bookkeeping is ours.
      Release(fd, remote);
      return;
    }
    // A body nobody asked for is not read: the connection ends.
    if (body_failed || !parser.is_done()) {
      // Has to come before Finish, which writes the Connection header.
      w.CloseAfter();
      keep_alive = false;
      unread = true;
    }
    bool ok = w.Finish();
    if (access_log_) {
      // A handler that set no status was answered with 200, so the log says the same.
      const int status = w.status() == 0 ? 200 : w.status();
      if (opts_.access_log_level == AccessLogLevel::kAll || status >= 400) {
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
        access_log_->Add(absl::StrFormat("[HTTP] %d | %8.3fms | %s | %s %s", status,
                                         us.count() / 1000.0, remote, r.method, r.path));
      }
    }
    if (!ok || !keep_alive) break;
  }
  ::shutdown(fd, SHUT_WR);
  // An ordinary end skips this, as no request bytes are expected any more.
  if (unread) DrainBeforeClose(fd);
  Release(fd, remote, /*close_fd=*/true);
}

// Goes in order: raise the flag, stop accepting, wake the connections, then collect threads. Only
// the first call does the work; later ones, such as the destructor's, return at once.
void WebAdapter::Shutdown() {
  if (stopping_.exchange(true)) return;
  // Wakes a blocked accept4 but keeps the descriptor number taken; it is closed further down.
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  // Under Run there is no such thread, as the loop runs in the caller's.
  if (accept_thread_.joinable()) accept_thread_.join();
  std::vector<std::thread> terminadas;
  {
    std::unique_lock lock(mu_);
    // Ends blocked reads and writes in the connection threads. Hijacked sockets have left conns_
    // and are not touched.
    for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
    // Waits for both the slots and the threads, because a connection gives its slot back shortly
    // before its thread reports the end.
    cv_.wait_for(lock, std::chrono::seconds(5),
                 [this] { return slots_.active() == 0 && ended_.size() == threads_.size(); });
    terminadas = TakeEndedLocked();
    // A handler still busy after the wait keeps its thread, as before.
    for (auto& [id, t] : threads_) t.detach();
    threads_.clear();
    if (listen_fd_ >= 0) {
      ::close(listen_fd_);
      listen_fd_ = -1;
    }
  }
  for (auto& t : terminadas) t.join();
}

}  // namespace dv::webadapter
