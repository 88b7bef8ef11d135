// The platform's start-up registrations on the cloud test host over the
// suite's PostgreSQL, two organisations apart: the notice of a terminal
// waiting for authorisation in the catalogue and in the administrators'
// inboxes, the realtime topic "session", the audit list's saved filter and
// the report generator's path; a task queued through the host's queue (a
// loopback stand-in of the queue's API and of the machine's credentials)
// posted back to the dispatch route; and the user groups, which only the
// organisation's administrator or the platform write, and from which the
// notices' audiences come.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/process.h"
#include "tests/support/vendedor_ia.h"

namespace dv::testing::cloudhost_e2e::plataforma {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> Sessao(const std::string& org, const std::string& usuario,
                                const std::string& perms = "nenhuma") {
  return {"X-Test-User: " + usuario + " Pessoa " + usuario, "X-Test-Org: " + org,
          "X-Test-Perms: " + perms};
}

json Grupo(const std::string& id, const std::string& nome, const std::vector<std::string>& membros,
           const std::vector<std::string>& codigos = {}) {
  json usuarios = json::array();
  for (const auto& m : membros) {
    usuarios.push_back({{"id", m}, {"name", "Pessoa " + m}, {"email", m + "@loja.com.br"}});
  }
  json permissoes = json::object();
  for (const auto& c : codigos) permissoes[c] = json::object();
  return {{"UserGroup",
           {{"id", id}, {"name", nome}, {"users", usuarios}, {"permissions", permissoes}}}};
}

// The platform's own call (the admin token) as a user of org.
Reply ComoPlataforma(const Host& h, const std::string& org, const std::string& metodo,
                     const std::string& alvo, const json& corpo) {
  return h.Chama(metodo, alvo, corpo,
                 {"X-Test-Org: " + org, "X-Test-User: sistema Plataforma",
                  std::string("Token: ") + kTokenAdmin});
}

// The titles of the user's inbox copies.
std::vector<std::string> Caixa(const Host& h, const std::string& org, const std::string& usuario) {
  Reply r = h.Chama("POST", "/api/notifications/inbox", json::object(), Sessao(org, usuario));
  EXPECT_EQ(r.status, 200) << r.body;
  std::vector<std::string> titulos;
  const json copias = Corpo(r).value("inboxList", json::array());
  for (const json& c : copias) {
    titulos.push_back(c.value("title", ""));
  }
  return titulos;
}

std::set<std::string> NomesDosGrupos(const Host& h, const std::string& org,
                                     const std::string& usuario) {
  Reply r = h.Chama("POST", "/api/user-groups/list", json::object(), Sessao(org, usuario));
  EXPECT_EQ(r.status, 200) << r.body;
  std::set<std::string> nomes;
  const json grupos = Corpo(r).value("userGroupList", json::array());
  for (const json& g : grupos) {
    nomes.insert(g.value("name", ""));
  }
  return nomes;
}

TEST_F(CloudhostNuvemTest, ThePlatformsStartUpTablesAndTheWaitingTerminalsNotice) {
  host_ = Inicia("plataforma.log", {}, {{"TAVIMORE_ROOT", dir_.path()}});
  if (HasFatalFailure()) return;
  const Host& h = *host_;

  // The sync's kind, after the built-ins, as the sync package defines it.
  Reply catalogo = h.Como("orgA", "GET", "/api/notifications/catalog");
  ASSERT_EQ(catalogo.status, 200) << catalogo.body;
  json aguardando;
  size_t posicao = 0;
  const json itens = Corpo(catalogo)["items"];
  for (size_t i = 0; i < itens.size(); ++i) {
    if (itens[i].value("eventType", "") == "vendas.dorvesta.terminal.aguardando") {
      aguardando = itens[i];
      posicao = i;
    }
  }
  EXPECT_GE(posicao, 31u) << catalogo.body;
  EXPECT_EQ(aguardando,
            json({{"eventType", "vendas.dorvesta.terminal.aguardando"},
                  {"name", "Caixa do Dorvesta aguardando autorização"},
                  {"description",
                   "Avisa quando um computador novo pede para entrar como caixa do Dorvesta, para "
                   "ser autorizado ou recusado em Caixas instalados."},
                  {"groupName", "Vendas"},
                  {"category", "CATEGORY_SALES"},
                  {"priority", "PRIORITY_HIGH"},
                  {"defaultChannels", {"CHANNEL_IN_APP"}},
                  {"defaultEnabled", true},
                  {"permission", "vendas.dorvesta.terminal.desativa"},
                  {"scope", "SCOPE_ORG"},
                  {"systemOnly", true}}))
      << catalogo.body;

  // Raised by the platform where a new computer asks to be a terminal, it
  // reaches the organisation's administrators only: not a member of a group
  // without the kind's code, not the other organisation's administrator.
  for (const auto& [org, corpo] :
       {std::pair<std::string, json>{"orgA", Grupo("ga", "ADMIN", {"a1"})},
        {"orgA", Grupo("gc", "Caixas", {"c1"}, {"vendas.pedido.consulta"})},
        {"orgB", Grupo("gb", "ADMIN", {"b1"})}}) {
    Reply r = ComoPlataforma(h, org, "POST", "/api/user-groups/create", corpo);
    ASSERT_EQ(r.status, 200) << r.body;
  }
  Reply aviso = ComoPlataforma(h, "orgA", "POST", "/api/notifications/publish",
                               json{{"notification",
                                     {{"eventType", "vendas.dorvesta.terminal.aguardando"},
                                      {"title", "Caixa 3 aguardando autorização"},
                                      {"body", "Computador LOJA-03 pediu para entrar"}}}});
  ASSERT_EQ(aviso.status, 200) << aviso.body;
  EXPECT_EQ(Corpo(aviso)["recipientCount"], 1) << aviso.body;
  EXPECT_EQ(Caixa(h, "orgA", "a1"), std::vector<std::string>{"Caixa 3 aguardando autorização"});
  EXPECT_TRUE(Caixa(h, "orgA", "c1").empty());
  EXPECT_TRUE(Caixa(h, "orgB", "b1").empty());

  // The user package's topic: a session's own channel, none without one.
  for (const std::string org : {"orgA", "orgB"}) {
    Reply r = h.Chama("GET", "/api/realtime/connect?topic=session", nullptr, Sessao(org, "u7"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Corpo(r)["channels"], json({{"session-update-" + org + "-u7", "session"}})) << r.body;
  }
  EXPECT_EQ(h.Chama("GET", "/api/realtime/connect?topic=session", nullptr, {}).status, 401);

  // The audit list's filter, in every organisation's saved filters.
  for (const std::string org : {"orgA", "orgB"}) {
    SCOPED_TRACE(org);
    json filtro;
    ASSERT_TRUE(Eventually(
        [&] {
          Reply r = h.Como(org, "POST", "/api/filters/list", json{{"module", "audit"}});
          const json lista = Corpo(r).value("filterDataList", json::array());
          if (!lista.empty()) filtro = lista[0];
          return !lista.empty();
        },
        30s));
    EXPECT_EQ(filtro.value("id", ""), "audit");
    EXPECT_TRUE(filtro.value("padraoSistema", false));
    EXPECT_EQ(filtro.value("mainLabel", ""),
              "Consulta por Usuário, Descrição, Origem, Módulo, ID de Origem");
    std::vector<std::string> principais, condicoes;
    for (const json& c : filtro.value("mainFields", json::array())) {
      principais.push_back(c.value("fieldName", ""));
    }
    json operacoes;
    for (const json& c : filtro.value("conditions", json::array())) {
      condicoes.push_back(c.value("fieldName", ""));
      if (c.value("fieldName", "") == "operation") operacoes = c.value("values", json::array());
    }
    EXPECT_EQ(principais, (std::vector<std::string>{"userName", "description", "origin", "module",
                                                    "originId"}));
    EXPECT_EQ(condicoes,
              (std::vector<std::string>{"userName", "userEmail", "operation", "origin", "originId",
                                        "module", "createdAt", "ipAddress", "userId",
                                        "isSystemGenerated", "description", "via"}));
    ASSERT_EQ(operacoes.size(), 13u) << filtro.dump();
    EXPECT_EQ(operacoes[0], json({{"value", "AUDIT_OPERATION_INSERT"}, {"label", "Criar"}}));
    EXPECT_EQ(operacoes[12], json({{"value", "AUDIT_OPERATION_LOGIN"}, {"label", "Acesso"}}));
  }

  // The report generator's script is looked for under the root, once.
  const std::string saida = host_->processo().Output();
  EXPECT_NE(saida.find(absl::StrCat("Não foi possível encontrar o caminho do reportGenerator: ",
                                    dir_.path(), "/apps/report/generator/stimulsoft.js")),
            std::string::npos)
      << saida;
}

// The task queue's API and the machine's credentials on loopback: the queue
// read at start, each task created with its callback, and nothing else.
class FilaDeTarefas {
 public:
  FilaDeTarefas() : servidor_([this](const PedidoAoVendedor& p) { return Responde(p); }) {}
  std::string Endereco() const { return servidor_.Url(""); }
  std::string Metadados() const { return absl::StrCat("127.0.0.1:", servidor_.porta()); }
  // The tasks created so far ({"task": …} bodies), with their Authorization.
  std::vector<std::pair<json, std::string>> Tarefas() const {
    std::lock_guard l(mu_);
    return tarefas_;
  }

 private:
  RespostaDoVendedor Responde(const PedidoAoVendedor& p) {
    RespostaDoVendedor r;
    r.content_type = "application/json";
    const std::string fila = "/v2/projects/p1/locations/southamerica-east1/queues/fila-do-host";
    if (absl::StartsWith(p.target, "/computeMetadata/v1/instance/service-accounts/default/token")) {
      r.status = p.Header("Metadata-Flavor") == "Google" ? 200 : 403;
      r.pedacos = {R"({"access_token":"token-da-maquina","expires_in":3600})"};
    } else if (p.Header("Authorization") != "Bearer token-da-maquina") {
      r.status = 401;
      r.pedacos = {R"({"error":{"code":401,"status":"UNAUTHENTICATED"}})"};
    } else if (p.method == "GET" && p.target == fila) {
      r.pedacos = {json{{"name", fila.substr(4)}}.dump()};
    } else if (p.method == "POST" && p.target == fila + "/tasks") {
      const json corpo = json::parse(p.body, nullptr, false);
      {
        std::lock_guard l(mu_);
        tarefas_.emplace_back(corpo, p.Header("Authorization"));
      }
      r.pedacos = {corpo.is_object() ? corpo.value("task", json::object()).dump() : "{}"};
    } else {
      r.status = 404;
      r.pedacos = {R"({"error":{"code":404,"status":"NOT_FOUND"}})"};
    }
    return r;
  }

  mutable std::mutex mu_;
  std::vector<std::pair<json, std::string>> tarefas_;
  VendedorIa servidor_;
};

// The task a queued request carries, and the request itself.
struct Enfileirada {
  json tarefa;
  json http;
};
std::optional<Enfileirada> DaOrganizacao(const FilaDeTarefas& fila, const std::string& org) {
  for (const auto& [corpo, autorizacao] : fila.Tarefas()) {
    const json http = corpo["task"].value("httpRequest", json::object());
    std::string texto;
    if (!absl::Base64Unescape(http.value("body", ""), &texto)) continue;
    const json tarefa = json::parse(texto, nullptr, false);
    if (!tarefa.is_object() || !tarefa["data"].is_object()) continue;
    if (tarefa["data"].value("org_id", "") == org) return Enfileirada{tarefa, http};
  }
  return std::nullopt;
}

TEST_F(CloudhostNuvemTest, ATaskQueuedThroughTheHostsQueueIsPostedBackToTheDispatchRoute) {
  FilaDeTarefas fila;
  const int porta = FreePort();
  const std::string base = absl::StrCat("http://127.0.0.1:", porta);
  host_ = Inicia("fila.log", {"--port", std::to_string(porta)},
                 {{"MESSAGE_BROKER_CLOUD_TASKS_ENABLED", "true"},
                  {"MESSAGE_BROKER_CLOUD_TASKS_PROJECT_ID", "p1"},
                  {"MESSAGE_BROKER_CLOUD_TASKS_LOCATION_ID", "southamerica-east1"},
                  {"MESSAGE_BROKER_CLOUD_TASKS_QUEUE_ID", "fila-do-host"},
                  {"MESSAGE_BROKER_CLOUD_TASKS_ENDPOINT", fila.Endereco()},
                  {"HOST", base + "/"},
                  // The machine's credentials, from its metadata server only.
                  {"GOOGLE_APPLICATION_CREDENTIALS", ""},
                  {"HOME", dir_.path()},
                  {"GCE_METADATA_HOST", fila.Metadados()}});
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  ASSERT_EQ(h.porta(), porta);
  EXPECT_NE(host_->processo().Output().find("Scheduler: provider Cloud Tasks inicializado"),
            std::string::npos)
      << host_->processo().Output();

  // The second organisation's record (the first's comes from --config).
  Reply b =
      h.Como("orgB", "POST", "/api/orgs",
             json{{"org", {{"id", "orgB"}, {"name", "EMPRESA B"}, {"status", "STATUS_ACTIVE"}}}});
  ASSERT_EQ(b.status, 200) << b.body;
  // In each organisation, a sale enters a stage whose rule waits a day: the
  // rule's task goes to the queue.
  for (const std::string org : {"orgA", "orgB"}) {
    Reply etapa = h.Como(
        org, "POST", "/api/acompanhamentos",
        json{
            {"acompanhamento",
             {{"name", "Aguardando retirada"},
              {"code", "retirada"},
              {"type", "ORDER"},
              {"active", true},
              {"rules", json::array({{{"id", "r1"},
                                      {"trigger", "STUCK_DAYS"},
                                      {"days", 1},
                                      {"actions", json::array({{{"type", "TEAM_NOTICE"}}})}}})}}}});
    ASSERT_EQ(etapa.status, 200) << etapa.body;
    Reply venda =
        h.Como(org, "POST", "/api/pedidos",
               json{{"pedido", {{"tipo", "ped"}, {"pessoa", {{"nome", "Cliente " + org}}}}}});
    ASSERT_EQ(venda.status, 200) << venda.body;
    Reply movida = h.Como(
        org, "POST",
        "/api/pedidos/" + Corpo(venda)["pedido"]["id"].get<std::string>() + "/acompanhamento",
        json{{"acompanhamentoId", Corpo(etapa)["acompanhamento"]["id"]}});
    ASSERT_EQ(movida.status, 200) << movida.body;
  }
  ASSERT_TRUE(
      Eventually([&] { return DaOrganizacao(fila, "orgA") && DaOrganizacao(fila, "orgB"); }, 30s))
      << host_->processo().Output();
  for (const auto& [corpo, autorizacao] : fila.Tarefas()) {
    EXPECT_EQ(autorizacao, "Bearer token-da-maquina");
    EXPECT_TRUE(
        absl::StartsWith(corpo["task"].value("name", ""),
                         "projects/p1/locations/southamerica-east1/queues/fila-do-host/tasks/"))
        << corpo;
    EXPECT_FALSE(corpo["task"].value("scheduleTime", "").empty()) << corpo;
  }
  const size_t antes = fila.Tarefas().size();
  for (const std::string org : {"orgA", "orgB"}) {
    SCOPED_TRACE(org);
    const Enfileirada e = *DaOrganizacao(fila, org);
    EXPECT_EQ(e.tarefa.value("name", ""), "pedido-regra-da-etapa") << e.tarefa;
    EXPECT_EQ(e.http.value("url", ""), base + "/api/scheduler/dispatch");
    EXPECT_EQ(e.http.value("httpMethod", ""), "POST");
    EXPECT_EQ(e.http["headers"].value("Token", ""), kTokenAdmin);
    EXPECT_EQ(e.http["headers"].value("Content-Type", ""), "application/json");
    std::string texto;
    ASSERT_TRUE(absl::Base64Unescape(e.http.value("body", ""), &texto));
    // The queue's callback without the admin token reaches no handler.
    Reply sem = h.Chama("POST", "/api/scheduler/dispatch", json::parse(texto), {});
    EXPECT_EQ(sem.status, 401) << sem.body;
    Reply outro = h.Chama("POST", "/api/scheduler/dispatch", json::parse(texto),
                          {"X-Test-User: u1 Ana Lima", "X-Test-Perms: admin"});
    EXPECT_EQ(outro.status, 403) << outro.body;
    // With it, the task runs by its handler: the stay is not a day old yet,
    // so the rule queues itself again under the same name.
    Reply devolvida =
        h.Chama("POST", "/api/scheduler/dispatch", json::parse(texto),
                {std::string("Token: ") + kTokenAdmin, "Content-Type: application/json"});
    EXPECT_EQ(devolvida.status, 200) << devolvida.body;
  }
  ASSERT_TRUE(Eventually([&] { return fila.Tarefas().size() == antes + 2; }, 30s))
      << host_->processo().Output();
  std::multiset<std::string> nomes;
  for (const auto& [corpo, autorizacao] : fila.Tarefas()) nomes.insert(corpo["task"]["name"]);
  for (const auto& n : nomes) EXPECT_EQ(nomes.count(n), 2u) << n;
}

TEST_F(CloudhostNuvemTest, UserGroupsAreWrittenOnlyByTheAdministratorOrThePlatform) {
  host_ = Inicia("grupos.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  ASSERT_EQ(h.Como("orgA", "POST", "/api/user-groups/create", Grupo("gv", "Vendas", {"v1"})).status,
            200);
  ASSERT_EQ(ComoPlataforma(h, "orgA", "POST", "/api/user-groups/create",
                           Grupo("gf", "Financeiro", {"f1"}, {"financeiro.contas_pagar.consulta"}))
                .status,
            200);

  // A user without the administrator's group, with no code or with every
  // code he could name, writes no group: not an ADMIN of his own, not one
  // granting a code, not himself into another, nothing removed.
  const std::string todos =
      "financeiro.contas_pagar.consulta,vendas.pedido.consulta,"
      "vendas.dorvesta.terminal.desativa";
  struct Escrita {
    const char* nome;
    std::string verbo, rota;
    json corpo;
  } escritas[] = {
      {"an ADMIN group of his own", "POST", "/api/user-groups/create",
       Grupo("gx", "ADMIN", {"u5"})},
      {"a group granting a code", "POST", "/api/user-groups/create",
       Grupo("gy", "Contas", {"u5"}, {"financeiro.contas_pagar.consulta"})},
      {"himself into another", "PUT", "/api/user-groups/update",
       json{{"id", "gf"},
            {"UserGroup", Grupo("gf", "Financeiro", {"f1", "u5"},
                                {"financeiro.contas_pagar.consulta"})["UserGroup"]},
            {"updateMask", {{"paths", {"users"}}}}}},
      {"himself as a member", "POST", "/api/user-groups/gf/users", json{{"userId", "u5"}}},
      {"a member removed", "DELETE", "/api/user-groups/gf/users/f1", nullptr},
      {"a group removed", "DELETE", "/api/user-groups/gv", nullptr},
  };
  for (const std::string& perms : {std::string("nenhuma"), todos}) {
    for (const auto& e : escritas) {
      SCOPED_TRACE(std::string(e.nome) + " holding " + perms);
      Reply r = h.Chama(e.verbo, e.rota, e.corpo, Sessao("orgA", "u5", perms));
      EXPECT_EQ(r.status, 403) << r.body;
      EXPECT_EQ(Corpo(r).value("code", 0), 7) << r.body;
      EXPECT_EQ(Corpo(r).value("message", ""), kSemPermissao) << r.body;
    }
  }
  // Nothing stored or changed; reads stay open to him.
  EXPECT_EQ(NomesDosGrupos(h, "orgA", "u5"), (std::set<std::string>{"Vendas", "Financeiro"}));
  Reply gf = h.Chama("GET", "/api/user-groups/gf", nullptr, Sessao("orgA", "u5"));
  ASSERT_EQ(gf.status, 200) << gf.body;
  EXPECT_EQ(Corpo(gf)["UserGroup"]["users"].size(), 1u) << gf.body;
  EXPECT_TRUE(NomesDosGrupos(h, "orgB", "u5").empty());

  // He still receives no notice meant for a code he lacks; the group that
  // holds it does, and so does the administrators' (the platform's).
  ASSERT_EQ(
      ComoPlataforma(h, "orgA", "POST", "/api/user-groups/create", Grupo("ga", "ADMIN", {"a1"}))
          .status,
      200);
  Reply aviso = ComoPlataforma(h, "orgA", "POST", "/api/notifications/publish",
                               json{{"notification",
                                     {{"eventType", "financeiro.conta.vencendo"},
                                      {"title", "Aluguel vence amanhã"},
                                      {"body", "R$ 3.200,00"}}}});
  ASSERT_EQ(aviso.status, 200) << aviso.body;
  EXPECT_EQ(Corpo(aviso)["recipientCount"], 2) << aviso.body;
  EXPECT_TRUE(Caixa(h, "orgA", "u5").empty());
  EXPECT_TRUE(Caixa(h, "orgA", "v1").empty());
  EXPECT_EQ(Caixa(h, "orgA", "f1"), std::vector<std::string>{"Aluguel vence amanhã"});
  EXPECT_EQ(Caixa(h, "orgA", "a1"), std::vector<std::string>{"Aluguel vence amanhã"});

  // The administrator and the platform write them: a group made, one removed.
  EXPECT_EQ(
      h.Como("orgA", "POST", "/api/user-groups/create", Grupo("ge", "Estoque", {"e1"})).status,
      200);
  EXPECT_EQ(ComoPlataforma(h, "orgA", "DELETE", "/api/user-groups/gv", nullptr).status, 200);
  EXPECT_EQ(NomesDosGrupos(h, "orgA", "u5"),
            (std::set<std::string>{"Financeiro", "ADMIN", "Estoque"}));
}

}  // namespace
}  // namespace dv::testing::cloudhost_e2e::plataforma
