// The registry of the user groups' default grants: group name → permission
// code → grant. The cloud services fill it while they start (the sellers'
// group, the cash operators'); what reads it is the platform's group
// creation, outside this system.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "apps/usergroup/grupo_usuario.pb.h"

namespace dv::grupousuario {

class PermissoesPadrao {
 public:
  // Makes the group's entry when it is missing; a grant of the same code
  // replaces the earlier one.
  void Concede(const std::string& grupo, const std::string& codigo,
               ::user_group::UserGroupPermission p) {
    std::lock_guard l(mu_);
    grupos_[grupo][codigo] = std::move(p);
  }
  std::map<std::string, ::user_group::UserGroupPermission> DoGrupo(const std::string& grupo) const {
    std::lock_guard l(mu_);
    auto it = grupos_.find(grupo);
    return it == grupos_.end() ? std::map<std::string, ::user_group::UserGroupPermission>()
                               : it->second;
  }
  // Every group's grants, by group name.
  std::map<std::string, std::map<std::string, ::user_group::UserGroupPermission>> Todos() const {
    std::lock_guard l(mu_);
    return grupos_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::map<std::string, ::user_group::UserGroupPermission>> grupos_;
};

}  // namespace dv::grupousuario
