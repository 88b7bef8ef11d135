#include "apps/pdv/permissoes_locais.h"

namespace dv::pdv {

absl::StatusOr<std::optional<::user_group::UserGroup>> DaoDoLogin::GetByUserId(const Context&,
                                                                               const std::string&) {
  return std::optional<::user_group::UserGroup>(::user_group::UserGroup());
}

absl::StatusOr<::user_group::Permission> DaoDoLogin::GetPermission(const Context& ctx,
                                                                   const std::string& user_id,
                                                                   const std::string& key) {
  auto code = login_.GetPermission(ctx, user_id, key);
  if (!code.ok()) return code.status();
  ::user_group::Permission p;
  p.set_code(*code);
  return p;
}

std::shared_ptr<grupousuario::Service> PermissoesDoTerminal(std::shared_ptr<db::Sqlite> db,
                                                            models::TokenInterno token,
                                                            bool recusaRepassados) {
  auto s = std::make_shared<grupousuario::Service>();
  s->dao = std::make_shared<DaoDoLogin>(std::move(db));
  s->token_interno = std::move(token);
  s->recusa_repassados = recusaRepassados;
  return s;
}

}  // namespace dv::pdv
