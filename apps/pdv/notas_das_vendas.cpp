#include "apps/pdv/notas_das_vendas.h"

#include "apps/vendas/pedido/nfe_pedido.h"

namespace dv::pdv {

pedido::MontaParte NotasDasVendas(std::shared_ptr<NfceLocal> nfce,
                                  std::shared_ptr<const app::EnderecosPublicos> enderecos) {
  pedido::NotasDoPedido n;
  n.integracao = pedido::NovaIntegracaoDoCaixa(std::make_shared<NotasDoCaixa>(std::move(nfce)),
                                               std::move(enderecos));
  return pedido::ParteDeNotas(std::move(n));
}

}  // namespace dv::pdv
