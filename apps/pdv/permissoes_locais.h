// Group permissions on the terminal: answered from the operators' stored
// logins, with no answer cache, so a new login's grants apply at once.
#pragma once

#include <memory>

#include "apps/grupousuario/permissao.h"
#include "apps/pdv/auth_local.h"

namespace dv::pdv {

class DaoDoLogin : public grupousuario::Dao {
 public:
  explicit DaoDoLogin(std::shared_ptr<db::Sqlite> db) : login_(std::move(db)) {}
  // Always an empty group: no operator is "ADMIN" on the terminal.
  absl::StatusOr<std::optional<::user_group::UserGroup>> GetByUserId(
      const Context& ctx, const std::string& user_id) override;
  absl::StatusOr<::user_group::Permission> GetPermission(const Context& ctx,
                                                         const std::string& user_id,
                                                         const std::string& key) override;

 private:
  PermissoesDoLogin login_;
};

// The permission service over the stored logins, for every service that
// checks; calls marked with token are the terminal's own. recusaRepassados:
// security.authz.relay is "enforce".
std::shared_ptr<grupousuario::Service> PermissoesDoTerminal(std::shared_ptr<db::Sqlite> db,
                                                            models::TokenInterno token = {},
                                                            bool recusaRepassados = false);

}  // namespace dv::pdv
