#include "tools/cloudhost/clientes_das_notas.h"

#include <memory>
#include <optional>
#include <string>

#include "apps/config/service.h"
#include "apps/dfe/ncm/ncm.pb.h"
#include "apps/dfe/tributacao/tributacao.pb.h"
#include "apps/estoque/categoria/categoria.pb.h"
#include "apps/estoque/produto/servico.h"
#include "apps/grupousuario/permissao.h"
#include "apps/person/service/service.h"
#include "grpc/status_errors.h"
#include "pb/apps/person/person_server.h"
#include "tools/cloudhost/estoque.h"
#include "tools/cloudhost/produtos.h"

namespace dv::cloudhost {
namespace {

// The list of a generic server, typed.
template <typename Req, typename Resp>
std::function<absl::StatusOr<Resp>(const Context&, const Req&)> ListaDo(
    std::shared_ptr<crud::CrudServer> s) {
  return [s](const Context& ctx, const Req& r) -> absl::StatusOr<Resp> {
    auto lido = s->List(ctx, r);
    if (!lido.ok()) return lido.status();
    Resp out;
    out.CopyFrom(**lido);
    return out;
  };
}

}  // namespace

absl::StatusOr<nfe::ClientesDaNota> ClientesDasNotas(Ambiente& a) {
  nfe::ClientesDaNota c;
  c.config = [cfg = a.configuracao](const Context& ctx) { return cfg->Le(ctx); };
  c.sequencial = SequenciasDoHost(a);
  c.tokenInterno = a.token_interno;
  c.apiHost = [cfg = a.cfg] { return cfg->Text("apiHost"); };

  // The people with the people service's hooks (its list filters by
  // CPF/CNPJ and by person type, its checks on a new person); the service
  // lives as long as the clients that hold it.
  auto servidor = person::NewPersonServer(
      a.store(person::kColecaoPessoa, ::person::Person::default_instance()));
  if (!servidor.ok()) return servidor.status();
  person::DependenciasDaNuvem nuvem;
  nuvem.checaPermissao = [p = a.permissoes](const Context& ctx, std::string_view chave) {
    return grupousuario::CheckPermissao(p.get(), ctx, chave);
  };
  auto pessoas =
      std::make_shared<const person::Service>(*std::move(servidor), nullptr, std::move(nuvem));
  c.pessoas = [pessoas](const Context& ctx, const ::person::ListRequest& r) {
    return pessoas->server().List(ctx, r);
  };
  c.pessoaPorId = [pessoas](
                      const Context& ctx,
                      std::string_view id) -> absl::StatusOr<std::optional<::person::Person>> {
    ::person::GetRequest req;
    req.set_id(std::string(id));
    auto r = pessoas->server().Get(ctx, req);
    if (absl::IsNotFound(r.status())) return std::nullopt;
    if (!r.ok()) return r.status();
    if (r->person().id().empty()) return std::nullopt;
    return r->person();
  };
  c.criaPessoa = [pessoas](const Context& ctx,
                           const ::person::Person& p) -> absl::StatusOr<::person::Person> {
    ::person::CreateRequest req;
    *req.mutable_person() = p;
    auto r = pessoas->server().Create(ctx, req);
    if (!r.ok()) return r.status();
    return r->person();
  };

  // The catalogue: the product line as it serves its routes, and the
  // categories, tax rules and NCM table over their collections.
  c.cadastros.ListaProdutos = [produtos = ClienteDeProdutos(a)](
                                  const Context& ctx, const ::produto::ListProdutoRequest& r) {
    return produtos->List(ctx, r);
  };
  c.cadastros.AtualizaProduto = [&a](const Context& ctx, const ::produto::UpdateProdutoRequest& r) {
    if (!a.produtos) return grpcutil::ErrorFailedPrecondition(produto::kSemServicoDeProdutos);
    auto u = a.produtos->server().Update(ctx, r);
    return u.ok() ? absl::OkStatus() : u.status();
  };
  auto categorias = crud::CrudServer::New("CategoriaService",
                                          a.store("categoria", ::Categoria::default_instance()));
  if (!categorias.ok()) return categorias.status();
  c.cadastros.ListaCategorias =
      ListaDo<::ListCategoriaRequest, ::ListCategoriaResponse>(*std::move(categorias));
  auto tributacoes =
      crud::CrudServer::New("tributacao.TributacaoService",
                            a.store("tributacao", ::tributacao::Tributacao::default_instance()));
  if (!tributacoes.ok()) return tributacoes.status();
  c.cadastros.ListaTributacoes =
      ListaDo<::tributacao::ListTributacaoRequest, ::tributacao::ListTributacaoResponse>(
          *std::move(tributacoes));
  auto ncms = ServidorDeNcm(a);
  if (!ncms.ok()) return ncms.status();
  c.cadastros.ListaNcms = ListaDo<::ListNcmRequest, ::ListNcmResponse>(*std::move(ncms));
  return c;
}

const NaoAqui& NotasNaoAquiNoHost() {
  static const NaoAqui kNaoAqui = {
      {"cadastraDestinatario",
       "o host não cadastra o destinatário novo de uma nota gravada: a importação de notas "
       "cadastra os seus quando pedido"},
  };
  return kNaoAqui;
}

}  // namespace dv::cloudhost
