// The public product lookup against a stand-in of the public database on
// loopback: the two requests as sent, the record's reading, the input
// refusals and every outside failure as one unavailable answer.
#include "apps/estoque/produto/consulta_publica.h"

#include <gtest/gtest.h>

#include "absl/strings/match.h"
#include "base/testing/log_capture.h"
#include "tests/support/vendedor_ia.h"

namespace dv::produto {
namespace {

using testing::PedidoAoVendedor;
using testing::RespostaDoVendedor;
using testing::VendedorIa;
using json = nlohmann::json;

// The body goes out in one piece, and the content type stays JSON whatever the status or text, so
// a case such as "<html>" tests the parsing and not the header.
RespostaDoVendedor Json(int status, std::string corpo) {
  RespostaDoVendedor r;
  r.status = status;
  r.content_type = "application/json";
  r.pedacos = {std::move(corpo)};
  return r;
}

class ConsultaPublicaTest : public ::testing::Test {
 protected:
  ConsultaPublica Consulta() {
    auto cliente = requests::NewExternalClient(kTempoDaBasePublica, requests::SystemResolve,
                                               [](std::string_view) { return false; });
    return ConsultaPublica({base_.Url(), base_.Url("/busca"), "https://exemplo.test"}, cliente,
                           nullptr);
  }
  VendedorIa base_;
};

TEST_F(ConsultaPublicaTest, OsDoisPedidosComoSaem) {
  // One handler answers both lookups of this test. The barcode path gets a single product, and any
  // other path gets a list of hits.
  base_.handler([](const PedidoAoVendedor& p) {
    if (absl::StrContains(p.target, "/api/v2/product/")) {
      return Json(200, json{{"status", 1},
                            {"product",
                             {{"code", ""},
                              {"product_name", "Refri"},
                              {"product_name_pt", "  Refrigerante Cola  "},
                              {"brands", json::array({"", "  Marca A "})},
                              {"quantity", "500 g"},
                              {"categories", "Bebidas, Refrigerantes, en:sodas"},
                              {"image_front_url", " https://img/x.jpg "}}}}
                           .dump());
    }
    // The first hit has an overlong name, a code with a hyphen and its brands as one text with
    // commas, where the product above had a list. Both forms of brands must read alike.
    return Json(200, json{{"hits", json::array({{{"code", "789-1"},
                                                 {"product_name", std::string(80, 'a')},
                                                 {"brands", "Marca A,Marca B"}},
                                                {{"code", "2"}, {"product_name_pt", ""}}})}}
                         .dump());
  });
  auto c = Consulta();
  ::produto::ConsultaDadosPublicosRequest req;
  // With the blanks removed this is 7891000100103, whose last digit checks: 17 + 3 * 10 = 47, and
  // 3 more makes 50. The name is set too, to show that the barcode wins.
  req.set_codigo_barra("789 1000 10010 3");
  req.set_nome("ignorado");
  auto r = c.ConsultaDadosPublicos(Context(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(r->produtos_size(), 1);
  const auto& p = r->produtos(0);
  // The record's own code is empty, so the barcode asked for fills it, already without its blanks.
  EXPECT_EQ(p.codigo_barra(), "7891000100103");
  EXPECT_EQ(p.nome(), "Refrigerante Cola");
  EXPECT_EQ(p.marca(), "Marca A");
  EXPECT_DOUBLE_EQ(p.peso_liquido(), 0.5);
  // The expected category is the last one without a language prefix: "en:sodas" is passed over and
  // "Bebidas" comes earlier.
  EXPECT_EQ(p.categoria(), "Refrigerantes");
  EXPECT_EQ(p.foto_url(), "https://img/x.jpg");
  EXPECT_EQ(p.fonte(), "Open Food Facts");

  // Without this the barcode would still be set and would win over the name, and the search
  // service would not be called.
  req.Clear();
  req.set_nome(" pão ");
  auto n = c.ConsultaDadosPublicos(Context(), req);
  ASSERT_TRUE(n.ok()) << n.status();
  ASSERT_EQ(n->produtos_size(), 1);  // the nameless record is left out
  // The record's 80 letters are cut to 60.
  EXPECT_EQ(n->produtos(0).nome(), std::string(60, 'a'));
  EXPECT_EQ(n->produtos(0).marca(), "Marca A");
  EXPECT_EQ(n->produtos(0).codigo_barra(), "7891");

  const auto pedidos = base_.pedidos();
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_EQ(pedidos[0].target,
            "/api/v2/product/7891000100103.json?fields=code,product_name,product_name_pt,brands,"
            "quantity,categories,image_front_url");
  // The targets are compared as text, so the order of the parameters and their encoding count.
  // Here the commas are encoded and "ã" becomes %C3%A3, while the product request above keeps its
  // commas plain. The blanks around the name are gone.
  EXPECT_EQ(pedidos[1].target,
            "/busca/search?fields=code%2Cproduct_name%2Cproduct_name_pt%2Cbrands%2Cquantity%"
            "2Ccategories%2Cimage_front_url&langs=pt&page_size=5&q=p%C3%A3o");
  for (const auto& p : pedidos) {
    EXPECT_EQ(p.Header("Accept"), "application/json");
    EXPECT_EQ(p.Header("User-Agent"), "Orvantel/1.0 (+https://exemplo.test)");
  }
}

TEST_F(ConsultaPublicaTest, RecusasDaEntradaNaoSaemDaqui) {
  auto c = Consulta();
  struct Caso {
    const char* barra;
    const char* nome;
    const char* msg;
  };
  // "pã" has two letters but three bytes in UTF-8, so it is refused only if the minimum counts
  // letters. A name of blanks gets the same answer as a short one.
  for (const auto& k : std::vector<Caso>{
           {"123", "", "Código de barras inválido: confira os dígitos."},
           {"", "pã", "Informe o código de barras ou o nome do produto, com pelo menos 3 letras."},
           {"", "  ",
            "Informe o código de barras ou o nome do produto, com pelo menos 3 letras."}}) {
    ::produto::ConsultaDadosPublicosRequest req;
    req.set_codigo_barra(k.barra);
    req.set_nome(k.nome);
    auto r = c.ConsultaDadosPublicos(Context(), req);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(r.status().message(), k.msg);
  }
  EXPECT_TRUE(base_.pedidos().empty());
}

TEST_F(ConsultaPublicaTest, FalhasDeForaViramIndisponivelENaoAchadoEhListaVazia) {
  struct Caso {
    const char* nome;
    RespostaDoVendedor resposta;
    bool falha;
  };
  // The size case is one byte over the limit, 2097153 blanks. The last case carries a named
  // product, yet status 0 alone must make the list empty.
  const std::vector<Caso> casos = {
      {"500", Json(500, "erro interno do servidor de fora"), true},
      {"not json", Json(200, "<html>"), true},
      {"over 2 MiB", Json(200, std::string(kRespostaMaximaDaBasePublica + 1, ' ')), true},
      {"404", Json(404, "{}"), false},
      {"status 0", Json(200, R"({"status":0,"product":{"product_name":"x"}})"), false},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    // The handler is set again in each round and holds the case by reference, which is valid
    // because the list of cases outlives the loop.
    base_.handler([&](const PedidoAoVendedor&) { return k.resposta; });
    testing::LogCapture log("consulta_publica");
    ::produto::ConsultaDadosPublicosRequest req;
    req.set_codigo_barra("7891000100103");
    auto r = Consulta().ConsultaDadosPublicos(Context(), req);
    if (!k.falha) {
      ASSERT_TRUE(r.ok()) << r.status();
      EXPECT_EQ(r->produtos_size(), 0);
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), absl::StatusCode::kUnavailable);
    EXPECT_EQ(r.status().message(), kBasePublicaSemResposta);
    EXPECT_GT(log.Count("consulta à base pública de produtos falhou"), 0u);
    // The outside status and the start of its body go to the log, while the user's message stays
    // the fixed one checked above. The name is made a std::string because comparing two char
    // pointers would compare addresses.
    if (std::string(k.nome) == "500") EXPECT_GT(log.Count("HTTP 500: erro interno"), 0u);
  }
}

// The comma is the decimal mark and the unit may be in capitals or touch the number: 250mg is 250
// / 1000000 = 0.00025. Volumes, unknown units, a missing number and a text with both separators
// all give 0.
TEST(PesoEmKg, Unidades) {
  for (auto [q, kg] : std::vector<std::pair<const char*, double>>{{"500 g", 0.5},
                                                                  {"1,5 kg", 1.5},
                                                                  {"250mg", 0.00025},
                                                                  {" 2KG", 2},
                                                                  {"1 l", 0},
                                                                  {"350 ml", 0},
                                                                  {"1.000,5 g", 0},
                                                                  {"5 gx", 0},
                                                                  {"g", 0}}) {
    EXPECT_DOUBLE_EQ(PesoEmKg(q), kg) << q;
  }
}

}  // namespace
}  // namespace dv::produto
