// The discount rules on the terminal: read-only over the synced master data
// (kind "desconto"), asked in process by the sales documents. No route of the
// discount service is served here.
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "apps/pdv/consultas_locais.h"
#include "apps/sync/device/master_data.h"
#include "apps/vendas/desconto/service.h"
#include "apps/vendas/pedido/pagamentos/descontos_automaticos.h"
#include "dao/dummy/dummy.h"

namespace dv::pdv {

inline constexpr int kLimiteDescontosLocais = 1000;
// Why a coupon code typed on the terminal leaves the sale.
inline constexpr char kCupomSoNaRetaguarda[] = "cupons são aceitos só nas vendas da retaguarda";

// The synced rules: List reads at most kLimiteDescontosLocais by id and
// honours only a "situacao" condition; a record that cannot be read is
// skipped with a warning naming it. Writes store nothing; Get finds nothing.
class DescontosLocais : public dao::dummy::DummyCrud {
 public:
  explicit DescontosLocais(std::shared_ptr<sync::MasterDataSync> cadastros);
  absl::StatusOr<dao::Records> List(const Context& ctx, const ::Filter& f) override;

 private:
  std::shared_ptr<sync::MasterDataSync> cadastros_;
};

// What the terminal leaves out of the discount service, each with its reason.
const NaoAqui& DescontosNaoAquiNoTerminal();

// The discount service over the synced rules, with the device's people and
// product registries (both required); no service catalogue on the terminal.
absl::StatusOr<std::shared_ptr<desconto::Service>> NovoDescontoLocal(
    std::shared_ptr<sync::MasterDataSync> cadastros, const ClientesLocais& clientes);

// The sales documents' discount client: GetDesconto in process; a coupon is
// refused, its use and release answer unimplemented.
std::shared_ptr<pedido::DescontoClient> DescontoLocal(std::shared_ptr<desconto::Service> servico);

}  // namespace dv::pdv
