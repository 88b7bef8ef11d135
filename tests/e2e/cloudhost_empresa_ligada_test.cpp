// The company's own records on the test host over the suite's PostgreSQL:
// the configuration refuses a scale-barcode mask that is not 13 positions
// or that reads the check digit as value or weight, as the terminal's check
// does; and a charge's public page shows the company's name and the payment
// link of the sales document it charges, each from its own organisation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/e2e/cloudhost_host.h"

namespace dv::testing::cloudhost_empresa_ligada {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::json;
using pdv::testing::Reply;

constexpr char kFrontend[] = "https://app.loja.example";

TEST_F(CloudhostNuvemTest, TheCompanyConfigurationRefusesAScaleMaskThatEatsTheCheckDigit) {
  host_ = Inicia("config-balanca.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  struct Caso {
    const char* mascara;
    const char* recusa;  // nullptr: saved
  } casos[] = {
      {"#CCCCC#VVVvv#", nullptr},
      {" #CCCCCCPPPPP# ", nullptr},
      {"#CCCCC#VVVVVV",
       "Formato leitura cód. Balança inválido: o formato de leitura \"#CCCCC#VVVVVV\" termina em "
       "\"V\" e consome o dígito verificador do código; a última posição deve ser #"},
      {"#CCCCCPPPPPPp",
       "Formato leitura cód. Balança inválido: o formato de leitura \"#CCCCCPPPPPPp\" termina em "
       "\"p\" e consome o dígito verificador do código; a última posição deve ser #"},
      {"#CCCCC#VVVvv",
       "Formato leitura cód. Balança inválido: o formato de leitura \"#CCCCC#VVVvv\" tem 12 "
       "posições e o código de balança tem 13"},
  };
  for (const std::string org : {"orgA", "orgB"}) {
    std::string guardada;
    for (const auto& c : casos) {
      SCOPED_TRACE(org + " " + c.mascara);
      Reply r = h.Como(
          org, "POST", "/api/config",
          json{{"config",
                {{"nome", "EMPRESA " + org}, {"vendas", {{"codificacaoBalanca", c.mascara}}}}}});
      if (c.recusa == nullptr) {
        ASSERT_EQ(r.status, 200) << r.body;
        guardada = Corpo(r)["config"]["vendas"].value("codificacaoBalanca", "");
        continue;
      }
      EXPECT_EQ(r.status, 400) << r.body;
      EXPECT_EQ(Corpo(r)["code"], 3) << r.body;
      EXPECT_NE(Corpo(r).value("message", "").find(c.recusa), std::string::npos) << r.body;
      // The refused save leaves the last mask saved.
      Reply lida = h.Como(org, "GET", "/api/config");
      ASSERT_EQ(lida.status, 200) << lida.body;
      EXPECT_EQ(Corpo(lida)["config"]["vendas"].value("codificacaoBalanca", ""), guardada);
    }
    EXPECT_EQ(guardada, "#CCCCCCPPPPP#") << "stored trimmed";
  }
}

TEST_F(CloudhostNuvemTest, AChargesPublicPageShowsItsCompanyAndThePaymentLinkOfItsDocument) {
  host_ = Inicia("cobranca-pagina.log", {}, {{"FRONTEND_HOST", kFrontend}});
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  ASSERT_EQ(
      h.Como("orgB", "POST", "/api/orgs",
             json{{"org", {{"id", "orgB"}, {"name", "EMPRESA B"}, {"status", "STATUS_ACTIVE"}}}})
          .status,
      200);
  auto pedido = [&](const std::string& org) {
    Reply r = h.Como(org, "POST", "/api/pedidos",
                     json{{"pedido", {{"tipo", "ped"}, {"situacao", "PENDENTE"}}}});
    EXPECT_EQ(r.status, 200) << r.body;
    const json j = Corpo(r);
    return j.is_object() && j.contains("pedido") ? j["pedido"].value("id", "") : "";
  };
  const std::string deA = pedido("orgA");
  const std::string deB = pedido("orgB");
  ASSERT_FALSE(deA.empty() || deB.empty()) << host_->processo().Output();
  auto cobranca = [&](const std::string& org, const std::string& origem) {
    json b = {{"status", "BILLING_STATUS_SENT"}, {"value", 49.9}};
    if (!origem.empty()) {
      b["originId"] = origem;
      b["originType"] = "BILLING_ORIGIN_TYPE_PEDIDO";
    }
    Reply r = h.Como(org, "POST", "/api/billings", json{{"billing", b}});
    EXPECT_EQ(r.status, 200) << r.body;
    const json j = Corpo(r);
    return j.is_object() && j.contains("billing") ? j["billing"].value("id", "") : "";
  };
  struct Caso {
    const char* nome;
    std::string org, origem, empresa, link;
  } casos[] = {
      {"its own document", "orgA", deA, "EMPRESA A",
       std::string(kFrontend) + "/orgA/checkout/" + deA},
      {"the other company's document", "orgA", deB, "EMPRESA A", ""},
      {"no document", "orgA", "", "EMPRESA A", ""},
      {"orgB's own", "orgB", deB, "EMPRESA B", std::string(kFrontend) + "/orgB/checkout/" + deB},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string id = cobranca(c.org, c.origem);
    ASSERT_FALSE(id.empty());
    Reply r = h.Chama("GET", "/api/public/cobrancas/" + c.org + "/" + id, nullptr, {});
    ASSERT_EQ(r.status, 200) << r.body;
    const json p = Corpo(r);
    EXPECT_EQ(p.value("orgName", ""), c.empresa) << r.body;
    EXPECT_EQ(p.value("checkoutUrl", ""), c.link) << r.body;
    EXPECT_EQ(p["status"], "BILLING_STATUS_READ") << r.body;
  }
}

}  // namespace
}  // namespace dv::testing::cloudhost_empresa_ligada
