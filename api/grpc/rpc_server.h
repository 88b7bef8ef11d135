// The gRPC transport of the API server: a generic callback service over
// grpc++ that dispatches every call into the method table (so the
// interceptor chain runs in our own dispatch), on a TCP port and on the
// server's in-process channel. Callers see no gRPC headers here.
#pragma once

#include <memory>

#include "api/server.h"
#include "models/token_interno.h"

namespace grpc {
class Channel;
}

namespace dv::grpcutil {

// The TCP port is open to the shop's network: what one peer can make the
// process hold is bounded (message size, streams, memory, connection ages).
struct TransportOptions {
  int max_send_bytes = 104857600;         // 100 MiB
  int max_receive_bytes = 8388608;        // 8 MiB: a request is read whole before the session check
  int worker_threads = 16;                // handlers run here, off gRPC's threads
  int max_concurrent_streams = 64;        // per connection
  size_t memory_quota_bytes = 268435456;  // 256 MiB for all of gRPC's buffers
  int max_connection_idle_ms = 300000;    // a connection without calls goes after 5 min
  int max_connection_age_ms = 3600000;    // every connection is renewed hourly
  int max_connection_age_grace_ms = 30000;
  // A call from the network that carries it skips the outside-input checks.
  models::TokenInterno token_interno;
};

class GrpcTransport : public api::RpcTransport {
 public:
  // The server's in-process channel (a real RPC with the interceptor chain
  // that never leaves the process): set by Start, nullptr before it and
  // after Shutdown.
  virtual std::shared_ptr<grpc::Channel> InProcessChannel() const = 0;
};

std::unique_ptr<GrpcTransport> NewGrpcTransport(TransportOptions opts = {});

}  // namespace dv::grpcutil
