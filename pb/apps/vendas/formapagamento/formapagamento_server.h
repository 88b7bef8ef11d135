// The CRUD server of payment methods: the generic engine on `PaymentMethod`.
#pragma once

#include <memory>

#include "apps/vendas/formapagamento/formas_pagamento.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::formapagamento {

// Gives the generic engine the message type for each role. The protobuf package and its entity
// share one name, hence `::PaymentMethod::PaymentMethod`; the leading `::` starts the lookup at
// the global namespace.
struct PaymentMethodTipos {
  using Entity = ::PaymentMethod::PaymentMethod;
  using CreateRequest = ::PaymentMethod::CreatePaymentMethodRequest;
  using CreateResponse = ::PaymentMethod::CreatePaymentMethodResponse;
  using UpdateRequest = ::PaymentMethod::UpdatePaymentMethodRequest;
  using UpdateResponse = ::PaymentMethod::UpdatePaymentMethodResponse;
  using DeleteRequest = ::PaymentMethod::DeletePaymentMethodRequest;
  using DeleteResponse = ::PaymentMethod::DeletePaymentMethodResponse;
  using GetRequest = ::PaymentMethod::GetPaymentMethodRequest;
  using GetResponse = ::PaymentMethod::GetPaymentMethodResponse;
  using ListRequest = ::PaymentMethod::ListPaymentMethodRequest;
  using ListResponse = ::PaymentMethod::ListPaymentMethodResponse;
};
using PaymentMethodServer = crud::TypedServer<PaymentMethodTipos>;

// Package, dot, service, with the case of the schema: descriptor lookups are case-sensitive.
inline constexpr char kPaymentMethodService[] = "PaymentMethod.PaymentMethodService";

// The caller may keep its own handle to `dao`, since the pointer is shared. Check the status
// before using the server.
absl::StatusOr<PaymentMethodServer> NewPaymentMethodServer(std::shared_ptr<dao::Crud> dao,
                                                           crud::Options options = {});

}  // namespace dv::formapagamento
