/*
 * Wraps a handler so that a request on a public route must get a token from the shared limiter
 * first; a refusal is written and returned without calling the next handler.
 */
#include "apps/auth/guarda.h"

#include <utility>

#include "api/gateway.h"

namespace dv::auth {

api::Middleware GuardaDasRotasPublicas(
    std::shared_ptr<LimitesDaApi> limites, std::function<bool(const api::HttpRequest&)> publica,
    std::function<std::string(const api::HttpRequest&)> endereco) {
  return [limites = std::move(limites), publica = std::move(publica),
          endereco = std::move(endereco)](api::HttpHandler next) -> api::HttpHandler {
    return [limites, publica, endereco, next = std::move(next)](api::ResponseWriter& w,
                                                                api::HttpRequest& r) {
      // The order of the && matters: other routes never reach the limiter, so they spend no token.
      if (publica(r) && !limites->Publico().Allow(endereco(r))) {
        return api::WriteError(w, absl::ResourceExhaustedError(std::string(kMuitasRequisicoes)));
      }
      next(w, r);
    };
  };
}

}  // namespace dv::auth
