// A product serial renumbered in the stock registry reaches the pending
// documents that hold it.
#pragma once

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido {

// Gives every unit of the serial id the new number; the documents that
// changed, once each, in their order. A number list shorter than its ids
// keeps its missing positions missing.
std::vector<::pedido::Pedido*> TrocaNumeroSerial(const std::vector<::pedido::Pedido*>& docs,
                                                 const std::string& serialId,
                                                 const std::string& numero);

// The pending documents of any kind holding the serial (one list page, under
// the list hook) take its new number: each is locked and read again before
// the change, and the changed ones are saved together.
absl::Status AtualizaNumeroSerialPedidosPendentes(Service& s, const Context& ctx,
                                                  const std::string& serialId,
                                                  const std::string& numero);

}  // namespace dv::pedido
