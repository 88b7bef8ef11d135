// The cash register on the real terminal program, registered with the
// stand-in cloud and used over HTTP with a session: refusals, queue rows that
// reach the cloud exactly once, nothing half-done, and concurrent posts that
// neither create nor lose money.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "apps/pdv/testing/rotas.h"
#include "db/sqlite.h"
#include "gtest/gtest.h"
#include "tests/support/comum.h"
#include "tests/support/loja_da_nuvem.h"
#include "tests/support/process.h"
#include "tools/fakecloud/testing/fake_cloud_process.h"

namespace dv::testing {
namespace {
using pdv::testing::Reply;

using namespace dv::pdv::testing;
using json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

class CaixaE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = fakecloud::testing::FakeCloudProcess::Start();
    ASSERT_TRUE(c.ok()) << c.status();
    cloud_ = std::move(*c);
    ASSERT_TRUE(CadastraCaixa(*cloud_).ok());
    ASSERT_TRUE(
        cloud_
            ->Control("POST", "users",
                      {{"users",
                        {OperadorDaLoja("u1", "ana@loja.com", "Ana",
                                        {{"vendas.dorvesta", true},
                                         {"financeiro.fechamentocaixa.altera", true},
                                         {"financeiro.fechamentocaixa.altera_aceito", true},
                                         {"financeiro.fechamentocaixa.exclui", true},
                                         {"financeiro.fechamentocaixa.todos_usuarios", true},
                                         {"financeiro.movimentocaixa.todos_usuarios", true}}),
                         // An operator who holds only the sales key.
                         OperadorDaLoja("u2", "bia@loja.com", "Bia")}}})
            .ok());
    ASSERT_TRUE(cloud_
                    ->Control("POST", "master-data",
                              {{"entities",
                                {{{"type", "org"},
                                  {"id", "org1"},
                                  {"data", {{"id", "org1"}, {"name", "Loja Um"}}}}}}})
                    .ok());
    std::filesystem::create_directories(dir_.path() + "/data");
    dir_.Write("data/device.json", json{{"deviceId", "dev-1"},
                                        {"deviceName", "Caixa 1"},
                                        {"sequencePrefix", "A1"},
                                        {"orgId", "org1"},
                                        {"environment", "h"},
                                        {"cloudUrl", cloud_->url()},
                                        {"segredo", kSecret},
                                        {"serieNfce", 1}}
                                       .dump());
    db_path_ = dir_.path() + "/data/dorvesta.db";
    std::string config =
        dir_.Write("config_dorvesta.yaml", "env: dev\npdv:\n  cloud_url: " + cloud_->url() +
                                               "\n  org_id: org1\nsecurity:\n  jwt:\n    token: "
                                               "chave-de-sessao-do-teste-do-caixa-0123456789\n");
    Process::Options opts = TerminalOptions(dir_.path(), config, 0, 0);
    pdv_ = std::make_unique<Process>(opts);
    ASSERT_TRUE(pdv_->WaitForOutput("HTTP server listening on port", seconds(30)))
        << pdv_->Output();
    http_ = pdv_->ListeningPort("HTTP");
    Reply login = Http(http_, "POST", "/api/users/login",
                       json{{"username", "ana@loja.com"}, {"password", kPassword}}.dump());
    ASSERT_EQ(login.status, 200) << login.body;
    token_ = JsonOf(login)["token"];
    // The organisation arrives with the first sync cycle.
    ASSERT_TRUE(Eventually([&] { return Call("POST", "/api/caixas/list", "{}").status == 200; },
                           seconds(60)))
        << Call("POST", "/api/caixas/list", "{}").body << pdv_->Output();
  }

  Reply Call(const std::string& method, const std::string& target, const std::string& body = "") {
    return Http(http_, method, target, body, {"token: " + token_});
  }

  Reply Movimento(const std::string& caixa, const std::string& op, double valor,
                  const std::string& tipo = "DINHEIRO", const std::string& descricao = "SUPRIMENTO",
                  const std::string& source = "", const std::string& source_id = "") {
    json m = {{"caixa", caixa},
              {"operacao", op},
              {"valor", valor},
              {"tipoPagamento", tipo},
              {"descricao", descricao}};
    if (!source.empty()) m["source"] = source;
    if (!source_id.empty()) m["sourceId"] = source_id;
    return Call("POST", "/api/movimento-caixa", json{{"movimentoCaixa", m}}.dump());
  }

  std::vector<std::vector<db::Value>> Query(const std::string& sql) {
    auto db = db::Sqlite::Open(db_path_);
    EXPECT_TRUE(db.ok());
    if (!db.ok()) return {};
    auto rows = (*db)->QueryAll(sql);
    EXPECT_TRUE(rows.ok()) << rows.status();
    return rows.ok() ? *rows : std::vector<std::vector<db::Value>>{};
  }

  // Stored movements, by code.
  std::vector<json> Movimentos() {
    std::vector<json> out;
    for (auto& row :
         Query("SELECT doc FROM \"org_org1\" WHERE collection = 'financeiro_movimentocaixa'"))
      out.push_back(json::parse(std::get<std::string>(row[0])));
    std::sort(out.begin(), out.end(),
              [](const json& a, const json& b) { return a.value("code", 0) < b.value("code", 0); });
    return out;
  }

  std::map<std::string, int> FilaDeMovimentos() {
    std::map<std::string, int> out;
    for (auto& row : Query("SELECT entity_id FROM sync_queue WHERE entity_type = 'movimentoCaixa' "
                           "AND operation = 'create'"))
      ++out[std::get<std::string>(row[0])];
    return out;
  }

  TempDir dir_;
  std::unique_ptr<fakecloud::testing::FakeCloudProcess> cloud_;
  std::unique_ptr<Process> pdv_;
  std::string db_path_, token_;
  int http_ = 0;
};

// Every route of the three services reaches its operation: the CRUD ones
// answer from the store and the hooks, the movements' and closings' own ones
// from their services, the rest the schema's default.
TEST_F(CaixaE2eTest, EveryRouteReachesItsOperation) {
  struct Rota {
    const char* method;
    const char* path;
    int status;
    const char* message;  // empty: not checked
  };
  const std::string nenhum = "{}";
  std::vector<Rota> rotas = {
      {"POST", "/api/caixas/create", 400, "Requisição sem os dados de Caixa"},
      {"PUT", "/api/caixas/update", 400, "Requisição sem os dados de Caixa"},
      {"DELETE", "/api/caixas/x", 404, "Registro não encontrado (id x)"},
      {"GET", "/api/caixas/x", 404, "Registro não encontrado"},
      {"POST", "/api/caixas/list", 200, ""},
      {"POST", "/api/movimento-caixa", 400, "Requisição sem os dados de MovimentoCaixa"},
      {"PUT", "/api/movimento-caixa", 400, "Requisição sem os dados de MovimentoCaixa"},
      {"DELETE", "/api/movimento-caixa/x", 400, "a exclusão é feita na nuvem; lance um estorno"},
      {"GET", "/api/movimento-caixa/x", 404, "Registro não encontrado"},
      {"GET", "/api/movimento-caixa/saldox", 404, "Registro não encontrado"},
      {"POST", "/api/movimento-caixa/list", 200, ""},
      {"POST", "/api/movimento-caixa/report", 400,
       "Informe o período (data inicial e final) para gerar o relatório."},
      {"GET", "/api/movimento-caixa/saldo", 200, ""},
      {"POST", "/api/movimento-caixa/transferencia", 400,
       "O caixa de origem e o de destino não podem ser o mesmo"},
      {"POST", "/api/movimento-caixa/batch-update", 400,
       "lista de IDs de origem não pode estar vazia"},
      {"POST", "/api/movimento-caixa/resumo", 200, ""},
      {"POST", "/api/movimento-caixa/dashboard", 200, ""},
  };
  const std::vector<Rota> fechamento = {
      {"POST", "/api/fechamento-caixa", 400, "Requisição sem os dados de FechamentoCaixa"},
      {"PUT", "/api/fechamento-caixa", 400, "Requisição sem os dados de FechamentoCaixa"},
      {"DELETE", "/api/fechamento-caixa/x", 404, "Registro não encontrado (id x)"},
      {"GET", "/api/fechamento-caixa/x", 404, "Registro não encontrado"},
      {"POST", "/api/fechamento-caixa/list", 200, ""},
      {"POST", "/api/fechamento-caixa/report", 400,
       "Informe o período (data inicial e final) para gerar o relatório."},
      {"POST", "/api/fechamento-caixa/aceita", 400, "ID do fechamento é obrigatório"},
      {"POST", "/api/fechamento-caixa/rejeita", 400, "ID do fechamento é obrigatório"},
      {"POST", "/api/fechamento-caixa/rapido", 400, ""},
      {"PUT", "/api/fechamento-caixa/f1/apuracao", 400, "Apuração não pode ser nula"},
      {"POST", "/api/fechamento-caixa/vale-diferenca", 400, "ID do fechamento é obrigatório"},
      {"POST", "/api/fechamento-caixa/resumo-geral", 400, "Informe o início e o fim do período"},
      {"POST", "/api/fechamento-caixa/resumo-geral/envia", 400,
       "Informe o início e o fim do período"},
      {"POST", "/api/fechamento-caixa/formas", 400, "ID do fechamento é obrigatório"},
  };
  rotas.insert(rotas.end(), fechamento.begin(), fechamento.end());
  for (const Rota& r : rotas) {
    SCOPED_TRACE(std::string(r.method) + " " + r.path);
    const bool sem_corpo = std::string(r.method) == "GET" || std::string(r.method) == "DELETE";
    Reply rep = Call(r.method, r.path, sem_corpo ? "" : nenhum);
    EXPECT_EQ(rep.status, r.status) << rep.body;
    if (*r.message) {
      EXPECT_EQ(JsonOf(rep).value("message", ""), r.message) << rep.body;
    }
  }
  EXPECT_EQ(Call("PATCH", "/api/caixas/x").status, 405);
  // Under /api/ a path no route of any method serves answers 404: the
  // screen's catch-all GET is no route of another method.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"DELETE", "/api/caixas"}, {"POST", "/api/caixas"}, {"DELETE", "/api/naoexiste"}}) {
    Reply rep = Call(method, path, method == "DELETE" ? "" : nenhum);
    EXPECT_EQ(rep.status, 404) << method << " " << path << ": " << rep.body;
    EXPECT_EQ(JsonOf(rep).value("code", 0), 5) << rep.body;
  }
  // The cloud's migration runner and job runner are not served here, even
  // to a logged-in operator: their routes are no route at all (a GET falls
  // to the screen's files, which answer 404 under /api/).
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/api/migrations/run"},
           {"POST", "/api/migrations/list"},
           {"DELETE", "/api/migrations/nfe_006_colunas_agregacao"},
           {"GET", "/api/migrations/nfe_006_colunas_agregacao"},
           {"POST", "/api/job-runner/list"},
           {"POST", "/api/job-runner/run"}}) {
    Reply rep = Call(method, path, method == "POST" ? R"({"id":"nfe_006_colunas_agregacao"})" : "");
    EXPECT_EQ(rep.status, 404) << method << " " << path << ": " << rep.body;
  }
}

// Amounts that are not finite numbers, or beyond what a shop holds, are
// refused where the request is read, naming the field: no balance, no
// closing and no queue row changes.
TEST_F(CaixaE2eTest, NonFiniteOrAbsurdAmountsAreRefusedAndChangeNothing) {
  ASSERT_EQ(Movimento("CENTRAL", "c", 80).status, 200);
  std::this_thread::sleep_for(milliseconds(1100));
  const json ruins[] = {
      "NaN", "Infinity", "-Infinity", 1e308, -1e308, 9223372036854775808.0, 100000000001.0};
  struct Entrada {
    const char* what;
    const char* method;
    std::string path;
    std::function<json(const json&)> corpo;
    const char* campo;
  };
  const std::vector<Entrada> entradas = {
      {"movement", "POST", "/api/movimento-caixa",
       [](const json& v) {
         return json{
             {"movimentoCaixa", {{"caixa", "CENTRAL"}, {"descricao", "SUPRIMENTO"}, {"valor", v}}}};
       },
       "movimentoCaixa.valor"},
      {"transfer item", "POST", "/api/movimento-caixa/transferencia",
       [](const json& v) {
         return json{{"caixaOrigemId", "CENTRAL"},
                     {"caixaDestinoId", "PERSONAL"},
                     {"itens", {{{"tipoPagamento", "PIX"}, {"valor", v}}}}};
       },
       "itens[0].valor"},
      {"transfer", "POST", "/api/movimento-caixa/transferencia",
       [](const json& v) {
         return json{{"caixaOrigemId", "CENTRAL"}, {"caixaDestinoId", "PERSONAL"}, {"valor", v}};
       },
       "valor"},
      {"closing", "POST", "/api/fechamento-caixa",
       [](const json& v) {
         return json{{"fechamentoCaixa",
                      {{"usuarioCaixaId", "u1"},
                       {"usuarioCaixaNome", "Ana"},
                       {"caixaId", "VENDAS"},
                       {"valores", {{{"tipoPagamento", "DINHEIRO"}, {"valorInformado", v}}}}}}};
       },
       "fechamentoCaixa.valores[0].valorInformado"},
      {"quick closing", "POST", "/api/fechamento-caixa/rapido",
       [](const json& v) {
         return json{{"dinheiro", v}};
       },
       "dinheiro"},
      {"tally edit", "PUT", "/api/fechamento-caixa/f1/apuracao",
       [](const json& v) {
         return json{{"id", "a1"}, {"apuracao", {{"valorInformado", v}}}};
       },
       "apuracao.valorInformado"},
  };
  const auto movimentos = Movimentos();
  const auto fila = Query("SELECT COUNT(*) FROM sync_queue")[0][0];
  const auto fechamentos = Query(
      "SELECT COUNT(*) FROM \"org_org1\" WHERE collection = 'financeiro_fechamentocaixa'")[0][0];
  for (const auto& e : entradas) {
    for (const json& v : ruins) {
      SCOPED_TRACE(std::string(e.what) + " " + v.dump());
      Reply r = Call(e.method, e.path, e.corpo(v).dump());
      EXPECT_EQ(r.status, 400) << r.body;
      EXPECT_EQ(JsonOf(r).value("code", -1), 3) << r.body;
      EXPECT_EQ(JsonOf(r).value("message", ""),
                std::string("valor inválido em ") + e.campo +
                    ": informe um número finito entre -100000000000 e 100000000000")
          << r.body;
    }
  }
  // -0 is a zero: the movement's own rule refuses it.
  Reply zero = Movimento("CENTRAL", "c", -0.0);
  EXPECT_EQ(zero.status, 400) << zero.body;
  EXPECT_NE(JsonOf(zero).value("message", "").find("Valor do lançamento não pode ser zero"),
            std::string::npos)
      << zero.body;
  EXPECT_EQ(Movimentos(), movimentos);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM sync_queue")[0][0], fila);
  EXPECT_EQ(
      Query("SELECT COUNT(*) FROM \"org_org1\" WHERE collection = 'financeiro_fechamentocaixa'")[0]
                                                                                                [0],
      fechamentos);
  Reply saldo = Call("GET", "/api/movimento-caixa/saldo?caixaId=CENTRAL");
  EXPECT_EQ(JsonOf(saldo)["saldo"], 80);
}

// An operator holding only the sales key sees and sums only his own
// movements and closings, and gets 403 for each closing operation that needs
// a cash key, changing nothing; the holder of the keys goes through.
TEST_F(CaixaE2eTest, CashKeysAreCheckedOnTheTerminal) {
  ASSERT_EQ(Movimento("VENDAS", "c", 120, "DINHEIRO", "VENDA").status, 200);
  std::this_thread::sleep_for(milliseconds(1100));
  Reply criado =
      Call("POST", "/api/fechamento-caixa",
           json{{"fechamentoCaixa",
                 {{"usuarioCaixaId", "u1"},
                  {"usuarioCaixaNome", "Ana"},
                  {"caixaId", "VENDAS"},
                  {"valores", {{{"tipoPagamento", "DINHEIRO"}, {"valorInformado", 120}}}}}}}
               .dump());
  ASSERT_EQ(criado.status, 200) << criado.body;
  const json fechamento = JsonOf(criado)["fechamentoCaixa"];
  const std::string id = fechamento["id"];
  const std::string linha = fechamento["valores"][0]["id"];

  Reply entrou = Http(http_, "POST", "/api/users/login",
                      json{{"username", "bia@loja.com"}, {"password", kPassword}}.dump());
  ASSERT_EQ(entrou.status, 200) << entrou.body;
  const std::string bia = "token: " + JsonOf(entrou)["token"].get<std::string>();
  auto comoBia = [&](const std::string& method, const std::string& path, const std::string& body) {
    return Http(http_, method, path, body, {bia});
  };
  ASSERT_EQ(comoBia("POST", "/api/movimento-caixa",
                    json{{"movimentoCaixa",
                          {{"caixa", "CENTRAL"}, {"descricao", "SUPRIMENTO"}, {"valor", 7}}}}
                        .dump())
                .status,
            200);

  // Her lists: only what she posted, none of Ana's closings.
  Reply lista = comoBia("POST", "/api/movimento-caixa/list", "{}");
  ASSERT_EQ(lista.status, 200) << lista.body;
  ASSERT_EQ(JsonOf(lista)["movimentoCaixaList"].size(), 1u) << lista.body;
  EXPECT_EQ(JsonOf(lista)["movimentoCaixaList"][0]["userId"], "u2");
  Reply fechamentos = comoBia("POST", "/api/fechamento-caixa/list", "{}");
  ASSERT_EQ(fechamentos.status, 200) << fechamentos.body;
  EXPECT_TRUE(JsonOf(fechamentos).value("fechamentoCaixaList", json::array()).empty())
      << fechamentos.body;
  Reply todos = Call("POST", "/api/movimento-caixa/list", "{}");
  EXPECT_EQ(JsonOf(todos)["movimentoCaixaList"].size(), 2u) << todos.body;

  const auto antes = Query("SELECT doc FROM \"org_org1\" WHERE id = '" + id + "'");
  const auto fila = Query("SELECT COUNT(*) FROM sync_queue")[0][0];
  struct Caso {
    const char* what;
    const char* method;
    std::string path, body;
  };
  const std::vector<Caso> casos = {
      {"update", "PUT", "/api/fechamento-caixa",
       json{{"id", id}, {"fechamentoCaixa", {{"obs", "MEXIDO"}}}}.dump()},
      {"tally edit", "PUT", "/api/fechamento-caixa/" + id + "/apuracao",
       json{{"id", linha}, {"apuracao", {{"valorInformado", 1}}}}.dump()},
      {"delete", "DELETE", "/api/fechamento-caixa/" + id, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.what);
    Reply r = comoBia(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(JsonOf(r).value("code", -1), 7) << r.body;
    EXPECT_EQ(JsonOf(r).value("message", ""), "usuário não tem permissão para essa operação");
  }
  EXPECT_EQ(Query("SELECT doc FROM \"org_org1\" WHERE id = '" + id + "'"), antes);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM sync_queue")[0][0], fila);

  // The holder of the keys.
  Reply alterado = Call("PUT", "/api/fechamento-caixa",
                        json{{"id", id}, {"fechamentoCaixa", {{"obs", "CONFERIDO"}}}}.dump());
  EXPECT_EQ(alterado.status, 200) << alterado.body;
  Reply apuracao = Call("PUT", "/api/fechamento-caixa/" + id + "/apuracao",
                        json{{"id", linha}, {"apuracao", {{"valorInformado", 119}}}}.dump());
  EXPECT_EQ(apuracao.status, 200) << apuracao.body;
  Reply excluido = Call("DELETE", "/api/fechamento-caixa/" + id);
  EXPECT_EQ(excluido.status, 200) << excluido.body;
}

TEST_F(CaixaE2eTest, RoutesAndRefusals) {
  {
    Reply r0 = Movimento("CENTRAL", "c", 80);
    ASSERT_EQ(r0.status, 200) << r0.body << pdv_->Output();
  }
  {
    Reply r0 = Movimento("CENTRAL", "c", 5, "DINHEIRO", "SUPRIMENTO", "origem", "o-1");
    ASSERT_EQ(r0.status, 200) << r0.body << pdv_->Output();
  }
  struct Caso {
    const char* what;
    const char* method;
    const char* path;
    std::string body;
    int status;
    int code;
    const char* texto;  // contained in the message
  };
  auto transf = [](const char* o, const char* d, json itens) {
    return json{{"caixaOrigemId", o}, {"caixaDestinoId", d}, {"itens", itens}}.dump();
  };
  const std::vector<Caso> casos = {
      {"zero", "POST", "/api/movimento-caixa",
       json{{"movimentoCaixa", {{"caixa", "CENTRAL"}, {"descricao", "SUPRIMENTO"}, {"valor", 0}}}}
           .dump(),
       400, 3, "Valor do lançamento não pode ser zero"},
      {"repeated origin", "POST", "/api/movimento-caixa",
       json{{"movimentoCaixa",
             {{"caixa", "CENTRAL"},
              {"descricao", "SUPRIMENTO"},
              {"valor", 5},
              {"source", "origem"},
              {"sourceId", "o-1"}}}}
           .dump(),
       409, 6, "MovimentoCaixa duplicado"},
      {"same register", "POST", "/api/movimento-caixa/transferencia",
       transf("CENTRAL", "CENTRAL", {{{"valor", 1}}}), 400, 3,
       "O caixa de origem e o de destino não podem ser o mesmo"},
      {"zero transfer", "POST", "/api/movimento-caixa/transferencia",
       transf("CENTRAL", "PERSONAL", {{{"valor", 0}}}), 400, 3,
       "Informe um valor maior que zero para a transferência"},
      {"more cash than held", "POST", "/api/movimento-caixa/transferencia",
       transf("CENTRAL", "PERSONAL", {{{"tipoPagamento", "DINHEIRO"}, {"valor", 100}}}), 400, 3,
       "O caixa de origem não possue saldo suficiente"},
      {"unknown register", "POST", "/api/movimento-caixa/transferencia",
       transf("CENTRAL", "NENHUM", {{{"valor", 1}}}), 400, 3,
       "Caixa de origem ou de destino não encontrado"},
      {"second item fails validation", "POST", "/api/movimento-caixa/transferencia",
       transf("CENTRAL", "PERSONAL",
              {{{"tipoPagamento", "DINHEIRO"}, {"valor", 10}},
               {{"tipoPagamento", "X"}, {"valor", 10}}}),
       400, 3, "Tipo Pagamento"},
      {"batch without ids", "POST", "/api/movimento-caixa/batch-update", "{}", 400, 3,
       "lista de IDs de origem não pode estar vazia"},
      {"delete on the terminal", "DELETE", "/api/movimento-caixa/x", "", 400, 9,
       "a exclusão é feita na nuvem; lance um estorno"},
      {"closing report without a period", "POST", "/api/fechamento-caixa/report", "{}", 400, 3,
       "Informe o período (data inicial e final) para gerar o relatório."},
      {"designer report without a period", "POST", "/api/movimento-caixa/report",
       json{{"tipoRelatorio", "fluxoCaixa"}}.dump(), 400, 3,
       "Informe o período (data inicial e final) para gerar o relatório."},
      {"receipt of nothing", "POST", "/api/movimento-caixa/report",
       json{{"tipoRelatorio", "movimentoCaixaComprovante"},
            {"listMovimentoCaixaRequest", {{"ids", {"naoexiste"}}}}}
           .dump(),
       404, 5, "Movimentos não encontrados"},
      {"summary ending before it starts", "POST", "/api/fechamento-caixa/resumo-geral",
       json{{"dataHoraInicial", "2026-03-10T12:00:00Z"}, {"dataHoraFinal", "2026-03-01T12:00:00Z"}}
           .dump(),
       400, 3, "O fim do período não pode ser antes do início"},
      {"summary sent from the terminal", "POST", "/api/fechamento-caixa/resumo-geral/envia",
       json{{"dataHoraInicial", "2026-03-01T12:00:00Z"}, {"dataHoraFinal", "2026-03-10T12:00:00Z"}}
           .dump(),
       400, 9, "o envio do fechamento geral não está disponível neste caixa"},
      {"voucher of an unknown closing", "POST", "/api/fechamento-caixa/vale-diferenca",
       json{{"id", "naoexiste"}}.dump(), 404, 5, "Registro não encontrado"},
      {"dashboard ending before it starts", "POST", "/api/movimento-caixa/dashboard",
       json{{"dataInicial", "2026-03-10T12:00:00Z"}, {"dataFinal", "2026-03-01T12:00:00Z"}}.dump(),
       400, 3, "A data final é anterior à data inicial"},
  };
  const size_t antes = Movimentos().size();
  const auto fila_antes = FilaDeMovimentos();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.what);
    Reply r = Call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(JsonOf(r).value("code", -1), c.code) << r.body;
    EXPECT_NE(JsonOf(r).value("message", "").find(c.texto), std::string::npos) << r.body;
  }
  EXPECT_EQ(Movimentos().size(), antes);      // every refusal wrote nothing
  EXPECT_EQ(FilaDeMovimentos(), fila_antes);  // and queued nothing
  EXPECT_EQ(Call("PATCH", "/api/caixas/x").status, 405);
  // 100 in PIX passes: only cash is checked against the balance.
  EXPECT_EQ(Call("POST", "/api/movimento-caixa/transferencia",
                 transf("CENTRAL", "PERSONAL", {{{"tipoPagamento", "PIX"}, {"valor", 100}}}))
                .status,
            200);
  // No date means now: the register's latest balance.
  Reply saldo = Call("GET", "/api/movimento-caixa/saldo?caixaId=CENTRAL");
  ASSERT_EQ(saldo.status, 200) << saldo.body;
  EXPECT_EQ(JsonOf(saldo)["saldo"], -15);
}

// The slip of a withdrawal and the day's summary, as the counter asks for them.
TEST_F(CaixaE2eTest, ReceiptAndSummaryOverTheTerminal) {
  Reply r = Movimento("CENTRAL", "d", 30, "DINHEIRO", "SANGRIA PARA O COFRE");
  ASSERT_EQ(r.status, 200) << r.body << pdv_->Output();
  const std::string id = JsonOf(r)["movimentoCaixa"]["id"];
  Reply recibo = Call("POST", "/api/movimento-caixa/report",
                      json{{"tipoRelatorio", "movimentoCaixaComprovante"},
                           {"listMovimentoCaixaRequest", {{"ids", {id}}}}}
                          .dump());
  ASSERT_EQ(recibo.status, 200) << recibo.body;
  const std::string html = JsonOf(recibo)["response"]["data"];
  for (const char* t : {"SANGRIA", "R$ 30,00", "Responsável", "* NÃO É DOCUMENTO FISCAL *"})
    EXPECT_NE(html.find(t), std::string::npos) << t << "\n" << html;
  EXPECT_EQ(html.find("R$ -30"), std::string::npos);

  // CENTRAL is no operator's register: the summary leaves it out.
  Reply resumo = Call(
      "POST", "/api/fechamento-caixa/resumo-geral",
      json{{"dataHoraInicial", "2020-01-01T00:00:00Z"}, {"dataHoraFinal", "2099-01-01T00:00:00Z"}}
          .dump());
  ASSERT_EQ(resumo.status, 200) << resumo.body;
  EXPECT_EQ(JsonOf(resumo)["sangrias"], 0) << resumo.body;
}

TEST_F(CaixaE2eTest, EachMovementQueuedOnceAndUploadedAsStored) {
  {
    Reply r0 = Movimento("CENTRAL", "c", 100, "DINHEIRO", "ABERTURA DE CAIXA");
    ASSERT_EQ(r0.status, 200) << r0.body << pdv_->Output();
  }
  EXPECT_EQ(FilaDeMovimentos().size(), 1u);
  {
    Reply r0 = Movimento("VENDAS", "c", 10, "DINHEIRO", "PEDIDO Nº7", "PAGAMENTO PEDIDO", "pag-7");
    ASSERT_EQ(r0.status, 200) << r0.body << pdv_->Output();
  }
  EXPECT_EQ(FilaDeMovimentos().size(), 1u);  // a sale's payment is not queued
  {
    Reply r0 = Movimento("VENDAS", "c", 10, "DINHEIRO", "PEDIDO Nº8", "pagamento pedido", "pag-8");
    ASSERT_EQ(r0.status, 200) << r0.body << pdv_->Output();
  }
  EXPECT_EQ(FilaDeMovimentos().size(), 2u);  // the comparison is exact
  Reply t = Call("POST", "/api/movimento-caixa/transferencia",
                 json{{"caixaOrigemId", "CENTRAL"},
                      {"caixaDestinoId", "PERSONAL"},
                      {"itens",
                       {{{"tipoPagamento", "DINHEIRO"}, {"valor", 50}},
                        {{"tipoPagamento", "PIX"}, {"valor", 30}}}}}
                     .dump());
  ASSERT_EQ(t.status, 200) << t.body;
  auto all = Movimentos();
  ASSERT_EQ(all.size(), 7u);
  std::string ops;
  std::set<std::string> fontes;
  for (size_t i = 3; i < 7; ++i) {
    ops += all[i]["operacao"].get<std::string>();
    fontes.insert(all[i]["sourceId"].get<std::string>());
  }
  EXPECT_EQ(ops, "dcdc");
  EXPECT_EQ(fontes.size(), 2u);
  EXPECT_EQ(all[3]["id"], JsonOf(t)["id"]);
  auto fila = FilaDeMovimentos();
  EXPECT_EQ(fila.size(), 6u);
  for (const auto& [id, n] : fila) EXPECT_EQ(n, 1) << id;

  // Each queued movement reaches the cloud once, equal to the stored document.
  ASSERT_TRUE(Eventually(
      [&] {
        return cloud_->Control("GET", "state").value()["records"]["movimentosCaixa"].size() >=
               fila.size();
      },
      seconds(90)))
      << pdv_->Output();
  json nuvem = cloud_->Control("GET", "state").value()["records"]["movimentosCaixa"];
  std::map<std::string, int> envios;
  for (const json& req : cloud_->RequestsTo("/api/sync/push")) {
    json body = json::parse(req.value("body", "{}"), nullptr, false);
    for (const json& m : body.value("movimentosCaixa", json::array())) ++envios[m.value("id", "")];
  }
  for (const json& m : all) {
    const std::string id = m["id"];
    if (m.value("source", "") == "PAGAMENTO PEDIDO") {
      EXPECT_FALSE(nuvem.contains(id));
      continue;
    }
    EXPECT_EQ(envios[id], 1) << id;
    ASSERT_TRUE(nuvem.contains(id)) << id;
    // The stand-in cloud stamps its own "updatedAt" on what it keeps.
    json up = nuvem[id], stored = m;
    up.erase("updatedAt");
    stored.erase("updatedAt");
    EXPECT_EQ(up, stored) << id;
  }
}

TEST_F(CaixaE2eTest, AMovementWhoseQueueRowFailsIsNotStored) {
  {
    Reply r0 = Movimento("CENTRAL", "c", 10);
    ASSERT_EQ(r0.status, 200) << r0.body << pdv_->Output();
  }
  const std::string cmd = "sqlite3 -cmd '.timeout 10000' '" + db_path_ +
                          "' \"CREATE TRIGGER recusa_fila BEFORE INSERT ON sync_queue "
                          "BEGIN SELECT RAISE(ABORT, 'fila recusada'); END;\"";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Reply r = Movimento("CENTRAL", "c", 20);
  EXPECT_NE(r.status, 200) << r.body;
  Reply t =
      Call("POST", "/api/movimento-caixa/transferencia",
           json{{"caixaOrigemId", "CENTRAL"}, {"caixaDestinoId", "PERSONAL"}, {"valor", 5}}.dump());
  EXPECT_NE(t.status, 200) << t.body;
  auto all = Movimentos();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["saldo"], 10);
}

// Eight clients over HTTP mixing credits, debits, transfers and repeated
// origins on the same registers.
TEST_F(CaixaE2eTest, ConcurrentPostsKeepEveryChain) {
  {
    Reply r0 = Movimento("CENTRAL", "c", 50);
    ASSERT_EQ(r0.status, 200) << r0.body << pdv_->Output();
  }
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([this, t] {
      for (int i = 0; i < 12; ++i) {
        switch ((t + i) % 4) {
          case 0:
            (void)Movimento("CENTRAL", "c", 1.15);
            break;
          case 1:
            (void)Movimento("CENTRAL", "d", 0.35, "DINHEIRO", "SANGRIA");
            break;
          case 2:
            (void)Call(
                "POST", "/api/movimento-caixa/transferencia",
                json{{"caixaOrigemId", "CENTRAL"}, {"caixaDestinoId", "PERSONAL"}, {"valor", 7.5}}
                    .dump());
            break;
          default:
            (void)Movimento("CENTRAL", "c", 2, "DINHEIRO", "SUPRIMENTO", "origem",
                            "rep-" + std::to_string(i % 3));
        }
      }
    });
  }
  for (auto& t : ts) t.join();
  auto all = Movimentos();
  std::set<int> codes;
  std::map<std::string, double> saldo;
  std::map<std::string, int> origens;
  auto fila = FilaDeMovimentos();
  for (const json& m : all) {
    const int code = m.value("code", 0);
    EXPECT_TRUE(codes.insert(code).second) << "code repeated " << code;
    const std::string caixa = m["caixa"];
    const double valor = m["valor"];
    const double quer = std::round((saldo[caixa] + valor) * 100) / 100;
    EXPECT_DOUBLE_EQ(m.value("saldo", 0.0), quer) << caixa << " code " << code;
    if (m["operacao"] == "d" && m.value("source", "").rfind("Transfer", 0) == 0) {
      EXPECT_GE(m.value("saldo", 0.0), 0)
          << "a transfer took more cash than its origin held, code " << code;
    }
    saldo[caixa] = m.value("saldo", 0.0);
    if (m.value("source", "") == "origem") ++origens[m["sourceId"]];
    EXPECT_EQ(fila[m["id"]], 1) << m["id"];
  }
  for (const auto& [id, n] : origens) EXPECT_EQ(n, 1) << id;
  EXPECT_EQ(fila.size(), all.size());
  // Every kind of post got through at least once, so the chains above were
  // really built by concurrent writers.
  std::set<std::string> vistos;
  for (const json& m : all)
    vistos.insert(m["operacao"].get<std::string>() + "|" + m.value("source", ""));
  for (const char* k :
       {"c|", "d|", "d|Transferência para PESSOAL", "c|Transferência de CENTRAL", "c|origem"})
    EXPECT_TRUE(vistos.count(k)) << k;
}

// A shift closed over HTTP: the tally, its upload row, the acceptance that
// fails whole when its queue row cannot be written, the withdrawal and the
// refusals.
TEST_F(CaixaE2eTest, ClosingTalliedDecidedAndQueuedWhole) {
  {
    Reply r0 = Movimento("VENDAS", "c", 350, "DINHEIRO", "VENDA");
    ASSERT_EQ(r0.status, 200) << r0.body << pdv_->Output();
  }
  {
    Reply r0 = Movimento("VENDAS", "c", 40, "PIX", "VENDA");
    ASSERT_EQ(r0.status, 200) << r0.body;
  }
  // A closing covers the whole seconds before it.
  std::this_thread::sleep_for(milliseconds(1100));
  auto fila = [&](const std::string& tipo) {
    return Query("SELECT COUNT(*) FROM sync_queue WHERE entity_type = '" + tipo + "'")[0][0];
  };
  const json pedido = {{"fechamentoCaixa",
                        {{"usuarioCaixaId", "u1"},
                         {"usuarioCaixaNome", "Ana"},
                         {"caixaId", "VENDAS"},
                         {"valores", {{{"tipoPagamento", "dinheiro"}, {"valorInformado", 350}}}}}}};
  Reply criado = Call("POST", "/api/fechamento-caixa", pedido.dump());
  ASSERT_EQ(criado.status, 200) << criado.body << pdv_->Output();
  json f = JsonOf(criado)["fechamentoCaixa"];
  EXPECT_EQ(f["numero"], 1);
  EXPECT_EQ(f["situacao"], "PENDENTE");
  EXPECT_EQ(f["periodoAutomatico"], true);
  ASSERT_EQ(f["valores"].size(), 2u);
  EXPECT_EQ(f["diferenca"], -40);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'fechamentoCaixa' AND "
                  "operation = 'upsert'")[0][0],
            db::Value(int64_t{1}));
  const std::string id = f["id"];
  // Its notice reaches nobody on the terminal, which says so and goes on.
  EXPECT_TRUE(
      pdv_->WaitForOutput("modulo de notificacao ainda nao iniciado; aviso descartado "
                          "eventType=financeiro.caixa.fechamento",
                          seconds(10)))
      << pdv_->Output();

  Reply mesmo =
      Call("POST", "/api/fechamento-caixa/aceita",
           json{{"id", id}, {"realizarSangria", true}, {"caixaDestinoId", "vendas"}}.dump());
  EXPECT_EQ(mesmo.status, 400) << mesmo.body;
  EXPECT_EQ(JsonOf(mesmo).value("message", ""),
            "não é possível transferir para o mesmo caixa de origem");
  // Its shortage of 40 becomes the operator's receivable only in the cloud:
  // refused before anything is posted.
  Reply falta = Call("POST", "/api/fechamento-caixa/aceita",
                     json{{"id", id}, {"realizarSangria", true}, {"lancaFalta", true}}.dump());
  EXPECT_EQ(falta.status, 400) << falta.body;
  EXPECT_EQ(JsonOf(falta).value("code", -1), 9) << falta.body;
  EXPECT_EQ(JsonOf(falta).value("message", ""),
            "o lançamento da falta como conta a receber é feito no sistema na nuvem; aceite sem "
            "lançar a falta");

  // The acceptance's queue row fails: nothing of it stays.
  const std::string trava = "sqlite3 -cmd '.timeout 10000' '" + db_path_ +
                            "' \"CREATE TRIGGER recusa_fila BEFORE INSERT ON sync_queue "
                            "BEGIN SELECT RAISE(ABORT, 'fila recusada'); END;\"";
  ASSERT_EQ(std::system(trava.c_str()), 0);
  const std::string aceita = json{
      {"id", id},
      {"realizarSangria", true},
      {"caixaDestinoId", "CENTRAL"},
      {"caixaDestinoNome",
       "CENTRAL"}}.dump();
  EXPECT_NE(Call("POST", "/api/fechamento-caixa/aceita", aceita).status, 200);
  EXPECT_EQ(JsonOf(Call("GET", "/api/fechamento-caixa/" + id))["fechamentoCaixa"]["situacao"],
            "PENDENTE");
  size_t sangrias = 0;
  for (const json& m : Movimentos())
    sangrias += m.value("source", "") == "Sangria fechamento de caixa";
  EXPECT_EQ(sangrias, 0u);
  const std::string solta =
      "sqlite3 -cmd '.timeout 10000' '" + db_path_ + "' \"DROP TRIGGER recusa_fila;\"";
  ASSERT_EQ(std::system(solta.c_str()), 0);

  const auto antes_mov = fila("movimentoCaixa"), antes_fech = fila("fechamentoCaixa");
  Reply ok = Call("POST", "/api/fechamento-caixa/aceita", aceita);
  ASSERT_EQ(ok.status, 200) << ok.body << pdv_->Output();
  EXPECT_EQ(JsonOf(ok)["fechamentoCaixa"]["situacao"], "ACEITO");
  EXPECT_EQ(std::get<int64_t>(fila("movimentoCaixa")), std::get<int64_t>(antes_mov) + 2);
  EXPECT_EQ(std::get<int64_t>(fila("fechamentoCaixa")), std::get<int64_t>(antes_fech) + 1);
  std::map<std::string, json> por_caixa;
  for (const json& m : Movimentos())
    if (m.value("source", "") == "Sangria fechamento de caixa") por_caixa[m["caixa"]] = m;
  ASSERT_EQ(por_caixa.size(), 2u);
  EXPECT_EQ(por_caixa["VENDAS"]["valor"], -350);
  EXPECT_EQ(por_caixa["VENDAS"]["operacao"], "d");
  EXPECT_EQ(
      por_caixa["VENDAS"]["descricao"].get<std::string>().rfind("SANGRIA FECHAMENTO DE CAIXA (", 0),
      0u);
  EXPECT_EQ(por_caixa["CENTRAL"]["valor"], 350);
  EXPECT_EQ(por_caixa["CENTRAL"]["operacao"], "c");

  struct Caso {
    const char* what;
    const char* method;
    std::string path;
    std::string body;
    int status;
    int code;
    std::string texto;
  };
  json outro_valor = {
      {"id", id},
      {"fechamentoCaixa", {{"valores", {{{"id", f["valores"][0]["id"]}, {"valorInformado", 1}}}}}}};
  const std::vector<Caso> casos = {
      {"closed again", "POST", "/api/fechamento-caixa", pedido.dump(), 400, 9,
       "caixa já fechado, não existe movimentação depois do último fechamento, número do último "
       "fechamento: 1"},
      {"accepted again", "POST", "/api/fechamento-caixa/aceita", aceita, 400, 3,
       "Fechamento já foi aceito"},
      {"new lines on an accepted closing", "PUT", "/api/fechamento-caixa", outro_valor.dump(), 400,
       9, "Fechamento aceito: só a observação pode ser alterada."},
      {"rejection without id", "POST", "/api/fechamento-caixa/rejeita", "{}", 400, 3,
       "ID do fechamento é obrigatório"},
      {"rejection without reason", "POST", "/api/fechamento-caixa/rejeita", json{{"id", id}}.dump(),
       400, 3, "Informe o motivo da rejeição"},
      {"rejection of an accepted closing", "POST", "/api/fechamento-caixa/rejeita",
       json{{"id", id}, {"motivo", "erro"}}.dump(), 400, 3,
       "Fechamento já foi aceito e não pode ser rejeitado"},
      {"tally edit without line", "PUT", "/api/fechamento-caixa/" + id + "/apuracao", "{}", 400, 3,
       "Apuração não pode ser nula"},
      {"tally edit of an accepted closing", "PUT", "/api/fechamento-caixa/" + id + "/apuracao",
       json{{"id", "x"}, {"apuracao", {{"valorInformado", 1}}}}.dump(), 400, 3,
       "Fechamento aceito não pode ser alterado"},
      {"delete of an accepted closing", "DELETE", "/api/fechamento-caixa/" + id, "", 400, 9,
       "Não é permitida a Exclusão de Fechamento de Caixa já confirmado (ACEITO)."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.what);
    Reply r = Call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(JsonOf(r).value("code", -1), c.code) << r.body;
    EXPECT_EQ(JsonOf(r).value("message", ""), c.texto) << r.body;
  }

  {
    Reply r0 = Movimento("VENDAS", "c", 10, "DINHEIRO", "VENDA");
    ASSERT_EQ(r0.status, 200) << r0.body;
  }
  std::this_thread::sleep_for(milliseconds(1100));
  Reply rapido =
      Call("POST", "/api/fechamento-caixa/rapido", json{{"dinheiro", 10}, {"pix", 5}}.dump());
  ASSERT_EQ(rapido.status, 200) << rapido.body;
  EXPECT_EQ(JsonOf(rapido)["success"], true);
  EXPECT_EQ(JsonOf(rapido)["message"], "Fechamento criado com sucesso");
  EXPECT_EQ(JsonOf(rapido)["fechamentoCaixa"]["caixaId"], "VENDAS");
  EXPECT_EQ(JsonOf(rapido)["fechamentoCaixa"]["numero"], 2);

  // A rejected closing is queued with its new state and changes no more.
  const std::string segundo = JsonOf(rapido)["fechamentoCaixa"]["id"];
  const auto fila_antes = std::get<int64_t>(fila("fechamentoCaixa"));
  Reply rejeitado = Call("POST", "/api/fechamento-caixa/rejeita",
                         json{{"id", segundo}, {"motivo", "contagem errada"}}.dump());
  ASSERT_EQ(rejeitado.status, 200) << rejeitado.body;
  EXPECT_EQ(JsonOf(rejeitado)["fechamentoCaixa"]["situacao"], "REJEITADO");
  EXPECT_EQ(std::get<int64_t>(fila("fechamentoCaixa")), fila_antes + 1);
  const std::vector<Caso> depois = {
      {"rejected twice", "POST", "/api/fechamento-caixa/rejeita",
       json{{"id", segundo}, {"motivo", "x"}}.dump(), 400, 3, "Fechamento já foi rejeitado"},
      {"a rejected closing changed", "PUT", "/api/fechamento-caixa",
       json{{"id", segundo}, {"fechamentoCaixa", {{"obs", "outra"}}}}.dump(), 400, 3,
       "Fechamento REJEITADO não pode ser alterado."},
      {"tally edit without ids", "PUT", "/api/fechamento-caixa/" + segundo + "/apuracao",
       json{{"apuracao", {{"valorInformado", 1}}}}.dump(), 400, 3,
       "IDs do fechamento e apuração são obrigatórios"},
      {"tally edit of an unknown line", "PUT", "/api/fechamento-caixa/" + segundo + "/apuracao",
       json{{"id", "nenhuma"}, {"apuracao", {{"valorInformado", 1}}}}.dump(), 404, 5,
       "Apuração não encontrada"},
  };
  for (const auto& c : depois) {
    SCOPED_TRACE(c.what);
    Reply r = Call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(JsonOf(r).value("code", -1), c.code) << r.body;
    // A validation refusal carries its message among the collector's.
    EXPECT_NE(JsonOf(r).value("message", "").find(c.texto), std::string::npos) << r.body;
  }
}

// Eight requests to close one operator's shift at once: one closing, one
// number, the takings tallied once; two acceptances, one withdrawal.
TEST_F(CaixaE2eTest, ConcurrentClosingsOfOneOperatorCreateOne) {
  {
    Reply r0 = Movimento("VENDAS", "c", 20, "DINHEIRO", "VENDA");
    ASSERT_EQ(r0.status, 200) << r0.body;
  }
  std::this_thread::sleep_for(milliseconds(1100));  // a closing covers the whole seconds before it
  const std::string corpo =
      json{{"fechamentoCaixa",
            {{"usuarioCaixaId", "u1"}, {"usuarioCaixaNome", "Ana"}, {"caixaId", "VENDAS"}}}}
          .dump();
  std::atomic<int> criados{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      if (Call("POST", "/api/fechamento-caixa", corpo).status == 200) ++criados;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(criados.load(), 1);
  Reply lista = Call("POST", "/api/fechamento-caixa/list", "{}");
  ASSERT_EQ(lista.status, 200) << lista.body;
  ASSERT_EQ(JsonOf(lista)["fechamentoCaixaList"].size(), 1u);
  const std::string id = JsonOf(lista)["fechamentoCaixaList"][0]["id"];
  std::atomic<int> aceitos{0}, ja{0};
  ts.clear();
  for (int i = 0; i < 2; ++i)
    ts.emplace_back([&] {
      Reply r = Call("POST", "/api/fechamento-caixa/aceita",
                     json{{"id", id}, {"realizarSangria", true}}.dump());
      if (r.status == 200)
        ++aceitos;
      else if (JsonOf(r).value("message", "") == "Fechamento já foi aceito")
        ++ja;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(aceitos.load(), 1);
  EXPECT_EQ(ja.load(), 1);
  size_t sangrias = 0;
  for (const json& m : Movimentos())
    sangrias += m.value("source", "") == "Sangria fechamento de caixa";
  EXPECT_EQ(sangrias, 1u);
}

}  // namespace
}  // namespace dv::testing
