// The product catalogue over HTTP on the cloud test host with --postgres: a
// product is stored normalised whatever the screen sent, read back with its
// computed stock list and total, and a faulty one is refused with every
// message at once.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/e2e/cloudhost_notas.h"
#include "tests/support/comum.h"

namespace dv::testing {
namespace {

using json = nlohmann::json;
using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using pdv::testing::Reply;

// A failed read is recorded and the test goes on; the read goes through the HTTP route, so the
// computed fields are included.
json Produto(const Host& h, const std::string& org, const std::string& id) {
  Reply r = h.Como(org, "GET", "/api/produtos/" + id);
  EXPECT_EQ(r.status, 200) << r.body;
  return Corpo(r)["produto"];
}

TEST_F(CloudhostNuvemTest, ProductsAreStoredNormalisedAndReadWithTheirComputedFields) {
  host_ = Inicia("catalogo.log");
  const Host& h = *host_;
  // Nearly every field is sent in a form that must not be stored as it is: blanks, quotes,
  // accents, leading zeros, punctuation in codes, and a stock total that is not the caller's to
  // set.
  Reply criado = h.Como(
      "orgA", "POST", "/api/produtos",
      json{{"produto",
            {{"nome", "  arroz   'tio' joão "},
             {"codigoProduto", " 00123 "},
             {"codigoReferencia", "ab 1"},
             {"ncm", "2203.00.00"},
             {"codigoBarra", "789 1234-5"},
             {"valorUnitario", 10},
             {"quantidadeEstoqueTotal", 99},
             {"localizacoes", json::array({{{"localizacao", "a1"}},
                                           {{"estoqueNome", "loja"}, {"localizacao", "b2"}},
                                           {{"estoqueNome", "padrao"}, {"localizacao", ""}}})},
             {"composicao", json::array({{{"itemId", "x"},
                                          {"nome", "FARINHA"},
                                          {"quantidade", 3},
                                          {"valorUnitario", 0.335}}})}}}});
  ASSERT_EQ(criado.status, 200) << criado.body;
  const std::string id = Corpo(criado)["produto"].value("id", "");
  ASSERT_FALSE(id.empty());

  json p = Produto(h, "orgA", id);
  // Blanks at the ends go, inner runs shrink to one, quotes are dropped, accents are removed and
  // the rest is in capitals.
  EXPECT_EQ(p["nome"], "ARROZ TIO JOAO");
  EXPECT_EQ(p["situacao"], "ATIVO");
  EXPECT_EQ(p["un"], "UN");
  // Blanks and leading zeros are removed, " 00123 " becoming "123"; the slug below is built with
  // this shortened code.
  EXPECT_EQ(p["codigoProduto"], "123");
  EXPECT_EQ(p["codigoReferencia"], "AB 1");
  EXPECT_EQ(p["codes"], json::array({"AB 1"}));
  EXPECT_EQ(p["ncm"], "22030000");
  EXPECT_EQ(p["codigoBarra"], "78912345");
  EXPECT_EQ(p["ecommerce"]["slug"], "arroz-tio-joao-123");
  // Of the three locations one remains: the first names no stock and the third has an empty
  // location.
  ASSERT_EQ(p["localizacoes"].size(), 1u) << p.dump();
  EXPECT_EQ(p["localizacoes"][0]["estoqueNome"], "LOJA");
  EXPECT_EQ(p["localizacoes"][0]["localizacao"], "B2");
  ASSERT_EQ(p["composicao"].size(), 1u);
  EXPECT_FALSE(p["composicao"][0].value("id", "").empty());
  // 3 × 0.335 = 1.005, which must round up to 1.01; cutting after two places would give 1.00.
  EXPECT_EQ(p["composicao"][0]["total"], 1.01);
  // The request carries no user name, so this comes from the caller's identity.
  EXPECT_EQ(p["userName"], "Ana Lima");
  // Computed on reading, never taken from input.
  EXPECT_EQ(p.value("quantidadeEstoqueTotal", 0.0), 0);
  // With nothing posted yet the list still holds one entry for the default stock.
  ASSERT_EQ(p["estoquesList"].size(), 1u);
  EXPECT_EQ(p["estoquesList"][0]["estoqueNome"], "PADRAO");

  // An update goes through the same parser; a posting shows in the total.
  Reply mudado = h.Como("orgA", "PUT", "/api/produtos",
                        json{{"id", id},
                             {"produto", {{"nome", "feijão  preto"}}},
                             {"updateMask", {{"paths", json::array({"nome"})}}}});
  ASSERT_EQ(mudado.status, 200) << mudado.body;
  // The entry without a stock name goes to the default stock, the other to "DEPOSITO". The total
  // must add both, 2 + 1 = 3, and the stock list grows to two entries.
  Reply entrada = h.Como(
      "orgA", "POST", "/api/produtos/add-movimento-estoque",
      json{{"inputMovimento", json::array({{{"produtoId", id}, {"tipo", "e"}, {"quantidade", 2}},
                                           {{"produtoId", id},
                                            {"tipo", "e"},
                                            {"quantidade", 1},
                                            {"estoqueNome", "DEPOSITO"}}})}});
  ASSERT_EQ(entrada.status, 200) << entrada.body;
  p = Produto(h, "orgA", id);
  EXPECT_EQ(p["nome"], "FEIJAO PRETO");
  EXPECT_EQ(p["codigoProduto"], "123");
  EXPECT_EQ(p["quantidadeEstoqueTotal"], 3);
  EXPECT_EQ(p["estoquesList"].size(), 2u);

  Reply lista = h.Como("orgA", "POST", "/api/produtos/list", json::object());
  ASSERT_EQ(lista.status, 200) << lista.body;
  ASSERT_EQ(Corpo(lista)["produtoList"].size(), 1u) << lista.body;
  // The list route has to compute the total as well, not just the route for a single product.
  EXPECT_EQ(Corpo(lista)["produtoList"][0]["quantidadeEstoqueTotal"], 3);

  // The other organisation sees nothing of it.
  EXPECT_EQ(h.Como("orgB", "GET", "/api/produtos/" + id).status, 404);
}

TEST_F(CloudhostNuvemTest, AFaultyProductIsRefusedWithEveryMessageAtOnce) {
  host_ = Inicia("catalogo_erros.log");
  const Host& h = *host_;
  // Each fault is small enough to test its limit: a unit of 11 characters, a credit price of 9.99
  // below the cash price of 10, a minimum of 5 above a maximum of 4. Batch and serial control are
  // each valid alone and refused together.
  Reply r = h.Como("orgA", "POST", "/api/produtos",
                   json{{"produto",
                         {{"nome", "CAIXA"},
                          {"situacao", "PARADO"},
                          {"un", "ABCDEFGHIJK"},
                          {"valorUnitario", 10},
                          {"precoVendaAprazo", 9.99},
                          {"hasBatchControl", true},
                          {"hasSerialControl", true},
                          {"quantidadeMinima", 5},
                          {"quantidadeMaxima", 4},
                          {"listaPortaria344", "Z9"},
                          {"dadosFiscais", {{"icmsOrigem", "9"}}}}}});
  ASSERT_EQ(r.status, 400) << r.body;
  const std::string mensagem = Corpo(r).value("message", "");
  // Fragments are searched for one by one, so the order of the messages does not matter, and a
  // nonfatal check reports all the missing ones in one run.
  for (const char* trecho : {
           "Situação precisa ser ATIVO ou INATIVO.",
           "UN(Unidade)",
           "Preco a prazo",
           "Produto não pode ter controle de lote e número de série ao mesmo tempo",
           "Quantidade mínima não pode ser maior que a quantidade máxima",
           "Lista da Portaria 344 inválida: Z9.",
           "Origem da mercadoria",
       }) {
    EXPECT_NE(mensagem.find(trecho), std::string::npos) << trecho << "\n" << mensagem;
  }
  // Nothing was stored.
  Reply lista = h.Como("orgA", "POST", "/api/produtos/list", json::object());
  ASSERT_EQ(lista.status, 200) << lista.body;
  EXPECT_TRUE(Corpo(lista).value("produtoList", json::array()).empty()) << lista.body;

  // A vehicle is checked by its own rules: a bad plate is its only fault.
  Reply veiculo = h.Como("orgA", "POST", "/api/produtos",
                         json{{"produto",
                               {{"produtoEspecifico", " Vehicle "},
                                {"fabricanteId", std::string(27, 'f')},
                                {"precoCusto", -1},
                                {"vehicle",
                                 {{"make", "fiat"},
                                  {"model", "uno"},
                                  {"licensePlate", "ABC12D3"},
                                  {"type", "TYPE_COMPACT"},
                                  {"fuelType", "FUEL_TYPE_GASOLINE"},
                                  {"year", 2020},
                                  {"seats", 5},
                                  {"doors", 4}}}}}});
  ASSERT_EQ(veiculo.status, 400) << veiculo.body;
  const std::string so_placa = Corpo(veiculo).value("message", "");
  EXPECT_NE(so_placa.find("Placa do veículo inválida"), std::string::npos) << so_placa;
  // The absence of the cost message shows that the ordinary product checks were not applied to the
  // vehicle.
  EXPECT_EQ(so_placa.find("Preco Custo"), std::string::npos) << so_placa;
}

// Creates a sheet with a single ingredient and sends no cost: the tests expect it to come from the
// composition, quantity × valor. The returned id can be the ingredient of the next sheet, which is
// how the chain is built.
std::string Ficha(const Host& h, const std::string& nome, const std::string& insumo,
                  double quantidade, double valor) {
  Reply r = h.Como("orgA", "POST", "/api/produtos",
                   json{{"produto",
                         {{"nome", nome},
                          {"composto", true},
                          {"composicaoFixa", true},
                          {"composicao", json::array({{{"itemId", insumo},
                                                       {"nome", "INSUMO"},
                                                       {"quantidade", quantidade},
                                                       {"valorUnitario", valor}}})}}}});
  EXPECT_EQ(r.status, 200) << r.body;
  return Corpo(r)["produto"].value("id", "");
}

// An entry of one unit that also sets the product's cost, because atualizaCusto is true. It stands
// for a purchase in the test below, both for the ingredient and for a sheet.
Reply EntradaComCusto(const Host& h, const std::string& id, double custo) {
  return h.Como("orgA", "POST", "/api/produtos/add-movimento-estoque",
                json{{"inputMovimento", json::array({{{"produtoId", id},
                                                      {"tipo", "e"},
                                                      {"quantidade", 1},
                                                      {"valorUnitario", custo},
                                                      {"atualizaCusto", true}}})}});
}

// A new cost of an ingredient reaches the sheets that use it three levels
// deep, never a fourth, and a cost a purchase set stays.
TEST_F(CloudhostNuvemTest, AnIngredientsNewCostRepricesTheSheetsThreeLevelsDeep) {
  host_ = Inicia("catalogo_fichas.log");
  const Host& h = *host_;
  // The propagation is a setting of the company and has to be on before the ingredient's cost
  // changes.
  ASSERT_EQ(
      h.Como("orgA", "POST", "/api/config",
             json{{"config",
                   {{"nome", "EMPRESA A"}, {"vendas", {{"propagaCustoFichaTecnica", true}}}}}})
          .status,
      200);
  Reply insumo = h.Como("orgA", "POST", "/api/produtos",
                        json{{"produto", {{"nome", "farinha"}, {"precoCusto", 10}}}});
  ASSERT_EQ(insumo.status, 200) << insumo.body;
  const std::string i = Corpo(insumo)["produto"].value("id", "");
  // A chain in which each sheet uses the one before: a takes two units of flour at 10, and b, c
  // and d take one unit of the previous sheet at 20. Every one of them therefore starts at a cost
  // of 20.
  const std::string a = Ficha(h, "massa", i, 2, 10);
  const std::string b = Ficha(h, "pao", a, 1, 20);
  const std::string c = Ficha(h, "sanduiche", b, 1, 20);
  const std::string d = Ficha(h, "combo", c, 1, 20);
  // Uses the flour directly, so it is within reach of the propagation; what must protect its cost
  // is the purchase posted next.
  const std::string comprado = Ficha(h, "biscoito", i, 1, 10);
  for (const auto& id : {a, b, c, d}) {
    EXPECT_EQ(Produto(h, "orgA", id)["precoCusto"], 20) << id;
  }
  // Has to come before the flour's new cost: the purchase moves this sheet's cost from 10 to 15,
  // away from the value of its composition.
  ASSERT_EQ(EntradaComCusto(h, comprado, 15).status, 200);
  EXPECT_EQ(Produto(h, "orgA", comprado)["precoCusto"], 15);

  // The flour goes from 10 to 12, so the first sheet becomes 2 × 12 = 24, and the second and
  // third, using one unit each, follow with 24.
  Reply r = EntradaComCusto(h, i, 12);
  ASSERT_EQ(r.status, 200) << r.body;
  for (const auto& id : {a, b, c}) {
    const json p = Produto(h, "orgA", id);
    EXPECT_EQ(p["precoCusto"], 24) << p.dump();
    EXPECT_EQ(p["custoMedio"], 24) << p.dump();
    EXPECT_EQ(p["precoComposicao"], 24) << p.dump();
  }
  const json quarto = Produto(h, "orgA", d);
  EXPECT_EQ(quarto["precoCusto"], 20) << quarto.dump();
  // The fourth sheet is not just spared a new cost: the ingredient price inside its composition
  // also stays at 20, though the third sheet now costs 24.
  EXPECT_EQ(quarto["composicao"][0]["valorUnitario"], 20);
  const json biscoito = Produto(h, "orgA", comprado);
  // The two values part here: the composition follows the flour to 1 × 12 = 12, while the cost
  // remains the 15 of the purchase.
  EXPECT_EQ(biscoito["precoComposicao"], 12) << biscoito.dump();
  EXPECT_EQ(biscoito["precoCusto"], 15) << biscoito.dump();
  // The sheets kept the balances the postings left.
  EXPECT_EQ(biscoito["estoques"]["PADRAO"]["quantidade"], 1) << biscoito.dump();
}

// The product list selects by its request's own fields, as the stock
// reports and the incoming notes' linking ask: codes and barcodes, the
// creation time, the quantity in stock, the category, the cash price, the
// balance criteria and the hidden variations; organisation B's products
// never come.
TEST_F(CloudhostNuvemTest, TheProductListSelectsByItsRequestFieldsOnPostgres) {
  host_ = Inicia("catalogo_lista.log");
  const Host& h = *host_;
  auto novo = [&](const std::string& org, const json& produto) {
    Reply r = h.Como(org, "POST", "/api/produtos", json{{"produto", produto}});
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r)["produto"].value("id", "");
  };
  // The origin is sent just when there is one. "NF de Entrada" is what makes a movement count for
  // the incoming note criteria.
  auto posta = [&](const std::string& id, const char* tipo, double q, const std::string& origem) {
    json m = {{"produtoId", id}, {"tipo", tipo}, {"quantidade", q}};
    if (!origem.empty()) m["origem"] = origem;
    Reply r = h.Como("orgA", "POST", "/api/produtos/add-movimento-estoque",
                     json{{"inputMovimento", json::array({m})}});
    EXPECT_EQ(r.status, 200) << r.body;
  };
  const std::string categoria = "2categoria0000000000000001";
  novo("orgA", {{"nome", "arroz"},
                {"codigoProduto", "100"},
                {"codigoBarra", "7891000100103"},
                {"valorUnitario", 10},
                {"categoriaId", categoria},
                {"categoriaNome", "GRAOS"}});
  novo("orgA", {{"nome", "feijao"}, {"codigoProduto", "200"}, {"valorUnitario", 50}});
  novo("orgA", {{"nome", "sal"}, {"codigoBarra", "7891000300305"}, {"valorUnitario", 3}});
  // Has no movements, and a price of 30 that would pass the cash price filter; it must stay out of
  // every list that does not ask for variations.
  novo("orgA", {{"nome", "camiseta p"},
                {"valorUnitario", 30},
                {"variation",
                 {{"templateId", "tpl1"},
                  {"isVariationChild", true},
                  {"hiddenFromProductSearch", true},
                  {"variationKey", "P"}}}});
  // Created after a second has passed: the ones before are older.
  absl::SleepFor(absl::Milliseconds(1500));
  // The format drops the fraction of the second, so the mark can lie up to one second in the past.
  // The 1.5 seconds waited before keep the earlier products older even then, and the 1.1 seconds
  // after put the next product in a later second.
  const std::string depois =
      absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", absl::Now(), absl::UTCTimeZone());
  absl::SleepFor(absl::Milliseconds(1100));
  const std::string acucar = novo("orgA", {{"nome", "acucar"}, {"valorUnitario", 5}});
  // Shares its code and price with organisation A's rice but not its name, so a leak between the
  // organisations would show up in the sets compared.
  novo("orgB", {{"nome", "arroz de b"}, {"codigoProduto", "100"}, {"valorUnitario", 10}});
  std::map<std::string, std::string> ids;
  Reply todos = h.Como("orgA", "POST", "/api/produtos/list",
                       json{{"includeVariationChildren", true}, {"filter", {{"limit", 100}}}});
  ASSERT_EQ(todos.status, 200) << todos.body;
  const json lidos = Corpo(todos);
  // Keyed by the stored name, which is in capitals whatever was sent.
  for (const auto& p : lidos["produtoList"]) ids[p["nome"]] = p["id"];
  // The postings below look ids up by name; stopping here keeps them from being sent with an empty
  // id. Five is organisation A's whole catalogue, the hidden variation included.
  ASSERT_EQ(ids.size(), 5u) << todos.body;
  // The balances become 5 for the rice, -3 for the beans and 2 - 2 = 0 for the sugar, which thus
  // has movements but no stock. The salt is never moved.
  posta(ids["ARROZ"], "e", 5, "");
  posta(ids["FEIJAO"], "s", 3, "");
  posta(acucar, "e", 2, "NF de Entrada");
  posta(acucar, "s", 2, "");

  struct Caso {
    std::string nome;
    json pedido;
    std::set<std::string> produtos;
  };
  const std::set<std::string> visiveis = {"ARROZ", "FEIJAO", "SAL", "ACUCAR"};
  // Some boundaries are deliberate: a code and a barcode together widen the result instead of
  // narrowing it, the cash price limit of 10 includes the rice at exactly 10, out of stock covers
  // negative balances as well as zero, and the salt without movements counts as having no incoming
  // note.
  const std::vector<Caso> casos = {
      {"sem critério", json::object(), visiveis},
      {"com as variações escondidas",
       {{"includeVariationChildren", true}},
       {"ARROZ", "FEIJAO", "SAL", "ACUCAR", "CAMISETA P"}},
      {"códigos de barras", {{"eanCodes", {"7891000300305"}}}, {"SAL"}},
      {"códigos de produto", {{"productCodes", {"200"}}}, {"FEIJAO"}},
      {"um código ou um código de barras",
       {{"productCodes", {"200"}}, {"eanCodes", {"7891000100103"}}},
       {"ARROZ", "FEIJAO"}},
      {"código que nenhum tem", {{"productCodes", {"999"}}}, {}},
      {"criados depois", {{"createdAtGte", depois}}, {"ACUCAR"}},
      {"quantidade", {{"quantidadeGte", 1}}, {"ARROZ"}},
      {"categoria", {{"categoriaId", categoria}}, {"ARROZ"}},
      {"preço à vista", {{"precoVendaAvistaGte", 10}}, {"ARROZ", "FEIJAO"}},
      {"em estoque", {{"stockMovement", "STOCK_MOVEMENT_IN_STOCK"}}, {"ARROZ"}},
      {"negativo", {{"stockMovement", "STOCK_MOVEMENT_NEGATIVE"}}, {"FEIJAO"}},
      {"não zerado", {{"stockMovement", "STOCK_MOVEMENT_NOT_ZERO"}}, {"ARROZ", "FEIJAO"}},
      {"sem estoque",
       {{"stockMovement", "STOCK_MOVEMENT_OUT_OF_STOCK"}},
       {"FEIJAO", "SAL", "ACUCAR"}},
      {"com movimento",
       {{"stockMovement", "STOCK_MOVEMENT_HAS_MOVIMENT"}},
       {"ARROZ", "FEIJAO", "ACUCAR"}},
      {"sem movimento", {{"stockMovement", "STOCK_MOVEMENT_HAS_NOT_MOVIMENT"}}, {"SAL"}},
      {"com nota de entrada", {{"stockMovement", "STOCK_MOVEMENT_HAS_NF_ENTRADA"}}, {"ACUCAR"}},
      {"sem nota de entrada",
       {{"stockMovement", "STOCK_MOVEMENT_HAS_NO_NF_ENTRADA"}},
       {"ARROZ", "FEIJAO", "SAL"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    json pedido = c.pedido;
    // The same limit is set in every case, well above the five products, so paging cannot shorten
    // a result.
    pedido["filter"] = {{"limit", 100}};
    Reply r = h.Como("orgA", "POST", "/api/produtos/list", pedido);
    ASSERT_EQ(r.status, 200) << r.body;
    // Names are compared as a set, so the order of the list plays no part.
    std::set<std::string> nomes;
    const json lista = Corpo(r).value("produtoList", json::array());
    for (const auto& p : lista) nomes.insert(p["nome"]);
    EXPECT_EQ(nomes, c.produtos);
  }
  // JSON has no literal for NaN, so it is sent as text; the route must refuse it and not compare
  // quantities with it.
  Reply invalido = h.Como("orgA", "POST", "/api/produtos/list",
                          json{{"quantidadeGte", "NaN"}, {"filter", {{"limit", 10}}}});
  EXPECT_EQ(invalido.status, 400) << invalido.body;
}

// A product renamed is renamed in the items of the notes still being typed.
TEST_F(CloudhostNuvemTest, ARenamedProductRenamesItsItemsInTypedNotes) {
  host_ = Inicia("catalogo_renomeado.log");
  const Host& h = *host_;
  // The company needs its issuer data before a note can be created for it.
  ASSERT_EQ(h.Como("orgA", "POST", "/api/config",
                   json{{"config", cloudhost_notas::Emitente({{"regimeTributario", "SIMPLES"}})}})
                .status,
            200);
  // The item takes its product's NCM and tax rule from the catalogue: the
  // product has both, its NCM in the table.
  ASSERT_EQ(h.Como("orgA", "POST", "/api/ncms",
                   json{{"ncm", {{"codigo", "09012100"}, {"descricao", "CAFE TORRADO"}}}})
                .status,
            200);
  Reply regra = h.Como("orgA", "POST", "/api/tributacoes/create",
                       json{{"tributacao",
                             {{"nome", "SIMPLES 102"},
                              {"icmsCstNormal", "102"},
                              {"icmsOrigem", "0"},
                              {"pisCst", "07"},
                              {"cofinsCst", "07"},
                              {"ipiCst", "99"},
                              {"ibsCbsCst", "000"},
                              {"ibsCbsClassificacaoTributaria", "000001"}}}});
  ASSERT_EQ(regra.status, 200) << regra.body;
  Reply criado =
      h.Como("orgA", "POST", "/api/produtos",
             json{{"produto",
                   {{"nome", "cafe torrado"},
                    {"valorUnitario", 10},
                    {"ncm", "09012100"},
                    {"tributacaoId", Corpo(regra)["tributacao"]["id"].get<std::string>()}}}});
  ASSERT_EQ(criado.status, 200) << criado.body;
  // Used both for the note's item and for the renaming, which ties the two together.
  const std::string id = Corpo(criado)["produto"]["id"];
  const json item = cloudhost_notas::ItemSimples(id);
  Reply nota = h.Como(
      "orgA", "POST", "/api/nfe/create",
      json{{"nfe",
            {{"pessoa", cloudhost_notas::Destinataria()}, {"produtos", json::array({item})}}}});
  ASSERT_EQ(nota.status, 200) << nota.body;
  const std::string nota_id = Corpo(nota)["nfe"]["id"];
  // The precondition of the test: a note in another state would not have to follow the renaming,
  // so the wait below would say nothing.
  ASSERT_EQ(Corpo(nota)["nfe"]["situacao"], "DIGITADA");
  Reply mudado = h.Como("orgA", "PUT", "/api/produtos",
                        json{{"id", id},
                             {"produto", {{"nome", "cafe moido"}}},
                             {"updateMask", {{"paths", json::array({"nome"})}}}});
  ASSERT_EQ(mudado.status, 200) << mudado.body;
  // Declared outside the polling so that a timeout prints the last name read.
  std::string nome;
  // The item's name may change after the product's update has been answered, so the note is read
  // again for up to 20 seconds. A read that fails counts as not yet and is repeated; the name must
  // arrive in its normalised form.
  EXPECT_TRUE(Eventually(
      [&] {
        Reply r = h.Como("orgA", "GET", "/api/nfe/" + nota_id);
        if (r.status != 200) return false;
        nome = Corpo(r)["nfe"]["produtos"][0].value("produtoNome", "");
        return nome == "CAFE MOIDO";
      },
      std::chrono::seconds(20)))
      << nome;
}

}  // namespace
}  // namespace dv::testing
