#include "apps/vendas/pedido/configuracao.h"

#include "apps/config/service.h"

namespace dv::pedido {

absl::StatusOr<std::optional<::config::Config>> LeConfiguracao(const Context& ctx) {
  if (configuracao::Instancia() == nullptr) return std::optional<::config::Config>();
  auto c = configuracao::Get(ctx);
  if (!c.ok()) return c.status();
  return std::optional<::config::Config>(*std::move(c));
}

absl::StatusOr<::config::Config> Configuracao(const Context& ctx) {
  auto c = LeConfiguracao(ctx);
  if (!c.ok()) return c.status();
  return c->value_or(::config::Config());
}

}  // namespace dv::pedido
