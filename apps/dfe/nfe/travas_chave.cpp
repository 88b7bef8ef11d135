#include "apps/dfe/nfe/travas_chave.h"

#include <string>

#include "models/app_context.h"

namespace dv::nfe {

absl::Status TravasDeChave::Sob(const Context& ctx, dao::Crud* store, std::string_view chave,
                                const std::function<absl::Status()>& fn) {
  const std::string k = models::GetAppContext(ctx).OrgId + "|" + std::string(chave);
  std::lock_guard l(faixas_[std::hash<std::string>{}(k) % faixas_.size()]);
  auto* locker = dynamic_cast<dao::Locker*>(store);
  if (locker == nullptr) return fn();
  auto destrava = locker->Lock(ctx, "chave|" + std::string(chave));
  if (!destrava.ok()) return destrava.status();
  struct Solta {
    dao::Unlock& u;
    ~Solta() { u(); }
  } solta{*destrava};
  return fn();
}

}  // namespace dv::nfe
