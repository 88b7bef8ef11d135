/*
 * Implements the numbering-sequence client over gRPC. Each override only names its response type
 * and its stub method; Call does the shared work of building the context, making the blocking call
 * and turning a failed status into the returned error. The factory at the end hands the class out
 * behind its interface.
 */
#include "pb/apps/sequencial/sequencial_client.h"

#include <utility>

#include "api/grpc/internal_clients.h"
#include "apps/sequencial/sequencial.grpc.pb.h"

namespace dv::sequencial {

namespace {

using Stub = ::sequencial::SequencialService::Stub;

class GrpcClient : public SequencialServiceClient {
 public:
  // Members are initialised in the order they are declared, so conn_ takes its copy before conn is
  // moved into the stub. Declaring stub_ first would leave conn_ null.
  explicit GrpcClient(std::shared_ptr<grpc::Channel> conn)
      : conn_(conn), stub_(::sequencial::SequencialService::NewStub(std::move(conn))) {}

  absl::StatusOr<::sequencial::CreateResponse> Create(
      const Context& ctx, const ::sequencial::CreateRequest& req) override {
    return Call<::sequencial::CreateResponse>(ctx, req, &Stub::Create);
  }
  absl::StatusOr<::sequencial::UpdateResponse> Update(
      const Context& ctx, const ::sequencial::UpdateRequest& req) override {
    return Call<::sequencial::UpdateResponse>(ctx, req, &Stub::Update);
  }
  absl::StatusOr<::sequencial::DeleteResponse> Delete(
      const Context& ctx, const ::sequencial::DeleteRequest& req) override {
    return Call<::sequencial::DeleteResponse>(ctx, req, &Stub::Delete);
  }
  absl::StatusOr<::sequencial::ListResponse> List(const Context& ctx,
                                                  const ::sequencial::ListRequest& req) override {
    return Call<::sequencial::ListResponse>(ctx, req, &Stub::List);
  }
  absl::StatusOr<::sequencial::GetResponse> Get(const Context& ctx,
                                                const ::sequencial::GetRequest& req) override {
    return Call<::sequencial::GetResponse>(ctx, req, &Stub::Get);
  }
  absl::StatusOr<::sequencial::GetNextResponse> GetNext(
      const Context& ctx, const ::sequencial::GetNextRequest& req) override {
    return Call<::sequencial::GetNextResponse>(ctx, req, &Stub::GetNext);
  }

 private:
  // Resp cannot be deduced from the arguments, so callers spell it out; Req and Method are
  // deduced.
  template <typename Resp, typename Req, typename Method>
  absl::StatusOr<Resp> Call(const Context& ctx, const Req& req, Method method) {
    // A gRPC ClientContext serves a single call, so each call gets its own, alive until the stub
    // returns.
    auto cc = grpcutil::NewClientContext(ctx);
    Resp resp;
    grpc::Status st = (stub_.get()->*method)(cc.get(), req, &resp);
    if (!st.ok()) return grpcutil::FromGrpcStatus(st);
    return resp;
  }

  std::shared_ptr<grpc::Channel> conn_;
  std::unique_ptr<Stub> stub_;
};

}  // namespace

std::unique_ptr<SequencialServiceClient> NewSequencialServiceClient(
    std::shared_ptr<grpc::Channel> conn) {
  return std::make_unique<GrpcClient>(std::move(conn));
}

}  // namespace dv::sequencial
