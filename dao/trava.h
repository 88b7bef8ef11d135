// Record locks for a read-modify-write of one record: the one way services
// lock, read, change and write a stored record.
//
// A lock is always taken. A store without record locks refuses
// (ErrSemTravaDeRegistro) and a lock the store cannot take fails with the
// store's error: nothing goes on unlocked. The context to go on with marks
// the lock held (MarcaTravado), so nested operations on the same record under
// it do not wait for themselves; a lock the context already marks is not
// taken again.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "absl/status/statusor.h"
#include "base/context.h"
#include "base/errors.h"
#include "dao/crud.h"

namespace dv::dao {

inline constexpr Sentinel ErrSemTravaDeRegistro{"dao.sem_trava_de_registro",
                                                "o banco local não trava registro",
                                                absl::StatusCode::kFailedPrecondition};

// The record lock of key in store: the context that marks it held, and the
// function that releases it.
absl::StatusOr<std::pair<Context, Unlock>> TravaRegistro(Crud& store, const Context& ctx,
                                                         std::string_view key);

// A record lock held for the life of the object.
class Trava {
 public:
  static absl::StatusOr<Trava> Toma(Crud& store, const Context& ctx, std::string_view key);

  Trava(Trava&& o) noexcept : ctx_(std::move(o.ctx_)), unlock_(std::exchange(o.unlock_, nullptr)) {}
  Trava& operator=(Trava&& o) noexcept;
  Trava(const Trava&) = delete;
  Trava& operator=(const Trava&) = delete;
  ~Trava() { Solta(); }

  // The context that carries the lock: read and write through it.
  const Context& Ctx() const { return ctx_; }
  // Releases the lock before the object goes away (later calls do nothing).
  void Solta() {
    if (unlock_) std::exchange(unlock_, nullptr)();
  }

 private:
  Trava(Context ctx, Unlock unlock) : ctx_(std::move(ctx)), unlock_(std::move(unlock)) {}
  Context ctx_;
  Unlock unlock_;
};

// One record read under its record lock.
class RegistroTravado {
 public:
  // Locks id, then reads it through the context that carries the lock. A
  // record the store does not hold (absent, deleted, or the store's
  // not-found error) leaves Registro() null; the lock is held all the same.
  static absl::StatusOr<RegistroTravado> Le(Crud& store, const Context& ctx, std::string_view id);

  const Context& Ctx() const { return trava_.Ctx(); }
  // The stored record, or null.
  Message* Registro() const { return registro_.get(); }
  // The stored record as the store's record type R, or null.
  template <typename R>
  R* Como() const {
    return dynamic_cast<R*>(registro_.get());
  }

 private:
  RegistroTravado(Trava trava, RecordPtr registro)
      : trava_(std::move(trava)), registro_(std::move(registro)) {}
  Trava trava_;
  RecordPtr registro_;
};

}  // namespace dv::dao
