// The test host as the cloud runs its services: over the suite's PostgreSQL
// under row-level security, two organisations writing through every
// mounted service and neither seeing the other's records, a restart that
// keeps them, the identity headers, and the registration table against
// what the method table serves, and the declared services seen from outside.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "apps/pdv/testing/rotas.h"
#include "dao/postgres/pool.h"
#include "dao/postgres/rls.h"
#include "dao/postgres/testing/servidor.h"
#include "google/api/annotations.pb.h"
#include "google/protobuf/descriptor.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/comum.h"
#include "tests/support/process.h"
#include "tests/support/servico_de_teste.h"
#include "tools/cloudhost/testing/cloudhost_bin.h"

namespace dv::testing {
namespace {

using json = nlohmann::json;
using pdv::testing::Reply;
namespace pg = dao::postgres;
using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::kTokenAdmin;

// A service as its routes see it: the create body of one record, the
// field that carries it, and the list answer's field.
struct Rota {
  // The name appears in failure messages and is also the key under which the isolation test keeps
  // the created ids, so two rows must not share one. The trash test picks its row by the name
  // "descontos".
  std::string nome;
  std::string base;   // "/api/descontos": POST creates, POST base/list, GET base/{id}
  std::string campo;  // the record's field in create and get
  std::string campo_lista;
  // Builds the record for one organisation. The organisation's name goes into a visible field, so
  // the two records differ and a failure shows whose record was read.
  std::function<json(const std::string& org)> registro;
  // Where the schema puts create and list when not at base and base/list.
  std::string criacao = "";
  // An empty string stands for the usual place, here and in criacao. Reading one record has no
  // such exception: it is requested at base followed by the id.
  std::string lista = "";
  // With "GET" the isolation test sends no body; with "POST" it sends an empty object, that is, a
  // list without filters.
  std::string metodo_lista = "POST";
  // Written by the platform only (internal calls), not by a company's user.
  bool da_plataforma = false;

  // For discounts this gives the base itself, "/api/descontos"; for cash registers it gives the
  // row's own "/api/caixas/create".
  std::string Criacao() const { return criacao.empty() ? base : criacao; }
  // For discounts this gives "/api/descontos/list". The organisations' row overrides it with
  // "/api/org", which differs from its base "/api/orgs" by one letter.
  std::string Lista() const { return lista.empty() ? base + "/list" : lista; }
};

// One row for each kind of record in the isolation test. The rows are aggregates whose trailing
// members have defaults, so a row that sets a late member must also write the ones before it: a
// platform row repeats "", "" and "POST" just to reach the last flag. A new service is covered by
// adding a row, provided its create answer carries the id inside the record.
std::vector<Rota> Rotas() {
  return {
      {"descontos", "/api/descontos", "desconto", "descontoList",
       [](const std::string& org) {
         // The trash test depends on this name: it searches for "promocao " plus the organisation
         // and expects the organisation's name in the trash entry's description. Change the two
         // together.
         return json{{"nome", "Promoção " + org}, {"descontoPercentual", 5}};
       }},
      {"etapas", "/api/acompanhamentos", "acompanhamento", "acompanhamentoList",
       [](const std::string& org) {
         return json{{"nome", "Etapa " + org}};
       }},
      {"tabelas de preço", "/api/tabelaprecos", "tabelaPreco", "tabelaPrecoList",
       [](const std::string& org) {
         return json{{"nome", "Tabela " + org}};
       }},
      {"contas a receber", "/api/contas-receber", "contas", "contasList",
       [](const std::string& org) {
         return json{{"descricao", "Receber " + org},
                     {"valor", 10},
                     {"pessoaId", "2pessoa-da-organizacao-" + org},
                     {"vencimento", "2030-03-10T15:00:00Z"}};
       }},
      {"contas a pagar", "/api/contas-pagar", "contas", "contasList",
       [](const std::string& org) {
         return json{{"descricao", "Pagar " + org},
                     {"valor", 20},
                     {"pessoaId", "2pessoa-da-organizacao-" + org},
                     {"vencimento", "2030-03-10T15:00:00Z"}};
       }},
      {"cartas de crédito", "/api/cartacredito", "cartaCredito", "cartaCreditoList",
       [](const std::string& org) {
         return json{{"obs", "Carta " + org}};
       }},
      {"caixas", "/api/caixas", "caixa", "caixaList",
       [](const std::string& org) {
         return json{{"nome", "Caixa " + org}};
       },
       "/api/caixas/create"},
      {"movimentos de caixa", "/api/movimento-caixa", "movimentoCaixa", "movimentoCaixaList",
       [](const std::string& org) {
         return json{{"caixa", "VENDAS"},
                     {"caixaNome", "VENDAS"},
                     {"operacao", "c"},
                     {"valor", 10},
                     {"descricao", "Suprimento " + org}};
       }},
      {"formas de pagamento", "/api/payment-method", "paymentMethod", "paymentMethodList",
       [](const std::string& org) {
         return json{{"nome", "Pix " + org}, {"tipoPagamento", "PIX"}};
       }},
      {"cobranças", "/api/billings", "billing", "billingList",
       [](const std::string& org) {
         return json{{"originDescription", "Cobrança " + org}};
       }},
      {"verificação de saúde", "/api/healthcheck", "healthCheck", "healthCheckList",
       [](const std::string& org) {
         return json{{"key", "sefaz." + org}};
       },
       "", "", "POST", /*da_plataforma=*/true},
      {"recibos", "/api/recibo", "recibo", "reciboList",
       [](const std::string& org) {
         return json{{"tipo", "RECEBIMENTO " + org}};
       },
       "/api/recibo/create"},
      {"centros de custo", "/api/centrocusto", "centroCusto", "centroCustoList",
       [](const std::string& org) {
         return json{{"nome", "Centro " + org}};
       }},
      {"plano de contas", "/api/plano-contas", "planoConta", "planoContaList",
       [](const std::string& org) {
         // Both organisations use the account code 1.1, and both creations must succeed, so a code
         // taken in one organisation does not block the other.
         return json{{"codigo", "1.1"}, {"nome", "Receitas " + org}};
       }},
      {"transações online", "/api/transactions", "transaction", "transactionList",
       [](const std::string& org) {
         return json{{"userName", "Ana " + org}};
       },
       "", "", "POST", /*da_plataforma=*/true},
      // People and organisations.
      {"pessoas", "/api/pessoas", "person", "personList",
       [](const std::string& org) {
         return json{{"name", "Pessoa " + org}};
       }},
      {"organizações", "/api/orgs", "org", "orgList",
       [](const std::string& org) {
         // The list route answers this row through GET. The organisations also include the
         // company's own seeded record, one reason why the isolation test looks for ids instead of
         // counting records.
         return json{{"name", "Filial " + org}, {"name2", "Filial " + org}};
       },
       "", "/api/org", "GET"},
      {"usuários", "/api/users", "user", "userList",
       [](const std::string& org) {
         return json{{"name", "Caixa " + org}, {"email", "caixa@" + org + ".com.br"}};
       }},
      {"grupos de usuários", "/api/user-groups", "UserGroup", "userGroupList",
       [](const std::string& org) {
         return json{{"name", "Caixas " + org}};
       },
       "/api/user-groups/create"},
      // Platform.
      {"arquivos", "/api/filemanager", "file", "fileList",
       [](const std::string& org) {
         return json{{"path", "/notas/" + org + ".xml"}};
       }},
      {"auditoria", "/api/audit", "audit", "auditList",
       [](const std::string& org) {
         return json{{"operation", "AUDIT_OPERATION_INSERT"},
                     {"description", "Criou o desconto de " + org},
                     {"origin", "vendas.desconto"},
                     {"originId", "d-" + org}};
       }},
      // Platform data: import mappings and the generic registry.
      {"mapeamentos de importação", "/api/import", "import", "importList",
       [](const std::string& org) {
         return json{{"name", "Clientes " + org}, {"entityType", "person"}};
       }},
      {"registro genérico", "/api/cruds", "crud", "crudList",
       [](const std::string& org) {
         return json{{"type", "cor"}, {"name", "Azul " + org}};
       }},
      // Sales documents and the report plans that send their customer report.
      {"pedidos", "/api/pedidos", "pedido", "pedidoList",
       [](const std::string& org) {
         return json{{"tipo", "ped"}, {"obs", "Pedido " + org}};
       }},
      {"planos de relatório", "/api/report-plans", "reportPlan", "reportPlanList",
       [](const std::string& org) {
         return json{{"name", "Plano " + org}, {"relatorio", "pedidos_do_cliente"}};
       }},  // The registries of service orders.
      {"marcas de ordem de serviço", "/api/ordemservicos/marcas", "marca", "marcaList",
       [](const std::string& org) {
         return json{{"nome", "Marca " + org}};
       }},
      {"tipos de objeto de ordem de serviço", "/api/ordemservicos/tipos-objetos", "tipoObjeto",
       "tipoObjetoList",
       [](const std::string& org) {
         return json{{"nome", "Tipo " + org}};
       }},
      // Messages and the sending accounts.
      {"mensagens", "/api/messages", "message", "messageList",
       [](const std::string& org) {
         return json{{"title", "Aviso " + org}};
       }},
      {"integrações", "/api/integrations", "integration", "integrationList",
       [](const std::string& org) {
         return json{{"name", "Conta " + org}, {"service", "SMTP"}};
       }},
      {"modelos de mensagem", "/api/message/templates", "messageTemplate", "messageTemplateList",
       [](const std::string& org) {
         // The event and the channel are the ones TiposDeEnvio declares to the host. Change them
         // there as well if they change here.
         return json{{"eventType", "plataforma.aviso"},
                     {"channel", "CHANNEL_SMS"},
                     {"name", "Aviso " + org},
                     {"content", "Aviso de " + org}};
       }},
      // Notifications and the AI gateway.
      {"notificações", "/api/notifications", "notification", "notificationList",
       [](const std::string& org) {
         return json{{"eventType", "plataforma.comunicado"}, {"title", "Aviso " + org}};
       }},
      {"gateway de IA", "/api/ai/gateway", "aiGateway", "aiGatewayList",
       [](const std::string& org) {
         return json{{"functionId", "ai.text.generate"},
                     {"displayName", "Texto " + org},
                     {"primaryModel", "modelo-1"}};
       }},
      // Products and the batches and serial numbers of stock.
      {"produtos", "/api/produtos", "produto", "produtoList",
       [](const std::string& org) {
         return json{{"nome", "Produto " + org}};
       }},
      {"lotes", "/api/batch-control", "batch", "batchList",
       [](const std::string& org) {
         return json{{"batchNumber", "L-" + org}, {"productId", "p"}, {"stockId", "PADRAO"}};
       }},
      {"números de série", "/api/serial-control", "serial", "serialList",
       [](const std::string& org) {
         return json{{"serialNumber", "S-" + org}, {"productId", "p"}, {"stockId", "PADRAO"}};
       }},
      // The catalogue around the products.
      {"categorias", "/api/categorias", "categoria", "categoriaList",
       [](const std::string& org) {
         return json{{"nome", "BEBIDAS " + org}};
       }},
      {"fabricantes", "/api/fabricantes", "fabricante", "fabricanteList",
       [](const std::string& org) {
         return json{{"nome", "ACME " + org}};
       },
       "/api/fabricantes/create"},
      // The NCM table and the tax rules.
      {"ncms", "/api/ncms", "ncm", "ncmList",
       [](const std::string& org) {
         // The codes differ by organisation here: 22011000 for orgA and 22021000 for orgB.
         return json{{"codigo", org == "orgA" ? "22011000" : "22021000"},
                     {"descricao", "Água " + org}};
       }},
      {"tributações", "/api/tributacoes", "tributacao", "tributacaoList",
       [](const std::string& org) {
         return json{{"nome", "TRIBUTACAO " + org}, {"icmsAliquota", 18}};
       },
       "/api/tributacoes/create"},
      // The saved screen filters.
      {"filtros salvos", "/api/filters", "filterData", "filterDataList",
       [](const std::string& org) {
         return json{{"name", "Minhas contas " + org}, {"module", "contas"}};
       }},
      // The number voidings of the notes.
      {"inutilizações", "/api/inutilizacoes", "inutilizacao", "inutilizacaoList",
       [](const std::string& org) {
         return json{{"justificativa", "Numeros pulados " + org}, {"tipo", "c"}};
       },
       "/api/inutilizacoes/create"},
      // The billing plans, which the automatic billing reads across companies.
      {"planos de cobrança", "/api/billing-plans", "billingPlan", "billingPlanList",
       [](const std::string& org) {
         return json{{"name", "Plano " + org}, {"tipoDocumento", "ped"}};
       }},
      // The inactivity rules, which the daily notices read across companies.
      {"regras de cliente sem comprar", "/api/inactivity-rules", "inactivityRule",
       "inactivityRuleList",
       [](const std::string& org) {
         return json{{"name", "Regra " + org}, {"dias", 30}};
       }},
      // An organisation's own report layouts, beside the built-in ones.
      {"layouts de relatório", "/api/reports", "report", "reportList",
       [](const std::string& org) {
         return json{{"nome", "Lista " + org}, {"descricao", "Lista da " + org}};
       }},
  };
}

// The send type the message templates' row writes under.
std::vector<std::string> TiposDeEnvio(const TempDir& dir) {
  // Declares one send type with a single SMS template and an empty sample. Its key and channel
  // match the message template row of Rotas().
  const json tipos =
      json::array({{{"key", "plataforma.aviso"},
                    {"name", "Aviso"},
                    {"templates", {{{"channel", "CHANNEL_SMS"}, {"content", "Aviso"}}}},
                    {"sample", json::object()}}});
  // Writes the declaration into the test's temporary directory and answers the option and its
  // value as two separate arguments. Both starts of the isolation test pass them, so the restarted
  // host knows the same send type.
  return {"--send-types", dir.Write("tipos.json", tipos.dump())};
}

// Creates one record per route and organisation and runs the same checks over HTTP twice, before
// and after a restart. Between the two it looks at the tables directly, under the host's database
// role, so that a leak hidden by a service's own filtering would still show.
TEST_F(CloudhostNuvemTest, TwoOrganisationsNeverSeeEachOthersRecords) {
  host_ = Inicia("host1.log", TiposDeEnvio(dir_));
  if (HasFatalFailure()) return;
  const std::vector<Rota> rotas = Rotas();
  // Filled once by the first host and read by both rounds of checks, which is how the second round
  // proves that the records outlived the restart.
  std::map<std::string, std::map<std::string, std::string>> ids;  // route -> org -> id
  for (const auto& r : rotas) {
    for (const std::string org : {"orgA", "orgB"}) {
      // The record is wrapped under the field its route expects. Platform rows are sent with the
      // internal token and only an organisation header, while the others go as a user of the
      // organisation.
      const json registro = {{r.campo, r.registro(org)}};
      Reply criada =
          r.da_plataforma
              ? host_->Chama("POST", r.Criacao(), registro,
                             {"X-Test-Org: " + org, std::string("Token: ") + kTokenAdmin})
              : host_->Como(org, "POST", r.Criacao(), registro);
      // Fatal on purpose: the later checks read the ids collected here, and one missing record
      // would make them fail for the wrong reason.
      ASSERT_EQ(criada.status, 200) << r.nome << " " << org << ": " << criada.body;
      ids[r.nome][org] = Corpo(criada)[r.campo]["id"].get<std::string>();
      ASSERT_FALSE(ids[r.nome][org].empty()) << r.nome;
    }
  }
  // The company configuration: orgA's seeded from the file, orgB's saved.
  ASSERT_EQ(
      host_->Como("orgB", "POST", "/api/config", json{{"config", {{"nome", "EMPRESA B LTDA"}}}})
          .status,
      200);

  // Takes the host as a parameter so that it can run on the restarted one too. A fatal assertion
  // inside it leaves only the lambda, and the test then continues with its next step.
  auto verifica = [&](Host& h) {
    for (const auto& r : rotas) {
      for (const std::string org : {"orgA", "orgB"}) {
        const std::string outra = org == "orgA" ? "orgB" : "orgA";
        Reply lista = h.Como(org, r.metodo_lista, r.Lista(),
                             r.metodo_lista == "GET" ? json(nullptr) : json::object());
        ASSERT_EQ(lista.status, 200) << r.nome << ": " << lista.body;
        const json corpo = Corpo(lista);
        // Ids are collected and looked up instead of counted, because a list may hold records this
        // test did not create.
        std::set<std::string> vistos;
        for (const auto& rec : corpo[r.campo_lista]) vistos.insert(rec["id"].get<std::string>());
        EXPECT_EQ(vistos.count(ids[r.nome][org]), 1u) << r.nome << " " << org;
        // The list must hold the caller's own record and lack the other's. Asking for both keeps
        // an empty list from passing as proper separation.
        EXPECT_EQ(vistos.count(ids[r.nome][outra]), 0u) << r.nome << " " << org;
        EXPECT_EQ(h.Como(org, "GET", r.base + "/" + ids[r.nome][org]).status, 200) << r.nome;
        // The other organisation's id is a real one, so the refusal comes from ownership. Which
        // refusal is left open, as long as it is not 200.
        Reply alheia = h.Como(org, "GET", r.base + "/" + ids[r.nome][outra]);
        EXPECT_NE(alheia.status, 200) << r.nome << " " << org << ": " << alheia.body;
      }
    }
    for (const auto& [org, nome] :
         {std::pair<std::string, std::string>{"orgA", "EMPRESA A"}, {"orgB", "EMPRESA B LTDA"}}) {
      Reply c = h.Como(org, "GET", "/api/config");
      ASSERT_EQ(c.status, 200) << c.body;
      EXPECT_EQ(Corpo(c)["config"]["nome"], nome);
      Reply l = h.Como(org, "POST", "/api/config/list", json::object());
      ASSERT_EQ(l.status, 200) << l.body;
      // Each organisation has exactly one configuration, whether it was seeded from the file or
      // saved through the service.
      EXPECT_EQ(Corpo(l)["configList"].size(), 1u) << org;
    }
  };
  verifica(*host_);

  // The host's role under orgA, outside the host: not one row of orgB in any
  // table the stores made.
  auto super = pg::Pool::Novo(srv_->Dsn(banco_));
  // The key is stored as bytes and converted to text by the query. It signs the token below that
  // tells the database which organisation is asking.
  auto chave = super->Exec(Context(), "SELECT convert_from(chave, 'UTF8') FROM orvantel_rls_chave");
  ASSERT_TRUE(chave.ok()) << chave.status();
  // The key's own table is left out because the count below reads tenant_id. Every other table in
  // the schema must have that column, or its count query fails.
  auto tabelas = super->Exec(Context(),
                             "SELECT tablename FROM pg_tables WHERE schemaname = 'public' AND "
                             "tablename <> 'orvantel_rls_chave' ORDER BY 1");
  ASSERT_TRUE(tabelas.ok()) << tabelas.status();
  // There must be at least one table per row of Rotas(). This guards the loop below against
  // passing over a nearly empty schema.
  ASSERT_GE(tabelas->linhas.size(), rotas.size());
  // The role and the organisation are set on this transaction, so the counts must run through it
  // as well. The same query sent through the pool would run outside it, without either setting.
  auto tx = pg::Transacao::Begin(super);
  ASSERT_TRUE(tx.ok());
  // PostgreSQL lets superusers past row-level security, so the counts would mean nothing under
  // such a role. Switching to the application's role first makes the policies apply, and SET LOCAL
  // undoes the switch when the transaction ends.
  ASSERT_TRUE((*tx)->Exec(Context(), absl::StrCat("SET LOCAL ROLE ", banco_, "_app")).ok());
  ASSERT_TRUE(
      pg::DefineOrg(Context(), tx->get(), pg::TokenAssinado(chave->Primeiro(), "orgA", absl::Now()))
          .ok());
  for (const auto& linha : tabelas->linhas) {
    const std::string tabela = *linha[0];
    // Both counts come from one query. The first must be zero, since a row of another tenant
    // should be invisible; the second must not be, or a policy that hides everything would pass
    // the first check unnoticed.
    auto n = (*tx)->Exec(Context(),
                         absl::StrCat("SELECT count(*) FILTER (WHERE tenant_id <> 'orgA'), "
                                      "count(*) FILTER (WHERE tenant_id = 'orgA') FROM \"",
                                      tabela, "\""),
                         {}, pg::Operacao::kRow);
    ASSERT_TRUE(n.ok()) << tabela << ": " << n.status();
    // The values arrive as text and are compared as text, so a null fails this check instead of
    // being read as zero.
    EXPECT_EQ(n->linhas[0][0].value_or(""), "0") << tabela;
    // The note tables, the fuellings' (with their unique keys) and the
    // releases' the emission reads are made at start, before any record is
    // written.
    const bool feitaNoInicio = tabela == "dfe_nfe" || tabela == "dfe_nfce" ||
                               tabela == "dfe_entrada" || tabela == "posto_abastecimento" ||
                               tabela == "posto_abastecimento_reserva" || tabela == "approval";
    // The tables named above are excused only from having a row of orgA; the check for foreign
    // rows has already covered them. Another table that is created at start and stays empty would
    // need its name in that list.
    if (!feitaNoInicio) EXPECT_NE(n->linhas[0][1].value_or(""), "0") << tabela;
  }
  ASSERT_TRUE((*tx)->Rollback().ok());

  // Restarted over the same database, every record is there.
  host_.reset();
  // The second host gets the same database and a log of its own. The checks then use the ids
  // handed out by the first one, and the configuration orgB saved must still be there under its
  // saved name.
  host_ = Inicia("host2.log", TiposDeEnvio(dir_));
  if (HasFatalFailure()) return;
  verifica(*host_);
}

// The trash over PostgreSQL: each organisation lists its own deleted
// records per module, searches them and restores them; another
// organisation's trashed record is neither listed nor restored.
TEST_F(CloudhostNuvemTest, TheTrashListsAndRestoresEachOrganisationsDeletedRecords) {
  host_ = Inicia("lixeira.log");
  if (HasFatalFailure()) return;
  // Ties the name the trash uses for a module to the route that creates and deletes its records.
  // The loop below works from these three members alone, so another module can join by being added
  // to the list.
  struct Modulo {
    std::string modulo;
    Rota rota;
    // A search text that finds the organisation's record by the module's
    // own search (the discounts': the name's start, as stored).
    std::function<std::string(const std::string& org)> busca;
  };
  std::vector<Modulo> modulos;
  for (const auto& r : Rotas()) {
    if (r.nome == "descontos") {
      modulos.push_back(
          {"vendas.desconto", r, [](const std::string& org) { return "promocao " + org; }});
    }
  }
  // Guards against a renamed row in Rotas(). Without it the list would be empty, the loop would
  // not run, and the test would pass without checking a restore.
  ASSERT_EQ(modulos.size(), 1u);
  // Answers the trash as a map from id to description, so callers can ask both whether a record is
  // there and how it is described. The checks inside are non-fatal because a fatal one cannot be
  // used in a function that returns a value.
  auto lista = [&](const std::string& org, const json& pedido) {
    std::map<std::string, std::string> itens;  // id -> description
    Reply l = host_->Como(org, "POST", "/api/trash/list", pedido);
    EXPECT_EQ(l.status, 200) << l.body;
    const json corpo = Corpo(l);
    for (const auto& i : corpo["items"]) {
      itens[i["id"].get<std::string>()] = i.value("description", "");
      EXPECT_TRUE(i.contains("deletedAt")) << i;
    }
    return itens;
  };
  for (const auto& m : modulos) {
    SCOPED_TRACE(m.modulo);
    const Rota& r = m.rota;
    std::map<std::string, std::string> id;
    // Both organisations delete a record before either trash is read. The separation checks below
    // therefore have a foreign record that could appear.
    for (const std::string org : {"orgA", "orgB"}) {
      Reply criada = host_->Como(org, "POST", r.base, json{{r.campo, r.registro(org)}});
      ASSERT_EQ(criada.status, 200) << criada.body;
      id[org] = Corpo(criada)[r.campo]["id"].get<std::string>();
      Reply excluida = host_->Como(org, "DELETE", r.base + "/" + id[org]);
      ASSERT_EQ(excluida.status, 200) << excluida.body;
      // Deleting has to hide the record from its owner as well. Otherwise the successful read
      // after the restore would prove nothing.
      EXPECT_NE(host_->Como(org, "GET", r.base + "/" + id[org]).status, 200);
    }
    for (const std::string org : {"orgA", "orgB"}) {
      const std::string outra = org == "orgA" ? "orgB" : "orgA";
      auto itens = lista(org, json{{"module", m.modulo}});
      // Fatal because the description is read with the map's operator[], which would insert an
      // empty text for a missing id.
      ASSERT_EQ(itens.count(id[org]), 1u) << org;
      // Described by the record's name, as the service stored it.
      EXPECT_NE(absl::AsciiStrToLower(itens[id[org]]).find(absl::AsciiStrToLower(org)),
                std::string::npos)
          << itens[id[org]];
      EXPECT_EQ(itens.count(id[outra]), 0u) << org;
      // The record was created as "Promoção orgA" and is searched for as "promocao orgA", so the
      // search has to find it without the accent or the capital.
      EXPECT_EQ(lista(org, json{{"module", m.modulo}, {"search", m.busca(org)}}).count(id[org]),
                1u);
      EXPECT_TRUE(lista(org, json{{"module", m.modulo}, {"search", "nada-assim"}}).empty());
      // orgA cannot bring back orgB's record: it stays in orgB's trash.
      Reply alheia = host_->Como(org, "POST", "/api/trash/restore",
                                 json{{"module", m.modulo}, {"id", id[outra]}});
      // A foreign id gets the same 404 as a missing one. Both organisations try this before orgA
      // restores its own record, and that restore must still succeed, so the refused attempt may
      // not have moved anything.
      EXPECT_EQ(alheia.status, 404) << alheia.body;
    }
    Reply restaurada = host_->Como("orgA", "POST", "/api/trash/restore",
                                   json{{"module", m.modulo}, {"id", id["orgA"]}});
    ASSERT_EQ(restaurada.status, 200) << restaurada.body;
    // A restore has two sides: the record can be read again and is gone from the trash. The next
    // lines check that orgB's record did not move with it.
    EXPECT_EQ(host_->Como("orgA", "GET", r.base + "/" + id["orgA"]).status, 200);
    EXPECT_EQ(lista("orgA", json{{"module", m.modulo}}).count(id["orgA"]), 0u);
    EXPECT_EQ(lista("orgB", json{{"module", m.modulo}}).count(id["orgB"]), 1u);
    EXPECT_NE(host_->Como("orgB", "GET", r.base + "/" + id["orgB"]).status, 200);
    Reply de_novo = host_->Como("orgA", "POST", "/api/trash/restore",
                                json{{"module", m.modulo}, {"id", id["orgA"]}});
    // The record has left the trash by now, so a second restore finds nothing there. It answers
    // 404 instead of quietly succeeding.
    EXPECT_EQ(de_novo.status, 404) << "restored once: " << de_novo.body;
  }

  // What the trash refuses.
  struct Recusa {
    const char* nome;
    const char* rota;
    json corpo;
    int status;
  } recusas[] = {
      {"no module", "/api/trash/list", json::object(), 400},
      {"unknown module", "/api/trash/list", {{"module", "vendas.nada"}}, 404},
      {"negative limit", "/api/trash/list", {{"module", "vendas.desconto"}, {"limit", -1}}, 400},
      {"search too long",
       "/api/trash/list",
       {{"module", "vendas.desconto"}, {"search", std::string(201, 'x')}},
       400},
      {"restore without id", "/api/trash/restore", {{"module", "vendas.desconto"}}, 400},
  };
  // Each row goes out as an orgA user, so the status depends on the body alone. The rows separate
  // a module that is not given, 400, from one that is given but unknown, 404.
  for (const auto& c : recusas) {
    Reply r = host_->Como("orgA", "POST", c.rota, c.corpo);
    EXPECT_EQ(r.status, c.status) << c.nome << ": " << r.body;
  }
  // The module is a valid one, so the missing identity is the only reason left for the refusal.
  EXPECT_EQ(host_->Chama("POST", "/api/trash/list", json{{"module", "vendas.desconto"}}, {}).status,
            401);
}

// Covers who may call what: the mounted services against the table, one write tried under several
// identities, the public charge page, the scheduler's callback, and what is kept of a user. The
// steps share one host but use records of their own.
TEST_F(CloudhostNuvemTest, IdentityPermissionsAndTheMountedServices) {
  host_ = Inicia("host.log");
  if (HasFatalFailure()) return;

  // Every line of the table is served, and nothing else; the migration
  // runner never is.
  Reply servicos = host_->Chama("GET", "/cloudhost/servicos", nullptr, {"X-Test-User: u0 Teste"});
  ASSERT_EQ(servicos.status, 200);
  const json lista = Corpo(servicos);
  // Gathered as sets, so neither the order nor a service named on two lines of the table matters.
  // Only the names have to agree.
  std::set<std::string> da_tabela, montados;
  for (const auto& l : lista["tabela"]) {
    for (const auto& s : l["servicos"]) da_tabela.insert(s.get<std::string>());
  }
  for (const auto& s : lista["montados"]) montados.insert(s.get<std::string>());
  EXPECT_EQ(da_tabela, montados);
  EXPECT_EQ(montados.count("migrations.MigrationService"), 0u);
  // Two empty sets would also be equal. This floor makes sure the comparison above had something
  // to compare.
  EXPECT_GE(da_tabela.size(), 9u);

  // Saving the company configuration needs its permission; reading too.
  const json config = {{"config", {{"nome", "Empresa A Ltda"}}}};
  struct Caso {
    const char* nome;
    std::vector<std::string> cabecalhos;
    int status;
  } casos[] = {
      {"no permission",
       {"X-Test-User: u2 Bia", "X-Test-Perms: config.configuracao.visualiza"},
       403},
      {"anonymous", {}, 401},
      {"its permission", {"X-Test-User: u2 Bia", "X-Test-Perms: config.configuracao.altera"}, 200},
      {"administrator", {"X-Test-User: u2 Bia", "X-Test-Perms: admin"}, 200},
      {"internal call", {std::string("Token: ") + kTokenAdmin}, 200},
      {"wrong token", {"Token: outro"}, 401},
  };
  // The body is the same for every row, so the headers alone decide. No usable identity gives 401,
  // a known user without the right code gives 403, and the right code, the administrator or the
  // internal token gives 200.
  for (const auto& c : casos) {
    Reply r = host_->Chama("POST", "/api/config", config, c.cabecalhos);
    EXPECT_EQ(r.status, c.status) << c.nome << ": " << r.body;
    // Code 7 is the gRPC status for a denied permission. The 401 rows are checked by status only.
    if (c.status == 403) {
      EXPECT_EQ(Corpo(r)["code"], 7) << r.body;
      EXPECT_EQ(Corpo(r)["message"], "usuário não tem permissão para essa operação");
    }
  }
  // Reading is guarded too: the only permission sent here belongs to another area.
  EXPECT_EQ(host_->Como("orgA", "GET", "/api/config", nullptr, "descontos").status, 403);

  // Anonymous requests reach the public routes only: a charge's public page.
  Reply cobranca = host_->Como("orgA", "POST", "/api/billings",
                               json{{"billing", {{"originDescription", "Mensal"}}}});
  ASSERT_EQ(cobranca.status, 200) << cobranca.body;
  const std::string id = Corpo(cobranca)["billing"]["id"];
  EXPECT_EQ(host_->Chama("POST", "/api/billings/list", json::object(), {}).status, 401);
  // No identity header is sent, so the organisation comes from the path. The same id under orgB's
  // path must therefore be missing, which the last of these requests checks.
  Reply publica = host_->Chama("GET", "/api/public/cobrancas/orgA/" + id, nullptr, {});
  EXPECT_EQ(publica.status, 200) << publica.body;
  EXPECT_EQ(host_->Chama("GET", "/api/public/cobrancas/orgB/" + id, nullptr, {}).status, 404);
  // The queue's callbacks: internal calls only, the task read before it runs.
  const json tarefa = {{"name", "tarefa-sem-handler"}, {"data", {{"id", "1"}}}};
  struct Despacho {
    const char* nome;
    std::vector<std::string> cabecalhos;
    std::string corpo;
    int status;
  } despachos[] = {
      {"anonymous", {}, tarefa.dump(), 401},
      {"a user, even the administrator",
       {"X-Test-User: u2 Bia", "X-Test-Perms: admin"},
       tarefa.dump(),
       403},
      {"internal", {std::string("Token: ") + kTokenAdmin}, tarefa.dump(), 200},
      {"internal, not a task", {std::string("Token: ") + kTokenAdmin}, R"({"data":1})", 400},
  };
  for (const auto& d : despachos) {
    // Sent through Http directly because the row already holds its body as text. The last row's
    // body is valid JSON, but its data is a number where a task carries an object, hence 400.
    Reply r = pdv::testing::Http(host_->porta(), "POST", "/api/scheduler/dispatch", d.corpo,
                                 d.cabecalhos);
    EXPECT_EQ(r.status, d.status) << d.nome << ": " << r.body;
  }

  // Card sales come from the card-sale service: the host lists and reads them.
  Reply cartao = host_->Como("orgA", "POST", "/api/vendas-cartao/list", json::object());
  EXPECT_EQ(cartao.status, 200) << cartao.body;
  // A 404 shows that the lookup was served; an unserved method would answer 501.
  EXPECT_EQ(host_->Como("orgA", "GET", "/api/vendas-cartao/nenhuma").status, 404);

  // A user is kept without the secrets of the login routes.
  Reply usuario = host_->Como(
      "orgA", "POST", "/api/users",
      json{
          {"user", {{"name", "Caixa 2"}, {"password", "segredo-1"}, {"resetToken", "segredo-2"}}}});
  ASSERT_EQ(usuario.status, 200) << usuario.body;
  Reply lido =
      host_->Como("orgA", "GET", "/api/users/" + Corpo(usuario)["user"]["id"].get<std::string>());
  ASSERT_EQ(lido.status, 200) << lido.body;
  // Both secrets start with "segredo-", so one search covers the password and the reset token. The
  // raw body is searched, which would catch them under any field name, and the creation's own
  // answer is searched as well.
  EXPECT_EQ(lido.body.find("segredo-"), std::string::npos) << lido.body;
  EXPECT_EQ(usuario.body.find("segredo-"), std::string::npos) << usuario.body;

  // An organisation id that cannot be one.
  EXPECT_EQ(
      host_->Chama("GET", "/api/config", nullptr, {"X-Test-User: u1", "X-Test-Org: a'b"}).status,
      400);
}

// The cloud's person methods through the host: import, export, the report
// and contact verification, each organisation reaching its own people only.
TEST_F(CloudhostNuvemTest, PersonMethodsKeepEachOrganisationsPeople) {
  // Works in two rounds. The first gives each organisation one person and notes the ids, and the
  // second exercises export, report and vouching. The second needs both ids, because each
  // organisation also tries the other's.
  host_ = Inicia("host.log");
  if (HasFatalFailure()) return;
  std::map<std::string, std::string> ids, contatos;  // org -> its person's id, its contact's
  for (const std::string org : {"orgA", "orgB"}) {
    // Both imports send the contact id c1. The ids used later are read back from the list instead
    // of assumed, so it does not matter whether the import keeps that one.
    const json pessoa = {{"name", "Cliente " + org},
                         {"contacts", {{{"id", "c1"}, {"email", "contato@" + org + ".com.br"}}}}};
    Reply importada = host_->Como(org, "POST", "/api/pessoas/import",
                                  json{{"persons", {pessoa}}, {"cliente", true}});
    ASSERT_EQ(importada.status, 200) << org << ": " << importada.body;
    EXPECT_EQ(Corpo(importada)["successCount"], 1) << importada.body;
    Reply lista = host_->Como(org, "POST", "/api/pessoas/list", json::object());
    ASSERT_EQ(lista.status, 200) << lista.body;
    const json pessoas = Corpo(lista)["personList"];
    // Exactly one person must be listed, which shows both that the import stored it and that the
    // other organisation's person is not mixed in. It also guards the index 0 used next.
    ASSERT_EQ(pessoas.size(), 1u) << org << ": " << lista.body;
    ids[org] = pessoas[0]["id"];
    ASSERT_EQ(pessoas[0]["contacts"].size(), 1u) << lista.body;
    contatos[org] = pessoas[0]["contacts"][0]["id"];
  }
  // Importing needs its permission.
  Reply sem = host_->Como("orgA", "POST", "/api/pessoas/import",
                          json{{"persons", {{{"name", "Outro"}}}}}, "pessoa.exportacao");
  // The caller may export but not import, so holding another permission on people is not enough.
  EXPECT_EQ(sem.status, 403) << sem.body;

  for (const std::string org : {"orgA", "orgB"}) {
    const std::string outra = org == "orgA" ? "orgB" : "orgA";
    Reply exportada =
        host_->Como(org, "POST", "/api/pessoas/export", json{{"format", "EXPORT_FORMAT_JSON"}});
    ASSERT_EQ(exportada.status, 200) << exportada.body;
    std::string arquivo;
    // The file travels as Base64 inside the JSON answer, and searching the encoded text would find
    // neither names nor ids.
    ASSERT_TRUE(absl::Base64Unescape(Corpo(exportada)["export"]["fileContent"].get<std::string>(),
                                     &arquivo));
    // The name was sent as "Cliente orgA" and is expected as "CLIENTE ORGA", so stored names are
    // in capitals.
    EXPECT_NE(arquivo.find("CLIENTE " + absl::AsciiStrToUpper(org)), std::string::npos) << arquivo;
    EXPECT_EQ(arquivo.find(ids[outra]), std::string::npos) << arquivo;

    Reply relatorio = host_->Como(org, "POST", "/api/pessoas/report", json::object());
    ASSERT_EQ(relatorio.status, 200) << relatorio.body;
    // The report's data is searched as plain text for ids. An id belongs to one person only, which
    // makes the absence check below meaningful.
    const std::string dados = Corpo(relatorio)["response"]["data"].get<std::string>();
    EXPECT_NE(dados.find(ids[org]), std::string::npos) << dados;
    EXPECT_EQ(dados.find(ids[outra]), std::string::npos) << dados;

    // Vouching for a contact of one's own person; the other's is not found.
    json pedido = {
        {"personId", ids[org]}, {"contactId", contatos[org]}, {"channel", "CONTACT_CHANNEL_EMAIL"}};
    Reply atestada = host_->Como(org, "POST", "/api/pessoas/contatos/atesta", pedido);
    ASSERT_EQ(atestada.status, 200) << atestada.body;
    EXPECT_EQ(Corpo(atestada)["contact"]["emailVouch"]["userId"], "u1") << atestada.body;
    // Person and contact are swapped together, so the pair itself is consistent. The refusal then
    // comes from ownership and not from a contact that does not belong to its person.
    pedido["personId"] = ids[outra];
    pedido["contactId"] = contatos[outra];
    Reply alheia = host_->Como(org, "POST", "/api/pessoas/contatos/atesta", pedido);
    EXPECT_NE(alheia.status, 200) << alheia.body;
    // orgA goes first: orgB's contact stays as orgB left it, unvouched.
    if (org == "orgA") {
      Reply dela = host_->Como(outra, "GET", "/api/pessoas/" + ids[outra]);
      ASSERT_EQ(dela.status, 200) << dela.body;
      EXPECT_TRUE(Corpo(dela)["person"]["contacts"][0]["emailVouch"].is_null()) << dela.body;
    }
  }

  // The code goes through the message service, which finds no account to
  // send it with here (cloudhost_mensagens_test.cpp sends it).
  Reply codigo = host_->Como("orgA", "POST", "/api/pessoas/contatos/verificacao/envia",
                             json{{"personId", ids["orgA"]},
                                  {"contactId", contatos["orgA"]},
                                  {"channel", "CONTACT_CHANNEL_EMAIL"}});
  // The status alone could come from an earlier refusal. The message about a missing account for
  // the e-mail channel shows that the request got as far as looking for one.
  EXPECT_NE(codigo.status, 200);
  EXPECT_NE(codigo.body.find("nenhuma integração disponível para o canal CHANNEL_EMAIL"),
            std::string::npos)
      << codigo.body;
}

// The company configuration's cloud steps through the host's own services:
// the organisation's record mirrors the saved registration, the logo goes to
// the file manager, the accountant's change to the audit trail, each in the
// saving organisation only.
TEST_F(CloudhostNuvemTest, CompanyConfigurationReachesItsOrganisationFilesAndAuditTrail) {
  // A single save carries a new name, a logo and an accountant. Each of the three is then looked
  // for where it should have landed: the organisation's record, the file manager and the audit
  // trail.
  host_ = Inicia("host.log");
  if (HasFatalFailure()) return;
  // Seeded with the company record at start.
  Reply org = host_->Como("orgA", "GET", "/api/orgs/orgA");
  ASSERT_EQ(org.status, 200) << org.body;
  // Read before the save, so that the new name seen afterwards is known to come from it.
  EXPECT_EQ(Corpo(org)["org"]["name"], "EMPRESA A");

  const std::string png =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAC"
      "hwGA60e6kgAAAABJRU5ErkJggg==";
  const json config = {
      {"config",
       {{"nome", "Empresa Nova"},
        {"logomarca", {{"base64", png}, {"nomeArquivo", "logo.png"}}},
        {"dfe", {{"contador", {{"nome", "Contábil X"}, {"email", "c@x.com.br"}}}}}}}};
  Reply salvo = host_->Como("orgA", "POST", "/api/config", config);
  ASSERT_EQ(salvo.status, 200) << salvo.body;
  // The save answers the logo without its content. The file list below shows where the file went.
  EXPECT_EQ(Corpo(salvo)["config"]["logomarca"]["base64"], "") << salvo.body;

  org = host_->Como("orgA", "GET", "/api/orgs/orgA");
  ASSERT_EQ(org.status, 200) << org.body;
  // Compared in capitals, so the test does not depend on the case in which the name is stored.
  EXPECT_EQ(absl::AsciiStrToUpper(Corpo(org)["org"]["name"].get<std::string>()), "EMPRESA NOVA");

  for (const std::string dona : {"orgA", "orgB"}) {
    Reply arquivos = host_->Como(dona, "POST", "/api/filemanager/list", json::object());
    ASSERT_EQ(arquivos.status, 200) << arquivos.body;
    const json lista = Corpo(arquivos)["fileList"];
    if (dona == "orgB") {
      EXPECT_TRUE(lista.empty()) << arquivos.body;
      continue;
    }
    // The listing must hold the logo and nothing else, since no other file was sent. The path
    // check uses rfind from position 0, which can only match at the very start and so works as a
    // prefix test.
    ASSERT_EQ(lista.size(), 1u) << arquivos.body;
    EXPECT_EQ(lista[0]["path"].get<std::string>().rfind("/orgs/orgA/config/", 0), 0u) << lista[0];
    // The content comes back through the download only.
    EXPECT_EQ(lista[0]["base64Content"], "") << lista[0];
  }

  // The trail is written after the answer.
  json trilha;
  // Polls for up to 20 seconds. The lambda stores the last list it read in trilha, and the checks
  // below use that copy. The array check comes first because an answer without records may carry
  // no list at all.
  EXPECT_TRUE(Eventually(
      [&] {
        Reply r = host_->Como("orgA", "POST", "/api/audit/list", json::object());
        trilha = Corpo(r)["auditList"];
        return r.status == 200 && trilha.is_array() && !trilha.empty();
      },
      std::chrono::seconds(20)));
  // The poll above is a non-fatal check, so this one has to stop the test before the first entry
  // is read.
  ASSERT_FALSE(trilha.empty());
  EXPECT_EQ(trilha[0]["origin"], "/config.ConfigService/Set") << trilha[0];
  EXPECT_NE(trilha[0]["description"].get<std::string>().find("contador"), std::string::npos);
  Reply alheia = host_->Como("orgB", "POST", "/api/audit/list", json::object());
  ASSERT_EQ(alheia.status, 200) << alheia.body;
  // An organisation without a trail may answer with the list missing or with an empty one. Both
  // mean the same here.
  EXPECT_TRUE(Corpo(alheia)["auditList"].is_null() || Corpo(alheia)["auditList"].empty())
      << alheia.body;
}

// The sales documents in their cloud mode: each write behind the codes the
// permission catalogue guards it with, another organisation's document out
// of reach of every write, and the report plans offering the customer
// documents report the sales service registered.
TEST_F(CloudhostNuvemTest, SalesDocumentsAndReportPlansThroughTheHost) {
  // One document of orgA goes through its whole life: created, refused and changed under different
  // codes, tried by orgB, then deleted. The order matters, because the later checks read what the
  // earlier ones left behind.
  host_ = Inicia("host.log");
  if (HasFatalFailure()) return;
  Reply criado =
      host_->Como("orgA", "POST", "/api/pedidos",
                  json{{"pedido", {{"tipo", "ped"}, {"obs", "Balcão"}}}}, "vendas.pedido.cria");
  // Sent with the creation code alone, so nothing broader can be the reason it passes.
  ASSERT_EQ(criado.status, 200) << criado.body;
  const std::string id = Corpo(criado)["pedido"]["id"];
  EXPECT_EQ(Corpo(criado)["pedido"]["situacao"], "PENDENTE") << criado.body;
  // Neither the state nor the number was sent. Both are filled in by the service.
  EXPECT_GT(Corpo(criado)["pedido"].value("numero", 0), 0) << criado.body;
  const std::string doc = "/api/pedidos/" + id;
  const json alteracao = {{"pedido", {{"tipo", "ped"}, {"obs", "Alterado"}}}};

  // The refused update and delete come before the permitted update, and all three use the same
  // document. If the refused delete had taken effect, the last row could not answer 200.
  struct Caso {
    const char* nome;
    std::string metodo, rota;
    json corpo;
    std::string perms;
    int status;
  } casos[] = {
      {"create without its code", "POST", "/api/pedidos", json{{"pedido", {{"tipo", "ped"}}}},
       "vendas.pedido.consulta", 403},
      {"a quote's code is not a sale's", "POST", "/api/pedidos",
       json{{"pedido", {{"tipo", "ped"}}}}, "vendas.orcamento.cria", 403},
      {"list without its code", "POST", "/api/pedidos/list", json::object(), "vendas.pedido.cria",
       403},
      {"list with its code", "POST", "/api/pedidos/list", json::object(), "vendas.pedido.consulta",
       200},
      {"update without its code", "PUT", doc, alteracao, "vendas.pedido.cria", 403},
      {"delete without its code", "DELETE", doc, nullptr, "vendas.pedido.altera", 403},
      {"update with its code", "PUT", doc, alteracao, "vendas.pedido.altera", 200},
  };
  for (const auto& c : casos) {
    Reply r = host_->Como("orgA", c.metodo, c.rota, c.corpo, c.perms);
    EXPECT_EQ(r.status, c.status) << c.nome << ": " << r.body;
    if (c.status == 403) {
      EXPECT_EQ(Corpo(r)["message"], "usuário não tem permissão para essa operação") << c.nome;
    }
  }

  // orgB, as its administrator, neither reads, changes nor removes it.
  EXPECT_EQ(host_->Como("orgB", "GET", doc).status, 404);
  EXPECT_EQ(
      host_->Como("orgB", "PUT", doc, json{{"pedido", {{"tipo", "ped"}, {"obs", "B"}}}}).status,
      404);
  EXPECT_EQ(host_->Como("orgB", "DELETE", doc).status, 404);
  Reply lido = host_->Como("orgA", "GET", doc);
  ASSERT_EQ(lido.status, 200) << lido.body;
  // The text must be the one orgA's update wrote: neither the original "Balcão" nor the "B" that
  // orgB tried to write.
  EXPECT_EQ(Corpo(lido)["pedido"]["obs"], "Alterado") << lido.body;
  Reply excluido = host_->Como("orgA", "DELETE", doc, nullptr, "vendas.pedido.exclui");
  EXPECT_EQ(excluido.status, 200) << excluido.body;
  EXPECT_EQ(host_->Como("orgA", "GET", doc).status, 404);

  // The automatic billing runs for the internal call that may start it; no
  // company has a plan, so nothing is sent at any hour.
  Reply cobranca = host_->Chama("POST", "/api/pedidos/send-automatic-billing", nullptr,
                                {"X-Test-Org: orgA", std::string("Token: ") + kTokenAdmin});
  EXPECT_EQ(cobranca.status, 200) << cobranca.body;
  // The whole answer is compared, so an organisation listed with zero sendings would fail as well.
  EXPECT_EQ(Corpo(cobranca), (json{{"orgs", json::array()}, {"total", 0}})) << cobranca.body;

  // The reports a plan can send: the sales service's, for every organisation.
  for (const std::string org : {"orgA", "orgB"}) {
    Reply relatorios = host_->Como(org, "GET", "/api/report-plan-reports");
    ASSERT_EQ(relatorios.status, 200) << relatorios.body;
    const json corpo = Corpo(relatorios);
    // The loop skips every other report, so without this flag an answer lacking the expected one
    // would pass unchecked.
    bool achou = false;
    for (const auto& r : corpo["relatorios"]) {
      if (r["chave"] != "pedidos_do_cliente") continue;
      achou = true;
      EXPECT_EQ(r["nome"], "Pedidos do cliente");
      EXPECT_EQ(r["evento"], "vendas.relatorio_cliente_pedidos");
      EXPECT_FALSE(r.value("descricao", "").empty()) << r;
    }
    EXPECT_TRUE(achou) << relatorios.body;
  }
  // A plan's simulation and sending are not served: the schema's answer.
  Reply simula = host_->Como("orgA", "POST", "/api/report-plans/simula", json::object());
  EXPECT_EQ(simula.status, 501) << simula.body;
  EXPECT_EQ(Corpo(simula)["message"], "method Simula not implemented");
}

// Import mappings over HTTP: what a create keeps, a masked update, the
// delete rules; and the registry's List answering every match at once.
TEST_F(CloudhostNuvemTest, ImportMappingsAndTheGenericRegistry) {
  // The first half follows one import mapping through create, masked update and delete. The second
  // half fills the registry in both organisations and reads one of them back in a single list.
  host_ = Inicia("host.log");
  if (HasFatalFailure()) return;
  const json enviado = {{"name", "Clientes da planilha"},
                        {"entityType", "person"},
                        {"targetStructure", "Person"},
                        {"fieldMapping", {{"Nome", "name"}, {"CPF", "cpfCnpj"}}},
                        {"active", true},
                        {"description", "planilha antiga"}};
  Reply criado = host_->Como("orgA", "POST", "/api/import", json{{"import", enviado}});
  ASSERT_EQ(criado.status, 200) << criado.body;
  json guardado = Corpo(criado)["import"];
  const std::string id = guardado["id"];
  // The id is generated by the server and was not in the request. It is checked by length and then
  // removed, so the rest can be compared with exactly what was sent.
  EXPECT_EQ(id.size(), 27u);
  guardado.erase("id");
  EXPECT_EQ(guardado, enviado) << "what was sent, nothing else";

  // This update has no id in its path: the id travels in the body beside the record. The mask
  // names one field, so the others must keep their first values.
  Reply mudado = host_->Como("orgA", "PUT", "/api/import",
                             json{{"id", id},
                                  {"import", {{"name", "Fornecedores"}}},
                                  {"updateMask", {{"paths", {"name"}}}}});
  ASSERT_EQ(mudado.status, 200) << mudado.body;
  Reply lido = host_->Como("orgA", "GET", "/api/import/" + id);
  ASSERT_EQ(lido.status, 200) << lido.body;
  EXPECT_EQ(Corpo(lido)["import"]["name"], "Fornecedores");
  EXPECT_EQ(Corpo(lido)["import"]["description"], "planilha antiga") << "outside the mask: kept";
  EXPECT_EQ(Corpo(lido)["import"]["fieldMapping"].size(), 2u);

  // An empty text means the message is not checked. The code is needed besides the status: a hard
  // delete and an unreadable flag both answer 400, and only codes 9 and 3 tell them apart.
  struct Caso {
    const char* nome;
    std::string metodo, alvo;
    int status, codigo;
    std::string texto;
  } casos[] = {
      {"hard delete from outside", "DELETE", "/api/import/" + id + "?hard=true", 400, 9,
       "a exclusão pela API vai para a lixeira: a exclusão definitiva não é feita por aqui"},
      {"missing id", "DELETE", "/api/import/nenhum", 404, 5, "Registro não encontrado (id nenhum)"},
      {"GET of the list path reaches Get", "GET", "/api/import/list", 404, 5,
       "Registro não encontrado"},
      {"bad hard", "DELETE", "/api/import/" + id + "?hard=talvez", 400, 3, ""},
  };
  for (const auto& c : casos) {
    Reply r = host_->Como("orgA", c.metodo, c.alvo);
    EXPECT_EQ(r.status, c.status) << c.nome << ": " << r.body;
    EXPECT_EQ(Corpo(r)["code"], c.codigo) << c.nome << ": " << r.body;
    if (!c.texto.empty()) EXPECT_EQ(Corpo(r)["message"], c.texto) << c.nome;
  }
  // The plain delete succeeds after the hard one was refused, which also shows that the refused
  // request removed nothing.
  Reply excluido = host_->Como("orgA", "DELETE", "/api/import/" + id);
  ASSERT_EQ(excluido.status, 200) << excluido.body;
  EXPECT_EQ(Corpo(excluido).value("id", ""), "");
  EXPECT_EQ(host_->Como("orgA", "GET", "/api/import/" + id).status, 404);

  // The registry: every match of a type and a list of names in one reply,
  // more than a default page; orgB's entries of the same names stay apart.
  for (const std::string org : {"orgA", "orgB"}) {
    // The index runs from 0 to 54, giving 28 entries named azul and 27 named verde in each
    // organisation. Both names must be matched to reach 55, and a list that ignored the
    // organisation would give 110.
    for (int i = 0; i < 55; ++i) {
      Reply e = host_->Como(org, "POST", "/api/cruds",
                            json{{"crud", {{"type", "cor"}, {"name", i % 2 ? "verde" : "azul"}}}});
      ASSERT_EQ(e.status, 200) << e.body;
    }
  }
  // The two conditions must both hold. The IN operator takes its values as one string with each
  // value in single quotes and commas between them.
  const json filtro = {
      {"filter",
       {{"conditions",
         {{{"fieldName", "type"}, {"operator", "EQUALS"}, {"value", "cor"}},
          {{"fieldName", "name"}, {"operator", "IN"}, {"value", "'verde','azul'"}}}}}}};
  Reply lista = host_->Como("orgA", "POST", "/api/cruds/list", filtro);
  ASSERT_EQ(lista.status, 200) << lista.body;
  // The answer held in a name: a loop over a member of a temporary would
  // read it after it is gone.
  const json cruds = Corpo(lista)["crudList"];
  EXPECT_EQ(cruds.size(), 55u);
  for (const auto& e : cruds) {
    EXPECT_TRUE(e.contains("createdAt")) << e;
    EXPECT_TRUE(e.contains("updatedAt")) << e;
  }
}

// The services their schemas declare and nothing serves (but the quotes'
// reminder and the lists of quotes and service orders): every binding
// answers 501 code 12 naming its own RPC (so GET /api/contracts/dashboard is
// the dashboard, the binding declared later), and a query value its field
// cannot hold is refused with 400 code 3 before that.
TEST_F(CloudhostNuvemTest, DeclaredServicesAnswerEachBindingNamingItsMethod) {
  // Routes are taken from the schemas themselves instead of a written list, so a new binding is
  // requested without a change here. The total at the end then has to be updated deliberately.
  host_ = Inicia("host.log");
  if (HasFatalFailure()) return;
  size_t ligacoes = 0;
  for (const char* nome :
       {"contract.ContractService", "quotes.QuotesService", "ordemservico.OrdemServicoService",
        "readjustmentbatch.ReadjustmentBatchService"}) {
    const auto* servico =
        google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(nome);
    ASSERT_NE(servico, nullptr) << nome;
    for (int i = 0; i < servico->method_count(); ++i) {
      const auto* metodo = servico->method(i);
      // The quotes' reminder is served (cloudhost_vendas_lembretes_test.cpp),
      // and so are the lists of quotes and service orders
      // (cloudhost_documentos_test.cpp).
      if (metodo->full_name() == "quotes.QuotesService.SendReminder" ||
          metodo->full_name() == "quotes.QuotesService.List" ||
          metodo->full_name() == "ordemservico.OrdemServicoService.List") {
        // Skipped before the counter is reached, so the bindings of these three served methods are
        // not part of the 104.
        continue;
      }
      std::vector<pdv::testing::Route> rotas;
      pdv::testing::AppendHttpRoutes(metodo, &rotas);
      for (const auto& r : rotas) {
        const std::string alvo = pdv::testing::Concrete(r.pattern);
        ++ligacoes;
        // A body for the routes that read one; the others leave it unread.
        const json corpo = r.method == "POST" || r.method == "PUT" ? json::object() : json(nullptr);
        Reply resposta = host_->Como("orgA", r.method, alvo, corpo);
        EXPECT_EQ(resposta.status, 501) << r.method << " " << alvo << ": " << resposta.body;
        EXPECT_EQ(Corpo(resposta)["code"], 12) << resposta.body;
        EXPECT_EQ(Corpo(resposta)["message"], "method " + metodo->name() + " not implemented")
            << r.method << " " << alvo;
      }
    }
  }
  // Pins how many bindings were requested, so the loops cannot pass by finding fewer routes than
  // the schemas declare.
  EXPECT_EQ(ligacoes, 104u);

  for (const auto& [metodo, alvo] : std::vector<std::pair<std::string, std::string>>{
           {"DELETE", "/api/contracts/A?hard=talvez"},
           {"DELETE", "/api/quotes/P/servicos/S?quantity=abc"},
           {"DELETE", "/api/pedidos/P/servicos/S?quantity=-2"},
           {"DELETE", "/api/ordem-servico/P/servicos/S?quantity=NaN"},
           {"POST", "/api/contracts/P/payments/G/cancel?cancelOrder=sim"},
           {"GET", "/api/ordem-servico/A/dfe/danfe/nfe?format=DANFE_FORMAT_XML"},
       }) {
    // In each row the query value is the problem: a word where a flag belongs, a quantity that is
    // negative or not a number, and a format name the enum does not have. Code 3 confirms that the
    // argument was refused, not the route.
    Reply resposta = host_->Como("orgA", metodo, alvo);
    EXPECT_EQ(resposta.status, 400) << metodo << " " << alvo << ": " << resposta.body;
    EXPECT_EQ(Corpo(resposta)["code"], 3) << resposta.body;
  }
}

// The registries of service orders through the host: the CRUD server's
// answers in their own words, the name's length, the update merge and the
// version kept when an update changes nothing.
TEST_F(CloudhostNuvemTest, ServiceOrderRegistriesAnswerInTheirOwnWords) {
  // The same sequence runs for both registries, with only the path, the record's field and the
  // entity's name in the messages changing. Within a round the order matters, since the version
  // checks count the updates made so far.
  host_ = Inicia("host.log");
  if (HasFatalFailure()) return;
  struct Cadastro {
    std::string base, campo, entidade;
  };
  for (const Cadastro& c :
       {Cadastro{"/api/ordemservicos/marcas", "marca", "Marca"},
        Cadastro{"/api/ordemservicos/tipos-objetos", "tipoObjeto", "TipoObjeto"}}) {
    SCOPED_TRACE(c.base);
    // The message is matched by part of its text. "Registro não encontrado" therefore also accepts
    // the longer form that goes on to name the id.
    auto espera = [&](const Reply& r, int status, int codigo, const std::string& texto) {
      EXPECT_EQ(r.status, status) << r.body;
      EXPECT_EQ(Corpo(r)["code"], codigo) << r.body;
      EXPECT_NE(Corpo(r).value("message", "").find(texto), std::string::npos) << r.body;
    };
    espera(host_->Como("orgA", "POST", c.base, json::object()), 400, 3,
           "Requisição sem os dados de " + c.entidade);
    espera(host_->Como("orgA", "POST", c.base, json{{c.campo, {{"nome", "TV"}}}}), 400, 3,
           "Nome (TV) precisa ter entre 3 e 60 caracteres, ele possui 2");

    Reply criado = host_->Como("orgA", "POST", c.base, json{{c.campo, {{"nome", "Samsung"}}}});
    ASSERT_EQ(criado.status, 200) << criado.body;
    const json registro = Corpo(criado)[c.campo];
    const std::string id = registro["id"];
    // A new record starts at version 1, the baseline for the checks that follow.
    EXPECT_EQ(registro["fields"]["version"], 1) << criado.body;
    // A creation that names an existing id is refused with 409 and code 6 instead of overwriting
    // the record.
    espera(host_->Como("orgA", "POST", c.base, json{{c.campo, {{"id", id}, {"nome", "Outra"}}}}),
           409, 6,
           "já existe um registro com o id informado: para mudar o registro, use a alteração");

    // Reads the version from the stored record and not from an update's answer. A missing version
    // reads as 0, which matches none of the expected values.
    auto versao = [&](const std::string& org) {
      Reply lido = host_->Como(org, "GET", c.base + "/" + id);
      EXPECT_EQ(lido.status, 200) << lido.body;
      return Corpo(lido)[c.campo]["fields"].value("version", 0);
    };
    espera(host_->Como("orgA", "PUT", c.base, json{{c.campo, {{"nome", "Samsung"}}}}), 400, 3,
           "Informe o id do registro para atualizar");
    // The same name, whole or masked: the version stays.
    for (const json& corpo : {json{{"id", id}, {c.campo, {{"nome", "Samsung"}}}},
                              json{{"id", id},
                                   {c.campo, {{"nome", "Samsung"}}},
                                   {"updateMask", {{"paths", {"nome"}}}}}}) {
      // Both bodies carry the name the record already has. The update succeeds but counts as no
      // change, so the version is still 1 in the answer and in storage.
      Reply alterado = host_->Como("orgA", "PUT", c.base, corpo);
      ASSERT_EQ(alterado.status, 200) << alterado.body;
      EXPECT_EQ(Corpo(alterado)[c.campo]["fields"]["version"], 1) << alterado.body;
      EXPECT_EQ(versao("orgA"), 1);
    }
    // A masked path the record does not have changes nothing; the name does.
    espera(host_->Como(
               "orgA", "PUT", c.base,
               json{{"id", id}, {c.campo, {{"nome", "LG"}}}, {"updateMask", {{"paths", {"cor"}}}}}),
           400, 3, "campo inválido na alteração: cor");
    // The refused update before this one left the version at 1. This is the first real change, so
    // it must bring the version to exactly 2.
    Reply renomeado = host_->Como("orgA", "PUT", c.base,
                                  json{{"id", id},
                                       {c.campo, {{"nome", "Samsung Eletrônicos"}}},
                                       {"updateMask", {{"paths", {"nome"}}}}});
    ASSERT_EQ(renomeado.status, 200) << renomeado.body;
    EXPECT_EQ(Corpo(renomeado)[c.campo]["nome"], "Samsung Eletrônicos");
    EXPECT_EQ(versao("orgA"), 2);

    // Another organisation neither changes nor removes it.
    espera(host_->Como("orgB", "PUT", c.base, json{{"id", id}, {c.campo, {{"nome", "Intrusa"}}}}),
           404, 5, "Registro não encontrado (id " + id + ")");
    espera(host_->Como("orgB", "DELETE", c.base + "/" + id), 404, 5, "Registro não encontrado");

    // A hard delete is refused even for the owner and leaves the record in place, as the plain
    // delete after it needs the record to succeed.
    espera(host_->Como("orgA", "DELETE", c.base + "/" + id + "?hard=true"), 400, 9,
           "a exclusão pela API vai para a lixeira: a exclusão definitiva não é feita por aqui");
    Reply excluido = host_->Como("orgA", "DELETE", c.base + "/" + id);
    ASSERT_EQ(excluido.status, 200) << excluido.body;
    EXPECT_EQ(Corpo(excluido)["id"], "") << excluido.body;
    espera(host_->Como("orgA", "GET", c.base + "/" + id), 404, 5, "Registro não encontrado");
  }
}

TEST_F(CloudhostNuvemTest, ChargesStayInTheirOrganisationPublicPathIncluded) {
  // Follows one charge of orgA through requests made by orgB and through the public path, then
  // reads it again to show that none of them left a mark. A control charge in orgB is checked the
  // same way at the end.
  host_ = Inicia("cobrancas.log");
  if (HasFatalFailure()) return;
  // Answers the new charge's id, or an empty string when the creation failed. The status check is
  // non-fatal because the lambda returns a value, so the caller has to look at the id.
  auto cria = [&](const std::string& org, const std::string& status) {
    Reply r = host_->Como(org, "POST", "/api/billings",
                          json{{"billing",
                                {{"status", status},
                                 {"value", 49.9},
                                 {"originId", "p-" + org},
                                 {"contact", {{"id", "c1"}, {"name", "Bia Souza"}}}}}});
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r)["billing"].value("id", std::string());
  };
  auto le = [&](const std::string& org, const std::string& id) {
    Reply r = host_->Como(org, "GET", "/api/billings/" + id);
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r)["billing"];
  };
  const std::string a = cria("orgA", "BILLING_STATUS_SENT");
  const std::string b = cria("orgB", "BILLING_STATUS_SENT");
  ASSERT_FALSE(a.empty());
  // The creation fills the charge's own times.
  const json criada = le("orgA", a);
  EXPECT_FALSE(criada.value("createdAt", std::string()).empty()) << criada;
  // Creation and change time are equal on a charge that has not been changed yet.
  EXPECT_EQ(criada["createdAt"], criada["updatedAt"]) << criada;

  // orgB reaches none of orgA's charge, through its login or the public path.
  struct Tentativa {
    const char* metodo;
    std::string alvo;
    json corpo;
  };
  const std::vector<Tentativa> tentativas = {
      {"GET", "/api/billings/" + a, nullptr},
      {"PUT", "/api/billings/" + a,
       json{{"billing", {{"value", 1}}}, {"updateMask", {{"paths", {"value"}}}}}},
      {"DELETE", "/api/billings/" + a, nullptr},
  };
  for (const auto& t : tentativas) {
    // An ordinary user of orgB gets 404 for reading, changing and deleting alike, so the answer
    // does not tell that the id exists elsewhere.
    Reply r = host_->Como("orgB", t.metodo, t.alvo, t.corpo);
    EXPECT_EQ(r.status, 404) << t.metodo << " " << t.alvo << ": " << r.body;
  }
  Reply listaB = host_->Como("orgB", "POST", "/api/billings/list", json::object());
  ASSERT_EQ(listaB.status, 200) << listaB.body;
  const json cobrancasDeB = Corpo(listaB)["billingList"];
  for (const auto& c : cobrancasDeB) EXPECT_NE(c["id"], a) << listaB.body;
  // The first value is a real organisation that does not own the charge. The others hold a quote,
  // an encoded space, a dot and an encoded asterisk. All have to end in the same 404 with code 5,
  // on the page as well as on the payment claim.
  for (const std::string org : {"orgB", "orgA'", "orgA%20x", "orgA.x", "%2A"}) {
    for (const std::string sufixo : {"", "/claim-payment"}) {
      Reply r = host_->Chama(sufixo.empty() ? "GET" : "POST",
                             "/api/public/cobrancas/" + org + "/" + a + sufixo,
                             sufixo.empty() ? json(nullptr) : json::object(), {});
      EXPECT_EQ(r.status, 404) << org << sufixo << ": " << r.body;
      EXPECT_EQ(Corpo(r)["code"], 5) << r.body;
      if (org != "orgB") EXPECT_EQ(Corpo(r)["message"], "Registro não encontrado") << r.body;
    }
  }
  // A public view would have turned the status to read, and a claim would have added to the
  // history. The status, value and empty history together show that the refused requests changed
  // nothing.
  const json intacta = le("orgA", a);
  EXPECT_EQ(intacta["status"], "BILLING_STATUS_SENT");
  EXPECT_EQ(intacta["value"], 49.9);
  EXPECT_TRUE(intacta["history"].empty()) << intacta;

  // A masked change keeps the rest of the charge.
  Reply mudada =
      host_->Como("orgA", "PUT", "/api/billings/" + a,
                  json{{"billing", {{"value", 55}}}, {"updateMask", {{"paths", {"value"}}}}});
  ASSERT_EQ(mudada.status, 200) << mudada.body;
  const json depois = le("orgA", a);
  EXPECT_EQ(depois["value"], 55);
  EXPECT_EQ(depois["contact"]["name"], "Bia Souza") << depois;
  EXPECT_EQ(depois["createdAt"], criada["createdAt"]);
  // The masked change was made in orgA only, so orgB's charge keeps the value it was created with.
  EXPECT_EQ(le("orgB", b)["value"], 49.9);
}

// First walks through viewing and claiming one request at a time, to fix what each does to the
// status and the history. Then it sends them at once from several threads and checks that the same
// rules hold whatever the order.
TEST_F(CloudhostNuvemTest, ThePublicPageAndTheClaimHoldAgainstRaces) {
  host_ = Inicia("cobrancas-publicas.log");
  if (HasFatalFailure()) return;
  auto cria = [&](const std::string& status) {
    Reply r = host_->Como("orgA", "POST", "/api/billings",
                          json{{"billing", {{"status", status}, {"value", 10}}}});
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r)["billing"].value("id", std::string());
  };
  auto le = [&](const std::string& id) {
    return Corpo(host_->Como("orgA", "GET", "/api/billings/" + id))["billing"];
  };
  auto pagina = [&](const std::string& id) {
    return host_->Chama("GET", "/api/public/cobrancas/orgA/" + id, nullptr, {});
  };
  // The headers are a parameter because the claim records the caller's address and browser from
  // them.
  auto alega = [&](const std::string& id, const std::vector<std::string>& cabecalhos) {
    return host_->Chama("POST", "/api/public/cobrancas/orgA/" + id + "/claim-payment",
                        json::object(), cabecalhos);
  };

  // A sent charge is read once; a failed one stays failed.
  const std::string enviada = cria("BILLING_STATUS_SENT");
  const std::string falhou = cria("BILLING_STATUS_FAILED");
  // The first view turns a sent charge into a read one. The second finds it read already and must
  // add nothing, which is why the history is expected to hold one entry after two views.
  for (int vez = 0; vez < 2; ++vez) {
    Reply r = pagina(enviada);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Corpo(r)["status"], "BILLING_STATUS_READ");
    EXPECT_EQ(Corpo(pagina(falhou))["status"], "BILLING_STATUS_FAILED");
  }
  const json lida = le(enviada);
  ASSERT_EQ(lida["history"].size(), 1u) << lida;
  EXPECT_EQ(lida["history"][0]["description"], "Pagina publica acessada pelo destinatario");
  EXPECT_TRUE(le(falhou)["history"].empty());

  // The claim keeps the first forwarded address and the browser; a second
  // claim changes nothing.
  Reply claim =
      alega(enviada, {"X-Forwarded-For: 203.0.113.7, 10.0.0.1", "User-Agent: Navegador/1"});
  ASSERT_EQ(claim.status, 200) << claim.body;
  EXPECT_EQ(Corpo(claim)["status"], "BILLING_STATUS_PAYMENT_CLAIMED");
  EXPECT_EQ(Corpo(claim)["paymentClaim"]["ip"], "203.0.113.7") << claim.body;
  EXPECT_EQ(Corpo(claim)["paymentClaim"]["userAgent"], "Navegador/1") << claim.body;
  Reply outra = alega(enviada, {"X-Forwarded-For: 198.51.100.1", "User-Agent: Outro/2"});
  ASSERT_EQ(outra.status, 200) << outra.body;
  EXPECT_EQ(Corpo(outra)["paymentClaim"], Corpo(claim)["paymentClaim"]);
  // One entry for the first view and one for the first claim. The second claim answered 200 but
  // left no entry of its own.
  EXPECT_EQ(le(enviada)["history"].size(), 2u);

  // Views racing claims: claimed in the end, each entry once.
  for (int rodada = 0; rodada < 3; ++rodada) {
    const std::string id = cria("BILLING_STATUS_SENT");
    std::vector<std::thread> ts;
    std::atomic<int> falhas{0};
    // Of the eight threads, numbers 1 and 5 claim and the other six view the page. The index is
    // captured by value because the loop changes it while the threads run.
    for (int i = 0; i < 8; ++i) {
      ts.emplace_back([&, i] {
        Reply r = i % 4 == 1 ? alega(id, {"X-Forwarded-For: 203.0.113.9"}) : pagina(id);
        if (r.status != 200) ++falhas;
      });
    }
    // All threads are joined before the charge is read. They also hold references to the id and
    // the failure counter, both of which end with this round.
    for (auto& t : ts) t.join();
    EXPECT_EQ(falhas, 0);
    const json fim = le(id);
    EXPECT_EQ(fim["status"], "BILLING_STATUS_PAYMENT_CLAIMED") << fim;
    EXPECT_EQ(fim["paymentClaim"]["ip"], "203.0.113.9") << fim;
    int lidas = 0, alegacoes = 0;
    for (const auto& h : fim["history"]) {
      lidas += h["status"] == "BILLING_STATUS_READ";
      alegacoes += h["status"] == "BILLING_STATUS_PAYMENT_CLAIMED";
    }
    // Zero is allowed as well: if a claim comes before every view, the charge is never marked as
    // read. Two claims are sent, yet exactly one may be recorded.
    EXPECT_LE(lidas, 1) << fim;
    EXPECT_EQ(alegacoes, 1) << fim;
    // Read and claimed entries must account for the whole history, so no other kind of entry
    // slipped in during the race.
    EXPECT_EQ(fim["history"].size(), static_cast<size_t>(lidas + alegacoes)) << fim;
  }
}

// Every expected figure can be worked out from the six rows below. Four belong to orgA and lie in
// the period, one lies before it, and one belongs to orgB. The two outsiders are worth 1000 each,
// so counting either by mistake would be obvious in the sums.
TEST_F(CloudhostNuvemTest, TheChargesDashboardSumsThePeriodOfTheOrganisation) {
  host_ = Inicia("cobrancas-dashboard.log");
  if (HasFatalFailure()) return;
  // The creation time is part of the row and is sent with the charge, so the test decides on which
  // day each sending falls.
  struct Cobranca {
    std::string org, canal, status, plano, documento, cliente, criada;
    double valor;
  };
  const std::vector<Cobranca> cobrancas = {
      {"orgA", "BILLING_CHANNEL_EMAIL", "BILLING_STATUS_SENT", "bp1", "p1", "c1",
       "2026-03-01T12:00:00Z", 10.5},
      // 23:30 in São Paulo, the 2nd in UTC: a sending of the 1st.
      {"orgA", "BILLING_CHANNEL_WHATSAPP", "BILLING_STATUS_FAILED", "bp1", "p1", "c1",
       "2026-03-02T02:30:00Z", 20},
      {"orgA", "BILLING_CHANNEL_EMAIL", "BILLING_STATUS_READ", "", "p2", "c2",
       "2026-03-02T15:00:00Z", 30.25},
      {"orgA", "BILLING_CHANNEL_SMS", "BILLING_STATUS_PAYMENT_CLAIMED", "", "p3", "c2",
       "2026-03-03T15:00:00Z", 5},
      // Before the period, and another organisation's.
      {"orgA", "BILLING_CHANNEL_SMS", "BILLING_STATUS_SENT", "", "p9", "c9", "2026-02-20T15:00:00Z",
       1000},
      {"orgB", "BILLING_CHANNEL_SMS", "BILLING_STATUS_SENT", "", "p9", "c9", "2026-03-05T15:00:00Z",
       1000},
  };
  for (const auto& c : cobrancas) {
    json b = {
        {"channel", c.canal},
        {"status", c.status},
        {"originType", "BILLING_ORIGIN_TYPE_PEDIDO"},
        {"originId", c.documento},
        {"contact", {{"id", c.cliente}, {"name", "Cliente " + c.cliente}}},
        {"value", c.valor},
        {"createdAt", c.criada},
        {"trigger", c.plano.empty() ? "BILLING_TRIGGER_MANUAL" : "BILLING_TRIGGER_AUTOMATIC"}};
    // The plan decides two things: a charge with a plan is sent as automatic and carries the
    // plan's id and name, while one without is manual and has neither.
    if (!c.plano.empty()) {
      b["billingPlanId"] = c.plano;
      b["billingPlanName"] = "Mensal";
    }
    Reply r = host_->Como(c.org, "POST", "/api/billings", json{{"billing", b}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // The bounds are March in São Paulo time written in UTC: three hours later at both ends, up to
  // the last second of the 31st.
  const json periodo = {{"from", "2026-03-01T03:00:00Z"}, {"to", "2026-04-01T02:59:59Z"}};
  Reply r = host_->Como("orgA", "POST", "/api/billings/dashboard", periodo);
  ASSERT_EQ(r.status, 200) << r.body;
  const json d = Corpo(r);
  const json& t = d["totals"];
  // Four sendings cover three documents, because p1 was sent twice, and two customers, c1 and c2.
  EXPECT_EQ(t["envios"], 4) << r.body;
  EXPECT_EQ(t["documentos"], 3);
  EXPECT_EQ(t["clientes"], 2);
  // The sum is 10.5 + 20 + 30.25 + 5 = 65.75. The failed sending's 20 is part of it.
  EXPECT_EQ(t["valorCobrado"], 65.75);
  EXPECT_EQ(t["falhas"], 1);
  // Only the charge whose status is read counts here. The one with a claimed payment is counted
  // under its own total and not under both.
  EXPECT_EQ(t["lidas"], 1);
  EXPECT_EQ(t["alegouPagamento"], 1);
  EXPECT_EQ(t["automaticas"], 2);
  EXPECT_EQ(t["manuais"], 2);
  // Four sendings over three documents give 1.333, rounded to two decimals.
  EXPECT_EQ(t["mediaEnviosDocumento"], 1.33);
  ASSERT_EQ(d["dias"].size(), 3u) << r.body;
  // The sending at 02:30 UTC on the 2nd belongs to the 1st in local time. The first day therefore
  // has two sendings worth 10.5 + 20 = 30.5, and the days after it have one each.
  EXPECT_EQ(d["dias"][0]["day"], "2026-03-01");
  EXPECT_EQ(d["dias"][0]["envios"], 2);
  EXPECT_EQ(d["dias"][0]["valor"], 30.5);
  ASSERT_EQ(d["planos"].size(), 2u) << r.body;
  // Sendings without a plan are grouped under a label of their own, so two groups come out
  // although only one plan exists.
  EXPECT_EQ(d["planos"][0]["label"], "Envio manual");
  EXPECT_EQ(d["planos"][1]["label"], "Mensal");
  EXPECT_EQ(d["canais"].size(), 3u);
  EXPECT_EQ(d["clientes"].size(), 2u);

  // One plan; the other organisation's period holds its own sending only.
  json doPlano = periodo;
  doPlano["billingPlanId"] = "bp1";
  Reply plano = host_->Como("orgA", "POST", "/api/billings/dashboard", doPlano);
  ASSERT_EQ(plano.status, 200) << plano.body;
  // Only the two sendings of bp1 remain, the failed one included.
  EXPECT_EQ(Corpo(plano)["totals"]["envios"], 2) << plano.body;
  Reply outra = host_->Como("orgB", "POST", "/api/billings/dashboard", periodo);
  ASSERT_EQ(outra.status, 200) << outra.body;
  EXPECT_EQ(Corpo(outra)["totals"]["envios"], 1) << outra.body;
  EXPECT_EQ(Corpo(outra)["totals"]["valorCobrado"], 1000);
}

// The service catalogue through the host: the import's permission before
// anything else, its report row by row, the bulk tax change and the clone,
// each organisation with its own catalogue.
TEST_F(CloudhostNuvemTest, ServiceCatalogueImportBulkChangeAndCloneByOrganisation) {
  // The import comes first and provides the services that the bulk change and the clone then work
  // on. orgB repeats the import and keeps its own copies as the control group for the later steps.
  host_ = Inicia("host.log");
  if (HasFatalFailure()) return;
  constexpr char kImporta[] = "servico.importacao";

  // Without the permission even an empty list is refused for it.
  for (const json& linhas : {json::array(), json{{{"nome", "Corte"}}}}) {
    // The caller does hold an import permission, but for people. The empty list gets the same 403
    // as the filled one, so the permission is checked before the content.
    Reply recusada = host_->Como("orgA", "POST", "/api/servicos/import", json{{"servicos", linhas}},
                                 "pessoa.importacao");
    EXPECT_EQ(recusada.status, 403) << recusada.body;
    EXPECT_EQ(Corpo(recusada)["code"], 7) << recusada.body;
    EXPECT_EQ(Corpo(recusada)["message"], "usuário não tem permissão para essa operação");
  }
  Reply vazia = host_->Como("orgA", "POST", "/api/servicos/import",
                            json{{"servicos", json::array()}}, kImporta);
  EXPECT_EQ(vazia.status, 400) << vazia.body;
  EXPECT_EQ(Corpo(vazia)["message"], "Lista de serviços vazia") << vazia.body;

  // orgA's stored service, then rows that update it, create one and fail.
  Reply criado = host_->Como(
      "orgA", "POST", "/api/servicos",
      json{{"servico",
            {{"nome", "CORTE"}, {"codigo", "SRV01"}, {"un", "UN"}, {"valorUnitario", 30}}}});
  ASSERT_EQ(criado.status, 200) << criado.body;
  const std::string corte = Corpo(criado)["servico"]["id"];
  // The three rows take the three possible ways. " srv01" matches the stored SRV01 once trimmed
  // and put in capitals, so it updates it. The second row has a new code and creates a service.
  // The third has a one-letter name and fails.
  const json linhas = {{{"codigo", " srv01"}, {"nome", "corte"}, {"valorUnitario", 35.5}},
                       {{"nome", "  escova   progressiva "}, {"codigo", "srv_02"}},
                       {{"nome", "x"}}};
  Reply importada =
      host_->Como("orgA", "POST", "/api/servicos/import", json{{"servicos", linhas}}, kImporta);
  ASSERT_EQ(importada.status, 200) << importada.body;
  const json rel = Corpo(importada)["report"];
  EXPECT_EQ(rel["reportTitle"], "Importação de Serviços");
  EXPECT_EQ(rel["result"], "Importação concluída: 2 serviços importados com sucesso, 1 falhas");
  // The dumps include the quotes, so the counters must be JSON strings and not numbers. That is
  // how protobuf's JSON form writes 64-bit integers.
  EXPECT_EQ(rel["success"].dump(), "\"2\"") << rel;
  EXPECT_EQ(rel["failed"].dump(), "\"1\"") << rel;
  EXPECT_EQ(rel["total"].dump(), "\"3\"") << rel;
  const json invalido = rel["errosByCategory"]["Inválido"]["errors"];
  ASSERT_EQ(invalido.size(), 1u) << rel;
  // Rows are numbered from 1. The third has no code, which leaves two spaces before the dash, and
  // its name is already shown in capitals.
  EXPECT_EQ(invalido[0]["account"], "Linha 3, Serviço:  - X");
  EXPECT_EQ(invalido[0]["reason"], "Falha na validação");
  EXPECT_EQ(invalido[0]["details"],
            json::array({"Nome (X) precisa ter entre 2 e 120 caracteres, ele possui 1"}));
  const json atualizado = rel["errosByCategory"]["Atualizado"]["errors"];
  ASSERT_EQ(atualizado.size(), 1u) << rel;
  EXPECT_EQ(atualizado[0]["account"], "Linha 1, Serviço: SRV01 - CORTE");
  EXPECT_EQ(atualizado[0]["reason"], "Serviço já existente, será atualizado");
  EXPECT_EQ(atualizado[0]["details"],
            json::array({"Código: SRV01", "Nome: CORTE", "Valor: 35.50"}));

  // Keyed by code, so services that share a code would collapse into one entry. The count after
  // the clone still works because only one service there has an empty code.
  auto lista = [&](const std::string& org) {
    Reply r = host_->Como(org, "POST", "/api/servicos/list", json::object());
    EXPECT_EQ(r.status, 200) << r.body;
    std::map<std::string, json> porCodigo;
    const json corpo = Corpo(r);
    for (const auto& s : corpo["servicoList"]) porCodigo[s["codigo"]] = s;
    return porCodigo;
  };
  auto deA = lista("orgA");
  ASSERT_EQ(deA.size(), 2u);
  // The id is the one from before the import. The row changed the stored service instead of
  // creating a second one.
  EXPECT_EQ(deA["SRV01"]["id"], corte);
  EXPECT_EQ(deA["SRV01"]["valorUnitario"], 35.5);
  const json escova = deA["SRV_02"];
  // The name "  escova   progressiva " is trimmed, its inner spaces are reduced to one and it is
  // put in capitals. The unit, the state and the slug were not sent. The slug joins name and code
  // in lower case, with the code's underscore turned into a hyphen.
  EXPECT_EQ(escova["nome"], "ESCOVA PROGRESSIVA");
  EXPECT_EQ(escova["un"], "UN");
  EXPECT_EQ(escova["situacao"], "ATIVO");
  EXPECT_EQ(escova["ecommerce"]["slug"], "escova-progressiva-srv-02");
  const std::string idEscova = escova["id"];

  // orgB sees none of it, and the same rows create its own services.
  EXPECT_TRUE(lista("orgB").empty());
  Reply deB =
      host_->Como("orgB", "POST", "/api/servicos/import", json{{"servicos", linhas}}, kImporta);
  ASSERT_EQ(deB.status, 200) << deB.body;
  EXPECT_EQ(Corpo(deB)["report"]["result"],
            "Importação concluída: 2 serviços importados com sucesso, 1 falhas");
  // orgB had no SRV01 of its own, so both good rows create services and the category for updates
  // is missing from the report.
  EXPECT_TRUE(Corpo(deB)["report"]["errosByCategory"]["Atualizado"].is_null()) << deB.body;
  EXPECT_EQ(lista("orgB").size(), 2u);
  // orgB imported a row with orgA's code, and orgA's price must not follow it.
  EXPECT_EQ(lista("orgA")["SRV01"]["valorUnitario"], 35.5);

  // The bulk tax change: its refusals, then the services of the caller only.
  struct Caso {
    json pedido;
    std::string texto;
  };
  for (const auto& c :
       {Caso{json::object(), "informe ao menos um serviço para alteração conjunta"},
        Caso{json{{"filtro", {{"ids", {corte}}}}}, "informe ao menos um campo a alterar"}}) {
    Reply r = host_->Como("orgA", "POST", "/api/servicos/alteracoes-conjuntas", c.pedido);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(Corpo(r)["message"], c.texto) << r.body;
  }
  const json alteracao = {{"filtro", {{"ids", {corte, idEscova, "nao-existe"}}}},
                          {"cnaeCodigo", "9602501"}};
  // orgB sends ids that exist only in orgA, and gets 200 with nothing changed instead of an error.
  // It goes before orgA's own call, which must still find both services.
  Reply alheia = host_->Como("orgB", "POST", "/api/servicos/alteracoes-conjuntas", alteracao);
  ASSERT_EQ(alheia.status, 200) << alheia.body;
  EXPECT_EQ(Corpo(alheia)["quantidadeAlterada"], 0);
  EXPECT_EQ(Corpo(alheia)["status"], "Nenhum serviço encontrado");
  Reply alterada = host_->Como("orgA", "POST", "/api/servicos/alteracoes-conjuntas", alteracao);
  ASSERT_EQ(alterada.status, 200) << alterada.body;
  // Three ids were sent and two were changed: the unknown one is left out without failing the
  // rest.
  EXPECT_EQ(Corpo(alterada)["quantidadeAlterada"], 2);
  EXPECT_EQ(Corpo(alterada)["status"], "OK");
  EXPECT_EQ(lista("orgA")["SRV_02"]["tributacao"]["cnaeCodigo"], "9602501");
  for (const auto& [codigo, s] : lista("orgB")) {
    EXPECT_TRUE(s["tributacao"].is_null()) << codigo << ": " << s;
  }

  // The clone: its own name, no code, an empty e-commerce block.
  Reply semId = host_->Como("orgA", "POST", "/api/servicos/clone", json::object());
  EXPECT_EQ(semId.status, 400) << semId.body;
  EXPECT_EQ(Corpo(semId)["message"], "Id não informado");
  Reply deOutra = host_->Como("orgB", "POST", "/api/servicos/clone", json{{"id", idEscova}});
  EXPECT_EQ(deOutra.status, 404) << deOutra.body;
  Reply clone = host_->Como("orgA", "POST", "/api/servicos/clone", json{{"id", idEscova}});
  ASSERT_EQ(clone.status, 200) << clone.body;
  const json copia = Corpo(clone)["servico"];
  // The name gets a suffix, while the code and the slug are left empty instead of repeated. The
  // tax data set by the bulk change is copied along, which shows that the clone starts from the
  // stored service.
  EXPECT_EQ(copia["nome"], "ESCOVA PROGRESSIVA (Clone)");
  EXPECT_EQ(copia["codigo"], "");
  EXPECT_NE(copia["id"], idEscova);
  EXPECT_EQ(copia["ecommerce"]["slug"], "");
  EXPECT_EQ(copia["tributacao"]["cnaeCodigo"], "9602501");
  EXPECT_EQ(lista("orgA").size(), 3u);

  // A masked change touches only its path.
  Reply mascarada = host_->Como("orgA", "PUT", "/api/servicos",
                                json{{"id", corte},
                                     {"servico", {{"valorUnitario", 40}}},
                                     {"updateMask", {{"paths", {"valorUnitario"}}}}});
  ASSERT_EQ(mascarada.status, 200) << mascarada.body;
  EXPECT_EQ(Corpo(mascarada)["servico"]["valorUnitario"], 40);
  // The mask names the price only. The name was not sent at all, and it must not be emptied.
  EXPECT_EQ(Corpo(mascarada)["servico"]["nome"], "CORTE");

  Reply relatorio = host_->Como("orgA", "POST", "/api/servicos/report", json::object());
  EXPECT_EQ(relatorio.status, 501) << relatorio.body;
  EXPECT_EQ(Corpo(relatorio)["message"], "method Report not implemented");
}

// The contracts of services this system does not build: each declared
// route reaches its own method, which answers that it is not implemented
// (not an unknown route), where a literal path and {id} both fit the later
// literal wins, and the gateway still refuses what the contract cannot carry.
TEST_F(CloudhostNuvemTest, DeclaredOnlyContractsAnswerNotImplementedOnTheirRoutes) {
  // Reads each route straight from the method's HTTP rule, replaces the id by a sample and expects
  // the unimplemented answer. The table after the loops adds the requests where two routes compete
  // or a value does not fit.
  host_ = Inicia("host.log");
  if (HasFatalFailure()) return;
  const std::vector<std::string> contratos = {
      "agenda.event.EventService",
      "review.ReviewService",
      "partnershipprofessional.PartnershipProfessionalService",
      "marketing_creative.CreativeService",
      "domain.DomainService",
      "onboarding.OnboardingService",
      "acessosuporte.SupportAccessService",
      "terms.TermService"};
  auto nao_implementado = [](const Reply& r, const std::string& metodo) {
    EXPECT_EQ(r.status, 501) << r.body;
    EXPECT_EQ(Corpo(r)["code"], 12) << r.body;
    EXPECT_EQ(Corpo(r)["message"], "method " + metodo + " not implemented") << r.body;
  };
  int rotas = 0;
  std::vector<std::string> so_grpc;
  for (const auto& nome : contratos) {
    const auto* servico =
        google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(nome);
    ASSERT_NE(servico, nullptr) << nome;
    for (int i = 0; i < servico->method_count(); ++i) {
      const auto* m = servico->method(i);
      if (!m->options().HasExtension(google::api::http)) {
        // Collected instead of skipped silently: the list is compared at the end, so a method that
        // loses its HTTP route shows up by name.
        so_grpc.push_back(m->full_name());
        continue;
      }
      const auto& regra = m->options().GetExtension(google::api::http);
      // Only the rule's main pattern is read below. This check makes sure that no second route of
      // a method goes unrequested.
      ASSERT_EQ(regra.additional_bindings_size(), 0) << m->full_name();
      std::string verbo, caminho;
      // The rule holds one verb and its path as alternatives. A verb not handled here is reported
      // as a failure instead of being passed over.
      switch (regra.pattern_case()) {
        case google::api::HttpRule::kGet:
          verbo = "GET", caminho = regra.get();
          break;
        case google::api::HttpRule::kPost:
          verbo = "POST", caminho = regra.post();
          break;
        case google::api::HttpRule::kPut:
          verbo = "PUT", caminho = regra.put();
          break;
        case google::api::HttpRule::kDelete:
          verbo = "DELETE", caminho = regra.delete_();
          break;
        default:
          ADD_FAILURE() << m->full_name() << ": verbo inesperado";
          continue;
      }
      // The 4 is the length of "{id}", so a path ending in "/{id}" becomes one ending in "/reg-1".
      // Only the first such placeholder is replaced.
      if (const auto at = caminho.find("{id}"); at != std::string::npos) {
        caminho.replace(at, 4, "reg-1");
      }
      SCOPED_TRACE(verbo + " " + caminho);
      nao_implementado(host_->Como("orgA", verbo, caminho,
                                   regra.body().empty() ? json(nullptr) : json::object()),
                       m->name());
      ++rotas;
    }
  }
  // Pins the number of requested routes, and the next line pins the only method without one.
  EXPECT_EQ(rotas, 67);
  EXPECT_EQ(so_grpc, std::vector<std::string>{"acessosuporte.SupportAccessService.CheckActive"});

  // The method name is used by the 501 rows only. A code of -1 means that just the status is
  // checked.
  struct Caso {
    std::string metodo, alvo;
    int status, code;
    std::string rpc;  // for 501
  } casos[] = {
      // The later-declared literal routes over {id}.
      {"GET", "/api/terms/current?slug=privacidade", 501, 12, "GetCurrent"},
      {"GET", "/api/terms/t-1", 501, 12, "Get"},
      {"GET", "/api/support-access/current", 501, 12, "Current"},
      {"GET", "/api/support-access/s-1", 501, 12, "Get"},
      {"GET", "/api/domains/resolve?host=loja.exemplo.com.br", 501, 12, "ResolveDomain"},
      {"GET", "/api/domains/available?target_type=DOMAIN_TARGET_TYPE_ECOMMERCE", 501, 12,
       "ListAvailableDomains"},
      {"GET", "/api/domains/d-1", 501, 12, "Get"},
      {"GET", "/api/support-access/request-status/s-1?org_id=orgB", 501, 12, "RequestStatus"},
      {"DELETE", "/api/events/e-1?hard=true", 501, 12, "Delete"},
      // What the request cannot hold is refused before the method.
      {"DELETE", "/api/events/e-1?hard=talvez", 400, 3, ""},
      {"DELETE", "/api/terms/t-1?hard=2", 400, 3, ""},
      {"GET", "/api/domains/available?target_type=DOMAIN_TARGET_TYPE_LOJA", 400, 3, ""},
      {"GET", "/api/domains/available?target_type=9", 400, 3, ""},
      // The review's update carries its id in the body: no PUT by path.
      {"PUT", "/api/reviews/r-1", 405, -1, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.metodo + " " + c.alvo);
    // The single PUT row sends a review with its id in the body, as the real update would. Its 405
    // is thus about the path and not about a missing body.
    Reply r = host_->Como("orgA", c.metodo, c.alvo,
                          c.metodo == "PUT" ? json{{"review", {{"id", "r-1"}}}} : json(nullptr));
    if (c.status == 501) {
      nao_implementado(r, c.rpc);
      continue;
    }
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.code >= 0) EXPECT_EQ(Corpo(r)["code"], c.code) << r.body;
  }
}

// The host answers only once its start hooks have run: a request sent as
// soon as its port is out waits for them, and the port lines the hooks
// precede are written when it is answered.
TEST_F(CloudhostNuvemTest, NoRequestIsAnsweredBeforeTheStartHooksRan) {
  // Starts the program itself instead of using Inicia, because the request has to leave the moment
  // the port is known. CONFIG_FILE is removed from the environment so that a setting of the
  // machine running the tests does not reach the host.
  Process::Options o;
  o.program = cloudhost::testing::CloudhostBinary();
  // Port 0 lets the system choose a free port, which the host then prints. The test has to read it
  // from the output.
  o.args = {"--port", "0", "--org", "orgA", "--data", dir_.path() + "/dados-pronto"};
  o.env["SECURITY_ADMIN_TOKEN"] = kTokenAdmin;
  o.unset = {"CONFIG_FILE"};
  o.output_file = dir_.path() + "/pronto.log";
  Process p(o);
  int porta = 0;
  ASSERT_TRUE(Eventually(
      [&] {
        // The first line is read only once its newline is there. Half a line such as "41" of
        // "41873" would otherwise be taken for the port. A line that is not a number gives 0, and
        // the polling goes on.
        const std::string saida = p.Output();
        const auto fim = saida.find('\n');
        return fim != std::string::npos && (porta = std::atoi(saida.substr(0, fim).c_str())) > 0;
      },
      std::chrono::seconds(60)))
      << p.Output();
  Reply r = pdv::testing::Http(porta, "GET", "/cloudhost/servicos", "", {"X-Test-User: u0 Teste"});
  // The output is copied right after the answer and only then examined. Reading it later could
  // find a line that was written after the request was answered.
  const std::string saida = p.Output();
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_NE(saida.find("HTTP server listening on port"), std::string::npos)
      << "answered before the start hooks had run:\n"
      << saida;
  p.Signal(SIGTERM);
  (void)p.Wait(std::chrono::seconds(20));
}

// The host is expected to give up by itself: it must exit with status 1 and print which database
// it could not reach.
TEST_F(CloudhostNuvemTest, AnUnreachableDatabaseEndsTheHostNamingIt) {
  Process::Options o;
  o.program = cloudhost::testing::CloudhostBinary();
  o.args = {"--port", "0", "--postgres", "host=127.0.0.1 port=1 user=ninguem dbname=sem_banco"};
  o.unset = {"CONFIG_FILE"};
  o.output_file = dir_.path() + "/inalcancavel.log";
  Process p(o);
  auto fim = p.Wait(std::chrono::seconds(60));
  // No value means that the process was still running after 60 seconds. The check is fatal because
  // the exit status is read next.
  ASSERT_TRUE(fim.has_value()) << p.Output();
  EXPECT_EQ(*fim, 1);
  EXPECT_NE(p.Output().find("banco de dados inalcançável 127.0.0.1:1/sem_banco"), std::string::npos)
      << p.Output();
}

}  // namespace
}  // namespace dv::testing
