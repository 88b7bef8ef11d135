// The product import and export on the cloud test host with --postgres: the
// file type refused by its exact extension, a validation-only run that
// writes nothing, a CSV that links and creates categories and manufacturers,
// posts each opening stock once and gives codes no stored product has, the
// same file again all duplicates (markup in a name escaped in the report),
// and a CSV exported from one organisation imported into another.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing {
namespace {

using json = nlohmann::json;
using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using pdv::testing::Reply;

constexpr char kArquivo[] =
    "nome;codigo;codigoean;categoria;fabricante;quantidade;precovenda;un\n"
    "Cafe <b>Torrado</b>;;7891234567895;Bebidas;Acme;10;4,5;UN\n"
    "Arroz Tipo 1;;;Graos;Acme;3;22,9;KG\n";

Reply Importa(const Host& h, const std::string& org, const std::string& arquivo,
              const std::string& nome, json mais = json::object()) {
  json corpo = {{"file_string", absl::Base64Escape(arquivo)}, {"file_name", nome}};
  corpo.update(mais);
  return h.Como(org, "POST", "/api/produtos/import", corpo);
}

// The organisation's products by name.
std::map<std::string, json> Produtos(const Host& h, const std::string& org) {
  Reply r = h.Como(org, "POST", "/api/produtos/list", json::object());
  EXPECT_EQ(r.status, 200) << r.body;
  std::map<std::string, json> out;
  const json corpo = Corpo(r);
  for (const auto& p : corpo["produtoList"]) out[p.value("nome", "")] = p;
  return out;
}

std::map<std::string, std::string> PorNome(const Host& h, const std::string& org,
                                           const std::string& rota, const std::string& lista) {
  Reply r = h.Como(org, "POST", rota + "/list", json::object());
  EXPECT_EQ(r.status, 200) << r.body;
  std::map<std::string, std::string> out;
  const json corpo = Corpo(r);
  for (const auto& c : corpo[lista]) out[c.value("nome", "")] = c.value("id", "");
  return out;
}

TEST_F(CloudhostNuvemTest, ImportacaoEExportacaoDeProdutosSobreOPostgres) {
  host_ = Inicia("produtos-importacao.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;

  // Only ".csv" and ".json", exactly.
  Reply maiusculo = Importa(h, "orgA", kArquivo, "produtos.CSV");
  EXPECT_EQ(maiusculo.status, 400) << maiusculo.body;
  EXPECT_EQ(Corpo(maiusculo)["message"], "formato de arquivo não suportado: .CSV");

  // A product already stored with a numeric code, and the category
  // "BEBIDAS" already there.
  Reply antigo = h.Como("orgA", "POST", "/api/produtos",
                        json{{"produto", {{"nome", "Produto Antigo"}, {"codigoProduto", "120"}}}});
  ASSERT_EQ(antigo.status, 200) << antigo.body;
  Reply bebidas =
      h.Como("orgA", "POST", "/api/categorias", json{{"categoria", {{"nome", "BEBIDAS"}}}});
  ASSERT_EQ(bebidas.status, 200) << bebidas.body;
  const std::string bebidasId = Corpo(bebidas)["categoria"].value("id", "");

  // Validation only: every check, nothing written, no report.
  Reply so =
      Importa(h, "orgA", kArquivo, "produtos.csv",
              {{"validate_only", true}, {"import_categoria", true}, {"import_fabricante", true}});
  ASSERT_EQ(so.status, 200) << so.body;
  EXPECT_EQ(Corpo(so)["result"], "Importação concluída com sucesso! 2 produtos importados");
  EXPECT_EQ(Corpo(so).value("htmlReport", ""), "");
  EXPECT_EQ(Produtos(h, "orgA").size(), 1u);
  EXPECT_EQ(PorNome(h, "orgA", "/api/fabricantes", "fabricanteList").size(), 0u);

  // The import proper.
  Reply feito = Importa(h, "orgA", kArquivo, "dir.v1/produtos.csv",
                        {{"import_categoria", true}, {"import_fabricante", true}});
  ASSERT_EQ(feito.status, 200) << feito.body;
  const json resposta = Corpo(feito);
  EXPECT_EQ(resposta["result"], "Importação concluída com sucesso! 2 produtos importados");
  EXPECT_EQ(resposta["success"], "2");
  auto produtos = Produtos(h, "orgA");
  ASSERT_EQ(produtos.size(), 3u);
  const json& cafe = produtos["CAFE <B>TORRADO</B>"];
  const json& arroz = produtos["ARROZ TIPO 1"];
  // Codes after the highest stored one, never a taken one.
  std::set<std::string> codigos;
  for (const auto& [nome, p] : produtos) codigos.insert(p.value("codigoProduto", ""));
  EXPECT_EQ(codigos, (std::set<std::string>{"120", "121", "122"}));
  // The existing category linked, the missing one and the manufacturer created.
  const auto categorias = PorNome(h, "orgA", "/api/categorias", "categoriaList");
  EXPECT_EQ(categorias.size(), 2u);
  EXPECT_EQ(cafe.value("categoriaId", ""), bebidasId);
  EXPECT_EQ(arroz.value("categoriaId", ""), categorias.at("GRAOS"));
  const auto fabricantes = PorNome(h, "orgA", "/api/fabricantes", "fabricanteList");
  ASSERT_EQ(fabricantes.size(), 1u);
  EXPECT_EQ(cafe.value("fabricanteId", ""), fabricantes.at("ACME"));
  EXPECT_EQ(arroz.value("fabricanteId", ""), fabricantes.at("ACME"));
  // One opening entry per product, from the import.
  for (const auto& [p, quantidade] : {std::pair{&cafe, 10.0}, std::pair{&arroz, 3.0}}) {
    EXPECT_EQ(p->value("quantidadeEstoqueTotal", 0.0), quantidade);
    Reply movs = h.Como("orgA", "POST", "/api/produtos/get-movimento-estoque",
                        json{{"produtoId", p->value("id", "")}});
    ASSERT_EQ(movs.status, 200) << movs.body;
    const json lista = Corpo(movs)["movimentoList"];
    ASSERT_EQ(lista.size(), 1u) << movs.body;
    EXPECT_EQ(lista[0]["origem"], "importacao");
    EXPECT_EQ(lista[0]["quantidade"], quantidade);
  }

  // The same file again: every line a duplicate, nothing written, the
  // markup of a name escaped in the report.
  Reply de_novo = Importa(h, "orgA", kArquivo, "produtos.csv");
  ASSERT_EQ(de_novo.status, 200) << de_novo.body;
  const json repetido = Corpo(de_novo);
  EXPECT_EQ(repetido["result"],
            "Nenhum produto foi gravado, 2 produtos não passaram nas validações");
  const json erros = repetido["errosByCategory"]["Duplicado"]["errors"];
  ASSERT_EQ(erros.size(), 2u) << de_novo.body;
  for (const auto& e : erros) EXPECT_EQ(e["reason"], "Produto já cadastrado");
  const std::string pagina = repetido.value("htmlReport", "");
  EXPECT_TRUE(absl::StrContains(pagina, "CAFE &lt;B&gt;TORRADO&lt;/B&gt;")) << pagina;
  EXPECT_FALSE(absl::StrContains(pagina, "<B>TORRADO"));
  EXPECT_EQ(Produtos(h, "orgA").size(), 3u);

  // Exported from one organisation, imported into another: same names,
  // codes, prices and stock.
  Reply exportado = h.Como("orgA", "POST", "/api/produtos/export",
                           json{{"format", 2}, {"include_metadata", true}});
  ASSERT_EQ(exportado.status, 200) << exportado.body;
  const json arquivo = Corpo(exportado)["export"];
  EXPECT_EQ(arquivo["contentType"], "text/csv");
  EXPECT_TRUE(absl::StartsWith(arquivo.value("fileName", ""), "produtos_")) << arquivo;
  EXPECT_EQ(arquivo["metadata"]["totalRecords"], "3");
  std::string csv;
  ASSERT_TRUE(absl::Base64Unescape(arquivo.value("fileContent", ""), &csv));
  Reply outra = Importa(h, "orgB", csv, arquivo.value("fileName", ""));
  ASSERT_EQ(outra.status, 200) << outra.body;
  EXPECT_EQ(Corpo(outra)["success"], "3") << outra.body;
  const auto em_a = Produtos(h, "orgA");
  const auto em_b = Produtos(h, "orgB");
  ASSERT_EQ(em_b.size(), em_a.size());
  for (const auto& [nome, a] : em_a) {
    ASSERT_TRUE(em_b.count(nome)) << nome;
    const json& b = em_b.at(nome);
    EXPECT_NE(b.value("id", ""), a.value("id", ""));
    for (const char* campo : {"codigoProduto", "codigoBarra", "un"})
      EXPECT_EQ(b.value(campo, ""), a.value(campo, "")) << nome << " " << campo;
    for (const char* campo : {"valorUnitario", "quantidadeEstoqueTotal"})
      EXPECT_EQ(b.value(campo, 0.0), a.value(campo, 0.0)) << nome << " " << campo;
  }
}

}  // namespace
}  // namespace dv::testing
