// Natures, entry CFOPs and conversion factors of incoming items, over the
// default entry-CFOP table and a supplier history held in memory.
#include "apps/dfe/nfeentrada/naturezas.h"

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "apps/dfe/nfeentrada/fatores.h"
#include "gtest/gtest.h"

namespace dv::nfeentrada {
namespace {

using ::nfe::ItemModel;
using ::nfe::Nfe;

// The supplier document that NotaDoFornecedor puts on each note and that the history test expects
// back in Historico::pedido, which shows that the note's own cpfcnpj is what the list is asked
// for.
constexpr char kFornecedor[] = "11222333000181";

// An item with just a CFOP and a nature. An empty nature means the item has none of its own, so
// the note's nature decides for it.
ItemModel Item(std::string cfop, std::string natureza = "") {
  ItemModel i;
  i.set_cfop(std::move(cfop));
  i.set_natureza_operacao(std::move(natureza));
  return i;
}

// A history that records how often it was asked.
struct Historico {
  // Handed out in exactly this order, so a test that needs the newest note to win has to put it
  // first.
  std::vector<Nfe> notas;
  // A default absl::Status is OK, so the list succeeds unless a test sets an error here.
  absl::Status erro;
  int chamadas = 0;
  std::string pedido;
  // The returned function captures this and writes to the counters, so the Historico has to
  // outlive it and stay in place. The call is counted before the error is checked, so a failed
  // request also shows up in chamadas.
  ListaAceitasDoFornecedor Lista() {
    return [this](const Context&, std::string_view doc) -> absl::StatusOr<std::vector<Nfe>> {
      ++chamadas;
      pedido = std::string(doc);
      if (!erro.ok()) return erro;
      return notas;
    };
  }
};

// The default id equals the one of the notes under test. A history entry with that same id stands
// for the note itself, while other entries get ids of their own.
Nfe NotaDoFornecedor(std::string id = "nova") {
  Nfe n;
  n.set_id(std::move(id));
  n.mutable_pessoa()->set_cpfcnpj(kFornecedor);
  return n;
}

TEST(NfeEntradaNaturezas, DerivedCfopsOfTheDefaultTable) {
  const auto t = cfopentrada::TabelaPadrao();
  struct Caso {
    std::string cfop;
    bool usoConsumo;
    std::string cfopUsoConsumo, movimenta;
  };
  // A use CFOP is its own use CFOP and also has a stock-moving partner, as 1407 has 1403. The
  // others have no partner but still lead to a use CFOP with the same first digit: 2403 gives
  // 2407, and 1999 gives 1556. Texts of three, five or zero characters give nothing.
  const std::vector<Caso> casos = {
      {"1556", true, "1556", "1102"}, {"2556", true, "2556", "2102"},
      {"1407", true, "1407", "1403"}, {"2407", true, "2407", "2403"},
      {"1653", true, "1653", "1652"}, {"1102", false, "1556", ""},
      {"2403", false, "2407", ""},    {"1999", false, "1556", ""},
      {"102", false, "", ""},         {"", false, "", ""},
      {"11022", false, "", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.cfop);
    EXPECT_EQ(EhUsoEConsumo(t, c.cfop), c.usoConsumo);
    EXPECT_EQ(CfopUsoEConsumo(t, c.cfop), c.cfopUsoConsumo);
    EXPECT_EQ(t.CfopMovimentaEstoque(c.cfop), c.movimenta);
  }
}

TEST(NfeEntradaNaturezas, EffectiveNatureAndStock) {
  struct Caso {
    std::string nota, item, efetiva;
    bool semEstoque;
  };
  // A use or asset nature on the item wins over the note's nature. When the item has neither, a
  // use or asset nature on the note wins over the item's: a USO E CONSUMO note with a COMPRA PARA
  // COMERCIALIZACAO item stays USO E CONSUMO. When neither side has one, whichever of the two is
  // filled counts.
  const std::vector<Caso> casos = {
      {"COMPRA PARA COMERCIALIZACAO", "", "COMPRA PARA COMERCIALIZACAO", false},
      {"COMPRA PARA COMERCIALIZACAO", "USO E CONSUMO", "USO E CONSUMO", true},
      {"COMPRA PARA COMERCIALIZACAO", "COMPRA PARA ATIVO IMOBILIZADO",
       "COMPRA PARA ATIVO IMOBILIZADO", true},
      {"USO E CONSUMO", "COMPRA PARA COMERCIALIZACAO", "USO E CONSUMO", true},
      {"USO E CONSUMO", "", "USO E CONSUMO", true},
      {"USO E CONSUMO", "COMPRA PARA ATIVO IMOBILIZADO", "COMPRA PARA ATIVO IMOBILIZADO", true},
      {"COMPRA PARA ATIVO IMOBILIZADO", "BONIFICACAO", "COMPRA PARA ATIVO IMOBILIZADO", true},
      {"BONIFICACAO", "", "BONIFICACAO", false},
      {"", "COMPRA PARA INDUSTRIALIZACAO", "COMPRA PARA INDUSTRIALIZACAO", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nota + " / " + c.item);
    EXPECT_EQ(NaturezaEfetivaItem(c.nota, c.item), c.efetiva);
    // The item's CFOP stays 1102 in every row while the stock answer changes, so the answer must
    // come from the natures and not from the CFOP.
    Nfe n;
    n.set_natureza_operacao(c.nota);
    *n.add_produtos() = Item("1102", c.item);
    EXPECT_EQ(ItemSemEstoque(n, n.produtos(0)), c.semEstoque);
  }

  Nfe vazia;
  EXPECT_FALSE(TodosItensSemEstoque(vazia)) << "a note without items is not all without stock";
  // With no items to look at, the note's own nature decides, so the same empty note now counts as
  // without stock.
  vazia.set_natureza_operacao("USO E CONSUMO");
  EXPECT_TRUE(TodosItensSemEstoque(vazia));

  Nfe mista;
  mista.set_natureza_operacao("COMPRA PARA COMERCIALIZACAO");
  *mista.add_produtos() = Item("1556", "USO E CONSUMO");
  *mista.add_produtos() = Item("1102");
  *mista.add_produtos() = Item("1551", "COMPRA PARA ATIVO IMOBILIZADO");
  // Item 1 has no nature and takes the note's COMPRA PARA COMERCIALIZACAO. This one stock item is
  // enough to make the answer false, and its zero-based index is the only one listed for product
  // registration.
  EXPECT_FALSE(TodosItensSemEstoque(mista));
  EXPECT_EQ(ItensParaCadastroProduto(mista), std::vector<int>{1});
  // Changing the nature of item 1 alone turns both answers around, although its CFOP is still
  // 1102.
  mista.mutable_produtos(1)->set_natureza_operacao("USO E CONSUMO");
  EXPECT_TRUE(TodosItensSemEstoque(mista));
  EXPECT_TRUE(ItensParaCadastroProduto(mista).empty());
}

TEST(NfeEntradaNaturezas, ItemLevelCfopAdjustment) {
  const auto t = cfopentrada::TabelaPadrao();
  struct Caso {
    std::string natureza, antes, depois;
  };
  // The first digit is kept in each row, so 2551 becomes 2556 and not 1556. Resale also replaces
  // the industry and asset codes 1101 and 1551. An asset nature turns 1653 into 1652, while 2403
  // becomes 2406. BONIFICACAO replaces the use code 1556 but keeps 1910. An empty nature or a CFOP
  // without four digits changes nothing.
  const std::vector<Caso> casos = {
      {"USO E CONSUMO", "1102", "1556"},
      {"USO E CONSUMO", "2551", "2556"},
      {"USO E CONSUMO", "1407", "1407"},
      {"COMPRA PARA COMERCIALIZACAO", "1556", "1102"},
      {"COMPRA PARA COMERCIALIZACAO", "1101", "1102"},
      {"COMPRA PARA COMERCIALIZACAO", "1551", "1102"},
      {"COMPRA PARA COMERCIALIZACAO", "2651", "2652"},
      {"COMPRA PARA INDUSTRIALIZACAO", "1407", "1401"},
      {"COMPRA PARA INDUSTRIALIZACAO", "2102", "2101"},
      {"COMPRA PARA ATIVO IMOBILIZADO", "1556", "1551"},
      {"COMPRA PARA ATIVO IMOBILIZADO", "1653", "1652"},
      {"COMPRA PARA ATIVO IMOBILIZADO", "2403", "2406"},
      {"BONIFICACAO", "1556", "1102"},
      {"BONIFICACAO", "1910", "1910"},
      {"", "1556", "1556"},
      {"USO E CONSUMO", "102", "102"},
      {"COMPRA PARA ATIVO IMOBILIZADO", "", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.natureza + " " + c.antes);
    ItemModel i = Item(c.antes, c.natureza);
    // The item is changed in place, so the result is read back from the same object.
    AjustaCfopParaNaturezaItem(t, i);
    EXPECT_EQ(i.cfop(), c.depois);
  }
}

TEST(NfeEntradaNaturezas, NoteLevelCfopAdjustment) {
  const auto t = cfopentrada::TabelaPadrao();
  struct Caso {
    std::string natureza, antes, depois;
  };
  // The note-level rules change less than the item-level ones. A resale note leaves 1101 and 1556
  // alone, where the item-level adjustment turns both into 1102, and an industry note leaves 1556
  // alone. USO E CONSUMO keeps 1999 here, although CfopUsoEConsumo answers 1556 for it.
  const std::vector<Caso> casos = {
      {"USO E CONSUMO", "1102", "1556"},
      {"USO E CONSUMO", "2403", "2407"},
      {"USO E CONSUMO", "1999", "1999"},  // no row: unchanged
      {"COMPRA PARA INDUSTRIALIZACAO", "1652", "1651"},
      {"COMPRA PARA INDUSTRIALIZACAO", "1556", "1556"},
      {"COMPRA PARA ATIVO IMOBILIZADO", "2152", "2552"},
      {"COMPRA PARA ATIVO IMOBILIZADO", "1652", "1652"},
      {"COMPRA PARA COMERCIALIZACAO", "1101", "1101"},
      {"COMPRA PARA COMERCIALIZACAO", "1556", "1556"},
      {"USO E CONSUMO", "110", "110"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.natureza + " " + c.antes);
    // Both items start with the same CFOP, so the only difference between them is that the second
    // has its own nature. It serves as the control for the first.
    Nfe n;
    n.set_natureza_operacao(c.natureza);
    *n.add_produtos() = Item(c.antes);
    *n.add_produtos() = Item(c.antes, "COMPRA PARA COMERCIALIZACAO");  // has its own: untouched
    AjustaCfopItensNaturezaCorpo(t, n);
    EXPECT_EQ(n.produtos(0).cfop(), c.depois);
    EXPECT_EQ(n.produtos(1).cfop(), c.antes);
  }
}

TEST(NfeEntradaNaturezas, LinksOfItemsWithoutStockAreCleared) {
  Nfe n;
  n.set_natureza_operacao("COMPRA PARA COMERCIALIZACAO");
  // The first item has no nature and takes the note's resale nature, so its link must stay. The
  // other two are without stock by their own nature and must lose theirs.
  for (const char* nat : {"", "USO E CONSUMO", "COMPRA PARA ATIVO IMOBILIZADO"}) {
    ItemModel* i = n.add_produtos();
    i->set_natureza_operacao(nat);
    i->set_produto_id("p1");
    i->set_variation_product_id("v1");
    i->set_produto_nome("PARAFUSO");
    i->set_entrada_vinculado_por("GTIN");
    i->set_produto_nome_nfe("PARAFUSO 3MM");
  }
  DesvinculaItensSemEstoque(n);
  EXPECT_EQ(n.produtos(0).produto_id(), "p1");
  EXPECT_EQ(n.produtos(0).entrada_vinculado_por(), "GTIN");
  for (int i : {1, 2}) {
    const auto& it = n.produtos(i);
    // The four link fields are joined into one text, which is empty only if each of them was
    // cleared.
    EXPECT_EQ(it.produto_id() + it.variation_product_id() + it.produto_nome() +
                  it.entrada_vinculado_por(),
              "")
        << i;
    // The supplier's description is not part of the link to a product, so it has to survive the
    // unlinking.
    EXPECT_EQ(it.produto_nome_nfe(), "PARAFUSO 3MM");
  }
}

TEST(NfeEntradaNaturezas, ValidationOfNatureAgainstCfop) {
  const auto t = cfopentrada::TabelaPadrao();
  struct Caso {
    std::string natureza, cfop, nomeNfe, nome, mensagem;
  };
  // The message names the item by its supplier description, or by the product name when that is
  // empty, as with PAPEL A4, and escapes quotes inside the name with a backslash. A CFOP that
  // agrees with the nature gives no error, nor does an item without any nature, even with the use
  // CFOP 1556.
  const std::vector<Caso> casos = {
      {"COMPRA PARA ATIVO IMOBILIZADO", "1556", "CADEIRA \"GIRATORIA\"", "",
       "Item \"CADEIRA \\\"GIRATORIA\\\"\" está como COMPRA PARA ATIVO IMOBILIZADO mas o CFOP 1556 "
       "é de material para uso ou consumo. Ajuste o CFOP do item para o de ativo imobilizado (ou a "
       "natureza do item)."},
      {"USO E CONSUMO", "1102", "", "PAPEL A4",
       "Item \"PAPEL A4\" está como USO E CONSUMO mas o CFOP 1102 é de operação que movimenta "
       "estoque. Ajuste o CFOP do item para 1556 (ou a natureza do item)."},
      {"USO E CONSUMO", "110", "PAPEL", "",
       "Item \"PAPEL\" está como USO E CONSUMO mas o CFOP 110 é de operação que movimenta "
       "estoque. Ajuste o CFOP do item para  (ou a natureza do item)."},
      {"COMPRA PARA COMERCIALIZACAO", "2407", "OLEO", "",
       "Item \"OLEO\" está com o CFOP 2407, de material para uso ou consumo, mas a natureza do "
       "item é \"COMPRA PARA COMERCIALIZACAO\". Ajuste a natureza do item para USO E CONSUMO (ou "
       "o CFOP)."},
      {"USO E CONSUMO", "1556", "PAPEL", "", ""},
      {"COMPRA PARA ATIVO IMOBILIZADO", "1551", "MESA", "", ""},
      {"COMPRA PARA COMERCIALIZACAO", "1102", "CAFE", "", ""},
      {"", "1556", "SEM NATUREZA", "", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.natureza + " " + c.cfop);
    Nfe n;
    ItemModel* i = n.add_produtos();
    *i = Item(c.cfop, c.natureza);
    i->set_produto_nome_nfe(c.nomeNfe);
    i->set_produto_nome(c.nome);
    auto v = validation::Validation::NewWithContext(Context());
    ValidateNaturezaItemCfop(t, v, n);
    auto erros = v.GetErrors();
    if (c.mensagem.empty()) {
      // The streamed erros.front() is evaluated only when the expectation fails, which is just
      // when the list has a first element.
      EXPECT_TRUE(erros.empty()) << erros.front();
    } else {
      // ASSERT ends the test here on a wrong count, so erros[0] below is not read from an empty
      // list.
      ASSERT_EQ(erros.size(), 1u);
      EXPECT_EQ(erros[0], c.mensagem);
    }
  }
}

TEST(NfeEntradaNaturezas, ComparisonKeys) {
  struct Caso {
    std::string ean, codigo, nomeNfe, nome;
    std::vector<std::string> chaves;
  };
  // The keys come in order of preference: GTIN, code, name. Codes and names are put in upper case,
  // names also lose accents and repeated spaces, and the product name is used only when the
  // supplier's description is empty. An item with no data has no keys and can match nothing.
  const std::vector<Caso> casos = {
      {"7891000100103",
       "ab-1",
       "Café  Torrado",
       "OUTRO",
       {"ean:7891000100103", "cod:AB-1", "nome:CAFE TORRADO"}},
      {"SEM GTIN", "", "", "Açúcar", {"nome:ACUCAR"}},
      {"sem gtin", "", "", "", {"ean:SEM GTIN"}},  // only the exact text means no GTIN
      {"", "", "", "", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ean + "/" + c.codigo);
    ItemModel i;
    i.set_codigo_ean(c.ean);
    i.set_codigo(c.codigo);
    i.set_produto_nome_nfe(c.nomeNfe);
    i.set_produto_nome(c.nome);
    EXPECT_EQ(ChavesComparacaoItem(i), c.chaves);
  }
  // Only the first colon separates the kind from the value, so a code that contains a colon is
  // shown whole.
  EXPECT_EQ(DescricaoChaveComparacao("cod:AB:1"), "código AB:1");
  EXPECT_EQ(DescricaoChaveComparacao("ean:789"), "GTIN 789");
  EXPECT_EQ(DescricaoChaveComparacao("nome:CAFE"), "nome CAFE");
}

TEST(NfeEntradaNaturezas, NaturesAtImportFromCfopAndSupplierHistory) {
  const auto t = cfopentrada::TabelaPadrao();
  Historico h;
  // Newest acceptance first: 30 wins over 20 for the same name.
  Nfe recente = NotaDoFornecedor("a30");
  recente.set_numero(30);
  recente.set_natureza_operacao("COMPRA PARA COMERCIALIZACAO");
  // This use item has only a name, so it can be matched by name alone. Its accent and lower case
  // differ from the name in note 20, yet both must lead to the same key.
  ItemModel* r1 = recente.add_produtos();
  *r1 = Item("1556", "USO E CONSUMO");
  r1->set_produto_nome_nfe("copo descartável 200ml");
  // An asset item in the history. A new item with the same name must not take its nature, which
  // item 4 below checks.
  ItemModel* r2 = recente.add_produtos();
  *r2 = Item("1551", "COMPRA PARA ATIVO IMOBILIZADO");
  r2->set_produto_nome_nfe("CADEIRA");
  Nfe antiga = NotaDoFornecedor("a20");
  antiga.set_numero(20);
  antiga.set_natureza_operacao("USO E CONSUMO");  // every item of it counts as use
  ItemModel* a1 = antiga.add_produtos();
  *a1 = Item("1102");
  a1->set_produto_nome_nfe("COPO DESCARTAVEL 200ML");
  a1->set_codigo("C-9");
  ItemModel* a2 = antiga.add_produtos();
  *a2 = Item("1102");
  // This item has a GTIN and nothing else, so a match on it can only come through the GTIN.
  a2->set_codigo_ean("7890000000017");
  Nfe propria = NotaDoFornecedor("nova");  // a re-import of the note itself
  propria.set_numero(99);
  propria.set_natureza_operacao("USO E CONSUMO");
  propria.add_produtos()->set_codigo("X-1");
  // The note itself stands between the other two, so it must be skipped by its id while the search
  // goes on to note 20.
  h.notas = {recente, propria, antiga};

  Nfe n = NotaDoFornecedor("nova");
  n.set_natureza_operacao("COMPRA PARA COMERCIALIZACAO");
  auto add = [&](std::string cfop, std::string ean, std::string cod, std::string nome,
                 std::string nat = "") {
    ItemModel* i = n.add_produtos();
    *i = Item(std::move(cfop), std::move(nat));
    i->set_codigo_ean(std::move(ean));
    i->set_codigo(std::move(cod));
    i->set_produto_nome_nfe(std::move(nome));
  };
  add("1407", "", "", "GRAXA");                               // 0: from the CFOP
  // SEM GTIN gives no key, and c-9 becomes C-9, which only note 20 has. The name would also match
  // the newer note 30, so this item shows that the order of the keys counts before the age of the
  // note.
  add("1102", "SEM GTIN", "c-9", "Copo  Descartavel 200ml");  // 1: code of note 20 first
  add("1102", "", "", "COPO DESCARTÁVEL 200ML");              // 2: name, note 30 wins
  add("2102", "7890000000017", "", "");                       // 3: GTIN of note 20
  add("1102", "", "", "CADEIRA");                             // 4: fixed asset: no nature
  add("1102", "", "X-1", "");                                 // 5: only in the note itself
  add("1102", "", "", "COPO DESCARTAVEL 200ML", "COMPRA PARA COMERCIALIZACAO");  // 6: own
  // Items 1 to 5 have no nature and no use CFOP, so they all need the history, yet the list must
  // be fetched once and not once per item.
  NfeEntradaDefineNaturezaItens(Context(), t, h.Lista(), n);
  EXPECT_EQ(h.chamadas, 1);
  EXPECT_EQ(h.pedido, kFornecedor);

  struct Esperado {
    std::string natureza, definidaPor, cfop;
  };
  // A nature taken from the history also moves the CFOP to its use code with the same first digit:
  // 1102 becomes 1556 and 2102 becomes 2556. Item 0 already has a use CFOP and keeps 1407. An item
  // that came with its own nature gets no text on where the nature came from.
  const std::vector<Esperado> esperados = {
      {"USO E CONSUMO", "Natureza definida pelo CFOP da nota (CFOP 1407)", "1407"},
      {"USO E CONSUMO",
       "Natureza definida pelo histórico de entrada do fornecedor (código C-9, NF Nº 20)", "1556"},
      {"USO E CONSUMO",
       "Natureza definida pelo histórico de entrada do fornecedor (nome COPO DESCARTAVEL 200ML, "
       "NF Nº 30)",
       "1556"},
      {"USO E CONSUMO",
       "Natureza definida pelo histórico de entrada do fornecedor (GTIN 7890000000017, NF Nº 20)",
       "2556"},
      {"", "", "1102"},
      {"", "", "1102"},
      {"COMPRA PARA COMERCIALIZACAO", "", "1102"},
  };
  for (size_t i = 0; i < esperados.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(n.produtos(i).natureza_operacao(), esperados[i].natureza);
    EXPECT_EQ(n.produtos(i).entrada_natureza_definida_por(), esperados[i].definidaPor);
    EXPECT_EQ(n.produtos(i).cfop(), esperados[i].cfop);
  }
}

TEST(NfeEntradaNaturezas, HistoryIsNotAskedOrFailsQuietly) {
  const auto t = cfopentrada::TabelaPadrao();
  // This note has no pessoa, so there is no supplier document to ask for, although its item would
  // need the history.
  Nfe uso;
  uso.set_natureza_operacao("COMPRA PARA COMERCIALIZACAO");
  *uso.add_produtos() = Item("1102");
  {
    Historico h;  // no supplier document: nothing asked
    Nfe n = uso;
    NfeEntradaDefineNaturezaItens(Context(), t, h.Lista(), n);
    EXPECT_EQ(h.chamadas, 0);
    EXPECT_EQ(n.produtos(0).natureza_operacao(), "");
  }
  {
    Historico h;  // every item has a nature or a use CFOP: nothing asked
    Nfe n = NotaDoFornecedor();
    *n.add_produtos() = Item("1556");
    *n.add_produtos() = Item("1102", "COMPRA PARA COMERCIALIZACAO");
    NfeEntradaDefineNaturezaItens(Context(), t, h.Lista(), n);
    EXPECT_EQ(h.chamadas, 0);
    // The step that reads the nature from the CFOP does not depend on the history: 1556 still
    // gives USO E CONSUMO when no list was fetched.
    EXPECT_EQ(n.produtos(0).natureza_operacao(), "USO E CONSUMO");
  }
  {
    Historico h;
    h.erro = absl::UnavailableError("fora");
    Nfe n = NotaDoFornecedor();
    *n.add_produtos() = Item("1102");
    NfeEntradaDefineNaturezaItens(Context(), t, h.Lista(), n);
    // The list was asked once and failed. The item keeps its empty nature and its CFOP, as if the
    // supplier had no history.
    EXPECT_EQ(h.chamadas, 1);
    EXPECT_EQ(n.produtos(0).natureza_operacao(), "");
    EXPECT_EQ(n.produtos(0).cfop(), "1102");
  }
}

// ---- conversion factors ----

ItemModel Vinculado(std::string ean, std::string cod, std::string un, std::string conversaoUn,
                    double fator = 0) {
  ItemModel i;
  // The fixed product id makes the item count as linked. Tests that need an unlinked item clear it
  // afterwards.
  i.set_produto_id("p1");
  i.set_codigo_ean(std::move(ean));
  i.set_codigo(std::move(cod));
  i.set_un(std::move(un));
  i.set_conversao_un(std::move(conversaoUn));
  // Zero stands for no factor, and such items are the ones the functions below may fill.
  i.set_conversaofator(fator);
  return i;
}

TEST(NfeEntradaFatores, ConversionKeys) {
  // A key joins the GTIN or the code with the product and both units, so a factor is reused only
  // for the same product and the same pair of units. Code and units are normalised: ab 1 becomes
  // AB 1 and cx becomes CX.
  EXPECT_EQ(ChavesConversaoItem(Vinculado("789", "ab 1", "cx", "Un")),
            (std::vector<std::string>{"ean:789|p1|CX|UN", "cod:AB 1|p1|CX|UN"}));
  EXPECT_EQ(ChavesConversaoItem(Vinculado("SEM GTIN", "A", "CX", "UN")),
            std::vector<std::string>{"cod:A|p1|CX|UN"});
  // Without a conversion unit there is nothing to convert to, and without a product the key would
  // lack its link, so both cases give no keys at all.
  EXPECT_TRUE(ChavesConversaoItem(Vinculado("789", "A", "CX", "")).empty());
  ItemModel solto = Vinculado("789", "A", "CX", "UN");
  solto.clear_produto_id();
  EXPECT_TRUE(ChavesConversaoItem(solto).empty());
}

TEST(NfeEntradaFatores, FromTheTaxUnit) {
  struct Caso {
    std::string nome, unTrib, conversaoUn;
    double quantidade, quantidadeTrib, fatorAntes, fatorDepois;
  };
  // The factor is the taxed quantity divided by the item's quantity, 24 / 2 = 12. It is taken only
  // when it is practically whole and not 1: 25 / 2 = 12.5 is refused, while 12.00005 is accepted.
  // The tax unit must equal the conversion unit apart from case, a factor already present is kept,
  // and a zero quantity gives none.
  const std::vector<Caso> casos = {
      {"2 CX of 24 UN", "UN", "UN", 2, 24, 0, 12},
      {"ratio 12.5", "UN", "UN", 2, 25, 0, 0},
      {"ratio 12.00005", "UN", "UN", 1, 12.00005, 0, 12},
      {"ratio 1", "UN", "UN", 24, 24, 0, 0},
      {"tax unit in lower case", "un", "UN", 2, 24, 0, 12},
      {"another tax unit", "KG", "UN", 2, 24, 0, 0},
      {"no conversion unit", "UN", "", 2, 24, 0, 0},
      {"factor typed by the user", "UN", "UN", 2, 24, 6, 6},
      {"no quantity", "UN", "UN", 0, 24, 0, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Nfe n;
    ItemModel* i = n.add_produtos();
    *i = Vinculado("", "", "CX", c.conversaoUn, c.fatorAntes);
    i->set_quantidade(c.quantidade);
    i->set_un_trib_nfe(c.unTrib);
    i->set_quantidade_trib_nfe(c.quantidadeTrib);
    DefineConversaoFatorPelaUnidadeTributavel(n, {0});
    // The comparison is exact, so the ratio 12.00005 must be stored as the rounded 12 and not as
    // it was calculated.
    EXPECT_EQ(n.produtos(0).conversaofator(), c.fatorDepois);
  }
  // The same quantities and units as the first row, which gave 12, so the missing product is the
  // only reason for the factor to stay 0.
  Nfe solto;
  ItemModel* i = solto.add_produtos();
  *i = Vinculado("", "", "CX", "UN");
  i->clear_produto_id();
  i->set_quantidade(2);
  i->set_un_trib_nfe("UN");
  i->set_quantidade_trib_nfe(24);
  DefineConversaoFatorPelaUnidadeTributavel(solto, {0});
  EXPECT_EQ(solto.produtos(0).conversaofator(), 0) << "an unlinked item gets no factor";
}

TEST(NfeEntradaFatores, FromTheSupplierHistory) {
  Historico h;
  // This note stands before the other one in the list, so its factor 12 for GTIN 789 must win over
  // the 10 of the note after it.
  Nfe ultima = NotaDoFornecedor("u");
  *ultima.add_produtos() = Vinculado("789", "", "CX", "UN", 12);
  *ultima.add_produtos() = Vinculado("", "C1", "CX", "UN", 5);
  *ultima.add_produtos() = Vinculado("", "C1", "CX", "UN", 7);  // same key, later item: ignored
  Nfe anterior = NotaDoFornecedor("a");
  *anterior.add_produtos() = Vinculado("789", "", "CX", "UN", 10);
  *anterior.add_produtos() = Vinculado("", "C2", "CX", "UN", 0);  // no factor: not history
  *anterior.add_produtos() = Vinculado("", "C3", "CX", "UN", 4);
  Nfe propria = NotaDoFornecedor("nova");
  *propria.add_produtos() = Vinculado("", "C4", "CX", "UN", 9);
  h.notas = {ultima, propria, anterior};

  Nfe n = NotaDoFornecedor("nova");
  *n.add_produtos() = Vinculado("789", "C3", "CX", "UN");   // 0: ean wins over cod → 12
  *n.add_produtos() = Vinculado("", "C1", "CX", "UN");      // 1: first item of the note → 5
  *n.add_produtos() = Vinculado("", "C3", "cx", "un");      // 2: normalised units → 4
  *n.add_produtos() = Vinculado("", "C2", "CX", "UN");      // 3: nothing → 0
  *n.add_produtos() = Vinculado("", "C4", "CX", "UN");      // 4: only the note itself → 0
  *n.add_produtos() = Vinculado("789", "", "CX", "UN", 6);  // 5: typed → 6
  *n.add_produtos() = Vinculado("789", "", "CX", "KG");     // 6: other units → 0
  *n.add_produtos() = Vinculado("789", "", "CX", "UN");     // 7: not among the given items
  NfeEntradaRecuperaConversaoFatorPeloHistoricoItens(Context(), h.Lista(), n,
                                                     {0, 1, 2, 3, 4, 5, 6});
  EXPECT_EQ(h.chamadas, 1);
  // Item 0 gets 12 through its GTIN although its code C3 would give 4. Item 6 differs from the
  // stored key only in KG. Item 7 has the key that gives 12 but stays 0, as its index was not
  // passed.
  const std::vector<double> esperados = {12, 5, 4, 0, 0, 6, 0, 0};
  for (size_t i = 0; i < esperados.size(); ++i) {
    EXPECT_EQ(n.produtos(i).conversaofator(), esperados[i]) << i;
  }

  // Without a supplier document, or when no given item lacks a factor,
  // the history is not asked; a failed list changes nothing.
  Historico vazio;
  Nfe semDoc = n;
  semDoc.clear_pessoa();
  // Item 3 must lack a factor, so that the missing supplier document is the only thing that keeps
  // the history from being asked.
  semDoc.mutable_produtos(3)->set_conversaofator(0);
  NfeEntradaRecuperaConversaoFatorPeloHistoricoItens(Context(), vazio.Lista(), semDoc, {3});
  // Items 0 and 5 hold 12 and 6 after the first call, so none of the given items needs the
  // history.
  NfeEntradaRecuperaConversaoFatorPeloHistoricoItens(Context(), vazio.Lista(), n, {0, 5});
  EXPECT_EQ(vazio.chamadas, 0);
  Historico falho;
  falho.erro = absl::InternalError("x");
  Nfe outra = NotaDoFornecedor();
  *outra.add_produtos() = Vinculado("789", "", "CX", "UN");
  NfeEntradaRecuperaConversaoFatorPeloHistoricoItens(Context(), falho.Lista(), outra, {0});
  // The failed request was made once, and the item still has no factor.
  EXPECT_EQ(falho.chamadas, 1);
  EXPECT_EQ(outra.produtos(0).conversaofator(), 0);
}

}  // namespace
}  // namespace dv::nfeentrada
