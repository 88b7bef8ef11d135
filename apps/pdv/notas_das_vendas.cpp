#include "apps/pdv/notas_das_vendas.h"

#include "apps/vendas/pedido/nfe_pedido.h"

namespace dv::pdv {

void LigaNotasDasVendas(const std::shared_ptr<pedido::Service>& vendas,
                        std::shared_ptr<NfceLocal> nfce) {
  pedido::NotasDoPedido n;
  n.integracao = pedido::NovaIntegracaoDoCaixa(std::make_shared<NotasDoCaixa>(std::move(nfce)));
  pedido::InstalaNotas(vendas, std::move(n));
}

}  // namespace dv::pdv
