// One import of an access key at a time: in this process by the lock of the
// key's stripe (a fixed set, so keys seen leave nothing behind), across
// processes by the store's own lock on the key. The store's unique key on
// "chave" (ChaveDeAcesso) stands behind both, for a writer that holds no
// lock.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <string_view>

#include "absl/status/status.h"
#include "base/context.h"
#include "dao/crud.h"

namespace dv::nfe {

// One live note per access key in each organisation, in every note
// collection.
dao::ChaveUnica ChaveDeAcesso();

class TravasDeChave {
 public:
  // Runs fn holding the lock of (the context's organisation, chave). A
  // store without record locks (or none) refuses with
  // dao::ErrSemTravaDeRegistro and a store lock that cannot be taken is
  // answered: fn never runs unlocked.
  absl::Status Sob(const Context& ctx, dao::Crud* store, std::string_view chave,
                   const std::function<absl::Status()>& fn);

 private:
  std::array<std::mutex, 64> faixas_;
};

}  // namespace dv::nfe
