// Internal clients dial what they were given of the configuration.
#include "api/grpc/internal_clients.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "apps/app/config/config.h"
#include "gwtest.grpc.pb.h"

namespace dv::grpcutil {
namespace {

// A plain gRPC server on a free loopback port that names itself in Echo.
class EchoService final : public gwtest::ItemService::Service {
  // Sends back the value of whichever metadata key the request names, which lets a test see what
  // really arrived at the server.
  grpc::Status Echo(grpc::ServerContext* ctx, const gwtest::EchoRequest* req,
                    gwtest::EchoResponse* out) override {
    out->set_peer("servidor-local");
    auto it = ctx->client_metadata().find(req->metadata_key());
    // The value is a view without a terminating zero, so the string is built from pointer and
    // length. A missing key leaves the field unset.
    if (it != ctx->client_metadata().end())
      out->set_metadata_value(std::string(it->second.data(), it->second.size()));
    return grpc::Status::OK;
  }
};

config::ConfigModel Configuracao(const std::string& yaml) {
  auto cfg = config::DecodeConfig(yaml);
  // ASSERT cannot be used in a function that returns a value, so a bad document is recorded as a
  // failure and an empty configuration keeps the test running.
  EXPECT_TRUE(cfg.ok()) << cfg.status();
  return cfg.ok() ? *cfg : config::ConfigModel();
}

ConexaoInterna Conexao(const std::string& yaml) { return ConexaoInternaDe(Configuracao(yaml)); }

TEST(InternalClientsTest, DialTheConfiguredPortOrHost) {
  EchoService service;
  int port = 0;
  grpc::ServerBuilder builder;
  // Port 0 lets the system pick a free one, which is written to port once the server starts.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&service);
  auto server = builder.BuildAndStart();
  ASSERT_NE(server, nullptr);
  ASSERT_GT(port, 0);

  EXPECT_EQ(Conexao("api: {grpc: {port: ''}}\n").porta, "8080");

  // Before the program's own server runs in-process: the configured port.
  const ConexaoInterna local =
      Conexao("api: {grpc: {port: '" + std::to_string(port) + "', timeout: 2}}\n");
  EXPECT_EQ(local.timeout_segundos, 2);
  // With no host and no in-process channel, the only route left is the loopback port.
  auto client = GetGrpcClient2<gwtest::ItemService>(local, nullptr);
  gwtest::EchoRequest req;
  req.set_metadata_key("app-id");
  gwtest::EchoResponse out;
  // The deadline turns a connection that never comes up into a failed check instead of a hanging
  // test.
  auto cctx = NewClientContext(Background().WithTimeout(absl::Seconds(10)));
  grpc::Status st = client->Echo(cctx.get(), req, &out);
  ASSERT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(out.peer(), "servidor-local");
  EXPECT_EQ(out.metadata_value(), "orvantel-internal");
  // Shared per target unless asked otherwise.
  EXPECT_EQ(GetInternalChannel(local, nullptr, true), GetInternalChannel(local, nullptr, true));
  // These compare pointers: the same channel object for shared requests, another one when sharing
  // is declined.
  EXPECT_NE(GetInternalChannel(local, nullptr, false), GetInternalChannel(local, nullptr, true));

  // With a host, the connection is TLS: a plain server cannot answer it.
  auto remote = GetGrpcClient2<gwtest::ItemService>(
      Conexao("api: {grpc: {host: '127.0.0.1:" + std::to_string(port) + "'}}\n"), nullptr);
  auto rctx = NewClientContext(Background().WithTimeout(absl::Seconds(5)));
  // The host names the port that has just answered in plain text, so the server is known to be up
  // and the failure comes from the TLS handshake.
  EXPECT_FALSE(remote->Echo(rctx.get(), req, &out).ok());

  // A connection of its own carries the tenant and the app id.
  auto [channel, ctx] =
      GetGrpcClient(Background().WithValue<std::string>("tenant", "t7"),
                    Conexao("api: {grpc: {port: '" + std::to_string(port) + "'}}\n"), nullptr);
  EXPECT_EQ(ctx.outgoing().First("tenant"), "t7");
  EXPECT_EQ(ctx.outgoing().First("app-id"), "orvantel-internal");
  auto own = gwtest::ItemService::NewStub(channel);
  req.set_metadata_key("tenant");
  // with_tenant stays false: the tenant must reach the server through the outgoing metadata that
  // GetGrpcClient put in the context.
  auto octx = NewClientContext(ctx.WithTimeout(absl::Seconds(10)));
  st = own->Echo(octx.get(), req, &out);
  ASSERT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(out.metadata_value(), "t7");
  server->Shutdown();
}

// Each row goes from YAML to the settings and is then checked in both printed forms, read directly
// and by way of ConexaoInternaDe.
TEST(InternalClientsTest, TlsSettingsAndCredentials) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("dv-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string bad_ca = (dir / "ca.crt").string();
  // The file exists and can be read, so the credentials code gets past opening it and has to
  // reject the content.
  std::ofstream(bad_ca) << "isto não é um certificado";
  // The first row names a CA file without enabling TLS and expects the default path, as the files
  // count only when TLS is on. The second leaves out key_file, which keeps its default beside the
  // configured ones.
  struct Case {
    std::string yaml;
    std::map<std::string, std::string> info;
    std::string json;
  } cases[] = {
      {"api: {grpc: {tls: {ca_file: x.crt}}}\n",
       {{"enabled", "false"},
        {"cert_file", "certs/server.crt"},
        {"key_file", "certs/server.key"},
        {"ca_file", "certs/ca.crt"}},
       R"({"enabled":false,"certFile":"certs/server.crt","keyFile":"certs/server.key","caFile":"certs/ca.crt"})"},
      {"api: {grpc: {tls: {enabled: true, cert_file: s.crt, ca_file: " + bad_ca + "}}}\n",
       {{"enabled", "true"},
        {"cert_file", "s.crt"},
        {"key_file", "certs/server.key"},
        {"ca_file", bad_ca}},
       R"({"enabled":true,"certFile":"s.crt","keyFile":"certs/server.key","caFile":")" + bad_ca +
           R"("})"},
  };
  for (const auto& c : cases) {
    const TLSConfig tls = GetTLSConfig(Configuracao(c.yaml));
    EXPECT_EQ(GetTLSInfo(tls), c.info) << c.yaml;
    EXPECT_EQ(TLSConfigJson(tls), c.json);
    EXPECT_EQ(TLSConfigJson(ConexaoInternaDe(Configuracao(c.yaml)).tls), c.json);
    // Never fails: an unreadable CA falls back to the system's roots.
    EXPECT_NE(GetClientTLSCredentials(tls), nullptr);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dv::grpcutil
