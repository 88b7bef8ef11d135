// The CRUD server of charges: the generic engine on `Billing`, which keeps
// no audit block (no version, no times set by the server).
#pragma once

#include <memory>

#include "apps/vendas/billing/billing.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::billing {

struct BillingTipos {
  using Entity = ::billing::Billing;
  using CreateRequest = ::billing::CreateRequest;
  using CreateResponse = ::billing::CreateResponse;
  using UpdateRequest = ::billing::UpdateRequest;
  using UpdateResponse = ::billing::UpdateResponse;
  using DeleteRequest = ::billing::DeleteRequest;
  using DeleteResponse = ::billing::DeleteResponse;
  using GetRequest = ::billing::GetRequest;
  using GetResponse = ::billing::GetResponse;
  using ListRequest = ::billing::ListRequest;
  using ListResponse = ::billing::ListResponse;
};
using BillingServer = crud::TypedServer<BillingTipos>;

inline constexpr char kBillingService[] = "billing.BillingService";

absl::StatusOr<BillingServer> NewBillingServer(std::shared_ptr<dao::Crud> dao,
                                               crud::Options options = {});

}  // namespace dv::billing
