#include "tools/cloudhost/produtos.h"

#include <vector>

#include "absl/strings/str_cat.h"
#include "apps/aiexec/aiexec.h"
#include "apps/dfe/ncm/ncm.pb.h"
#include "apps/dfe/tributacao/tributacao.h"
#include "apps/estoque/produto/nuvem.h"
#include "apps/estoque/produto/servico.h"
#include "apps/filter/filter.h"
#include "grpc/plugins/service/crud_server.h"
#include "grpc/status_errors.h"
#include "integrations/ai/llm.h"
#include "str/strings.h"
#include "tools/cloudhost/ia.h"

namespace dv::cloudhost {
namespace {

constexpr char kServicoDeNcm[] = "NcmService";
constexpr char kServicoDeTributacao[] = "tributacao.TributacaoService";

// The list of a generic server, typed.
template <typename Req, typename Resp>
produto::ConsultaDe<Req, Resp> ListaPeloServidor(std::shared_ptr<crud::CrudServer> s) {
  return [s](const Context& ctx, const Req& r) -> absl::StatusOr<Resp> {
    auto lido = s->List(ctx, r);
    if (!lido.ok()) return lido.status();
    Resp out;
    out.CopyFrom(**lido);
    return out;
  };
}

absl::StatusOr<std::shared_ptr<crud::CrudServer>> ServidorDeTributacao(Ambiente& a) {
  return crud::CrudServer::New(kServicoDeTributacao,
                               a.store("tributacao", ::tributacao::Tributacao::default_instance()));
}

std::string Config(const Ambiente& a, const char* chave) { return a.cfg ? a.cfg->Text(chave) : ""; }

// The classification table of the fiscal reference data, as its List
// answers.
absl::StatusOr<::tributacao::ListClassificacaoTributariaResponse> Classificacoes(
    const Context&, const ::tributacao::ListClassificacaoTributariaRequest&) {
  ::tributacao::ListClassificacaoTributariaResponse out;
  for (const auto& [codigo, c] : tributacao::ClassificacoesTributarias()) {
    auto* r = out.add_classificacoes();
    r->set_codigo(c.codigo);
    r->set_descricao(c.descricao);
    r->set_cst(c.cst);
    r->set_cst_descricao(c.cstDescricao);
    r->set_nome(c.nome);
    r->set_texto_legal(c.textoLegal);
    r->set_artigo(c.artigo);
    r->set_link(c.link);
    r->set_reducao_ibs(c.reducaoIbs);
    r->set_reducao_cbs(c.reducaoCbs);
    r->set_exige_tributacao(tributacao::ExigeTributacao(c));
    r->set_nfe(c.nfe);
    r->set_nfce(c.nfce);
  }
  return out;
}

// The AI layer's calls for the product helpers; without the AI line the
// system's AI is not configured.
void ComIa(const std::shared_ptr<aiexec::Executor>& ia, produto::DependenciasDoAssistente& d) {
  if (!ia) return;
  d.texto = [ia](const Context& ctx, const produto::PedidoAIa& p) -> absl::StatusOr<std::string> {
    llm::StreamResult r;
    auto st = ia->StreamChat(
        aiexec::WithIntegration(ctx, p.integracao), p.funcao, EntradaDaIa(p),
        [](std::string_view) {}, &r);
    if (!st.ok()) return st;
    return r.Content;
  };
  d.json = JsonDaIaDoHost(ia);
}

}  // namespace

absl::StatusOr<std::shared_ptr<crud::CrudServer>> ServidorDeNcm(Ambiente& a) {
  auto s = crud::CrudServer::New(kServicoDeNcm, a.store("ncm", ::Ncm::default_instance()));
  if (!s.ok()) return s.status();
  // The codes asked for become one condition on the stored code.
  (*s)->OnBeforeList = [](Context&, crud::Message& m) -> absl::Status {
    auto& r = static_cast<::ListNcmRequest&>(m);
    if (r.ncm_size() == 0) return absl::OkStatus();
    std::vector<std::string> codigos(r.ncm().begin(), r.ncm().end());
    auto* c = r.mutable_filter()->add_conditions();
    c->set_field_name("codigo");
    c->set_operator_(::IN);
    c->set_value(str::QuoteList(",", str::Parts(codigos.begin(), codigos.end())));
    if (r.filter().limit() < r.ncm_size()) r.mutable_filter()->set_limit(r.ncm_size());
    return absl::OkStatus();
  };
  return *std::move(s);
}

absl::StatusOr<std::unique_ptr<app::Services>> Ncms(Ambiente& a) {
  auto s = ServidorDeNcm(a);
  if (!s.ok()) return s.status();
  return ServicoRegistrado("NCMs", [s = *s](api::MethodTable& t, api::Mux& mux) -> absl::Status {
    if (auto st = s->Register(t); !st.ok()) return st;
    if (auto st = api::RegisterUnimplemented(t, kServicoDeNcm); !st.ok()) return st;
    return mux.RegisterService(t, kServicoDeNcm);
  });
}

absl::StatusOr<std::unique_ptr<app::Services>> Tributacoes(Ambiente& a) {
  auto s = ServidorDeTributacao(a);
  if (!s.ok()) return s.status();
  return ServicoRegistrado(
      "Tributações", [s = *s](api::MethodTable& t, api::Mux& mux) -> absl::Status {
        if (auto st = s->Register(t); !st.ok()) return st;
        if (auto st = t.Handle<::tributacao::ListClassificacaoTributariaRequest,
                               ::tributacao::ListClassificacaoTributariaResponse>(
                absl::StrCat("/", kServicoDeTributacao, "/ListClassificacaoTributaria"),
                [](Context& ctx, const ::tributacao::ListClassificacaoTributariaRequest& r) {
                  return Classificacoes(ctx, r);
                });
            !st.ok()) {
          return st;
        }
        if (auto st = api::RegisterUnimplemented(t, kServicoDeTributacao); !st.ok()) return st;
        return mux.RegisterService(t, kServicoDeTributacao);
      });
}

absl::StatusOr<std::unique_ptr<app::Services>> AjudantesDeProdutos(Ambiente& a) {
  if (!a.produtos) return absl::FailedPreconditionError("a linha de produtos vem antes");
  auto ncm = ServidorDeNcm(a);
  if (!ncm.ok()) return ncm.status();
  auto tributacoes = ServidorDeTributacao(a);
  if (!tributacoes.ok()) return tributacoes.status();
  auto categorias = crud::CrudServer::New("CategoriaService",
                                          a.store("categoria", ::Categoria::default_instance()));
  if (!categorias.ok()) return categorias.status();
  auto fabricantes =
      crud::CrudServer::New("fabricante.FabricanteService",
                            a.store("fabricante", ::fabricante::Fabricante::default_instance()));
  if (!fabricantes.ok()) return fabricantes.status();

  produto::AjudantesDoCatalogo ajudantes;
  ajudantes.relatorios = std::make_shared<const produto::RelatoriosDeProduto>(
      a.produtos, [](const ::Filter* f) { return filterdata::CatalogCriteria("produto", f); });
  produto::EnderecosDaBasePublica enderecos{
      Config(a, "estoque.produto.base_publica.endereco_produto"),
      Config(a, "estoque.produto.base_publica.endereco_busca"),
      Config(a, "estoque.produto.base_publica.site")};
  ajudantes.consulta = std::make_shared<const produto::ConsultaPublica>(
      std::move(enderecos), ClienteExternoDoHost(*a.cfg, produto::kTempoDaBasePublica), nullptr);
  produto::DependenciasDoAssistente d;
  d.produtos = a.produtos;
  ComIa(a.ia, d);
  d.ncms = ListaPeloServidor<::ListNcmRequest, ::ListNcmResponse>(*ncm);
  d.tributacoes =
      ListaPeloServidor<::tributacao::ListTributacaoRequest, ::tributacao::ListTributacaoResponse>(
          *tributacoes);
  d.classificacoes = Classificacoes;
  d.categorias = ListaPeloServidor<::ListCategoriaRequest, ::ListCategoriaResponse>(*categorias);
  d.fabricantes =
      ListaPeloServidor<::fabricante::ListFabricanteRequest, ::fabricante::ListFabricanteResponse>(
          *fabricantes);
  ajudantes.assistente = std::make_shared<const produto::AssistenteDeProduto>(std::move(d));
  return ServicoRegistrado("Relatórios, consulta pública e IA de produtos",
                           [ajudantes](api::MethodTable& t, api::Mux&) -> absl::Status {
                             // The product line registered its routes; the handlers are
                             // replaced.
                             return produto::RegistraAjudantes(t, ajudantes);
                           });
}

}  // namespace dv::cloudhost
