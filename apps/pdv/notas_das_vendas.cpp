#include "apps/pdv/notas_das_vendas.h"

#include "apps/vendas/pedido/nfe_pedido.h"

namespace dv::pdv {

pedido::MontaParte NotasDasVendas(std::shared_ptr<NfceLocal> nfce) {
  pedido::NotasDoPedido n;
  n.integracao = pedido::NovaIntegracaoDoCaixa(std::make_shared<NotasDoCaixa>(std::move(nfce)));
  return pedido::ParteDeNotas(std::move(n));
}

}  // namespace dv::pdv
