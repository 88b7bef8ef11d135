/*
 * Supplies the table of per-route limits and the limiters the API shares. The first call to a
 * configured accessor reads its rate and burst through Taxa and Rajada; later calls return the
 * same object. The settings are held by raw pointer, so a non-null one must stay alive until those
 * first calls are done.
 */
#include "apps/auth/limites.h"

#include <string_view>
#include <utility>

#include "apps/app/config/config.h"

namespace dv::auth {
namespace {

// The setting, or the default when it is 0 or less (or there are no settings).
double Taxa(const config::ConfigModel* cfg, std::string_view chave, double padrao) {
  double v = cfg ? cfg->Float(chave) : 0;
  return v > 0 ? v : padrao;
}

int Rajada(const config::ConfigModel* cfg, std::string_view chave, int padrao) {
  int64_t v = cfg ? cfg->Int(chave) : 0;
  return v > 0 ? static_cast<int>(v) : padrao;
}

}  // namespace

const std::vector<LimiteDaRota>& LimitesDasRotas() {
  // Never deleted, so the returned reference stays valid even while other statics are destroyed at
  // exit.
  static const auto* rotas = new std::vector<LimiteDaRota>{
      {"POST", std::regex("^/api/.+/export$"), 10},
  };
  return *rotas;
}

// agora_ is declared before the fixed limiters, so it is initialised when they receive it.
LimitesDaApi::LimitesDaApi(const config::ConfigModel* cfg, ratelimit::Relogio agora)
    : cfg_(cfg),
      agora_(std::move(agora)),
      fixo_a_(1.0 / 60, 1, absl::Seconds(60), agora_),
      fixo_b_(1.0 / 60, 1, absl::Seconds(60), agora_) {}

ratelimit::Limiter& LimitesDaApi::Publico() {
  // Concurrent first callers build one limiter between them: the rest wait here until it exists.
  std::call_once(publico_once_, [&] {
    publico_ = std::make_unique<ratelimit::Limiter>(
        Taxa(cfg_, "security.public_rate_limit.requests_per_second", 30),
        Rajada(cfg_, "security.public_rate_limit.burst", 300), absl::Seconds(60), agora_);
  });
  return *publico_;
}

ratelimit::Limiter& LimitesDaApi::Autenticado() {
  std::call_once(autenticado_once_, [&] {
    autenticado_ = std::make_unique<ratelimit::Limiter>(
        Taxa(cfg_, "security.authenticated_rate_limit.requests_per_second", 10),
        Rajada(cfg_, "security.authenticated_rate_limit.burst", 200), absl::Seconds(300), agora_);
  });
  return *autenticado_;
}

ratelimit::Limiter& LimitesDaApi::AutenticadoReduzido() {
  std::call_once(reduzido_once_, [&] {
    reduzido_ = std::make_unique<ratelimit::Limiter>(
        Taxa(cfg_, "security.authenticated_rate_limit.reduced.requests_per_second", 3),
        Rajada(cfg_, "security.authenticated_rate_limit.reduced.burst", 100), absl::Seconds(300),
        agora_);
  });
  return *reduzido_;
}

}  // namespace dv::auth
