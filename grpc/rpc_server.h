// The gRPC transport of the API server: a generic callback service over
// grpc++ that dispatches every call into the method table (so the
// interceptor chain runs in our own dispatch), on a TCP port and on the
// server's in-process channel. Callers see no gRPC headers here.
#pragma once

#include <memory>

#include "api/server.h"

namespace dv::grpcutil {

struct TransportOptions {
  int max_message_bytes = 104857600;  // 100 MiB each way
  int worker_threads = 16;            // handlers run here, off gRPC's threads
};

std::unique_ptr<api::RpcTransport> NewGrpcTransport(TransportOptions opts = {});

}  // namespace dv::grpcutil
