// The payment methods a request's payments name, read once through the sales
// service's payment-method client (the payments, the commissions and the
// postings of imported sales read them so).
#pragma once

#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_valores.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido {

// The payment methods with these ids (repeats read once), by id; one list
// call, none for no ids.
absl::StatusOr<FormasPorId> FormasPorIds(Service& s, const Context& ctx,
                                         const std::vector<std::string>& ids);

}  // namespace dv::pedido
