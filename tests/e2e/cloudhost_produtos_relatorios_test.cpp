// The product reports, the public product lookup and the AI helpers on the
// cloud test host with --postgres: the pages over stock posted for real
// (the idle page's latest movement per product on PostgreSQL, the ABC
// classes, markup always escaped), the JSON data of other layouts, the two
// requests to a loopback stand-in of the public database and its failures,
// and the three AI helpers through a company's AI integration played by the
// OpenAI-compatible stand-in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/vendedor_ia.h"

namespace dv::testing {
namespace {

using json = nlohmann::json;
using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using pdv::testing::Reply;

constexpr char kMarcacao[] = "<script>alert(1)</script> caneca";
constexpr char kMarcacaoGuardada[] = "<SCRIPT>ALERT(1)</SCRIPT> CANECA";
constexpr char kMarcacaoEscapada[] = "&lt;SCRIPT&gt;ALERT(1)&lt;/SCRIPT&gt; CANECA";

std::string Produto(const Host& h, json p) {
  Reply r = h.Como("orgA", "POST", "/api/produtos", json{{"produto", std::move(p)}});
  EXPECT_EQ(r.status, 200) << r.body;
  return Corpo(r)["produto"].value("id", "");
}

void Entrada(const Host& h, const std::string& id, double q, std::string quando = "") {
  json m = {{"produtoId", id}, {"tipo", "e"}, {"quantidade", q}};
  if (!quando.empty()) m["dataMovimento"] = quando;
  Reply r = h.Como("orgA", "POST", "/api/produtos/add-movimento-estoque",
                   json{{"inputMovimento", json::array({m})}});
  ASSERT_EQ(r.status, 200) << r.body;
}

Reply Relatorio(const Host& h, const std::string& layout, json lista = json::object()) {
  return h.Como("orgA", "POST", "/api/produtos/report",
                json{{"tipoRelatorio", layout}, {"listProdutoRequest", std::move(lista)}});
}

std::string Pagina(const Reply& r) { return Corpo(r)["response"].value("data", ""); }

TEST_F(CloudhostNuvemTest, RelatoriosDeEstoqueSobreOPostgres) {
  host_ = Inicia("produtos-relatorios.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  // Values 70, 20, 6 and 4 held in stock; one with markup in its name, the
  // only composed one.
  const std::string a = Produto(h, {{"nome", "Produto Setenta"},
                                    {"custoManual", true},
                                    {"precoCusto", 70},
                                    {"categoriaId", "2categoria-da-organizacao-a"},
                                    {"categoriaNome", "Bebidas"}});
  const std::string b =
      Produto(h, {{"nome", "Produto Vinte"}, {"custoManual", true}, {"precoCusto", 20}});
  const std::string c =
      Produto(h, {{"nome", kMarcacao},
                  {"custoManual", true},
                  {"precoCusto", 6},
                  {"quantidadeMinima", 5},
                  {"composto", true},
                  {"composicao",
                   json::array({{{"nome", "Tampa"}, {"quantidade", 1}, {"valorUnitario", 2}}})}});
  const std::string d =
      Produto(h, {{"nome", "Produto Quatro"}, {"custoManual", true}, {"precoCusto", 4}});
  for (const auto& id : {a, b, d}) Entrada(h, id, 1);
  // The marked product's only movement is 400 days old.
  Entrada(h, c, 1,
          absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", absl::Now() - absl::Hours(400 * 24),
                           absl::UTCTimeZone()));

  Reply abc = Relatorio(h, "ProdutoCurvaAbcEstoque");
  ASSERT_EQ(abc.status, 200) << abc.body;
  const std::string pagina = Pagina(abc);
  std::vector<std::string> classes;
  const std::regex badge("cls cls-([ABC])");
  for (auto it = std::sregex_iterator(pagina.begin(), pagina.end(), badge);
       it != std::sregex_iterator(); ++it) {
    classes.push_back((*it)[1]);
  }
  EXPECT_EQ(classes, (std::vector<std::string>{"A", "A", "B", "C"})) << pagina;

  // The idle page: only the product whose latest movement is 400 days old.
  Reply parados = Relatorio(h, "ProdutoParados");
  ASSERT_EQ(parados.status, 200) << parados.body;
  const std::string p = Pagina(parados);
  EXPECT_NE(p.find(kMarcacaoEscapada), std::string::npos) << p;
  EXPECT_NE(p.find(">400<"), std::string::npos) << p;
  EXPECT_EQ(p.find("PRODUTO VINTE"), std::string::npos);

  // Every page shows the marked name escaped, never as markup.
  for (const char* layout :
       {"ProdutoEvolucaoCusto", "ProdutoPosicaoLocalizacao", "ProdutoFolhaContagem",
        "ProdutoReposicao", "ProdutoCurvaAbcEstoque", "ProdutoListaPrecos",
        "ProdutoEstoqueNegativo", "ProdutoComposicao", "ProdutoParados"}) {
    SCOPED_TRACE(layout);
    Reply r = Relatorio(h, layout);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string html = Pagina(r);
    EXPECT_EQ(html.find(kMarcacaoGuardada), std::string::npos);
    EXPECT_EQ(html.find("<SCRIPT"), std::string::npos);
    if (std::string(layout) != "ProdutoEvolucaoCusto" &&
        std::string(layout) != "ProdutoEstoqueNegativo") {
      EXPECT_NE(html.find(kMarcacaoEscapada), std::string::npos) << html;
    }
  }

  // Other layouts answer the data record: exactly its four keys, only the
  // products with a category.
  Reply cat = Relatorio(h, "ProdutoPorCategoria");
  ASSERT_EQ(cat.status, 200) << cat.body;
  const json dados = json::parse(Pagina(cat));
  std::set<std::string> chaves;
  for (const auto& [k, v] : dados.items()) chaves.insert(k);
  EXPECT_EQ(chaves, (std::set<std::string>{"Criterio", "CriterioLabel", "Org", "Data"}));
  ASSERT_EQ(dados["Data"].size(), 1u) << dados.dump();
  EXPECT_EQ(dados["Data"][0]["id"], a);
  EXPECT_EQ(dados["Criterio"], "");
  EXPECT_EQ(dados["CriterioLabel"], "");

  Reply vazio = Relatorio(h, "ProdutoCurvaAbcEstoque", {{"filter", {{"ids", {"nao-existe"}}}}});
  EXPECT_EQ(vazio.status, 400);
  EXPECT_EQ(Corpo(vazio)["message"], "Nenhum produto encontrado para o critério escolhido.");
}

RespostaDoVendedor Json(int status, std::string corpo) {
  RespostaDoVendedor r;
  r.status = status;
  r.content_type = "application/json";
  r.pedacos = {std::move(corpo)};
  return r;
}

TEST_F(CloudhostNuvemTest, ConsultaPublicaContraUmSubstitutoNoLoopback) {
  VendedorIa base;
  host_ = Inicia("produtos-consulta.log", {},
                 {{"REQUESTS_PERMITE_LOOPBACK", "true"},
                  {"ESTOQUE_PRODUTO_BASE_PUBLICA_ENDERECO_PRODUTO", base.Url()},
                  {"ESTOQUE_PRODUTO_BASE_PUBLICA_ENDERECO_BUSCA", base.Url("/s")},
                  {"ESTOQUE_PRODUTO_BASE_PUBLICA_SITE", "https://loja.exemplo"}});
  if (HasFatalFailure()) return;
  base.handler([](const PedidoAoVendedor& p) {
    if (absl::StrContains(p.target, "/api/v2/product/")) {
      return Json(200, R"({"status":1,"product":{"code":"7891000100103","product_name":"Arroz",)"
                       R"("quantity":"500 g","brands":"Marca A,Marca B"}})");
    }
    return Json(200, R"({"hits":[{"code":"1","product_name_pt":"Pão de forma"}]})");
  });
  Reply r = host_->Como("orgA", "POST", "/api/produtos/consulta-publica",
                        json{{"codigoBarra", "789 1000 10010 3"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const json p = Corpo(r)["produtos"][0];
  EXPECT_EQ(p["nome"], "Arroz");
  EXPECT_EQ(p["pesoLiquido"], 0.5);
  EXPECT_EQ(p["marca"], "Marca A");
  EXPECT_EQ(p["fonte"], "Open Food Facts");
  Reply n = host_->Como("orgA", "POST", "/api/produtos/consulta-publica", json{{"nome", "pão"}});
  ASSERT_EQ(n.status, 200) << n.body;
  EXPECT_EQ(Corpo(n)["produtos"][0]["nome"], "Pão de forma");
  const auto pedidos = base.pedidos();
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_EQ(pedidos[0].target,
            "/api/v2/product/7891000100103.json?fields=code,product_name,product_name_pt,brands,"
            "quantity,categories,image_front_url");
  EXPECT_EQ(pedidos[1].target,
            "/s/search?fields=code%2Cproduct_name%2Cproduct_name_pt%2Cbrands%2Cquantity%"
            "2Ccategories%2Cimage_front_url&langs=pt&page_size=5&q=p%C3%A3o");
  EXPECT_EQ(pedidos[0].Header("User-Agent"), "Orvantel/1.0 (+https://loja.exemplo)");
  EXPECT_EQ(pedidos[0].Header("Accept"), "application/json");

  // A failing or oversized answer: unavailable, code 14.
  for (auto resposta : {Json(500, "fora do ar"), Json(200, std::string((2 << 20) + 1, ' '))}) {
    base.handler([resposta](const PedidoAoVendedor&) { return resposta; });
    Reply f = host_->Como("orgA", "POST", "/api/produtos/consulta-publica",
                          json{{"codigoBarra", "7891000100103"}});
    EXPECT_EQ(f.status, 503) << f.body;
    EXPECT_EQ(Corpo(f)["code"], 14);
    EXPECT_EQ(Corpo(f)["message"],
              "A base pública de produtos não respondeu. Tente de novo em instantes.");
  }
}

class CloudhostProdutosIaTest : public CloudhostNuvemTest {
 protected:
  void Monta() {
    host_ = Inicia("produtos-ia.log", {},
                   {{"REQUESTS_PERMITE_LOOPBACK", "true"},
                    {"APPS_AI_OPENAI_API_URL", vendedor_.Url()},
                    {"APPS_APP_SHARED_TENANT_ID", "plataforma"}});
    for (const char* funcao : {"ai.text.generate", "product.suggest_fiscal", "ai.document.read"}) {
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
  }
  Reply Como(const std::string& rota, json corpo) {
    return host_->Como("orgA", "POST", rota, std::move(corpo));
  }
  std::string UltimaMensagem() {
    const auto pedidos = vendedor_.pedidos();
    if (pedidos.empty()) return "";
    const json b = json::parse(pedidos.back().body, nullptr, false);
    return b.is_object() ? b["messages"].back().dump() : "";
  }

  VendedorIa vendedor_;
  std::string integracao_;
};

TEST_F(CloudhostProdutosIaTest, SeoFiscalEFotoPelaIntegracaoDaEmpresa) {
  Monta();
  if (HasFatalFailure()) return;
  const std::string caneca = Produto(*host_, {{"nome", "Caneca Térmica 500ml"}, {"ncm", "1234"}});

  // Without an integration the system's AI answers; none is configured.
  Reply sem = Como("/api/produtos/" + caneca + "/ai/seo", json::object());
  EXPECT_EQ(sem.status, 400) << sem.body;
  EXPECT_EQ(Corpo(sem)["code"], 9);
  EXPECT_EQ(Corpo(sem)["message"].get<std::string>().rfind(
                "A IA do sistema ainda não está configurada.", 0),
            0u)
      << sem.body;

  vendedor_.handler([](const PedidoAoVendedor&) {
    return ChatDeUmTexto(absl::StrCat("Aqui está: ",
                                      json{{"meta_title", std::string(75, 't')},
                                           {"meta_description", std::string(200, 'd')},
                                           {"slug", "Caneca Térmica -- 500ml!!"},
                                           {"keywords", {"a", "b", "c", "d", "e", "f", "g"}}}
                                          .dump(),
                                      " fim"));
  });
  Reply seo = Como("/api/produtos/" + caneca + "/ai/seo",
                   json{{"aiIntegrationId", integracao_}, {"additionalInstructions", "  curto "}});
  ASSERT_EQ(seo.status, 200) << seo.body;
  const json s = Corpo(seo);
  EXPECT_EQ(s["slug"], "caneca-termica-500ml");
  EXPECT_EQ(s["metaTitle"], std::string(60, 't'));
  EXPECT_EQ(s["metaDescription"], std::string(160, 'd'));
  EXPECT_EQ(s["keywords"].size(), 7u);
  EXPECT_NE(UltimaMensagem().find("# OBSERVACAO DO USUARIO\\ncurto\\n"), std::string::npos)
      << UltimaMensagem();

  // The fiscal suggestion keeps only NCMs the table knows, rules by `st`.
  for (const auto& [codigo, desc] : std::vector<std::pair<std::string, std::string>>{
           {"96170010", "Garrafas térmicas"}, {"39241000", "Louça de plástico"}}) {
    Reply n = host_->Como("orgA", "POST", "/api/ncms",
                          json{{"ncm", {{"codigo", codigo}, {"descricao", desc}}}});
    ASSERT_EQ(n.status, 200) << n.body;
  }
  std::map<std::string, std::string> regras;
  for (const auto& [nome, classe] : std::vector<std::pair<std::string, std::string>>{
           {"Regra integral", "000001"}, {"Regra integral ST", "000001-ST"}}) {
    Reply t =
        host_->Como("orgA", "POST", "/api/tributacoes/create",
                    json{{"tributacao", {{"nome", nome}, {"classificacaoTributaria", classe}}}});
    ASSERT_EQ(t.status, 200) << t.body;
    regras[nome] = Corpo(t)["tributacao"].value("id", "");
  }
  vendedor_.handler([](const PedidoAoVendedor&) {
    return ChatDeUmTexto(
        json{{"itens", json::array({{{"ref", " P1 "},
                                     {"ncm", {"9617.00.10", "96170010", "1234567", "11111111"}},
                                     {"cclasstrib", "000001"},
                                     {"st", true},
                                     {"confianca", "Média "},
                                     {"motivo", " garrafa térmica "}},
                                    {{"ref", "p1"}, {"ncm", {"39241000"}}}})}}
            .dump());
  });
  Reply fiscal =
      Como("/api/produtos/ai/fiscal", json{{"ids", {caneca}}, {"aiIntegrationId", integracao_}});
  ASSERT_EQ(fiscal.status, 200) << fiscal.body;
  const json sug = Corpo(fiscal)["sugestoes"][0];
  ASSERT_EQ(sug["ncms"].size(), 1u) << sug;
  EXPECT_EQ(sug["ncms"][0]["codigo"], "96170010");
  EXPECT_EQ(sug["ncmAtualSituacao"], "INEXISTENTE");
  EXPECT_EQ(sug["classificacao"], "000001");
  ASSERT_EQ(sug["tributacoes"].size(), 2u) << sug;
  EXPECT_EQ(sug["tributacoes"][0]["id"], regras["Regra integral ST"]);
  EXPECT_EQ(sug["tributacoes"][0]["substituicao"], true);
  EXPECT_EQ(sug["tributacoes"][1]["id"], regras["Regra integral"]);
  EXPECT_EQ(sug["confianca"], "media");
  EXPECT_EQ(sug["motivo"], "garrafa térmica");

  // The photo: exactly 5 MB is read, one byte more refused; the warnings
  // in their order.
  vendedor_.handler([](const PedidoAoVendedor&) {
    return ChatDeUmTexto(json{
        {"nome", ""},
        {"marca", "Marca Sem Cadastro"},
        {"codigo_barras", "7 891 000 100 104"},
        {"unidade", " un "},
        {"peso_liquido_kg",
         "0,350"}}.dump());
  });
  std::string foto(5242880, 'x');
  Reply lida = Como("/api/produtos/ai/le-foto", json{{"imagem", absl::Base64Escape(foto)},
                                                     {"mimeType", "image/webp"},
                                                     {"aiIntegrationId", integracao_}});
  ASSERT_EQ(lida.status, 200) << lida.body.substr(0, 500);
  const json f = Corpo(lida);
  EXPECT_EQ(f["produto"]["un"], "UN");
  EXPECT_EQ(f["produto"]["pesoLiquido"], 0.35);
  EXPECT_EQ(f["avisos"],
            json::array({"O nome do produto não foi lido. Preencha antes de salvar.",
                         "O código de barras lido (7891000100104) não confere. Digite "
                         "ou leia com o leitor.",
                         "A marca MARCA SEM CADASTRO não está cadastrada em Fabricantes."}));
  // A valid barcode that a deleted product carries still warns.
  const std::string velho =
      Produto(*host_, {{"nome", "Garrafa Antiga"}, {"codigoBarra", "7891000100103"}});
  ASSERT_EQ(host_->Como("orgA", "DELETE", "/api/produtos/" + velho).status, 200);
  vendedor_.handler([](const PedidoAoVendedor&) {
    return ChatDeUmTexto(
        json{{"nome", "Garrafa Térmica"}, {"codigo_barras", "7891000100103"}}.dump());
  });
  Reply duplicada = Como("/api/produtos/ai/le-foto", json{{"imagem", absl::Base64Escape("png")},
                                                          {"mimeType", "image/png"},
                                                          {"aiIntegrationId", integracao_}});
  ASSERT_EQ(duplicada.status, 200) << duplicada.body;
  EXPECT_EQ(Corpo(duplicada)["produto"]["nome"], "GARRAFA TERMICA");
  EXPECT_EQ(Corpo(duplicada)["avisos"],
            json::array({"O código de barras 7891000100103 já está no produto GARRAFA ANTIGA."}));

  foto.push_back('x');
  Reply grande = Como("/api/produtos/ai/le-foto",
                      json{{"imagem", absl::Base64Escape(foto)}, {"mimeType", "image/webp"}});
  EXPECT_EQ(grande.status, 400) << grande.body.substr(0, 500);
  EXPECT_EQ(Corpo(grande)["message"], "A foto passa de 5 MB. Envie uma foto menor.");
}

}  // namespace
}  // namespace dv::testing
