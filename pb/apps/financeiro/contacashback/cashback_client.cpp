/*
 * Implements the cashback client over a gRPC stub. One macro body is expanded for each operation
 * in the header's list, so the methods share one path: context, blocking call, then either the
 * converted status or the answer. The factory makes the stub from a channel and the client owns
 * it.
 */
#include "pb/apps/financeiro/contacashback/cashback_client.h"

#include "api/grpc/internal_clients.h"
#include "apps/financeiro/contacashback/conta_cashback.grpc.pb.h"

namespace dv::contacashback {
namespace {

class GrpcCashbackClient final : public CashbackServiceClient {
 public:
  explicit GrpcCashbackClient(std::unique_ptr<::contacashback::CashbackService::StubInterface> stub)
      : stub_(std::move(stub)) {}

// A grpc::ClientContext serves a single RPC, so each call makes its own and the methods share no
// state but the stub.
#define DV_CASHBACK_CHAMA(Op, Req, Resp)                                                        \
  absl::StatusOr<::contacashback::Resp> Op(const Context& ctx, const ::contacashback::Req& req) \
      const override {                                                                          \
    auto call = grpcutil::NewClientContext(ctx);                                                \
    ::contacashback::Resp resp;                                                                 \
    grpc::Status st = stub_->Op(call.get(), req, &resp);                                        \
    if (!st.ok()) return grpcutil::FromGrpcStatus(st);                                          \
    return resp;                                                                                \
  }
  // Expanding the header's list keeps these overrides in step with the pure virtual methods
  // declared from it.
  DV_CASHBACK_OPERACOES(DV_CASHBACK_CHAMA)
#undef DV_CASHBACK_CHAMA

 private:
  std::unique_ptr<::contacashback::CashbackService::StubInterface> stub_;
};

}  // namespace

std::unique_ptr<CashbackServiceClient> NewCashbackServiceClient(
    std::shared_ptr<grpc::ChannelInterface> channel) {
  return std::make_unique<GrpcCashbackClient>(
      ::contacashback::CashbackService::NewStub(std::move(channel)));
}

}  // namespace dv::contacashback
