// Incoming notes' items on the cloud test host over PostgreSQL: linked by
// GTIN with the pack factor and costed at import, then linked and
// categorised by the AI and priced by it, the vendor played by a scripted
// stand-in on loopback.
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/dfecomponent/sefaz/testing/nota_assinada.h"
#include "tests/e2e/cloudhost_entradas.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/vendedor_ia.h"

namespace dv::testing::nfe_entrada_vinculos_e2e {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::Reply;
using json = nlohmann::json;

constexpr char kCnpjLoja[] = "12345678000195";
constexpr char kCnpjDoFornecedor[] = "11222333000181";

std::string ChaveDaCompra(int numero) {
  const std::string k43 =
      absl::StrFormat("352612%s55001%09d1%08d", kCnpjDoFornecedor, numero, numero);
  return k43 + dfeutil::CalculaDigitoVerificadorChaveAcesso(k43);
}

struct ItemDaCompra {
  std::string codigo, gtin, descricao, un;
  double quantidade;
  std::string unTrib;
  double quantidadeTrib, total;
};

std::string CompraComItens(const std::string& chave, const std::vector<ItemDaCompra>& itens) {
  std::string det;
  double soma = 0;
  for (size_t i = 0; i < itens.size(); ++i) {
    const auto& it = itens[i];
    soma += it.total;
    absl::StrAppendFormat(
        &det,
        "<det nItem=\"%d\"><prod><cProd>%s</cProd><cEAN>%s</cEAN><xProd>%s</xProd>"
        "<NCM>22030000</NCM><CFOP>5102</CFOP><uCom>%s</uCom><qCom>%g</qCom>"
        "<vUnCom>%g</vUnCom><vProd>%.2f</vProd><cEANTrib>%s</cEANTrib><uTrib>%s</uTrib>"
        "<qTrib>%g</qTrib><vUnTrib>1</vUnTrib><indTot>1</indTot></prod><imposto><ICMS><ICMS00>"
        "<orig>0</orig><CST>00</CST></ICMS00></ICMS></imposto></det>",
        i + 1, it.codigo, it.gtin, it.descricao, it.un, it.quantidade, it.total / it.quantidade,
        it.total, it.gtin, it.unTrib, it.quantidadeTrib);
  }
  return dfecomponent::testing::AssinaComoEmitente(absl::StrCat(
      R"(<nfeProc versao="4.00" xmlns="http://www.portalfiscal.inf.br/nfe"><NFe><infNFe Id="NFe)",
      chave,
      R"(" versao="4.00"><ide><cUF>35</cUF><natOp>VENDA</natOp><mod>55</mod><serie>1</serie>)",
      "<nNF>321</nNF><dhEmi>2026-12-16T10:30:00-03:00</dhEmi><tpNF>1</tpNF><tpAmb>1</tpAmb></ide>",
      "<emit><CNPJ>", kCnpjDoFornecedor, "</CNPJ><xNome>DISTRIBUIDORA LTDA</xNome><enderEmit>",
      "<xLgr>RUA A</xLgr><nro>10</nro><xMun>SAO PAULO</xMun><UF>SP</UF></enderEmit>",
      "<IE>1</IE></emit><dest><CNPJ>", kCnpjLoja, "</CNPJ><xNome>LOJA</xNome><enderDest>",
      "<xLgr>RUA B</xLgr><UF>SP</UF></enderDest></dest>", det,
      absl::StrFormat("<total><ICMSTot><vProd>%.2f</vProd><vNF>%.2f</vNF></ICMSTot></total>", soma,
                      soma),
      R"(</infNFe></NFe><protNFe versao="4.00"><infProt><chNFe>)", chave,
      "</chNFe><nProt>135260000000077</nProt><cStat>100</cStat></infProt></protNFe></nfeProc>"));
}

class CloudhostNfeEntradaVinculosTest : public CloudhostNuvemTest {
 protected:
  void Monta() {
    host_ = Inicia(
        "entrada-vinculos.log", {},
        cloudhost_e2e::ConfiaNosEmitentes(dir_, {{"REQUESTS_PERMITE_LOOPBACK", "true"},
                                                 {"APPS_AI_OPENAI_API_URL", vendedor_.Url()},
                                                 {"APPS_APP_SHARED_TENANT_ID", "plataforma"}}));
    for (const char* funcao : {"nfe_entrada.link_items", "nfe_entrada.suggest_prices"}) {
      Reply g = host_->Como("plataforma", "POST", "/api/ai/gateway",
                            json{{"aiGateway",
                                  {{"functionId", funcao},
                                   {"displayName", funcao},
                                   {"primaryModel", "gpt-4.1"},
                                   {"functionType", "text"},
                                   {"integrationId", "nenhuma"}}}});
      ASSERT_EQ(g.status, 200) << g.body;
    }
    Reply i =
        host_->Como("orgA", "POST", "/api/integrations",
                    json{{"integration",
                          {{"name", "IA da empresa"},
                           {"service", "openai"},
                           {"clientId", "sk-empresa"},
                           {"status", "INTEGRATION_STATUS_CONNECTED"},
                           {"activationStatus", "INTEGRATION_ACTIVATION_STATUS_ACTIVE"},
                           {"connectionFieldValues", {{"base_url", vendedor_.Url("/v1")}}}}}});
    ASSERT_EQ(i.status, 200) << i.body;
    integracao_ = Corpo(i)["integration"].value("id", "");
    Reply c = host_->Como(
        "orgA", "POST", "/api/config",
        json{{"config",
              {{"nome", "LOJA A"},
               {"cpfCnpj", kCnpjLoja},
               {"vendas", {{"margemLucroPadrao", 30}}},
               {"dfe",
                {{"regimeTributario", "NORMAL"}, {"nfeConfig", {{"ambientePadrao", "h"}}}}}}}});
    ASSERT_EQ(c.status, 200) << c.body;
  }
  std::string Cria(const std::string& rota, const std::string& campo, json registro) {
    Reply r = host_->Como("orgA", "POST", rota, json{{campo, std::move(registro)}});
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r)[campo].value("id", "");
  }
  json Importa(const std::string& xml) {
    Reply r = host_->Como("orgA", "POST", "/api/nfe-entrada/importa-xml-string",
                          json{{"xmlString", xml}});
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r)["nfe"];
  }
  json Nota(const std::string& id) {
    Reply r = host_->Como("orgA", "GET", "/api/nfe-entrada/" + id);
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r)["nfe"];
  }
  Reply Ia(const std::string& id, const std::string& acao) {
    return host_->Como("orgA", "POST", "/api/nfe-entrada/" + id + "/ai/" + acao,
                       json{{"aiIntegrationId", integracao_}});
  }
  size_t Chats() {
    size_t n = 0;
    for (const auto& p : vendedor_.pedidos()) n += p.method == "POST";
    return n;
  }

  VendedorIa vendedor_;
  std::string integracao_;
};

TEST_F(CloudhostNfeEntradaVinculosTest, GtinAtImportThenTheAiLinksAndPrices) {
  Monta();
  if (HasFatalFailure()) return;
  const std::string lata = Cria("/api/produtos", "produto",
                                {{"nome", "REFRIGERANTE LATA 350ML"},
                                 {"un", "UN"},
                                 {"codigoBarra", "7891234567895"},
                                 {"margemLucro", 50},
                                 {"valorUnitario", 3.49}});
  const std::string cerveja = Cria("/api/produtos", "produto",
                                   {{"nome", "CERVEJA PILSEN MARCAX 350ML"},
                                    {"un", "UN"},
                                    {"valorUnitario", 4.99},
                                    {"precoCusto", 2.8}});
  const std::string limpeza = Cria("/api/categorias", "categoria", {{"nome", "LIMPEZA"}});

  // At import: the GTIN links, the tax unit gives 12 cans a box, 48.00 for
  // 24 cans, the product's margin of 50.
  const json nota = Importa(CompraComItens(
      ChaveDaCompra(71),
      {{"R1", "7891234567895", "REFRI LATA 350 CX", "CX", 2, "UN", 24, 48},
       {"C1", "SEM GTIN", "CERV PILSEN MARCAX LT 350ML CX C/12", "CX", 1, "CX", 1, 36},
       {"D1", "SEM GTIN", "DETERGENTE NEUTRO 500ML", "UN", 5, "UN", 5, 10}}));
  const std::string id = nota.value("id", "");
  ASSERT_FALSE(id.empty()) << nota;
  const json& refri = nota["produtos"][0];
  EXPECT_EQ(refri.value("produtoId", ""), lata);
  EXPECT_EQ(refri.value("entradaVinculadoPor", ""), "Vinculado pelo código GTIN '7891234567895'");
  EXPECT_EQ(refri.value("conversaoUn", ""), "UN");
  EXPECT_EQ(refri.value("conversaoFator", 0.0), 12);
  EXPECT_NEAR(refri.value("custo", 0.0), 2, 1e-9);
  EXPECT_NEAR(refri.value("vendaPrecoAvista", 0.0), 3, 1e-9);
  EXPECT_NEAR(refri.value("vendaPrecoAvistaAnterior", 0.0), 3.49, 1e-9);
  EXPECT_EQ(nota["produtos"][1].value("produtoId", ""), "");

  // The AI: search terms, then the choice; the stand-in answers each
  // question by what it asks.
  vendedor_.handler([](const PedidoAoVendedor& p) {
    if (absl::StrContains(p.body, "termos de busca")) {
      return ChatDeUmTexto(
          R"(Termos: {"itens":[{"n":1,"termos":[["cerveja","marcax","350ml"]]},{"n":2,"termos":[["detergente","neutro"]]}]})");
    }
    return ChatDeUmTexto(
        R"({"itens":[{"n":1,"produto":"c1","fator":12,"motivo":" mesma cerveja, caixa com 12 "},{"n":2,"produto":"","categoria":"k1","motivo":"nenhum candidato"},{"n":7,"produto":"c1"}]})");
  });
  Reply v = Ia(id, "vincula-itens");
  ASSERT_EQ(v.status, 200) << v.body;
  const json res = Corpo(v);
  EXPECT_EQ(res.value("vinculados", 0), 1);
  EXPECT_EQ(res.value("categorizados", 0), 1);
  ASSERT_EQ(res["itens"].size(), 2u) << res;
  EXPECT_EQ(res["itens"][0].value("motivo", ""), "mesma cerveja, caixa com 12");
  EXPECT_EQ(Chats(), 2u);
  // The choice listed the searched product as c1.
  const auto pedidos = vendedor_.pedidos();
  EXPECT_TRUE(absl::StrContains(pedidos.back().body, "c1 | CERVEJA PILSEN MARCAX 350ML"))
      << pedidos.back().body;

  const json gravada = Nota(id);
  EXPECT_TRUE(gravada.value("entradaIaVinculoExecutado", false));
  const json& cerv = gravada["produtos"][1];
  EXPECT_EQ(cerv.value("produtoId", ""), cerveja);
  EXPECT_EQ(cerv.value("entradaVinculadoPor", ""), "Vinculado pela IA");
  EXPECT_EQ(cerv.value("conversaoFator", 0.0), 12);
  // 36.00 for 12 cans: 3.00 each, the company's margin of 30.
  EXPECT_NEAR(cerv.value("custo", 0.0), 3, 1e-9);
  EXPECT_NEAR(cerv.value("vendaPrecoAvista", 0.0), 3.9, 1e-9);
  EXPECT_NEAR(cerv.value("vendaPrecoAvistaAnterior", 0.0), 4.99, 1e-9);
  EXPECT_EQ(gravada["produtos"][2].value("categoriaId", ""), limpeza);
  EXPECT_EQ(gravada["produtos"][2].value("categoriaNome", ""), "LIMPEZA");
  EXPECT_EQ(gravada["produtos"][0].value("produtoId", ""), lata);

  // Prices: at or below the cost dropped, the first above it per item kept.
  vendedor_.handler([](const PedidoAoVendedor&) {
    return ChatDeUmTexto(
        R"({"itens":[{"n":1,"preco":2,"motivo":"igual"},{"n":1,"preco":3.499,"motivo":" final ,49 "},{"n":"2","preco":"4,90","motivo":"margem"},{"n":3,"preco":1.5}]})");
  });
  Reply p = Ia(id, "sugere-precos");
  ASSERT_EQ(p.status, 200) << p.body;
  const json precos = Corpo(p)["precos"];
  ASSERT_EQ(precos.size(), 2u) << precos;
  EXPECT_EQ(precos[0].value("itemId", ""), gravada["produtos"][0].value("id", ""));
  EXPECT_NEAR(precos[0].value("precoAvista", 0.0), 3.5, 1e-9);
  EXPECT_EQ(precos[0].value("motivo", ""), "final ,49");
  EXPECT_NEAR(precos[1].value("precoAvista", 0.0), 4.9, 1e-9);
  const std::string ultimo = vendedor_.pedidos().back().body;
  EXPECT_TRUE(absl::StrContains(ultimo, "Margem de lucro padr")) << ultimo;
  EXPECT_TRUE(absl::StrContains(ultimo,
                                "2 | CERVEJA PILSEN MARCAX 350ML | UN | 3 | 2.8 | 4.99 | "
                                "30% | 3.9"))
      << ultimo;
  // Nothing of the suggestion is stored.
  EXPECT_NEAR(Nota(id)["produtos"][0].value("vendaPrecoAvista", 0.0), 3, 1e-9);
}

TEST_F(CloudhostNfeEntradaVinculosTest, NothingPendingAsksNothingAndRefusals) {
  Monta();
  if (HasFatalFailure()) return;
  Cria("/api/produtos", "produto",
       {{"nome", "REFRIGERANTE LATA 350ML"}, {"un", "UN"}, {"codigoBarra", "7891234567895"}});
  const json nota = Importa(CompraComItens(
      ChaveDaCompra(72), {{"R1", "7891234567895", "REFRI LATA 350 CX", "CX", 2, "UN", 24, 48}}));
  const std::string id = nota.value("id", "");
  Reply v = Ia(id, "vincula-itens");
  ASSERT_EQ(v.status, 200) << v.body;
  EXPECT_EQ(Corpo(v).value("vinculados", 0), 0);
  EXPECT_EQ(Corpo(v).value("itens", json::array()).size(), 0u);
  EXPECT_EQ(Chats(), 0u);
  EXPECT_TRUE(Nota(id).value("entradaIaVinculoExecutado", false));

  struct Caso {
    std::string id, acao;
    int status, codigo;
    std::string texto;
  };
  for (const auto& c : std::vector<Caso>{
           {"nao-existe", "vincula-itens", 404, 5, ""},
           {"nao-existe", "sugere-precos", 404, 5, ""},
       }) {
    SCOPED_TRACE(c.id + " " + c.acao);
    Reply r = Ia(c.id, c.acao);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(Corpo(r).value("code", 0), c.codigo) << r.body;
  }
  EXPECT_EQ(Chats(), 0u);
}

}  // namespace
}  // namespace dv::testing::nfe_entrada_vinculos_e2e
