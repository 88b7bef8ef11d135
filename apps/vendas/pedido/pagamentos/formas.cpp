/*
 * Loads the payment methods named by a list of ids in a single request and returns them indexed by
 * id.
 */
#include "apps/vendas/pedido/pagamentos/formas.h"

#include <set>

#include "apps/vendas/pedido/consultas.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_checks.h"

namespace dv::pedido {

absl::StatusOr<FormasPorId> FormasPorIds(Service& s, const Context& ctx,
                                         const std::vector<std::string>& ids) {
  if (ids.empty()) return FormasPorId();
  ::PaymentMethod::ListPaymentMethodRequest req;
  std::set<std::string> unicos(ids.begin(), ids.end());
  for (const auto& id : unicos) req.add_ids(id);
  // The limit matches the number of distinct ids, so one page has room for each method asked for.
  req.mutable_filter()->set_limit(static_cast<int32_t>(unicos.size()));
  auto formas = GetPaymentMethods(s, ctx, req);
  if (!formas.ok()) return formas.status();
  return IndexaFormasPorId(*formas);
}

}  // namespace dv::pedido
