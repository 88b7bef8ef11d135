// Record locks of sales documents for a read-modify-write (lines, payments,
// closing, notes). A lock is always taken: a store without record locks
// refuses ("o banco local do pedido não trava registro"). The context to go
// on with marks each lock held, so nested operations on the same document (a
// closing inside a payment) do not wait for themselves; locks are released
// when their holder goes away, after the write and its commit.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/context.h"
#include "dao/crud.h"

namespace dv::pedido {

inline constexpr char kSemTravaDeRegistro[] = "o banco local do pedido não trava registro";

// The record lock of one document: the context that marks it held, and the
// function that releases it.
absl::StatusOr<std::pair<Context, dao::Unlock>> TravaDocumento(dao::Crud& store, const Context& ctx,
                                                               const std::string& id);

// One document read under its record lock.
class DocumentoTravado {
 public:
  // Locks id, then reads it; a document the store does not hold leaves
  // `Achado()` false (the lock is held all the same).
  static absl::StatusOr<std::unique_ptr<DocumentoTravado>> Le(dao::Crud& store, const Context& ctx,
                                                              const std::string& id);
  // As `Le`, with NotFound(ausente) for a document the store does not hold.
  static absl::StatusOr<std::unique_ptr<DocumentoTravado>> LeExistente(dao::Crud& store,
                                                                       const Context& ctx,
                                                                       const std::string& id,
                                                                       std::string_view ausente);

  DocumentoTravado(Context ctx, dao::Unlock unlock)
      : ctx_(std::move(ctx)), unlock_(std::move(unlock)) {}
  DocumentoTravado(const DocumentoTravado&) = delete;
  DocumentoTravado& operator=(const DocumentoTravado&) = delete;
  ~DocumentoTravado();

  // The context that carries the lock: read and write through it.
  const Context& Ctx() const { return ctx_; }
  ::pedido::Pedido& Doc() { return doc_; }
  bool Achado() const { return !doc_.id().empty(); }
  // The document as read passes any change check (AlteracaoLivre): while
  // the lock is held it need not be read again to check a change.
  bool LivreAoLer() const { return livre_ao_ler_; }

 private:
  Context ctx_;
  dao::Unlock unlock_;
  ::pedido::Pedido doc_;
  bool livre_ao_ler_ = false;
};

// The record locks of several documents, taken in id order (two operations
// over the same documents never wait for each other) and released in
// reverse.
class DocumentosTravados {
 public:
  DocumentosTravados() = default;
  DocumentosTravados(const DocumentosTravados&) = delete;
  DocumentosTravados& operator=(const DocumentosTravados&) = delete;
  ~DocumentosTravados();

  // Locks every id; ctx gains the mark of each lock taken. On a failure the
  // locks already taken stay held until this goes away.
  absl::Status Trava(dao::Crud& store, Context& ctx, std::vector<std::string> ids);

 private:
  std::vector<dao::Unlock> unlocks_;
};

}  // namespace dv::pedido
