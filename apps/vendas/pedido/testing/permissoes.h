#pragma once

// The user groups and the list hook of the sales tests' operators.

#include <map>
#include <optional>
#include <set>
#include <string>

#include "apps/grupousuario/permissao.h"
#include "apps/vendas/pedido/lista/gancho.h"
#include "models/app_context.h"

namespace dv::pedido::testing {

// Group permissions of the test's operators: user → granted keys.
struct Grupos : grupousuario::Dao {
  std::map<std::string, std::set<std::string>> chaves;
  absl::StatusOr<std::optional<::user_group::UserGroup>> GetByUserId(
      const Context&, const std::string& u) override {
    if (!chaves.count(u)) return std::optional<::user_group::UserGroup>();
    ::user_group::UserGroup g;
    g.set_name("CAIXA");
    return std::optional<::user_group::UserGroup>(g);
  }
  absl::StatusOr<::user_group::Permission> GetPermission(const Context&, const std::string& u,
                                                         const std::string& k) override {
    ::user_group::Permission p;
    if (chaves.count(u) && chaves[u].count(k)) p.set_code(k);
    return p;
  }
};

// The counter's list hook for an operator who sees every operator's sales.
inline std::function<absl::Status(Context&, ::pedido::ListPedidoRequest&)> ListaQueVeTudo() {
  lista::Lista l;
  l.tem_permissao = [](const Context&, std::string_view) { return true; };
  return [l](Context& c, ::pedido::ListPedidoRequest& r) { return lista::OnBeforeList(l, c, r); };
}

}  // namespace dv::pedido::testing
