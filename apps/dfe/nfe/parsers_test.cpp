// The note's normalisation: payment codes from names, item codes, recipient
// IE, places dropped when empty.
#include "apps/dfe/nfe/parsers.h"

#include <gtest/gtest.h>

#include "str/strings.h"

namespace dv::nfe {
namespace {

// Each case runs the full payment step, so the name is normalised before the keyword search:
// "Cartão de Crédito" must lose its accents to match CREDITO. "Outros" matches no keyword and
// keeps an empty code.
TEST(InputParsePagamento, NameAndCode) {
  struct Case {
    std::string nome, codigo, nome_esperado, codigo_esperado;
  } cases[] = {
      {"Cartão de Crédito", "", "CARTAO DE CREDITO", "03"},
      {"Crediário Loja", "", "CREDIARIO LOJA", "05"},
      {"Vale Alimentação", "", "VALE ALIMENTACAO", "10"},
      {"Outros", "", "OUTROS", ""},
      {"dinheiro", "", "DINHEIRO", "01"},
      {"Boleto a crédito", "", "BOLETO A CREDITO", "15"},
      {"Pix", "99", "PIX", "99"},  // a code already set stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    ::nfe::PagamentoModel p;
    p.set_formapagamentonome(c.nome);
    p.set_formapagamentocodigo(c.codigo);
    p.set_cartaocnpjadministradora("12.345.678/0001-90");
    InputParsePagamento(p);
    EXPECT_EQ(p.formapagamentonome(), c.nome_esperado);
    EXPECT_EQ(p.formapagamentocodigo(), c.codigo_esperado);
    // No case sets an id, so a filled one here shows that the step generated it.
    EXPECT_FALSE(p.id().empty());
    EXPECT_EQ(p.cartaocnpjadministradora(), "12345678000190");
  }
  // The exact table and the keyword table differ on purpose of use: the extra "DE" is enough for
  // the exact lookup to fail.
  EXPECT_EQ(CodigoPagamentoPorNome("CARTAO DEBITO"), "04");
  EXPECT_EQ(CodigoPagamentoPorNome("CARTAO DE DEBITO"), "");
}

// Covers the item code's three outcomes: zeros stripped from a numeric code, a mixed code kept,
// and an empty code built from the CFOP. The last two cases differ only in the note kind, which
// decides whether 5102 is filled in.
TEST(InputParseProdutoItem, CodesAndDefaults) {
  struct Case {
    std::string tipo, codigo, cfop, codigo_esperado, cfop_esperado;
  } cases[] = {
      {"nfe", "000123", "5102", "123", "5102"},
      {"nfe", "A0012", "5102", "A0012", "5102"},
      {"nfe", "", "5405", "CFOP5405", "5405"},
      {"nfce", "", "", "CFOP5102", "5102"},
      {"nfe", "", "", "CFOP", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tipo + " " + c.codigo + " " + c.cfop);
    ::nfe::Nfe n;
    n.set_tipo(c.tipo);
    ::nfe::ItemModel item;
    item.set_codigo(c.codigo);
    item.set_cfop(c.cfop);
    // Outer spaces go and inner runs shrink to one. No invoice name is set, so it must come out
    // equal to this one.
    item.set_produto_nome("  café   moído ");
    item.set_codigo_ean("789-1234");
    InputParseProdutoItem(n, item);
    EXPECT_EQ(item.codigo(), c.codigo_esperado);
    EXPECT_EQ(item.cfop(), c.cfop_esperado);
    EXPECT_EQ(item.produto_nome(), "CAFE MOIDO");
    EXPECT_EQ(item.produto_nome_nfe(), "CAFE MOIDO");
    EXPECT_EQ(item.codigo_ean(), "7891234");
    EXPECT_EQ(item.un(), "UN");
    EXPECT_EQ(item.untrib(), "UN");
    EXPECT_TRUE(item.impostos().has_ibscbs());
    EXPECT_TRUE(item.impostos().has_is());
  }
}

// The pair ("", true) pins the precedence: an empty IE cancels the exempt flag, while a filled IE
// with the flag turns into ISENTO.
TEST(NormalizeIeDestinatario, Forms) {
  struct Case {
    std::string ie;
    bool isento;
    std::string ie_esperada;
    bool isento_esperado;
  } cases[] = {
      {"isento", false, "ISENTO", true},
      {"", true, "", false},
      {"123.456", false, "123456", false},
      {"123.456", true, "ISENTO", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ie);
    auto [ie, isento] = NormalizeIeDestinatario(c.ie, c.isento);
    EXPECT_EQ(ie, c.ie_esperada);
    EXPECT_EQ(isento, c.isento_esperado);
  }
}

// A name alone does not keep a place, and an address of blanks counts as empty. The purchase group
// at the end is dropped by the same rule.
TEST(InputParseLocal, EmptyAddressDropsThePlace) {
  ::nfe::Local vazio;
  vazio.set_nome("Fulano");
  vazio.set_endereco("   ");
  EXPECT_FALSE(InputParseLocal(vazio));

  ::nfe::Local l;
  l.set_endereco("rua são joão");
  l.set_cep("60.000-000");
  l.set_email(" Loja@Exemplo.COM ");
  l.set_ie("isento");
  EXPECT_TRUE(InputParseLocal(l));
  EXPECT_EQ(l.endereco(), "RUA SAO JOAO");
  EXPECT_EQ(l.cep(), "60000000");
  EXPECT_EQ(l.email(), "loja@exemplo.com");
  EXPECT_EQ(l.ie(), "ISENTO");

  ::nfe::Compra c;
  c.set_pedido("  ");
  EXPECT_FALSE(InputParseCompra(c));
}

}  // namespace
}  // namespace dv::nfe
