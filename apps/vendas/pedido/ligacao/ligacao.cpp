/*
 * Wires the sales service: takes the clients, callbacks and optional parts an edition offers and
 * turns them into the Dependencias the service is built from. LigaVendas first declares every
 * dependency and lets Ligacao check the declarations against the reasons given for what the
 * edition does not have. It then copies the clients, wraps the write steps around each other,
 * builds the list hooks from ListaDosClientes and appends the parts in order. The terminal and the
 * cloud each have a map of reasons, whose keys must be the names used in the declarations.
 */
#include "apps/vendas/pedido/ligacao/ligacao.h"

#include <utility>

#include "apps/estoque/produto/produto.pb.h"
#include "apps/person/person.pb.h"
#include "apps/person/tipos.h"
#include "apps/vendas/pedido/notas/nfe_pedido.h"
#include "apps/vendas/pedido/otica_laboratorio.h"
#include "apps/vendas/pedido/pagamentos/comissao.h"
#include "apps/vendas/pedido/pagamentos/financeiro.h"
#include "apps/vendas/pedido/relacionamento/relacionamento.h"
#include "apps/vendas/pedido/relatorios/report.h"
#include "models/app_context.h"
#include "models/context_helpers.h"

namespace dv::pedido {
namespace {

// Whether a client is really there: its null object says it is not.
template <typename T>
bool Presente(const std::shared_ptr<T>& p) {
  // Three answers: a null pointer is absent, a client with a Disponivel method speaks for itself,
  // and any other client is present by existing. The requires test is made at compile time, so
  // clients without that method compile too.
  if (p == nullptr) return false;
  if constexpr (requires { p->Disponivel(); }) {
    return p->Disponivel();
  } else {
    return true;
  }
}

// Every dependency the wiring declares, in the order the service uses them.
Ligacao Declaracoes(const EdicaoDasVendas& e, const NaoAqui& naoAqui) {
  // The names are the keys of NaoAquiNoTerminal and NaoAquiNaNuvem. Renaming one here without
  // changing those maps separates a missing dependency from its reason. Marca takes a yes or no
  // worked out here, for clients that may be null objects and for values such as the token;
  // Declara takes the dependency itself.
  Ligacao l("Vendas", naoAqui);
  l.Declara("configuracao", e.configuracao)
      .Declara("permissoes", e.permissoes)
      .Marca("tokenInterno", !e.tokenInterno.Vazio())
      .Declara("barramento", e.barramento)
      .Declara("tempoReal", e.tempoReal)
      .Declara("enderecos", e.enderecos)
      .Declara("webhooks", e.webhooks)
      .Marca("permissaoRenumera", !e.permissaoRenumera.empty())
      .Declara("eventos", e.eventos)
      .Marca("pessoas", Presente(e.pessoas))
      .Marca("cadastroDePessoas", Presente(e.cadastroDePessoas))
      .Marca("produtos", Presente(e.produtos))
      .Marca("servicos", Presente(e.servicos))
      .Marca("formasDePagamento", Presente(e.formasDePagamento))
      .Marca("sequencias", Presente(e.sequencias))
      .Marca("cadastrosDaOs", Presente(e.cadastrosDaOs))
      .Declara("contasReceber", e.contasReceber)
      .Declara("contasPagar", e.contasPagar)
      .Marca("tabelasDePreco", Presente(e.tabelasDePreco))
      .Marca("cartasDeCredito", Presente(e.cartasDeCredito))
      .Marca("transacoes", Presente(e.transacoes))
      .Declara("cobrancas", e.origensDasCobrancas)
      .Marca("arquivos", Presente(e.arquivos))
      .Declara("etapas", e.etapas)
      .Declara("liberacoes", e.liberacoes)
      .Declara("camposPersonalizados", e.camposPersonalizados)
      .Declara("envio.links", e.envio.links)
      .Declara("envio.impressao", e.envio.impressao)
      .Marca("envio.modelos", Presente(e.envio.modelos))
      .Marca("envio.mensagens", Presente(e.envio.mensagens))
      .Declara("descontos", e.descontos)
      .Declara("pedidos", e.pedidos)
      .Declara("recebimento", e.recebimento.lancaMovimento)
      .Declara("recebimento.travaCaixa", e.recebimento.travaCaixa)
      .Declara("notas", e.notas)
      .Declara("impressao.logo", e.impressao.logo)
      .Declara("impressao.linkPublico", e.impressao.linkPublico)
      .Declara("impressao.agenda", e.impressao.agenda)
      .Declara("painel.vendas", e.consultaDasVendas)
      .Declara("painel.grupo", e.grupoDeEmpresas);
  // The optional parts are declared too, so this has to run before LigaVendas moves them out of
  // the edition.
  const PartesDaEdicao& p = e.partes;
  l.Declara("parte.producao", p.producao)
      .Declara("parte.produtosRapidos", p.produtosRapidos)
      .Declara("parte.importacao", p.importacao)
      .Declara("parte.leituraIa", p.leituraIa)
      .Declara("parte.documentoPublico", p.documentoPublico)
      .Declara("parte.confirmacaoPublica", p.confirmacaoPublica)
      .Declara("parte.conviteDeAvaliacao", p.conviteDeAvaliacao)
      .Declara("parte.cobranca", p.cobranca)
      .Declara("parte.clientesSemComprar", p.clientesSemComprar)
      .Declara("parte.cobrancaAutomatica", p.cobrancaAutomatica);
  return l;
}

// Leaves out a part the edition did not set, so the list holds no empty function from it. The
// order of the calls is the order of the parts.
void Adiciona(std::vector<MontaParte>& partes, MontaParte parte) {
  if (parte) partes.push_back(std::move(parte));
}

}  // namespace

// Builds the hooks that lists of documents use to check permissions, find the operator's person
// and expand categories. The lambdas hold their clients by shared pointer, so the result may
// outlive the edition it came from. Hooks that need a client which is not there stay empty, so
// users of the result have to test them or pass them on as they are.
lista::Lista ListaDosClientes(
    ::pedido::TipoMovimentacao tipo, lista::Dialeto dialeto,
    std::shared_ptr<const grupousuario::Service> permissoes, models::TokenInterno tokenInterno,
    std::shared_ptr<PersonClient> pessoas, std::shared_ptr<ProductClient> produtos,
    std::function<absl::StatusOr<std::vector<std::string>>(const Context&, const ::Filter&)>
        origensDasCobrancas) {
  lista::Lista l;
  l.tipo = tipo;
  l.dialeto = dialeto;
  l.origens_das_cobrancas = std::move(origensDasCobrancas);
  l.tem_permissao = [permissoes, tokenInterno = std::move(tokenInterno)](const Context& ctx,
                                                                         std::string_view chave) {
    // Internal calls, known by the token, have every permission; the user's own permissions are
    // read only after that.
    if (models::IsInternalRequest(ctx, tokenInterno)) return true;
    return grupousuario::HasPermission(permissoes.get(), chave, models::GetAppContext(ctx));
  };

  if (Presente(pessoas)) {
    // One people list shared by the two hooks below; each keeps its own copy of the function, and
    // with it the client.
    person::ListaPessoas lista = [pessoas](const Context& c, const ::person::ListRequest& r) {
      return pessoas->List(c, r);
    };
    // The operator's person: the one linked to the user. The link travels
    // as a condition too, so a people list that reads only its filter
    // answers the same.
    l.pessoa_do_usuario = [lista](const Context& c,
                                  std::string_view user_id) -> absl::StatusOr<std::string> {
      // Without a user there is no linked person. Returning here avoids a search for people whose
      // user id is empty.
      if (user_id.empty()) return std::string();
      ::person::ListRequest r;
      r.add_users_ids(std::string(user_id));
      auto* cond = r.mutable_filter()->add_conditions();
      cond->set_field_name("usuarioId");
      cond->set_operator_(::EQUALS);
      cond->set_value(std::string(user_id));
      auto resp = lista(c, r);
      if (!resp.ok()) return resp.status();
      // No linked person is a normal answer, an empty id with an OK status; a failed search comes
      // back as an error. If several people are linked to the user, the first one listed is taken.
      if (resp->person_list().empty()) return std::string();
      return resp->person_list(0).id();
    };
    // The path to the person's id depends on where the list runs: the cloud reads it out of the
    // JSON column doc, the other dialect takes the plain field path.
    const std::string campo =
        dialeto == lista::Dialeto::kNuvem ? "doc -> 'pessoa' ->> 'id'" : "pessoa.id";
    l.filtro_tipo_pessoa = [lista, campo](const Context& c, ::Filter* f) {
      return person::ApplyFilter(c, lista, f, campo);
    };
  }

  if (Presente(produtos)) {
    // Turns categories into product ids with one request for each category. No categories means no
    // request and an empty result. An id that comes back for two categories appears twice.
    l.produtos_das_categorias = [produtos](const Context& c,
                                           const std::vector<std::string>& categorias)
        -> absl::StatusOr<std::vector<std::string>> {
      std::vector<std::string> ids;
      for (const auto& categoria : categorias) {
        ::produto::ListProdutoRequest r;
        r.set_categoriaid(categoria);
        r.set_include_variation_children(true);
        r.set_ignoresituacaopadrao(true);
        // The limit applies to each category, not to the whole result: three categories ask for up
        // to three times kProdutosPorCategoria products.
        r.mutable_filter()->set_limit(kProdutosPorCategoria);
        // A product list that reads only its filter finds the category too.
        auto* cond = r.mutable_filter()->add_conditions();
        cond->set_field_name("categoriaId");
        cond->set_operator_(::EQUALS);
        cond->set_value(categoria);
        auto resp = produtos->List(c, r);
        // One failed category fails the whole call, so a partial list of ids is never taken for a
        // complete one.
        if (!resp.ok()) return resp.status();
        for (const auto& p : resp->produtolist()) ids.push_back(p.id());
      }
      return ids;
    };
  }
  return l;
}

// What the terminal goes without, each with its reason. An entry belongs here only while the
// terminal really lacks the dependency; when one is added to the terminal, its entry should go.
NaoAqui NaoAquiNoTerminal() {
  return {
      {"permissaoRenumera", "o terminal não renumera documentos"},
      {"eventos", "o terminal não assina os eventos de outros serviços"},
      {"servicos", "o terminal não tem catálogo de serviços"},
      {"cadastrosDaOs", "o terminal não tem os cadastros de ordem de serviço"},
      {"tabelasDePreco", "as tabelas de preço cadastradas são mantidas pela nuvem"},
      {"cartasDeCredito", "as cartas de crédito são mantidas pela nuvem"},
      {"transacoes", "o terminal não tem as transações online do checkout"},
      {"cobrancas", "o terminal não tem as cobranças"},
      {"arquivos", "o terminal não guarda arquivos dos pedidos"},
      {"liberacoes", "o terminal não consulta liberações: libera quem tem a permissão"},
      {"camposPersonalizados", "o terminal não tem os campos personalizados da empresa"},
      {"envio.links", "o terminal não envia documentos aos clientes"},
      {"envio.impressao", "o terminal não envia documentos aos clientes"},
      {"envio.modelos", "o terminal não envia documentos aos clientes"},
      {"envio.mensagens", "o terminal não envia documentos aos clientes"},
      {"recebimento.travaCaixa", "no terminal só o próprio caixa lança nos seus caixas"},
      {"impressao.linkPublico", "o terminal não assina links públicos dos documentos"},
      {"impressao.agenda", "o terminal não tem agenda"},
      {"painel.vendas", "o terminal não tem a tabela relacional das vendas"},
      {"parte.leituraIa", "a importação do terminal já recusa a leitura pela IA"},
      {"parte.documentoPublico", "a página pública do documento é servida pela nuvem"},
      {"parte.confirmacaoPublica", "a confirmação pública de recebimento é servida pela nuvem"},
      {"parte.conviteDeAvaliacao", "o convite de avaliação é enviado pela nuvem"},
      {"parte.cobranca", "os links de pagamento são enviados pela nuvem"},
      {"parte.clientesSemComprar", "os clientes que pararam de comprar são avisados pela nuvem"},
      {"parte.cobrancaAutomatica", "a cobrança automática roda na nuvem"},
  };
}

// The reasons for the cloud. The sales panel is listed only when the host does not run on
// Postgres, because the relational sales table exists only there.
NaoAqui NaoAquiNaNuvem(bool sobrePostgres) {
  NaoAqui n = {
      {"camposPersonalizados", "os campos personalizados não estão montados na nuvem"},
      {"impressao.agenda", "a agenda não está montada na nuvem"},
      {"parte.producao", "a nuvem não tem o cadastro de impressoras de produção"},
  };
  if (!sobrePostgres)
    n["painel.vendas"] = "o host sobre SQLite não tem a tabela relacional das vendas";
  return n;
}

// Gives the same declarations LigaVendas checks, but without calling Confere, so they can be
// listed for an edition that would be refused. Call it before moving the edition into LigaVendas.
std::vector<Ligacao::Item> ItensDaLigacao(const EdicaoDasVendas& e, const NaoAqui& naoAqui) {
  return Declaracoes(e, naoAqui).Itens();
}

// Takes the edition by value because the optional parts are moved out of it; a caller that passes
// a copy keeps its own.
absl::StatusOr<Dependencias> LigaVendas(EdicaoDasVendas e, const NaoAqui& naoAqui) {
  // Checked before anything is built or moved, so a refused edition returns just the status.
  if (auto st = Declaracoes(e, naoAqui).Confere(); !st.ok()) return st;

  Dependencias d;
  d.Type = e.tipo;
  // Copied and not moved, since several of these are read again below: the token, the payables,
  // the receivables, the people and the products. A client that is null stays null in the result.
  d.configuracao = e.configuracao;
  d.permissoes = e.permissoes;
  d.tokenInterno = e.tokenInterno;
  d.barramento = e.barramento;
  d.tempoReal = e.tempoReal;
  d.enderecos = e.enderecos;
  d.webhooks = e.webhooks;
  d.permissaoRenumera = e.permissaoRenumera;
  d.eventos = e.eventos;
  d.personClient = e.pessoas;
  d.cadastroDePessoas = e.cadastroDePessoas;
  d.productClient = e.produtos;
  d.servicoClient = e.servicos;
  d.paymentMethodClient = e.formasDePagamento;
  d.sequencialClient = e.sequencias;
  d.cadastrosDaOsClient = e.cadastrosDaOs;
  d.contasReceberClient = e.contasReceber;
  d.contasPagarClient = e.contasPagar;
  d.tabelasDePreco = e.tabelasDePreco;
  d.cartasDeCredito = e.cartasDeCredito;
  d.transacoes = e.transacoes;
  d.fileManagerClient = e.arquivos;
  // The one client that gets a replacement, so that the write steps below always receive a stages
  // client. The declaration above has already seen the edition's own value.
  d.etapas = e.etapas ? e.etapas : std::make_shared<SemEtapasClient>();
  d.liberacoes = e.liberacoes;
  d.camposPersonalizados = e.camposPersonalizados;
  d.envio = e.envio;

  // The write steps: the optical checks and lab stages, the commission
  // payables' cancellation, then the automatic discounts and the coupon in
  // front of them.
  d.etapasDaEscrita = EtapasComOtica(e.configuracao, d.etapas, nullptr);
  // Each call wraps the chain built so far, so the last one added is the outermost: discounts
  // around commissions around the optical steps. Swapping the calls changes the order in which a
  // write goes through them.
  d.etapasDaEscrita = EtapasComComissoes(e.contasPagar, d.etapasDaEscrita);
  DependenciasDosDescontos descontos;
  descontos.descontos = e.descontos;
  descontos.pedidos = e.pedidos;
  descontos.tokenInterno = e.tokenInterno;
  d.etapasDaEscrita = EtapasComDescontos(std::move(descontos), d.etapasDaEscrita);

  // Every list of documents, and the service's other reads of many (the
  // repurchase agenda), with the seller visibility of the operator.
  const lista::Lista l =
      ListaDosClientes(static_cast<::pedido::TipoMovimentacao>(e.tipo), e.dialeto, e.permissoes,
                       e.tokenInterno, e.pessoas, e.produtos, e.origensDasCobrancas);
  // The till has its own search; any other dialect goes through OnBeforeList. Each hook holds its
  // own copy of the list settings, because the local one ends with this function.
  if (e.dialeto == lista::Dialeto::kCaixa) {
    d.antesDaLista = [l](Context& ctx, ::pedido::ListPedidoRequest& r) {
      return lista::BuscaDoCaixa(l, ctx, r);
    };
  } else {
    d.antesDaLista = [l](Context& ctx, ::pedido::ListPedidoRequest& r) {
      return lista::OnBeforeList(l, ctx, r);
    };
  }
  // The same seller visibility as the lists, for reads that have only a filter and no list
  // request.
  d.visibilidadeDoVendedor = [l](const Context& ctx, ::Filter* f) {
    return lista::FiltraVisibilidade(l, ctx, f);
  };

  // The parts. Stages and the repurchase agenda first: the parts after them
  // replace the refusals they answer where an edition has no page of its own.
  PartesDaEdicao& p = e.partes;
  // Always present, as it does not depend on the edition.
  d.partes.push_back(ParteDoRelacionamento());
  Adiciona(d.partes, std::move(p.documentoPublico));
  Adiciona(d.partes, std::move(p.confirmacaoPublica));
  Adiciona(d.partes, std::move(p.conviteDeAvaliacao));
  // The notes part exists only with an integration to issue them.
  if (e.notas != nullptr) {
    NotasDoPedido notas;
    notas.integracao = e.notas;
    // The receivables brought to the issued note's duplicatas.
    if (e.contasReceber != nullptr) {
      // The hook holds the receivables client itself, so it stays valid after the edition is gone.
      // It needs only the amounts, and ignores the documents it is given. Without receivables the
      // hook stays empty.
      notas.acertaContasDaNota = [receber = e.contasReceber](
                                     const Context& ctx,
                                     const std::map<std::string, double>& valores,
                                     const std::vector<::pedido::Pedido>&) {
        return AcertaContasDaNota(*receber, ctx, valores);
      };
    }
    d.partes.push_back(ParteDeNotas(std::move(notas)));
  }
  // Receipts, printing, reports and panels are added in every edition; what an edition lacks
  // reaches them as an empty option.
  d.partes.push_back(ParteDeRecebimento(e.recebimento));
  Adiciona(d.partes, std::move(p.producao));
  Adiciona(d.partes, std::move(p.produtosRapidos));
  d.partes.push_back(ParteDeImpressao(e.impressao));
  relatorio::OpcoesDosRelatorios relatorios;
  relatorios.logo = e.impressao.logo;
  // The same category lookup the lists use, empty when there is no product client.
  relatorios.produtosDasCategorias = l.produtos_das_categorias;
  d.partes.push_back(relatorio::ParteDeRelatorios(std::move(relatorios)));
  painel::OpcoesDosPaineis paineis;
  paineis.grupo = e.grupoDeEmpresas;
  paineis.vendas = e.consultaDasVendas;
  d.partes.push_back(painel::ParteDosPaineis(std::move(paineis)));
  // These go in last and keep their order; the ones the edition did not set are skipped.
  Adiciona(d.partes, std::move(p.importacao));
  Adiciona(d.partes, std::move(p.leituraIa));
  Adiciona(d.partes, std::move(p.cobranca));
  Adiciona(d.partes, std::move(p.clientesSemComprar));
  Adiciona(d.partes, std::move(p.cobrancaAutomatica));
  return d;
}

}  // namespace dv::pedido
