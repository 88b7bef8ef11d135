// The cloud registration of the sales service, built and run without the
// cloud: its record, its before- and after-start steps, the subscriptions,
// the jobs, the migrations over a recording connection and the catalogue.
#include "apps/vendas/pedido/nuvem/nuvem.h"

#include <gtest/gtest.h>

#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "apps/filter/filter.h"
#include "apps/vendas/pedido/eventos.h"
#include "apps/vendas/pedido/nuvem/permissoes_catalogo.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "router/router.h"

namespace dv::pedido {
namespace {

// The bus's provider, keeping each subscription's handler to call it.
struct ProvedorGravador : eventbus::EventProvider {
  // Keeps the order of subscription, which the map below loses because it sorts by event name.
  std::vector<std::string> assinaturas;  // "event subscriber"
  // Holds one handler for each event, so a second subscriber to the same event would replace the
  // first. The registration's events are all different, so none is lost here.
  std::map<std::string, eventbus::Handler> handlers;
  // Published messages are dropped; the tests call the kept handlers directly.
  absl::Status Publish(const Context&, const std::string&, const eventbus::Payload&,
                       std::shared_ptr<const eventbus::Attributes>) override {
    return absl::OkStatus();
  }
  absl::Status Subscribe(const std::string& event, const std::string& subscriber,
                         eventbus::Handler handler) override {
    assinaturas.push_back(event + " " + subscriber);
    handlers[event] = std::move(handler);
    return absl::OkStatus();
  }
};

// The database statements a migration sends, with a version to answer.
struct ConexaoGravada : ConexaoDaNuvem {
  // This default does not contain "cockroach", so the migrations go ahead unless a test changes
  // it.
  std::string versao = "PostgreSQL 16.2 on x86_64-pc-linux-gnu";
  std::vector<std::string> sql;
  std::vector<std::string> indices;  // "table name|short|columns|predicate"
  // A default-constructed status is OK, so ALTER fails only after a test puts an error here.
  absl::Status falha_no_alter;
  absl::Status Executa(const std::string& s) override {
    // Recorded before the failure is decided, so a statement that fails is in the list too.
    sql.push_back(s);
    // Only ALTER can fail: the CREATE FUNCTION sent before it passes, and the error comes from the
    // migration's second step.
    if (absl::StartsWith(s, "ALTER") && !falha_no_alter.ok()) return falha_no_alter;
    return absl::OkStatus();
  }
  absl::StatusOr<std::string> Versao() override { return versao; }
  absl::Status CriaIndiceConcorrente(const std::string& tabela, const IndiceDaNuvem& i) override {
    // Flattened to one text so that a single comparison covers the table and the four fields of
    // the index.
    indices.push_back(tabela + " " + i.nome + "|" + i.curto + "|" + i.colunas + "|" + i.predicado);
    return absl::OkStatus();
  }
};

// An unmarked line ties a further RPC to a code that a marked line names: 16 adds AddProduct to
// vendas.orcamento.cria, named in 2. The leading number is not compared with the catalogue; it
// labels failures, so it has to be kept in step by hand when a record is inserted.
constexpr char kCatalogoEsperado[] = R"(
1 vendas.orcamento.consulta /pedido.PedidoService/List N
2 vendas.orcamento.cria /pedido.PedidoService/Create N
3 vendas.orcamento.exclui /pedido.PedidoService/Delete N
4 vendas.orcamento.altera /pedido.PedidoService/Update N
5 vendas.orcamento.altera_travado - N
6 vendas.orcamento.relatorio /pedido.PedidoService/Report N
7 vendas.orcamento.envia_por_email /pedido.PedidoService/SendByEmail N
8 vendas.orcamento.escolhe_vendedor - N
9 vendas.orcamento.desconto - N
10 vendas.orcamento.exclui_item /pedido.PedidoService/DeleteProduct N
11 vendas.orcamento.altera_item /pedido.PedidoService/UpdateProduct N
12 vendas.orcamento.todos_usuarios - N
13 vendas.orcamento.renumera /pedido.PedidoService/Renumber N
14 vendas.orcamento.ai.le_documento QuotesService/LeDocumentoIa N
15 vendas.orcamento.dashboard QuotesService/Dashboard N
16 vendas.orcamento.cria /pedido.PedidoService/AddProduct 
17 vendas.orcamento.cria /pedido.PedidoService/AddService 
18 vendas.orcamento.cria /pedido.PedidoService/Clone 
19 vendas.orcamento.cria QuotesService/CreateValidated 
20 vendas.orcamento.altera /pedido.PedidoService/AddProduct 
21 vendas.orcamento.altera /pedido.PedidoService/AddService 
22 vendas.orcamento.exclui_item /pedido.PedidoService/DeleteService 
23 vendas.orcamento.altera_item /pedido.PedidoService/UpdateService 
24 vendas.orcamento.consulta /pedido.PedidoService/DfeDanfe 
25 vendas.orcamento.altera /pedido.PedidoService/SetAcompanhamento 
26 vendas.dashboard.consulta /pedido.PedidoService/Dashboard N
27 vendas.pedido.consulta /pedido.PedidoService/List N
28 vendas.pedido.cria /pedido.PedidoService/Create N
29 vendas.pedido.exclui /pedido.PedidoService/Delete N
30 vendas.pedido.altera /pedido.PedidoService/Update N
31 vendas.pedido.altera_fechado - N
32 vendas.pedido.altera_travado - N
33 vendas.pedido.cancela /pedido.PedidoService/Cancel N
34 vendas.pedido.acompanhamento /pedido.PedidoService/SetAcompanhamento N
35 vendas.pedido.pagamento_online_consulta - N
36 vendas.pedido.imprime /pedido.PedidoService/Print N
37 vendas.pedido.gera_nfe /pedido.PedidoService/EnviaNFe N
38 vendas.pedido.relatorio /pedido.PedidoService/Report N
39 vendas.pedido.importacao /pedido.PedidoService/Import N
40 vendas.pedido.exportacao /pedido.PedidoService/Export N
41 vendas.pedido.envia_por_email /pedido.PedidoService/SendByEmail N
42 vendas.pedido.pagamento /pedido.PedidoService/AddPayment N
43 vendas.pedido.cancela_pagamento /pedido.PedidoService/CancelPayment N
44 vendas.pedido.escolhe_vendedor - N
45 vendas.pedido.desconto - N
46 vendas.pedido.desconto_libera - N
47 vendas.pedido.acrescimo - N
48 vendas.pedido.exclui_item /pedido.PedidoService/DeleteProduct N
49 vendas.pedido.altera_item /pedido.PedidoService/UpdateProduct N
50 vendas.pedido.todos_usuarios - N
51 vendas.pedido.ve_comissao - N
52 vendas.pedido.renumera /pedido.PedidoService/Renumber N
53 vendas.pedido.ai.le_documento /pedido.PedidoService/LeDocumentoIa N
54 vendas.pedido.consulta /pedido.PedidoService/ListRepurchases N
55 vendas.pedido.altera /pedido.PedidoService/SendRepurchaseReminder N
56 vendas.pedido.altera /pedido.PedidoService/DismissRepurchaseReminder N
57 vendas.pedido.altera /pedido.PedidoService/PostponeRepurchaseReminder N
58 vendas.pedido.altera /pedido.PedidoService/ReactivateRepurchaseReminder N
59 vendas.pedido.consulta /pedido.PedidoService/PreviewRepurchaseReminder N
60 vendas.pedido.consulta /pedido.PedidoService/SuggestRepurchaseDays 
61 vendas.pedido.consulta /pedido.PedidoService/SimulaClienteSemComprar 
62 vendas.pedido.cria /pedido.PedidoService/AddProduct 
63 vendas.pedido.cria /pedido.PedidoService/AddService 
64 vendas.pedido.cria /pedido.PedidoService/Clone 
65 vendas.pedido.altera /pedido.PedidoService/AddProduct 
66 vendas.pedido.altera /pedido.PedidoService/AddService 
67 vendas.pedido.exclui_item /pedido.PedidoService/DeleteService 
68 vendas.pedido.altera_item /pedido.PedidoService/UpdateService 
69 vendas.pedido.consulta /pedido.PedidoService/DfeDanfe 
70 vendas.pedido.consulta /pedido.PedidoService/ListPendingApproval 
71 vendas.pedido.cancela_pagamento /pedido.PedidoService/DeletePayment 
72 vendas.pedido.altera /pedido.PedidoService/SetAcompanhamento 
73 vendas.os.cria /ordemservico.OrdemServicoService/Create N
74 vendas.os.exclui /ordemservico.OrdemServicoService/Delete N
75 vendas.os.altera /ordemservico.OrdemServicoService/Update N
76 vendas.os.altera_fechado - N
77 vendas.os.altera_travado - N
78 vendas.os.cancela /ordemservico.OrdemServicoService/Cancel N
79 vendas.os.imprime OrdemServicoService/Print N
80 vendas.os.gera_nfe /ordemservico.OrdemServicoService/EnviaNFe N
81 vendas.os.relatorio /ordemservico.OrdemServicoService/Report N
82 vendas.os.envia_por_email /ordemservico.OrdemServicoService/SendByEmail N
83 vendas.os.pagamento /ordemservico.OrdemServicoService/AddPayment N
84 vendas.os.cancela_pagamento /ordemservico.OrdemServicoService/CancelPayment N
85 vendas.os.escolhe_vendedor - N
86 vendas.os.desconto - N
87 vendas.os.exclui_item /ordemservico.OrdemServicoService/DeleteProduct N
88 vendas.os.altera_item /ordemservico.OrdemServicoService/UpdateProduct N
89 vendas.os.todos_usuarios - N
90 vendas.os.todos_tecnicos - N
91 vendas.os.renumera /ordemservico.OrdemServicoService/Renumber N
92 vendas.os.ai.le_documento OrdemServicoService/LeDocumentoIa N
93 vendas.os.cria OrdemServicoService/CreateValidated 
94 vendas.pedido.pagamento /checkout.TransactionService/CheckoutPix 
95 vendas.pedido.pagamento /checkout.TransactionService/CheckoutBoleto 
96 vendas.pedido.pagamento /checkout.TransactionService/CheckoutCard 
97 vendas.pedido.pagamento /checkout.TransactionService/Sync 
98 vendas.pedido.pagamento /checkout.TransactionService/Cancel 
99 vendas.os.pagamento /checkout.TransactionService/CheckoutPix 
100 vendas.os.pagamento /checkout.TransactionService/CheckoutBoleto 
101 vendas.os.pagamento /checkout.TransactionService/CheckoutCard 
102 vendas.os.pagamento /checkout.TransactionService/Sync 
103 vendas.os.pagamento /checkout.TransactionService/Cancel
)";

TEST(CatalogoDePermissoes, HoldsTheRecordsInOrder) {
  // Record number, code, RPC ("-" for none), "N" for a named record: the
  // catalogue's list as the sales documents' permissions are numbered.
  std::vector<std::vector<std::string>> esperado;
  // SkipEmpty drops the blank pieces made by the line breaks at both ends of the raw text.
  for (absl::string_view linha : absl::StrSplit(kCatalogoEsperado, '\n', absl::SkipEmpty())) {
    esperado.push_back(absl::StrSplit(linha, ' ', absl::SkipEmpty()));
  }
  const auto catalogo = CatalogoDePermissoes();
  // Both sizes are asserted, not merely expected, because the loop reads the two lists with the
  // same index.
  ASSERT_EQ(catalogo.size(), 103u);
  ASSERT_EQ(esperado.size(), 103u);
  for (size_t i = 0; i < catalogo.size(); ++i) {
    const auto& p = catalogo[i];
    const auto& e = esperado[i];
    // Puts the record number from the expected list in any failure message.
    SCOPED_TRACE(e[0]);
    EXPECT_EQ(p.code(), e[1]);
    // "-" stands for a record without an RPC, whose resource is empty.
    EXPECT_EQ(p.resource(), e[2] == "-" ? "" : e[2]);
    // The size is tested before e[3] is read, since an unmarked line splits into three parts.
    // Record 15 has four parts and counts as named; record 16 has three and does not.
    const bool nomeado = e.size() > 3 && e[3] == "N";
    // Name, description and group go together: a record has all three or none of them.
    EXPECT_EQ(!p.name().empty(), nomeado);
    EXPECT_EQ(!p.description().empty(), nomeado);
    EXPECT_EQ(p.groupname().empty(), !nomeado);
    EXPECT_FALSE(p.check());
  }
  // Takes the record number, which starts at 1, so nome(46) reads catalogo[45]. The direct lookups
  // below count from 0.
  auto nome = [&](int n) { return catalogo[n - 1].name() + " / " + catalogo[n - 1].description(); };
  EXPECT_EQ(catalogo[0].groupname(), "Vendas/Orçamento");
  // Index 25 is record 26, the one dashboard record between the quotes and the sales.
  EXPECT_EQ(catalogo[25].groupname(), "Vendas/Dashboard");
  EXPECT_EQ(catalogo[58].groupname(), "Vendas/Pedido");
  EXPECT_EQ(catalogo[91].groupname(), "Vendas/OS");
  EXPECT_EQ(
      nome(46),
      "Libera desconto acima do limite / Aplica desconto acima do limite do vendedor e libera "
      "esse desconto para outros usuários. Quando a variação de preço pede liberação, vale "
      "também para o preço fora da variação");
  EXPECT_EQ(
      nome(90),
      "Ver Todas as OS de responsáveis técnicos / Se tem acesso a todas as OS dos responsáveis "
      "técnicos, se desmarcado, só terá acesso as OS em que ele é o responsável técnico");
}

// Holds the far end of each dependency, so a test can run the registration's steps and then look
// at what they left in the registries, the bus and the connection.
class RegistroDaNuvem : public ::testing::Test {
 protected:
  void SetUp() override {
    // Built with no operations. A test that needs some replaces servico_ before it calls Deps().
    servico_ = Service::New({});
    provedor_ = std::make_shared<ProvedorGravador>();
    // A real bus over the recording provider, so subscriptions pass through eventbus::Service
    // before they are kept.
    bus_ = std::make_shared<eventbus::Service>(provedor_);
    padrao_ = std::make_shared<grupousuario::PermissoesPadrao>();
    conexao_ = std::make_shared<ConexaoGravada>();
  }
  DependenciasDaNuvem Deps() {
    // Every call makes new dependencies over the same fixture objects. They hold this and the
    // address of migracoes_, so nothing built from them may be used after the test ends. The job
    // routines, the billing handler and the after-start steps keep their defaults.
    return {.servico = servico_,
            .bus = bus_,
            .registraTarefa = [this](const std::string& nome,
                                     TarefaAgendada t) { tarefas_[nome] = std::move(t); },
            .migracoes = &migracoes_,
            .permissoesPadrao = padrao_,
            .conexao = [c = conexao_]() -> absl::StatusOr<std::shared_ptr<ConexaoDaNuvem>> {
              // Hands out the fixture's own connection, so the statements a migration runs can be
              // read back from conexao_.
              return std::shared_ptr<ConexaoDaNuvem>(c);
            }};
  }

  std::shared_ptr<Service> servico_;
  std::shared_ptr<ProvedorGravador> provedor_;
  std::shared_ptr<eventbus::Service> bus_;
  migrations::Registro migracoes_;
  std::shared_ptr<grupousuario::PermissoesPadrao> padrao_;
  std::shared_ptr<ConexaoGravada> conexao_;
  // Handlers by task name, as the scheduler's registry would receive them.
  std::map<std::string, TarefaAgendada> tarefas_;
};

TEST_F(RegistroDaNuvem, RecordAndBeforeStartFillTheRegistries) {
  RegistroNaNuvem r(Deps());
  app::App a = r.GetApp();
  EXPECT_EQ(a.Name, "Vendas/Pedidos");
  ASSERT_EQ(a.CustomData.count("permissions"), 1u);
  // any_cast throws unless the stored type is exactly this vector, so the type is checked along
  // with the size.
  EXPECT_EQ(
      std::any_cast<std::vector<::user_group::Permission>>(a.CustomData["permissions"]).size(),
      103u);
  // The route is declared although Deps() gives no billing handler.
  ASSERT_EQ(a.Routers.size(), 1u);
  EXPECT_EQ(a.Routers[0].Method + " " + a.Routers[0].Path,
            "POST /api/pedidos/send-automatic-billing");
  EXPECT_FALSE(a.Routers[0].Public);
  EXPECT_TRUE(a.Grpc.Interceptors.empty() && a.Middlewares.empty() && a.GatewayMiddlewares.empty());
  // GetApp alone must not touch the registry; only BeforeStart declares the migrations.
  EXPECT_TRUE(migracoes_.Todas().empty()) << "nothing before the step runs";

  // The route registries are the process's: what this step adds is at their end.
  const std::string get = router::PublicRoutes("GET"), post = router::PublicRoutes("POST");
  // Taken before the step runs, so the comparisons hold whatever earlier tests in the same process
  // have added.
  const std::string admin = router::AdminRoutes("POST");
  // Calling an empty std::function would throw, so a missing step stops the test here.
  ASSERT_TRUE(a.BeforeStart);
  a.BeforeStart();
  // The six public routes divide by method, four for GET and two for POST, and keep their order
  // within each. confirm-receipt appears in both.
  EXPECT_EQ(router::PublicRoutes("GET"),
            get + R"(,\/public\/pedidos\/[^/]+\/[^/]+\/confirm-receipt)"
                  R"(,\/public\/ordem-servico\/[^/]+\/[^/]+\/acompanhamento)"
                  R"(,\/public\/pedidos\/[^/]+\/[^/]+\/acompanhamento)"
                  R"(,\/public\/pedidos\/documento\/[^/]+)");
  EXPECT_EQ(router::PublicRoutes("POST"), post +
                                              R"(,\/public\/pedidos\/[^/]+\/[^/]+\/confirm-receipt)"
                                              R"(,\/public\/pedidos\/documento\/[^/]+\/resposta)");
  EXPECT_EQ(router::AdminRoutes("POST"),
            admin +
                ",/pedidos/gerar_vendas_recorrentes,/pedidos/send-automatic-billing,"
                "/licencas/cobrancarevenda");
  std::vector<std::string> concedidas;
  for (const auto& [codigo, p] : padrao_->DoGrupo("VENDEDORES")) {
    concedidas.push_back(codigo);
    // The sellers' default grants come without a condition.
    EXPECT_FALSE(p.has_condition());
  }
  // Sorted by code and not by order of granting: altera comes first here, though consulta is
  // granted first.
  EXPECT_EQ(concedidas, (std::vector<std::string>{
                            "vendas.pedido.altera", "vendas.pedido.consulta", "vendas.pedido.cria",
                            "vendas.pedido.envia_por_email", "vendas.pedido.imprime"}));
  std::vector<std::string> ids;
  for (const auto& m : migracoes_.Todas()) ids.push_back(m.id());
  // Declaration order is kept, which is why index 1 below is the invoicing index's migration.
  EXPECT_EQ(ids, (std::vector<std::string>{"pedido_013_colunas_agregacao",
                                           "pedido_018_indice_faturamento",
                                           "pedido_023_cifra_segredos"}));
  EXPECT_TRUE(absl::StartsWith(migracoes_.Todas()[1].description(),
                               "Cria o índice da data de fechamento das vendas fechadas"));
  // Until the cloud store exists the secrets' migration says so.
  auto cifra = migracoes_.Find("pedido_023_cifra_segredos");
  ASSERT_TRUE(cifra.has_value());
  EXPECT_EQ(cifra->funcao(Context()).message(), "cadastro de pedidos sem o DAO da nuvem");
  // Without a service, the function answers before it looks for a store.
  EXPECT_EQ(MigrationCifraSegredos(nullptr).message(), "serviço de pedidos não iniciado");

  // The catalogues of the after-start step, in their order.
  std::string ordem;
  DependenciasDaNuvem d = Deps();
  // Replaces the whole struct, including the default for filtros, so the package's own AddFilters
  // does not run in this part.
  d.aposIniciar = {.relatorios = [&] { ordem += "relatorios "; },
                   .dashboards = [&] { ordem += "dashboards "; },
                   .filtros = [&] { ordem += "filtros "; },
                   .tiposDeLiberacao = [&] { ordem += "liberacoes "; },
                   .modelosDeMensagem = [&] { ordem += "modelos "; },
                   .relatorioDeClientes = [&] { ordem += "clientes"; }};
  // The registration is a temporary, so this also shows that AfterStart works from its own copy of
  // the steps.
  RegistroNaNuvem(std::move(d)).GetApp().AfterStart({});
  EXPECT_EQ(ordem, "relatorios dashboards filtros liberacoes modelos clientes");
}

// Left as it comes, the after-start step registers the package's own list
// panels of every kind of document and their presets.
TEST_F(RegistroDaNuvem, AfterStartRegistersTheListPanelsOfItsOwn) {
  auto db = db::Sqlite::Open(":memory:");
  ASSERT_TRUE(db.ok());
  auto server = filterdata::NewFilterDataServer(dao::sqlitejson::NewSQLDataBase(
      *db, "filter_data", ::filter::FilterData::default_instance()));
  ASSERT_TRUE(server.ok());
  auto salvos = std::make_shared<filterdata::SavedFilterService>();
  // The saved-filter service gets a copy of the server. Both work on the same database, so the
  // lookup through server further down can find a preset that AfterStart saved.
  salvos->memory = std::make_shared<filterdata::FilterDataServer>(*server);
  // The context carries an organisation of its own, and the preset is read back with this same
  // context.
  salvos->contexto = Context().WithValue(std::string("org"), std::string("sistema"));
  // The service is set for the whole process, so it is taken away again at the end of the test.
  filterdata::SetService(salvos);
  // A starting point: this catalogue is empty, so the count found for it later comes from
  // AfterStart.
  EXPECT_TRUE(filterdata::CatalogConditions("orcamento").empty());
  // Deps() leaves the after-start steps at their defaults, and the only one set by default is
  // lista::AddFilters.
  RegistroNaNuvem(Deps()).GetApp().AfterStart({});
  for (const auto& [modulo, n] : std::vector<std::pair<const char*, size_t>>{
           {"pedido", 84}, {"os", 87}, {"orcamento", 35}, {"contrato", 90}, {"cart", 8}}) {
    // The counts are exact, so adding or removing a condition in a list panel means changing the
    // number here.
    EXPECT_EQ(filterdata::CatalogConditions(modulo).size(), n) << modulo;
  }
  ::filter::GetRequest preset;
  // The id is computed from the module and the preset's name, so renaming the preset breaks this
  // lookup.
  preset.set_id(filterdata::PresetId("pedido", "Sem pagamento"));
  EXPECT_TRUE(server->Get(salvos->contexto, preset).ok());
  filterdata::SetService(nullptr);
}

TEST_F(RegistroDaNuvem, SubscriptionsAndHowTheyAcknowledge) {
  auto eventos = std::make_shared<OperacoesDeEventos>();
  eventos->atualizaDadosTransacaoOnline = [](Service&, const Context&, const TransacaoOnline& t) {
    // One id gives a refusal by the rules and any other an outage, the two kinds of failure whose
    // acknowledgement the cases below tell apart.
    return t.id == "recusada" ? absl::FailedPreconditionError("pedido cancelado")
                              : absl::UnavailableError("banco fora");
  };
  // Replaced before Deps() is called, because Deps() copies the pointer as it stands at that
  // moment.
  servico_ = Service::New({.eventos = eventos});
  RegistroNaNuvem(Deps()).GetApp().BeforeStart();
  // The events of the table come first, then the two that are subscribed on their own.
  EXPECT_EQ(provedor_->assinaturas,
            (std::vector<std::string>{
                "EVENT_NFE_UPDATE ModuloVendas", "EVENT_NFSE_SITUACAO_ALTERADA ModuloVendas",
                "EVENT_NFE_DELETE ModuloVendas", "EVENT_PERSON_UPDATE ModuloVendas",
                "EVENT_SERIAL_UPDATE ModuloVendas", "EVENT_TRANSACTION_SYNC ModuloVendas",
                "EVENT_TRANSACTION_CANCEL ModuloVendas", "EVENT_TRANSACTION_CREATE ModuloVendas",
                "EVENT_TRANSACTION_APPROVEMANUALREVIEW ModuloVendas",
                "EVENT_TRANSACTION_REJECTMANUALREVIEW ModuloVendas",
                "EVENT_PEDIDO_SETACOMPANHAMENTO pedido-acoes-da-etapa",
                "EVENT_REVIEW_CREATE ModuloVendas"}));
  ASSERT_EQ(tarefas_.count("pedido-regra-da-etapa"), 1u);
  // The error shows that the task reached OnRegraDaEtapa: with the service gone, the handler would
  // have answered OK.
  EXPECT_EQ(tarefas_["pedido-regra-da-etapa"](testing::Ctx(), "{}").code(),
            absl::StatusCode::kFailedPrecondition)
      << "no stage rules in this process";

  // ok is the status the handler returns and reconhecido is whether it acknowledged the message.
  // The two vary separately: the stage event returns an error and is still acknowledged.
  struct Caso {
    const char* evento;
    std::string dados;
    bool ok, reconhecido;
  };
  // Stops just after the opening quote of the id, and each case adds the rest: with recusada"}
  // appended, the text ends in "id":"recusada"} and is complete JSON.
  const std::string transacao =
      R"({"status":"TRANSACTION_STATUS_AUTHORIZED","originId":"v1","id":")";
  const Caso casos[] = {
      // After success only: an unreadable note stays for redelivery.
      {"EVENT_NFE_UPDATE", "{", false, false},
      {"EVENT_NFE_DELETE", "{", false, false},
      // A refusal by the rules is taken; any other failure is not.
      {"EVENT_TRANSACTION_SYNC", transacao + R"(recusada"})", true, true},
      {"EVENT_TRANSACTION_CANCEL", transacao + R"(outra"})", false, false},
      // First: taken before the work, whatever it gives.
      {"EVENT_PEDIDO_SETACOMPANHAMENTO", R"({"id":"v1"})", false, true},
      // Always: a review that cannot be read is taken and logged.
      {"EVENT_REVIEW_CREATE", "{", true, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.evento);
    // Starts at zero for each case, and the message refers to it by reference, so acknowledgements
    // of one case do not count for another.
    int acks = 0;
    eventbus::Message m;
    m.EventName = c.evento;
    m.Data = c.dados;
    m.SetAckFunc([&acks] { ++acks; });
    // Calls the handler directly, past the bus. at() throws if the event was never subscribed,
    // where [] would insert an empty handler.
    absl::Status st = provedor_->handlers.at(c.evento)(testing::Ctx(), m);
    EXPECT_EQ(st.ok(), c.ok) << st;
    // Only whether an acknowledgement happened is compared, not how many times.
    EXPECT_EQ(acks > 0, c.reconhecido);
  }
}

TEST_F(RegistroDaNuvem, MigrationStatementsAsWritten) {
  // 71 is the length of the expected text, so the comparison ends just before the line break that
  // follows it.
  EXPECT_EQ(SqlFuncaoDataDoDocumento().substr(0, 71),
            "CREATE OR REPLACE FUNCTION imm_to_timestamptz(text) RETURNS timestamptz");
  EXPECT_TRUE(
      absl::StrContains(SqlFuncaoDataDoDocumento(), "LANGUAGE sql IMMUTABLE PARALLEL SAFE STRICT"));
  EXPECT_TRUE(absl::StrContains(SqlFuncaoDataDoDocumento(), "SELECT $1::timestamptz"));
  // The whole text is compared, so a change to a column's order, type or expression shows up here.
  // Such a change would not reach a table that already has the column, because of IF NOT EXISTS.
  EXPECT_EQ(
      SqlColunasDeAgregacao(),
      "ALTER TABLE venda_pedido "
      "ADD COLUMN IF NOT EXISTS data_venda timestamptz GENERATED ALWAYS AS "
      "(COALESCE(imm_to_timestamptz(doc->>'createdAt'), created_at)) STORED, "
      "ADD COLUMN IF NOT EXISTS situacao text GENERATED ALWAYS AS "
      "(COALESCE(doc->>'situacao', '')) STORED, "
      "ADD COLUMN IF NOT EXISTS tipo text GENERATED ALWAYS AS (COALESCE(doc->>'tipo', '')) STORED, "
      "ADD COLUMN IF NOT EXISTS valor_total numeric GENERATED ALWAYS AS "
      "(COALESCE(NULLIF(doc->>'valorTotal', '')::numeric, 0)) STORED, "
      "ADD COLUMN IF NOT EXISTS desconto_valor numeric GENERATED ALWAYS AS "
      "(COALESCE(NULLIF(doc->>'descontoValor', '')::numeric, 0)) STORED, "
      "ADD COLUMN IF NOT EXISTS pessoa_id text GENERATED ALWAYS AS "
      "(COALESCE(doc->'pessoa'->>'id', '')) STORED, "
      "ADD COLUMN IF NOT EXISTS pessoa_nome text GENERATED ALWAYS AS "
      "(COALESCE(doc->'pessoa'->>'nome', '')) STORED, "
      "ADD COLUMN IF NOT EXISTS pessoa_nome2 text GENERATED ALWAYS AS "
      "(COALESCE(doc->'pessoa'->>'nome2', '')) STORED, "
      "ADD COLUMN IF NOT EXISTS vendedor_id text GENERATED ALWAYS AS "
      "(COALESCE(doc->'vendedor'->>'id', '')) STORED, "
      "ADD COLUMN IF NOT EXISTS vendedor_nome text GENERATED ALWAYS AS "
      "(COALESCE(doc->'vendedor'->>'nome', '')) STORED, "
      "ADD COLUMN IF NOT EXISTS vendedor_nome2 text GENERATED ALWAYS AS "
      "(COALESCE(doc->'vendedor'->>'nome2', '')) STORED");

  // Returns the same connection on each call, so the two migrations record into the same lists.
  auto abre = [c = conexao_]() -> absl::StatusOr<std::shared_ptr<ConexaoDaNuvem>> { return c; };
  ASSERT_TRUE(MigrationColunasAgregacaoPedido(abre).ok());
  ASSERT_TRUE(MigrationIndiceFaturamentoPedido(abre).ok());
  // Four statements: the second migration sends the function and the columns again before its
  // index. The indexes are recorded apart, because they go through CriaIndiceConcorrente.
  EXPECT_EQ(conexao_->sql,
            (std::vector<std::string>{SqlFuncaoDataDoDocumento(), SqlColunasDeAgregacao(),
                                      SqlFuncaoDataDoDocumento(), SqlColunasDeAgregacao()}));
  EXPECT_EQ(conexao_->indices,
            (std::vector<std::string>{
                "venda_pedido idx_venda_pedido_agregacao|agregacao|(tenant_id, data_venda) INCLUDE "
                "(situacao, tipo, valor_total, desconto_valor, pessoa_id, pessoa_nome, "
                "pessoa_nome2, vendedor_id, vendedor_nome, vendedor_nome2)|deleted_at IS NULL",
                "venda_pedido idx_venda_pedido_faturamento|faturamento|(tenant_id, "
                "(COALESCE(imm_to_timestamptz(doc->>'dataHoraFechamento'), data_venda))) INCLUDE "
                "(tipo, valor_total, desconto_valor, pessoa_id, pessoa_nome, pessoa_nome2, "
                "vendedor_id, vendedor_nome, vendedor_nome2)|deleted_at IS NULL AND situacao = "
                "'FECHADO'"}));

  // Another engine: nothing is run.
  conexao_->sql.clear();
  // The lists still hold the two earlier runs, so both are emptied before checking that nothing
  // was sent.
  conexao_->indices.clear();
  // Written with capitals, which also exercises the lower-casing of the version text.
  conexao_->versao = "CockroachDB CCL v23.1.11";
  EXPECT_TRUE(MigrationColunasAgregacaoPedido(abre).ok());
  EXPECT_TRUE(MigrationIndiceFaturamentoPedido(abre).ok());
  EXPECT_TRUE(conexao_->sql.empty() && conexao_->indices.empty());

  // Back to an engine that passes the check; otherwise the failing ALTER would never be reached.
  conexao_->versao = "PostgreSQL 16";
  conexao_->falha_no_alter = absl::InternalError("sem permissão");
  // The step's name comes first and the database's own message follows, as Embrulha joins them.
  EXPECT_EQ(MigrationColunasAgregacaoPedido(abre).message(),
            "erro ao criar colunas de agregação em venda_pedido: sem permissão");
  // A failed ALTER ends the migration, so no index is attempted on columns that may not exist.
  EXPECT_TRUE(conexao_->indices.empty());
  auto sem_banco = []() -> absl::StatusOr<std::shared_ptr<ConexaoDaNuvem>> {
    // The opener itself fails here, so the version is not asked and no statement is sent.
    return absl::UnavailableError("recusada");
  };
  EXPECT_EQ(MigrationIndiceFaturamentoPedido(sem_banco).message(),
            "erro ao conectar ao banco de dados: recusada");
}

TEST_F(RegistroDaNuvem, JobsInOrderAndTheRepurchaseJobRunsBoth) {
  RotinasDaNuvem r;
  std::string chamadas;
  // Each routine notes its call before failing, so chamadas shows which ran and in what order.
  r.avisaRecompras = [&](const Context&) {
    chamadas += "recompras ";
    return absl::UnavailableError("recompra falhou");
  };
  r.avisaClientesSemComprar = [&](const Context&) {
    chamadas += "sem-comprar";
    return absl::InternalError("clientes falhou");
  };
  // The quotes' routine is left unset, and its job is listed all the same; an unset routine
  // matters only when the job is executed.
  r.cobrancaAutomatica = [] { return absl::OkStatus(); };
  EXPECT_TRUE(GetJobs(nullptr, r).empty()) << "no service recorded yet";
  DependenciasDaNuvem d = Deps();
  d.servico = nullptr;
  // The class's GetJobs follows the same rule as the free function: no service, no jobs.
  EXPECT_TRUE(RegistroNaNuvem(std::move(d)).GetJobs().empty());

  // d was moved from above, so it is filled again before being used.
  d = Deps();
  d.rotinas = r;
  const auto jobs = RegistroNaNuvem(std::move(d)).GetJobs();
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].Name, "vendas_send_automatic_billing");
  EXPECT_EQ(jobs[1].Name, "vendas_orcamento_follow_up");
  EXPECT_EQ(jobs[2].Name, "vendas_lembrete_recompra");
  EXPECT_EQ(jobs[1].Description,
            "Avisa o vendedor sobre orçamentos em aberto perto do prazo de validade ou vencidos");
  // The jobs use Execute alone; the variant that takes data stays unset.
  for (const auto& j : jobs) EXPECT_FALSE(j.ExecuteWithData);
  EXPECT_TRUE(jobs[0].Execute(testing::Ctx()).ok());
  absl::Status st = jobs[2].Execute(testing::Ctx());
  // The second routine ran although the first had failed.
  EXPECT_EQ(chamadas, "recompras sem-comprar");
  // The messages are joined by a line break in the order of the calls, so neither failure hides
  // the other.
  EXPECT_EQ(st.message(), "recompra falhou\nclientes falhou");
  r.avisaRecompras = [](const Context&) { return absl::OkStatus(); };
  r.avisaClientesSemComprar = r.avisaRecompras;
  // The jobs are built again because the earlier ones hold copies of the failing routines. With
  // both now succeeding, the joined result is OK.
  EXPECT_TRUE(GetJobs(servico_, r)[2].Execute(testing::Ctx()).ok());
}

}  // namespace
}  // namespace dv::pedido
