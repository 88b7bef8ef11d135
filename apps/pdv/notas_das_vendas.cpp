#include "apps/pdv/notas_das_vendas.h"

namespace dv::pdv {

std::shared_ptr<pedido::IntegracaoNFe> NotasDasVendas(
    std::shared_ptr<NfceLocal> nfce, std::shared_ptr<const app::EnderecosPublicos> enderecos) {
  return pedido::NovaIntegracaoDoCaixa(std::make_shared<NotasDoCaixa>(std::move(nfce)),
                                       std::move(enderecos));
}

}  // namespace dv::pdv
