// Connections for the generated RPC clients of services that call other
// services. Inside the process they go through the API server's in-process
// channel (a real RPC with the interceptor chain and metadata, never leaving
// the process); before the server starts, over TCP to the local gRPC port;
// with api.grpc.host set, over TLS to that host.
//
// Only code that uses generated stubs includes this header (it pulls in
// grpc++).
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "base/context.h"

namespace dv::grpcutil {

struct InternalClientSettings {
  std::string grpc_port;  // api.grpc.port ("8080" when empty)
  std::string grpc_host;  // api.grpc.host: remote server over TLS when set
  int connect_timeout_seconds = 0;  // api.grpc.timeout
};
void SetInternalClientSettings(InternalClientSettings s);

// The in-process channel of the serving transport, or nullptr before it starts.
std::shared_ptr<grpc::Channel> ServerInProcessChannel();

// The channel an internal client uses now: shared per target when shared is
// true. "app-id" "orvantel-internal" is sent by NewClientContext.
std::shared_ptr<grpc::Channel> GetInternalChannel(bool shared = true);

// A generated client over the internal channel:
//   auto c = GetGrpcClient2<pedido::PedidoService>();
template <typename Service>
std::unique_ptr<typename Service::Stub> GetGrpcClient2() {
  return Service::NewStub(GetInternalChannel(true));
}

// A connection of its own (the caller keeps it) and the context extended with
// the outgoing "tenant" (from the context value) and "app-id".
std::pair<std::shared_ptr<grpc::Channel>, Context> GetGrpcClient(const Context& ctx);

// A client context carrying the context's outgoing metadata, deadline and
// "app-id"; with_tenant also sends the context value "tenant".
std::unique_ptr<grpc::ClientContext> NewClientContext(const Context& ctx, bool with_tenant = false);

// Status conversions, details (google.rpc.Status) included.
grpc::Status ToGrpcStatus(const absl::Status& st);
absl::Status FromGrpcStatus(const grpc::Status& st);

}  // namespace dv::grpcutil
