// The counter's sales lists on the real terminal program: POST
// /api/pedidos/list with the request's typed fields, virtual conditions and
// the main search, over a real SQLite file.
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "apps/pdv/testing/rotas.h"
#include "gtest/gtest.h"
#include "tests/support/process.h"
#include "tools/fakecloud/testing/fake_cloud_process.h"

namespace dv::testing {
namespace {

using namespace dv::pdv::testing;
using json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kPassword[] = "Senha-Secreta-7b1e";

class PedidoListaE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = fakecloud::testing::FakeCloudProcess::Start();
    ASSERT_TRUE(p.ok()) << p.status();
    cloud_ = std::move(*p);
    json users = json::array();
    users.push_back({{"id", "u1"},
                     {"username", "ana@loja.com"},
                     {"password", kPassword},
                     {"name", "Ana"},
                     {"orgId", "org1"},
                     {"orgName", "Loja Um"},
                     {"permissions", {{"vendas.dorvesta", true}}}});
    ASSERT_TRUE(cloud_->Control("POST", "users", {{"users", users}}).ok());
    config_ = dir_.Write(
        "config_dorvesta.yaml",
        std::string("env: dev\n") + "pdv:\n  cloud_url: " + cloud_->url() + "\n  org_id: org1\n" +
            "security:\n  jwt:\n    token: chave-de-sessao-dos-pedidos-0123456789\n");
    http_ = FreePort();
    Process::Options opts;
    opts.program = BinaryDir() + "/backend/dorvesta";
    opts.env = {{"CONFIG_FILE", config_},
                {"GRPC_PORT", std::to_string(FreePort())},
                {"HTTP_PORT", std::to_string(http_)}};
    opts.unset = {"PDV_REINICIO", "TAVIMORE_ROOT", "CONFIG_SECRET"};
    opts.cwd = dir_.path();
    opts.output_file = dir_.path() + "/saida.log";
    pdv_ = std::make_unique<Process>(opts);
    ASSERT_TRUE(pdv_->WaitForOutput("HTTP server listening on port", seconds(30))) << pdv_->Output();
    for (int i = 0; i < 100 && Http(http_, "GET", "/api/health").status == 0; ++i) {
      std::this_thread::sleep_for(milliseconds(50));
    }
    Reply login = Http(http_, "POST", "/api/users/login",
                       json{{"username", "ana@loja.com"}, {"password", kPassword}}.dump());
    ASSERT_EQ(login.status, 200) << login.body;
    token_ = JsonOf(login)["token"];
  }

  Reply Call(const std::string& method, const std::string& target, const std::string& body = "") {
    return Http(http_, method, target, body, {"token: " + token_});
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
      {{"obs", "a"}, {"tipo", "ped"}, {"numero", 101}, {"valorTotalProduto", 50},
       {"pessoa", {{"id", "c1"}, {"nome", "ANA SOUZA"}, {"cpfCnpj", "52998224725"}}},
       {"produtos", json::array({{{"nome", "AGUA MINERAL"}, {"codigo", "789"}, {"un", "UN"}, {"quantidade", 1},
                                  {"valorUnitario", 50}, {"valorSubtotal", 50}, {"valorTotal", 50}}})}},
      {{"obs", "b"}, {"tipo", "ped"}, {"numero", 102}, {"valorTotalProduto", 80}, {"valorTotalPago", 80},
       {"tipoMoeda", "BRL"}, {"pessoa", {{"id", "c2"}, {"nome", "BRUNO LIMA"}}}},
      {{"obs", "c"}, {"tipo", "ped"}, {"numero", 103}, {"valorTotalProduto", 90}, {"valorTotalPago", 30},
       {"tipoMoeda", "USD"}, {"pessoa", {{"id", "c1"}, {"nome", "ANA SOUZA"}, {"cpfCnpj", "52998224725"}}},
       {"contract", {{"startDate", "2025-03-05T12:00:00Z"}}}},
      {{"obs", "d"}, {"tipo", "ped"}, {"numero", 104}},
  };
  for (const json& d : docs) {
    Reply r = Call("POST", "/api/pedidos", json{{"pedido", d}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
  }
  auto cond = [](const std::string& campo, const std::string& valor) {
    return json{{"filter", {{"conditions", json::array({{{"fieldName", campo}, {"operator", "IN"}, {"value", valor}}})}}}};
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
  Reply billing = Call("POST", "/api/pedidos/list", cond("statusCobranca", "BILLING_STATUS_SENT").dump());
  EXPECT_EQ(billing.status, 400) << billing.body;
  EXPECT_EQ(JsonOf(billing)["code"], 3);
  EXPECT_EQ(JsonOf(billing)["message"], "filtro por status da cobrança não disponível neste caixa");
}

}  // namespace
}  // namespace dv::testing
