// What the files of the tables service share among themselves.
#pragma once

#include <string>
#include <string_view>

#include "apps/vendas/pedido/pedido.pb.h"
#include "base/context.h"
#include "filter/builders.h"
#include "types/timestamp.h"

namespace dv::mesas::internos {

// The context mark of a transfer's update: its event reaches the stored
// document (an ordinary update never writes events).
inline constexpr std::string_view kMarcaDeTransferencia = "dv.mesas.transferencia";

inline Context ComMarcaDeTransferencia(const Context& ctx) {
  return ctx.WithValue(std::string(kMarcaDeTransferencia), true);
}
inline bool Transferindo(const Context& ctx) {
  const bool* marca = ctx.Value<bool>(kMarcaDeTransferencia);
  return marca != nullptr && *marca;
}

inline bool Liberada(const ::pedido::ConsumptionControl& c) {
  return c.has_released_at() && types::TimestampValido(c.released_at());
}

// The conditions of an open table document beyond its number: not
// released, the sale pending, and the sector when one is given.
inline void MesaAberta(::Filter* f, const std::string& setor) {
  filter::Builder b(f);
  b.Null("consumptionControl.releasedAt");
  if (!setor.empty()) b.Eq("consumptionControl.sector", setor);
  b.Eq("situacao", "PENDENTE");
}

}  // namespace dv::mesas::internos
