#include "apps/grupousuario/permissao.h"

#include "absl/strings/str_cat.h"
#include "apps/app/origins.h"
#include "base/strings.h"

namespace dv::grupousuario {
namespace {

std::string OrgDe(const models::AppContext& app) {
  std::string t = app.Ctx.Text("tenant");
  if (!t.empty()) return t;
  t = app.Ctx.Text("org");
  return t.empty() ? app.OrgId : t;
}

bool PermissaoDoUsuario(const Service* s, std::string_view key, const models::AppContext& app) {
  if (app.RevendaSupport) return true;
  if (!s || !s->dao) return false;
  const std::string chave = ChaveDoCache(OrgDe(app), app.UserId);
  std::map<std::string, std::string> respostas;
  if (s->cache) respostas = s->cache->Get(chave);
  const std::string k(key);
  if (auto it = respostas.find(k); it != respostas.end() && !it->second.empty())
    return it->second == "s";

  std::string resposta;
  auto grupo = s->dao->GetByUserId(app.Ctx, app.UserId);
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
    respostas[k] = resposta;
    s->cache->Set(chave, respostas, kValidadeDoCache);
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
  if (s && s->recusa_repasse) return !s->recusa_repasse(app.Ctx, motivo);
  return !app::RecusaRepasse(app.Ctx, motivo, s && s->recusa_repassados);
}

}  // namespace

std::string ChaveDoCache(std::string_view org_id, std::string_view user_id) {
  return absl::StrCat(ToAbsl(org_id), "_permission_", ToAbsl(user_id));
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
