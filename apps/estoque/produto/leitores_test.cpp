// The import file readers: the CSV columns and their conversions, the JSON
// object's changes (dropped keys, reference codes, aliases, package
// quantity) and the readers' errors.
#include "apps/estoque/produto/leitores.h"

#include <gtest/gtest.h>

#include "file/files.h"

namespace dv::produto {
namespace {

using ::produto::Produto;
using json = nlohmann::json;

// The text is encoded first because LeitorCsv takes Base64. A failed read marks the test as failed
// and gives an empty list, so callers assert the size before they index.
std::vector<Produto> Csv(const std::string& texto) {
  auto r = LeitorCsv(file::EncodeBase64(texto))->GetProducts();
  EXPECT_TRUE(r.ok()) << r.status();
  return r.ok() ? *r : std::vector<Produto>();
}

// Two rows cover the conversions: the first has a value in each column, the second has blanks and
// values that do not convert, which must fall back to defaults without failing the file.
TEST(LeitorCsv, ColunasEConversoes) {
  const auto p = Csv(
      "nome;codigo;codigoean;referencia;similares;ncm;precovenda;quantidade;quantidadeEmbalagem;"
      "localizacao;un;estoqueminimo;categoria\n"
      "Café Torrado;000123;SEM GTIN;r1, r2;s1;2101.11.10;12,50;2,5;6,9;Prateleira 3;kg;-4;bebidas\n"
      "Arroz;00A1;789-1000;;;;1.234,56;-3;x;;;;\n");
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].nome(), "CAFE TORRADO");
  // A code made only of digits loses its leading zeros, "000123" to "123", while the mixed "00A1"
  // of the second row keeps them.
  EXPECT_EQ(p[0].codigoproduto(), "123");
  EXPECT_EQ(p[0].codigobarra(), "");
  // The reference and similar columns end in one list, in that order: "r1, r2" and "s1" give R1,
  // R2, S1.
  ASSERT_EQ(p[0].codes_size(), 3);
  EXPECT_EQ(p[0].codes(0), "R1");
  EXPECT_EQ(p[0].codes(2), "S1");
  EXPECT_EQ(p[0].ncm(), "21011110");
  EXPECT_DOUBLE_EQ(p[0].valorunitario(), 12.5);
  EXPECT_DOUBLE_EQ(p[0].quantidadeimportar(), 2.5);
  EXPECT_TRUE(p[0].isfracionavel());
  // The fraction is cut, not rounded: "6,9" gives 6. The unreadable "x" of the second row gives 0.
  EXPECT_EQ(p[0].quantidadeembalagem(), 6);
  ASSERT_EQ(p[0].localizacoes_size(), 1);
  EXPECT_EQ(p[0].localizacoes(0).estoque_nome(), "PADRAO");
  EXPECT_EQ(p[0].localizacoes(0).localizacao(), "Prateleira 3");
  EXPECT_EQ(p[0].un(), "KG");
  // A negative minimum stock becomes 0, as does the second row's quantity of -3.
  EXPECT_DOUBLE_EQ(p[0].quantidademinima(), 0);
  EXPECT_EQ(p[0].categorianome(), "BEBIDAS");

  EXPECT_EQ(p[1].codigoproduto(), "00A1");
  // Only the digits of a barcode stay, so "789-1000" reads as "7891000".
  EXPECT_EQ(p[1].codigobarra(), "7891000");
  EXPECT_DOUBLE_EQ(p[1].valorunitario(), 0);  // "1.234.56" does not read
  EXPECT_DOUBLE_EQ(p[1].quantidadeimportar(), 0);
  EXPECT_FALSE(p[1].isfracionavel());
  EXPECT_EQ(p[1].quantidadeembalagem(), 0);
  EXPECT_EQ(p[1].localizacoes_size(), 0);
}

TEST(LeitorCsv, LatinUmELinhasSemNomeEErros) {
  // ISO-8859-1 bytes of "Pão".
  const auto latin = Csv("nome;precovenda\nP\xe3o;1\n");
  // The byte E3 followed by "o" is not valid UTF-8, so this passes only if the reader falls back
  // to Latin-1.
  ASSERT_EQ(latin.size(), 1u);
  EXPECT_EQ(latin[0].nome(), "PAO");

  // A byte order mark must not stick to the first header, or the name column would go
  // unrecognised.
  EXPECT_EQ(Csv("\xEF\xBB\xBFnome;precovenda\nArroz;1\n").size(), 1u);

  // Rows without a name are dropped quietly and leave an empty list; a file with only its header
  // is an error.
  EXPECT_TRUE(Csv("nome;codigo\n;1\n;2\n").empty());

  auto vazio = LeitorCsv(file::EncodeBase64("nome;codigo\n"))->GetProducts();
  ASSERT_FALSE(vazio.ok());
  EXPECT_EQ(vazio.status().message(), kCsvSemLinhas);
}

TEST(LeitorJson, MudancasDoObjetoAntesDaLeitura) {
  struct Caso {
    const char* nome;
    json objeto;
    json esperado;
  };
  const std::vector<Caso> casos = {
      {"alias loses to the product key",
       {{"codigo", "A1"}, {"codigoProduto", "B2"}},
       {{"codigoProduto", "B2"}}},
      {"alias moves",
       {{"precovenda", 9.5}, {"categoria", "X"}},
       {{"valorUnitario", 9.5}, {"categoriaNome", "X"}}},
      {"reference codes",
       {{"referencia", "R1, R2"}, {"similares", "S1"}},
       {{"codes", {"R1", "R2", "S1"}}}},
      {"reference code first",
       {{"referencia", "r2"}, {"codigoReferencia", "R0"}},
       {{"codes", {"R0", "R2"}}, {"codigoReferencia", "R0"}}},
      {"existing codes kept", {{"referencia", "R1"}, {"codes", {"C"}}}, {{"codes", {"C"}}}},
      {"package quantity text", {{"quantidadeEmbalagem", "12"}}, {{"quantidadeEmbalagem", 12}}},
      {"package quantity word", {{"quantidadeEmbalagem", "doze"}}, {{"quantidadeEmbalagem", 0}}},
      {"package quantity fraction", {{"quantidadeEmbalagem", 12.9}}, {{"quantidadeEmbalagem", 12}}},
      {"nulls and objects dropped",
       {{"estoques", {1}},
        {"foto", {{"a", 1}}},
        {"createdAt", nullptr},
        {"quantidadeEmbalagem", nullptr}},
       json::object()},
  };
  // The object is changed in place, so each case works on a copy.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    json o = c.objeto;
    NormalizeMapForProto(o);
    EXPECT_EQ(o, c.esperado);
  }
}

TEST(LeitorJson, LeArrayEmBase64OuTextoEFalhaForaDoFormato) {
  const std::string texto =
      R"([{"nome":"CANECA","codigo":"A1","desconhecida":1},{"nome":"PRATO"}])";
  // The reader accepts the same array as plain text or as Base64, and the unknown key does not
  // make it fail.
  for (const std::string& arquivo : {texto, file::EncodeBase64(texto)}) {
    auto r = LeitorJson(arquivo)->GetProducts();
    ASSERT_TRUE(r.ok()) << r.status();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].codigoproduto(), "A1");
    EXPECT_EQ((*r)[1].nome(), "PRATO");
  }
  // An object at the top, an array of something other than objects and text that is not JSON must
  // all fail alike.
  for (const char* ruim : {"{\"nome\":1}", "[1]", "não é json"}) {
    auto r = LeitorJson(ruim)->GetProducts();
    ASSERT_FALSE(r.ok()) << ruim;
    EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(std::string(r.status().message()).rfind("erro ao fazer parse do JSON: ", 0), 0u)
        << ruim;
  }
}

}  // namespace
}  // namespace dv::produto
