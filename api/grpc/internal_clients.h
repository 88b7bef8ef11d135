// Connections for the generated RPC clients of services that call other
// services. Inside the process they go through the in-process channel of the
// API server's transport, given by the caller (a real RPC with the
// interceptor chain and metadata, never leaving the process); without one,
// over TCP to the local gRPC port; with api.grpc.host set, over TLS to that
// host.
//
// Only code that uses generated stubs includes this header (it pulls in
// grpc++).
#pragma once

#include <grpcpp/grpcpp.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "base/context.h"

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
TLSConfig GetTLSConfig();
// JSON form: "enabled", "certFile", "keyFile", "caFile".
std::string TLSConfigJson(const TLSConfig& c);
// No TLS when not enabled; else TLS trusting CAFile, or the system's roots
// when CAFile is empty or cannot be read (logged). Never fails.
std::shared_ptr<grpc::ChannelCredentials> GetClientTLSCredentials();
// "enabled" ("true"/"false"), "cert_file", "key_file", "ca_file".
std::map<std::string, std::string> GetTLSInfo();

// Standard channel arguments of internal clients: 100 MiB send and receive
// limits, minimum connect time api.grpc.timeout seconds. Logs the TLS
// settings at debug level.
grpc::ChannelArguments GetGrpcOptions();

// The local port internal clients dial before the server runs in-process:
// api.grpc.port, "8080" when empty.
std::string InternalPort();

// The channel an internal client uses now, by the configuration read at the
// call: TLS with the system's roots to api.grpc.host when set; else
// em_processo, the serving transport's in-process channel
// (`GrpcTransport::InProcessChannel`), or the local gRPC port while there is
// none (127.0.0.1, no name lookup).
// Shared per target when shared is true. "app-id" "orvantel-internal" is sent
// by NewClientContext.
std::shared_ptr<grpc::Channel> GetInternalChannel(std::shared_ptr<grpc::Channel> em_processo,
                                                  bool shared = true);

// A generated client over the internal channel:
//   auto c = GetGrpcClient2<pedido::PedidoService>(transporte.InProcessChannel());
template <typename Service>
std::unique_ptr<typename Service::Stub> GetGrpcClient2(std::shared_ptr<grpc::Channel> em_processo) {
  return Service::NewStub(GetInternalChannel(std::move(em_processo), true));
}

// A connection of its own (the caller keeps it) and the context extended with
// the outgoing "tenant" (from the context value) and "app-id"; in process
// over em_processo when there is one and no api.grpc.host.
std::pair<std::shared_ptr<grpc::Channel>, Context> GetGrpcClient(
    const Context& ctx, std::shared_ptr<grpc::Channel> em_processo);

// A client context carrying the context's outgoing metadata, deadline and
// "app-id"; with_tenant also sends the context value "tenant".
std::unique_ptr<grpc::ClientContext> NewClientContext(const Context& ctx, bool with_tenant = false);

// Status conversions, details (google.rpc.Status) included.
grpc::Status ToGrpcStatus(const absl::Status& st);
absl::Status FromGrpcStatus(const grpc::Status& st);

}  // namespace dv::grpcutil
