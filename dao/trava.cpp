/*
 * Takes a record's lock and reads the record under it. Le goes through Toma to TravaRegistro, then
 * reads with the context that came back. The releaser moves along into the returned object, whose
 * destruction calls it.
 */
#include "dao/trava.h"

namespace dv::dao {

absl::StatusOr<std::pair<Context, Unlock>> TravaRegistro(Crud& store, const Context& ctx,
                                                         std::string_view key) {
  auto* locker = dynamic_cast<Locker*>(&store);
  if (locker == nullptr) return ErrSemTravaDeRegistro.Err();
  // The empty releaser leaves the lock with the outer holder, so a nested Trava that ends does not
  // free it early.
  if (Travado(ctx, store, key)) return std::make_pair(ctx, Unlock([] {}));
  auto unlock = locker->Lock(ctx, key);
  if (!unlock.ok()) return unlock.status();
  return std::make_pair(MarcaTravado(ctx, store, key), std::move(*unlock));
}

absl::StatusOr<Trava> Trava::Toma(Crud& store, const Context& ctx, std::string_view key) {
  auto t = TravaRegistro(store, ctx, key);
  if (!t.ok()) return t.status();
  return Trava(std::move(t->first), std::move(t->second));
}

Trava& Trava::operator=(Trava&& o) noexcept {
  if (this != &o) {
    // Overwriting unlock_ first would lose the releaser of the lock held here, uncalled.
    Solta();
    ctx_ = std::move(o.ctx_);
    unlock_ = std::exchange(o.unlock_, nullptr);
  }
  return *this;
}

absl::StatusOr<RegistroTravado> RegistroTravado::Le(Crud& store, const Context& ctx,
                                                    std::string_view id) {
  auto trava = Trava::Toma(store, ctx, id);
  if (!trava.ok()) return trava.status();
  auto lido = store.Get(trava->Ctx(), id);
  if (!lido.ok()) {
    // Any other error returns here, and trava's destructor releases the lock.
    if (!Is(lido.status(), ErrRecordNotFound) && !absl::IsNotFound(lido.status()))
      return lido.status();
    return RegistroTravado(std::move(*trava), nullptr);
  }
  return RegistroTravado(std::move(*trava), std::move(*lido));
}

}  // namespace dv::dao
