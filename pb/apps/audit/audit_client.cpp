/*
 * Implements the audit client on top of a gRPC stub. The operation list expands into one override
 * per RPC, each making a blocking call and turning its outcome into a response or a status. The
 * two factories differ only in how they obtain the stub, which the client then owns.
 */
#include "pb/apps/audit/audit_client.h"

#include "api/grpc/internal_clients.h"
#include "apps/audit/audit.grpc.pb.h"

namespace dv::audit {
namespace {

class GrpcAuditClient final : public AuditServiceClient {
 public:
  explicit GrpcAuditClient(std::unique_ptr<::audit::AuditService::StubInterface> stub)
      : stub_(std::move(stub)) {}

// Op names both the override and the stub method, so it must match the RPC's name. The context is
// made anew for each call because gRPC does not allow one to be reused.
#define DV_AUDIT_CHAMA(Op, Req, Resp)                                                            \
  absl::StatusOr<::audit::Resp> Op(const Context& ctx, const ::audit::Req& req) const override { \
    auto call = grpcutil::NewClientContext(ctx);                                                 \
    ::audit::Resp resp;                                                                          \
    grpc::Status st = stub_->Op(call.get(), req, &resp);                                         \
    if (!st.ok()) return grpcutil::FromGrpcStatus(st);                                           \
    return resp;                                                                                 \
  }
  DV_AUDIT_OPERACOES(DV_AUDIT_CHAMA)
#undef DV_AUDIT_CHAMA

 private:
  // Calls go through the pointer, so the const operations can still use the stub's non-const
  // methods.
  std::unique_ptr<::audit::AuditService::StubInterface> stub_;
};

}  // namespace

std::unique_ptr<AuditServiceClient> NewAuditServiceClient(
    std::shared_ptr<grpc::ChannelInterface> channel) {
  return std::make_unique<GrpcAuditClient>(::audit::AuditService::NewStub(std::move(channel)));
}

std::unique_ptr<AuditServiceClient> NovoClienteAuditoria(
    const grpcutil::ConexaoInterna& conexao, std::shared_ptr<grpc::Channel> em_processo) {
  return std::make_unique<GrpcAuditClient>(
      grpcutil::GetGrpcClient2<::audit::AuditService>(conexao, std::move(em_processo)));
}

}  // namespace dv::audit
