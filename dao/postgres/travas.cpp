/*
 * Locks a record by key, first among the threads of this process and then among processes. Trava
 * passes an in-memory gate for the key, then polls for a PostgreSQL advisory lock; the Unlock it
 * returns gives both back in reverse. The advisory locks share one connection, kept while locks
 * are held on it, and a generation number ties each lock to the connection it was taken on. mu_
 * guards the gates, banco_mu_ the connection and its counts.
 */
#include "dao/postgres/travas.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "base/errors.h"
#include "base/log.h"
#include "dao/postgres/banco.h"

namespace dv::dao::postgres {
namespace {

// How often a waiter looks at its context while the gate stays shut.
constexpr auto kOlhaOContexto = std::chrono::milliseconds(20);

// Meant for a context that is done: if it wasn't cancelled, its deadline has passed.
absl::Status FimDoContexto(const Context& ctx) {
  return ctx.cancelled() ? absl::CancelledError("context canceled")
                         : absl::DeadlineExceededError("context deadline exceeded");
}

}  // namespace

std::shared_ptr<TravasDeRegistro> Banco::Travas() {
  std::lock_guard l(mu_);
  if (!travas_) {
    // An advisory lock belongs to its session, so one connection is enough, and a separate pool
    // keeps it from using up a place among the ordinary ones.
    Pool::Limites uma = pool_->limites();
    uma.max_abertas = 1;
    uma.max_ociosas = 1;
    travas_ = TravasDeRegistro::Nova(pool_->Irma(uma));
  }
  return travas_;
}

std::shared_ptr<TravasDeRegistro> TravasDeRegistro::Nova(std::shared_ptr<Pool> conexoes) {
  return std::shared_ptr<TravasDeRegistro>(new TravasDeRegistro(std::move(conexoes)));
}

int TravasDeRegistro::Usos(const std::string& chave) const {
  std::lock_guard l(mu_);
  auto it = portoes_.find(chave);
  return it == portoes_.end() ? 0 : it->second->usos;
}

absl::Status TravasDeRegistro::EntraNoPortao(const Context& ctx, const std::string& chave) {
  std::unique_lock l(mu_);
  auto& lugar = portoes_[chave];
  if (!lugar) lugar = std::make_unique<Portao>();
  Portao& p = *lugar;
  // Counted before waiting, so the holder's exit can't erase the gate under p: with a holder and
  // one waiter, usos goes from 2 to 1 and the gate stays.
  ++p.usos;
  while (p.tomado) {
    if (ctx.done()) {
      // SaiDoPortao locks mu_ itself, so it must be free by then.
      l.unlock();
      SaiDoPortao(chave, /*dono=*/false);
      return FimDoContexto(ctx);
    }
    p.livre.wait_for(l, kOlhaOContexto);
  }
  p.tomado = true;
  return absl::OkStatus();
}

void TravasDeRegistro::SaiDoPortao(const std::string& chave, bool dono) {
  std::lock_guard l(mu_);
  auto it = portoes_.find(chave);
  if (it == portoes_.end()) return;
  Portao& p = *it->second;
  // A waiter that gives up must leave the gate shut for the thread that holds it.
  if (dono) p.tomado = false;
  if (--p.usos == 0) {
    portoes_.erase(it);
    return;
  }
  p.livre.notify_all();
}

// Never waits for the lock itself. PostgreSQL grants an advisory lock again to a session that
// already has it, so only the gate keeps two threads here from both getting true.
absl::StatusOr<bool> TravasDeRegistro::TentaNoBanco(const std::string& chave, uint64_t* geracao) {
  std::lock_guard l(banco_mu_);
  if (!conexao_) {
    auto c = conexoes_->Pega();
    if (!c.ok()) return Wrap(c.status(), "falha ao abrir a conexão das travas de registro");
    conexao_ = *std::move(c);
    ++geracao_;
  }
  auto r = conexao_->Exec(Context(), "SELECT pg_try_advisory_lock(hashtextextended($1, 0))",
                          {chave}, Operacao::kRow);
  if (!r.ok()) {
    if (conexao_->Quebrada()) {
      // The server let go of every lock of that session with it.
      if (tomadas_ > 0) {
        log::Warn("a conexão das travas de registro caiu com travas tomadas",
                  {log::Err(r.status())});
      }
      conexao_.Descarta();
      tomadas_ = 0;
    }
    return r.status();
  }
  if (r->Primeiro() != "t") {
    // Hands the connection back only when no other key is locked through it.
    if (tomadas_ == 0) conexao_.Devolve();
    return false;
  }
  ++tomadas_;
  *geracao = geracao_;
  return true;
}

void TravasDeRegistro::SoltaNoBanco(const std::string& chave, uint64_t geracao) {
  std::lock_guard l(banco_mu_);
  // A lock from an earlier connection went away with it; going on would lower the count of the
  // present one.
  if (!conexao_ || geracao != geracao_) return;
  auto r = conexao_->Exec(Context(), "SELECT pg_advisory_unlock(hashtextextended($1, 0))", {chave},
                          Operacao::kRow);
  if (!r.ok()) {
    // The lock may still be held by this session: the connection goes, and
    // every lock on it with it.
    log::Warn("falha ao soltar a trava do registro", {log::Err(r.status())});
    conexao_.Descarta();
    tomadas_ = 0;
    return;
  }
  if (--tomadas_ == 0) conexao_.Devolve();
}

absl::StatusOr<Unlock> TravasDeRegistro::Trava(const Context& ctx, const std::string& chave) {
  if (auto st = EntraNoPortao(ctx, chave); !st.ok()) return st;
  absl::Duration pausa = kPausaInicial;
  uint64_t geracao = 0;
  for (;;) {
    auto tomada = TentaNoBanco(chave, &geracao);
    if (!tomada.ok()) {
      SaiDoPortao(chave, /*dono=*/true);
      return tomada.status();
    }
    if (*tomada) break;
    // Another process holds it: try again, holding no connection meanwhile.
    if (ctx.done()) {
      SaiDoPortao(chave, /*dono=*/true);
      return FimDoContexto(ctx);
    }
    std::this_thread::sleep_for(absl::ToChronoNanoseconds(pausa));
    // Doubles the pause after each refusal, up to kPausaMaxima.
    pausa = std::min(pausa * 2, kPausaMaxima);
  }
  struct Soltura {
    std::shared_ptr<TravasDeRegistro> travas;
    std::string chave;
    uint64_t geracao = 0;
    std::once_flag uma;
  };
  auto s = std::make_shared<Soltura>();
  // Keeps this object alive until the last copy of the Unlock is gone.
  s->travas = shared_from_this();
  s->chave = chave;
  s->geracao = geracao;
  return Unlock([s] {
    // Copies of the Unlock share s, so a second call does nothing.
    std::call_once(s->uma, [&s] {
      // The database goes first: with the gate open earlier, the next thread could be granted the
      // lock this session still holds.
      s->travas->SoltaNoBanco(s->chave, s->geracao);
      s->travas->SaiDoPortao(s->chave, /*dono=*/true);
    });
  });
}

}  // namespace dv::dao::postgres
