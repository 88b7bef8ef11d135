#include "apps/pdv/lista_do_caixa.h"

#include <memory>
#include <string>
#include <vector>

#include "apps/estoque/produto/produto.pb.h"
#include "apps/grupousuario/permissao.h"
#include "apps/person/person.pb.h"
#include "apps/person/tipos.h"
#include "models/app_context.h"

namespace dv::pdv {

pedido::lista::Lista ListaDoCaixa(const ClientesLocais& clientes,
                                  std::shared_ptr<const grupousuario::Service> permissoes) {
  pedido::lista::Lista l;
  l.tipo = ::pedido::TIPO_PEDIDO;
  l.dialeto = pedido::lista::Dialeto::kCaixa;
  l.tem_permissao = [permissoes](const Context& ctx, std::string_view chave) {
    return grupousuario::HasPermission(permissoes.get(), chave, models::GetAppContext(ctx));
  };

  if (std::shared_ptr<crud::CrudServer> pessoas = clientes.Pessoa) {
    person::ListaPessoas lista =
        [pessoas](const Context& c,
                  const ::person::ListRequest& r) -> absl::StatusOr<::person::ListResponse> {
      auto resp = pessoas->List(c, r);
      if (!resp.ok()) return resp.status();
      return static_cast<const ::person::ListResponse&>(**resp);
    };
    // The operator's person: the synced person linked to the user.
    l.pessoa_do_usuario = [lista](const Context& c,
                                  std::string_view user_id) -> absl::StatusOr<std::string> {
      if (user_id.empty()) return std::string();
      ::person::ListRequest r;
      r.add_users_ids(std::string(user_id));
      auto resp = lista(c, r);
      if (!resp.ok()) return resp.status();
      if (resp->person_list().empty()) return std::string();
      return resp->person_list(0).id();
    };
    l.filtro_tipo_pessoa = [lista](const Context& c, ::Filter* f) {
      return person::ApplyFilter(c, lista, f, "pessoa.id");
    };
  }

  if (std::shared_ptr<crud::CrudServer> produtos = clientes.Produto) {
    l.produtos_das_categorias = [produtos](const Context& c,
                                           const std::vector<std::string>& categorias)
        -> absl::StatusOr<std::vector<std::string>> {
      std::vector<std::string> ids;
      for (const auto& categoria : categorias) {
        ::produto::ListProdutoRequest r;
        r.set_categoriaid(categoria);
        r.set_include_variation_children(true);
        r.set_ignoresituacaopadrao(true);
        r.mutable_filter()->set_limit(kProdutosPorCategoria);
        // The device's product list reads its filter, not the request's
        // category field: the category travels as a condition too.
        auto* cond = r.mutable_filter()->add_conditions();
        cond->set_field_name("categoriaId");
        cond->set_operator_(::EQUALS);
        cond->set_value(categoria);
        auto resp = produtos->List(c, r);
        if (!resp.ok()) return resp.status();
        for (const auto& p :
             static_cast<const ::produto::ListProdutoResponse&>(**resp).produtolist())
          ids.push_back(p.id());
      }
      return ids;
    };
  }
  return l;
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
