// The clients of the receivables and payables services that sales and cash
// closings use: only the operations they call. The terminal fills them with
// local adapters; the full bindings live with the finance service.
#pragma once

#include "absl/status/statusor.h"
#include "apps/financeiro/contas/contas.pb.h"
#include "base/context.h"

namespace dv::contas {

class ContasReceberServiceClient {
 public:
  virtual ~ContasReceberServiceClient() = default;
  virtual absl::StatusOr<::contas::CreateContasResponse> Create(
      const Context& ctx, const ::contas::CreateContasRequest& req) = 0;
  virtual absl::StatusOr<::contas::UpdateContasResponse> Update(
      const Context& ctx, const ::contas::UpdateContasRequest& req) = 0;
  virtual absl::StatusOr<::contas::CancelarResponse> Cancelar(
      const Context& ctx, const ::contas::CancelarRequest& req) = 0;
  virtual absl::StatusOr<::contas::ListContasResponse> List(
      const Context& ctx, const ::contas::ListContasRequest& req) = 0;
  virtual absl::StatusOr<::contas::GeraBoletoResponse> GeraBoleto(
      const Context& ctx, const ::contas::GeraBoletoRequest& req) = 0;
};

class ContasPagarServiceClient {
 public:
  virtual ~ContasPagarServiceClient() = default;
  virtual absl::StatusOr<::contas::CreateContasResponse> Create(
      const Context& ctx, const ::contas::CreateContasRequest& req) = 0;
  virtual absl::StatusOr<::contas::CancelarResponse> Cancelar(
      const Context& ctx, const ::contas::CancelarRequest& req) = 0;
  virtual absl::StatusOr<::contas::ListContasResponse> List(
      const Context& ctx, const ::contas::ListContasRequest& req) = 0;
};

}  // namespace dv::contas
