// The company's own records on the test host over the suite's PostgreSQL:
// the configuration refuses a scale-barcode mask that is not 13 positions
// or that reads the check digit as value or weight, as the terminal's check
// does.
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

}  // namespace
}  // namespace dv::testing::cloudhost_empresa_ligada
