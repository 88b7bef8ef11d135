// The client of `sequencial.SequencialService`: what services that number
// documents hold. On the terminal a local implementation fills it; elsewhere
// NewSequencialServiceClient calls the service over a gRPC connection.
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "apps/sequencial/sequencial.pb.h"
#include "base/context.h"

namespace grpc {
class Channel;
}

namespace dv::sequencial {

class SequencialServiceClient {
 public:
  virtual ~SequencialServiceClient() = default;
  virtual absl::StatusOr<::sequencial::CreateResponse> Create(
      const Context& ctx, const ::sequencial::CreateRequest& req) = 0;
  virtual absl::StatusOr<::sequencial::UpdateResponse> Update(
      const Context& ctx, const ::sequencial::UpdateRequest& req) = 0;
  virtual absl::StatusOr<::sequencial::DeleteResponse> Delete(
      const Context& ctx, const ::sequencial::DeleteRequest& req) = 0;
  virtual absl::StatusOr<::sequencial::ListResponse> List(const Context& ctx,
                                                          const ::sequencial::ListRequest& req) = 0;
  virtual absl::StatusOr<::sequencial::GetResponse> Get(const Context& ctx,
                                                        const ::sequencial::GetRequest& req) = 0;
  virtual absl::StatusOr<::sequencial::GetNextResponse> GetNext(
      const Context& ctx, const ::sequencial::GetNextRequest& req) = 0;
};

// Calls "/sequencial.SequencialService/<Op>" on the connection, carrying the
// context's outgoing metadata and deadline; an invocation error is returned in
// place of the response.
std::unique_ptr<SequencialServiceClient> NewSequencialServiceClient(
    std::shared_ptr<grpc::Channel> conn);

}  // namespace dv::sequencial
