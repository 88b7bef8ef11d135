// Local lookups of the terminal: the product, batch and serial-number routes
// the sale screen calls. They are bound on the HTTP gateway only (no RPC
// server behind them) and answer "unimplemented" until the local product,
// batch and serial adapters over the synced master data fill them.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "apps/app/app.h"

namespace dv::pdv {

// Services whose routes the local lookups bind, in registration order.
inline constexpr std::string_view kServicosConsultasLocais[] = {
    "produto.ProdutoService", "batch.BatchService", "serial.SerialService"};

class ConsultasLocais : public app::Services {
 public:
  app::App GetApp() override;
};

std::unique_ptr<app::Services> NovasConsultasLocais();

}  // namespace dv::pdv
