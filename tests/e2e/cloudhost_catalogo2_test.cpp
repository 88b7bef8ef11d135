// The catalogue's bulk operations and media over HTTP on the cloud test host
// with --postgres: the joint change of a selection with its repricing and
// audit record, the copy of a product, the additional data of a list, the
// three media routes with the host's file records, the catalogue photo of
// the settings, and catalogue writes beside stock postings.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/cloudhost_host.h"
#include "tests/support/comum.h"

namespace dv::testing {
namespace {

using json = nlohmann::json;
using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using pdv::testing::Reply;

// Reads through the GET route, so assertions see the stored product and not merely what a write
// answered. The status check is an EXPECT because gtest's fatal assertions need a function
// returning void; after a failed read the caller's own comparisons still run.
json ProdutoLido(const Host& h, const std::string& org, const std::string& id) {
  Reply r = h.Como(org, "GET", "/api/produtos/" + id);
  EXPECT_EQ(r.status, 200) << r.body;
  return Corpo(r)["produto"];
}

// One name serves both directions: campo wraps the record in the request and picks it out of the
// reply. With "tributacao" the body sent is {"tributacao": {...}} and the id is read from the
// reply's "tributacao". A reply without an id yields "", which later requests would carry along,
// so look at the first failure reported.
std::string CriaRegistro(const Host& h, const std::string& org, const std::string& rota,
                         const std::string& campo, const json& registro) {
  Reply r = h.Como(org, "POST", rota, json{{campo, registro}});
  EXPECT_EQ(r.status, 200) << rota << ": " << r.body;
  return Corpo(r)[campo].value("id", "");
}

std::string NovoProduto(const Host& h, const std::string& org, const json& produto) {
  return CriaRegistro(h, org, "/api/produtos", "produto", produto);
}

// Posts an entry for organisation A without a stock name, and the tests then find the quantity
// under "PADRAO". No cost is sent either, so the posting is about the balance alone. The reply
// goes back unchecked because the threaded tests count failures themselves.
Reply EntradaSimples(const Host& h, const std::string& id, double quantidade) {
  return h.Como(
      "orgA", "POST", "/api/produtos/add-movimento-estoque",
      json{{"inputMovimento",
            json::array({{{"produtoId", id}, {"tipo", "e"}, {"quantidade", quantidade}}})}});
}

// Falls back to "" when the reply has no message, so a comparison with the expected text fails
// with readable output.
std::string TextoDaRecusa(const Reply& r) { return Corpo(r).value("message", ""); }

// The sequence matters: the refusals run first and must leave the products as created, since the
// prices and the count asserted later start from those original values.
TEST_F(CloudhostNuvemTest, TheJointChangeOfASelectionWithItsRepricingAndAuditRecord) {
  host_ = Inicia("catalogo_conjunta.log");
  const Host& h = *host_;
  // The company's default margin of 40 % differs from the 20 % on sale that the request sends. If
  // the default were used, the juice would cost 11 × 1.4 / 0.82 = 18.78 and not the 16.77 asserted
  // below.
  ASSERT_EQ(
      h.Como("orgA", "POST", "/api/config",
             json{{"config", {{"nome", "EMPRESA A"}, {"vendas", {{"margemLucroPadrao", 40}}}}}})
          .status,
      200);
  // Two rates tell apart where a product's tax comes from: 18 % hangs on the category, 12 % on one
  // product directly.
  const std::string icms18 = CriaRegistro(h, "orgA", "/api/tributacoes/create", "tributacao",
                                          {{"nome", "ICMS 18"}, {"icmsAliquota", 18}});
  const std::string icms12 = CriaRegistro(h, "orgA", "/api/tributacoes/create", "tributacao",
                                          {{"nome", "ICMS 12"}, {"icmsAliquota", 12}});
  const std::string bebidas = CriaRegistro(h, "orgA", "/api/categorias", "categoria",
                                           {{"nome", "BEBIDAS"}, {"tributacaoId", icms18}});
  // Created as divisible, so that the later naoFracionavel has something to change; it has no tax
  // rule of its own and must get its rate from the category.
  const std::string comCategoria =
      NovoProduto(h, "orgA", {{"nome", "suco"}, {"precoCusto", 10}, {"isFracionavel", true}});
  // Has a last purchase price but no precoCusto, so its repricing has to start from that price.
  // Its own tax rule must win over the one of the category it is moved to.
  const std::string inativoComRegra = NovoProduto(h, "orgA",
                                                  {{"nome", "cha"},
                                                   {"situacao", "INATIVO"},
                                                   {"precoUltimaCompra", 20},
                                                   {"tributacaoId", icms12},
                                                   {"isFracionavel", true}});
  // Has a sale price and no cost of either kind, which is what puts it in produtosSemCusto.
  const std::string semCusto = NovoProduto(h, "orgA", {{"nome", "brinde"}, {"valorUnitario", 5}});
  const std::string daOutra = NovoProduto(h, "orgB", {{"nome", "suco b"}, {"precoCusto", 10}});
  // Gives the product a balance of 4, so that a joint change overwriting the stock would be
  // noticed.
  ASSERT_EQ(EntradaSimples(h, comCategoria, 4).status, 200);

  const std::string rota = "/api/produtos/alteracoes-conjuntas";
  // perms goes into the request as the caller's permissions; the validation cases use "admin" so
  // that the refusal comes from the body and not from access.
  struct Recusa {
    std::string caso;
    json pedido;
    std::string perms;
    int status;
    std::string mensagem;
  };
  // The two selection cases cover an empty id list and a body without any filter, which get the
  // same answer. The NCM and CEST cases name an existing product, so the short code is the one
  // thing wrong with them: "12.3" has three digits where seven are needed.
  const std::vector<Recusa> recusas = {
      {"no product selected",
       {{"filtro", {{"ids", json::array()}}}},
       "admin",
       400,
       "É necessário informar ao menos um produto selecionado."},
      {"no selection at all", json::object(), "admin", 400,
       "É necessário informar ao menos um produto selecionado."},
      {"without the permission",
       {{"filtro", {{"ids", {comCategoria}}}}},
       "estoque.produto.ver",
       403,
       "usuário não tem permissão para essa operação"},
      {"an NCM too short",
       {{"filtro", {{"ids", {comCategoria}}}}, {"ncm", "123"}},
       "admin",
       400,
       "O NCM deve ter 8 dígitos."},
      {"a CEST too short",
       {{"filtro", {{"ids", {comCategoria}}}}, {"cest", "12.3"}},
       "admin",
       400,
       "O CEST deve ter 7 dígitos."},
  };
  for (const auto& c : recusas) {
    Reply r = h.Como("orgA", "POST", rota, c.pedido, c.perms);
    EXPECT_EQ(r.status, c.status) << c.caso << ": " << r.body;
    EXPECT_EQ(TextoDaRecusa(r), c.mensagem) << c.caso;
  }
  // This product was named in the permission, NCM and CEST cases; an empty NCM shows that "123"
  // was refused before anything was stored.
  EXPECT_EQ(ProdutoLido(h, "orgA", comCategoria).value("ncm", ""), "")
      << "a refusal changes nothing";

  // Only unknown ids: an empty answer, nothing stored.
  Reply nenhum = h.Como("orgA", "POST", rota, json{{"filtro", {{"ids", {"nao-existe"}}}}});
  ASSERT_EQ(nenhum.status, 200) << nenhum.body;
  EXPECT_EQ(Corpo(nenhum).value("quantidadeAlterada", 0), 0);

  // Sends four ids, one of them organisation B's. The NCM goes in with dots and must be stored as
  // digits, and naoFracionavel is the negation of the stored isFracionavel.
  Reply r = h.Como("orgA", "POST", rota,
                   json{{"filtro", {{"ids", {comCategoria, inativoComRegra, semCusto, daOutra}}}},
                        {"unidade", "KG"},
                        {"categoria", {{"id", bebidas}, {"nome", "BEBIDAS"}}},
                        {"ncm", "2203.00.00"},
                        {"naoFracionavel", true},
                        {"reprecificacao",
                         {{"recalcularPrecos", true},
                          {"margemSobreVenda", 20},
                          {"reajusteCustoPercentual", 10}}}});
  ASSERT_EQ(r.status, 200) << r.body;
  const json resposta = Corpo(r);
  // Three of the four ids count: the foreign one is skipped without an error, while the product
  // without cost counts because its other fields do change.
  EXPECT_EQ(resposta["quantidadeAlterada"], 3) << resposta.dump();
  EXPECT_EQ(resposta["status"], "OK");
  EXPECT_EQ(resposta["produtosSemCusto"], json::array({"BRINDE"}));

  // Cost 10 + 10 % = 11, margin 20 % on sale = 25 % on cost: 13.75, with the
  // category's ICMS of 18 % inside the price.
  const json suco = ProdutoLido(h, "orgA", comCategoria);
  EXPECT_EQ(suco["un"], "KG");
  EXPECT_EQ(suco["ncm"], "22030000");
  EXPECT_EQ(suco["categoriaId"], bebidas);
  EXPECT_EQ(suco.value("isFracionavel", false), false) << suco.dump();
  // The margin is stored on cost although it was sent on sale: 20 / (100 - 20) = 25 %.
  EXPECT_EQ(suco["margemLucro"], 25);
  // The product was created with precoCusto alone, yet the adjusted cost lands in both cost
  // fields.
  EXPECT_EQ(suco["precoUltimaCompra"], 11);
  EXPECT_EQ(suco["precoCusto"], 11);
  // The tax is a share of the final price, so the price is divided and not increased by 18 %:
  // 13.75 / (1 - 0.18) = 16.768, rounded to 16.77.
  EXPECT_EQ(suco["valorUnitario"], 16.77);
  EXPECT_EQ(suco["estoques"]["PADRAO"]["quantidade"], 4) << "the balance stays";
  // An inactive product changes too, priced by its own rule (12 %):
  // 22 × 1.25 = 27.5, and the tax inside it 3.75.
  const json cha = ProdutoLido(h, "orgA", inativoComRegra);
  EXPECT_EQ(cha["situacao"], "INATIVO");
  // The 10 % adjustment applies to the last purchase price: 20 × 1.1 = 22.
  EXPECT_EQ(cha["precoUltimaCompra"], 22);
  // The same division with the product's own rate: 27.5 / 0.88 = 31.25. The category's 18 % would
  // give 33.54, although the product now belongs to that category.
  EXPECT_EQ(cha["valorUnitario"], 31.25);
  EXPECT_EQ(cha["categoriaId"], bebidas);
  const json brinde = ProdutoLido(h, "orgA", semCusto);
  EXPECT_EQ(brinde["valorUnitario"], 5) << "a product without cost keeps its prices";
  EXPECT_EQ(brinde["un"], "KG");
  // The other organisation's product, though its id was sent, is untouched.
  const json outra = ProdutoLido(h, "orgB", daOutra);
  EXPECT_EQ(outra["un"], "UN");
  EXPECT_EQ(outra.value("ncm", ""), "");

  // The audit record is written beside the answer.
  const std::string esperado =
      "Alterando 3 produtos selecionados. Campos: Unidade: KG, Categoria: BEBIDAS, NCM: 22030000, "
      "Fracionavel: Não, ";
  // Stays null until a matching record is found, so it serves both as the result and as the end
  // condition of the polling.
  json auditoria;
  // The record may turn up after the answer, hence the polling for up to 20 seconds. If it never
  // comes, the checks below would call value() on null, which throws and ends the test.
  EXPECT_TRUE(Eventually(
      [&] {
        Reply l = h.Como("orgA", "POST", "/api/audit/list", json::object());
        for (const auto& a : Corpo(l).value("auditList", json::array())) {
          if (a.value("description", "") == "AlteracoesConjuntas") auditoria = a;
        }
        return !auditoria.is_null();
      },
      std::chrono::seconds(20)));
  // The whole text is compared, including the separator at its end. It shows the normalised NCM
  // and turns naoFracionavel into "Fracionavel: Não"; the repricing is not mentioned in it.
  EXPECT_EQ(auditoria.value("detail", ""), esperado) << auditoria.dump();
  EXPECT_EQ(auditoria.value("origin", ""), "ProdutoService/AlteracoesConjuntas");
  EXPECT_EQ(auditoria.value("module", ""), "estoque/produto");
  EXPECT_EQ(auditoria.value("operation", ""), "AUDIT_OPERATION_UPDATE");
}

// The copy is compared field by field with a source in which every field the copy must drop has
// been filled, since an empty source field would prove nothing.
TEST_F(CloudhostNuvemTest, AProductsCopyAndTheAdditionalDataOfAList) {
  host_ = Inicia("catalogo_clone.log");
  const Host& h = *host_;
  const std::string bebidas =
      CriaRegistro(h, "orgA", "/api/categorias", "categoria", {{"nome", "BEBIDAS"}});
  const std::string acme =
      CriaRegistro(h, "orgA", "/api/fabricantes/create", "fabricante", {{"nome", "ACME"}});
  // Mixes what a copy keeps (category, prices, composition, grade) with what it must not take over
  // (barcode, reference, last purchase price, the insumo flag, shop texts). The grade row brings
  // its own id "g1", while the composition row has none.
  const std::string arroz = NovoProduto(
      h, "orgA",
      {{"nome", "arroz"},
       {"codigoProduto", "77"},
       {"codigoBarra", "7891234567895"},
       {"codigoReferencia", "REF1"},
       {"categoriaId", bebidas},
       {"categoriaNome", "BEBIDAS"},
       {"fabricanteId", acme},
       {"fabricanteNome", "ACME"},
       {"precoCusto", 4},
       {"valorUnitario", 7.5},
       {"precoUltimaCompra", 3.9},
       {"insumo", true},
       {"composto", true},
       {"composicao",
        json::array({{{"itemId", "farelo"}, {"quantidade", 2}, {"valorUnitario", 1}}})},
       {"grade", json::array({{{"id", "g1"}, {"color", "AZUL"}, {"size", "P"}, {"qtd", 1}}})},
       {"ecommerce", {{"featured", true}, {"shortDescription", "o melhor"}}}});
  ASSERT_EQ(EntradaSimples(h, arroz, 5).status, 200);
  // Read before cloning to learn the id the composition row was stored with, which the request did
  // not supply.
  const json original = ProdutoLido(h, "orgA", arroz);

  Reply r = h.Como("orgA", "POST", "/api/produtos/clone", json{{"id", arroz}});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string copia_id = Corpo(r)["produto"].value("id", "");
  ASSERT_FALSE(copia_id.empty());
  EXPECT_NE(copia_id, arroz);
  const json copia = ProdutoLido(h, "orgA", copia_id);
  EXPECT_EQ(copia["nome"], "ARROZ (CLONE)");
  EXPECT_EQ(copia["categoriaId"], bebidas);
  EXPECT_EQ(copia["valorUnitario"], 7.5);
  EXPECT_EQ(copia["precoCusto"], 4);
  // From here the checks use value() with a default, so a field left out of the reply counts the
  // same as an empty one.
  EXPECT_EQ(copia.value("codigoBarra", ""), "");
  EXPECT_EQ(copia.value("codigoReferencia", ""), "");
  EXPECT_EQ(copia.value("precoUltimaCompra", 0.0), 0);
  EXPECT_EQ(copia.value("insumo", false), false);
  // Five units were posted on the source; the copy starts with no stock entry at all, not with one
  // holding zero.
  EXPECT_TRUE(copia.value("estoques", json::object()).empty()) << copia.dump();
  EXPECT_EQ(copia.value("quantidadeEstoqueTotal", 0.0), 0);
  EXPECT_EQ(copia["ecommerce"].value("featured", false), false);
  EXPECT_EQ(copia["ecommerce"].value("shortDescription", ""), "");
  ASSERT_EQ(copia["composicao"].size(), 1u);
  EXPECT_EQ(copia["composicao"][0]["itemId"], "farelo");
  // Rows keep their content but get new ids, so that a row of the copy is never mistaken for one
  // of the source.
  EXPECT_NE(copia["composicao"][0]["id"], original["composicao"][0]["id"]);
  ASSERT_EQ(copia["grade"].size(), 1u);
  EXPECT_NE(copia["grade"][0]["id"], "g1");
  EXPECT_EQ(copia["grade"][0]["color"], "AZUL");
  EXPECT_EQ(ProdutoLido(h, "orgA", arroz)["estoques"]["PADRAO"]["quantidade"], 5);

  Reply sem_id = h.Como("orgA", "POST", "/api/produtos/clone", json::object());
  EXPECT_EQ(sem_id.status, 400);
  EXPECT_EQ(TextoDaRecusa(sem_id), "Id do produto não informado");
  // Organisation A asks for an id that does not exist, organisation B for one that exists in A.
  // Both get the same status and text, so B cannot tell that the product exists elsewhere.
  for (const std::string org : {"orgA", "orgB"}) {
    Reply ausente = h.Como(org, "POST", "/api/produtos/clone",
                           json{{"id", org == "orgA" ? "nao-existe" : arroz}});
    EXPECT_EQ(ausente.status, 404) << org;
    EXPECT_EQ(TextoDaRecusa(ausente), "Produto não encontrado") << org;
  }

  // Two products of one category, one without any.
  const std::string solto = NovoProduto(h, "orgA", {{"nome", "avulso"}});
  // Four ids go in and three entries come out, keyed by product id: the unknown one is left out
  // without failing the request.
  Reply dados = h.Como("orgA", "POST", "/api/produtos/additional-data",
                       json{{"productIds", {arroz, copia_id, solto, "nao-existe"}}});
  ASSERT_EQ(dados.status, 200) << dados.body;
  const json mapa = Corpo(dados)["additionalData"];
  EXPECT_EQ(mapa.size(), 3u) << mapa.dump();
  EXPECT_EQ(mapa[arroz]["productName"], "ARROZ");
  EXPECT_EQ(mapa[arroz]["categoryName"], "BEBIDAS");
  EXPECT_EQ(mapa[arroz]["manufacturerId"], acme);
  EXPECT_EQ(mapa[arroz]["manufacturerName"], "ACME");
  EXPECT_EQ(mapa[copia_id]["categoryId"], bebidas);
  // mapa is const, where [] on a missing key is undefined in nlohmann::json; value() also copes
  // with a product that has no category field.
  EXPECT_EQ(mapa[solto].value("categoryId", ""), "");
  EXPECT_EQ(mapa[solto]["productName"], "AVULSO");
  // Manufacturers and categories also come in batches, each organisation its
  // own.
  for (const std::string rota : {"/api/fabricantes", "/api/categorias"}) {
    // The reply keys are built from this singular: "fabricante" gives "fabricantes" for the batch
    // and "fabricanteList" for the list.
    const std::string campo = rota == "/api/fabricantes" ? "fabricante" : "categoria";
    Reply lote = h.Como("orgB", "POST", rota + ":batchCreate",
                        json{{"requests", json::array({{{campo, {{"nome", "LOTE UM"}}}},
                                                       {{campo, {{"nome", "LOTE DOIS"}}}}})}});
    ASSERT_EQ(lote.status, 200) << rota << ": " << lote.body;
    const json criados = Corpo(lote)[campo + "s"];
    ASSERT_EQ(criados.size(), 2u) << lote.body;
    EXPECT_FALSE(criados[1].value("id", "").empty());
    Reply b = h.Como("orgB", "POST", rota + "/list", json::object());
    EXPECT_EQ(Corpo(b)[campo + "List"].size(), 2u) << b.body;
    Reply a = h.Como("orgA", "POST", rota + "/list", json::object());
    // Organisation A still has just the one manufacturer and the one category created at the start
    // of this test.
    EXPECT_EQ(Corpo(a)[campo + "List"].size(), 1u) << a.body;
  }
  // A request without ids is answered with an empty map and not refused, unlike a joint change
  // without a selection.
  Reply vazio = h.Como("orgA", "POST", "/api/produtos/additional-data", json::object());
  ASSERT_EQ(vazio.status, 200);
  EXPECT_TRUE(Corpo(vazio).value("additionalData", json::object()).empty());
}

TEST_F(CloudhostNuvemTest, AProductsMediaAndTheCataloguePhoto) {
  // The photo setting names a file of barcodes; this one holds the barcode of the product created
  // below.
  const std::string codigos = dir_.Write("fotos.txt", "7891234567895\n");
  host_ = Inicia("catalogo_midias.log", {},
                 {{"PRODUTOS_FOTOS_CATALOGO_BASE", "http://127.0.0.1:9/fotos_produtos/"},
                  {"PRODUTOS_FOTOS_CATALOGO_CODIGOS", codigos}});
  const Host& h = *host_;
  const std::string id =
      NovoProduto(h, "orgA", {{"nome", "cafe"}, {"codigoBarra", "7891234567895"}});
  ASSERT_EQ(EntradaSimples(h, id, 3).status, 200);
  // The address expected is the configured base, the barcode and ".jpg". It is compared as text,
  // so no server has to answer there.
  const std::string foto = "http://127.0.0.1:9/fotos_produtos/7891234567895.jpg";
  EXPECT_EQ(ProdutoLido(h, "orgA", id)["primaryMedia"]["url"], foto);
  const std::string base = "/api/produtos/" + id + "/media";

  // The address tests several rules at once: surrounding blanks are cut, the letter case, query
  // and fragment stay in the stored address, and the extension is taken from the path and put in
  // lower case, ".JPG" before "?x=1" becoming ".jpg".
  Reply primeira = h.Como("orgA", "POST", base,
                          json{{"media", {{"url", " https://cdn.loja/img/foto.JPG?x=1#top "}}}});
  ASSERT_EQ(primeira.status, 200) << primeira.body;
  json p = Corpo(primeira)["produto"];
  ASSERT_EQ(p["media"].size(), 1u);
  const std::string m1 = p["media"][0].value("id", "");
  EXPECT_FALSE(m1.empty());
  EXPECT_EQ(p["media"][0]["fileExtension"], ".jpg");
  EXPECT_EQ(p["media"][0]["mediaType"], "PRODUCT_MEDIA_TYPE_IMAGE");
  EXPECT_EQ(p["media"][0]["url"], "https://cdn.loja/img/foto.JPG?x=1#top");
  EXPECT_EQ(p["primaryMedia"]["id"], m1) << "the first medium is the primary one";

  // No type is sent: the video type has to follow from the extension, whatever its case. The
  // medium is appended at index 1 and the first stays primary.
  Reply video =
      h.Como("orgA", "POST", base, json{{"media", {{"url", "https://cdn.loja/clip.MP4"}}}});
  ASSERT_EQ(video.status, 200) << video.body;
  p = Corpo(video)["produto"];
  ASSERT_EQ(p["media"].size(), 2u);
  const std::string m2 = p["media"][1].value("id", "");
  EXPECT_EQ(p["media"][1]["mediaType"], "PRODUCT_MEDIA_TYPE_VIDEO");
  EXPECT_EQ(p["media"][1]["fileExtension"], ".mp4");
  EXPECT_EQ(p["primaryMedia"]["id"], m1);

  // Two uploads: one known by the file manager's id, one by its storage id.
  const std::string arquivo =
      CriaRegistro(h, "orgA", "/api/filemanager", "file", {{"name", "foto um"}});
  // The returned id is the file record's own, not "armazenado-42"; the two differ on purpose, as
  // the medium below refers to the file by the latter.
  const std::string guardado = CriaRegistro(h, "orgA", "/api/filemanager", "file",
                                            {{"name", "foto dois"}, {"fileId", "armazenado-42"}});
  // The address ends in an id and carries no usable extension, so it is sent apart; "PNG" must be
  // stored as ".png", in lower case and with its dot.
  Reply upload = h.Como("orgA", "POST", base,
                        json{{"media",
                              {{"url", "/api/filemanager/download?id=" + arquivo},
                               {"fileId", arquivo},
                               {"fileExtension", "PNG"}}}});
  ASSERT_EQ(upload.status, 200) << upload.body;
  EXPECT_EQ(Corpo(upload)["produto"]["media"][2]["fileExtension"], ".png");
  const std::string m3 = Corpo(upload)["produto"]["media"][2].value("id", "");
  Reply upload2 =
      h.Como("orgA", "POST", base,
             json{{"media", {{"url", "/arquivos/armazenado-42"}, {"fileId", "armazenado-42"}}}});
  ASSERT_EQ(upload2.status, 200) << upload2.body;
  const std::string m4 = Corpo(upload2)["produto"]["media"][3].value("id", "");

  struct Recusa {
    std::string caso, metodo, alvo;
    json corpo;
    int status;
    std::string mensagem;
  };
  // The DELETE cases pass nullptr, which becomes a JSON null in corpo. The last one uses a medium
  // id that does exist, so the unknown product alone must cause the refusal.
  const std::vector<Recusa> recusas = {
      {"add without an address", "POST", base, json{{"media", {{"url", "  "}}}}, 400,
       "Não foi detectada nenhuma mídia válida"},
      {"add to an unknown product", "POST", "/api/produtos/nao-existe/media",
       json{{"media", {{"url", "https://x/y.png"}}}}, 404, "Produto não encontrado"},
      {"change an unknown medium", "PUT", base + "/nao-existe",
       json{{"media", {{"url", "https://x/y.png"}}}}, 404, "Mídia não encontrada"},
      {"remove an unknown medium", "DELETE", base + "/nao-existe", nullptr, 404,
       "Mídia não encontrada"},
      {"remove from an unknown product", "DELETE", "/api/produtos/nao-existe/media/" + m1, nullptr,
       404, "Produto não encontrado"},
  };
  for (const auto& c : recusas) {
    Reply r = h.Como("orgA", c.metodo, c.alvo, c.corpo);
    EXPECT_EQ(r.status, c.status) << c.caso << ": " << r.body;
    EXPECT_EQ(TextoDaRecusa(r), c.mensagem) << c.caso;
  }
  // The other organisation does not reach the product.
  EXPECT_EQ(h.Como("orgB", "POST", base, json{{"media", {{"url", "https://x/y.png"}}}}).status,
            404);

  // A change without an address gives the product back as it is.
  Reply igual = h.Como("orgA", "PUT", base + "/" + m2, json{{"media", {{"url", ""}}}});
  ASSERT_EQ(igual.status, 200) << igual.body;
  EXPECT_EQ(Corpo(igual)["produto"]["media"][1]["url"], "https://cdn.loja/clip.MP4");
  // A new address makes the type and extension be worked out again: the former video becomes an
  // image because of ".webp". The display name is trimmed.
  Reply mudada =
      h.Como("orgA", "PUT", base + "/" + m2,
             json{{"media", {{"url", "https://cdn.loja/capa.webp"}, {"displayName", " Capa "}}}});
  ASSERT_EQ(mudada.status, 200) << mudada.body;
  p = Corpo(mudada)["produto"];
  EXPECT_EQ(p["media"][1]["fileExtension"], ".webp");
  EXPECT_EQ(p["media"][1]["mediaType"], "PRODUCT_MEDIA_TYPE_IMAGE");
  EXPECT_EQ(p["media"][1]["displayName"], "Capa");

  // Removing the first: the next is the primary one; an outside link calls
  // no file manager.
  ASSERT_EQ(h.Como("orgA", "DELETE", base + "/" + m1).status, 200);
  p = ProdutoLido(h, "orgA", id);
  EXPECT_EQ(p["primaryMedia"]["id"], m2);
  // Uploads take their stored files with them.
  ASSERT_EQ(h.Como("orgA", "DELETE", base + "/" + m3).status, 200);
  EXPECT_EQ(h.Como("orgA", "GET", "/api/filemanager/" + arquivo).status, 404);
  ASSERT_EQ(h.Como("orgA", "DELETE", base + "/" + m4).status, 200);
  // Looked up by the record's own id, although the medium knew the file by its storage id: the
  // removal has to resolve both kinds of reference.
  EXPECT_EQ(h.Como("orgA", "GET", "/api/filemanager/" + guardado).status, 404);
  Reply ultima = h.Como("orgA", "DELETE", base + "/" + m2);
  ASSERT_EQ(ultima.status, 200) << ultima.body;
  EXPECT_TRUE(Corpo(ultima)["produto"].value("media", json::array()).empty());
  // The reply to the removal has no photo address, while the GET that follows does: the photo is
  // filled in when the product is read.
  EXPECT_EQ(Corpo(ultima)["produto"]["primaryMedia"].value("url", ""), "");
  // Without media the catalogue photo shows again, never stored; the
  // balance is as the posting left it.
  p = ProdutoLido(h, "orgA", id);
  EXPECT_EQ(p["primaryMedia"]["url"], foto);
  EXPECT_EQ(p["estoques"]["PADRAO"]["quantidade"], 3);
}

// Uses the same name and barcode as the media test, so the missing settings are what makes the
// difference.
TEST_F(CloudhostNuvemTest, NoCataloguePhotoWithoutTheSettings) {
  host_ = Inicia("catalogo_sem_fotos.log");
  const std::string id =
      NovoProduto(*host_, "orgA", {{"nome", "cafe"}, {"codigoBarra", "7891234567895"}});
  const json p = ProdutoLido(*host_, "orgA", id);
  // contains() has to come first, since p is const and [] may not be used there on a missing key.
  EXPECT_FALSE(p.contains("primaryMedia") && p["primaryMedia"].contains("url")) << p.dump();
}

// Catalogue writes read products without a lock: postings that commit
// meanwhile keep every unit they moved.
TEST_F(CloudhostNuvemTest, JointChangesAndMediaBesidePostingsKeepEveryBalance) {
  host_ = Inicia("catalogo_concorrencia.log");
  const Host& h = *host_;
  // Both products have a cost, so every joint change below recalculates and writes prices.
  const std::string pai = NovoProduto(h, "orgA", {{"nome", "camiseta"}, {"precoCusto", 10}});
  const std::string outro = NovoProduto(h, "orgA", {{"nome", "bone"}, {"precoCusto", 5}});
  constexpr int kEntradas = 12;
  // Shared by all threads, hence atomic. Failures are counted because a fatal assertion inside a
  // lambda would leave just that lambda.
  std::atomic<int> falhas{0};
  std::vector<std::thread> fios;
  for (int t = 0; t < 3; ++t) {
    // t is captured by value because the loop goes on changing it; everything else is captured by
    // reference and must outlive the threads, which the join below ensures.
    fios.emplace_back([&, t] {
      for (int i = 0; i < kEntradas / 3; ++i) {
        if (EntradaSimples(h, t % 2 == 0 ? pai : outro, 1).status != 200) ++falhas;
      }
    });
  }
  fios.emplace_back([&] {
    for (int i = 0; i < 6; ++i) {
      Reply r =
          h.Como("orgA", "POST", "/api/produtos/alteracoes-conjuntas",
                 json{{"filtro", {{"ids", {pai, outro}}}},
                      {"reprecificacao", {{"recalcularPrecos", true}, {"margemLucro", 10 + i}}}});
      if (r.status != 200) ++falhas;
    }
  });
  fios.emplace_back([&] {
    for (int i = 0; i < 6; ++i) {
      Reply r =
          h.Como("orgA", "POST", "/api/produtos/" + pai + "/media",
                 json{{"media", {{"url", "https://cdn.loja/f" + std::to_string(i) + ".png"}}}});
      if (r.status != 200) ++falhas;
    }
  });
  // All threads must end before the balances are read and before the variables they refer to go
  // out of scope.
  for (auto& f : fios) f.join();
  EXPECT_EQ(falhas, 0);
  // Threads 0 and 2 post on the first product, thread 1 on the other.
  const json a = ProdutoLido(h, "orgA", pai);
  const json b = ProdutoLido(h, "orgA", outro);
  // Three threads post four units each: 2 × 12 / 3 = 8 here and 12 / 3 = 4 on the other product. A
  // catalogue write that stored a balance read earlier would leave less.
  EXPECT_EQ(a["estoques"]["PADRAO"]["quantidade"], 2 * kEntradas / 3) << a.dump();
  EXPECT_EQ(b["estoques"]["PADRAO"]["quantidade"], kEntradas / 3) << b.dump();
}

// Media writes and joint changes read the product under its record lock:
// media added at once are all kept, beside joint changes that land as well;
// a joint change that would store a product the catalogue refuses stores
// none of the selection.
TEST_F(CloudhostNuvemTest, MediaAndJointChangesAtOnceKeepEachOtherAndAreValidated) {
  host_ = Inicia("catalogo_travas.log");
  const Host& h = *host_;
  const std::string id = NovoProduto(h, "orgA", {{"nome", "camiseta"}, {"valorUnitario", 30}});
  const std::string outro = NovoProduto(h, "orgA", {{"nome", "bone"}, {"valorUnitario", 20}});
  // Within the ten outside media a product may hold.
  constexpr int kFios = 3, kPorFio = 3;
  std::atomic<int> falhas{0};
  std::vector<std::thread> fios;
  for (int f = 0; f < kFios; ++f) {
    fios.emplace_back([&, f] {
      for (int i = 0; i < kPorFio; ++i) {
        Reply r = h.Como("orgA", "POST", "/api/produtos/" + id + "/media",
                         json{{"media",
                               {{"url", "https://cdn.loja/f" + std::to_string(f) + "-" +
                                            std::to_string(i) + ".png"}}}});
        if (r.status != 200) {
          ++falhas;
          ADD_FAILURE() << r.body;
        }
      }
    });
  }
  // The same unit is sent in each round, so the final state does not depend on how the threads
  // interleave.
  fios.emplace_back([&] {
    for (int i = 0; i < kPorFio; ++i) {
      Reply r = h.Como("orgA", "POST", "/api/produtos/alteracoes-conjuntas",
                       json{{"filtro", {{"ids", {id, outro}}}}, {"unidade", "CX"}});
      if (r.status != 200) {
        ++falhas;
        ADD_FAILURE() << r.body;
      }
    }
  });
  for (auto& f : fios) f.join();
  EXPECT_EQ(falhas, 0);
  const json p = ProdutoLido(h, "orgA", id);
  // Nine media must be there; two writers starting from the same list would lose one of them.
  EXPECT_EQ(p.value("media", json::array()).size(), static_cast<size_t>(kFios * kPorFio))
      << p.dump();
  EXPECT_EQ(p["un"], "CX");
  EXPECT_EQ(ProdutoLido(h, "orgA", outro)["un"], "CX");

  // texto is a fragment of the message, since a refusal may carry more text around it.
  struct Recusa {
    std::string caso;
    json mudanca;
    std::string texto;
  };
  for (const auto& c : std::vector<Recusa>{
           {"situação que não existe",
            {{"situacao", "PARADO"}},
            "Situação precisa ser ATIVO ou INATIVO"},
           {"unidade longa demais", {{"unidade", "UNIDADEMUITOLONGA"}}, "UN(Unidade)"},
           {"fabricante sem id válido",
            {{"fabricante", {{"id", "x"}, {"nome", "FABRICA"}}}},
            "Fabricante Id"}}) {
    SCOPED_TRACE(c.caso);
    json pedido = c.mudanca;
    // The filter is added to a copy of the case, so every case selects the same two products and
    // differs in the faulty field alone.
    pedido["filtro"] = {{"ids", {id, outro}}};
    Reply r = h.Como("orgA", "POST", "/api/produtos/alteracoes-conjuntas", pedido);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_NE(TextoDaRecusa(r).find(c.texto), std::string::npos) << r.body;
    // Both products are read again after each refusal: if the change were stored product by
    // product, the first could already carry the faulty value.
    for (const auto& pid : {id, outro}) {
      const json lido = ProdutoLido(h, "orgA", pid);
      EXPECT_EQ(lido["situacao"], "ATIVO") << lido.dump();
      EXPECT_EQ(lido["un"], "CX") << lido.dump();
      EXPECT_EQ(lido.value("fabricanteId", ""), "") << lido.dump();
    }
  }
}

}  // namespace
}  // namespace dv::testing
