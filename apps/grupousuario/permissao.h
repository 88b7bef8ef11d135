// The user-group permission check: may the user of this request do the
// operation named by a permission key? The permission service is built at
// start-up and given to each service that checks; the check asks its store
// (and its answer cache, when there is one).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/usergroup/grupo_usuario.pb.h"
#include "base/context.h"
#include "models/app_context.h"
#include "models/token_interno.h"

namespace dv::grupousuario {

inline constexpr std::string_view kSemPermissao = "usuário não tem permissão para essa operação";
// Lifetime of a cached answer map.
inline constexpr absl::Duration kValidadeDoCache = absl::Hours(12);

// The user groups as the check reads them.
class Dao {
 public:
  virtual ~Dao() = default;
  // The user's group; nullopt when the user has none.
  virtual absl::StatusOr<std::optional<::user_group::UserGroup>> GetByUserId(
      const Context& ctx, const std::string& user_id) = 0;
  // The permission as the user holds it: a non-empty code grants it.
  virtual absl::StatusOr<::user_group::Permission> GetPermission(const Context& ctx,
                                                                 const std::string& user_id,
                                                                 const std::string& key) = 0;
};

// Answers per organisation and user: permission key → "s" or "n".
class AnswerCache {
 public:
  virtual ~AnswerCache() = default;
  // The stored map; empty when missing or when the cache is unavailable.
  virtual std::map<std::string, std::string> Get(const std::string& key) = 0;
  // Stores the whole map again, restarting its lifetime.
  virtual void Set(const std::string& key, const std::map<std::string, std::string>& answers,
                   absl::Duration ttl) = 0;
};

struct Service {
  std::shared_ptr<Dao> dao;
  std::shared_ptr<AnswerCache> cache;  // optional
  // The relay policy told of a forwarded user's refusal: true refuses the
  // call. Default: the framework's (app::RecusaRepasse) with recusa_repassados.
  std::function<bool(const Context&, std::string_view motivo)> recusa_repasse;
  // security.authz.relay is "enforce": the default policy refuses the call
  // instead of only reporting it.
  bool recusa_repassados = false;
  // The process's internal calls forward no user: they are never refused.
  models::TokenInterno token_interno;
};

// No error for an empty key or a granted one; permission denied otherwise.
// Without a service (or its store) every key but the empty one is refused.
absl::Status CheckPermissao(const Service* service, const Context& ctx, std::string_view key);
// Whether the request of app may do key (an empty key is looked up too).
bool HasPermission(const Service* service, std::string_view key, const models::AppContext& app);

// The cache key of an organisation's user: "<org>_permission_<user>".
std::string ChaveDoCache(std::string_view org_id, std::string_view user_id);

}  // namespace dv::grupousuario
