// Stand-ins a forecourt test builds its services on: the company's context,
// user groups that grant what each user is listed with, a store whose writes
// or locks fail on request, and one without record locks.
#pragma once

#include <atomic>
#include <map>
#include <set>
#include <string>

#include "apps/grupousuario/permissao.h"
#include "apps/org/org.pb.h"
#include "base/context.h"
#include "dao/crud.h"
#include "dao/forwarding_crud.h"

namespace dv::posto::testing {

// A call of the company "org1" with no user.
inline Context Empresa() {
  org::Org org;
  org.set_id("org1");
  return Background()
      .WithValue<org::Org>("Org", org)
      .WithValue<std::string>("org", "org1")
      .WithValue<std::string>("tenant", "org1");
}

// Grants each user the keys listed for them.
class GruposDeTeste : public grupousuario::Dao {
 public:
  explicit GruposDeTeste(std::map<std::string, std::set<std::string>> g) : g_(std::move(g)) {}
  absl::StatusOr<std::optional<::user_group::UserGroup>> GetByUserId(const Context&,
                                                                     const std::string&) override {
    ::user_group::UserGroup grupo;
    grupo.set_name("CAIXA");
    return std::optional<::user_group::UserGroup>(grupo);
  }
  absl::StatusOr<::user_group::Permission> GetPermission(const Context&, const std::string& user,
                                                         const std::string& key) override {
    ::user_group::Permission p;
    if (g_[user].count(key)) p.set_code(key);
    return p;
  }

 private:
  std::map<std::string, std::set<std::string>> g_;
};

// A store whose writes fail while asked to, or the next few of them, and
// whose record locks fail while asked to.
class StoreQueFalha : public dao::ForwardingCrud, public dao::Locker {
 public:
  using dao::ForwardingCrud::ForwardingCrud;
  absl::StatusOr<std::vector<const google::protobuf::Message*>> Save(
      const Context& ctx, bool insert,
      const std::vector<const google::protobuf::Message*>& records) override {
    if (falhar || falhas > 0) {
      if (falhas > 0) --falhas;
      return absl::UnavailableError("disco cheio");
    }
    return store_->Save(ctx, insert, records);
  }
  absl::StatusOr<dao::Unlock> Lock(const Context& ctx, std::string_view key) override {
    if (travaFalha) return absl::UnavailableError("trava indisponível");
    return dynamic_cast<dao::Locker&>(*store_).Lock(ctx, key);
  }
  std::atomic<bool> falhar{false};
  // How many writes fail from now on, one after another.
  std::atomic<int> falhas{0};
  std::atomic<bool> travaFalha{false};
};

// A store without record locks.
class StoreSemTrava : public dao::ForwardingCrud {
 public:
  using dao::ForwardingCrud::ForwardingCrud;
};

}  // namespace dv::posto::testing
