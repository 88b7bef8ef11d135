/*
 * Exercises GerarArquivoBalanca without a server or store: Fixture supplies the product list and
 * the permission check as lambdas and records what each was asked. The tests decode the Base64
 * content and check byte positions in the two layouts, the filter sent to the list, and the
 * refusals with their status codes and messages. Products that would not fit a layout's
 * fixed-width fields must be refused, not cut short.
 */
#include "apps/estoque/produto/balanca.h"

#include <gtest/gtest.h>

#include "absl/strings/escaping.h"

namespace {

using ::produto::GerarArquivoBalancaRequest;
using ::produto::ListProdutoRequest;
using ::produto::ListProdutoResponse;
using ::produto::Produto;

Produto Make(const std::string& codigo, const std::string& nome, double valor, int dias,
             const std::string& un) {
  Produto p;
  p.set_codigoproduto(codigo);
  p.set_nome(nome);
  p.set_valorunitario(valor);
  p.set_diasvalidade(dias);
  p.set_un(un);
  return p;
}

// Stands in for both dependencies of the generator. Set the fields before Run; the two vectors
// grow with every Run on the same fixture, so count them before running again.
struct Fixture {
  std::vector<Produto> produtos;
  absl::Status permissao = absl::OkStatus();
  absl::Status falha_lista = absl::OkStatus();
  std::vector<ListProdutoRequest> pedidos;  // what the list was asked
  std::vector<std::string> chaves;          // permission keys checked

  absl::StatusOr<::produto::GerarArquivoBalancaResponse> Run(const GerarArquivoBalancaRequest& r) {
    return dv::produto::GerarArquivoBalanca(
        dv::Background(), r,
        [this](const dv::Context&,
               const ListProdutoRequest& req) -> absl::StatusOr<ListProdutoResponse> {
          // The request is recorded before the failure is returned, so pedidos counts attempted
          // lists, including the ones that fail.
          pedidos.push_back(req);
          if (!falha_lista.ok()) return falha_lista;
          ListProdutoResponse resp;
          for (const auto& p : produtos) *resp.add_produtolist() = p;
          return resp;
        },
        [this](const dv::Context&, std::string_view chave) {
          chaves.emplace_back(chave);
          return permissao;
        });
  }
};

GerarArquivoBalancaRequest Req(const std::string& formato, int dias = 0) {
  GerarArquivoBalancaRequest r;
  r.set_formato(formato);
  r.set_dias_validade(dias);
  return r;
}

// A decoding failure is reported by EXPECT but does not stop the test, so the caller goes on with
// whatever was decoded.
std::string Decoded(const ::produto::GerarArquivoBalancaResponse& r) {
  std::string out;
  EXPECT_TRUE(absl::Base64Unescape(r.conteudoarquivo(), &out));
  return out;
}

TEST(GerarArquivoBalanca, WritesTheChosenLayout) {
  Fixture f;
  // The three products cover different paths: a plain one with its own validity, one with letters
  // in its code, an accented name and no validity, and one with a lower-case unit.
  f.produtos = {Make("42", "Queijo Minas Frescal", 19.9, 3, "KG"),
                Make("ABC-12", "Pão", 5, 0, "UN"), Make("7", "Linguiça", 1, 0, "kg")};
  auto r = f.Run(Req("ITENSMGV.TXT", 5));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->quantidadeprodutos(), 3);
  const std::string file = Decoded(*r);
  // An ITENSMGV.TXT record takes 158 bytes, so the records start at offsets 0, 158 and 316, which
  // the substr calls below rely on.
  ASSERT_EQ(file.size(), 3 * 158u);
  // Reads as 01, then 0 for KG, code 000042, price 001990 (19.90 in cents), 003 days and the name
  // from offset 18. In the second record UN gives 1, ABC-12 keeps its digits as 000012, 5.00
  // becomes 000500, and the missing validity takes the request's 5 days.
  EXPECT_EQ(file.substr(0, 38), "010000042001990003QUEIJO MINAS FRESCAL");
  // By the unit; the request's days where the product has none.
  EXPECT_EQ(file.substr(158, 21), "011000012000500005PAO");
  // A lower-case "kg" counts as a unit.
  EXPECT_EQ(file.substr(316, 3), "011");
  // Permission asked, filter limit forced, nothing else sent.
  EXPECT_EQ(f.chaves, std::vector<std::string>{"estoque.produto.exportacao"});
  ASSERT_EQ(f.pedidos.size(), 1u);
  EXPECT_EQ(f.pedidos[0].filter().limit(), 100000);

  // This second run adds to chaves and pedidos, which is why their checks come before it.
  auto cad = f.Run(Req("ITENS.CAD"));
  ASSERT_TRUE(cad.ok()) << cad.status();
  // Here 8 bytes come before the first item and each product adds 139, making 425 for three. The
  // first code follows at offset 8, padded to five digits.
  EXPECT_EQ(Decoded(*cad).size(), 8 + 3 * 139u);
  EXPECT_EQ(Decoded(*cad).substr(8, 7), "00042\r\n");
}

TEST(GerarArquivoBalanca, KeepsTheRequestFilter) {
  Fixture f;
  f.produtos = {Make("42", "QUEIJO", 19.9, 3, "KG")};
  auto req = Req("ITENS.CAD");
  // The caller's limit of 10 must give way to 100000, while the id in the same filter must
  // survive.
  req.mutable_filter()->set_limit(10);
  req.mutable_filter()->add_ids("p1");
  ASSERT_TRUE(f.Run(req).ok());
  EXPECT_EQ(f.pedidos[0].filter().limit(), 100000);
  EXPECT_EQ(f.pedidos[0].filter().ids_size(), 1);
}

TEST(GerarArquivoBalanca, Refusals) {
  // One refusal and how far the call got: listed tells whether the product list was reached.
  // Permission and layout are settled before the list is read, so those two cases expect no
  // request.
  struct Case {
    const char* name;
    std::string formato;
    std::vector<Produto> produtos;
    absl::Status permissao, falha_lista;
    absl::StatusCode code;
    std::string text;  // part of the message
    bool listed;
  };
  const absl::Status negado =
      absl::PermissionDeniedError("usuário não tem permissão para essa operação");
  const std::vector<Case> cases = {
      {"no permission",
       "ITENS.CAD",
       {Make("1", "A", 1, 1, "KG")},
       negado,
       absl::OkStatus(),
       absl::StatusCode::kPermissionDenied,
       "usuário não tem permissão",
       false},
      {"lower-case layout",
       "itens.cad",
       {Make("1", "A", 1, 1, "KG")},
       absl::OkStatus(),
       absl::OkStatus(),
       absl::StatusCode::kInvalidArgument,
       "O formato passado como parâmetro não é suportado pelo sistema.",
       false},
      {"list fails",
       "ITENS.CAD",
       {},
       absl::OkStatus(),
       absl::UnavailableError("fora"),
       absl::StatusCode::kUnavailable,
       "fora",
       true},
      {"nothing selected",
       "ITENS.CAD",
       {},
       absl::OkStatus(),
       absl::OkStatus(),
       absl::StatusCode::kFailedPrecondition,
       "Nenhum produto encontrado com o filtro informado. Revise o filtro para gerar o arquivo da "
       "balança.",
       true},
      {"code collides with 42",
       "ITENS.CAD",
       {Make("42", "QUEIJO", 19.9, 3, "KG"), Make("100042", "PRESUNTO", 29.9, 3, "KG")},
       absl::OkStatus(),
       absl::OkStatus(),
       absl::StatusCode::kFailedPrecondition,
       "PRESUNTO (código 100042: código com mais de 5 dígitos)",
       true},
      {"price cut to 2345.67",
       "ITENSMGV.TXT",
       {Make("42", "PICANHA", 12345.67, 3, "KG")},
       absl::OkStatus(),
       absl::OkStatus(),
       absl::StatusCode::kFailedPrecondition,
       "PICANHA (código 42: preço fora de 0,00 a 9999,99)",
       true},
      {"120 days cut to 20",
       "ITENS.CAD",
       {Make("42", "SALAME", 10, 120, "KG")},
       absl::OkStatus(),
       absl::OkStatus(),
       absl::StatusCode::kFailedPrecondition,
       "SALAME (código 42: validade com mais de 2 dígitos)",
       true},
  };
  for (const auto& c : cases) {
    // A fresh fixture per case starts pedidos empty, so the count below belongs to this case
    // alone.
    Fixture f;
    f.produtos = c.produtos;
    f.permissao = c.permissao;
    f.falha_lista = c.falha_lista;
    auto r = f.Run(Req(c.formato));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.status().code(), c.code) << c.name << ": " << r.status();
    EXPECT_NE(std::string(r.status().message()).find(c.text), std::string::npos)
        << c.name << ": " << r.status();
    EXPECT_EQ(f.pedidos.size(), c.listed ? 1u : 0u) << c.name;
  }
  // 120 days fit the other layout.
  Fixture f;
  f.produtos = {Make("42", "SALAME", 10, 120, "KG")};
  auto r = f.Run(Req("ITENSMGV.TXT"));
  ASSERT_TRUE(r.ok()) << r.status();
  // Validity sits at bytes 15 to 17, after the 2 + 1 + 6 + 6 bytes of the earlier fields. Three
  // digits hold 120, which the two-digit field of ITENS.CAD cannot.
  EXPECT_EQ(Decoded(*r).substr(15, 3), "120");
}

TEST(GerarArquivoBalanca, LongRefusalNamesTheFirstProducts) {
  Fixture f;
  // Seven-digit codes make all 25 products invalid. The message names the first 20, P0 to P19, and
  // sums up the other 5 as a count.
  for (int i = 0; i < 25; ++i)
    f.produtos.push_back(Make("1234567", "P" + std::to_string(i), 1, 1, "KG"));
  auto r = f.Run(Req("ITENS.CAD"));
  ASSERT_FALSE(r.ok());
  const std::string msg(r.status().message());
  EXPECT_NE(msg.find("P19 (código"), std::string::npos);
  EXPECT_EQ(msg.find("P20 (código"), std::string::npos);
  EXPECT_NE(msg.find("e mais 5"), std::string::npos);
}

}  // namespace
