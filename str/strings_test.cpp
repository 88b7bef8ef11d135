#include "str/strings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dv::str {
namespace {

using ::testing::ElementsAre;

TEST(Normalisation, Table) {
  EXPECT_EQ(UpperNoSpaceNoAccent("  joão  d'ávila  "), "JOAO DAVILA");
  EXPECT_EQ(UpperNoSpaceNoAccent("ação \"x\""), "ACAO X");
  EXPECT_EQ(RemoveAccent("Ação"), "Acao");
  EXPECT_EQ(RemoveAccent("ø ł"), "ø ł");  // no decomposition
  EXPECT_EQ(RemoveExtraSpaces("\t a \u00a0 b\n\u2003c  "), "a b c");
  EXPECT_EQ(NoSpaceNoAccent("  Pão   de Açúcar "), "Pao de Acucar");
  EXPECT_EQ(LowerNoSpaceNoAccent(" CAFÉ  D'Água "), "cafe d'agua");
  EXPECT_EQ(ToUpper("ção"), "ÇÃO");
  EXPECT_EQ(CharCount("Ação"), 4u);
  EXPECT_EQ(TrimSpace("\u00a0 x y \n"), "x y");
  EXPECT_EQ(FirstChars("Ação", 2), "Aç");
  EXPECT_EQ(FirstChars("Ação", 9), "Ação");
  EXPECT_EQ(KebabSlug("  Caneca Térmica -- 500ml!! "), "caneca-termica-500ml");
  EXPECT_EQ(KebabSlug("--"), "");
}

// Plain ASCII takes a shorter road through UpperNoSpaceNoAccent: it must
// give what the general steps give, spaces, quotes and controls included.
TEST(Normalisation, AsciiUpperMatchesTheGeneralSteps) {
  auto geral = [](std::string_view s) {
    std::string t = NoSpaceNoAccent(ToUpper(s));
    std::erase_if(t, [](char c) { return c == '\'' || c == '"'; });
    return t;
  };
  const std::vector<std::string> casos = {"",
                                          " ",
                                          "abc",
                                          "  Coca-Cola 2L  ",
                                          "a ' b",
                                          "\"x\"",
                                          "a\t\n\v\f\rb",
                                          "PRODUTO 1234",
                                          "x\x1f\x7fy",
                                          "a  \"  b",
                                          "'lead",
                                          "trail'",
                                          "A&B <X> ; 50%",
                                          std::string("ab\0cd", 5)};
  for (const auto& c : casos) EXPECT_EQ(UpperNoSpaceNoAccent(c), geral(c)) << c;
  EXPECT_EQ(UpperNoSpaceNoAccent("  refri  'lata' 350ml "), "REFRI LATA 350ML");
  // Every ASCII byte, alone and between letters and spaces.
  for (int b = 1; b < 0x80; ++b) {
    const char c = static_cast<char>(b);
    for (const std::string& s :
         {std::string(1, c), "a" + std::string(1, c) + "b", " " + std::string(2, c) + " z"}) {
      EXPECT_EQ(UpperNoSpaceNoAccent(s), geral(s)) << b;
    }
  }
}

TEST(ReplaceSpecialCharacters, PartsAndClass) {
  EXPECT_EQ(ReplaceSpecialCharacters({"Café-com leite!"}), "Cafecomleite");
  EXPECT_EQ(ReplaceSpecialCharacters({"a b-c", "_"}), "a_b_c");
  EXPECT_EQ(ReplaceSpecialCharacters({"a b-c.d", "_", " ", "."}), "a b_c.d");
}

TEST(Digits, OnlyNumbersAndCpfCnpj) {
  EXPECT_EQ(OnlyNumbers("(11) 98765-4321"), "11987654321");
  EXPECT_EQ(OnlyNumbers(""), "");
  EXPECT_EQ(OnlyCpfCnpj("12.abc.345/01de-35"), "12ABC34501DE35");
  EXPECT_TRUE(IsOnlyNumbers("0123"));
  EXPECT_FALSE(IsOnlyNumbers(""));
  EXPECT_FALSE(IsOnlyNumbers("12 3"));
}

TEST(Format, Masks) {
  EXPECT_EQ(Format("12345678901", "###.###.###-##"), "123.456.789-01");
  EXPECT_EQ(Format("12345678901", "***.###.***-##"), "***.456.***-01");
  EXPECT_EQ(Format("1234", "(##) ####-####"), "1234");
}

TEST(StrPad, Sides) {
  EXPECT_EQ(StrPad("7", 3, "0", "RIGHT"), "700");
  EXPECT_EQ(StrPad("7", 3, "0", "LEFT"), "007");
  EXPECT_EQ(StrPad("7", 3, "0", "BOTH"), "070");
  EXPECT_EQ(StrPad("7", 4, "0", "BOTH"), "0700");
  EXPECT_EQ(StrPad("7", 4, "ab", "BOTH"), "a7ab");  // odd difference: extra on the right
  EXPECT_EQ(StrPad("7", 3, "0", "CENTER"), "");
  EXPECT_EQ(StrPad("7", 4, "ab", "LEFT"), "bab7");
  EXPECT_EQ(StrPad("1234", 3, "0", "LEFT"), "1234");
}

TEST(Markers, BetweenAndCut) {
  EXPECT_EQ(GetStringBetween("a[b]c", "[", "]", false), "b");
  EXPECT_EQ(GetStringBetween("a[b]c", "[", "]", true), "[b]");
  EXPECT_EQ(GetStringBetween("a[bc", "[", "]", false), "");
  EXPECT_EQ(GetStringBetween("abc", "[", "]", false), "");
  std::string note = "VENDA OK VALOR APROXIMADO DOS TRIBUTOS R$ 1,00 FONTE: IBPT. FIM";
  EXPECT_EQ(CutString(note, "VALOR APROXIMADO DOS TRIBUTOS", "FONTE: IBPT.", 1), "VENDA OK  FIM");
  EXPECT_EQ(CutString("x<a>y<a>z", "<", ">", -1), "xyz");
  EXPECT_EQ(CutString("x<a>y<a>z", "<", ">", 1), "xy<a>z");
  EXPECT_EQ(CutString("xyz", "<", ">", 1), "xyz");
}

TEST(PalavrasDeBusca, StopWordsRepeatsAndLimits) {
  std::string text = "Bolo de Cenoura com cobertura de chocolate e cenoura";
  EXPECT_THAT(PalavrasDeBusca(text, 5), ElementsAre("BOLO", "CENOURA", "COBERTURA", "CHOCOLATE"));
  EXPECT_THAT(PalavrasDeBusca(text, 2), ElementsAre("BOLO", "CENOURA"));
  EXPECT_TRUE(PalavrasDeBusca(text, 0).empty());
  EXPECT_THAT(PalavrasDeBusca("pão-de-queijo/mineiro", -1),
              ElementsAre("PAO", "QUEIJO", "MINEIRO"));
}

TEST(Lists, QuoteAndJoin) {
  EXPECT_EQ(QuoteList("", {" a ", "b'c"}), "'a','b''c'");
  EXPECT_EQ(QuoteList(", ", {"x", "y"}), "'x', 'y'");
  EXPECT_EQ(QuoteList(",", {}), "");
  EXPECT_EQ(JoinNonEmpty(" - ", {" Rua A ", "", "  ", "10"}), "Rua A - 10");
}

TEST(MakeSlug, Rules) {
  EXPECT_EQ(MakeSlug("meu_produto", {"Café & Cia", "  "}), "meu-produto-cafe-and-cia");
  EXPECT_EQ(MakeSlug("loja", {"João's — Ótica @ Centro"}), "loja-joaos-otica-at-centro");
  EXPECT_EQ(MakeSlug("", {"Straße", "Øre"}), "strasse-ore");
  EXPECT_EQ(MakeSlug("--", {}), "");
}

TEST(Phones, NinthDigitAndFormats) {
  struct {
    const char* in;
    const char* add;
    const char* rem;
  } cases[] = {
      {"(11) 8765-4321", "11987654321", ""}, {"1134567890", "1134567890", ""},
      {"551187654321", "5511987654321", ""}, {"5511987654321", "5511987654321", "551187654321"},
      {"11987654321", "11987654321", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AddNinthDigitBR(c.in), c.add) << c.in;
    EXPECT_EQ(RemoveNinthDigitBR(c.in), c.rem) << c.in;
  }
  EXPECT_THAT(NinthDigitVariantsBR("551187654321"), ElementsAre("551187654321", "5511987654321"));
  EXPECT_THAT(NinthDigitVariantsBR("5511987654321"), ElementsAre("5511987654321", "551187654321"));
  EXPECT_EQ(WhatsAppPhoneBR("11 8765-4321"), "5511987654321");
  EXPECT_EQ(WhatsAppPhoneBR("55991234567"), "55991234567");
  EXPECT_EQ(WhatsAppPhoneBR("abc"), "");
  EXPECT_EQ(NormalizePhoneBR("+55 (011) 98765-4321"), "11987654321");
  EXPECT_EQ(FormatPhoneBR("+55 (011) 98765-4321"), "(11) 98765-4321");
  EXPECT_EQ(FormatPhoneBR("1134567890"), "(11) 3456-7890");
  EXPECT_EQ(FormatPhoneBR(" 123 "), "123");
}

TEST(CpfCnpj, FormatAndLabel) {
  EXPECT_EQ(FormatCpfCnpj("12345678000195"), "12.345.678/0001-95");
  EXPECT_EQ(FormatCpfCnpj("52998224725"), "529.982.247-25");
  EXPECT_EQ(FormatCpfCnpj(" 12.ABC.345/01DE-35 "), "12.ABC.345/01DE-35");
  EXPECT_EQ(CpfCnpjLabel("529.982.247-25"), "CPF 529.982.247-25");
  EXPECT_EQ(CpfCnpjLabel("12345678000195"), "CNPJ 12.345.678/0001-95");
  EXPECT_EQ(CpfCnpjLabel("123"), "");
}

TEST(StripHTML, Text) {
  EXPECT_EQ(StripHTML("<p>Olá&nbsp;<b>mundo</b></p><script>x()</script>"), "Olá mundo");
  EXPECT_EQ(StripHTML(""), "");
  EXPECT_EQ(StripHTML("<h1>T</h1><p>a<br/>b</p>\n\n\n\n<div>c &amp; d &#233; &#x41;</div>"),
            "T\na\nb\n\nc & d é A");
  EXPECT_EQ(StripHTML("<STYLE type=x>p{}</style>  x   \t y"), "x y");
}

TEST(UnescapeHTML, References) {
  EXPECT_EQ(UnescapeHTML("https&#58;//a&commat;b &lt;x&gt; &amp &unknown; &#x1F600;"),
            "https://a@b <x> & &unknown; \U0001F600");
  EXPECT_EQ(UnescapeHTML("&#150; &#0;"), "– \uFFFD");
}

}  // namespace
}  // namespace dv::str
