#include "apps/vendas/pedido/configuracao.h"

#include "apps/vendas/pedido/service.h"

namespace dv::pedido {

absl::StatusOr<std::optional<::config::Config>> LeConfiguracao(const Service& s,
                                                               const Context& ctx) {
  if (!s.configuracao) return std::optional<::config::Config>();
  auto c = s.configuracao(ctx);
  if (!c.ok()) return c.status();
  return std::optional<::config::Config>(*std::move(c));
}

absl::StatusOr<::config::Config> Configuracao(const Service& s, const Context& ctx) {
  auto c = LeConfiguracao(s, ctx);
  if (!c.ok()) return c.status();
  return c->value_or(::config::Config());
}

}  // namespace dv::pedido
