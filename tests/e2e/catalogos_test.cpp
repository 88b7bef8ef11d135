// What a sale reads on the real terminal: payment methods, follow-up stages
// and tags synced from the stand-in cloud and served by the local API.
#include <nlohmann/json.hpp>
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

json Entity(const char* type, json data) {
  const std::string id = data["id"];
  return {{"type", type}, {"id", id}, {"data", std::move(data)}};
}

std::vector<std::string> Ids(const json& list) {
  std::vector<std::string> ids;
  if (list.is_array())
    for (const auto& x : list) ids.push_back(x.value("id", ""));
  return ids;
}

class CatalogosE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = fakecloud::testing::FakeCloudProcess::Start();
    ASSERT_TRUE(p.ok()) << p.status();
    cloud_ = std::move(*p);
    ASSERT_TRUE(CadastraCaixa(*cloud_).ok());
    json users = json::array();
    users.push_back(OperadorDaLoja("u1", "ana@loja.com", "Ana"));
    ASSERT_TRUE(cloud_->Control("POST", "users", {{"users", users}}).ok());
    const json cert = {{"gatewayPix",
                        {{"certificadoPix",
                          {{"arquivoNome", "pix.p12"},
                           {"conteudoUpload", "MIIsegredo"},
                           {"downloadLink", "https://arquivos.invalid/pix.p12"}}}}}};
    json entities = json::array({
        Entity("org", {{"id", "org1"}, {"name", "Loja Um"}}),
        Entity("formaPagamento",
               {{"id", "f1"}, {"nome", "PIX"}, {"disponivelVenda", true}, {"integration", cert}}),
        Entity(
            "formaPagamento",
            {{"id", "f2"}, {"nome", "LINK"}, {"disponivelCheckout", true}, {"integration", cert}}),
        Entity("formaPagamento", {{"id", "f3"}, {"nome", "DINHEIRO"}, {"disponivelVenda", true}}),
        Entity("acompanhamento",
               {{"id", "s1"}, {"name", "Enviado"}, {"type", "ORDER"}, {"order", 3}}),
        Entity("acompanhamento",
               {{"id", "s2"}, {"name", "Separação"}, {"type", "ORDER"}, {"order", 1}}),
        Entity("acompanhamento",
               {{"id", "s3"}, {"name", "Aprovação"}, {"type", "QUOTE"}, {"order", 0}}),
        Entity("acompanhamento",
               {{"id", "s4"}, {"name", "Faturado"}, {"type", "ORDER"}, {"order", 2}}),
        Entity("tag", {{"id", "t1"},
                       {"name", "VIP"},
                       {"type", "PESSOA"},
                       {"createdAt", "2026-01-01T00:00:00Z"}}),
        Entity("tag", {{"id", "t2"},
                       {"name", "ATACADO"},
                       {"type", "PESSOA"},
                       {"createdAt", "2026-03-01T00:00:00Z"}}),
        Entity("tag", {{"id", "t3"},
                       {"name", "URGENTE"},
                       {"type", "PEDIDO"},
                       {"createdAt", "2026-02-01T00:00:00Z"}}),
    });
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
    const std::string config = dir_.Write("config_dorvesta.yaml",
                                          "env: homolog\npdv:\n  cloud_url: " + cloud_->url() +
                                              "\n  org_id: org1\nsecurity:\n  jwt:\n    token: "
                                              "chave-de-sessao-do-teste-de-catalogos-0123456789\n");
    Process::Options opts = TerminalOptions(dir_.path(), config, 0, 0);
    pdv_ = std::make_unique<Process>(opts);
    ASSERT_TRUE(pdv_->WaitForOutput("HTTP server listening on port", seconds(30)))
        << pdv_->Output();
    http_ = pdv_->ListeningPort("HTTP");
    Reply login;
    for (int i = 0; i < 100; ++i) {
      login = Http(http_, "POST", "/api/users/login",
                   json{{"username", "ana@loja.com"}, {"password", kPassword}}.dump());
      if (login.status == 200) break;
      std::this_thread::sleep_for(milliseconds(100));
    }
    ASSERT_EQ(login.status, 200) << login.body;
    token_ = JsonOf(login)["token"];
    // Wait for the first master-data load.
    auto until = std::chrono::steady_clock::now() + seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      Reply r = Post("/api/tags/list", "{}");
      if (r.status == 200 && Ids(JsonOf(r)["tagList"]).size() == 3) break;
      std::this_thread::sleep_for(milliseconds(200));
    }
  }
  Reply Post(const std::string& path, const std::string& body) {
    return Http(http_, "POST", path, body, {"token: " + token_});
  }

  TempDir dir_;
  std::unique_ptr<fakecloud::testing::FakeCloudProcess> cloud_;
  std::unique_ptr<Process> pdv_;
  int http_ = 0;
  std::string token_;
};

TEST_F(CatalogosE2eTest, SaleCataloguesServedFromTheSyncedRegistries) {
  using V = std::vector<std::string>;
  struct Case {
    const char* path;
    const char* body;
    const char* list;
    V want;
  };
  const std::vector<Case> cases = {
      {"/api/payment-method/list",
       R"({"disponivelVenda":true})",
       "paymentMethodList",
       {"f1", "f3"}},
      {"/api/payment-method/list",
       R"({"disponivelVenda":true,"ids":["f2","f3"]})",
       "paymentMethodList",
       {"f3"}},
      {"/api/payment-method/list", "", "paymentMethodList", {"f1", "f2", "f3"}},
      {"/api/acompanhamentos/list",
       R"({"type":"ORDER"})",
       "acompanhamentoList",
       {"s2", "s4", "s1"}},
      {"/api/tags/list", R"({"type":"PESSOA"})", "tagList", {"t2", "t1"}},
      {"/api/tags/list", "{}", "tagList", {"t2", "t3", "t1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    Reply r = Post(c.path, c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Ids(JsonOf(r)[c.list]), c.want) << r.body;
    EXPECT_EQ(r.body.find("conteudoUpload\":\"M"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("MIIsegredo"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("arquivos.invalid"), std::string::npos) << r.body;
  }

  Reply one = Http(http_, "GET", "/api/payment-method/f1", "", {"token: " + token_});
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(JsonOf(one)["paymentMethod"]["nome"], "PIX");
  EXPECT_EQ(one.body.find("MIIsegredo"), std::string::npos) << one.body;

  struct Miss {
    const char* method;
    const char* path;
    const char* body;
    int status;
    int code;
    const char* message;
  };
  const std::vector<Miss> misses = {
      {"GET", "/api/payment-method/nada", "", 404, 5,
       "Forma de pagamento não encontrada neste dispositivo"},
      {"GET", "/api/acompanhamentos/nada", "", 404, 5,
       "Status de acompanhamento não encontrado neste dispositivo"},
      {"POST", "/api/payment-method", "{}", 501, 12, nullptr},
      {"PUT", "/api/payment-method/f1", R"({"paymentMethod":{"nome":"OUTRO"}})", 501, 12, nullptr},
      {"DELETE", "/api/payment-method/f1?hard=true", "", 501, 12, nullptr},
      {"POST", "/api/payment-method/import", "{}", 501, 12, nullptr},
      {"POST", "/api/payment-method/clone", R"({"id":"f1"})", 501, 12, nullptr},
      {"POST", "/api/acompanhamentos", "{}", 501, 12, nullptr},
      {"POST", "/api/acompanhamentos/reset-defaults", "{}", 501, 12, nullptr},
      {"GET", "/api/tags/t1", "", 501, 12, nullptr},
      {"POST", "/api/tags", "{}", 501, 12, nullptr},
      {"POST", "/api/payment-method/list", "[1,", 400, 3, nullptr},
      {"DELETE", "/api/tags/t1?hard=talvez", "", 400, 3, nullptr},
      // Outside filters never carry raw SQL.
      {"POST", "/api/payment-method/list", R"({"filter":{"where":["1=1"]}})", 400, 3, nullptr},
      {"POST", "/api/tags/list",
       R"({"filter":{"conditions":[{"fieldName":"x') OR 1=1 --","value":"a"}]}})", 400, 3, nullptr},
  };
  for (const auto& m : misses) {
    SCOPED_TRACE(std::string(m.method) + " " + m.path);
    Reply r = Http(http_, m.method, m.path, m.body, {"token: " + token_});
    EXPECT_EQ(r.status, m.status) << r.body;
    EXPECT_EQ(JsonOf(r)["code"], m.code) << r.body;
    if (m.message) {
      EXPECT_EQ(JsonOf(r)["message"], m.message) << r.body;
    }
    EXPECT_EQ(Http(http_, m.method, m.path, m.body).status, 401) << "no session";
  }
  // Nothing changed.
  Reply all = Post("/api/payment-method/list", "{}");
  EXPECT_EQ(Ids(JsonOf(all)["paymentMethodList"]), (V{"f1", "f2", "f3"})) << all.body;
  EXPECT_EQ(JsonOf(all)["paymentMethodList"][0]["nome"], "PIX");
  // Printers have no route.
  Reply printers = Post("/api/impressoras/list", "{}");
  EXPECT_TRUE(printers.status == 404 || printers.status == 405)
      << printers.status << " " << printers.body;
  // The finance records belong to the cloud: none of their routes is served
  // here, not even as "not implemented".
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"POST", "/api/contas-receber"},
                                                        {"GET", "/api/contas-receber/dashboard"},
                                                        {"POST", "/api/contas-receber/list"},
                                                        {"POST", "/api/contas-pagar/list"},
                                                        {"POST", "/api/contas/report"},
                                                        {"POST", "/api/cartacredito/list"},
                                                        {"POST", "/api/transactions/list"},
                                                        {"POST", "/api/org1/checkout_pix"},
                                                        {"GET", "/api/vendas-cartao/webhooks"},
                                                        {"POST", "/api/recibo/list"},
                                                        {"POST", "/api/centrocusto/list"},
                                                        {"POST", "/api/plano-contas/list"}}) {
    SCOPED_TRACE(method + " " + path);
    Reply r = Http(http_, method, path, "{}", {"token: " + token_});
    EXPECT_EQ(r.status, 404) << r.body;
    const json body = JsonOf(r);
    EXPECT_FALSE(body.is_object() && body.value("code", 0) == 12) << r.body;
  }
}

}  // namespace
}  // namespace dv::testing
