// The mark a document copy (a clone, a contract's next cycle) carries in its
// create's request context: rules that judge what a person typed now (the
// in-store exam setting of an optical prescription) leave a copy alone.
#pragma once

#include <string>

#include "base/context.h"

namespace dv::pedido {

inline constexpr char kChaveCopiaDePedido[] = "chaveCopiaDePedido";

inline Context ComMarcaDeCopia(const Context& ctx) {
  return ctx.WithValue(std::string(kChaveCopiaDePedido), true);
}

inline bool EhCopiaDePedido(const Context& ctx) {
  const bool* marca = ctx.Value<bool>(kChaveCopiaDePedido);
  return marca != nullptr && *marca;
}

}  // namespace dv::pedido
