// The client of the cashback service. No server of it exists in this
// system: a call reaches whatever server the internal connection leads to.
#pragma once

#include <functional>
#include <memory>

#include "absl/status/statusor.h"
#include "apps/financeiro/contacashback/conta_cashback.pb.h"
#include "base/context.h"

namespace grpc {
class ChannelInterface;
}  // namespace grpc

namespace dv::contacashback {

#define DV_CASHBACK_OPERACOES(X)                                         \
  X(Create, CreateRequest, CreateResponse)                               \
  X(Update, UpdateRequest, UpdateResponse)                               \
  X(Delete, DeleteRequest, DeleteResponse)                               \
  X(Get, GetRequest, GetResponse)                                        \
  X(List, ListRequest, ListResponse)                                     \
  X(RegisterCashback, RegisterCashbackRequest, RegisterCashbackResponse) \
  X(CancelCashback, CancelCashbackRequest, CancelCashbackResponse)       \
  X(RegisterUsage, RegisterUsageRequest, RegisterUsageResponse)          \
  X(CreditExpire, CreditExpireRequest, CreditExpireResponse)

// One operation per RPC, in the schema's order. A failed call gives the
// connection's status unchanged and no answer. Safe for concurrent calls.
class CashbackServiceClient {
 public:
  virtual ~CashbackServiceClient() = default;
#define DV_CASHBACK_DECLARA(Op, Req, Resp)                             \
  virtual absl::StatusOr<::contacashback::Resp> Op(const Context& ctx, \
                                                   const ::contacashback::Req& req) const = 0;
  DV_CASHBACK_OPERACOES(DV_CASHBACK_DECLARA)
#undef DV_CASHBACK_DECLARA
};

// The client bound to channel; it never fails and does not contact the server.
std::unique_ptr<CashbackServiceClient> NewCashbackServiceClient(
    std::shared_ptr<grpc::ChannelInterface> channel);

// Makes a client for one call, or fails with the reason.
using CashbackClientMaker = std::function<absl::StatusOr<std::unique_ptr<CashbackServiceClient>>()>;

}  // namespace dv::contacashback
