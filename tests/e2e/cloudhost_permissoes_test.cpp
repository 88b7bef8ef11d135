// Permissions on every line of the cloud host: each route, walked from the
// host's own listing of its gateway routes (a line added later is walked
// too), refuses a user of the organisation who holds no permission, but for
// the routes listed below as open, each with its reason, and refuses a user
// who holds every code only what the platform alone does; the catalogues
// the lines publish name the methods their services register; and holding
// the one code a catalogue or its line gives a method is what lets a user
// through.
#include <map>
#include <set>

#include "absl/strings/str_join.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/e2e/cloudhost_notas.h"

namespace dv::testing::cloudhost_e2e {
namespace {

// What a route opens to: a service's full name (every binding of it), one
// method ("/pkg.Service/Method") or one plain route's pattern ("/api/…").
struct Aberta {
  const char* alvo;
  const char* motivo;
};

// Routes left to any user of the organisation (no permission names them in
// the service's own rules) or to anyone (public pages, webhooks, links by
// their own token). A route not here is refused to a user without
// permissions; an entry here that no route matches fails the test.
constexpr Aberta kAbertas[] = {
    // Registries and services whose rules name no permission: any user of
    // the organisation, each organisation reaching its own records only.
    {"CategoriaService", "categorias: nenhuma permissão nas regras do cadastro"},
    {"NcmService", "tabela de NCM: consulta de qualquer usuário, sem permissão própria"},
    {"PaymentMethod.PaymentMethodService",
     "formas de pagamento: só a importação pede permissão (vendas.formapagamento.importa), "
     "conferida pelo serviço"},
    {"acompanhamento.AcompanhamentoService", "etapas de acompanhamento: nenhuma permissão"},
    {"ai.aigateway.AiGatewayService", "gateway de IA da empresa: nenhuma permissão"},
    {"apps.message.MessageService",
     "mensagens: nenhuma permissão; o envio tem o limite de envios da empresa"},
    {"apps.message.template.MessageTemplateService", "modelos de mensagem: nenhuma permissão"},
    {"apps.notification.NotificationService",
     "notificações: a caixa de entrada e as preferências são do próprio usuário"},
    {"audit.AuditService", "trilha de auditoria da empresa: nenhuma permissão"},
    {"batch.BatchService", "lotes: nenhuma permissão"},
    {"bico.BicoService", "bicos da pista: nenhuma permissão"},
    {"billing.BillingService", "cobranças: nenhuma permissão (as páginas públicas pelo id)"},
    {"billingplan.BillingPlanService", "planos de cobrança: nenhuma permissão"},
    {"cartacredito.CartaCreditoService",
     "cartas de crédito: nenhuma permissão; a devolução de saldo só em chamada do sistema"},
    {"centrocusto.CentroCustoService", "centros de custo: nenhuma permissão"},
    {"crud.CrudService", "registro genérico: nenhuma permissão"},
    {"fabricante.FabricanteService", "fabricantes: nenhuma permissão"},
    {"filemanager.FileService", "arquivos da empresa: nenhuma permissão"},
    {"filter.FilterDataService", "filtros salvos: nenhuma permissão"},
    {"healthcheck.HealthCheckService",
     "verificação de saúde: leitura livre; gravar é só da plataforma, conferido pelo serviço"},
    {"import_mapping.ImportService", "mapeamentos de importação: nenhuma permissão"},
    {"inactivityrule.InactivityRuleService", "regras de cliente sem comprar: nenhuma permissão"},
    {"integrations.IntegrationService",
     "integrações: nenhuma permissão; as respostas não levam segredos"},
    {"inutilizacao.InutilizacaoService", "inutilizações: nenhuma permissão"},
    {"marca.MarcaService", "marcas das ordens de serviço: nenhuma permissão"},
    {"org.OrgService", "organização: registro do próprio host, nenhuma permissão"},
    {"person.PersonService",
     "pessoas: só importação e exportação pedem permissão, conferidas pelo serviço"},
    {"planocontas.PlanoContaService", "plano de contas: nenhuma permissão"},
    {"produto.ProdutoService",
     "produtos: importação, exportação e alterações conjuntas pedem permissão, conferidas "
     "pelo serviço"},
    {"recibo.ReciboService", "recibos: nenhuma permissão"},
    {"report.ReportService", "relatórios: nenhuma permissão"},
    {"reportplan.ReportPlanService", "planos de relatório: nenhuma permissão"},
    {"serial.SerialService", "números de série: nenhuma permissão"},
    {"servico.ServicoService",
     "catálogo de serviços: só a importação pede permissão, conferida pelo serviço"},
    {"tabelapreco.TabelaPrecoService", "tabelas de preço: nenhuma permissão"},
    {"tanque.TanqueService", "tanques da pista: nenhuma permissão"},
    {"tipoObjeto.TipoObjetoService", "tipos de objeto das ordens de serviço: nenhuma permissão"},
    {"trash.TrashService", "lixeira: nenhuma permissão"},
    {"tributacao.TributacaoService", "tributações: nenhuma permissão"},
    {"user.UserService",
     "usuários: registros do host; a permissão do host vem da identidade de teste"},
    // The user groups' reads: any user of the organisation, as before; their
    // writes are the administrator's or the platform's.
    {"/user_group.UserGroupService/Get", "grupos de usuários: leitura de qualquer usuário"},
    {"/user_group.UserGroupService/List", "grupos de usuários: leitura de qualquer usuário"},
    {"/user_group.UserGroupService/GetUserPermissions",
     "permissões do usuário: leitura, sem servidor no host"},
    {"vendacartao.VendaCartaoService", "vendas no cartão: nenhuma permissão"},
    // Public pages of guarded services: the route's token or organisation.
    {"/pedido.PedidoService/GetPublicConfirmReceipt", "página pública do documento"},
    {"/pedido.PedidoService/ConfirmPublicOrderReceipt", "página pública do documento"},
    {"/pedido.PedidoService/GetPublicOsTracking", "acompanhamento público da OS"},
    {"/pedido.PedidoService/GetPublicPedidoTracking", "acompanhamento público do pedido"},
    {"/pedido.PedidoService/GetPublicDocumento", "documento público pelo token do link"},
    {"/pedido.PedidoService/RespondPublicDocumento", "resposta ao documento pelo token do link"},
    {"/nfe.NfeService/AbreLinkDownload", "link público de download pelo token"},
    {"/nfe.NfceService/AbreLinkDownload", "link público de download pelo token"},
    {"/pista.PistaService/Pareia", "pareamento do agente: o código de uso único decide"},
    // Plain routes of anyone.
    {"/api/message/track/open/{id}", "rastreio de abertura: público, pelo id assinado"},
    {"/api/message/track/click/{id}", "rastreio de clique: público, pelo id assinado"},
    {"/api/message/webhooks/{provider}/{org}/{integration}",
     "webhook do provedor: conferido pelo segredo da integração"},
    {"/api/message/webhooks/whatsapp/{org}/{integration}",
     "webhook do WhatsApp: conferido pelo segredo da integração"},
    {"/api/realtime/ws", "canal das telas: o token do canal é a credencial"},
    {"/api/realtime/connect", "canal das telas: cada tópico confere a sua permissão"},
    {"/api/realtime/connect/public", "canal das telas: tópicos públicos"},
    {"/api/eventbus/push", "pushes do Pub/Sub: o token OIDC do Google é a credencial"},
    {"/api/{org}/nfe/danfe", "DANFE pela chave, da organização do caminho"},
    {"/api/{org}/nfe/xml", "XML pela chave, da organização do caminho"},
    {"/cloudhost/servicos", "listagem do próprio host de teste"},
};

std::string Servico(const std::string& rpc) {
  if (rpc.size() < 2) return "";
  return rpc.substr(1, rpc.find('/', 1) - 1);
}
std::string NomeDoMetodo(const std::string& rpc) { return rpc.substr(rpc.rfind('/') + 1); }

const Aberta* AbertaPara(const json& rota) {
  const std::string rpc = rota.value("rpc", "");
  for (const auto& a : kAbertas) {
    const std::string alvo = a.alvo;
    if (rpc.empty() ? alvo == rota.value("caminho", "") : (alvo == rpc || alvo == Servico(rpc))) {
      return &a;
    }
  }
  return nullptr;
}

// A user of org holding perms (none: a key no catalogue names).
Reply Sem(const Host& h, const std::string& org, const std::string& verbo,
          const std::string& caminho, const std::string& perms = "nenhuma") {
  const json corpo = verbo == "GET" ? json(nullptr) : json::object();
  return h.Chama(verbo, caminho, corpo,
                 {"X-Test-User: u9 Sem Permissao", "X-Test-Org: " + org, "X-Test-Perms: " + perms});
}

TEST_F(CloudhostNuvemTest, EveryMountedRouteRefusesAUserWithoutPermission) {
  host_ = Inicia("host.log");
  if (HasFatalFailure()) return;
  const json lista = Listagem(*host_);
  ASSERT_GT(lista["rotas"].size(), 100u) << lista.dump();

  std::set<std::string> vistos, usadas, abertas, deixadas;
  for (const auto& rota : lista["rotas"]) {
    const std::string verbo = rota["verbo"], padrao = rota["caminho"], rpc = rota["rpc"];
    if (verbo == "HEAD" || !vistos.insert(verbo + " " + padrao).second) continue;
    if (const Aberta* a = AbertaPara(rota)) {
      usadas.insert(a->alvo);
      abertas.insert(verbo + " " + padrao);
      continue;
    }
    Reply r = Sem(*host_, "orgA", verbo, CaminhoDaRota(padrao));
    const json corpo = Corpo(r);
    const bool recusada = r.status == 403 && corpo.is_object() && corpo.value("code", 0) == 7;
    // The RPC's default answer: nothing is served behind it.
    const bool vazia = !rpc.empty() && r.status == 501 && corpo.is_object() &&
                       corpo.value("message", "") ==
                           absl::StrCat("method ", NomeDoMetodo(rpc), " not implemented");
    if (!recusada && !vazia) {
      deixadas.insert(absl::StrCat(verbo, " ", padrao, " (", rpc, ") → ", r.status, " ",
                                   r.body.substr(0, 120)));
    }
  }
  EXPECT_TRUE(deixadas.empty()) << "let through without a permission:\n"
                                << absl::StrJoin(deixadas, "\n");
  for (const auto& a : kAbertas) {
    EXPECT_TRUE(usadas.count(a.alvo)) << "open entry matches no route: " << a.alvo;
  }
  // The lines the issue names are refused, not listed as open.
  for (const char* rota :
       {"POST /api/contas-receber/list", "POST /api/contas-pagar/list", "POST /api/nfe/list",
        "POST /api/nfce/list", "POST /api/nfce/create", "POST /api/nfe-entrada/list",
        "POST /api/descontos/list", "POST /api/pedidos/list", "POST /api/caixas/list"}) {
    EXPECT_TRUE(vistos.count(rota)) << rota;
    EXPECT_FALSE(abertas.count(rota)) << rota;
  }
}

// The codes every catalogue publishes, comma-separated.
std::string TodosOsCodigos(const json& permissoes) {
  std::set<std::string> codigos;
  for (const auto& r : permissoes["registros"]) codigos.insert(r["codigo"].get<std::string>());
  return absl::StrJoin(codigos, ",");
}

// The gateway's first route of each RPC (HEAD aside).
std::map<std::string, json> PrimeiraRota(const json& lista) {
  std::map<std::string, json> rotas;
  for (const auto& r : lista["rotas"]) {
    const std::string rpc = r["rpc"];
    if (!rpc.empty() && r["verbo"] != "HEAD" && !rotas.count(rpc)) rotas[rpc] = r;
  }
  return rotas;
}

// What only the platform does, with why; every other method of a guarded
// line opens to some code of the catalogues.
const std::set<std::string> kDaPlataforma = {
    "/checkout.TransactionService/Create", "/checkout.TransactionService/Update",
    "/checkout.TransactionService/Delete", "/checkout.TransactionService/SimulatePayment"};
// What only the organisation's administrator or the platform writes: the
// user groups, which say who may do what and whom each notice reaches.
const std::set<std::string> kDoAdministrador = {
    "/user_group.UserGroupService/Create", "/user_group.UserGroupService/Update",
    "/user_group.UserGroupService/Delete", "/user_group.UserGroupService/AddUser",
    "/user_group.UserGroupService/RemoveUser"};

// Walked as a user who holds every code the catalogues publish: no route of
// a guarded line is refused but what the platform alone does, which the
// organisation's administrator is refused too and the platform's own call
// passes, and what only the administrator or the platform writes, which
// both pass.
TEST_F(CloudhostNuvemTest, EveryCodeOpensEveryRouteButThePlatformsOwn) {
  host_ = Inicia("host.log");
  if (HasFatalFailure()) return;
  const json lista = Listagem(*host_);
  const std::string todos = TodosOsCodigos(lista["permissoes"]);
  const json& metodos = lista["permissoes"]["metodos"];
  std::set<std::string> vistos, recusadas, plataforma, administrador;
  for (const auto& rota : lista["rotas"]) {
    const std::string verbo = rota["verbo"], padrao = rota["caminho"], rpc = rota["rpc"];
    if (verbo == "HEAD" || !vistos.insert(verbo + " " + padrao).second) continue;
    // The guarded lines' routes: the other services check keys of their own.
    if (!metodos.contains(rpc)) continue;
    const std::string caminho = CaminhoDaRota(padrao);
    const bool da_plataforma = metodos[rpc].value("plataforma", false);
    const bool do_administrador = metodos[rpc].value("administrador", false);
    if (!PelaGuarda(Sem(*host_, "orgA", verbo, caminho, todos))) {
      if (da_plataforma || do_administrador) {
        recusadas.insert(rpc + ": every code lets a user through");
      }
      continue;
    }
    if (!da_plataforma && !do_administrador) {
      recusadas.insert(absl::StrCat(verbo, " ", padrao, " (", rpc, ")"));
      continue;
    }
    (da_plataforma ? plataforma : administrador).insert(rpc);
    if (PelaGuarda(Sem(*host_, "orgA", verbo, caminho, "admin")) != da_plataforma) {
      recusadas.insert(rpc + (da_plataforma ? ": the administrator is let through"
                                            : ": the administrator is refused"));
    }
    const json corpo = verbo == "GET" ? json(nullptr) : json::object();
    if (PelaGuarda(host_->ComoPlataforma("orgA", verbo, caminho, corpo))) {
      recusadas.insert(rpc + ": the platform is refused");
    }
  }
  EXPECT_TRUE(recusadas.empty()) << "refused to the holder of every code:\n"
                                 << absl::StrJoin(recusadas, "\n");
  EXPECT_EQ(plataforma, kDaPlataforma);
  EXPECT_EQ(administrador, kDoAdministrador);
}

// Every record's RPC names a method the host serves (but two, below); every
// method of a guarded line says who may call it: a record's codes or its
// line's (a user holding one of them passes, one holding every code of every
// catalogue but those is refused), or anyone and only the platform, each
// with its reason.
TEST_F(CloudhostNuvemTest, CataloguesNameWhatTheServicesRegister) {
  host_ = Inicia("host.log");
  if (HasFatalFailure()) return;
  const json lista = Listagem(*host_);
  const json& permissoes = lista["permissoes"];
  // Records whose RPC the host does not serve, each with why.
  const std::map<std::string, std::string> sem_metodo = {
      {"dfe.dashboard.consulta /dfedashboard.DfeDashboardService/GetSummary",
       "o painel fiscal não é um serviço do host"},
      {"vendas.orcamento.consulta /pedido.PedidoService/DfeDanfe",
       "o serviço dos orçamentos não tem DANFE"},
  };
  std::set<std::string> codigos;
  std::set<std::string> faltando;
  for (const auto& r : permissoes["registros"]) {
    const std::string codigo = r["codigo"], recurso = r["recurso"];
    codigos.insert(codigo);
    if (recurso.empty() || !r["metodos"].empty()) continue;
    if (!sem_metodo.count(codigo + " " + recurso)) {
      faltando.insert(absl::StrCat(r["linha"].get<std::string>(), ": ", codigo, " ", recurso));
    }
  }
  EXPECT_TRUE(faltando.empty()) << absl::StrJoin(faltando, "\n");
  for (const char* servico :
       {"nfe.NfeService", "nfe.NfceService", "nfe.NfeEntradaService", "contas.ContasReceberService",
        "contas.ContasPagarService", "desconto.DescontoService", "pedido.PedidoService",
        "caixa.CaixaService", "movimentocaixa.MovimentoCaixaService",
        "fechamentocaixa.FechamentoCaixaService", "checkout.TransactionService"}) {
    EXPECT_NE(std::find(permissoes["guardados"].begin(), permissoes["guardados"].end(), servico),
              permissoes["guardados"].end())
        << servico;
  }

  const std::map<std::string, json> rotas = PrimeiraRota(lista);
  // The codes that guard some method of each service.
  std::map<std::string, std::set<std::string>> do_servico;
  for (const auto& [metodo, leitura] : permissoes["metodos"].items()) {
    for (const auto& c : leitura["codigos"]) do_servico[Servico(metodo)].insert(c);
  }
  std::set<std::string> erros;
  for (const auto& [metodo, leitura] : permissoes["metodos"].items()) {
    const std::string regra = leitura.value("regra", "");
    std::set<std::string> seus;
    for (const auto& c : leitura["codigos"]) seus.insert(c);
    if (regra == "aberto" || regra == "plataforma" || regra == "administrador") {
      if (leitura.value("motivo", "").empty()) erros.insert(metodo + ": " + regra + " sem motivo");
      if (!seus.empty()) erros.insert(metodo + ": " + regra + " com códigos");
      if (regra == "administrador" && !kDoAdministrador.count(metodo)) {
        erros.insert(metodo + ": do administrador (" + leitura.value("motivo", "") + ")");
      }
      // Only the combined titles' writes and the transactions' records are
      // the platform's.
      if (regra == "plataforma" && !kDaPlataforma.count(metodo) &&
          Servico(metodo) != "contas.ContasService") {
        erros.insert(metodo + ": da plataforma (" + leitura.value("motivo", "") + ")");
      }
      continue;
    }
    if (seus.empty()) {
      erros.insert(metodo + ": " + regra + " sem códigos");
      continue;
    }
    auto rota = rotas.find(metodo);
    if (rota == rotas.end()) continue;  // gRPC only: no route to walk
    const std::string verbo = rota->second["verbo"];
    const std::string caminho = CaminhoDaRota(rota->second["caminho"]);
    // Every code but its own: refused.
    std::set<std::string> outros = codigos;
    for (const auto& c : seus) outros.erase(c);
    if (!PelaGuarda(Sem(*host_, "orgA", verbo, caminho, absl::StrJoin(outros, ",")))) {
      erros.insert(metodo + ": the other codes let a user through");
    }
    // One of its own, with the codes of the other services (which the
    // operation itself may ask, as an export of the other kind does): passes.
    std::set<std::string> um = codigos;
    for (const auto& c : do_servico[Servico(metodo)]) um.erase(c);
    um.insert(*seus.begin());
    if (PelaGuarda(Sem(*host_, "orgA", verbo, caminho, absl::StrJoin(um, ",")))) {
      erros.insert(metodo + ": refused to the holder of " + *seus.begin());
    }
  }
  EXPECT_TRUE(erros.empty()) << absl::StrJoin(erros, "\n");
}

// Holding exactly the code the catalogue names lets a user through, on a
// sample of lines; another line's code does not, an internal call does, and
// each organisation lists its own records.
TEST_F(CloudhostNuvemTest, TheNamedPermissionOpensItsRoute) {
  host_ = Inicia("host.log");
  if (HasFatalFailure()) return;
  // Each organisation's receivable, made by its administrator.
  std::map<std::string, std::string> titulos;
  for (const std::string org : {"orgA", "orgB"}) {
    Reply r = host_->Como(org, "POST", "/api/contas-receber",
                          json{{"contas",
                                {{"descricao", "Mensalidade " + org},
                                 {"valor", 100},
                                 {"pessoaId", "2pessoa0000000000000000001"},
                                 {"pessoaNome", "maria da silva"},
                                 {"pessoaCpfCnpj", "529.982.247-25"},
                                 {"vencimento", "2030-01-10T12:00:00Z"}}}});
    ASSERT_EQ(r.status, 200) << org << ": " << r.body;
    titulos[org] = Corpo(r)["contas"]["id"];
  }
  Reply cfg = host_->Como(
      "orgA", "POST", "/api/config",
      json{{"config", cloudhost_notas::Emitente({{"regimeTributario", "SIMPLES"},
                                                 {"nfceConfig", {{"seriePadrao", 1}}}})}});
  ASSERT_EQ(cfg.status, 200) << cfg.body;

  const json nfce = {{"nfe", {{"tipo", "nfce"}, {"serie", 1}}}};
  struct Caso {
    const char* linha;
    std::string verbo, rota;
    json corpo;
    std::string perms;
    int status;
  } casos[] = {
      {"receivables", "POST", "/api/contas-receber/list", json::object(),
       "financeiro.contas_receber.consulta", 200},
      {"receivables, the payables' code", "POST", "/api/contas-receber/list", json::object(),
       "financeiro.contas_pagar.consulta", 403},
      {"payables", "POST", "/api/contas-pagar/list", json::object(),
       "financeiro.contas_pagar.consulta", 200},
      {"a receivable read as the list", "GET", "/api/contas-receber/" + titulos["orgA"], nullptr,
       "financeiro.contas_receber.consulta", 200},
      {"discounts", "POST", "/api/descontos/list", json::object(), "vendas.desconto.consulta", 200},
      {"discounts, creating with the list's code", "POST", "/api/descontos",
       json{{"desconto", {{"nome", "Dez"}}}}, "vendas.desconto.consulta", 403},
      {"NF-e", "POST", "/api/nfe/list", json::object(), "dfe.nfe.consulta", 200},
      {"NF-e, the NFC-e's code", "POST", "/api/nfe/list", json::object(), "dfe.nfce.consulta", 403},
      {"NFC-e", "POST", "/api/nfce/create", nfce, "dfe.nfce.cria", 200},
      {"NFC-e, the NF-e's code", "POST", "/api/nfce/create", nfce, "dfe.nfe.cria", 403},
      {"NFC-e, an item is the note's change", "POST", "/api/nfce/produtos", json::object(),
       "dfe.nfce.cria,dfe.nfce.consulta,dfe.nfce.exclui", 403},
      {"incoming notes", "POST", "/api/nfe-entrada/list", json::object(), "dfe.entrada.consulta",
       200},
      {"sales", "POST", "/api/pedidos/list", json::object(), "vendas.pedido.consulta", 200},
      {"sales, a quote's code", "POST", "/api/pedidos/list", json::object(),
       "vendas.orcamento.consulta", 403},
      {"quotes, a sale's code", "POST", "/api/quotes/list", json::object(),
       "vendas.pedido.consulta", 403},
      {"registers", "POST", "/api/caixas/list", json::object(), "financeiro.caixa.consulta", 200},
      {"cash movements", "POST", "/api/movimento-caixa/list", json::object(),
       "financeiro.movimentocaixa.consulta", 200},
  };
  for (const auto& c : casos) {
    Reply r = host_->Como("orgA", c.verbo, c.rota, c.corpo, c.perms);
    EXPECT_EQ(r.status, c.status) << c.linha << ": " << r.body;
    if (c.status == 403) {
      EXPECT_TRUE(PelaGuarda(r)) << c.linha;
    }
  }
  Reply criada = host_->Como("orgA", "POST", "/api/nfce/create", nfce, "dfe.nfce.cria");
  ASSERT_EQ(criada.status, 200) << criada.body;
  EXPECT_EQ(Corpo(criada)["nfe"]["situacao"], "DIGITADA") << criada.body;

  // With its permission each organisation lists its own receivable only.
  for (const std::string org : {"orgA", "orgB"}) {
    Reply r = host_->Como(org, "POST", "/api/contas-receber/list", json::object(),
                          "financeiro.contas_receber.consulta");
    ASSERT_EQ(r.status, 200) << r.body;
    const json corpo = Corpo(r);
    std::vector<std::string> ids;
    for (const auto& t : corpo["contasList"]) ids.push_back(t.value("id", ""));
    EXPECT_EQ(ids, std::vector<std::string>{titulos[org]}) << org << ": " << r.body;
  }
  // Health records are the platform's: not even the company's administrator
  // writes them, the process's own calls do.
  const json saude = {{"healthCheck", {{"key", "SEFAZ_65_SP_2"}}}};
  Reply empresa = host_->Como("orgA", "POST", "/api/healthcheck", saude);
  EXPECT_EQ(empresa.status, 403) << empresa.body;
  EXPECT_EQ(Corpo(empresa).value("message", ""),
            "status de serviço da plataforma não pode ser alterado pela empresa");
  EXPECT_EQ(host_
                ->Chama("POST", "/api/healthcheck", saude,
                        {"X-Test-Org: orgA", std::string("Token: ") + kTokenAdmin})
                .status,
            200);
  // The process's own calls pass every guard, a method no record names too.
  for (const char* rota : {"/api/nfce/list", "/api/pedidos/list"}) {
    Reply r = host_->Chama("POST", rota, json::object(),
                           {"X-Test-Org: orgA", std::string("Token: ") + kTokenAdmin});
    EXPECT_EQ(r.status, 200) << rota << ": " << r.body;
  }
  Reply item = host_->Chama("POST", "/api/nfce/produtos", json::object(),
                            {"X-Test-Org: orgA", std::string("Token: ") + kTokenAdmin});
  EXPECT_NE(Corpo(item).value("message", ""), kSemPermissao) << item.body;
}

}  // namespace
}  // namespace dv::testing::cloudhost_e2e
