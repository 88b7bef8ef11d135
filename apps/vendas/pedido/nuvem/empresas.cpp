/*
 * Merges a saved filter into the filter of a document query, and derives the context for acting
 * inside one organisation.
 */
#include "apps/vendas/pedido/nuvem/empresas.h"

#include <algorithm>

#include "models/context_helpers.h"

namespace dv::pedido {

// salvo is taken by value because its first OR condition is rewritten below, which must not reach
// the caller's stored filter. Its conditions are appended after those f already has.
void AplicaFiltroSalvo(::Filter* f, ::Filter salvo) {
  for (const auto& c : salvo.conditions()) *f->add_conditions() = c;
  if (salvo.or_conditions_size() > 0) {
    salvo.mutable_or_conditions(0)->set_filter_operator("AND_GROUP");
    for (const auto& c : salvo.or_conditions()) *f->add_or_conditions() = c;
  }
  if (f->conditions_size() > 0) {
    auto fora = [](auto* lista) {
      lista->erase(
          std::remove_if(lista->begin(), lista->end(),
                         [](const ::condition& c) { return c.field_name() == "recurrenceView"; }),
          lista->end());
    };
    fora(f->mutable_conditions());
    fora(f->mutable_or_conditions());
  }
}

Context ContextoDaOrg(const Context& ctx, const ::org::Org& org,
                      const models::TokenInterno& token) {
  return models::SetInternalRequest(models::SetOrgInContext(ctx, &org), token);
}

}  // namespace dv::pedido
