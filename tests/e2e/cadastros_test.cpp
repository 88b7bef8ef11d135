// People and products synced from the stand-in cloud, read, listed and
// searched through the real terminal's routes, as the counter screens do.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "apps/pdv/testing/rotas.h"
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

json Pessoa(const std::string& id, const std::string& name, const std::string& cpf,
            const std::string& codigo, const std::vector<std::string>& tags) {
  json t = json::array();
  for (const auto& v : tags) t.push_back({{"value", v}});
  return {{"type", "pessoa"},
          {"id", id},
          {"data",
           {{"id", id},
            {"name", name},
            {"cpfCnpj", cpf},
            {"codigo", codigo},
            {"tags", t},
            {"status", "PERSON_STATUS_ACTIVE"}}}};
}

json Produto(const std::string& id, json data) {
  data["id"] = id;
  return {{"type", "produto"}, {"id", id}, {"data", data}};
}

class CadastrosE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = fakecloud::testing::FakeCloudProcess::Start();
    ASSERT_TRUE(p.ok()) << p.status();
    cloud_ = std::move(*p);
    ASSERT_TRUE(CadastraCaixa(*cloud_).ok());
    json users = json::array();
    users.push_back(OperadorDaLoja("u1", "ana@loja.com", "Ana"));
    ASSERT_TRUE(cloud_->Control("POST", "users", {{"users", users}}).ok());
    json entities = json::array(
        {Pessoa("p1", "JOSE DA SILVA", "11122233344", "C1", {"customer"}),
         Pessoa("p2", "MARIA JOSE", "55566677788", "C2", {"VIP", "customer"}),
         Pessoa("p3", "TRANSPORTES ACAI", "99988877766", "C3", {"carrier"}),
         Produto("a1", {{"nome", "ARROZ"},
                        {"codigoBarra", "7891000100103"},
                        {"categoriaId", "c1"},
                        {"categoriaNome", "Grãos"}}),
         Produto("a2", {{"nome", "ARROZ VELHO"}, {"situacao", "INATIVO"}}),
         Produto("a3", {{"nome", "ARROZ 5KG"},
                        {"codigoBarra", "7891000100999"},
                        {"variation", {{"hiddenFromProductSearch", true}}}}),
         {{"type", "org"}, {"id", "org1"}, {"data", {{"id", "org1"}, {"name", "Loja Um"}}}}});
    for (const auto& e : Extra()) entities.push_back(e);
    ASSERT_TRUE(cloud_->Control("POST", "master-data", {{"entities", entities}}).ok());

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
    // "dev" shows internal failures' texts.
    const std::string config = dir_.Write("config_dorvesta.yaml",
                                          "env: dev\npdv:\n  cloud_url: " + cloud_->url() +
                                              "\n  org_id: org1\nsecurity:\n  jwt:\n    token: "
                                              "chave-de-sessao-do-teste-de-cadastros-0123456789\n");
    Process::Options opts = TerminalOptions(dir_.path(), config, 0, 0);
    pdv_ = std::make_unique<Process>(opts);
    ASSERT_TRUE(pdv_->WaitForOutput("HTTP server listening on port", seconds(30)))
        << pdv_->Output();
    http_ = pdv_->ListeningPort("HTTP");
    Reply login = Http(http_, "POST", "/api/users/login",
                       json{{"username", "ana@loja.com"}, {"password", kPassword}}.dump());
    ASSERT_EQ(login.status, 200) << login.body;
    token_ = JsonOf(login)["token"];
    // The first master-data load brings the people and products.
    auto until = std::chrono::steady_clock::now() + seconds(60);
    while (std::chrono::steady_clock::now() < until && Ids("/api/pessoas/list", "{}").empty())
      std::this_thread::sleep_for(milliseconds(200));
    ASSERT_FALSE(Ids("/api/pessoas/list", "{}").empty()) << pdv_->Output();
  }

  // More master data for the cloud to hold from the start.
  virtual json Extra() const { return json::array(); }

  Reply Call(const std::string& method, const std::string& path, const std::string& body = "") {
    return Http(http_, method, path, body, {"token: " + token_});
  }
  // Each call with and without the session: its status, code and, when
  // given, message.
  struct Answer {
    std::string method, path, body;
    int status, code;
    std::string message;
  };
  void Check(const std::vector<Answer>& answers) {
    for (const Answer& a : answers) {
      SCOPED_TRACE(a.method + " " + a.path);
      Reply r = Call(a.method, a.path, a.body);
      EXPECT_EQ(r.status, a.status) << r.body;
      EXPECT_EQ(JsonOf(r)["code"], a.code) << r.body;
      if (!a.message.empty()) {
        EXPECT_EQ(JsonOf(r)["message"], a.message);
      }
      EXPECT_EQ(Http(http_, a.method, a.path, a.body).status, 401);
    }
  }
  std::set<std::string> Ids(const std::string& path, const std::string& body) {
    Reply r = Call("POST", path, body);
    std::set<std::string> ids;
    if (r.status != 200) return {"status " + std::to_string(r.status) + ": " + r.body};
    json j = JsonOf(r);
    for (const char* key : {"personList", "produtoList"})
      if (j.contains(key) && j[key].is_array())
        for (const auto& p : j[key]) ids.insert(p["id"].get<std::string>());
    return ids;
  }

  TempDir dir_;
  std::unique_ptr<fakecloud::testing::FakeCloudProcess> cloud_;
  std::unique_ptr<Process> pdv_;
  int http_ = 0;
  std::string token_;
};

using S = std::set<std::string>;

TEST_F(CadastrosE2eTest, PeopleAndProductsFromTheSyncedMasterData) {
  struct Case {
    std::string path, body;
    S ids;
  } lists[] = {
      {"/api/pessoas/list", R"({"ids":["p2","zz"]})", {"p2"}},
      {"/api/pessoas/list", R"({"cpfCnpjs":["11122233344"]})", {"p1"}},
      {"/api/pessoas/list", R"({"tipo":" vip, ,Carrier ","codigo":""})", {"p2", "p3"}},
      {"/api/pessoas/list", R"({"tipo":"CUSTOMER","codigo":"C1"})", {"p1"}},
      {"/api/pessoas/list", R"({"filter":{"main":"josé da"}})", {"p1"}},
      {"/api/produtos/list", "{}", {"a1"}},
      {"/api/produtos/list", R"({"ignoreSituacaoPadrao":true})", {"a1", "a2"}},
      {"/api/produtos/list",
       R"({"filter":{"conditions":[{"fieldName":"situacao","value":"INATIVO"}]}})",
       {"a2"}},
      {"/api/produtos/list", R"({"includeVariationChildren":true})", {"a1", "a3"}},
      {"/api/produtos/list", R"({"filter":{"main":"78910001009"}})", {"a3"}},
      {"/api/produtos/list", R"({"ids":["a2","a3","zz"]})", {"a2", "a3"}},
  };
  for (const Case& c : lists) EXPECT_EQ(Ids(c.path, c.body), c.ids) << c.path << " " << c.body;

  Check({
      {"GET", "/api/pessoas/zz", "", 404, 5, "Pessoa não encontrada neste dispositivo"},
      {"GET", "/api/produtos/zz", "", 404, 5, "Produto não encontrado neste dispositivo"},
      {"POST", "/api/pessoas/import", "{}", 501, 12, ""},
      {"POST", "/api/pessoas", R"({"person":{"name":"NOVA"}})", 501, 12, ""},
  });

  // The update echoes; the synced person stays.
  Reply put = Call("PUT", "/api/pessoas", R"({"id":"p1","person":{"id":"p1","name":"OUTRO"}})");
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(JsonOf(put)["person"]["name"], "OUTRO");
  Reply got = Call("GET", "/api/pessoas/p1");
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(JsonOf(got)["person"]["name"], "JOSE DA SILVA");
  EXPECT_EQ(JsonOf(got)["person"]["status"], "PERSON_STATUS_ACTIVE");

  Reply extra = Call("POST", "/api/produtos/additional-data", R"({"productIds":["a1","zz"]})");
  ASSERT_EQ(extra.status, 200) << extra.body;
  json data = JsonOf(extra)["additionalData"];
  EXPECT_EQ(data.size(), 1u) << data;
  EXPECT_EQ(data["a1"]["categoryName"], "Grãos");
}

// A product that no longer decodes fails the list with its reason; the
// terminal goes on serving.
class BrokenDocumentE2eTest : public CadastrosE2eTest {
 protected:
  json Extra() const override {
    return json::array({{{"type", "produto"},
                         {"id", "a9"},
                         {"jsonData", R"({"id":"a9","nome":"X","valorUnitario":"caro"})"}}});
  }
};

TEST_F(BrokenDocumentE2eTest, FailsItsListAndTheTerminalGoesOn) {
  Reply r = Call("POST", "/api/produtos/list", "{}");
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_EQ(JsonOf(r)["code"], 13);
  EXPECT_EQ(JsonOf(r).value("message", "").rfind("cadastro local ilegível: ", 0), 0u) << r.body;
  EXPECT_EQ(Call("GET", "/api/pessoas/p1").status, 200);
  EXPECT_EQ(Call("GET", "/api/produtos/a1").status, 200);
}

// The logged operator is a seller in the synced people registry: a sale
// saved at the counter carries that seller, and sales are numbered from the
// terminal's own counter.
class VendedorDoCadastroE2eTest : public CadastrosE2eTest {
 protected:
  json Extra() const override {
    return json::array({{{"type", "pessoa"},
                         {"id", "v1"},
                         {"data",
                          {{"id", "v1"},
                           {"name", "BIA VENDAS"},
                           {"name2", "BEATRIZ"},
                           {"usuarioId", "u1"},
                           {"tags", json::array({{{"value", "salesman"}}})},
                           {"vendedor", {{"comissao", 5}}},
                           {"status", "PERSON_STATUS_ACTIVE"}}}}});
  }
};

TEST_F(VendedorDoCadastroE2eTest, SaleTakesTheOperatorsSellerAndANumber) {
  for (int numero = 1; numero <= 2; ++numero) {
    SCOPED_TRACE(numero);
    Reply r = Call(
        "POST", "/api/pedidos",
        R"({"pedido":{"produtos":[{"nome":"A","un":"UN","quantidade":1,"valorUnitario":46.9,"valorTotal":46.9}],"valorTotalProduto":46.9}})");
    ASSERT_EQ(r.status, 200) << r.body;
    const json p = JsonOf(r)["pedido"];
    EXPECT_EQ(p["numero"], numero);
    EXPECT_EQ(p["vendedor"]["id"], "v1");
    EXPECT_EQ(p["vendedor"]["nome"], "BIA VENDAS");
    EXPECT_EQ(p["vendedor"]["nome2"], "BEATRIZ");
    EXPECT_EQ(p["vendedor"]["comissao"], 5);
    EXPECT_FALSE(p["createdAt"].is_null()) << p;
    EXPECT_EQ(p["dataHoraRegistro"], p["createdAt"]);
  }
}

// The forecourt's registries synced from the cloud: nozzles at the current
// price of their fuel, attendants without their secrets, batches with the
// status of the moment; the forecourt's records answer their reads.
class PistaDoCadastroE2eTest : public CadastrosE2eTest {
 protected:
  json Extra() const override {
    auto entidade = [](const char* type, const char* id, json data) {
      data["id"] = id;
      return json{{"type", type}, {"id", id}, {"data", data}};
    };
    return json::array(
        {entidade(
             "produto", "g1",
             {{"nome", "GASOLINA COMUM"}, {"valorUnitario", 5.89}, {"precoVendaAprazo", 6.19}}),
         entidade("bico", "b1",
                  {{"numero", 1}, {"produtoId", "g1"}, {"tipoPreco", "aprazo"}, {"preco", 1}}),
         entidade("bico", "b2", {{"numero", 2}, {"produtoId", "g1"}, {"tipoPreco", "avista"}}),
         entidade("bico", "b3", {{"numero", 3}, {"preco", 4.2}, {"precoAvista", 4.2}}),
         entidade("frentista", "f1",
                  {{"pessoaId", "p1"},
                   {"ativo", true},
                   {"pinHash", "hash-do-pin"},
                   {"cartaoHash", "hash-do-cartao"},
                   {"temPin", true}}),
         entidade("lote", "l1",
                  {{"productId", "g1"}, {"quantity", 0}, {"status", "BATCH_STATUS_ACTIVE"}})});
  }
  json Bico(const std::string& id) {
    Reply r = Call("POST", "/api/bicos/list", R"({"ids":[")" + id + R"("]})");
    EXPECT_EQ(r.status, 200) << r.body;
    json lista = JsonOf(r)["bicoList"];
    return lista.size() == 1 ? lista[0] : json();
  }
};

TEST_F(PistaDoCadastroE2eTest, RegistriesAndRecordsOfTheForecourt) {
  // The first load brings the kinds one after another: wait for every kind
  // the test reads.
  auto carregado = [&](const char* rota, const char* corpo, const char* lista) {
    Reply r = Call("POST", rota, corpo);
    return r.status == 200 && !JsonOf(r)[lista].empty();
  };
  auto until = std::chrono::steady_clock::now() + seconds(60);
  while (std::chrono::steady_clock::now() < until &&
         !(carregado("/api/produtos/list", R"({"ids":["g1"]})", "produtoList") &&
           carregado("/api/bicos/list", "{}", "bicoList") &&
           carregado("/api/posto/frentistas/list", "{}", "frentistaList") &&
           carregado("/api/batch-control/list", "{}", "batchList")))
    std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(Bico("b1")["preco"], 6.19);
  EXPECT_EQ(Bico("b2")["preco"], 5.89);
  EXPECT_EQ(Bico("b2")["precoAprazo"], 6.19);
  EXPECT_EQ(Bico("b3")["preco"], 4.2);

  Reply frentistas = Call("POST", "/api/posto/frentistas/list", "{}");
  ASSERT_EQ(frentistas.status, 200) << frentistas.body;
  const json f = JsonOf(frentistas)["frentistaList"][0];
  EXPECT_EQ(f["temPin"], true);
  EXPECT_EQ(f["pinHash"], "");
  EXPECT_EQ(f["cartaoHash"], "");

  Reply lotes = Call("POST", "/api/batch-control/list", "{}");
  ASSERT_EQ(lotes.status, 200) << lotes.body;
  EXPECT_EQ(JsonOf(lotes)["batchList"][0]["status"], "BATCH_STATUS_DEPLETED");

  Check({
      {"POST", "/api/bicos/create", R"({"bico":{"id":"b9"}})", 500, 13,
       "cadastro mantido na nuvem: não é alterado nem lido por aqui"},
      {"POST", "/api/posto/frentistas/identifica", R"({"credencial":"1234"})", 400, 9,
       "A identificação do frentista por senha ou cartão não está disponível neste computador: "
       "use a identificação na bomba"},
      {"GET", "/api/posto/abastecimentos/x", "", 404, 5, "Registro não encontrado"},
      {"POST", "/api/posto/abastecimentos/list", "{", 400, 3, ""},
      {"POST", "/api/posto/medicoes/recebe", "{}", 403, 7,
       "Esta operação é exclusiva do agente de automação pareado"},
  });
  EXPECT_TRUE(Bico("b9").is_null()) << "nothing stored";
  for (const char* rota :
       {"/api/posto/abastecimentos/list", "/api/posto/comandos/list", "/api/posto/medicoes/list"}) {
    Reply r = Call("POST", rota, "{}");
    ASSERT_EQ(r.status, 200) << r.body;
    json vazio = JsonOf(r);
    EXPECT_EQ(vazio.size(), 2u) << vazio;
    EXPECT_EQ(vazio["nextPageToken"], "") << vazio;
  }
  EXPECT_EQ(JsonOf(Call("POST", "/api/posto/abastecimentos/list", "{}")),
            json::parse(R"({"abastecimentoList":[],"nextPageToken":""})"));
  for (const char* rota : {"/api/posto/tanques/list", "/api/posto/veiculos/list"}) {
    Reply r = Call("POST", rota, "{}");
    EXPECT_TRUE(r.status == 404 || r.status == 405) << rota << ": " << r.status << " " << r.body;
  }

  // A new price of the fuel shows after the next load; the nozzle is not sent again.
  ASSERT_TRUE(cloud_
                  ->Control("POST", "master-data",
                            {{"entities",
                              {{{"type", "produto"},
                                {"id", "g1"},
                                {"data",
                                 {{"id", "g1"},
                                  {"nome", "GASOLINA COMUM"},
                                  {"valorUnitario", 5.99},
                                  {"precoVendaAprazo", 6.29}}}}}}})
                  .ok());
  until = std::chrono::steady_clock::now() + seconds(60);
  while (std::chrono::steady_clock::now() < until && Bico("b1")["preco"] != 6.29) {
    Call("POST", "/api/pdv/sync/now", "{}");
    std::this_thread::sleep_for(milliseconds(300));
  }
  EXPECT_EQ(Bico("b1")["preco"], 6.29);
  EXPECT_EQ(Bico("b2")["preco"], 5.99);
}

}  // namespace
}  // namespace dv::testing
