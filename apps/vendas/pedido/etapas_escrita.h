// Steps of the write hooks that other parts of the sales service provide:
// each is plugged in by the code that owns its rule. Until then a step
// leaves the document as it is.
#pragma once

#include <string_view>

#include "absl/status/status.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/context.h"

namespace dv::pedido {

class EtapasDaEscrita {
 public:
  virtual ~EtapasDaEscrita() = default;
  // Automatic discounts and promotions of an open document.
  virtual absl::Status AplicaDescontoAutomatico(const Context&, ::pedido::Pedido&) { return absl::OkStatus(); }
  // Repurchase dates of the lines of a closed document.
  virtual absl::Status AplicaRecompra(const Context&, ::pedido::Pedido&) { return absl::OkStatus(); }
  // The merged documents of doc go back to their own lives before it is deleted.
  virtual absl::Status DesvinculaPedidosMesclados(const Context&, const ::pedido::Pedido&) {
    return absl::OkStatus();
  }
  // The commission payables of a deleted document are cancelled with motivo.
  virtual absl::Status EstornaContasPagarComissoes(const Context&, const ::pedido::Pedido&, std::string_view) {
    return absl::OkStatus();
  }
};

}  // namespace dv::pedido
