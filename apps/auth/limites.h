// The request-rate limits of the API: shared limiters sized from the
// security settings and the per-route limits of expensive routes. They are
// values a request guard applies; the terminal's own session check does not.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "apps/ratelimit/limiter.h"

namespace dv::config {
class ConfigModel;
}

namespace dv::auth {

// One per-route limit: the method, a pattern of the path, requests per minute.
struct LimiteDaRota {
  std::string verbo;
  std::regex padrao;
  int64_t porMinuto = 0;
};

// The per-route limits.
const std::vector<LimiteDaRota>& LimitesDasRotas();

// The API's shared limiters. Each of the three configured ones is built on
// its first use, from the settings as they are at that moment (later changes
// do not reach it), and kept; the two fixed one-per-minute ones are built
// with the set. A missing configuration record gives the defaults.
class LimitesDaApi {
 public:
  explicit LimitesDaApi(const config::ConfigModel* cfg, ratelimit::Relogio agora = {});

  ratelimit::Limiter& Publico();
  ratelimit::Limiter& Autenticado();
  ratelimit::Limiter& AutenticadoReduzido();
  ratelimit::Limiter& FixoA() { return fixo_a_; }
  ratelimit::Limiter& FixoB() { return fixo_b_; }

 private:
  const config::ConfigModel* cfg_;
  ratelimit::Relogio agora_;
  std::once_flag publico_once_, autenticado_once_, reduzido_once_;
  std::unique_ptr<ratelimit::Limiter> publico_, autenticado_, reduzido_;
  ratelimit::Limiter fixo_a_;
  ratelimit::Limiter fixo_b_;
};

}  // namespace dv::auth
