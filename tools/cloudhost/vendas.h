// The host's lines of the sales documents and the report plans: the
// sales-document service as the cloud builds it (its cloud registration, the
// catalogue's access check, the in-process substitutes of its neighbours)
// and the report-plan service answering the host's report catalogue.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "base/context.h"
#include "filter/filter.pb.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

inline constexpr char kPedidoService[] = "pedido.PedidoService";
inline constexpr char kQuotesService[] = "quotes.QuotesService";
inline constexpr char kReportPlanService[] = "reportplan.ReportPlanService";

// The sales documents over the host's "venda_pedido" store; registers the
// customer documents report in `a.planos`.
absl::StatusOr<std::unique_ptr<app::Services>> Pedidos(Ambiente& a);

// The billings' origins under a filter, from the host's charges: what the
// sales lists' billing-status condition reads (none without the charges).
std::function<absl::StatusOr<std::vector<std::string>>(const Context&, const ::Filter&)>
OrigensDasCobrancas(const Ambiente& a);

// The report plans over the host's "report_plan" store; `Relatorios`
// answers what `a.planos` holds when it is asked.
absl::StatusOr<std::unique_ptr<app::Services>> PlanosDeRelatorio(Ambiente& a);

}  // namespace dv::cloudhost
