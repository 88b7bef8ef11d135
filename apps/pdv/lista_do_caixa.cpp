#include "apps/pdv/lista_do_caixa.h"

#include <memory>

#include "apps/pdv/vendas_locais.h"
#include "apps/vendas/pedido/ligacao/ligacao.h"

namespace dv::pdv {

pedido::lista::Lista ListaDoCaixa(const ClientesLocais& clientes,
                                  std::shared_ptr<const grupousuario::Service> permissoes) {
  return pedido::ListaDosClientes(::pedido::TIPO_PEDIDO, pedido::lista::Dialeto::kCaixa,
                                  std::move(permissoes), models::TokenInterno(),
                                  PessoasDoCadastro(clientes.Pessoa),
                                  ProdutosDoCadastro(clientes.Produto));
}

std::function<absl::Status(Context&, ::pedido::ListPedidoRequest&)> AntesDaListaDoCaixa(
    const ClientesLocais& clientes, std::shared_ptr<const grupousuario::Service> permissoes) {
  return [lista = ListaDoCaixa(clientes, std::move(permissoes))](Context& ctx,
                                                                 ::pedido::ListPedidoRequest& r) {
    return pedido::lista::BuscaDoCaixa(lista, ctx, r);
  };
}

std::function<absl::Status(const Context&, ::Filter*)> VisibilidadeDoCaixa(
    const ClientesLocais& clientes, std::shared_ptr<const grupousuario::Service> permissoes) {
  return [lista = ListaDoCaixa(clientes, std::move(permissoes))](const Context& ctx, ::Filter* f) {
    return pedido::lista::FiltraVisibilidade(lista, ctx, f);
  };
}

}  // namespace dv::pdv
