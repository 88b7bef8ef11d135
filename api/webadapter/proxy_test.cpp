/*
 * Runs the proxy end to end over loopback: the test writes raw HTTP to a front WebAdapter, whose
 * handler calls the proxy, which connects to a second WebAdapter acting as target. Inicia builds
 * that chain with a handler chosen by the test, and the fixture collects the errors the proxy
 * reports. The tests cover streaming, upgrades and failing targets, and a table checks the address
 * parser without any server.
 */
#include "api/webadapter/proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "absl/strings/match.h"
#include "api/testdata/http_client.h"
#include "api/webadapter/web_adapter.h"
#include "base/strings.h"
#include "gtest/gtest.h"

namespace dv::webadapter {
namespace {

using api::HttpRequest;
using api::ResponseWriter;

using apitest::ConnectLoopback;

// What arrives on fd until the text does (or the connection ends, or 20 s).
void LeAte(int fd, std::string_view until, std::string* got) {
  // Appends, so a test that reads in steps can search everything received so far.
  got->append(apitest::ReadUntilClosed(fd, std::chrono::seconds(20), until).first);
}

// A target and a proxy in front of it, both real servers on loopback.
class ReverseProxyTest : public ::testing::Test {
 protected:
  // The target starts first because its port goes into the proxy's address. A given destino
  // replaces that address, so the proxy can be pointed at a port where nothing listens.
  void Inicia(api::HttpHandler alvo, std::string destino = "") {
    Options opts;
    opts.access_log = false;
    alvo_ = std::make_unique<WebAdapter>(opts);
    // Port 0 lets the system pick a free port, which port() then reports.
    ASSERT_TRUE(alvo_->Start("127.0.0.1:0", std::move(alvo)).ok());
    if (destino.empty())
      destino = "http://127.0.0.1:" + std::to_string(alvo_->port()) + "/ignorado";
    auto d = LeEnderecoDeDestino(destino);
    ASSERT_TRUE(d.ok()) << d.status();
    ProxyOptions p;
    p.destino = *d;
    // Headers are a list, so adding X-Dono without erasing the client's would send both.
    p.director = [](HttpRequest& r) {
      std::erase_if(r.headers,
                    [](const auto& h) { return api::EqualsIgnoreCase(h.first, "X-Dono"); });
      r.headers.emplace_back("X-Dono", "proxy");
    };
    p.keep_answer_header = [](std::string_view name) {
      return !absl::StartsWithIgnoreCase(ToAbsl(name), "Access-Control-");
    };
    p.on_error = [this](ResponseWriter& w, const HttpRequest&, const absl::Status& st) {
      {
        // on_error runs on a connection thread of the front server while the vector belongs to the
        // test, hence the lock.
        std::lock_guard lock(mu_);
        erros_.push_back(std::string(st.message()));
      }
      // 503 differs from the 502 the proxy writes by itself, so the status shows that on_error
      // gave the answer.
      w.WriteHeader(503);
      w.Write("sem destino");
    };
    proxy_ = std::make_unique<ReverseProxy>(std::move(p));
    frente_ = std::make_unique<WebAdapter>(opts);
    ASSERT_TRUE(frente_
                    ->Start("127.0.0.1:0",
                            [this](ResponseWriter& w, HttpRequest& r) {
                              // Serve sends r.body, which stays empty until ReadBody has been
                              // called.
                              ASSERT_TRUE(r.ReadBody().ok());
                              proxy_->Serve(w, r);
                            })
                    .ok());
  }
  // The front stops first, since its requests depend on the target. The null checks cover an
  // Inicia that stopped halfway, and one test calls this itself between two setups.
  void TearDown() override {
    if (frente_) frente_->Shutdown();
    if (alvo_) alvo_->Shutdown();
  }

  std::mutex mu_;
  std::vector<std::string> erros_;
  // Destroyed in reverse order: the front server goes before the proxy its handler uses.
  std::unique_ptr<WebAdapter> alvo_;
  std::unique_ptr<ReverseProxy> proxy_;
  std::unique_ptr<WebAdapter> frente_;
};

// An event stream reaches the client event by event: the second event is
// written only after the client has read the first through the proxy.
TEST_F(ReverseProxyTest, AnswerStreamsFlushedPerWriteWithTheRequestAdjusted) {
  // Holds the second event back until the client has the first. A proxy that collected the whole
  // answer would fail the check for "data: um"; the 20 s limit keeps the target from waiting for
  // good.
  std::promise<void> leu_o_primeiro;
  auto primeiro_lido = leu_o_primeiro.get_future().share();
  std::map<std::string, std::string> visto;
  std::string corpo_visto;
  Inicia([&](ResponseWriter& w, HttpRequest& r) {
    for (const auto& [k, v] : r.headers) visto[k] = v;
    visto["target"] = r.target;
    ASSERT_TRUE(r.ReadBody().ok());
    corpo_visto = r.body;
    w.SetHeader("Content-Type", "text/event-stream");
    w.SetHeader("Access-Control-Allow-Origin", "http://outro.example");
    w.SetHeader("X-Do-Alvo", "sim");
    w.Write("data: um\n\n");
    w.Flush();
    primeiro_lido.wait_for(std::chrono::seconds(20));
    w.Write("data: dois\n\n");
  });
  int fd = ConnectLoopback(frente_->port());
  ASSERT_GE(fd, 0);
  // "olá!" is 5 bytes, as "á" takes two in UTF-8. Connection names X-Salto, which makes it a
  // header of this hop only.
  std::string req =
      "POST /api/eventos?x=1 HTTP/1.1\r\nHost: caixa2\r\nX-Dono: cliente\r\n"
      "Connection: keep-alive, X-Salto\r\nX-Salto: 1\r\nContent-Length: 5\r\n\r\nolá!";
  ASSERT_GT(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), 0);
  std::string got;
  LeAte(fd, "data: um", &got);
  ASSERT_NE(got.find("data: um"), std::string::npos) << got;
  EXPECT_EQ(got.find("data: dois"), std::string::npos) << "the first event came alone";
  leu_o_primeiro.set_value();
  // The connection is kept alive, so the end of the answer is known by its closing chunk and not
  // by a close.
  LeAte(fd, "0\r\n\r\n", &got);
  ::close(fd);
  EXPECT_NE(got.find("data: dois"), std::string::npos) << got;
  EXPECT_NE(got.find("X-Do-Alvo: sim"), std::string::npos) << got;
  EXPECT_EQ(got.find("outro.example"), std::string::npos) << "the target's CORS headers go";
  EXPECT_EQ(visto["target"], "/api/eventos?x=1");
  EXPECT_EQ(visto["Host"], "127.0.0.1:" + std::to_string(alvo_->port()));
  EXPECT_EQ(visto["X-Dono"], "proxy");
  EXPECT_EQ(visto.count("X-Salto"), 0u) << "headers of the client's own hop stay behind";
  EXPECT_EQ(corpo_visto, "olá!");
}

// A WebSocket upgrade the target accepts is a tunnel both ways.
TEST_F(ReverseProxyTest, UpgradeBecomesATunnelBothWays) {
  // Lives outside the handler, which returns right after Hijack while the echo goes on.
  std::thread dono;
  Inicia([&](ResponseWriter& w, HttpRequest& r) {
    ASSERT_EQ(r.Header("Upgrade"), "websocket");
    ResponseWriter::Hijacked h;
    ASSERT_TRUE(w.Hijack(&h));
    dono = std::thread([h] {
      // "primeiro" travels right behind the request head, so it may arrive as pending and be
      // echoed behind the 101 head, bytes the proxy must carry into the tunnel. If it arrives
      // later, the recv loop echoes it instead.
      std::string reply =
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Access-Control-Allow-Origin: *\r\n\r\neco:" +
          h.pending;
      (void)!::send(h.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      char buf[256];
      ssize_t n;
      while ((n = ::recv(h.fd, buf, sizeof buf, 0)) > 0) {
        std::string back = "eco:" + std::string(buf, static_cast<size_t>(n));
        (void)!::send(h.fd, back.data(), back.size(), MSG_NOSIGNAL);
      }
      ::close(h.fd);
    });
  });
  int fd = ConnectLoopback(frente_->port());
  ASSERT_GE(fd, 0);
  std::string req =
      "GET /api/realtime/ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "\r\nprimeiro";
  ASSERT_GT(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), 0);
  std::string got;
  LeAte(fd, "eco:primeiro", &got);
  EXPECT_EQ(got.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << got;
  // keep_answer_header applies to the 101 head as well.
  EXPECT_EQ(got.find("Access-Control"), std::string::npos) << got;
  ASSERT_GT(::send(fd, "segundo", 7, MSG_NOSIGNAL), 0);
  LeAte(fd, "eco:segundo", &got);
  EXPECT_NE(got.find("eco:segundo"), std::string::npos) << got;
  ::close(fd);
  // Closing the client's socket ends the tunnel, which closes the target's side; recv then returns
  // 0 and the thread can be joined.
  dono.join();
}

// Nothing answers: the error answer. An answer cut mid-stream: the client's
// connection ends without the closing chunk, never a shorter whole answer.
TEST_F(ReverseProxyTest, TargetDownOrCutShort) {
  // Binding to port 0 and closing again yields a port number on which nothing listens.
  int livre = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(livre, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(livre, reinterpret_cast<sockaddr*>(&a), &len);
  const int porta_fechada = ntohs(a.sin_port);
  ::close(livre);

  Inicia([](ResponseWriter& w, HttpRequest&) {
    ResponseWriter::Hijacked h;
    ASSERT_TRUE(w.Hijack(&h));
    // One whole chunk ("meio " is 5 bytes) with no closing chunk after it, then the connection
    // closes.
    std::string part = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nmeio \r\n";
    (void)!::send(h.fd, part.data(), part.size(), MSG_NOSIGNAL);
    ::close(h.fd);
  });
  {
    int fd = ConnectLoopback(frente_->port());
    std::string req = "GET /api/x HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_GT(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), 0);
    std::string got;
    // Waits for a text that must not come, so the read normally ends when the connection closes.
    LeAte(fd, "\r\n0\r\n\r\n", &got);
    ::close(fd);
    EXPECT_NE(got.find("meio "), std::string::npos) << got;
    EXPECT_EQ(got.find("\r\n0\r\n\r\n"), std::string::npos) << got;
  }
  // Stops the first pair of servers before Inicia replaces them.
  TearDown();
  Inicia([](ResponseWriter&, HttpRequest&) {}, "http://127.0.0.1:" + std::to_string(porta_fechada));
  {
    int fd = ConnectLoopback(frente_->port());
    std::string req = "DELETE /api/x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_GT(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), 0);
    std::string got;
    LeAte(fd, "sem destino", &got);
    ::close(fd);
    EXPECT_EQ(got.rfind("HTTP/1.1 503", 0), 0u) << got;
  }
  std::lock_guard lock(mu_);
  // The cut answer adds no entry: it had already started, so the proxy broke it off without
  // calling on_error. The one entry is the failed connect.
  ASSERT_EQ(erros_.size(), 1u);
  EXPECT_NE(erros_[0].find("dial tcp 127.0.0.1:"), std::string::npos) << erros_[0];
}

// Covers default ports, an upper-case scheme and IPv6 brackets, then addresses refused for lacking
// a scheme or host, or for a bad port or a user name.
TEST(EnderecoDeDestinoTest, Addresses) {
  struct Case {
    std::string url;
    bool ok;
    std::string host, port, authority;
  };
  const Case cases[] = {
      {"http://192.168.0.10:8081", true, "192.168.0.10", "8081", "192.168.0.10:8081"},
      {"http://caixa1/api/ignorado", true, "caixa1", "80", "caixa1"},
      {"HTTPS://caixa1", true, "caixa1", "443", "caixa1"},
      {"http://[::1]:8081", true, "::1", "8081", "[::1]:8081"},
      {"192.168.0.10:8081", false, "", "", ""},
      {"http://", false, "", "", ""},
      {"http://:8081", false, "", "", ""},
      {"http://caixa1:porta", false, "", "", ""},
      {"http://eu@caixa1", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const Case& c : cases) {
    auto d = LeEnderecoDeDestino(c.url);
    EXPECT_EQ(d.ok(), c.ok) << c.url;
    // A refused address has no parts to compare, and a wrong verdict has already been reported
    // above.
    if (!d.ok() || !c.ok) continue;
    EXPECT_EQ(d->host, c.host) << c.url;
    EXPECT_EQ(d->port, c.port) << c.url;
    EXPECT_EQ(d->authority, c.authority) << c.url;
  }
}

}  // namespace
}  // namespace dv::webadapter
