// Linking incoming items to products, and their costs, margins and prices,
// over a catalogue and a supplier history held in memory.
#include "apps/dfe/nfeentrada/vinculos.h"

#include <string>
#include <vector>

#include "apps/dfe/nfeentrada/catalogo_teste.h"
#include "apps/dfe/nfeentrada/custos.h"
#include "grpc/status_errors.h"
#include "gtest/gtest.h"

namespace dv::nfeentrada {
namespace {

using ::nfe::ItemModel;
using ::nfe::Nfe;
using teste::CatalogoEmMemoria;

// The supplier of the notes built by NotaV. It must not be empty, or the history rule returns
// before reading anything.
constexpr char kFornecedorV[] = "11222333000181";

// By default the item has no GTIN and no supplier code, which leaves the name as the only rule
// able to link it. Tests fill in just the field whose rule they exercise.
ItemModel ItemV(std::string id, std::string nome, std::string gtin = "SEM GTIN",
                std::string codigo = "") {
  ItemModel i;
  i.set_id(std::move(id));
  i.set_produto_nome_nfe(std::move(nome));
  i.set_codigo_ean(std::move(gtin));
  i.set_codigo(std::move(codigo));
  i.set_un("UN");
  i.set_quantidade(1);
  return i;
}

// The fixed id "nota" lets a test pass the note off as its own history, and the type is the one
// SetPrecosVendaAtuais requires.
Nfe NotaV(std::vector<ItemModel> itens, std::string situacao = "PENDENTE") {
  Nfe n;
  n.set_id("nota");
  n.set_tipo("nfeentrada");
  n.set_situacao(std::move(situacao));
  n.mutable_pessoa()->set_cpfcnpj(kFornecedorV);
  for (auto& i : itens) *n.add_produtos() = std::move(i);
  return n;
}

// Answers the same notes whatever supplier is asked for, in the order given, which is the order
// the history rule tries them.
ListaAceitasDoFornecedor HistoricoV(std::vector<Nfe> notas) {
  return [notas](const Context&, std::string_view) -> absl::StatusOr<std::vector<Nfe>> {
    return notas;
  };
}

// Replaces the id set by NotaV, since a history note called "nota" would be taken for the note
// being linked.
Nfe Aceita(std::string id, int numero, std::vector<ItemModel> itens) {
  Nfe n = NotaV(std::move(itens), "ACEITA");
  n.set_id(std::move(id));
  n.set_numero(numero);
  return n;
}

ItemModel Historico(std::string produto, std::string nome, std::string gtin, std::string codigo) {
  // The name is copied here and moved two lines below; the order matters, as a moved-from string
  // could no longer serve as the description.
  ItemModel h = ItemV("h", nome, std::move(gtin), std::move(codigo));
  h.set_produto_id(std::move(produto));
  h.set_produto_nome(std::move(nome));
  return h;
}

// Runs one item per case through the full sequence of rules and checks the link, its reason, the
// conversion unit and the recorded prices.
TEST(NfeEntradaVinculos, EachRuleWithItsReasonAndPreviousPrices) {
  // Takes the product by value and returns the changed copy, so it can be used inside the
  // catalogue's list.
  auto precos = [](::produto::Produto p, double avista, double aprazo, double atacado) {
    p.set_valorunitario(avista);
    p.set_precovendaaprazo(aprazo);
    p.set_precovendaatacado(atacado);
    return p;
  };
  auto variacao = teste::Produto("var-azul", "CAMISA AZUL M", "7890000000031");
  // With a parent set, the link must give "camisa" as product and keep "var-azul" as variation.
  variacao.set_parent_product_id("camisa");
  auto comCodigo = teste::Produto("cola", "COLA 1L", "7890000000048");
  comCodigo.set_codigoproduto("7890000000055");
  auto caixa = teste::Produto("lata", "CERVEJA LATA", "7890000000062");
  caixa.set_un("UN");
  // An empty product means that the item must stay open; its reason is then expected empty too.
  struct Caso {
    std::string nome;
    ItemModel item;
    std::vector<Nfe> historico;
    std::string produto, variacao, motivo, conversaoUn;
    double avistaAnterior;
  };
  // Without a commercial GTIN the first pass skips this item, so only the tax-unit pass can link
  // it.
  auto tribUn = ItemV("i", "CAIXA DE PREGOS");
  tribUn.set_codigo_ean_trib("7890000000017");
  auto cx = ItemV("i", "CERVEJA LT CX", "7890000000062");
  // The item comes in CX and the product is kept in UN, so the link has to bring "UN" as
  // conversion unit.
  cx.set_un("CX");
  // Apart from the name case, the descriptions differ from every catalogue name, so an unintended
  // name match cannot hide a broken rule. The products of the history cases have no barcode in the
  // catalogue for the same reason.
  const std::vector<Caso> casos = {
      {"commercial GTIN",
       ItemV("i", "ARROZ T1 5KG", "7890000000024"),
       {},
       "arroz",
       "",
       "Vinculado pelo código GTIN '7890000000024'",
       "",
       10},
      {"tax-unit GTIN of an item without GTIN",
       tribUn,
       {},
       "pregos",
       "",
       "Vinculado pelo código GTIN da unidade '7890000000017'",
       "",
       0},
      {"variation by GTIN: parent and variation",
       ItemV("i", "CAM AZ M", "7890000000031"),
       {},
       "camisa",
       "var-azul",
       "Vinculado pelo código GTIN '7890000000031'",
       "",
       0},
      {"conversion unit from the product",
       cx,
       {},
       "lata",
       "",
       "Vinculado pelo código GTIN '7890000000062'",
       "UN",
       0},
      {"name, exactly as printed",
       ItemV("i", "PARAFUSO 3MM"),
       {},
       "parafuso",
       "",
       "Vinculado pelo nome do produto",
       "",
       0},
      {"history by GTIN",
       ItemV("i", "FEIJAO PRETO", "7890000000079"),
       {Aceita("a1", 77, {Historico("feijao", "FEIJAO PRETO 1KG", "7890000000079", "F1")})},
       "feijao",
       "",
       "Vinculado pelo histórico de entrada e GTIN (NF Nº: 77, GTIN 7890000000079)",
       "",
       0},
      {"history by code",
       ItemV("i", "SABAO EM PO", "SEM GTIN", "S-10"),
       {Aceita("a1", 78, {Historico("sabao", "SABAO PO 1KG", "SEM GTIN", "S-10")})},
       "sabao",
       "",
       "Vinculado pelo histórico de entrada e Código (NF Nº: 78, Código S-10)",
       "",
       0},
      {"history: an inactive product is passed over for an older active one",
       ItemV("i", "OLEO SOJA", "7890000000086"),
       {Aceita("a2", 90, {Historico("oleo-velho", "OLEO", "7890000000086", "")}),
        Aceita("a1", 80, {Historico("oleo", "OLEO SOJA 900ML", "7890000000086", "")})},
       "oleo",
       "",
       "Vinculado pelo histórico de entrada e GTIN (NF Nº: 80, GTIN 7890000000086)",
       "",
       0},
      {"history: the note itself is no history",
       ItemV("i", "ACUCAR CRISTAL", "7890000000093"),
       {Aceita("nota", 5, {Historico("acucar", "ACUCAR", "7890000000093", "")})},
       "",
       "",
       "",
       "",
       0},
      {"a supplier code that is a CFOP is no key",
       ItemV("i", "MISTERIO", "SEM GTIN", "cfop5102"),
       {Aceita("a1", 81, {Historico("sabao", "SABAO PO 1KG", "SEM GTIN", "CFOP5102")})},
       "",
       "",
       "",
       "",
       0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // A new catalogue for each case, so requests and state do not carry over.
    CatalogoEmMemoria cat;
    cat.produtos = {
        precos(teste::Produto("arroz", "ARROZ TIPO 1 5KG", "7890000000024"), 9.999, 11, 9),
        teste::Produto("pregos", "PREGO 17X21", "7890000000017"),
        variacao,
        caixa,
        comCodigo,
        teste::Produto("parafuso", "PARAFUSO 3MM"),
        teste::Produto("feijao", "FEIJAO PRETO 1KG"),
        teste::Produto("sabao", "SABAO PO 1KG"),
        teste::Produto("oleo-velho", "OLEO", "", "INATIVO"),
        teste::Produto("oleo", "OLEO SOJA 900ML"),
        teste::Produto("acucar", "ACUCAR")};
    Nfe nota = NotaV({c.item});
    const bool vinculou =
        NfeEntradaVinculaProdutos(Context(), cat.Clientes(), HistoricoV(c.historico), nota);
    const ItemModel& i = nota.produtos(0);
    // The return value must agree with the link: true exactly when the case expects a product.
    EXPECT_EQ(vinculou, !c.produto.empty());
    EXPECT_EQ(i.produto_id(), c.produto);
    EXPECT_EQ(i.variation_product_id(), c.variacao);
    EXPECT_EQ(i.entrada_vinculado_por(), c.motivo);
    EXPECT_EQ(i.conversao_un(), c.conversaoUn);
    // The catalogue has 9.999 for "arroz" and the item must show 10, which proves the rounding to
    // cents.
    EXPECT_DOUBLE_EQ(i.vendaprecoavistaanterior(), c.avistaAnterior);
    // Only the "arroz" case has prices set, so the other two are checked just there.
    if (c.avistaAnterior > 0) {
      EXPECT_DOUBLE_EQ(i.vendaprecoaprazoanterior(), 11);
      EXPECT_DOUBLE_EQ(i.vendaprecoatacadoanterior(), 9);
    }
  }
}

// Puts five items in one note so that the rules compete, then accepts the note and links again.
TEST(NfeEntradaVinculos, OrderOfTheRulesAndWhatStaysOpen) {
  CatalogoEmMemoria cat;
  auto cola = teste::Produto("cola", "COLA 1L", "7890000000048");
  // The code differs from the barcode, which lets one product match two different GTINs.
  cola.set_codigoproduto("7890000000055");
  cat.produtos = {cola, teste::Produto("outro", "REFRIGERANTE COLA"),
                  teste::Produto("desv", "ITEM DESVINCULADO")};
  // Both rules could take this item: the GTIN leads to "cola", the description to "outro".
  ItemModel gtin = ItemV("a", "REFRIGERANTE COLA", "7890000000048");
  // No product has this GTIN as barcode; "cola" is in the answer only because the first item asks
  // for its barcode.
  ItemModel pelocodigo = ItemV("b", "COLA PET", "7890000000055");
  ItemModel jaVinculado = ItemV("c", "REFRIGERANTE COLA");
  // The description would match "outro", so a rule that replaced links would show here.
  jaVinculado.set_produto_id("manual");
  ItemModel desvinculado = ItemV("d", "ITEM DESVINCULADO");
  // Carries a user's name after the fixed text, as the check must find the text inside a longer
  // reason.
  desvinculado.set_entrada_vinculado_por("Desvinculado pelo usuário Ana Souza");
  Nfe nota = NotaV({gtin, pelocodigo, jaVinculado, desvinculado, ItemV("e", "REFRIGERANTE COLA")});
  EXPECT_TRUE(NfeEntradaVinculaProdutos(Context(), cat.Clientes(), HistoricoV({}), nota));
  // GTIN before name; the barcode query's product also links by its code.
  EXPECT_EQ(nota.produtos(0).produto_id(), "cola");
  EXPECT_EQ(nota.produtos(1).produto_id(), "cola");
  EXPECT_EQ(nota.produtos(1).entrada_vinculado_por(), "Vinculado pelo código GTIN '7890000000055'");
  // A link already made stays; an item the user unlinked on a pending note
  // is not asked for by name and stays open.
  EXPECT_EQ(nota.produtos(2).produto_id(), "manual");
  EXPECT_EQ(nota.produtos(3).produto_id(), "");
  EXPECT_EQ(nota.produtos(4).produto_id(), "outro");
  EXPECT_EQ(nota.produtos(4).entrada_vinculado_por(), "Vinculado pelo nome do produto");
  ASSERT_EQ(cat.Pedidos("nomes"), 1);
  for (const auto& p : cat.pedidos) {
    if (teste::CatalogoEmMemoria::Tipo(p) != "nomes") continue;
    // Of the five descriptions only the last item's is asked for: two items were linked by GTIN,
    // one came linked and one was unlinked by the user.
    EXPECT_EQ(p.names_size(), 1);
    EXPECT_EQ(p.names(0), "REFRIGERANTE COLA");
  }
  // Once accepted the item is open again.
  nota.set_situacao("ACEITA");
  // True because of the unlinked item alone; the other four already have products.
  EXPECT_TRUE(NfeEntradaVinculaProdutos(Context(), cat.Clientes(), HistoricoV({}), nota));
  EXPECT_EQ(nota.produtos(3).produto_id(), "desv");
}

// Covers the note that is never searched for, then a failure in each of the two catalogue queries.
TEST(NfeEntradaVinculos, NothingForNonStockNotesAndFailuresSkipRules) {
  CatalogoEmMemoria cat;
  cat.produtos = {teste::Produto("arroz", "ARROZ", "7890000000024")};
  Nfe uso = NotaV({ItemV("i", "ARROZ", "7890000000024")});
  uso.set_natureza_operacao("USO E CONSUMO");
  // The GTIN would match "arroz", so only the operation's nature can stop the link.
  EXPECT_FALSE(NfeEntradaVinculaProdutos(Context(), cat.Clientes(), HistoricoV({}), uso));
  EXPECT_TRUE(cat.pedidos.empty());

  // The barcode query failing stops all linking.
  cat.falhas["gtin"] = absl::UnavailableError("fora");
  Nfe nota = NotaV({ItemV("i", "ARROZ", "7890000000024")});
  EXPECT_FALSE(NfeEntradaVinculaProdutos(Context(), cat.Clientes(), HistoricoV({}), nota));
  // The description is also the product's name; no name request shows that the rule was not even
  // tried.
  EXPECT_EQ(cat.Pedidos("nomes"), 0);

  // A failed name query still lets the history link.
  cat.falhas = {{"nomes", absl::UnavailableError("fora")}};
  // The failures were replaced as a whole above, so only the name query fails from here on and
  // "feijao" can still be read by id.
  cat.produtos.push_back(teste::Produto("feijao", "FEIJAO"));
  // The name would match as well, but its query fails, so the link can only come from the supplier
  // code in the history.
  Nfe outra = NotaV({ItemV("i", "FEIJAO", "SEM GTIN", "F1")});
  EXPECT_TRUE(NfeEntradaVinculaProdutos(
      Context(), cat.Clientes(),
      HistoricoV({Aceita("a", 9, {Historico("feijao", "FEIJAO", "SEM GTIN", "F1")})}), outra));
  EXPECT_EQ(outra.produtos(0).produto_id(), "feijao");
}

// Follows two inactive products through import, refused acceptance and reactivation, then through
// the failures of each step.
TEST(NfeEntradaVinculos, InactiveProductsRefuseOrAreReactivated) {
  // Written in mixed case while the item says "PARAFUSO", so the exact name comparison cannot
  // match and the GTIN has to link it.
  auto parafuso = teste::Produto("par", "Parafuso 3mm", "7890000000109", "INATIVO");
  // A product code adds "(código PAR3)" to the message; the other product has none and appears by
  // name alone.
  parafuso.set_codigoproduto("PAR3");
  auto porca = teste::Produto("porca", "Porca", "7890000000116", "INATIVO");
  // Builds a new note on each call, because the function under test changes the items it receives.
  auto nota = [] {
    return NotaV({ItemV("i1", "PARAFUSO", "7890000000109"), ItemV("i2", "PORCA", "7890000000116")},
                 "ACEITA");
  };
  CatalogoEmMemoria cat;
  cat.produtos = {parafuso, porca};
  // The default selection never links an inactive product.
  Nfe n = nota();
  EXPECT_FALSE(NfeEntradaVinculaProdutos(Context(), cat.Clientes(), HistoricoV({}), n));

  auto st = NfeEntradaVinculaProdutosInativos(Context(), cat.Clientes(), n, false);
  EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(st.message(),
            "PRODUTO_INATIVO: Parafuso 3mm (código PAR3) está inativo no estoque. Porca está "
            "inativo no estoque.");
  // Each product's sentence must also come as a detail of its own, without the "PRODUTO_INATIVO: "
  // prefix.
  const auto detalhes = grpcutil::ErrorDetails(st);
  ASSERT_EQ(detalhes.size(), 2u);
  EXPECT_EQ(detalhes[0].reason(), "Parafuso 3mm (código PAR3) está inativo no estoque.");
  // A refusal must not touch the catalogue.
  EXPECT_TRUE(cat.atualizacoes.empty());

  // The refused call left its links in the note. Reused, the note would have no item without
  // product and the call would return OK without updating anything.
  n = nota();
  ASSERT_TRUE(NfeEntradaVinculaProdutosInativos(Context(), cat.Clientes(), n, true).ok());
  EXPECT_EQ(n.produtos(0).produto_id(), "par");
  ASSERT_EQ(cat.atualizacoes.size(), 2u);
  EXPECT_EQ(cat.atualizacoes[0].id(), "par");
  EXPECT_EQ(cat.atualizacoes[0].produto().situacao(), "ATIVO");
  // The request carries the whole product, so the mask is what keeps the other fields from being
  // written.
  ASSERT_EQ(cat.atualizacoes[0].update_mask().paths_size(), 1);
  EXPECT_EQ(cat.atualizacoes[0].update_mask().paths(0), "situacao");

  // One failure by kind of request, with the code and text acceptance must return for it.
  struct Falha {
    std::string tipo;
    absl::Status erro;
    absl::StatusCode codigo;
    std::string texto;
  };
  // A failed search and a failed update both come back as internal errors with a prefix, while the
  // invalid argument is a business rule and passes through unchanged.
  for (const auto& f : std::vector<Falha>{
           {"gtin", absl::UnavailableError("fora do ar"), absl::StatusCode::kInternal,
            "falha ao buscar os produtos inativos dos itens: fora do ar"},
           {"atualiza", absl::InvalidArgumentError("regra"), absl::StatusCode::kInvalidArgument,
            "regra"},
           {"atualiza", absl::UnavailableError("caiu"), absl::StatusCode::kInternal,
            "falha ao reativar o produto Parafuso 3mm: caiu"}}) {
    SCOPED_TRACE(f.texto);
    CatalogoEmMemoria c2;
    c2.produtos = {parafuso, porca};
    c2.falhas[f.tipo] = f.erro;
    Nfe m = nota();
    // Reactivation is asked for in every case, as the update failures are reached only that way.
    auto r = NfeEntradaVinculaProdutosInativos(Context(), c2.Clientes(), m, true);
    EXPECT_EQ(r.code(), f.codigo);
    EXPECT_EQ(r.message(), f.texto);
  }
  // Nothing without product: nothing asked.
  CatalogoEmMemoria vazio;
  // The item is linked already, so its GTIN must not be looked up even though it is valid.
  Nfe ligada = NotaV({ItemV("i", "X", "7890000000109")}, "ACEITA");
  ligada.mutable_produtos(0)->set_produto_id("p");
  EXPECT_TRUE(NfeEntradaVinculaProdutosInativos(Context(), vazio.Clientes(), ligada, false).ok());
  EXPECT_TRUE(vazio.pedidos.empty());
}

// An item whose description names an inactive product stays open at
// import, and acceptance refuses it by that product (or reactivates it)
// as it does an inactive product of its GTIN.
TEST(NfeEntradaVinculos, AnInactiveProductOfTheSameNameIsNeverLinkedQuietly) {
  CatalogoEmMemoria cat;
  // Without a barcode the product can be reached by name only.
  cat.produtos = {teste::Produto("cabo", "CABO FLEX 2,5MM", "", "INATIVO")};
  Nfe pendente = NotaV({ItemV("i1", "CABO FLEX 2,5MM", "SEM GTIN", "880945")});
  // The item has a supplier code, but the history is empty, so no later rule links it either.
  EXPECT_FALSE(NfeEntradaVinculaProdutos(Context(), cat.Clientes(), HistoricoV({}), pendente));
  EXPECT_EQ(pendente.produtos(0).produto_id(), "");

  Nfe aceita = NotaV({ItemV("i1", "CABO FLEX 2,5MM", "SEM GTIN", "880945")}, "ACEITA");
  auto st = NfeEntradaVinculaProdutosInativos(Context(), cat.Clientes(), aceita, false);
  EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition);
  // No product code, so the sentence has the name alone.
  EXPECT_EQ(st.message(), "PRODUTO_INATIVO: CABO FLEX 2,5MM está inativo no estoque.");
  EXPECT_TRUE(cat.atualizacoes.empty());

  // Built again because the refused call linked the item in memory.
  aceita = NotaV({ItemV("i1", "CABO FLEX 2,5MM", "SEM GTIN", "880945")}, "ACEITA");
  ASSERT_TRUE(NfeEntradaVinculaProdutosInativos(Context(), cat.Clientes(), aceita, true).ok());
  EXPECT_EQ(aceita.produtos(0).produto_id(), "cabo");
  ASSERT_EQ(cat.atualizacoes.size(), 1u);
  EXPECT_EQ(cat.atualizacoes[0].produto().situacao(), "ATIVO");
}

// Separates three outcomes: product found, product absent from an answer that has others, and an
// answer with nothing in it.
TEST(NfeEntradaVinculos, PreviousPricesRefreshedAtAcceptance) {
  auto produto = teste::Produto("a", "A");
  produto.set_valorunitario(7.5);
  CatalogoEmMemoria cat;
  cat.produtos = {produto};
  auto itens = [] {
    ItemModel achado = ItemV("1", "A"), sumido = ItemV("2", "B"), livre = ItemV("3", "C");
    achado.set_produto_id("a");
    sumido.set_produto_id("sumiu");
    // All three start at 3, so a kept price can be told from a refreshed one and from 0. The loop
    // changes the items through pointers before they are copied into the vector.
    for (ItemModel* i : {&achado, &sumido, &livre}) i->set_vendaprecoavistaanterior(3);
    return std::vector<ItemModel>{achado, sumido, livre};
  };
  Nfe nota = NotaV(itens(), "ACEITA");
  SetPrecosVendaAtuais(Context(), cat.Clientes(), nota);
  EXPECT_DOUBLE_EQ(nota.produtos(0).vendaprecoavistaanterior(), 7.5);
  // "sumiu" is missing while "a" was found, so its old price is cleared.
  EXPECT_DOUBLE_EQ(nota.produtos(1).vendaprecoavistaanterior(), 0);
  EXPECT_DOUBLE_EQ(nota.produtos(2).vendaprecoavistaanterior(), 0);
  // None found: the linking-time prices stay.
  cat.produtos.clear();
  // The first call changed the note, so the starting prices are set up again.
  nota = NotaV(itens(), "ACEITA");
  SetPrecosVendaAtuais(Context(), cat.Clientes(), nota);
  EXPECT_DOUBLE_EQ(nota.produtos(0).vendaprecoavistaanterior(), 3);
  EXPECT_DOUBLE_EQ(nota.produtos(1).vendaprecoavistaanterior(), 3);
  // Zero even though nothing was found: items without product are cleared before the catalogue is
  // asked.
  EXPECT_DOUBLE_EQ(nota.produtos(2).vendaprecoavistaanterior(), 0);
}

// Checks who gets a code, who shares one and how the description changes.
TEST(NfeEntradaVinculos, UnlinkedItemsGetOneCodePerRegistrationKey) {
  // The description is the same for all of them, so the key alone decides who shares a code.
  auto desvinculado = [](std::string id, std::string gtin) {
    ItemModel i = ItemV(std::move(id), "CANETA AZUL", std::move(gtin));
    i.set_entrada_vinculado_por("Desvinculado pelo usuário Ana");
    return i;
  };
  ItemModel uso = desvinculado("u", "7890000000222");
  // The nature is set on the item, not the note: this one item is not for stock and must be left
  // out although the user unlinked it.
  uso.set_natureza_operacao("USO E CONSUMO");
  Nfe nota = NotaV({desvinculado("a", "7890000000208"), desvinculado("b", "7890000000208"),
                    desvinculado("c", "7890000000215"), ItemV("d", "LIVRE"), uso},
                   "ACEITA");
  // The GTIN serves as registration key here, so the first two items fall under one key and the
  // third under another.
  const auto codigos =
      NfeEntradaForcaCadastroProduto(nota, [](const ItemModel& i) { return i.codigo_ean(); });
  // Positions 0, 1 and 2. The fourth item was not unlinked by the user and the fifth is not a
  // stock item.
  ASSERT_EQ(codigos.size(), 3u);
  EXPECT_EQ(codigos.at(0), codigos.at(1));
  for (const auto& [pos, codigo] : codigos) {
    SCOPED_TRACE(pos);
    EXPECT_EQ(codigo.size(), 5u);
    EXPECT_EQ(codigo.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(nota.produtos(pos).produto_nome_nfe(), "CANETA AZUL " + codigo);
  }
  EXPECT_EQ(nota.produtos(3).produto_nome_nfe(), "LIVRE");
  EXPECT_EQ(nota.produtos(4).produto_nome_nfe(), "CANETA AZUL");
}

// ------------------------------------------------------------------ costs

ItemModel ItemDeCusto(std::string id, std::string produto, double total, double quantidade) {
  // The total and the quantity set the unit cost: 100 for 10 units is 10 each.
  ItemModel i = ItemV(std::move(id), "ITEM");
  i.set_produto_id(std::move(produto));
  i.set_total(total);
  i.set_quantidade(quantidade);
  i.mutable_impostos()->mutable_icms()->set_cst("00");
  return i;
}

// Costs five items in one note, each taking its margins from a different source, with no tax
// forecast.
TEST(NfeEntradaCustos, MarginsByPrecedenceAndPricesToTheCent) {
  ::config::Config cfg;
  cfg.set_end_uf("SP");
  // The fallback cost margin of 2% shows up as 10.2 on a unit cost of 10 when neither the item nor
  // the product has one.
  cfg.mutable_vendas()->set_margem_custo_padrao(2);
  cfg.mutable_vendas()->set_margem_lucro_padrao(0);
  CatalogoEmMemoria cat;
  auto comMargens = teste::Produto("pm", "P");
  comMargens.set_margem_custo(4);
  comMargens.set_margemlucro(30);
  comMargens.set_margem_lucro_aprazo(10);
  comMargens.set_margem_desconto_atacado(5);
  auto daCategoria = teste::Produto("pc", "C");
  // The product has no margin of its own, so its 30% can only come from the category.
  daCategoria.set_categoriaid("cat30");
  ::Categoria c30, c25;
  c30.set_id("cat30");
  c30.set_margemlucropadrao(30);
  c25.set_id("cat25");
  c25.set_margemlucropadrao(25);
  cat.produtos = {comMargens, daCategoria, teste::Produto("ps", "S")};
  cat.categorias = {c30, c25};

  struct Caso {
    std::string nome;
    ItemModel item;
    double margemCusto, custo, margemLucro, aprazo, atacado;
    double avista, prazo, atac;  // < 0: not checked
  };
  // Stands for margins already on the item before the calculation, which must win over the
  // product's.
  auto typed = [](ItemModel i, double custo, double lucro) {
    i.set_vendamargemcusto(custo);
    i.set_margemlucro(lucro);
    return i;
  };
  auto semProduto = ItemDeCusto("sp", "", 100, 10);
  // The category is on the item itself, since there is no product to lead to one.
  semProduto.set_categoria_id("cat25");
  // The first case in numbers: 100 / 10 = 10, plus 4% is 10.4, plus 30% is 13.52; the instalment
  // price adds 10% to that, 14.872, shown as 14.87, and the wholesale price takes off 5%, 12.844,
  // shown as 12.84. The fourth keeps the cost at 14.57142 and rounds only the prices, to 14.57.
  const std::vector<Caso> casos = {
      {"the product's margins over the company's", ItemDeCusto("1", "pm", 100, 10), 4, 10.4, 30, 10,
       5, 13.52, 14.87, 12.84},
      {"user margins stay; no instalment or wholesale from the product",
       typed(ItemDeCusto("2", "pm", 100, 10), 5, 20), 5, 10.5, 20, 20, 0, 12.6, 15.12, 12.6},
      {"the category's default profit margin", ItemDeCusto("3", "pc", 100, 10), 2, 10.2, 30, 30, 0,
       13.26, 17.24, 13.26},
      {"no margin anywhere: the cost rounded", ItemDeCusto("4", "ps", 100, 7), 2, 14.57142, 0, 0, 0,
       14.57, 14.57, 14.57},
      {"an item without product takes its chosen category", semProduto, 2, 10.2, 25, 25, 0, 12.75,
       15.94, 12.75},
  };
  // All the cases share one note, which is what makes the request counts further down meaningful.
  Nfe nota = NotaV({});
  for (const auto& c : casos) *nota.add_produtos() = c.item;
  FontesDeCusto fontes;
  auto clientes = cat.Clientes();
  // The sources hold only a pointer, so the clients must outlive the calculations.
  fontes.cadastros = &clientes;
  NfeEntradaCalculaCustosLucro(Context(), fontes, &cfg, nota);
  for (size_t k = 0; k < casos.size(); ++k) {
    const auto& c = casos[k];
    SCOPED_TRACE(c.nome);
    const ItemModel& i = nota.produtos(static_cast<int>(k));
    EXPECT_DOUBLE_EQ(i.vendamargemcusto(), c.margemCusto);
    EXPECT_NEAR(i.custo(), c.custo, 1e-9);
    EXPECT_DOUBLE_EQ(i.margemlucro(), c.margemLucro);
    EXPECT_DOUBLE_EQ(i.vendamargemaprazo(), c.aprazo);
    EXPECT_DOUBLE_EQ(i.vendamargematacado(), c.atacado);
    EXPECT_NEAR(i.vendaprecoavista(), c.avista, 1e-9);
    EXPECT_NEAR(i.vendaprecoaprazo(), c.prazo, 1e-9);
    EXPECT_NEAR(i.vendaprecoatacado(), c.atac, 1e-9);
  }
  // One list per kind for the whole note.
  EXPECT_EQ(cat.Pedidos("ids"), 1);
  // Two categories are needed, by a product and by an item, yet they are read in one list.
  EXPECT_EQ(cat.listasDeCategorias, 1);

  // At acceptance (no tables) the item without product keeps no category margin.
  ItemModel aceite = semProduto;
  // Works on a copy taken before the calculation, so the 25% from the first run cannot leak in.
  NfeEntradaProdutoSetMargensCalculaPrecos(Context(), fontes, &cfg, aceite, nullptr, nullptr);
  EXPECT_DOUBLE_EQ(aceite.margemlucro(), 0);
  // …while a linked item reads its product and the product's category singly.
  ItemModel linked = ItemDeCusto("x", "pc", 100, 10);
  NfeEntradaProdutoSetMargensCalculaPrecos(Context(), fontes, &cfg, linked, nullptr, nullptr);
  EXPECT_DOUBLE_EQ(linked.margemlucro(), 30);
}

// Adds forecast ICMS to the prices, then checks a failed forecast, a note that is not costed and a
// conversion factor.
TEST(NfeEntradaCustos, ForecastTaxesAndWhatLeavesThemAlone) {
  CatalogoEmMemoria cat;
  auto p = teste::Produto("p", "P");
  p.set_margemlucro(30);
  p.set_margem_lucro_aprazo(30);
  p.set_margem_desconto_atacado(10);
  cat.produtos = {p};
  auto clientes = cat.Clientes();
  FontesDeCusto fontes;
  fontes.cadastros = &clientes;
  // Counts the calls, to show that the fiscal data was read once.
  int leituras = 0;
  // Captured by reference, so assigning it later changes what the same function answers.
  absl::Status falha;
  fontes.dadosFiscais = [&](const Context&, const Nfe&, const std::vector<::produto::Produto>& ps)
      -> absl::StatusOr<std::map<std::string, nfe::DadosFiscais>> {
    ++leituras;
    if (!falha.ok()) return falha;
    std::map<std::string, nfe::DadosFiscais> out;
    for (const auto& x : ps) out[x.id()].Icms.Aliquota = 12;
    return out;
  };
  // Cost 10, margin 30: 13 plus ICMS of 12% grossed up over 13 → 14.77.
  Nfe nota = NotaV({ItemDeCusto("1", "p", 100, 10)});
  // Without a configuration there is no default cost margin, so the cost stays at 10.
  NfeEntradaCalculaCustosLucro(Context(), fontes, nullptr, nota);
  const ItemModel& i = nota.produtos(0);
  EXPECT_EQ(leituras, 1);
  EXPECT_DOUBLE_EQ(i.custoicmsaliquota(), 12);
  // The tax is part of the price it is charged on: 0.12 × 13 / 0.88 = 1.7727, and 13 + 1.7727 =
  // 14.7727, rounded to 14.77.
  EXPECT_NEAR(i.custoicms(), 0.12 * 13 / 0.88, 1e-9);
  EXPECT_NEAR(i.vendaprecoavista(), 14.77, 1e-9);
  // 14.77 plus the 30% instalment margin is 19.201, rounded to 19.20.
  EXPECT_NEAR(i.vendaprecoaprazo(), 19.20, 1e-9);
  // Starts from the rounded cash price: 14.77 × 0.9 = 13.293 gives 13.29, while the unrounded
  // 14.7727 would give 13.30.
  EXPECT_NEAR(i.vendaprecoatacado(), 13.29, 1e-9);

  // The fiscal data failing keeps the rates the item had.
  falha = absl::FailedPreconditionError("sem regra");
  Nfe outra = NotaV({ItemDeCusto("1", "p", 100, 10)});
  // A rate of 7 differs from both 0 and the 12 of the forecast, so finding it afterwards proves
  // that it was kept.
  outra.mutable_produtos(0)->set_custoicmsaliquota(7);
  NfeEntradaCalculaCustosLucro(Context(), fontes, nullptr, outra);
  EXPECT_DOUBLE_EQ(outra.produtos(0).custoicmsaliquota(), 7);

  // A use-and-consumption note is not costed.
  Nfe uso = NotaV({ItemDeCusto("1", "p", 100, 10)});
  uso.set_natureza_operacao("USO E CONSUMO");
  NfeEntradaCalculaCustosLucro(Context(), fontes, nullptr, uso);
  EXPECT_DOUBLE_EQ(uso.produtos(0).custo(), 0);
  EXPECT_DOUBLE_EQ(uso.produtos(0).vendaprecoavista(), 0);

  // The stock quantity is q × factor: 2 boxes of 12 for 48 cost 2 a unit.
  Nfe caixas = NotaV({ItemDeCusto("1", "p", 48, 2)});
  // 48 / (2 × 12) = 2; without the factor the cost would be 24.
  caixas.mutable_produtos(0)->set_conversaofator(12);
  // Clears the failure set above, so the fiscal data answers again.
  falha = absl::OkStatus();
  NfeEntradaCalculaCustosLucro(Context(), fontes, nullptr, caixas);
  EXPECT_NEAR(caixas.produtos(0).custo(), 2, 1e-9);
}

}  // namespace
}  // namespace dv::nfeentrada
