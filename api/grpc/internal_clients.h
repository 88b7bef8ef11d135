// Connections for the generated RPC clients of services that call other
// services. Inside the process they go through the in-process channel of the
// API server's transport, given by the caller (a real RPC with the
// interceptor chain and metadata, never leaving the process); without one,
// over TCP to the local gRPC port; with api.grpc.host set, over TLS to that
// host. What they need of the settings is read once, by whoever builds them
// (`ConexaoInternaDe`), never at a call.
//
// Only code that uses generated stubs includes this header (it pulls in
// grpc++).
#pragma once

#include <grpcpp/grpcpp.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "base/context.h"

namespace dv::config {
class ConfigModel;
}  // namespace dv::config

namespace dv::grpcutil {

// The server's TLS files as configured (api.grpc.tls.*). Clients read only
// CAFile; the others are the server's.
struct TLSConfig {
  bool Enabled = false;
  std::string CertFile = "certs/server.crt";
  std::string KeyFile = "certs/server.key";
  std::string CAFile = "certs/ca.crt";
};
// The defaults, with the configured files when api.grpc.tls.enabled is true.
TLSConfig GetTLSConfig(const config::ConfigModel& cfg);
// JSON form: "enabled", "certFile", "keyFile", "caFile".
std::string TLSConfigJson(const TLSConfig& c);
// No TLS when not enabled; else TLS trusting CAFile, or the system's roots
// when CAFile is empty or cannot be read (logged). Never fails.
std::shared_ptr<grpc::ChannelCredentials> GetClientTLSCredentials(const TLSConfig& c);
// "enabled" ("true"/"false"), "cert_file", "key_file", "ca_file".
std::map<std::string, std::string> GetTLSInfo(const TLSConfig& c);

// What internal clients take from the settings.
struct ConexaoInterna {
  // api.grpc.host: over TLS to it when set.
  std::string host;
  // api.grpc.port, "8080" when empty: the local port dialled while the
  // program's own server does not run in-process.
  std::string porta = "8080";
  // api.grpc.timeout: the minimum connect time in seconds; 0: gRPC's own.
  int64_t timeout_segundos = 0;
  // api.grpc.tls.*, for the debug log of the channel options.
  TLSConfig tls;
};
ConexaoInterna ConexaoInternaDe(const config::ConfigModel& cfg);

// Standard channel arguments of internal clients: 100 MiB send and receive
// limits, minimum connect time of the connection. Logs its TLS settings at
// debug level.
grpc::ChannelArguments GetGrpcOptions(const ConexaoInterna& conexao);

// The channel an internal client uses now: TLS with the system's roots to
// conexao.host when set; else em_processo, the serving transport's
// in-process channel (`GrpcTransport::InProcessChannel`), or the local gRPC
// port while there is none (127.0.0.1, no name lookup).
// Shared per target when shared is true. "app-id" "orvantel-internal" is sent
// by NewClientContext.
std::shared_ptr<grpc::Channel> GetInternalChannel(const ConexaoInterna& conexao,
                                                  std::shared_ptr<grpc::Channel> em_processo,
                                                  bool shared = true);

// A generated client over the internal channel:
//   auto c = GetGrpcClient2<pedido::PedidoService>(conexao, transporte.InProcessChannel());
template <typename Service>
std::unique_ptr<typename Service::Stub> GetGrpcClient2(const ConexaoInterna& conexao,
                                                       std::shared_ptr<grpc::Channel> em_processo) {
  return Service::NewStub(GetInternalChannel(conexao, std::move(em_processo), true));
}

// A connection of its own (the caller keeps it) and the context extended with
// the outgoing "tenant" (from the context value) and "app-id"; in process
// over em_processo when there is one and no conexao.host.
std::pair<std::shared_ptr<grpc::Channel>, Context> GetGrpcClient(
    const Context& ctx, const ConexaoInterna& conexao, std::shared_ptr<grpc::Channel> em_processo);

// A client context carrying the context's outgoing metadata, deadline and
// "app-id"; with_tenant also sends the context value "tenant".
std::unique_ptr<grpc::ClientContext> NewClientContext(const Context& ctx, bool with_tenant = false);

// Status conversions, details (google.rpc.Status) included.
grpc::Status ToGrpcStatus(const absl::Status& st);
absl::Status FromGrpcStatus(const grpc::Status& st);

}  // namespace dv::grpcutil
