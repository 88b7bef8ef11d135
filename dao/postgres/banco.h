// The handle of one PostgreSQL database: its pool, and the row-level
// security arrangement that every store statement on it follows.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/context.h"
#include "dao/postgres/pool.h"

namespace dv::dao::postgres {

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
  }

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

 private:
  std::shared_ptr<Pool> pool_;
  mutable std::mutex mu_;
  std::string chave_;
  Predicado interna_;
};

}  // namespace dv::dao::postgres
