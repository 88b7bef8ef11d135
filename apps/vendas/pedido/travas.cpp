/*
 * Takes record locks on sales documents and ties their release to the life of a holder object.
 * Every lock goes through TravaDocumento; one holder also reads its document, the other collects
 * locks for many. The context that comes back has to be used for later calls, since it carries the
 * marks of the locks held.
 */
#include "apps/vendas/pedido/travas.h"

#include <algorithm>

#include "apps/vendas/pedido/alteracao.h"
#include "dao/trava.h"

namespace dv::pedido {

absl::StatusOr<std::pair<Context, dao::Unlock>> TravaDocumento(dao::Crud& store, const Context& ctx,
                                                               const std::string& id) {
  auto trava = dao::TravaRegistro(store, ctx, id);
  if (Is(trava.status(), dao::ErrSemTravaDeRegistro))
    return absl::FailedPreconditionError(kSemTravaDeRegistro);
  return trava;
}

absl::StatusOr<std::unique_ptr<DocumentoTravado>> DocumentoTravado::Le(dao::Crud& store,
                                                                       const Context& ctx,
                                                                       const std::string& id) {
  auto trava = TravaDocumento(store, ctx, id);
  if (!trava.ok()) return trava.status();
  // The holder owns the lock before the read, so the error return below releases it too.
  auto t = std::make_unique<DocumentoTravado>(trava->first, std::move(trava->second));
  auto lido = store.Get(t->ctx_, id);
  if (!lido.ok()) {
    if (dv::Is(lido.status(), dao::ErrRecordNotFound)) return t;
    return lido.status();
  }
  if (*lido != nullptr) {
    // The store hands over a record of its own: taken, not copied.
    if (auto* p = dynamic_cast<::pedido::Pedido*>(lido->get()); p != nullptr) {
      t->doc_.Swap(p);
    } else {
      t->doc_.CopyFrom(**lido);
    }
    // Worked out now because Doc() hands out a mutable reference: later it would judge the changed
    // document, not the one read.
    t->livre_ao_ler_ = t->Achado() && AlteracaoLivre(t->doc_);
  }
  return t;
}

absl::StatusOr<std::unique_ptr<DocumentoTravado>> DocumentoTravado::LeExistente(
    dao::Crud& store, const Context& ctx, const std::string& id, std::string_view ausente) {
  auto t = Le(store, ctx, id);
  if (!t.ok()) return t.status();
  if (!(*t)->Achado()) return absl::NotFoundError(std::string(ausente));
  return t;
}

DocumentoTravado::~DocumentoTravado() {
  if (unlock_) unlock_();
}

absl::Status DocumentosTravados::Trava(dao::Crud& store, Context& ctx,
                                       std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  // unique drops only neighbouring repeats, hence the sort first: {b, a, b} becomes {a, b}.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (const auto& id : ids) {
    auto t = TravaDocumento(store, ctx, id);
    if (!t.ok()) return t.status();
    // The next lock is asked for with a context that already marks the earlier ones.
    ctx = t->first;
    unlocks_.push_back(std::move(t->second));
  }
  return absl::OkStatus();
}

DocumentosTravados::~DocumentosTravados() {
  for (auto it = unlocks_.rbegin(); it != unlocks_.rend(); ++it) {
    if (*it) (*it)();
  }
}

}  // namespace dv::pedido
