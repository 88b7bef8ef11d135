/*
 * Pins the two scale file layouts byte by byte, then the field helpers, the width checks and the
 * barcode mask check. The golden tests write one sample product and compare the whole text, so a
 * moved or resized field shows up at once. The remaining tests run tables of cases, where a new
 * rule needs only a new row. Each test builds its own products and formats, so their order does
 * not matter.
 */
#include "balanca/toledo.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using dv::balanca::Produtos;

// The baseline product: its values fit both layouts, and the description fills the 20 positions of
// ITENS.CAD exactly. Tests change one aspect of a copy, so a different result comes from that
// change.
Produtos Queijo() {
  Produtos p;
  p.Codigo = "42";
  p.ValorVenda = 19.9;
  p.DiasValidade = 3;
  p.Descricao = "Queijo Minas Frescal";
  p.VendaPorUnidade = false;  // sold by the kilogram
  return p;
}

// 88 characters: all "0" but line positions 85 and 86.
const std::string kTail = std::string(16, '0') + "11" + std::string(70, '0');

TEST(ScaleFiles, ItensCadGolden) {
  const std::string want =
      "MGVIII\r\n"
      "00042\r\n"
      "QUEIJO MINAS FRESCAL\r\n"
      "001990\r\n"
      "03\r\n" +
      std::string(96, ' ') + "\r\n";
  const std::string got = dv::balanca::FormatoItensCad().GeraArquivo({Queijo()});
  EXPECT_EQ(got, want);
  // 8 bytes of header plus 139 for the product. The three-product case below expects 8 + 3 * 139 =
  // 425, which also shows that the header is not repeated.
  EXPECT_EQ(got.size(), 8u + 139u);
  EXPECT_EQ(dv::balanca::FormatoItensCad().GeraArquivo({Queijo(), Queijo(), Queijo()}).size(),
            8u + 3 * 139u);
  EXPECT_EQ(dv::balanca::FormatoItensCad().GeraArquivo({}), "MGVIII\r\n");
}

TEST(ScaleFiles, ItensMgvTxtGolden) {
  // Read by fields: "01", "0" for sold by weight, code "000042", price "001990", shelf life "003",
  // then the description padded from 20 to 50 characters.
  const std::string want =
      "010000042001990003QUEIJO MINAS FRESCAL" + std::string(30, ' ') + kTail + "\r\n";
  const std::string got = dv::balanca::FormatoItensMgvTxt().GeraArquivo({Queijo()});
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.size(), 158u);
  EXPECT_EQ(got.substr(84, 2), "11");  // positions 85 and 86
  auto un = Queijo();
  un.VendaPorUnidade = true;
  // Only the third character changes with the unit flag; the first two are the fixed "01".
  EXPECT_EQ(dv::balanca::FormatoItensMgvTxt().GeraArquivo({un}).substr(0, 3), "011");
  EXPECT_EQ(dv::balanca::FormatoItensMgvTxt().GeraArquivo({}), "");
}

TEST(ScaleFiles, FieldRules) {
  struct Case {
    std::string got, want;
  };
  // In "ABC-12" the letters and the hyphen are dropped before padding, leaving "12". "Pão" loses
  // both bytes of its accented letter in PadRightAscii, which does not strip accents, so two
  // letters and three spaces remain.
  const std::vector<Case> cases = {
      {dv::balanca::PadLeftDigits("ABC-12", 5), "00012"},
      {dv::balanca::PadLeftDigits("ABC-12", 6), "000012"},
      {dv::balanca::PadLeftDigits(" 7 ", 3), "007"},
      {dv::balanca::PadLeftDigits("sem", 4), "0000"},
      // The writers keep the cut rule: the last digits stay.
      {dv::balanca::PadLeftDigits("100042", 5), "00042"},
      {dv::balanca::PadLeftDigits("120", 2), "20"},
      {dv::balanca::PadRightAscii("Pão", 5), "Po   "},
      {dv::balanca::PadRightAscii("ABCDEFG", 3), "ABC"},
      {dv::balanca::NormalizeDescricao("Pão de Queijo nº 1"), "PAO DE QUEIJO N 1"},
      {std::to_string(dv::balanca::Centavos(8.5)), "850"},
      {std::to_string(dv::balanca::Centavos(19.999)), "2000"},
      {std::to_string(dv::balanca::Centavos(19.9)), "1990"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ScaleFiles, WidthsOfEachLayout) {
  struct Case {
    const char* name;
    std::string codigo;
    double valor;
    int dias;
    bool cabe_cad, cabe_mgv;
  };
  // Rows sit on either side of a limit. 9999.99 is 999999 cents and fits six digits, while
  // 12345.67 is 1234567 and does not. 120 days needs three digits: too many for ITENS.CAD, enough
  // for ITENSMGV.TXT.
  const std::vector<Case> cases = {
      {"fits both", "42", 19.9, 3, true, true},
      {"leading zeros do not count", "0000042", 19.9, 3, true, true},
      {"six-digit code", "100042", 19.9, 3, false, true},
      {"seven-digit code", "1000042", 19.9, 3, false, false},
      {"price of seven digits in cents", "42", 12345.67, 3, false, false},
      {"largest price", "42", 9999.99, 3, true, true},
      {"negative price", "42", -5, 3, false, false},
      {"price out of any range", "42", 1e300, 3, false, false},
      {"price not a number", "42", std::nan(""), 3, false, false},
      {"120 days", "42", 19.9, 120, false, true},
      {"1000 days", "42", 19.9, 1000, false, false},
      {"negative days", "42", 19.9, -1, false, false},
  };
  // Each row starts from a fresh Queijo, so no value leaks from one case into the next. Only
  // whether reasons were given is compared, not their wording.
  for (const auto& c : cases) {
    Produtos p = Queijo();
    p.Codigo = c.codigo;
    p.ValorVenda = c.valor;
    p.DiasValidade = c.dias;
    EXPECT_EQ(dv::balanca::FormatoItensCad().NaoCabe(p).empty(), c.cabe_cad) << c.name;
    EXPECT_EQ(dv::balanca::FormatoItensMgvTxt().NaoCabe(p).empty(), c.cabe_mgv) << c.name;
  }
}

TEST(ValidaFormato, ThirteenPositionsEndingInTheCheckDigit) {
  struct Case {
    std::string mascara;
    std::string erro;  // empty: passes
  };
  // The second mask has 15 characters and passes because the blanks are trimmed before counting.
  // The last one passes without "#", since only the length and a final V or P, in either case, are
  // refused.
  const std::vector<Case> cases = {
      {"#CCCCC#VVVvv#", ""},
      {" #CCCCC#VVVvv# ", ""},
      {"#CCCCC#VVVvv",
       "o formato de leitura \"#CCCCC#VVVvv\" tem 12 posições e o código de balança tem 13"},
      {"#CCCCC#VVVVvv",
       "o formato de leitura \"#CCCCC#VVVVvv\" termina em \"v\" e consome o dígito verificador "
       "do código; a última posição deve ser #"},
      {"#CCCCC#PPPPPP",
       "o formato de leitura \"#CCCCC#PPPPPP\" termina em \"P\" e consome o dígito verificador "
       "do código; a última posição deve ser #"},
      {"", "o formato de leitura \"\" tem 0 posições e o código de balança tem 13"},
      {"2CCCCC0VVVVV0", ""},
  };
  for (const auto& c : cases) {
    auto st = dv::balanca::ValidaFormato(c.mascara);
    if (c.erro.empty()) {
      EXPECT_TRUE(st.ok()) << c.mascara << ": " << st;
    } else {
      // The full message is compared because users read it; rewording it in ValidaFormato means
      // changing these rows too.
      EXPECT_EQ(std::string(st.message()), c.erro) << c.mascara;
    }
  }
}

}  // namespace
