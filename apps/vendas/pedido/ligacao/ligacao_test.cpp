// The sales service's wiring: every dependency it declares is given or left
// out by the edition with its reason (each edition's list pinned), and what
// it builds from what it is given — the automatic discounts, the optical
// checks and the commissions' cancellation among the write steps, the list
// hook over the edition's people and products, the reports and dashboards
// among the parts.
#include "apps/vendas/pedido/ligacao/ligacao.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "api/method_table.h"
#include "apps/vendas/pedido/calculos.h"
#include "models/app_context.h"
#include "validation/validation.h"

namespace dv::pedido {
namespace {

// Collects the names into a set, so the comparisons below depend on which dependencies are listed
// and not on the order the wiring declares them in.
std::set<std::string> Nomes(const std::vector<Ligacao::Item>& itens) {
  std::set<std::string> out;
  for (const auto& i : itens) out.insert(i.nome);
  return out;
}

// Every declared dependency with a reason: what an edition that gives nothing
// would have to say.
NaoAqui TudoAusente() {
  // The names come from the wiring's own listing of an edition that gives nothing, so a newly
  // declared dependency gets its entry here without an edit. The text "motivo" only has to be
  // non-empty to count as a reason.
  NaoAqui n;
  for (const auto& nome : Nomes(ItensDaLigacao(EdicaoDasVendas{}, {}))) n[nome] = "motivo";
  return n;
}

// Each case starts from a set of reasons the wiring accepts in full and disturbs one entry, so the
// expected message can name exactly one fault. The messages are compared whole: changing their
// wording in the wiring means changing them here.
TEST(LigaVendasTest, EveryDependencyIsGivenOrLeftOutWithItsReason) {
  struct Caso {
    const char* nome;
    std::function<void(EdicaoDasVendas&, NaoAqui&)> prepara;
    const char* erro;  // nullptr: it builds
  } casos[] = {
      {"everything left out with a reason", [](EdicaoDasVendas&, NaoAqui&) {}, nullptr},
      {"a slot neither given nor left out is named",
       [](EdicaoDasVendas&, NaoAqui& n) { n.erase("parte.cobranca"); },
       "ligação de Vendas: sem valor e sem motivo de ausência: parte.cobranca"},
      {"an empty reason is no reason", [](EdicaoDasVendas&, NaoAqui& n) { n["notas"] = ""; },
       "ligação de Vendas: sem valor e sem motivo de ausência: notas"},
      {"a null object is no client",
       [](EdicaoDasVendas& e, NaoAqui& n) {
         // The pointer is set, yet the object behind it is the null object, so the wiring must
         // still count the slot as empty. With its reason erased, that has to fail just like a
         // missing pointer.
         e.produtos = std::make_shared<SemProductClient>();
         n.erase("produtos");
       },
       "ligação de Vendas: sem valor e sem motivo de ausência: produtos"},
      {"a reason for what is given",
       [](EdicaoDasVendas& e, NaoAqui&) {
         // The reason from TudoAusente stays in place while the slot is filled, and this
         // contradiction is what the case checks.
         e.configuracao = [](const Context&) { return ::config::Config(); };
       },
       "ligação de Vendas: ausências que não cabem: configuracao (ligada e dada como ausente)"},
      {"a reason for what the service does not declare",
       [](EdicaoDasVendas&, NaoAqui& n) { n["parte.inexistente"] = "x"; },
       "ligação de Vendas: ausências que não cabem: parte.inexistente (não declarada)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // A fresh edition and fresh reasons for each case: the edition is moved into LigaVendas, and a
    // change left over from one case would blur the next one's message.
    EdicaoDasVendas e;
    NaoAqui n = TudoAusente();
    c.prepara(e, n);
    auto d = LigaVendas(std::move(e), n);
    if (c.erro == nullptr) {
      EXPECT_TRUE(d.ok()) << d.status();
    } else {
      // A wiring that wrongly succeeds is caught here too, since its status code would be OK and
      // not kFailedPrecondition.
      EXPECT_EQ(d.status().code(), absl::StatusCode::kFailedPrecondition);
      EXPECT_EQ(d.status().message(), c.erro);
    }
  }
}

// Each edition leaves out only what it names with a reason; the rest it
// must give. A dependency the service starts to declare fails here until
// both editions decide about it.
TEST(LigaVendasTest, EachEditionsAbsencesAreReasons) {
  // The names that all three cases below must give. They are written out by hand, not derived from
  // the reasons, so that dropping or adding a reason in an edition shows up as a difference.
  const std::set<std::string> comuns = {"configuracao",    "permissoes",        "tokenInterno",
                                        "barramento",      "tempoReal",         "enderecos",
                                        "webhooks",        "pessoas",           "cadastroDePessoas",
                                        "produtos",        "formasDePagamento", "sequencias",
                                        "contasReceber",   "contasPagar",       "etapas",
                                        "descontos",       "pedidos",           "recebimento",
                                        "notas",           "impressao.logo",    "painel.grupo",
                                        "parte.importacao"};
  // Takes the extras by value and returns them merged with the common names; the sets it is called
  // with stay as they were.
  auto mais = [&](std::set<std::string> extras) {
    extras.insert(comuns.begin(), comuns.end());
    return extras;
  };
  const std::set<std::string> daNuvem = {"permissaoRenumera",
                                         "eventos",
                                         "servicos",
                                         "cadastrosDaOs",
                                         "envio.links",
                                         "envio.impressao",
                                         "envio.modelos",
                                         "envio.mensagens",
                                         "recebimento.travaCaixa",
                                         "impressao.linkPublico",
                                         "parte.leituraIa",
                                         "parte.documentoPublico",
                                         "parte.confirmacaoPublica",
                                         "parte.conviteDeAvaliacao",
                                         "parte.cobranca",
                                         "parte.clientesSemComprar",
                                         "parte.cobrancaAutomatica",
                                         "tabelasDePreco",
                                         "cartasDeCredito",
                                         "transacoes",
                                         "cobrancas",
                                         "arquivos",
                                         "liberacoes",
                                         "parte.produtosRapidos"};
  // Both cloud forms start from the same names. Only PostgreSQL adds painel.vendas, because the
  // dashboards' statements need the relational sales table that the SQLite file lacks.
  std::set<std::string> nuvemSobreSqlite = mais(daNuvem);
  std::set<std::string> nuvemSobrePostgres = mais(daNuvem);
  nuvemSobrePostgres.insert("painel.vendas");
  struct Caso {
    const char* edicao;
    NaoAqui naoAqui;
    std::set<std::string> dadas;  // what the edition must give
  } casos[] = {
      {"terminal", NaoAquiNoTerminal(), mais({"parte.producao", "parte.produtosRapidos"})},
      {"cloud on PostgreSQL", NaoAquiNaNuvem(true), nuvemSobrePostgres},
      {"cloud on SQLite", NaoAquiNaNuvem(false), nuvemSobreSqlite},
  };
  // Every name the wiring knows, used further down to catch a reason that outlived its dependency.
  const std::set<std::string> declaradas = Nomes(ItensDaLigacao(EdicaoDasVendas{}, {}));
  for (const auto& c : casos) {
    SCOPED_TRACE(c.edicao);
    std::set<std::string> dadas;
    // The edition passed in is empty, so no item counts as given. An item with an empty reason is
    // therefore one the real edition has to provide.
    for (const auto& i : ItensDaLigacao(EdicaoDasVendas{}, c.naoAqui)) {
      if (i.motivo.empty()) dadas.insert(i.nome);
    }
    // Set equality fails in both directions: a dependency nobody decided about appears as an extra
    // name, and one newly excused with a reason appears as a missing name.
    EXPECT_EQ(dadas, c.dadas);
    // The loop above walks the declared names and cannot see a reason for an undeclared one, so
    // the reasons are walked as well.
    for (const auto& [nome, motivo] : c.naoAqui) {
      EXPECT_TRUE(declaradas.contains(nome)) << nome;
      EXPECT_FALSE(motivo.empty()) << nome;
    }
  }
}

// ---- what the wiring builds ----

class Promocao final : public DescontoClient {
 public:
  // Answers each request with the same promotion, 10 percent on all lines, without looking at the
  // document. The total the test checks then shows whether the wiring connected the discount step
  // to this client.
  absl::StatusOr<::desconto::GetDescontoResponse> GetDesconto(
      const Context&, const ::desconto::GetDescontoRequest&) const override {
    ::desconto::GetDescontoResponse r;
    r.mutable_desconto_elegivel()->set_id("promo");
    r.mutable_desconto_elegivel()->set_todos_os_itens(true);
    r.mutable_desconto_elegivel()->set_percentual_desconto(10);
    return r;
  }
  // The coupon calls answer with default messages; the test puts no coupon on its document.
  absl::StatusOr<::desconto::ValidateCouponResponse> ValidateCoupon(
      const Context&, const ::desconto::ValidateCouponRequest&) const override {
    return ::desconto::ValidateCouponResponse();
  }
  absl::StatusOr<::desconto::UseCouponResponse> UseCoupon(
      const Context&, const ::desconto::UseCouponRequest&) const override {
    return ::desconto::UseCouponResponse();
  }
  absl::StatusOr<::desconto::ReleaseCouponResponse> ReleaseCoupon(
      const Context&, const ::desconto::ReleaseCouponRequest&) const override {
    return ::desconto::ReleaseCouponResponse();
  }
};

// People: the seller "v1" is linked to the user "u-ana"; every list is kept.
class Pessoas final : public PersonClient {
 public:
  // Requests in the order they arrived, so the test can check how many lookups were made and for
  // which user.
  std::vector<::person::ListRequest> pedidos;
  absl::StatusOr<::person::ListResponse> List(const Context&,
                                              const ::person::ListRequest& req) override {
    pedidos.push_back(req);
    ::person::ListResponse r;
    // Only an exact usuarioId condition for "u-ana" yields a person. Another user gets an empty
    // list, which is how the test plays an operator with no person linked.
    for (const auto& c : req.filter().conditions()) {
      if (c.field_name() == "usuarioId" && c.value() == "u-ana") r.add_person_list()->set_id("v1");
    }
    return r;
  }
  absl::StatusOr<::person::GetResponse> Get(const Context&, const ::person::GetRequest&) override {
    return ::person::GetResponse();
  }
};

// Payables: every cancellation asked for is kept.
class Pagar final : public SemContasPagar {
 public:
  // Only Cancelar is overridden; the other calls keep the behaviour of the base class. The test
  // reads this list to see which document and which reason reached the payables.
  std::vector<::contas::CancelarRequest> cancelamentos;
  absl::StatusOr<::contas::CancelarResponse> Cancelar(const Context&,
                                                      const ::contas::CancelarRequest& r) override {
    cancelamentos.push_back(r);
    return ::contas::CancelarResponse();
  }
};

// Builds the context of a call made by this user in "org1". The organization goes in twice, under
// the plain "org" key and inside the application context; the user id is what the seller
// visibility looks people up by.
Context Operador(const std::string& user) {
  models::AppContext a;
  a.OrgId = "org1";
  a.UserId = user;
  a.Source.value = "web";
  return Context()
      .WithValue(std::string("org"), std::string("org1"))
      .WithValue(std::string(models::kAppContextKey), a);
}

// Writes each condition as field=value in filter order, leaving the operator out, so a comparison
// pins both the conditions and their sequence.
std::vector<std::string> Condicoes(const ::Filter& f) {
  std::vector<std::string> out;
  for (const auto& c : f.conditions()) out.push_back(c.field_name() + "=" + c.value());
  return out;
}

// Wires an edition with four clients given and the rest left out with reasons, then runs the built
// steps one by one and checks what each client received.
TEST(LigaVendasTest, SharedWriteStepsListHookAndParts) {
  EdicaoDasVendas e;
  e.dialeto = lista::Dialeto::kNuvem;
  e.descontos = std::make_shared<Promocao>();
  // The test keeps its own typed pointer to this client, and to the payables below, because the
  // edition is moved away and the recorded calls are read afterwards.
  auto pessoas = std::make_shared<Pessoas>();
  e.pessoas = pessoas;
  e.permissoes = std::make_shared<grupousuario::Service>();
  auto pagar = std::make_shared<Pagar>();
  e.contasPagar = pagar;
  NaoAqui n = TudoAusente();
  // A given dependency may not keep its reason, or the wiring refuses it as both present and
  // absent, so the four reasons are dropped.
  for (const char* dada : {"descontos", "pessoas", "permissoes", "contasPagar"}) n.erase(dada);
  auto d = LigaVendas(std::move(e), n);
  ASSERT_TRUE(d.ok()) << d.status();

  // A 10 % promotion on 3 × 10.
  ::pedido::Pedido venda;
  venda.set_tipo("ped");
  venda.set_situacao("PENDENTE");
  auto* linha = venda.add_produtos();
  linha->set_id("l1");
  linha->set_produtoid("p1");
  linha->set_quantidade(3);
  linha->set_valorunitario(10);
  // The line totals come first because the document's total builds on them: 3 × 10 gives 30, and
  // the promotion then takes 10 percent off, leaving 27.
  RecalculaTotaisDasLinhas(&venda);
  CalculaTotalPedido(&venda);
  ASSERT_TRUE(d->etapasDaEscrita->AplicaDescontoAutomatico(Operador("u"), venda).ok());
  EXPECT_DOUBLE_EQ(venda.valortotal(), 27);
  EXPECT_EQ(venda.descontoaplicado().descontoid(), "promo");

  // An occurrence paid by nobody the shop knows, at a negative cost.
  ::pedido::Pedido otica;
  auto* ocorrencia = otica.mutable_otica()->add_ocorrencias();
  ocorrencia->set_responsavel("VIZINHO");
  ocorrencia->set_custo(-5);
  auto v = validation::Validation::NewWithContext(Operador("u"));
  // The returned status tells only whether the check could run. What it found is collected in v,
  // which is why an OK status and two errors are expected together.
  ASSERT_TRUE(d->etapasDaEscrita->ValidaOtica(Operador("u"), v, otica, nullptr).ok());
  EXPECT_EQ(v.GetErrors(),
            (std::vector<std::string>{"Quem arca com a ocorrência é inválido: VIZINHO.",
                                      "O custo da ocorrência não pode ser negativo."}));

  // A deleted document's commission payables are cancelled with the reason.
  ::pedido::Pedido excluido;
  excluido.set_id("v9");
  excluido.set_tipo("ped");
  ASSERT_TRUE(
      d->etapasDaEscrita->EstornaContasPagarComissoes(Operador("u"), excluido, "EXCLUIDO").ok());
  // Exactly one cancellation is expected, carrying the document's id as its origin and the reason
  // word unchanged.
  ASSERT_EQ(pagar->cancelamentos.size(), 1u);
  EXPECT_EQ(pagar->cancelamentos[0].origem_id(), "v9");
  EXPECT_EQ(pagar->cancelamentos[0].motivo(), "EXCLUIDO");

  // The cloud's list: the typed fields and the default kind, then the
  // operator's own documents through the person linked to the user.
  ::pedido::ListPedidoRequest r;
  // The request's typed source must come out as the condition origem=pdv, placed after the default
  // kind and before the seller restriction.
  r.set_source("pdv");
  Context ctx = Operador("u-ana");
  ASSERT_TRUE(d->antesDaLista(ctx, r).ok());
  EXPECT_EQ(Condicoes(r.filter()),
            (std::vector<std::string>{"tipo=ped", "origem=pdv", "doc -> 'vendedor' ->> 'id'=v1"}));
  // One lookup per list call, with the operator's user id also sent in the users_ids field and not
  // only as a filter condition.
  ASSERT_EQ(pessoas->pedidos.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(pessoas->pedidos[0].users_ids().begin(),
                                     pessoas->pedidos[0].users_ids().end()),
            std::vector<std::string>{"u-ana"});
  // The repurchase agenda's reads: the same restriction; nobody linked sees none.
  ::Filter agenda;
  // The filter must gain a condition even when the lookup finds nobody: left untouched, it would
  // not restrict anything.
  ASSERT_TRUE(d->visibilidadeDoVendedor(Operador("u-sem-pessoa"), &agenda).ok());
  EXPECT_EQ(Condicoes(agenda), std::vector<std::string>{"id="});

  // The reports, exports and dashboards among the operations the parts serve.
  auto s = Service::New(*std::move(d));
  api::MethodTable t;
  ASSERT_TRUE(s->RegistraOperacoesDasPartes(t, "/pedido.PedidoService/").ok());
  for (const char* op : {"Report", "Export", "Dashboard", "ResumoVendasPorVendedor",
                         "SetAcompanhamento", "AddPayment", "Print"}) {
    // Find gives null for a name that was not registered, so each operation is looked up by its
    // full path and reported by its short name.
    EXPECT_NE(t.Find(std::string("/pedido.PedidoService/") + op), nullptr) << op;
  }
}

}  // namespace
}  // namespace dv::pedido
