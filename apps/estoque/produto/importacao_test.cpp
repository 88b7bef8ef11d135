// The product files' pure pieces: the export's CSV (every text column
// escaped) and JSON, the import's file name rules, the next free code and
// the report page's escaping.
#include "apps/estoque/produto/importacao.h"

#include <gtest/gtest.h>

#include "absl/strings/str_split.h"
#include "apps/estoque/produto/exportacao.h"
#include "nlohmann/json.hpp"

namespace dv::produto {
namespace {

using ::produto::Produto;

TEST(ExportacaoCsv, EveryTextColumnEscapedNumbersShortest) {
  Produto p;
  p.set_nome("Leite; integral");
  p.set_codigoproduto("A;1");
  p.set_codigobarra("78\n91");
  p.set_ncm("0401\"10");
  p.set_un("U;N");
  p.add_codes("R1");
  p.add_codes("R2");
  p.add_codes("R3");
  p.set_categorianome("BEBIDAS \"FINAS\"");
  auto* loja = p.add_localizacoes();
  loja->set_estoque_nome("LOJA");
  loja->set_localizacao("L1");
  auto* padrao = p.add_localizacoes();
  padrao->set_estoque_nome("PADRAO");
  padrao->set_localizacao("P;2");
  p.set_valorunitario(7.9);
  p.set_precovendaaprazo(100);
  p.set_quantidadeembalagem(6);
  const std::string csv = CsvDosProdutos({p});
  const std::vector<std::string> linhas = absl::StrSplit(csv, '\n');
  EXPECT_EQ(linhas[0],
            "nome;codigo;codigoean;referencia;similares;ncm;cest;categoria;fabricante;aplicacao;"
            "localizacao;quantidade;quantidadeEmbalagem;segmento;estoqueminimo;estoquemaximo;un;"
            "precovenda;precoaprazo;precoatacado;precocompra;precocusto;pesoBruto;pesoLiquido");
  EXPECT_EQ(csv.substr(linhas[0].size() + 1),
            "\"Leite; integral\";\"A;1\";\"78\n91\";R1;R2,R3;\"0401\"\"10\";;\"BEBIDAS "
            "\"\"FINAS\"\"\";;;\"P;2\";0;6;;0;0;\"U;N\";7.9;100;0;0;0;0;0\n");

  // One code: no similar ones; no PADRAO location: empty.
  Produto q;
  q.set_nome("Pao");
  q.add_codes("R1");
  q.add_localizacoes()->set_estoque_nome("LOJA");
  EXPECT_EQ(CsvDosProdutos({q}).substr(linhas[0].size() + 1),
            "Pao;;;R1;;;;;;;;0;0;;0;0;;0;0;0;0;0;0;0\n");
  EXPECT_EQ(CsvDosProdutos({}), linhas[0] + "\n");
}

TEST(ExportacaoJson, PlainRecordsWithoutTheAuditBlock) {
  Produto p;
  p.set_nome("CAFE");
  p.set_codigobarra("789");
  p.mutable_fields()->set_version(3);
  p.mutable_primary_media()->set_url("http://127.0.0.1/f.jpg");
  p.set_valorunitario(10);
  auto texto = JsonDosProdutos({p});
  ASSERT_TRUE(texto.ok()) << texto.status();
  const auto j = nlohmann::json::parse(*texto);
  ASSERT_TRUE(j.is_array());
  EXPECT_FALSE(j[0].contains("fields"));
  EXPECT_EQ(j[0]["codigoBarra"], "789");
  EXPECT_EQ(j[0]["primary_media"]["url"], "http://127.0.0.1/f.jpg");
  EXPECT_EQ(j[0]["valorUnitario"], 10);
  EXPECT_FALSE(j[0].contains("precoCusto"));
  EXPECT_EQ(texto->substr(0, 6), "[\n  {\n");
}

TEST(Importacao, ExtensionAndDataUrl) {
  struct Caso {
    const char* nome;
    const char* extensao;
  };
  for (const Caso& c : std::vector<Caso>{{"produtos.csv", ".csv"},
                                         {"produtos.CSV", ".CSV"},
                                         {"dir.v2/produtos", ""},
                                         {"c:\\x.y\\lista.json", ".json"},
                                         {"produtos", ""},
                                         {"a.tar.json", ".json"}}) {
    EXPECT_EQ(ExtensaoDoArquivo(c.nome), c.extensao) << c.nome;
  }
  EXPECT_EQ(SemCabecalhoDataUrl("data:text/csv;base64,QUJD"), "QUJD");
  EXPECT_EQ(SemCabecalhoDataUrl("QUJD"), "QUJD");
  EXPECT_EQ(SemCabecalhoDataUrl("base64,QUJD"), "base64,QUJD");
}

TEST(Importacao, NextFreeCodeIsAboveEveryNumericCode) {
  struct Caso {
    std::vector<std::string> codigos;
    const char* proximo;
  };
  for (const Caso& c : std::vector<Caso>{
           {{}, "1"},
           {{"A1", "X"}, "1"},
           {{"120", "7", "00119"}, "121"},
           {{"999", "1000"}, "1001"},
           {{"99999999999999999999"}, "100000000000000000000"},
           {{"000"}, "1"},
       }) {
    EXPECT_EQ(ProximoCodigoLivre(c.codigos), c.proximo);
  }
}

TEST(Importacao, ReportEscapesEveryValue) {
  ::produto::ImportProdutoResponse r;
  r.set_success(1);
  r.set_failed(1);
  r.set_total(2);
  auto* e = (*r.mutable_erros_by_category())["Duplicado"].add_errors();
  e->set_product("Linha 2, Produto '<script>alert(1)</script>'");
  e->set_reason("Produto já cadastrado");
  e->add_details("Nome: <b>x</b>");
  e->add_details("");
  ImportacaoDeProdutos registra({});  // adds the page's template
  auto pagina = RelatorioDaImportacao(r);
  ASSERT_TRUE(pagina.ok()) << pagina.status();
  EXPECT_EQ(pagina->find("<script>alert"), std::string::npos);
  EXPECT_NE(pagina->find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(pagina->find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(pagina->find("Detalhamento das Falhas"), std::string::npos);
  EXPECT_NE(pagina->find("Duplicado (1)"), std::string::npos);
  EXPECT_EQ(pagina->find("<li></li>"), std::string::npos);

  r.set_failed(0);
  r.mutable_erros_by_category()->clear();
  auto limpa = RelatorioDaImportacao(r);
  ASSERT_TRUE(limpa.ok());
  EXPECT_EQ(limpa->find("Detalhamento das Falhas"), std::string::npos);
  EXPECT_NE(limpa->find("Relatório de Importação de Produtos"), std::string::npos);
}

}  // namespace
}  // namespace dv::produto
