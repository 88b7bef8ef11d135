#include "apps/pdv/notas_das_vendas.h"

#include "apps/vendas/pedido/notas/nfe_pedido.h"
#include "apps/vendas/pedido/pagamentos/financeiro.h"

namespace dv::pdv {

pedido::MontaParte NotasDasVendas(std::shared_ptr<NfceLocal> nfce,
                                  std::shared_ptr<const app::EnderecosPublicos> enderecos,
                                  std::shared_ptr<contas::ContasReceberServiceClient> receber) {
  pedido::NotasDoPedido n;
  n.integracao = pedido::NovaIntegracaoDoCaixa(std::make_shared<NotasDoCaixa>(std::move(nfce)),
                                               std::move(enderecos));
  if (receber != nullptr) {
    n.acertaContasDaNota = [receber](const Context& ctx,
                                     const std::map<std::string, double>& valores,
                                     const std::vector<::pedido::Pedido>&) {
      return pedido::AcertaContasDaNota(*receber, ctx, valores);
    };
  }
  return pedido::ParteDeNotas(std::move(n));
}

}  // namespace dv::pdv
