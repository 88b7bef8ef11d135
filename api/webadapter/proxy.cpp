/*
 * Forwards one HTTP request to a configured target and streams the answer back, on the calling
 * thread with blocking sockets. Serve lets the director edit the request, writes a new HTTP/1.1
 * head, connects, sends head and body, and reads the answer through SocketStream and a Beast
 * parser. An accepted upgrade leaves that path: Tunnel takes over both sockets and copies bytes
 * each way. A failure before the answer has started goes to on_error; a later one cuts the
 * client's answer short. The caller must have read the body into r.body first, since Serve sends
 * it from there.
 */
#include "api/webadapter/proxy.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <limits>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "api/webadapter/socket_stream.h"
#include "base/strings.h"

namespace dv::webadapter {

namespace {

namespace http = boost::beast::http;
using internal::Clock;
using internal::SetTimeout;
using internal::SocketStream;

using Cabecalhos = std::vector<std::pair<std::string, std::string>>;

// Closes a descriptor when it goes out of scope.
struct Descritor {
  // -1 means nothing to close; Serve sets it back to -1 when the tunnel takes the socket over.
  int fd = -1;
  ~Descritor() {
    if (fd >= 0) ::close(fd);
  }
};

// Connects to host:port within the time allowed.
absl::StatusOr<int> Conecta(const EnderecoDeDestino& d, int timeout_seconds) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* res = nullptr;
  const std::string where = absl::StrCat("dial tcp ", d.authority);
  if (int rc = getaddrinfo(d.host.c_str(), d.port.c_str(), &hints, &res); rc != 0)
    return absl::UnavailableError(absl::StrCat(where, ": ", gai_strerror(rc)));
  // One deadline for the whole list of addresses, counted from the end of the name lookup: with 10
  // s, an address that fails after 7 s leaves 3 s for the next.
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  std::string last = "sem endereço";
  int fd = -1;
  for (addrinfo* ai = res; ai && fd < 0; ai = ai->ai_next) {
    int s =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (s < 0) {
      last = std::strerror(errno);
      continue;
    }
    int rc = ::connect(s, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{s, POLLOUT, 0};
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // No time left and a poll that runs out both give 0, and neither sets errno, so the timeout
      // is filled in by hand below.
      rc = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
      if (rc == 0) {
        errno = ETIMEDOUT;
        rc = -1;
      } else if (rc > 0) {
        int err = 0;
        socklen_t len = sizeof err;
        // A writable socket only means the attempt is over; SO_ERROR tells how it went, for
        // instance ECONNREFUSED.
        getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
        errno = err;
        rc = err == 0 ? 0 : -1;
      }
    }
    // A socket that passes this check goes back to blocking: EnviaTudo waits inside send and would
    // take EAGAIN from a full buffer for a failure.
    if (rc != 0) {
      last = std::strerror(errno);
      ::close(s);
      continue;
    }
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) & ~O_NONBLOCK);
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd = s;
  }
  freeaddrinfo(res);
  if (fd < 0) return absl::UnavailableError(absl::StrCat(where, ": ", last));
  return fd;
}

// Headers that belong to one connection, never forwarded either way.
bool SaltoAPasso(std::string_view name) {
  for (std::string_view h :
       {"Connection", "Keep-Alive", "Proxy-Connection", "Proxy-Authenticate", "Proxy-Authorization",
        "TE", "Trailer", "Transfer-Encoding", "Upgrade"}) {
    if (api::EqualsIgnoreCase(name, h)) return true;
  }
  return false;
}

// The header names the Connection header lists for this hop.
std::vector<std::string> ListadosEmConnection(const Cabecalhos& headers) {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (!api::EqualsIgnoreCase(k, "Connection")) continue;
    // "keep-alive, X-Salto" gives two names; empty items between commas are dropped.
    for (absl::string_view token : absl::StrSplit(v, ',')) {
      token = absl::StripAsciiWhitespace(token);
      if (!token.empty()) out.emplace_back(token);
    }
  }
  return out;
}

bool Contem(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names) {
    if (api::EqualsIgnoreCase(n, name)) return true;
  }
  return false;
}

// The WebSocket (or other) protocol the client asks to switch to; empty when
// the request is no upgrade.
std::string UpgradePedido(const api::HttpRequest& r) {
  if (!Contem(ListadosEmConnection(r.headers), "upgrade")) return "";
  return r.Header("Upgrade");
}

// Serve writes the head as plain text, so a CR or LF inside a name or value would end its line and
// start another header. Such fields are left out.
bool TemQuebraDeLinha(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// Loops because send may take only part of the data. False on an error or when the socket's send
// timeout runs out, with errno left for the caller's message; MSG_NOSIGNAL turns a closed peer
// into an error instead of SIGPIPE.
bool EnviaTudo(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Interrompe(api::ResponseWriter& w) {
  if (auto* i = dynamic_cast<internal::Interrompivel*>(&w)) i->Interrompe();
}

}  // namespace

absl::StatusOr<EnderecoDeDestino> LeEnderecoDeDestino(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return absl::InvalidArgumentError("sem esquema");
  EnderecoDeDestino d;
  d.scheme = absl::AsciiStrToLower(ToAbsl(url.substr(0, sep)));
  for (char c : d.scheme) {
    if (!absl::ascii_isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return absl::InvalidArgumentError("esquema inválido");
  }
  std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos)
    return absl::InvalidArgumentError("usuário no endereço");
  d.authority = std::string(authority);
  std::string_view port;
  // Brackets mark off an IPv6 host, whose own colons would otherwise be taken for the port
  // separator.
  if (!authority.empty() && authority.front() == '[') {
    const size_t end = authority.find(']');
    if (end == std::string_view::npos) return absl::InvalidArgumentError("endereço IPv6 sem ']'");
    d.host = std::string(authority.substr(1, end - 1));
    std::string_view after = authority.substr(end + 1);
    if (!after.empty()) {
      if (after.front() != ':') return absl::InvalidArgumentError("porta inválida");
      port = after.substr(1);
    }
  } else {
    const size_t colon = authority.find(':');
    d.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  for (char c : port) {
    if (c < '0' || c > '9') return absl::InvalidArgumentError("porta inválida");
  }
  if (d.host.empty()) return absl::InvalidArgumentError("sem host");
  // The host goes to getaddrinfo as a C string, which a NUL would cut short; blanks and control
  // characters are refused with it.
  for (char c : d.host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '\\')
      return absl::InvalidArgumentError("host inválido");
  }
  d.port = !port.empty() ? std::string(port) : d.scheme == "https" ? "443" : "80";
  return d;
}

void ReverseProxy::Serve(api::ResponseWriter& w, api::HttpRequest& r) const {
  auto falha = [&](const absl::Status& st) {
    if (opts_.on_error) {
      opts_.on_error(w, r, st);
    } else {
      w.WriteHeader(502);
    }
  };
  // Runs before anything is read from the headers, so its changes also count for the upgrade and
  // for the names Connection lists.
  if (opts_.director) opts_.director(r);
  const std::string upgrade = UpgradePedido(r);

  // The request head: the client's headers less those of its own hop.
  const std::vector<std::string> deste_salto = ListadosEmConnection(r.headers);
  std::string head = absl::StrCat(r.method, " ", r.target.empty() ? "/" : r.target, " HTTP/1.1\r\n",
                                  "Host: ", opts_.destino.authority, "\r\n");
  for (const auto& [k, v] : r.headers) {
    // Host and Content-Length are written afresh around this loop, and a second copy could
    // contradict them. Expect goes because the body is sent at once, without waiting for a 100
    // answer.
    if (SaltoAPasso(k) || Contem(deste_salto, k) || api::EqualsIgnoreCase(k, "Host") ||
        api::EqualsIgnoreCase(k, "Content-Length") || api::EqualsIgnoreCase(k, "Expect") ||
        TemQuebraDeLinha(k) || TemQuebraDeLinha(v)) {
      continue;
    }
    absl::StrAppend(&head, k, ": ", v, "\r\n");
  }
  // The loop dropped the client's Connection and Upgrade, so an upgrade has to state them again.
  // Otherwise "close" fits a connection that serves a single request.
  if (!upgrade.empty() && !TemQuebraDeLinha(upgrade)) {
    absl::StrAppend(&head, "Connection: Upgrade\r\nUpgrade: ", upgrade, "\r\n");
  } else {
    absl::StrAppend(&head, "Connection: close\r\n");
  }
  // An empty POST or PUT still declares a length of 0, so the target knows that no body follows.
  if (!r.body.empty() || r.method == "POST" || r.method == "PUT")
    absl::StrAppend(&head, "Content-Length: ", r.body.size(), "\r\n");
  absl::StrAppend(&head, "\r\n");

  auto fd = Conecta(opts_.destino, opts_.connect_timeout_seconds);
  if (!fd.ok()) return falha(fd.status());
  Descritor upstream{*fd};
  SetTimeout(upstream.fd, SO_SNDTIMEO, opts_.idle_timeout_seconds);
  if (!EnviaTudo(upstream.fd, head) || !EnviaTudo(upstream.fd, r.body))
    return falha(absl::UnavailableError(
        absl::StrCat("write tcp ", opts_.destino.authority, ": ", std::strerror(errno))));

  SocketStream stream(upstream.fd);
  stream.SetDeadline(Clock::now() + std::chrono::seconds(opts_.answer_timeout_seconds));
  boost::beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(opts_.answer_header_limit));
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  // An answer to HEAD may declare a length and send no body; without skip the parser would wait
  // for those bytes.
  if (r.method == "HEAD") parser.skip(true);
  boost::beast::error_code ec;
  http::read_header(stream, buffer, parser, ec);
  if (ec) {
    return falha(absl::UnavailableError(
        absl::StrCat("read tcp ", opts_.destino.authority, ": ", ec.message())));
  }
  auto& res = parser.get();
  Cabecalhos answer;
  for (const auto& field : res)
    answer.emplace_back(std::string(field.name_string()), std::string(field.value()));
  auto mantem = [&](std::string_view name) {
    return !opts_.keep_answer_header || opts_.keep_answer_header(name);
  };

  if (!upgrade.empty() && res.result_int() == 101) {
    // Connection and Upgrade stay in this head, unlike in an ordinary answer: the client needs
    // them to complete the switch.
    std::string head101 = "HTTP/1.1 101 Switching Protocols\r\n";
    for (const auto& [k, v] : answer) {
      if (mantem(k)) absl::StrAppend(&head101, k, ": ", v, "\r\n");
    }
    absl::StrAppend(&head101, "\r\n");
    // The read of the header may have taken in the first bytes of the new protocol. They go along
    // to the tunnel or would be lost.
    auto data = buffer.data();
    std::string leftover(static_cast<const char*>(data.data()), data.size());
    const int fd_up = upstream.fd;
    upstream.fd = -1;  // the tunnel closes it
    return Tunnel(fd_up, w, std::move(head101), std::move(leftover), r);
  }

  const std::vector<std::string> da_resposta = ListadosEmConnection(answer);
  // Nothing reaches the client before the first byte of the body (or its
  // end): until then a failure still gets the error answer.
  bool enviado = false;
  // Content-Length is dropped because the writer frames the answer itself, in chunks once Flush is
  // called.
  auto cabecalho = [&] {
    for (const auto& [k, v] : answer) {
      if (SaltoAPasso(k) || Contem(da_resposta, k) || api::EqualsIgnoreCase(k, "Content-Length") ||
          !mantem(k)) {
        continue;
      }
      w.AddHeader(k, v);
    }
    w.WriteHeader(res.result_int());
    enviado = true;
  };
  std::vector<char> chunk(65536);
  while (!parser.is_done()) {
    res.body().data = chunk.data();
    res.body().size = chunk.size();
    stream.SetDeadline(Clock::now() + std::chrono::seconds(opts_.idle_timeout_seconds));
    // What has arrived goes on at once (read_some, not a read to the end).
    http::read_some(stream, buffer, parser, ec);
    // need_buffer only says that the chunk is full; the next turn offers it empty again.
    if (ec == http::error::need_buffer) ec = {};
    // The parser lowers size to the room left: 65536 offered and 65036 left means 500 bytes
    // arrived. They are passed on before any error is looked at.
    const size_t n = chunk.size() - res.body().size;
    if (n > 0) {
      if (!enviado) cabecalho();
      w.Write(std::string_view(chunk.data(), n));
      if (!w.Flush()) return;  // the client left
    }
    if (ec) {
      if (!enviado) {
        return falha(absl::UnavailableError(
            absl::StrCat("read tcp ", opts_.destino.authority, ": ", ec.message())));
      }
      return Interrompe(w);
    }
  }
  if (!enviado) cabecalho();
}

// Owns upstream from its first line, so every return closes it. If the client's socket cannot be
// taken over, the client has received nothing yet and can still get an error answer.
void ReverseProxy::Tunnel(int upstream, api::ResponseWriter& w, std::string head,
                          std::string leftover, const api::HttpRequest& r) const {
  Descritor up{upstream};
  api::ResponseWriter::Hijacked client;
  if (!w.Hijack(&client)) {
    return opts_.on_error
               ? opts_.on_error(w, r, absl::UnimplementedError("conexão sem socket para o túnel"))
               : w.WriteHeader(502);
  }
  Descritor down{client.fd};
  // The 101 head must come before the target's first bytes. client.pending holds what the client
  // sent right behind its request, which belongs to the target.
  if (!EnviaTudo(down.fd, head) || !EnviaTudo(down.fd, leftover) ||
      !EnviaTudo(up.fd, client.pending)) {
    return;
  }
  // Bytes go both ways until either side closes or both stay silent.
  std::vector<char> buf(65536);
  pollfd fds[2] = {{down.fd, POLLIN, 0}, {up.fd, POLLIN, 0}};
  while (true) {
    int rc = ::poll(fds, 2, opts_.idle_timeout_seconds * 1000);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    bool fim = false;
    for (int i = 0; i < 2 && !fim; ++i) {
      // A hang-up or socket error also sets revents; recv then returns 0 or fails, which ends the
      // tunnel.
      if (fds[i].revents == 0) continue;
      ssize_t n = ::recv(fds[i].fd, buf.data(), buf.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      // 1 - i is the other end: what is read from the client (0) goes to the target (1) and back.
      if (n <= 0 || !EnviaTudo(fds[1 - i].fd, std::string_view(buf.data(), n))) fim = true;
    }
    if (fim) break;
  }
  ::shutdown(down.fd, SHUT_RDWR);
  ::shutdown(up.fd, SHUT_RDWR);
}

}  // namespace dv::webadapter
