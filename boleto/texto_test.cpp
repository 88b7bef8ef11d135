/*
 * Checks the fixed-width field helpers with literal inputs, then the rules shared by banks and
 * titles, the event groups and the bank registry. Most cases sit at an edge: zero or negative
 * widths, ties in rounding, impossible dates, invalid bytes and unknown codes. Expected error
 * messages are compared word for word, so rewording one breaks a test here.
 */
#include "boleto/texto.h"

#include <gtest/gtest.h>

#include "boleto/banco.h"
#include "boleto/retorno.h"
#include "boleto/testing/boleto_testing.h"

namespace dv::boleto {
namespace {

TEST(BoletoCampos, PreenchimentoENumeros) {
  EXPECT_EQ(PadLeft("ABC", 5, '0'), "00ABC");
  EXPECT_EQ(PadLeft("ABCDEF", 3, '0'), "ABC");
  EXPECT_EQ(PadLeft("ABC", 0, '0'), "");
  EXPECT_EQ(PadLeft("ABC", -2, '0'), "");
  // Ç takes two bytes, so a width measured in bytes would add no blank here.
  EXPECT_EQ(PadLeft("ÇA", 3, ' '), " ÇA");
  EXPECT_EQ(PadLeft("ÇÃO", 2, ' '), "ÇÃ");
  EXPECT_EQ(padRight("ABC", 5, ' '), "ABC  ");
  EXPECT_EQ(padRight("ABCDEF", 3, ' '), "ABC");
  EXPECT_EQ(PadRight("José", 6), "José  ");
  // A byte that starts no sequence counts as one character.
  EXPECT_EQ(Caracteres("a\xff"
                       "b"),
            3);
  EXPECT_EQ(Numero(7, 3), "007");
  EXPECT_EQ(Numero(12345, 3), "12345");
  // The sign counts as part of the text being filled, so the zero lands before it.
  EXPECT_EQ(Numero(-5, 3), "0-5");
  EXPECT_EQ(NumeroStr("12.345-6", 4), "1234");
  EXPECT_EQ(NumeroStr("12.345-6", 8), "00123456");
  EXPECT_EQ(Inteiro("  "), 0);
  EXPECT_EQ(Inteiro("12a3"), 123);
  EXPECT_EQ(Inteiro("-42"), 42);
  // Twenty nines exceed the 64-bit range, and the result is 0 rather than a wrapped number.
  EXPECT_EQ(Inteiro(std::string(20, '9')), 0);
  // The middle character is a digit in Unicode but not in ASCII, so it is dropped here and refused
  // by SoDigitos.
  EXPECT_EQ(OnlyNumbers("1٣2"), "12");
  for (const char* s : {"", " 1", "1a", "1٣"}) EXPECT_FALSE(SoDigitos(s)) << s;
  EXPECT_TRUE(SoDigitos("0012"));
  EXPECT_DOUBLE_EQ(ValorCentavos("0000012345"), 123.45);
  EXPECT_EQ(Zeros(3), "000");
  EXPECT_EQ(Espacos(2), "  ");
}

// Ties go to the even cent on both sides of zero: 0.145 falls to 14 and 0.155 rises to 16, while
// -0.125 gives -12 and -0.135 gives -14. 1.005 and 2.675 have no exact binary form and count as
// ties only after the first rounding.
TEST(BoletoCampos, CentavosMeioParaPar) {
  struct Caso {
    double valor;
    int64_t centavos;
  };
  for (const Caso& c :
       {Caso{0.145, 14}, Caso{0.155, 16}, Caso{1.005, 100}, Caso{10.1, 1010}, Caso{-0.125, -12},
        Caso{-0.135, -14}, Caso{2.675, 268}, Caso{0, 0}, Caso{99999999.99, 9999999999}}) {
    // Adds the input value to a failure message, since the cases share one assertion.
    SCOPED_TRACE(c.valor);
    EXPECT_EQ(CentavosInt(c.valor), c.centavos);
  }
  EXPECT_EQ(Centavos(5, 1.5), "00150");
  // Far beyond any field: it overflows its width instead of wrapping.
  EXPECT_GT(Centavos(13, 1e300).size(), 13u);
}

TEST(BoletoCampos, Datas) {
  const Data d = ParseDataDDMMAAAA("31012024");
  ASSERT_TRUE(d.Definida());
  EXPECT_EQ(d.Dia(), absl::CivilDay(2024, 1, 31));
  EXPECT_EQ(d.Civil().hour(), 0);
  EXPECT_EQ(ParseDataDDMMAAAA("31/01/2024").Dia(), absl::CivilDay(2024, 1, 31));
  EXPECT_FALSE(ParseDataDDMMAAAA("00000000").Definida());
  // 30 February has the right length but is no real day, so it must not roll over into March.
  EXPECT_FALSE(ParseDataDDMMAAAA("30022024").Definida());
  // Seven digits: a date with a digit missing is refused, not guessed.
  EXPECT_FALSE(ParseDataDDMMAAAA("3101202").Definida());
  EXPECT_FALSE(ParseDataDDMMAAAA("").Definida());
  // These three years surround the century change: 68 is 2068, while 69 and 70 are 1969 and 1970.
  EXPECT_EQ(ParseDataDDMMAA("010170").Dia(), absl::CivilDay(1970, 1, 1));
  EXPECT_EQ(ParseDataDDMMAA("311268").Dia(), absl::CivilDay(2068, 12, 31));
  EXPECT_EQ(ParseDataDDMMAA("010169").Dia(), absl::CivilDay(1969, 1, 1));
  EXPECT_EQ(DDMMAAAA(teste::Dia(2025, 3, 9)), "09032025");
  EXPECT_EQ(DDMMAA(teste::Dia(2025, 3, 9)), "090325");
  EXPECT_EQ(DDMMAAAA(Data()), "00000000");
  EXPECT_EQ(DDMMAA(Data()), "000000");
  // A day later keeps the clock time.
  const Data tarde = teste::Momento(2025, 3, 10, 15, 30, 0);
  EXPECT_EQ(tarde.MaisDias(1).Civil(), absl::CivilSecond(2025, 3, 11, 15, 30, 0));
}

TEST(BoletoCampos, CamposDaLinhaEAcentos) {
  const std::string linha = "0123456789";
  // The field runs past the end of the line, so only characters 9 and 10 come back.
  EXPECT_EQ(CampoTrim(linha, 9, 5), "89");
  EXPECT_EQ(CampoTrim(linha, 11, 1), "");
  EXPECT_EQ(CampoTrim(linha, 0, 3), "");
  EXPECT_EQ(Campo(linha, 3, 0), "");
  EXPECT_EQ(Campo("ab  ", 2, 3), "b  ");
  // The no-break space is trimmed like an ordinary blank.
  EXPECT_EQ(CampoTrim("\u00a0x\t", 1, 3), "x");
  EXPECT_EQ(Campo("São Paulo", 2, 3), "ão ");
  EXPECT_EQ(SemAcentos("AÇÃO"), "ACAO");
  EXPECT_EQ(SemAcentos("ØLE ø ß"), "0LE 0 B");
  // The first four are the Latin-1 characters without a table entry; ÿ is the table's last one.
  EXPECT_EQ(SemAcentos("×Þ÷þÿ"), "    y");
  // The euro sign is three bytes but gives a single blank, which keeps the columns aligned.
  EXPECT_EQ(SemAcentos("5 €"), "5  ");
  EXPECT_EQ(SemAcentos("a\tb\vc\x7f"), "a\tb c ");
  EXPECT_EQ(SemAcentos("x\xffy"), "x y");
  // In a file: tabs and line breaks blanked too, one byte per character; upper
  // case after the accents went.
  struct Arquivo {
    std::string texto, plano, maiusculas;
  };
  // CR and LF become one blank each, hence the two blanks after b. The last text has five
  // characters, counting the stray byte, and gives five bytes.
  for (const Arquivo& c :
       {Arquivo{"São João", "Sao Joao", "SAO JOAO"},
        Arquivo{"a\tb\r\nc\vd", "a b  c d", "A B  C D"}, Arquivo{"ÿð€😀\xff", "yo   ", "YO   "}}) {
    EXPECT_EQ(TextoCnab(c.texto), c.plano) << c.texto;
    EXPECT_EQ(MaiusculasCnab(c.texto), c.maiusculas) << c.texto;
  }
  EXPECT_EQ(Maiusculas("José"), "JOSÉ");
  EXPECT_EQ(Citado("a\"b\\c\n"), R"("a\"b\\c\n")");
}

TEST(BoletoCampos, LinhasDeUmArquivo) {
  EXPECT_EQ(DividirLinhas("a\r\nb\r\n"), (Linhas{"a", "b"}));
  EXPECT_EQ(DividirLinhas("a\nb"), (Linhas{"a", "b"}));
  // One CR is stripped per line, so the second stays. The end-of-file mark is alone on the last
  // line, which disappears with it.
  EXPECT_EQ(DividirLinhas("a\r\r\nb\r\n\x1a"), (Linhas{"a\r", "b"}));
  // A blank line inside the file is kept; only the one after the final terminator goes.
  EXPECT_EQ(DividirLinhas("a\n\nb\n"), (Linhas{"a", "", "b"}));
  EXPECT_EQ(DividirLinhas(""), Linhas{});
  // Not UTF-8: ISO-8859-1.
  EXPECT_EQ(DividirLinhas("JO\xc3O\n"), (Linhas{"JOÃO"}));
}

TEST(BoletoCampos, RegrasComuns) {
  Info info;
  info.TamNossoNumero = 8;
  Titulo t;
  t.NossoNumero = "12.345-6";
  // Punctuation is removed and the rest zero-filled to TamNossoNumero.
  EXPECT_EQ(*NossoNumero(t, info), "00123456");
  t.NossoNumero = "123456789";
  // Nine digits for a length of eight are an error, not a silent cut as in NumeroStr.
  EXPECT_EQ(NossoNumero(t, info).status().message(), "tamanho máximo do nosso número é 8");
  t.NossoNumero = "";
  EXPECT_EQ(*NossoNumero(t, info), "00000000");
  // Only a number that fits is trimmed and zero-filled. All zeros, text with other characters and
  // a number that is too long come back unchanged, while "000123" gives up leading zeros to fit in
  // four.
  EXPECT_EQ(campoNumerico(" 0042 ", 6), "000042");
  EXPECT_EQ(campoNumerico("0000", 6), "0000");
  EXPECT_EQ(campoNumerico("12-3", 6), "12-3");
  EXPECT_EQ(campoNumerico("1234567", 5), "1234567");
  EXPECT_EQ(campoNumerico("000123", 4), "0123");
  EXPECT_EQ(EspecieDoc240(" dm "), "02");
  // An unknown kind becomes "99" in this layout, whereas EspecieDoc400 below passes it on in upper
  // case.
  EXPECT_EQ(EspecieDoc240("XYZ"), "99");
  EXPECT_EQ(EspecieDoc240("cpr"), "25");
  EXPECT_EQ(EspecieDoc400("rec"), "05");
  EXPECT_EQ(EspecieDoc400("xyz"), "XYZ");
  EXPECT_EQ(EspecieDoc400("07"), "07");
  // Blank instructions are dropped, and the others are trimmed, stripped of accents and
  // upper-cased.
  t.Instrucoes = {"  não receber após o vencimento ", "", "   "};
  EXPECT_EQ(Instrucoes(t), (std::vector<std::string>{"NAO RECEBER APOS O VENCIMENTO"}));
  Beneficiario b;
  // Fields are checked in the order name, branch, account; filling one at a time exposes the next
  // message.
  EXPECT_EQ(ValidarBeneficiario(b).message(), "nome do beneficiário é obrigatório");
  b.Nome = "X";
  EXPECT_EQ(ValidarBeneficiario(b).message(), "agência do beneficiário é obrigatória");
  b.Agencia = "1";
  EXPECT_EQ(ValidarBeneficiario(b).message(), "conta do beneficiário é obrigatória");
  b.Conta = "2";
  EXPECT_TRUE(ValidarBeneficiario(b).ok());
  EXPECT_EQ(TextoOcorrenciaRemessa(0), "registro");
  EXPECT_EQ(TextoOcorrenciaRemessa(11), "alteração de dados do título");
  // A code without a text of its own still gets a readable one containing its number.
  EXPECT_EQ(TextoOcorrenciaRemessa(12), "instrução 12");
  EXPECT_EQ(errInstrucao(7, Layout::kCnab400).message(),
            "protesto não é aceita neste banco no layout CNAB 400");
  // Eleven digits give "1" and fourteen give "2", whatever the punctuation.
  EXPECT_EQ(TipoInscricao("123.456.789-09"), "1");
  EXPECT_EQ(TipoInscricao("12.345.678/0001-95"), "2");
}

TEST(BoletoCampos, RegrasDoTitulo) {
  Titulo t;
  // Without a due date there is nothing to count from, so the derived dates are undefined too.
  EXPECT_FALSE(t.DataJuros().Definida());
  EXPECT_FALSE(t.DataProtesto().Definida());
  t.Vencimento = teste::Momento(2025, 3, 10, 12, 0, 0);
  // Interest starts the day after the due date and keeps its clock time.
  EXPECT_EQ(t.DataJuros().Civil(), absl::CivilSecond(2025, 3, 11, 12, 0, 0));
  EXPECT_EQ(t.DataMulta().Dia(), absl::CivilDay(2025, 3, 11));
  // A date set on the fine itself replaces the day after the due date.
  t.Multa.Data = teste::Dia(2025, 3, 20);
  EXPECT_EQ(t.DataMulta().Dia(), absl::CivilDay(2025, 3, 20));
  t.Protesto.Dias = 30;
  t.DiasBaixa = 0;
  // Thirty days from 10 March: 21 reach the end of the month and 9 more give 9 April.
  EXPECT_EQ(t.DataProtesto().Dia(), absl::CivilDay(2025, 4, 9));
  EXPECT_FALSE(t.DataBaixa().Definida());
  Beneficiario b;
  b.Carteira = " 17 ";
  // The beneficiary's value, trimmed, applies until the title sets its own.
  EXPECT_EQ(t.CarteiraEfetiva(b), "17");
  t.Carteira = "18";
  EXPECT_EQ(t.CarteiraEfetiva(b), "18");
  t.NumeroDocumento = "DOC";
  t.SeuNumero = "  ";
  // A blank value falls back to the document number, but one that is used keeps its leading blank.
  EXPECT_EQ(t.SeuNumeroEfetivo(), "DOC");
  t.SeuNumero = " S1";
  EXPECT_EQ(t.SeuNumeroEfetivo(), " S1");
  struct Caso {
    int tipo;
    double valor, esperado;
  };
  // On a value of 1000, kind 1 is an amount per day, kind 2 a monthly percentage (3% is 30, over
  // 30 days 1), kind 3 a monthly amount and kind 4 a daily percentage (2% is 20). An unknown kind
  // charges nothing.
  for (const Caso& c :
       {Caso{1, 0.5, 0.5}, Caso{2, 3, 1}, Caso{3, 30, 1}, Caso{4, 2, 20}, Caso{9, 2, 0}}) {
    EXPECT_DOUBLE_EQ((teste::Um<Juros>(c.tipo, c.valor).ValorDia(1000)), c.esperado) << c.tipo;
  }
  EXPECT_DOUBLE_EQ((teste::Um<Multa>(1, 2).Percentual(0)), 2);
  // A fixed fine of 5 on 200 is 2.5%; with a zero base the result is 0 instead of a division by
  // zero.
  EXPECT_DOUBLE_EQ((teste::Um<Multa>(2, 5).Percentual(200)), 2.5);
  EXPECT_DOUBLE_EQ((teste::Um<Multa>(2, 5).Percentual(0)), 0);
  EXPECT_FALSE(teste::UmPagador("", "123.456.789-09").PessoaJuridica());
  EXPECT_TRUE(teste::UmPagador("", "12.345.678/0001-95").PessoaJuridica());
  // The empty complement still contributes its separator, hence the two blanks.
  EXPECT_EQ((teste::UmPagador("", "", "Rua A", "1", "", "B").EnderecoCompleto()), "Rua A 1  B");
  EXPECT_TRUE(Liquidado(kLiquidadoParcialmente));
  EXPECT_TRUE(Baixado(kBaixadoPorProtesto));
  EXPECT_TRUE(Rejeitado(kBaixaRejeitada));
  // The fallback kind must belong to none of the groups, and a portfolio transfer is not a
  // write-off.
  EXPECT_FALSE(Liquidado(kOutra) || Baixado(kOutra) || Rejeitado(kOutra) ||
               Baixado(kTransferenciaCarteira));
}

TEST(BoletoCampos, RegistroDeBancos) {
  EXPECT_EQ((*BancoPorCodigo(1))->Info().Nome, "BANCO DO BRASIL");
  EXPECT_EQ((*BancoPorCodigo(237))->Info().Nome, "BRADESCO");
  EXPECT_EQ((*BancoPorCodigo(341))->Info().Nome, "BANCO ITAU SA");
  EXPECT_EQ((*BancoPorCodigo(748))->Info().Nome, "SICREDI");
  // An unregistered code yields an error status, so callers must check the result before
  // dereferencing it as the lines above do.
  EXPECT_EQ(BancoPorCodigo(999).status().message(), "banco 999 não suportado");
  EXPECT_TRUE((*BancoPorCodigo(1))->Info().AceitaLayout(Layout::kCnab400));
  // The cast makes a value outside the known layouts, which must be refused.
  EXPECT_FALSE((*BancoPorCodigo(1))->Info().AceitaLayout(static_cast<Layout>(500)));
}

}  // namespace
}  // namespace dv::boleto
