// The movements' summary (cash picture, other kinds, sales, counts) and the
// cash-flow dashboard of a period: read-only, aggregated over the store, with
// the movement list's caller restriction.
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "api/method_table.h"
#include "apps/financeiro/caixa.h"

namespace dv::financeiro {

absl::StatusOr<::movimentocaixa::ResumoMovimentoCaixaResponse> ResumoMovimentos(
    const MovimentoCaixaService& svc, const Context& ctx,
    const ::movimentocaixa::ResumoMovimentoCaixaRequest& req);

absl::StatusOr<::movimentocaixa::DashboardMovimentoCaixaResponse> DashboardMovimentos(
    const MovimentoCaixaService& svc, const Vizinhos& vizinhos, const Context& ctx,
    const ::movimentocaixa::DashboardMovimentoCaixaRequest& req, absl::Time agora);

// Registers Resumo and Dashboard of the movement service.
absl::Status RegistraResumoEDashboard(api::MethodTable& table,
                                      std::shared_ptr<MovimentoCaixaService> svc,
                                      Vizinhos vizinhos);

}  // namespace dv::financeiro
