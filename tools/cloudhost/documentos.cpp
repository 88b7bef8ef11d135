#include "tools/cloudhost/documentos.h"

#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "api/method_table.h"
#include "apps/app/enderecos.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/grupousuario/permissao.h"
#include "apps/person/service/service.h"
#include "apps/person/tipos.h"
#include "apps/vendas/pedido/relacionamento/nuvem/lembretes.h"
#include "apps/vendas/pedido/saida.h"
#include "models/app_context.h"
#include "pb/apps/person/person_server.h"
#include "pb/apps/vendas/pedido/pedido_server.h"
#include "tools/cloudhost/estoque.h"
#include "tools/cloudhost/vendas.h"

namespace dv::cloudhost {
namespace {

// The products of the categories a list asks for, at most this many.
constexpr int kProdutosPorCategoria = 100000;

// The documents of one kind as the sales service lists them: the sales
// store, the list hook of the kind and the documents' output form.
absl::StatusOr<pedido::PedidoServer> ListaDoTipo(Ambiente& a, ::pedido::TipoMovimentacao tipo) {
  auto server = pedido::NewPedidoServer(
      a.store(pedido::kColecaoPedido, ::pedido::Pedido::default_instance()));
  if (!server.ok()) return server.status();
  auto lista = ListaDaNuvem(a, tipo);
  if (!lista.ok()) return lista.status();
  const bool postgres = a.postgres != nullptr;
  server->SetOnBeforeList(
      [l = *std::move(lista), postgres](Context& ctx, ::pedido::ListPedidoRequest& r) {
        // On SQLite the counter's search stands in for the cloud's full text.
        return postgres ? pedido::lista::OnBeforeList(l, ctx, r)
                        : pedido::lista::BuscaDoCaixa(l, ctx, r);
      });
  server->SetOnOutputParse([enderecos = std::make_shared<const app::EnderecosPublicos>(*a.cfg)](
                               const Context& ctx, ::pedido::Pedido& doc) {
    pedido::OutputParser(ctx, *enderecos, doc);
  });
  return *std::move(server);
}

absl::Status RegistraLista(api::MethodTable& t, const std::string& servico,
                           const pedido::PedidoServer& documentos) {
  return t.Handle<::pedido::ListPedidoRequest, ::pedido::ListPedidoResponse>(
      absl::StrCat("/", servico, "/List"),
      [documentos](Context& ctx, const ::pedido::ListPedidoRequest& r) {
        return documentos.List(ctx, r);
      });
}

}  // namespace

absl::StatusOr<pedido::lista::Lista> ListaDaNuvem(const Ambiente& a,
                                                  ::pedido::TipoMovimentacao tipo) {
  pedido::lista::Lista l;
  l.tipo = tipo;
  l.dialeto =
      a.postgres != nullptr ? pedido::lista::Dialeto::kNuvem : pedido::lista::Dialeto::kCaixa;
  l.tem_permissao = [permissoes = a.permissoes](const Context& ctx, std::string_view chave) {
    return grupousuario::HasPermission(permissoes.get(), chave, models::GetAppContext(ctx));
  };
  // The people registry, read with the people list's own fields.
  auto pessoas = person::NewPersonServer(
      a.store(person::kColecaoPessoa, ::person::Person::default_instance()));
  if (!pessoas.ok()) return pessoas.status();
  {
    person::InstalaFiltrosDaLista(*pessoas);
    person::ListaPessoas lista = [p = *std::move(pessoas)](const Context& c,
                                                           const ::person::ListRequest& r) {
      return p.List(c, r);
    };
    // The user's person: the one linked to the user.
    l.pessoa_do_usuario = [lista](const Context& c,
                                  std::string_view usuario) -> absl::StatusOr<std::string> {
      if (usuario.empty()) return std::string();
      ::person::ListRequest r;
      r.add_users_ids(std::string(usuario));
      r.mutable_filter()->set_limit(1);
      auto resp = lista(c, r);
      if (!resp.ok()) return resp.status();
      if (resp->person_list().empty()) return std::string();
      return resp->person_list(0).id();
    };
    l.filtro_tipo_pessoa = [lista](const Context& c, ::Filter* f) {
      return person::ApplyFilter(c, lista, f, "pessoa.id");
    };
  }
  l.produtos_das_categorias =
      [produtos = ClienteDeProdutos(a)](
          const Context& c,
          const std::vector<std::string>& categorias) -> absl::StatusOr<std::vector<std::string>> {
    ::produto::ListProdutoRequest r;
    for (const auto& categoria : categorias) r.add_categoriaids(categoria);
    r.set_include_variation_children(true);
    r.set_ignoresituacaopadrao(true);
    r.mutable_filter()->set_limit(kProdutosPorCategoria);
    r.mutable_filter()->add_select_fields("id");
    auto resp = produtos->List(c, r);
    if (!resp.ok()) return resp.status();
    std::vector<std::string> ids;
    for (const auto& p : resp->produtolist()) ids.push_back(p.id());
    return ids;
  };
  // The documents billed in the states asked for, from the host's charges.
  l.origens_das_cobrancas = OrigensDasCobrancas(a);
  // The cloud gives every part.
  if (auto st = pedido::lista::ConfereLigacao(l, {}); !st.ok()) return st;
  return l;
}

absl::StatusOr<std::unique_ptr<app::Services>> Orcamentos(Ambiente& a) {
  auto orcamentos = ListaDoTipo(a, ::pedido::TIPO_ORCAMENTO);
  if (!orcamentos.ok()) return orcamentos.status();
  return ServicoRegistrado(
      "Orçamentos",
      [lembretes = a.lembretes, orcamentos = *std::move(orcamentos)](
          api::MethodTable& t, api::Mux& mux) -> absl::Status {
        if (auto st = RegistraLista(t, kQuotesService, orcamentos); !st.ok()) return st;
        if (lembretes != nullptr) {
          if (auto st = t.Handle<::pedido::SendReminderRequest, ::pedido::SendReminderResponse>(
                  absl::StrCat("/", kQuotesService, "/SendReminder"),
                  [lembretes](Context& ctx, const ::pedido::SendReminderRequest& r) {
                    return lembretes->SendReminder(ctx, r);
                  });
              !st.ok()) {
            return st;
          }
        }
        // The rest answers as the schema's default.
        if (auto st = api::RegisterUnimplemented(t, kQuotesService); !st.ok()) return st;
        return mux.RegisterService(t, kQuotesService);
      });
}

absl::StatusOr<std::unique_ptr<app::Services>> OrdensDeServico(Ambiente& a) {
  auto ordens = ListaDoTipo(a, ::pedido::TIPO_OS);
  if (!ordens.ok()) return ordens.status();
  return ServicoRegistrado(
      "Ordens de serviço",
      [ordens = *std::move(ordens)](api::MethodTable& t, api::Mux& mux) -> absl::Status {
        if (auto st = RegistraLista(t, kOrdemServicoService, ordens); !st.ok()) return st;
        if (auto st = api::RegisterUnimplemented(t, kOrdemServicoService); !st.ok()) return st;
        return mux.RegisterService(t, kOrdemServicoService);
      });
}

}  // namespace dv::cloudhost
