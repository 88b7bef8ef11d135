#include "requests/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "requests/testing/resolvedor.h"
#include "requests/testing/test_server.h"
#include "validation/checks.h"

namespace dv::requests {
namespace {

using testing::Answer;
using testing::ResolvedorDeTeste;
using testing::SeenRequest;
using testing::TestServer;

std::string Raw(const char* text) { return *validation::ParseIP(text); }

// Loopback plays the outside world: 127.0.0.1 counts as public, every other
// internal address stays internal.
bool InternalButLoopback(std::string_view raw) {
  return raw != Raw("127.0.0.1") && validation::IsInternalIP(raw);
}

// Names of the pretend outside world all resolve to 127.0.0.1.
absl::StatusOr<std::vector<std::string>> OutsideNames(const std::string&) {
  return std::vector<std::string>{Raw("127.0.0.1")};
}

TEST(ExternalClientTest, RefusesInternalAddressesWithoutConnecting) {
  TestServer local([](const SeenRequest&) { return Answer{200, {}, "ok"}; });
  std::string port = std::to_string(local.port());
  auto client = NewExternalClient(absl::Seconds(15));
  const std::string urls[] = {
      "http://127.0.0.1:8081/",
      "http://127.0.0.1:" + port + "/",
      "http://localhost:" + port + "/",
      "http://[::1]:" + port + "/",
      "http://[::ffff:127.0.0.1]:" + port + "/",
      "http://2130706433:" + port + "/",
      "http://0.0.0.0:" + port + "/",
      "http://0.1.2.3:" + port + "/",
      "http://10.0.0.5/",
      "http://192.168.0.10/",
      "http://169.254.169.254/latest/meta-data/",
      "https://[fd00::1]/",
  };
  for (const auto& url : urls) {
    auto got = client->Do(Context(), ClientRequest{"GET", url, {}, ""});
    ASSERT_FALSE(got.ok()) << url;
    EXPECT_TRUE(Is(got.status(), ErrInternalNetwork)) << url << ": " << got.status();
    EXPECT_EQ(got.status().message(), "o endereço aponta para a rede interna, que não é permitida");
  }
  EXPECT_EQ(local.connections(), 0);
}

TEST(ExternalClientTest, RefusesANameWithAnyInternalAnswerAndRedirectsInward) {
  TestServer server([](const SeenRequest& r) {
    if (r.target == "/hop") return Answer{302, {{"Location", "http://192.168.0.10/admin"}}, ""};
    return Answer{200, {}, "ok"};
  });
  std::string port = std::to_string(server.port());

  auto mixed = NewExternalClient(
      absl::Seconds(15),
      [](const std::string&) -> absl::StatusOr<std::vector<std::string>> {
        return std::vector<std::string>{Raw("127.0.0.1"), Raw("192.168.0.10")};
      },
      InternalButLoopback);
  auto got = mixed->Do(Context(), ClientRequest{"GET", "http://mixed.test:" + port + "/", {}, ""});
  EXPECT_TRUE(Is(got.status(), ErrInternalNetwork)) << got.status();
  EXPECT_EQ(server.connections(), 0);

  auto outside = NewExternalClient(absl::Seconds(15), OutsideNames, InternalButLoopback);
  got = outside->Do(Context(), ClientRequest{"GET", "http://public.test:" + port + "/hop", {}, ""});
  EXPECT_TRUE(Is(got.status(), ErrInternalNetwork)) << got.status();
  EXPECT_EQ(server.requests().size(), 1u);

  got = outside->Do(Context(), ClientRequest{"GET", "ftp://public.test:" + port + "/", {}, ""});
  EXPECT_FALSE(got.ok());
}

TEST(ExternalClientTest, AsksTheResolverOncePerConnectionAndConnectsToTheCheckedAddress) {
  TestServer server([](const SeenRequest&) { return Answer{200, {}, "checked"}; });
  std::atomic<int> asked{0};
  auto client = NewExternalClient(
      absl::Seconds(15),
      [&](const std::string&) -> absl::StatusOr<std::vector<std::string>> {
        // A rebinding resolver: the second answer would point inward.
        if (asked++ == 0) return std::vector<std::string>{Raw("127.0.0.1")};
        return std::vector<std::string>{Raw("10.0.0.5")};
      },
      InternalButLoopback);
  std::string url = "http://rebind.test:" + std::to_string(server.port()) + "/";
  auto got = client->Do(Context(), ClientRequest{"GET", url, {}, ""});
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_EQ(got->body, "checked");
  EXPECT_EQ(asked.load(), 1);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].Header("Host"), "rebind.test:" + std::to_string(server.port()));

  got = client->Do(Context(), ClientRequest{"GET", url, {}, ""});
  EXPECT_TRUE(Is(got.status(), ErrInternalNetwork));
  EXPECT_EQ(asked.load(), 2);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ExternalClientTest, FollowsRedirectsByTheRules) {
  TestServer server([](const SeenRequest& r) {
    if (r.target == "/303") return Answer{303, {{"Location", "/dest"}}, ""};
    if (r.target == "/307") return Answer{307, {{"Location", "/dest"}}, ""};
    if (r.target == "/away")
      return Answer{
          302,
          {{"Location", "http://other.test:" +
                            r.Header("Host").substr(r.Header("Host").find(':') + 1) + "/dest"}},
          ""};
    if (r.target == "/loop") return Answer{302, {{"Location", "/loop"}}, ""};
    return Answer{200, {}, r.method + " " + r.body};
  });
  std::string base = "http://public.test:" + std::to_string(server.port());
  auto client = NewExternalClient(absl::Seconds(15), OutsideNames, InternalButLoopback);
  Headers secrets = {{"Authorization", "Bearer x"}, {"Cookie", "s=1"}, {"X-Trace", "t"}};

  struct Case {
    std::string path;
    std::string want_body;
    bool keeps_secrets;
  } cases[] = {
      {"/303", "GET ", true},
      {"/307", "POST payload", true},
      {"/away", "GET ", false},
  };
  for (const auto& c : cases) {
    size_t before = server.requests().size();
    auto got = client->Do(Context(), ClientRequest{"POST", base + c.path, secrets, "payload"});
    ASSERT_TRUE(got.ok()) << c.path << ": " << got.status();
    EXPECT_EQ(got->body, c.want_body) << c.path;
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), before + 2) << c.path;
    const auto& last = seen.back();
    EXPECT_EQ(last.target, "/dest");
    EXPECT_EQ(!last.Header("Authorization").empty(), c.keeps_secrets) << c.path;
    EXPECT_EQ(!last.Header("Cookie").empty(), c.keeps_secrets) << c.path;
    EXPECT_EQ(last.Header("X-Trace"), "t") << c.path;
  }

  size_t before = server.requests().size();
  auto got = client->Do(Context(), ClientRequest{"GET", base + "/loop", {}, ""});
  EXPECT_FALSE(got.ok());
  EXPECT_EQ(server.requests().size() - before, 10u);
}

TEST(ClientTest, BodyLimitAndStatusText) {
  TestServer server([](const SeenRequest&) { return Answer{404, {}, std::string(100, 'x')}; });
  ClientOptions o;
  o.max_body = 10;
  Client client(o);
  int status = 0;
  auto got = client.Do(Context(), ClientRequest{"GET", server.Url("/big"), {}, ""}, &status);
  EXPECT_TRUE(Is(got.status(), ErrBodyTooLarge));
  EXPECT_EQ(status, 404);

  Client plain{ClientOptions{}};
  got = plain.Do(Context(), ClientRequest{"GET", server.Url("/big"), {}, ""});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->status_text, "404 Not Found");
  EXPECT_EQ(got->body.size(), 100u);
}

// A body sink gets a success answer's bytes as they come and nothing of a
// redirect's or an error's body; its failure ends the call, and ErrBodyEnough
// ends it as an answer.
TEST(ClientTest, BodySinkStreamsSuccessBodiesOnly) {
  const std::string big(3 << 20, 'b');
  TestServer server([&](const SeenRequest& r) {
    if (r.target == "/redirect") return Answer{302, {{"Location", "/big"}}, "moved"};
    if (r.target == "/missing") return Answer{404, {}, "not here"};
    return Answer{200, {}, big};
  });
  Client client{ClientOptions{}};
  struct Case {
    std::string path;
    size_t stop_after;  // 0: take everything
    absl::Status fail;  // returned once stop_after bytes arrived
    int status;
    size_t received;
    std::string error;
  } cases[] = {
      {"/big", 0, absl::OkStatus(), 200, big.size(), ""},
      {"/redirect", 0, absl::OkStatus(), 200, big.size(), ""},
      {"/missing", 0, absl::OkStatus(), 404, 0, ""},
      {"/big", 1, ErrBodyEnough.Err(), 200, 1, ""},
      {"/big", 1, absl::InternalError("disco cheio"), 0, 1, "disco cheio"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::string(c.fail.message()));
    size_t received = 0, pieces = 0;
    ClientRequest req{"GET", server.Url(c.path), {}, ""};
    req.body_sink = [&](std::string_view piece) -> absl::Status {
      EXPECT_EQ(piece.find_first_not_of('b'), std::string_view::npos);
      received += piece.size();
      ++pieces;
      if (c.stop_after > 0 && received >= c.stop_after) return c.fail;
      return absl::OkStatus();
    };
    auto got = client.Do(Context(), req);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.status().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(got->status, c.status);
    EXPECT_TRUE(got->body.empty());
    if (c.stop_after == 0) {
      EXPECT_EQ(received, c.received);
    }
    if (c.received == big.size()) {
      EXPECT_GT(pieces, 1u) << "the body came whole";
    }
    if (c.stop_after > 0) {
      EXPECT_EQ(pieces, 1u);
    }
  }
}

TEST(ClientTest, LoopbackAddresses) {
  for (const char* sim : {"127.0.0.1", "127.255.255.254", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(IsLoopbackAddress(Raw(sim))) << sim;
  }
  for (const char* nao : {"10.0.0.1", "0.0.0.0", "128.0.0.1", "::2", "::", "::ffff:10.0.0.1",
                          "fe80::1", "192.0.2.7"}) {
    EXPECT_FALSE(IsLoopbackAddress(Raw(nao))) << nao;
  }
  EXPECT_FALSE(IsLoopbackAddress(""));
}

// Clear text held to loopback: decided on what the name resolves to (every
// answer), once per hop, the connection pinned to the answer checked; a
// name that only the test's resolver knows reaches the server only if the
// connection went to that answer. Off loopback, no socket is opened.
TEST(ClientTest, ClearTextGoesOnlyWhereTheNameResolvesToLoopback) {
  TestServer server([](const SeenRequest& r) {
    if (r.target == "/fora") {
      return Answer{
          302,
          {{"Location", "http://127.loja.example:" +
                            r.Header("Host").substr(r.Header("Host").find(':') + 1) + "/x"}},
          ""};
    }
    return Answer{200, {}, "local"};
  });
  const std::string porta = std::to_string(server.port());
  ResolvedorDeTeste nomes({{"api.loja.example", {"127.0.0.1"}},
                           {"127.loja.example", {"192.0.2.7"}},
                           {"misto.loja.example", {"127.0.0.1", "192.0.2.7"}}});
  ClientOptions o;
  o.resolve = nomes.resolver();
  Client client(o);
  struct Caso {
    std::string url;
    bool chega;
  } casos[] = {
      {"http://api.loja.example:" + porta + "/", true},
      {"http://127.0.0.1:" + porta + "/", true},
      {"http://127.loja.example:" + porta + "/", false},
      {"http://misto.loja.example:" + porta + "/", false},
      {"http://192.0.2.7:" + porta + "/", false},
      {"http://api.loja.example:" + porta + "/fora", false},
  };
  for (const auto& c : casos) {
    for (const char* metodo : {"GET", "POST"}) {
      SCOPED_TRACE(absl::StrCat(metodo, " ", c.url));
      const size_t antes = server.requests().size();
      ClientRequest req{metodo, c.url, {{"Authorization", "Bearer chave"}}, "x"};
      req.clear_text_loopback_only = true;
      auto got = client.Do(Context(), req);
      if (c.chega) {
        ASSERT_TRUE(got.ok()) << got.status();
        EXPECT_EQ(got->body, "local");
        EXPECT_EQ(server.requests().back().Header("Host"), c.url.substr(7, c.url.find('/', 7) - 7));
        continue;
      }
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(Is(got.status(), ErrClearTextOffLoopback)) << got.status();
      // Only the redirecting hop reached the server.
      EXPECT_EQ(server.requests().size() - antes, absl::StrContains(c.url, "/fora") ? 1u : 0u);
    }
  }
  EXPECT_EQ(nomes.Consultas("api.loja.example"), 4);
  EXPECT_EQ(nomes.Consultas("192.0.2.7"), 0);

  // An answer that changes after the check does not move the request.
  nomes.Responde("api.loja.example", {"127.0.0.1"});
  ClientRequest req{"POST", "http://api.loja.example:" + porta + "/", {}, "x"};
  req.clear_text_loopback_only = true;
  ASSERT_TRUE(client.Do(Context(), req).ok());
  nomes.Responde("api.loja.example", {"192.0.2.7"});
  EXPECT_TRUE(Is(client.Do(Context(), req).status(), ErrClearTextOffLoopback));

  // A request that does not ask is not held.
  ClientRequest livre{"GET", "http://127.0.0.1:" + porta + "/", {}, ""};
  EXPECT_TRUE(client.Do(Context(), livre).ok());
}

// A port that accepts connections (the kernel's backlog) and never answers,
// and one that nothing listens on.
class Portas {
 public:
  Portas() {
    muda_ = Escuta(true);
    fechada_ = Escuta(false);
  }
  ~Portas() {
    if (fd_ >= 0) ::close(fd_);
  }
  int muda() const { return muda_; }
  int fechada() const { return fechada_; }

 private:
  int Escuta(bool mantem) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), n);
    ::listen(fd, 4);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    if (mantem) {
      fd_ = fd;
    } else {
      ::close(fd);
    }
    return ntohs(a.sin_port);
  }
  int fd_ = -1;
  int muda_ = 0;
  int fechada_ = 0;
};

TEST(ClientTest, TransportFailuresAreNamed) {
  Portas portas;
  TestServer server([](const SeenRequest&) { return Answer{200, {}, "ok"}; });
  ClientOptions curto;
  curto.timeout = absl::Milliseconds(300);
  ClientOptions so_https = curto;
  so_https.https_only = true;
  struct Caso {
    const char* nome;
    ClientOptions options;
    std::string url;
    bool timeout, unreachable;
  };
  const Caso casos[] = {
      {"silent server", curto, absl::StrCat("http://127.0.0.1:", portas.muda(), "/"), true, false},
      {"refused", curto, absl::StrCat("http://127.0.0.1:", portas.fechada(), "/"), false, true},
      {"plain http to an https-only client", so_https, server.Url("/"), false, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Client client(c.options);
    auto got = client.Do(Context(), ClientRequest{"POST", c.url, {}, "x"});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(Is(got.status(), ErrTimeout), c.timeout) << got.status();
    EXPECT_EQ(Is(got.status(), ErrUnreachable), c.unreachable) << got.status();
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace dv::requests
