#include "tools/cloudhost/cobrancas.h"

#include <memory>
#include <string>

#include "apps/app/enderecos.h"
#include "apps/org/org.pb.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_parcelas.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "dao/crud.h"
#include "models/context_helpers.h"
#include "pb/apps/org/org_server.h"
#include "pb/apps/vendas/pedido/pedido_server.h"
#include "tools/cloudhost/clientes.h"

namespace dv::cloudhost {

billing::Dependencias DependenciasDasCobrancas(Ambiente& a) {
  billing::Dependencias d;
  d.store = a.store("billing", ::billing::Billing::default_instance());
  d.tokenInterno = a.token_interno;
  // The company's name: its record among the host's organisations.
  d.org = OrganizacaoPorId(a.orgs);
  // The online-payment address the sales documents answer for one of
  // theirs: the organisation's document looked up in their store (the page
  // acts for no user, so it does not go through the sales routes and their
  // user checks), its address built as their output builds it.
  d.linkDePagamento =
      [vendas = a.store(pedido::kColecaoPedido, ::pedido::Pedido::default_instance()),
       enderecos = std::make_shared<const app::EnderecosPublicos>(*a.cfg)](
          const Context& ctx, const std::string& pedido_id) -> absl::StatusOr<std::string> {
    auto lido = vendas->Get(ctx, pedido_id);
    if (!lido.ok()) return lido.status();
    if (*lido == nullptr) return absl::NotFoundError("documento não encontrado");
    ::pedido::Pedido doc = static_cast<const ::pedido::Pedido&>(**lido);
    pedido::GeraLinkPagamentoEm(enderecos->FrontendBaseURL(), models::GetOrgFromContext(ctx).id(),
                                &doc);
    return doc.transactions_online().checkout_url();
  };
  return d;
}

const NaoAqui& CobrancasNaoAquiNoHost() {
  static const NaoAqui kNaoAqui;
  return kNaoAqui;
}

}  // namespace dv::cloudhost
