// Title imports on the test host over HTTP, on the suite's PostgreSQL: a CSV
// re-sent is all duplicates, another company importing the same file has
// none, an upper-case extension is no CSV, a Latin-1 file keeps its accents,
// and a user without the import permission is refused. A ZIP holding a CSV
// imports as the CSV, with its new customer or vendor registered under its
// tag, its new chart item typed by the kind and its custom-field value in the
// generic registry.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "absl/strings/str_cat.h"
#include "file/files.h"
#include "file/zip.h"
#include "str/strings.h"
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

// The one record of a list answer of `rota` in the organisation.
json Unico(const Host& h, const std::string& org, const std::string& rota,
           const std::string& chave) {
  Reply r = h.Como(org, "POST", rota, json::object());
  EXPECT_EQ(r.status, 200) << r.body;
  const json lista = r.status == 200 ? Corpo(r)[chave] : json::array();
  EXPECT_EQ(lista.size(), 1u) << r.body;
  return lista.size() == 1 ? lista[0] : json::object();
}

TEST_F(CloudhostNuvemTest, TitleImportsFromAZipRegisterPersonsAndCharts) {
  host_ = Inicia("contas-importacao-zip.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  struct Caso {
    const char* org;
    const char* rota;
    const char* pessoa;
    const char* plano;
    const char* etiqueta;
    const char* tipoDoPlano;
  } casos[] = {
      {"orgA", "/api/contas-receber", "Carla Dias", "Mensalidades", "customer", "RECEITA"},
      {"orgB", "/api/contas-pagar", "Gráfica Sul", "Aluguel", "vendor", "DESPESA"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.rota);
    // The archive's first file is read by its content: "ID;" makes it CSV.
    file::ZipFile zip;
    ASSERT_TRUE(zip.AddFile("contas.json",
                            absl::StrCat("ID;NUMERO;PESSOA_NOME;PESSOA_CPFCNPJ;VALOR;"
                                         "DATA_VENCIMENTO;DESCRICAO;PLANO_CONTAS;CUSTOMFIELD_Cor\n"
                                         ";1;",
                                         c.pessoa, ";52998224725;1.250,40;10/11/2030;parcela;",
                                         c.plano, ";Azul\n"))
                    .ok());
    ASSERT_TRUE(zip.AddFile("ignorado.csv", "ID;NUMERO;PESSOA_NOME\n;1;outro\n").ok());
    auto bytes = zip.Close();
    ASSERT_TRUE(bytes.ok()) << bytes.status();
    json pedido = {{"fileName", "contas.zip"},
                   {"fileContent", file::EncodeBase64(*bytes)},
                   {"importAccount", true},
                   {"importPerson", true},
                   {"importChartOfAccounts", true}};
    Reply r = h.Como(c.org, "POST", absl::StrCat(c.rota, "/importa"), pedido);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Corpo(r)["success"], "1") << r.body;

    const json titulo = Unico(h, c.org, absl::StrCat(c.rota, "/list"), "contasList");
    EXPECT_EQ(titulo.value("valor", 0.0), 1250.4) << titulo.dump();
    const json pessoa = Unico(h, c.org, "/api/pessoas/list", "personList");
    EXPECT_EQ(titulo.value("pessoaId", ""), pessoa.value("id", "x")) << "linked to the new person";
    EXPECT_EQ(pessoa.value("cpfCnpj", ""), "52998224725");
    ASSERT_EQ(pessoa["tags"].size(), 1u) << pessoa.dump();
    EXPECT_EQ(pessoa["tags"][0].value("value", ""), c.etiqueta);
    const json plano = Unico(h, c.org, "/api/plano-contas/list", "planoContaList");
    EXPECT_EQ(titulo.value("planoContaId", ""), plano.value("id", "x"));
    EXPECT_EQ(plano.value("nome", ""), str::ToUpper(c.plano)) << plano.dump();
    EXPECT_EQ(plano.value("tipo", ""), c.tipoDoPlano);
    // The custom-field column's value is an entry of the generic registry.
    const json campo = Unico(h, c.org, "/api/cruds/list", "crudList");
    EXPECT_EQ(campo.value("type", ""), "cor") << campo.dump();
    EXPECT_EQ(campo.value("name", ""), "Azul");
  }
}

}  // namespace importacao_contas_e2e
}  // namespace
}  // namespace dv::testing
