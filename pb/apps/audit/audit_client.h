// Client of the audit service (audit.AuditService): one operation per RPC,
// in the service's order, each one unary call over the shared internal
// connection. Errors come back as the channel gave them; nothing is retried.
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "apps/audit/audit.pb.h"
#include "base/context.h"

namespace grpc {
class Channel;
class ChannelInterface;
}  // namespace grpc

namespace dv::grpcutil {
struct ConexaoInterna;
}  // namespace dv::grpcutil

// X(operation, request, response) for every RPC, in the service's order.
#define DV_AUDIT_OPERACOES(X)                                      \
  X(Create, CreateAuditRequest, CreateAuditResponse)               \
  X(Update, UpdateAuditRequest, UpdateAuditResponse)               \
  X(Delete, DeleteAuditRequest, DeleteAuditResponse)               \
  X(Get, GetAuditRequest, GetAuditResponse)                        \
  X(List, ListAuditRequest, ListAuditResponse)                     \
  X(Report, ReportAuditRequest, ReportAuditResponse)               \
  X(GetVersions, GetVersionsRequest, GetVersionsResponse)          \
  X(RecoverVersion, RecoverVersionRequest, RecoverVersionResponse) \
  X(ResumoUsoCarteira, ResumoUsoCarteiraRequest, ResumoUsoCarteiraResponse)

namespace dv::audit {

// Safe for concurrent calls: implementations hold nothing but the channel.
class AuditServiceClient {
 public:
  virtual ~AuditServiceClient() = default;
#define DV_AUDIT_DECLARA(Op, Req, Resp) \
  virtual absl::StatusOr<::audit::Resp> Op(const Context& ctx, const ::audit::Req& req) const = 0;
  DV_AUDIT_OPERACOES(DV_AUDIT_DECLARA)
#undef DV_AUDIT_DECLARA
};

// Stubs over a channel. Each call carries the context's outgoing metadata
// and deadline.
std::unique_ptr<AuditServiceClient> NewAuditServiceClient(
    std::shared_ptr<grpc::ChannelInterface> channel);

// The client over the shared internal connection (GetGrpcClient2).
std::unique_ptr<AuditServiceClient> NovoClienteAuditoria(
    const grpcutil::ConexaoInterna& conexao, std::shared_ptr<grpc::Channel> em_processo);

}  // namespace dv::audit
