// The counter's sales lists on the real terminal program: POST
// /api/pedidos/list with the request's typed fields, virtual conditions and
// the main search, over a real SQLite file.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <tuple>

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

class PedidoListaE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = fakecloud::testing::FakeCloudProcess::Start();
    ASSERT_TRUE(p.ok()) << p.status();
    cloud_ = std::move(*p);
    ASSERT_TRUE(CadastraCaixa(*cloud_).ok());
    // Ana sees every operator's sales; Bia only her own (her person is
    // linked to her user); Caio has no linked person.
    json users = json::array();
    auto operador = [&](const char* id, const char* user, const char* nome, json permissoes) {
      users.push_back({{"id", id},
                       {"username", user},
                       {"password", kPassword},
                       {"name", nome},
                       {"orgId", "org1"},
                       {"orgName", "Loja Um"},
                       {"permissions", permissoes}});
    };
    operador("u1", "ana@loja.com", "Ana",
             {{"vendas.dorvesta", true}, {"vendas.pedido.todos_usuarios", true}});
    operador("u2", "bia@loja.com", "Bia", {{"vendas.dorvesta", true}});
    operador("u3", "caio@loja.com", "Caio", {{"vendas.dorvesta", true}});
    ASSERT_TRUE(cloud_->Control("POST", "users", {{"users", users}}).ok());
    json entities = json::array(
        {{{"type", "pessoa"},
          {"id", "pv2"},
          {"data",
           {{"id", "pv2"},
            {"name", "BIA VENDEDORA"},
            {"usuarioId", "u2"},
            {"tags", {{{"value", "salesman"}}}}}}},
         {{"type", "pessoa"},
          {"id", "pc1"},
          {"data",
           {{"id", "pc1"}, {"name", "CLIENTE CERTO"}, {"tags", {{{"value", "customer"}}}}}}},
         {{"type", "org"}, {"id", "org1"}, {"data", {{"id", "org1"}, {"name", "Loja Um"}}}}});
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
    config_ = dir_.Write(
        "config_dorvesta.yaml",
        std::string("env: dev\n") + "pdv:\n  cloud_url: " + cloud_->url() + "\n  org_id: org1\n" +
            "security:\n  jwt:\n    token: chave-de-sessao-dos-pedidos-0123456789\n");
    Process::Options opts = TerminalOptions(dir_.path(), config_, 0, 0);
    pdv_ = std::make_unique<Process>(opts);
    ASSERT_TRUE(pdv_->WaitForOutput("HTTP server listening on port", seconds(30)))
        << pdv_->Output();
    http_ = pdv_->ListeningPort("HTTP");
    for (int i = 0; i < 100 && Http(http_, "GET", "/api/health").status == 0; ++i) {
      std::this_thread::sleep_for(milliseconds(50));
    }
    token_ = Entra("ana@loja.com");
    ASSERT_FALSE(token_.empty());
  }

  std::string Entra(const std::string& user) {
    Reply login = Http(http_, "POST", "/api/users/login",
                       json{{"username", user}, {"password", kPassword}}.dump());
    EXPECT_EQ(login.status, 200) << login.body;
    return login.status == 200 ? JsonOf(login)["token"].get<std::string>() : "";
  }

  Reply Call(const std::string& method, const std::string& target, const std::string& body = "") {
    return CallAs(token_, method, target, body);
  }
  Reply CallAs(const std::string& token, const std::string& method, const std::string& target,
               const std::string& body = "") {
    return Http(http_, method, target, body, {"token: " + token});
  }
  std::set<std::string> Marks(const Reply& r) {
    std::set<std::string> got;
    if (r.status != 200) return {"status " + std::to_string(r.status) + ": " + r.body};
    const json answer = JsonOf(r);
    for (const json& p : answer["pedidoList"]) got.insert(p.value("obs", ""));
    return got;
  }

  TempDir dir_;
  std::unique_ptr<fakecloud::testing::FakeCloudProcess> cloud_;
  std::unique_ptr<Process> pdv_;
  std::string config_, token_;
  int http_ = 0;
};

TEST_F(PedidoListaE2eTest, ListsNarrowAndSearch) {
  // Marked by `obs`: the answer is compared as the set of marks. Totals come
  // from the products' subtotal, as the sales service computes them.
  const std::vector<json> docs = {
      {{"obs", "a"},
       {"tipo", "ped"},
       {"numero", 101},
       {"valorTotalProduto", 50},
       {"pessoa", {{"id", "c1"}, {"nome", "ANA SOUZA"}, {"cpfCnpj", "52998224725"}}},
       {"produtos", json::array({{{"nome", "AGUA MINERAL"},
                                  {"codigo", "789"},
                                  {"un", "UN"},
                                  {"quantidade", 1},
                                  {"valorUnitario", 50},
                                  {"valorSubtotal", 50},
                                  {"valorTotal", 50}}})}},
      // A paid amount comes in only with a posted payment line.
      {{"obs", "b"},
       {"tipo", "ped"},
       {"numero", 102},
       {"valorTotalProduto", 80},
       {"valorTotalPago", 80},
       {"pagamentos",
        json::array({{{"situacao", "LANCADO"}, {"formaPagamentoNome", "PIX"}, {"valorPago", 80}}})},
       {"tipoMoeda", "BRL"},
       {"pessoa", {{"id", "c2"}, {"nome", "BRUNO LIMA"}}}},
      {{"obs", "c"},
       {"tipo", "ped"},
       {"numero", 103},
       {"valorTotalProduto", 90},
       {"valorTotalPago", 30},
       {"pagamentos",
        json::array({{{"situacao", "LANCADO"}, {"formaPagamentoNome", "PIX"}, {"valorPago", 30}}})},
       {"tipoMoeda", "USD"},
       {"pessoa", {{"id", "c1"}, {"nome", "ANA SOUZA"}, {"cpfCnpj", "52998224725"}}},
       {"contract", {{"startDate", "2025-03-05T12:00:00Z"}}}},
      {{"obs", "d"}, {"tipo", "ped"}, {"numero", 104}},
  };
  for (const json& d : docs) {
    Reply r = Call("POST", "/api/pedidos", json{{"pedido", d}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
  }
  auto cond = [](const std::string& campo, const std::string& valor) {
    return json{{"filter",
                 {{"conditions",
                   json::array({{{"fieldName", campo}, {"operator", "IN"}, {"value", valor}}})}}}};
  };
  struct Case {
    const char* name;
    json body;
    std::set<std::string> want;
  };
  const std::vector<Case> cases = {
      {"everything", json::object(), {"a", "b", "c", "d"}},
      {"unpaid only", cond("statusPagamento", "SEM_PAGAMENTO"), {"a", "d"}},
      {"pago in lower case narrows nothing", cond("statusPagamento", "pago"), {"a", "b", "c", "d"}},
      {"month 13 lists nothing", cond("mesReajuste", "13"), {}},
      {"BRL includes documents without a currency", {{"currency", {"BRL"}}}, {"a", "b", "d"}},
      {"totalGte 0.01", {{"totalGte", 0.01}}, {"a", "b", "c"}},
      {"CPF finds only that customer", {{"filter", {{"main", "529.982.247-25"}}}}, {"a", "c"}},
      // The number is given by the sales service on create; digits also find a line's code.
      {"digits find a line's code", {{"filter", {{"main", "789"}}}}, {"a"}},
      {"a name prefix finds its own", {{"filter", {{"main", "bru"}}}}, {"b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = Call("POST", "/api/pedidos/list", c.body.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    std::set<std::string> got;
    const json answer = JsonOf(r);
    for (const json& p : answer["pedidoList"]) got.insert(p.value("obs", ""));
    EXPECT_EQ(got, c.want) << r.body;
  }
  // The number the service gave a document finds it.
  int64_t numero = 0;
  const json todos = JsonOf(Call("POST", "/api/pedidos/list", "{}"));
  for (const json& p : todos["pedidoList"])
    if (p.value("obs", "") == "b" && p.contains("numero"))
      numero = p["numero"].is_string() ? std::stoll(p["numero"].get<std::string>())
                                       : p["numero"].get<int64_t>();
  // (Numbering on a plain create comes with the local sales service.)
  if (numero > 0) {
    EXPECT_EQ(Marks(Call("POST", "/api/pedidos/list",
                         json{{"filter", {{"main", std::to_string(numero)}}}}.dump())),
              std::set<std::string>{"b"});
  }
  Reply billing =
      Call("POST", "/api/pedidos/list", cond("statusCobranca", "BILLING_STATUS_SENT").dump());
  EXPECT_EQ(billing.status, 400) << billing.body;
  EXPECT_EQ(JsonOf(billing)["code"], 3);
  EXPECT_EQ(JsonOf(billing)["message"], "filtro por status da cobrança não disponível neste caixa");
}

TEST_F(PedidoListaE2eTest, OperatorsWithoutAllUsersSeeTheirOwnSales) {
  const std::vector<json> docs = {
      {{"obs", "da-bia"},
       {"tipo", "ped"},
       {"vendedor", {{"id", "pv2"}, {"nome", "BIA VENDEDORA"}}},
       {"pessoa", {{"id", "pc1"}, {"nome", "CLIENTE CERTO"}}}},
      {{"obs", "de-outro"}, {"tipo", "ped"}, {"vendedor", {{"id", "pv9"}}}},
      {{"obs", "sem-vendedor"}, {"tipo", "ped"}},
  };
  for (const json& d : docs) {
    Reply r = Call("POST", "/api/pedidos", json{{"pedido", d}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
  }
  const std::string bia = Entra("bia@loja.com");
  const std::string caio = Entra("caio@loja.com");
  // The people arrive with the first master-data load.
  auto until = std::chrono::steady_clock::now() + seconds(60);
  while (std::chrono::steady_clock::now() < until &&
         Marks(CallAs(bia, "POST", "/api/pedidos/list", "{}")) != std::set<std::string>{"da-bia"})
    std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(Marks(CallAs(bia, "POST", "/api/pedidos/list", "{}")), std::set<std::string>{"da-bia"})
      << pdv_->Output();
  EXPECT_EQ(Marks(CallAs(caio, "POST", "/api/pedidos/list", "{}")), std::set<std::string>{});
  EXPECT_EQ(Marks(Call("POST", "/api/pedidos/list", "{}")),
            (std::set<std::string>{"da-bia", "de-outro", "sem-vendedor"}));
  // A person-type condition reads the synced people too.
  const json clientes = {{"filter",
                          {{"conditions", json::array({{{"fieldName", "pessoaTipo"},
                                                        {"operator", "IN"},
                                                        {"value", "customer"}}})}}}};
  EXPECT_EQ(Marks(Call("POST", "/api/pedidos/list", clientes.dump())),
            std::set<std::string>{"da-bia"});
}

TEST_F(PedidoListaE2eTest, ScreenFiltersAreBuiltIn) {
  Reply produto = Call("POST", "/api/filters/list", json{{"module", "produto"}}.dump());
  ASSERT_EQ(produto.status, 200) << produto.body;
  const json lista = JsonOf(produto)["filterDataList"];
  ASSERT_EQ(lista.size(), 1u) << produto.body;
  EXPECT_EQ(lista[0]["id"], "produto");
  EXPECT_EQ(lista[0]["padraoSistema"], true);
  for (const json& c : lista[0]["conditions"]) {
    for (const char* recusado : {"stockMovement", "rentabilidade", "markup"})
      EXPECT_NE(c.value("fieldName", ""), recusado);
  }
  EXPECT_EQ(lista[0]["conditions"].size(), 64u);

  Reply pedido = Call("POST", "/api/filters/list", json{{"module", "pedido"}}.dump());
  Reply por_id = Call("GET", "/api/filters/pedido");
  ASSERT_EQ(pedido.status, 200) << pedido.body;
  ASSERT_EQ(por_id.status, 200) << por_id.body;
  EXPECT_EQ(JsonOf(pedido)["filterDataList"][0], JsonOf(por_id)["filterData"]);
  EXPECT_EQ(JsonOf(por_id)["filterData"]["conditions"].size(), 84u);

  Reply formas = Call("GET", "/api/filters/formapagamento");
  ASSERT_EQ(formas.status, 200) << formas.body;
  const json fp = JsonOf(formas)["filterData"];
  EXPECT_EQ(fp["mainLabel"], "Consulta por nome");
  ASSERT_EQ(fp["conditions"].size(), 16u) << formas.body;
  const json& tipo = fp["conditions"][0];
  EXPECT_EQ(tipo["fieldName"], "tipoPagamento");
  EXPECT_EQ(tipo["pin"], true);
  ASSERT_EQ(tipo["values"].size(), 16u);
  EXPECT_EQ(tipo["values"][0]["label"], "Todos");
  EXPECT_EQ(tipo["values"][1]["value"], "DINHEIRO");
  EXPECT_EQ(tipo["values"][15]["label"], "CARTA CRÉDITO");
  EXPECT_EQ(fp["conditions"][6]["fieldName"], "integration.gateway");
  EXPECT_EQ(fp["conditions"][6]["values"].size(), 14u);
  EXPECT_EQ(fp["conditions"][15]["label"], "Desconto (%)");

  Reply posto = Call("POST", "/api/filters/list", json{{"module", "posto"}}.dump());
  ASSERT_EQ(posto.status, 200) << posto.body;
  EXPECT_TRUE(JsonOf(posto)["filterDataList"].empty()) << posto.body;
  Reply nao = Call("GET", "/api/filters/posto");
  EXPECT_EQ(nao.status, 404) << nao.body;
  EXPECT_EQ(JsonOf(nao)["code"], 5);
  EXPECT_EQ(JsonOf(nao)["message"], "Filtro não encontrado neste dispositivo");

  const std::string salvo =
      json{{"filterData", {{"name", "Meu filtro"}, {"module", "pedido"}}}}.dump();
  for (const auto& [metodo, rota, corpo] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"POST", "/api/filters", salvo},
           {"PUT", "/api/filters", salvo},
           {"DELETE", "/api/filters/pedido?hard=true", ""}}) {
    SCOPED_TRACE(metodo);
    Reply r = Call(metodo, rota, corpo);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(JsonOf(r)["code"], 9);
    EXPECT_EQ(JsonOf(r)["message"], "O caixa não guarda filtros salvos; use o sistema na nuvem");
  }
  Reply facets = Call("POST", "/api/filters/facets",
                      json{{"module", "pedido"}, {"facetFields", {"situacao"}}}.dump());
  ASSERT_EQ(facets.status, 200) << facets.body;
  EXPECT_TRUE(JsonOf(facets)["fields"].empty()) << facets.body;
  EXPECT_TRUE(JsonOf(facets)["presets"].empty()) << facets.body;
}

}  // namespace
}  // namespace dv::testing
