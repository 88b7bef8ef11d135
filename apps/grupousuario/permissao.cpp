/*
 * Answers whether a request may do the operation a key names. CheckPermissao turns the yes or no
 * of HasPermission into a status, and HasPermission picks the path by the request's source:
 * internal calls pass, a named source is checked as its own user, and an empty one is checked for
 * the user it forwards. Both user paths meet in PermissaoDoUsuario, which tries the cached map
 * first, then the store, and writes a new answer back into that map.
 */
#include "apps/grupousuario/permissao.h"

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "apps/app/config/config.h"
#include "apps/app/origins.h"
#include "base/strings.h"

namespace dv::grupousuario {
namespace {

// The context's "tenant" wins over its "org", and app.OrgId serves when both are empty. The result
// becomes part of the cache key, which keeps one organisation's answers apart from another's.
std::string OrgDe(const models::AppContext& app) {
  std::string t = app.Ctx.Text("tenant");
  if (!t.empty()) return t;
  t = app.Ctx.Text("org");
  return t.empty() ? app.OrgId : t;
}

// The cached answers still within the service's lifetime (none when their
// map is older, or carries no time), and since when they are kept.
std::map<std::string, std::string> RespostasValidas(const Service& s, const std::string& chave,
                                                    absl::Time agora, absl::Time* desde) {
  *desde = agora;
  if (!s.cache) return {};
  std::map<std::string, std::string> respostas = s.cache->Get(chave);
  int64_t segundos = 0;
  auto marca = respostas.find(kDesdeDoCache);
  if (marca == respostas.end() || !absl::SimpleAtoi(marca->second, &segundos)) return {};
  const absl::Time quando = absl::FromUnixSeconds(segundos);
  // An age equal to the lifetime is already too old: with 60 s, a map of 59 s is used and one of
  // 60 s is not. Returning here leaves *desde at agora, so the map written next starts a new
  // lifetime.
  if (quando > agora || agora - quando >= s.validade) return {};
  *desde = quando;
  return respostas;
}

bool PermissaoDoUsuario(const Service* s, std::string_view key, const models::AppContext& app) {
  if (app.RevendaSupport) return true;
  if (!s || !s->dao) return false;
  const std::string chave = ChaveDoCache(OrgDe(app), app.UserId);
  const absl::Time agora = s->agora ? s->agora() : absl::Now();
  absl::Time desde;
  std::map<std::string, std::string> respostas = RespostasValidas(*s, chave, agora, &desde);
  const std::string k(key);
  // An empty text falls through to the store; a text other than "s" is a refusal.
  if (auto it = respostas.find(k); it != respostas.end() && !it->second.empty())
    return it->second == "s";

  std::string resposta;
  auto grupo = s->dao->GetByUserId(app.Ctx, app.UserId);
  // Returns before the cache is written, so a store failure refuses this call and the next one
  // asks again.
  if (!grupo.ok()) return false;
  if (!grupo->has_value()) {
    resposta = "n";
  } else if ((*grupo)->name() == "ADMIN") {
    resposta = "s";
  } else {
    auto p = s->dao->GetPermission(app.Ctx, app.UserId, k);
    if (!p.ok()) return false;
    resposta = p->code().empty() ? "n" : "s";
  }
  if (s->cache) {
    // The map lives out the time of its first answer, not a new one.
    respostas[k] = resposta;
    respostas[kDesdeDoCache] = absl::StrCat(absl::ToUnixSeconds(desde));
    // With a lifetime of 60 s and a first answer 59 s old, the map is stored for 1 s more.
    s->cache->Set(chave, respostas, s->validade - (agora - desde));
  }
  return resposta == "s";
}

bool PermissaoDoUsuarioRepassado(const Service* s, std::string_view key,
                                 const models::AppContext& app) {
  const std::string usuario =
      app::UsuarioRepassado(app.Ctx, s ? s->token_interno : models::TokenInterno());
  if (usuario.empty()) return true;
  if (app::SuporteRepassado(app.Ctx)) return true;
  models::AppContext como_usuario = app;
  como_usuario.UserId = usuario;
  como_usuario.Source.value = "web";
  if (PermissaoDoUsuario(s, key, como_usuario)) return true;
  const std::string motivo = absl::StrCat("sem a permissão ", ToAbsl(key));
  // Both policies answer true to refuse, hence the negation: a user without the key still passes
  // when the policy only reports.
  if (s && s->recusa_repasse) return !s->recusa_repasse(app.Ctx, motivo);
  return !app::RecusaRepasse(app.Ctx, motivo, s && s->recusa_repassados);
}

}  // namespace

absl::Duration ValidadeDoCache(const config::ConfigModel* cfg) {
  const int64_t segundos = cfg ? cfg->Int("security.authz.permission_cache_seconds") : 0;
  return segundos > 0 ? absl::Seconds(segundos) : kValidadeDoCache;
}

std::string ChaveDoCache(std::string_view org_id, std::string_view user_id) {
  return absl::StrCat(ToAbsl(org_id), "_permission_", ToAbsl(user_id));
}

bool Administrador(const Service* service, const Context& ctx) {
  if (!service || !service->dao) return false;
  const models::AppContext app = models::GetAppContext(ctx);
  if (app.UserId.empty()) return false;
  auto grupo = service->dao->GetByUserId(app.Ctx, app.UserId);
  // A store error reads as "not an administrator", and RevendaSupport does not count here as it
  // does in PermissaoDoUsuario.
  return grupo.ok() && grupo->has_value() && (*grupo)->name() == "ADMIN";
}

bool HasPermission(const Service* service, std::string_view key, const models::AppContext& app) {
  const std::string& source = app.Source.value;
  if (source == "internal") return true;
  if (source.empty()) return PermissaoDoUsuarioRepassado(service, key, app);
  return PermissaoDoUsuario(service, key, app);
}

absl::Status CheckPermissao(const Service* service, const Context& ctx, std::string_view key) {
  if (key.empty()) return absl::OkStatus();
  if (HasPermission(service, key, models::GetAppContext(ctx))) return absl::OkStatus();
  return absl::PermissionDeniedError(std::string(kSemPermissao));
}

}  // namespace dv::grupousuario
