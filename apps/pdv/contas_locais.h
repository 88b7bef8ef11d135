// The terminal's receivable and payable clients: a sale closes without a
// financial service. Create answers the record it was given, unchecked and
// unstored; Cancelar and List answer empty (a sale's cancel lists the
// commission payables to withdraw: there are none here). Nothing here
// touches the database; the other operations are not offered.
#pragma once

#include "pb/apps/financeiro/contas/contas_client.h"

namespace dv::pdv {

class ContasReceberLocal final : public contas::ContasReceberServiceClient {
 public:
  absl::StatusOr<::contas::CreateContasResponse> Create(
      const Context& ctx, const ::contas::CreateContasRequest& req) override;
  absl::StatusOr<::contas::UpdateContasResponse> Update(
      const Context& ctx, const ::contas::UpdateContasRequest& req) override;
  absl::StatusOr<::contas::CancelarResponse> Cancelar(
      const Context& ctx, const ::contas::CancelarRequest& req) override;
  absl::StatusOr<::contas::ListContasResponse> List(
      const Context& ctx, const ::contas::ListContasRequest& req) override;
  absl::StatusOr<::contas::GeraBoletoResponse> GeraBoleto(
      const Context& ctx, const ::contas::GeraBoletoRequest& req) override;
};

class ContasPagarLocal final : public contas::ContasPagarServiceClient {
 public:
  absl::StatusOr<::contas::CreateContasResponse> Create(
      const Context& ctx, const ::contas::CreateContasRequest& req) override;
  absl::StatusOr<::contas::CancelarResponse> Cancelar(
      const Context& ctx, const ::contas::CancelarRequest& req) override;
  absl::StatusOr<::contas::ListContasResponse> List(
      const Context& ctx, const ::contas::ListContasRequest& req) override;
};

}  // namespace dv::pdv
