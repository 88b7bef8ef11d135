// The handle of one PostgreSQL database: its pool, and the row-level
// security arrangement that every store statement on it follows.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "absl/time/time.h"
#include "base/context.h"
#include "dao/postgres/pool.h"

namespace dv::dao::postgres {

class TravasDeRegistro;

class Banco {
 public:
  using Predicado = std::function<bool(const Context&)>;

  explicit Banco(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}

  const std::shared_ptr<Pool>& pool() const { return pool_; }

  // The row-level-security key held; empty while the arrangement is off.
  std::string ChaveRls() const {
    std::lock_guard l(mu_);
    return chave_;
  }
  bool RlsLigado() const { return !ChaveRls().empty(); }
  void DefineChaveRls(std::string chave) {
    std::lock_guard l(mu_);
    chave_ = std::move(chave);
    tokens_.clear();
  }

  using Assinador = std::function<std::string(std::string_view chave, absl::Time agora)>;

  // The token of orgs under the held key: the one signed for them at most
  // kReusoDoToken before agora, else a new one from assina (signing is the
  // costliest part of a statement's set-up on this side). Empty while the
  // arrangement is off.
  std::string TokenDe(std::string_view orgs, absl::Time agora, const Assinador& assina) const {
    std::string chave;
    {
      std::lock_guard l(mu_);
      if (chave_.empty()) return {};
      auto it = tokens_.find(orgs);
      if (it != tokens_.end() && agora >= it->second.assinado &&
          agora - it->second.assinado < kReusoDoToken) {
        return it->second.token;
      }
      chave = chave_;
    }
    std::string token = assina(chave, agora);
    std::lock_guard l(mu_);
    // A key replaced meanwhile: this token is of the old one, kept nowhere.
    if (chave_ != chave) return token;
    if (tokens_.size() >= kTokensGuardados) tokens_.clear();
    tokens_[std::string(orgs)] = {token, agora};
    return token;
  }

  // How long a signed token is reused: well inside its validity, so a
  // statement started with it still has minutes before it expires.
  static constexpr absl::Duration kReusoDoToken = absl::Seconds(60);
  static constexpr size_t kTokensGuardados = 4096;

  // Whether a call is an internal call between services (installed by the
  // connection getter; absent until then).
  void DefineChamadaInterna(Predicado p) {
    std::lock_guard l(mu_);
    interna_ = std::move(p);
  }
  bool TemChamadaInterna() const {
    std::lock_guard l(mu_);
    return static_cast<bool>(interna_);
  }
  bool ChamadaInterna(const Context& ctx) const {
    Predicado p;
    {
      std::lock_guard l(mu_);
      p = interna_;
    }
    return p && p(ctx);
  }

  // The record locks of every store on this database (travas.h), made on
  // first use over a connection of their own, outside the pool.
  std::shared_ptr<TravasDeRegistro> Travas();

 private:
  std::shared_ptr<Pool> pool_;
  mutable std::mutex mu_;
  std::string chave_;
  struct Guardado {
    std::string token;
    absl::Time assinado;
  };
  mutable std::map<std::string, Guardado, std::less<>> tokens_;
  Predicado interna_;
  std::shared_ptr<TravasDeRegistro> travas_;
};

}  // namespace dv::dao::postgres
