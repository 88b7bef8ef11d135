// Title imports on the test host over HTTP, on the suite's PostgreSQL: a CSV
// re-sent is all duplicates, another company importing the same file has
// none, an upper-case extension is no CSV, a Latin-1 file keeps its accents,
// and a user without the import permission is refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "absl/strings/str_cat.h"
#include "file/files.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing {
namespace {
// Its own names: the e2e files share one unity build.
namespace importacao_contas_e2e {

using json = nlohmann::json;
using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using pdv::testing::Reply;

constexpr char kImporta[] = "/api/contas-receber/importa";

constexpr char kCsv[] =
    "NUMERO;PESSOA_NOME;VALOR;DATA_VENCIMENTO;DESCRICAO\n"
    "1;maria;1.234,56;31/12/2030;aluguel\n"
    "2;joao;10;31/12/2030;luz\n";

// Counts are int64: the gateway writes them as texts.
json Pedido(const std::string& nome, const std::string& conteudo) {
  return json{
      {"fileName", nome}, {"fileContent", file::EncodeBase64(conteudo)}, {"importAccount", true}};
}

json Importa(const Host& h, const std::string& org, const json& corpo) {
  Reply r = h.Como(org, "POST", kImporta, corpo);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? Corpo(r) : json::object();
}

json Lista(const Host& h, const std::string& org) {
  Reply r = h.Como(org, "POST", "/api/contas-receber/list", json{{"filter", {{"limit", 100}}}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? Corpo(r)["contasList"] : json::array();
}

TEST_F(CloudhostNuvemTest, TitleImportsRecogniseWhatTheyBroughtIn) {
  host_ = Inicia("contas-importacao.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;

  const json primeira = Importa(h, "orgA", Pedido("contas.csv", kCsv));
  EXPECT_EQ(primeira["success"], "2") << primeira.dump();
  ASSERT_EQ(Lista(h, "orgA").size(), 2u);

  // Sent again as it was: every title a duplicate, nothing stored twice.
  const json segunda = Importa(h, "orgA", Pedido("contas.csv", kCsv));
  EXPECT_EQ(segunda.value("success", "0"), "0") << segunda.dump();
  const json duplicadas = segunda["errosByCategory"]["Duplicada"]["errors"];
  ASSERT_EQ(duplicadas.size(), 2u) << segunda.dump();
  for (const json& e : duplicadas) EXPECT_EQ(e["reason"], "Registro já importado");
  EXPECT_EQ(Lista(h, "orgA").size(), 2u);

  // Another company's first import of the file.
  const json outra = Importa(h, "orgB", Pedido("contas.csv", kCsv));
  EXPECT_EQ(outra["success"], "2") << outra.dump();
  EXPECT_FALSE(outra.contains("errosByCategory") && outra["errosByCategory"].contains("Duplicada"))
      << outra.dump();

  // An upper-case extension names no file kind: the request's own list,
  // empty here, is read.
  Reply maiuscula = h.Como("orgA", "POST", kImporta, Pedido("contas.CSV", kCsv));
  EXPECT_EQ(maiuscula.status, 400) << maiuscula.body;
  EXPECT_EQ(Corpo(maiuscula)["message"],
            "Arquivo invalido, o arquivo nao representa a estrutura correta que o sistema espera.");

  // A Latin-1 file keeps its accents.
  const json latin =
      Importa(h, "orgC",
              Pedido("contas.csv",
                     "NUMERO;PESSOA_NOME;VALOR;DATA_VENCIMENTO;DESCRICAO;CHEQUE_NOME_TITULAR\n"
                     "1;jos\xE9;50;31/12/2030;luz;Jos\xE9 da Concei\xE7\xE3o\n"));
  EXPECT_EQ(latin["success"], "1") << latin.dump();
  const json lidas = Lista(h, "orgC");
  ASSERT_EQ(lidas.size(), 1u);
  // The holder's name is stored as written.
  EXPECT_EQ(lidas[0]["chequeNomeTitular"], "José da Conceição") << lidas[0].dump();

  // Without the import permission, nothing is read.
  Reply recusa = h.Como("orgD", "POST", kImporta, Pedido("contas.csv", kCsv),
                        "financeiro.contas_receber.visualizar");
  EXPECT_EQ(recusa.status, 403) << recusa.body;
  EXPECT_TRUE(Lista(h, "orgD").empty());
}

}  // namespace importacao_contas_e2e
}  // namespace
}  // namespace dv::testing
