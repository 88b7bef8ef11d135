// Record locks of the PostgreSQL stores: who waits for a record holds no
// connection of the statement pool.
//
// A lock is taken in two steps. In this process, one gate per key: a waiter
// sleeps on it holding nothing, so a flood of callers on one record (a public
// page opened by hundreds at once) never takes the connections that its
// holder, and every other organisation, need for their statements. Across
// processes, a PostgreSQL advisory lock, taken with pg_try_advisory_lock on
// one connection of its own, kept apart from the statement pool, that holds
// every advisory lock of the process; while another process holds the key, the
// holder of the gate tries again after a pause (growing to kPausaMaxima),
// still holding no pooled connection.
//
// Waiting ends with the caller's deadline or cancellation (the error of the
// context); without either it lasts until the lock is free. A lock is not
// re-entrant: its holder must not lock the same key again before releasing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/context.h"
#include "dao/crud.h"
#include "dao/postgres/pool.h"

namespace dv::dao::postgres {

class TravasDeRegistro : public std::enable_shared_from_this<TravasDeRegistro> {
 public:
  static constexpr absl::Duration kPausaInicial = absl::Milliseconds(2);
  static constexpr absl::Duration kPausaMaxima = absl::Milliseconds(100);

  // `conexoes`: the pool of the advisory connection (one is used).
  static std::shared_ptr<TravasDeRegistro> Nova(std::shared_ptr<Pool> conexoes);

  // Holds key until the returned function is called (once; from any thread).
  absl::StatusOr<Unlock> Trava(const Context& ctx, const std::string& chave);

  // Who holds or waits for the key's gate (tests); 0 when nobody does, and
  // then nothing of the key is kept.
  int Usos(const std::string& chave) const;

 private:
  explicit TravasDeRegistro(std::shared_ptr<Pool> conexoes) : conexoes_(std::move(conexoes)) {}

  struct Portao {
    bool tomado = false;
    int usos = 0;  // the holder and the waiters
    std::condition_variable livre;
  };
  absl::Status EntraNoPortao(const Context& ctx, const std::string& chave);
  // The holder (dono) opens the gate; a waiter that gives up only leaves.
  void SaiDoPortao(const std::string& chave, bool dono);
  // One try of the advisory lock: true when taken (its connection's
  // generation in *geracao), false while another session holds it.
  absl::StatusOr<bool> TentaNoBanco(const std::string& chave, uint64_t* geracao);
  void SoltaNoBanco(const std::string& chave, uint64_t geracao);

  mutable std::mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<Portao>> portoes_;

  std::shared_ptr<Pool> conexoes_;
  std::mutex banco_mu_;
  Pool::Emprestimo conexao_;
  // Advisory locks held on conexao_, and which connection it is: a lock
  // taken on a connection that has gone since is not released on its
  // successor.
  int tomadas_ = 0;
  uint64_t geracao_ = 0;
};

}  // namespace dv::dao::postgres
