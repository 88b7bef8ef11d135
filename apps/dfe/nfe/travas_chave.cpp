#include "apps/dfe/nfe/travas_chave.h"

#include <string>

#include "dao/trava.h"
#include "models/app_context.h"

namespace dv::nfe {

dao::ChaveUnica ChaveDeAcesso() { return {.nome = "chave", .campos = {"chave"}}; }

absl::Status TravasDeChave::Sob(const Context& ctx, dao::Crud* store, std::string_view chave,
                                const std::function<absl::Status()>& fn) {
  if (store == nullptr) return dao::ErrSemTravaDeRegistro.Err();
  const std::string k = models::GetAppContext(ctx).OrgId + "|" + std::string(chave);
  std::lock_guard l(faixas_[std::hash<std::string>{}(k) % faixas_.size()]);
  auto trava = dao::Trava::Toma(*store, ctx, "chave|" + std::string(chave));
  if (!trava.ok()) return trava.status();
  return fn();
}

}  // namespace dv::nfe
