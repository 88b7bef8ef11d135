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

namespace dv::config {
class ConfigModel;
}

namespace dv::grupousuario {

inline constexpr std::string_view kSemPermissao = "usuário não tem permissão para essa operação";
// How long a cached answer is used when the setting names no time: a
// permission revoked (or granted) reaches a user within it.
inline constexpr absl::Duration kValidadeDoCache = absl::Seconds(60);
// The member of a cached map holding when its oldest answer was asked of the
// store (Unix seconds); no permission key has this form.
inline constexpr char kDesdeDoCache[] = "#desde";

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

// Answers per organisation and user: permission key → "s" or "n", and
// kDesdeDoCache. An answer is used for the service's `validade` from the
// first answer of its map, however often the map is written again since.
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
  // How long cached answers are used (ValidadeDoCache), and the clock.
  absl::Duration validade = kValidadeDoCache;
  std::function<absl::Time()> agora;
};

// security.authz.permission_cache_seconds, kValidadeDoCache when 0 or less
// (or without settings).
absl::Duration ValidadeDoCache(const config::ConfigModel* cfg);

// No error for an empty key or a granted one; permission denied otherwise.
// Without a service (or its store) every key but the empty one is refused.
absl::Status CheckPermissao(const Service* service, const Context& ctx, std::string_view key);
// Whether the request of app may do key (an empty key is looked up too).
bool HasPermission(const Service* service, std::string_view key, const models::AppContext& app);

// Whether the request's user is an administrator of the request's
// organisation: a member of its group named exactly "ADMIN", asked of the
// store each time. False without a user, a service or its store.
bool Administrador(const Service* service, const Context& ctx);

// The cache key of an organisation's user: "<org>_permission_<user>".
std::string ChaveDoCache(std::string_view org_id, std::string_view user_id);

}  // namespace dv::grupousuario
