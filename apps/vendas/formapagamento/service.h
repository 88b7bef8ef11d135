// Payment methods as records: their normalisation before they are stored,
// and the batch import and copying of payment methods over their CRUD
// server. Cloud-only: the terminal reads payment methods from its registries.
#pragma once

#include <functional>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/vendas/formapagamento/formas_pagamento.pb.h"
#include "base/context.h"
#include "pb/apps/vendas/formapagamento/formapagamento_server.h"

namespace dv::formapagamento {

inline constexpr char kPermissaoImporta[] = "vendas.formapagamento.importa";

// Names, acquirer, card brand, webhook and card-statement name normalised;
// the instalments completed. A null record is left alone.
void InputParse(const Context& ctx, ::PaymentMethod::PaymentMethod* forma);
// One instalment {1, 30 days} when none is given and the method posts
// receivables; every instalment without an id gets one.
void InputParseParcelas(::PaymentMethod::PaymentMethod& forma);

class Service {
 public:
  // The request's permission check: OK or the refusal to answer.
  using ChecaPermissao = std::function<absl::Status(const Context&, std::string_view key)>;

  // checa unset: every import is refused. agora unset: the system clock.
  // A server without an update merge gets one (the given record over the
  // stored one): without it the bulk save skips every update of an import.
  Service(PaymentMethodServer server, ChecaPermissao checa,
          std::function<absl::Time()> agora = nullptr);

  // Stores the given methods: new names are created, names already stored
  // are updated or reported, as the request asks.
  absl::StatusOr<::PaymentMethod::ImportPaymentMethodResponse> Import(
      const Context& ctx, const ::PaymentMethod::ImportPaymentMethodRequest& req) const;
  // A new method copied from a stored one, named "<name> (Clone)", never the
  // default, without webhook, Pix certificate or screen name.
  absl::StatusOr<::PaymentMethod::ClonePaymentMethodResponse> Clone(
      const Context& ctx, const ::PaymentMethod::ClonePaymentMethodRequest& req) const;

  const PaymentMethodServer& server() const { return server_; }

 private:
  PaymentMethodServer server_;
  ChecaPermissao checa_;
  std::function<absl::Time()> agora_;
};

}  // namespace dv::formapagamento
