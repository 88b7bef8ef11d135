/*
 * Exercises the base service of the API server with a settings model the tests fill themselves:
 * which origins CORS accepts, which forwarded user a call carries, how the public addresses are
 * filled from the Host header, and how replies and files are written. The tests build an
 * EnderecosPublicos after setting the addresses it needs, while the origin and relay rules are
 * taken anew through Politica() at each use, so a later change to cfg() counts at once. No server
 * is started: handlers are called directly and write into a RecordingResponseWriter.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "api/http.h"
#include "api/method_table.h"
#include "apps/app/config/config.h"
#include "apps/app/origins.h"
#include "apps/app/service.h"
#include "base/log.h"
#include "models/context_helpers.h"

namespace dv::app {
namespace {

using nlohmann::json;

// Gives each test its own settings, so a value set in one test cannot reach another.
class AppTest : public ::testing::Test {
 protected:
  // Starts from the stricter environment, where localhost is not an origin of the application; a
  // test that wants the other behaviour sets env to "dev" itself.
  void SetUp() override { cfg_.SetText("env", "prod"); }
  config::ConfigModel& cfg() { return cfg_; }
  // The rules as a start-up would take them from the settings now.
  PoliticaDeOrigens Politica() { return PoliticaDaConfiguracao(cfg_); }

 private:
  config::ConfigModel cfg_;
};

// The pairs fix the edge cases of HostDaURL: port, path and IPv6 brackets are dropped, while text
// with no scheme, such as "localhost:8081", yields no host at all. HostSemPorta takes the opposite
// kind of input, a bare host with an optional port.
TEST_F(AppTest, HostHelpers) {
  const std::pair<std::string, std::string> urls[] = {
      {"https://loja.exemplo.com.br:8443/x", "loja.exemplo.com.br"},
      {"http://[::1]:8081", "::1"},
      {" null ", ""},
      {"localhost:8081", ""},
      {"", ""},
  };
  for (const auto& [in, want] : urls) EXPECT_EQ(HostDaURL(in), want) << in;
  EXPECT_EQ(HostSemPorta("localhost:8081"), "localhost");
  EXPECT_EQ(HostSemPorta("[::1]:8081"), "::1");
  EXPECT_EQ(HostSemPorta("loja"), "loja");
}

TEST_F(AppTest, OriginPolicy) {
  cfg().SetText("host", "https://loja.exemplo.com.br");
  const EnderecosPublicos enderecos(cfg());
  // Calls Politica() inside the lambda, not once before it, so that the SetBool and SetText calls
  // below change the next answer. The addresses stay those built above.
  auto OrigemCORS = [&](std::string_view o) { return app::OrigemCORS(o, enderecos, Politica()); };
  // The configured host has no port and the origin has 9000: the match is on the host name, and
  // the answer repeats the origin with its port.
  EXPECT_EQ(OrigemCORS("https://loja.exemplo.com.br:9000"), "https://loja.exemplo.com.br:9000");
  EXPECT_EQ(OrigemCORS(" null "), "*");
  // In "prod" localhost is not the application's own unless listed.
  EXPECT_FALSE(OrigemDoApp("localhost:8081", Politica()));
  EXPECT_EQ(OrigemCORS("http://estranho.exemplo"), "*");  // not enforced: allowed with a warning
  cfg().SetBool("security.cors.enforce", true);
  // The same unknown origin that got "*" above now gets an empty answer, which is the refusal.
  // Localhost is refused with it until env becomes "dev".
  EXPECT_EQ(OrigemCORS("http://estranho.exemplo"), "");
  EXPECT_EQ(OrigemCORS("http://localhost:8081"), "");
  cfg().SetText("env", "dev");
  EXPECT_TRUE(OrigemDoApp("localhost:8081", Politica()));
  EXPECT_EQ(OrigemCORS("http://localhost:8081"), "http://localhost:8081");
}

TEST_F(AppTest, OutsideOriginsAreRememberedAndLoggedOnlyUpToALimit) {
  const std::string path = ::testing::TempDir() + "/origens.log";
  std::remove(path.c_str());
  log::SetFile(path);
  // Each round uses a new origin, so repetition cannot keep the log short; only the limit on
  // remembered origins can. Every one of the 2000 must still be answered with "*", also after the
  // limit is reached.
  for (int i = 0; i < 2000; ++i)
    EXPECT_EQ(OrigemCORS("http://origem-" + std::to_string(i) + ".exemplo", EnderecosPublicos(),
                         Politica()),
              "*");
  // The lines must be in the file before it is read back below.
  log::Flush();
  log::SetFile("");
  std::ifstream in(path);
  std::string line;
  int named = 0;
  while (std::getline(in, line))
    named += line.find("fora da lista do sistema") != std::string::npos;
  // At least one warning shows that the log was captured at all; without this check an empty file
  // would pass the upper limit of 256.
  EXPECT_GT(named, 0);
  EXPECT_LE(named, 256);
}

TEST_F(AppTest, ForwardedUser) {
  Metadata md;
  // Two users are forwarded in one call, and the expected one is u2, the entry of type USER, not
  // the PORTAL entry before it.
  md.Append("user", R"({"id":"u1","userType":"PORTAL"})");
  md.Append("user", R"({"id":"u2","userType":"USER"})");
  md.Append("revenda-support", "TRUE");
  Context ctx = Background().WithIncoming(md);
  const models::TokenInterno token("segredo-interno");
  EXPECT_EQ(UsuarioRepassado(ctx, token), "u2");
  // The mark is sent as "TRUE" in capitals and does not count as support.
  EXPECT_FALSE(SuporteRepassado(ctx));
  Metadata system;
  system.Append("user-json-bin", R"({"id":"SYSTEM"})");
  // An id of SYSTEM names no person, so it must come out as no forwarded user.
  EXPECT_EQ(UsuarioRepassado(Background().WithIncoming(system), token), "");
  // The process's own internal calls forward nobody; another token's mark is no such call.
  Context interna = models::SetInternalRequest(ctx, token);
  // The metadata still carries u1 and u2 here; the internal mark made with the same token
  // outweighs them.
  EXPECT_EQ(UsuarioRepassado(interna, token), "");
  EXPECT_TRUE(ChamadaDoSistema(interna.WithPeer(PeerKind::kTcp, "ipv4:10.0.0.2:1"), token,
                               Politica().recusaRepassados));
  EXPECT_FALSE(ChamadaDoSistema(interna.WithPeer(PeerKind::kTcp, "ipv4:10.0.0.2:1"),
                                models::TokenInterno("outro"), Politica().recusaRepassados));
  // Shadow mode grants; enforce refuses.
  EXPECT_FALSE(RecusaRepasse(ctx, "sem a permissão vendas", Politica().recusaRepassados));
  // The spaces and the capital letter are deliberate: the setting must be understood after
  // trimming and without regard to case.
  cfg().SetText("security.authz.relay", " Enforce ");
  EXPECT_TRUE(RecusaRepasse(ctx, "sem a permissão vendas", Politica().recusaRepassados));
  // A call that came in over the in-process listener with a forwarded user is
  // the system's only in shadow mode.
  Context inproc = ctx.WithPeer(PeerKind::kInProcess, "inproc");
  EXPECT_FALSE(ChamadaDoSistema(inproc, token, Politica().recusaRepassados));
  cfg().SetText("security.authz.relay", "");
  EXPECT_TRUE(ChamadaDoSistema(inproc, token, Politica().recusaRepassados));
  // The same call over TCP, without the internal mark, is not the system's even in shadow mode:
  // the allowance above belongs to the in-process peer.
  EXPECT_FALSE(ChamadaDoSistema(ctx.WithPeer(PeerKind::kTcp, "ipv4:10.0.0.2:1"), token,
                                Politica().recusaRepassados));
}

api::HttpRequest RequestWithHost(const std::string& host) {
  api::HttpRequest r;
  r.method = "GET";
  r.SetTarget("/api/x");
  r.headers.emplace_back("Host", host);
  return r;
}

// Sends one request through the SetHosts middleware and checks that the next handler ran exactly
// once. A Host that fills nothing must therefore still let the request through; callers then look
// at enderecos for the effect.
void RunSetHosts(const std::shared_ptr<EnderecosPublicos>& enderecos, const std::string& host) {
  int next_calls = 0;
  api::HttpHandler h =
      SetHosts(enderecos)([&](api::ResponseWriter&, api::HttpRequest&) { next_calls++; });
  api::RecordingResponseWriter w;
  auto r = RequestWithHost(host);
  h(w, r);
  EXPECT_EQ(next_calls, 1);
}

// The order of the calls matters: the refused hosts come first, while the address is still empty,
// because after localhost has filled it nothing would change any more and the checks would prove
// nothing.
TEST_F(AppTest, HostFillInTakesOnlyTheLocalHost) {
  auto enderecos = std::make_shared<EnderecosPublicos>(cfg());
  // A numeric address and a LAN caller's Host fill nothing.
  RunSetHosts(enderecos, "127.0.0.1:8081");
  EXPECT_EQ(enderecos->Texto("host"), "");
  RunSetHosts(enderecos, "192.168.0.20:8081");
  EXPECT_EQ(enderecos->Texto("host"), "");
  RunSetHosts(enderecos, "atacante.exemplo");
  EXPECT_EQ(enderecos->Texto("host"), "");
  RunSetHosts(enderecos, "localhost:8081");
  EXPECT_EQ(enderecos->Texto("host"), "http://localhost:8081");
  EXPECT_EQ(enderecos->Texto("apiHost"), "http://localhost:8081/api");
  EXPECT_EQ(enderecos->Texto("frontendHost"), "http://localhost:8081");
  EXPECT_EQ(enderecos->Texto("api.http.host"), "http://localhost:8081");
  RunSetHosts(enderecos, "localhost:9999");  // filled once, never replaced
  EXPECT_EQ(enderecos->Texto("host"), "http://localhost:8081");
  EXPECT_EQ(enderecos->FrontendBaseURL(), "http://localhost:8081");
  // The settings themselves are left as they were.
  EXPECT_EQ(cfg().Text("host"), "");
}

TEST_F(AppTest, HostIsTakenOnlyWhenItIsExactlyLocalhost) {
  // The second value is the expected host text, empty for a refused Host. Case is ignored in the
  // comparison but kept in the result, and a name that merely begins with localhost, or a colon
  // with no port after it, is refused.
  const std::pair<std::string, std::string> cases[] = {
      {"localhost", "http://localhost"},
      {"LOCALHOST:8081", "http://LOCALHOST:8081"},
      {"localhost.evil.test", ""},
      {"localhost:8081.evil.test", ""},
      {"localhost:", ""},
      {"127.0.0.1", ""},
  };
  for (const auto& [host, filled] : cases) {
    auto enderecos = std::make_shared<EnderecosPublicos>(cfg());  // the host is filled once
    RunSetHosts(enderecos, host);
    EXPECT_EQ(enderecos->Texto("host"), filled) << host;
    // The trusted origin follows: a refused Host never makes CORS trust it.
    if (filled.empty()) {
      // Compares with "not equal" because CORS is not enforced here: an unknown origin may still
      // get "*", but must not be repeated back as a known one.
      EXPECT_NE(OrigemCORS("http://" + host, *enderecos, Politica()), "http://" + host) << host;
    }
  }
  // On a server that takes any Host, another name is taken over https.
  auto enderecos = std::make_shared<EnderecosPublicos>(cfg());
  int next_calls = 0;
  api::HttpHandler h = SetHosts(enderecos, ServiceOptions{.only_local_host = false})(
      [&](api::ResponseWriter&, api::HttpRequest&) { next_calls++; });
  api::RecordingResponseWriter w;
  auto r = RequestWithHost("loja.exemplo");
  h(w, r);
  EXPECT_EQ(next_calls, 1);
  EXPECT_EQ(enderecos->Texto("host"), "https://loja.exemplo");
  EXPECT_EQ(OrigemCORS("https://loja.exemplo", *enderecos, Politica()), "https://loja.exemplo");
}

TEST_F(AppTest, ConfiguredHostsAreKept) {
  cfg().SetText("host", "https://loja.exemplo/");
  auto enderecos = std::make_shared<EnderecosPublicos>(cfg());
  RunSetHosts(enderecos, "localhost:8081");
  EXPECT_EQ(enderecos->Texto("host"), "https://loja.exemplo/");
  // The configured text is used as it stands, so its final slash and the added "/api" give two
  // slashes. FrontendBaseURL does remove the final slash.
  EXPECT_EQ(enderecos->Texto("apiHost"), "https://loja.exemplo//api");
  EXPECT_EQ(enderecos->FrontendBaseURL(), "https://loja.exemplo");
  EXPECT_EQ(enderecos->Texto("outra"), "");
}

TEST_F(AppTest, TrackingBaseURL) {
  cfg().SetText("apiHost", "https://api.exemplo/api/");
  // With no trackingHost the base comes from apiHost, less its "/api/" ending. A trackingHost set
  // afterwards takes precedence and loses its outer spaces and final slash.
  EXPECT_EQ(EnderecosPublicos(cfg()).TrackingBaseURL(), "https://api.exemplo");
  cfg().SetText("trackingHost", " https://rastreio.exemplo/ ");
  EXPECT_EQ(EnderecosPublicos(cfg()).TrackingBaseURL(), "https://rastreio.exemplo");
}

TEST_F(AppTest, ResponseAndServeFile) {
  api::RecordingResponseWriter ok;
  Response(ok, json{{"a", 1}});
  EXPECT_EQ(ok.status(), 200);
  EXPECT_EQ(ok.body(), R"({"a":1})");
  api::RecordingResponseWriter bad;
  Response(bad, nullptr, absl::UnknownError("falhou"));
  EXPECT_EQ(bad.status(), 422);
  // A plain error text is wrapped with the code NO_SET. The next case passes a message that is
  // already a JSON object with a code, and it must come out unchanged, not wrapped a second time.
  EXPECT_EQ(bad.body(), R"({"code":"NO_SET","message":"falhou"})");
  api::RecordingResponseWriter validation;
  Response(validation, nullptr,
           absl::InvalidArgumentError(R"({"code":"SEM_ID","message":"informe o id"})"));
  EXPECT_EQ(validation.status(), 422);
  EXPECT_EQ(validation.body(), R"({"code":"SEM_ID","message":"informe o id"})");

  api::RecordingResponseWriter file;
  api::HttpRequest r = RequestWithHost("localhost");
  r.headers.emplace_back("Range", "bytes=2-4");
  HttpServeFile(file, r, "nota\r\n.pdf", "application/pdf", std::string("0123456789"), absl::Now());
  EXPECT_EQ(file.status(), 206);
  // Both ends of a byte range are inclusive, so 2-4 of "0123456789" is three bytes, "234",
  // answered with 206.
  EXPECT_EQ(file.body(), "234");
  EXPECT_EQ(file.GetHeader("Content-Type"), "application/pdf");
  // The carriage return and the line feed in the name each become a space, which keeps the header
  // on one line.
  EXPECT_EQ(file.GetHeader("Content-Disposition"), "attachment; filename=\"nota  .pdf\"");
  EXPECT_EQ(file.GetHeader("Access-Control-Expose-Headers"), "Content-Type, Content-Disposition");
}

TEST_F(AppTest, BaseServiceRecord) {
  auto s = NewService(std::make_shared<EnderecosPublicos>());
  App a = s->GetApp();
  EXPECT_EQ(a.Name, "App");
  EXPECT_EQ(a.Middlewares.size(), 1u);
  api::MethodTable t;
  api::Mux mux;
  // Registration must succeed although the base service adds no RPC method: the table is still
  // empty afterwards.
  EXPECT_TRUE(a.Grpc.Server(t, mux).ok());
  EXPECT_EQ(t.size(), 0u);
}

}  // namespace
}  // namespace dv::app
