// The mark a document made as a copy of another (a clone, a contract's
// renewal) carries on the context of its create: the rules that only apply to
// a document typed in from scratch (the in-store exam of an optical order)
// read it and stand aside.
#pragma once

#include <string>

#include "base/context.h"

namespace dv::pedido {

inline constexpr char chaveCopiaDePedido[] = "dv.pedido.copia_de_pedido";

// What the mark holds: the id of the document copied.
struct CopiaDePedido {
  std::string origemId;
};

inline Context ComMarcaDeCopia(const Context& ctx, std::string origemId) {
  return ctx.WithValue(std::string(chaveCopiaDePedido), CopiaDePedido{std::move(origemId)});
}

// The mark of the request; null outside the create of a copy.
inline const CopiaDePedido* CopiaDoContexto(const Context& ctx) {
  return ctx.Value<CopiaDePedido>(chaveCopiaDePedido);
}

}  // namespace dv::pedido
