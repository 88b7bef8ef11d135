// The guard of the public routes: what anyone may call without a login is
// limited per address, so that no stranger takes the server for himself.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/http.h"
#include "apps/auth/limites.h"

namespace dv::auth {

inline constexpr std::string_view kMuitasRequisicoes =
    "muitas requisições deste endereço: tente de novo em instantes";

// Each request that `publica` names spends one token of the public limiter
// (security.public_rate_limit.*) under the key `endereco` gives it (the
// caller's address as the server counts its peers); one without a token is
// answered 429, code 8, kMuitasRequisicoes, before any work. Other requests
// pass untouched.
api::Middleware GuardaDasRotasPublicas(
    std::shared_ptr<LimitesDaApi> limites, std::function<bool(const api::HttpRequest&)> publica,
    std::function<std::string(const api::HttpRequest&)> endereco);

}  // namespace dv::auth
