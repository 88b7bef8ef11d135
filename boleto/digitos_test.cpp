/*
 * Checks the digit arithmetic, the due-date factor, and the reading and building of barcodes and
 * typed lines, first on fixed examples and then on random ones. Helpers build valid slips and
 * bills, so a test can break one thing at a time and know which check should refuse it. The random
 * test recomputes the expected verdict itself, because some single-digit changes do pass modulo
 * 11. The last test runs the boleto program and looks at its exit code and both outputs.
 */
#include "boleto/digitos.h"

#include <gtest/gtest.h>

#include <random>

#include "absl/strings/str_cat.h"
#include "boleto/banco.h"
#include "boleto/testing/boleto_testing.h"
#include "boleto/texto.h"

namespace dv::boleto {
namespace {

// A bank slip's barcode from its parts, the check digit put in place.
std::string CodigoDeBoleto(const std::string& banco, const std::string& fator,
                           const std::string& valor, const std::string& livre, char moeda = '9') {
  // The currency digit enters the check digit too, so a slip in another currency is still
  // consistent and is refused for its currency alone.
  const std::string inicio = banco + moeda;
  const std::string resto = fator + valor + livre;
  return inicio + DigitoCodigoBarras(inicio + resto) + resto;
}

// Noon keeps the reading well away from midnight, so a zone a few hours off still sees the same
// day. That matters where the day decides the cycle.
absl::Time Meiodia(int ano, int mes, int dia) {
  return absl::FromCivil(absl::CivilSecond(ano, mes, dia, 12, 0, 0), teste::Fortaleza());
}

std::string Digitos(const std::string& s) { return OnlyNumbers(s); }

TEST(BoletoLinha, Modulos) {
  EXPECT_EQ(Modulo10("0"), 0);
  // A sum of 0 must give 0, not 10 - 0 = 10; the empty string takes the same path.
  EXPECT_EQ(Modulo10(""), 0);
  // From the right, 9 counts 18, thus 9, then 5 counts 5, 9 counts 9 and 1 counts 2: the sum is 25
  // and the digit 5.
  EXPECT_EQ(Modulo10("001905009"), 5);
  EXPECT_EQ(Modulo10("4014481606"), 9);
  EXPECT_EQ(Modulo10("0019.05009"), 5);  // other characters take no weight
  const ResultadoModulo11 vazio = Modulo11("", 2, 9);
  EXPECT_EQ(vazio.soma, 0);
  EXPECT_EQ(vazio.resto, 0);
  EXPECT_EQ(vazio.digito, 0);
  // Falling weights 9 to 2, starting again at 9 for the eighth digit from the right plus one: 27 +
  // 16 + 7 + 8 + 27 + 16 + 7 = 108, which is 9 times 11 plus 9.
  const ResultadoModulo11 r = Modulo11("12340000123", 9, 2);
  EXPECT_EQ(r.soma, 108);
  EXPECT_EQ(r.resto, 9);
  EXPECT_EQ(r.digito, 2);
  // Weights 2..7 restart after 7.
  EXPECT_EQ(Modulo11("11111111", 2, 7).soma, 2 + 3 + 4 + 5 + 6 + 7 + 2 + 3);
  // The first string is all zeros, with sum 0 and plain modulo 11 digit 0, so the replacement by 1
  // is exercised at once.
  for (int i = 0; i < 200; ++i) {
    const std::string s = absl::StrCat(Numero(i * 7919, 43));
    EXPECT_NE(DigitoCodigoBarras(s), "0") << s;
  }
}

TEST(BoletoLinha, FatorDeVencimento) {
  const std::string livre(25, '1');
  struct Caso {
    std::string fator;
    absl::Time leitura;
    absl::CivilDay vencimento;
  };
  // The first two rows are neighbouring days on either side of the factor's restart. The last two
  // share a factor and differ by one day of reading: 4500 days after the base the old date stands,
  // at 4501 it moves a whole cycle.
  const Caso casos[] = {
      {"1000", Meiodia(2025, 3, 1), absl::CivilDay(2025, 2, 22)},
      {"9999", Meiodia(2025, 3, 1), absl::CivilDay(2025, 2, 21)},
      {"1000", Meiodia(2012, 10, 28), absl::CivilDay(2000, 7, 3)},
      {"1000", Meiodia(2012, 10, 29), absl::CivilDay(2025, 2, 22)},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.fator + " " + absl::FormatTime(c.leitura));
    const std::string cb = CodigoDeBoleto("237", c.fator, "0000012345", livre);
    absl::StatusOr<LeituraBoleto> l = LeLinhaDigitavel(cb, c.leitura, teste::Fortaleza());
    ASSERT_TRUE(l.ok()) << l.status();
    EXPECT_EQ(l->Vencimento.Dia(), c.vencimento);
    EXPECT_EQ(l->Banco, 237);
    EXPECT_DOUBLE_EQ(l->Valor, 123.45);
    EXPECT_FALSE(l->Arrecadacao);
  }
  // Factor 0000 lies below 1000, so the slip reads without error but has no due date.
  absl::StatusOr<LeituraBoleto> sem = LeLinhaDigitavel(
      CodigoDeBoleto("001", "0000", "0000000100", livre), Meiodia(2025, 3, 1), teste::Fortaleza());
  ASSERT_TRUE(sem.ok());
  EXPECT_FALSE(sem->Vencimento.Definida());
  EXPECT_EQ(sem->Banco, 1);
  EXPECT_DOUBLE_EQ(sem->Valor, 1);
  // The same restart seen from the building side: 9000 days after the base gives 1000 again, and
  // 16 days more give 1016.
  EXPECT_EQ(FatorVencimento(teste::Dia(2025, 2, 22)), "1000");
  EXPECT_EQ(FatorVencimento(teste::Dia(2025, 2, 21)), "9999");
  EXPECT_EQ(FatorVencimento(teste::Dia(2000, 7, 3)), "1000");
  EXPECT_EQ(FatorVencimento(teste::Dia(2025, 3, 10)), "1016");
  EXPECT_EQ(FatorVencimento(Data()), "0000");
}

TEST(BoletoLinha, RecusasDaLeitura) {
  const absl::Time agora = Meiodia(2025, 3, 1);
  const std::string cb = CodigoDeBoleto("001", "1016", "0000001050", "1234000012301230001234518");
  absl::StatusOr<std::string> linha = LinhaDigitavel(cb);
  ASSERT_TRUE(linha.ok());
  EXPECT_EQ(*linha, "00191.23405 00012.301230 00012.345187 1 10160000001050");
  // Formatted or bare, the same reading.
  EXPECT_EQ(LeLinhaDigitavel(*linha, agora)->CodigoBarras, cb);
  EXPECT_EQ(LeLinhaDigitavel(Digitos(*linha), agora)->CodigoBarras, cb);
  // Second field's check digit wrong, the barcode's right.
  std::string d = Digitos(*linha);
  // Index 20 is left out when the barcode is rebuilt, so only the field check can notice this
  // change; here 0 becomes 1.
  d[20] = d[20] == '9' ? '0' : d[20] + 1;
  EXPECT_EQ(LeLinhaDigitavel(d, agora).status().message(), kMsgDigitoNaoConfere);
  EXPECT_TRUE(DigitoNaoConfere(LeLinhaDigitavel(d, agora).status()));
  EXPECT_EQ(LeLinhaDigitavel(CodigoDeBoleto("001", "1016", "0000001050", std::string(25, '2'), '0'),
                             agora)
                .status()
                .message(),
            "o boleto não é em reais (moeda 0)");
  EXPECT_EQ(LeLinhaDigitavel(std::string(46, '1'), agora).status().message(),
            "a linha digitável tem 46 dígitos; a do boleto tem 47 e a da conta de consumo, 48");
  EXPECT_EQ(LeLinhaDigitavel("", agora).status().message(),
            "a linha digitável tem 0 dígitos; a do boleto tem 47 e a da conta de consumo, 48");
  // 48 digits without a leading 8 match no branch and end in the length message, even though it
  // names 48 as a bill's length.
  EXPECT_EQ(LeLinhaDigitavel(std::string(48, '1'), agora).status().message(),
            "a linha digitável tem 48 dígitos; a do boleto tem 47 e a da conta de consumo, 48");
  // The leading 8 sends these 44 digits to the bill reader, which refuses the identifier before it
  // looks at the check digit.
  EXPECT_EQ(LeLinhaDigitavel("825" + std::string(41, '0'), agora).status().message(),
            "o código de arrecadação tem identificador de valor 5, que não existe");
  EXPECT_FALSE(LinhaDigitavel("123").ok());
}

// A utility bill's barcode and its 48-digit line, check digits by the rule
// of its value identifier.
int DigitoArrecadacao(const std::string& s, char id) {
  // Repeats the choice of rule because the reader's own function is local to its source file. The
  // arithmetic is still shared, so this tests which digits are covered, not the sums.
  return (id == '6' || id == '7') ? Modulo10(s) : Modulo11(s, 2, 9).digito;
}

std::string LinhaDeConta(const std::string& cb) {
  std::string linha;
  for (int b = 0; b < 4; ++b) {
    const std::string bloco = cb.substr(b * 11, 11);
    // The digit is a number from 0 to 9 and is appended as one character, which makes each block
    // 12 long.
    absl::StrAppend(&linha, bloco, DigitoArrecadacao(bloco, cb[2]));
  }
  return linha;
}

TEST(BoletoLinha, ContasDeConsumo) {
  const absl::Time agora = Meiodia(2025, 3, 1);
  // resto must have 40 digits. The check digit is computed over the 43 others and then inserted at
  // index 3.
  auto conta = [](char id, const std::string& resto) {
    std::string semdv = std::string("8") + "2" + id + resto;  // 43 digits
    return semdv.substr(0, 3) + std::to_string(DigitoArrecadacao(semdv, id)) + semdv.substr(3);
  };
  const std::string com_valor = conta('6', "00000012345" + std::string(29, '3'));
  absl::StatusOr<LeituraBoleto> l = LeLinhaDigitavel(LinhaDeConta(com_valor), agora);
  ASSERT_TRUE(l.ok()) << l.status();
  EXPECT_TRUE(l->Arrecadacao);
  EXPECT_EQ(l->Banco, 0);
  EXPECT_DOUBLE_EQ(l->Valor, 123.45);
  EXPECT_FALSE(l->Vencimento.Definida());
  EXPECT_EQ(l->CodigoBarras, com_valor);
  // Same digits as before under identifier 7: they must no longer be taken for an amount.
  const std::string sem_valor = conta('7', "00000012345" + std::string(29, '3'));
  l = LeLinhaDigitavel(LinhaDeConta(sem_valor), agora);
  ASSERT_TRUE(l.ok()) << l.status();
  EXPECT_DOUBLE_EQ(l->Valor, 0);
  EXPECT_TRUE(LeLinhaDigitavel(sem_valor, agora).ok());  // the barcode alone
  // Modulo 11 with remainder 1: general check digit 0.
  for (int n = 0; n < 1000; ++n) {
    const std::string resto = Numero(n, 40);
    const std::string semdv = "828" + resto;
    // With n = 1 the sum is 32 + 6 + 16 + 2 = 56, remainder 1, so the loop body gets past this
    // line on its second turn. The slip rule would want 1 at index 3, and the bill must be
    // accepted with 0.
    if (Modulo11(semdv, 2, 9).resto != 1) continue;
    const std::string cb = "8280" + resto;
    EXPECT_TRUE(LeLinhaDigitavel(cb, agora).ok()) << cb;
    break;
  }
}

// Random slips and bills built by the rule read back; a changed digit is
// refused whenever the rule catches it.
TEST(BoletoLinha, IdaEVolta) {
  // The fixed seed repeats the same cases on each run of a build. Argument order is unspecified in
  // C++, so another compiler may draw the parts of a slip in a different order.
  std::mt19937 rng(20250301);
  auto digitos = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
    return s;
  };
  const absl::Time agora = Meiodia(2025, 3, 1);
  for (int i = 0; i < 300; ++i) {
    // Stays within 1000 to 9999, since a smaller factor gives no date and could not come back from
    // FatorVencimento.
    const std::string fator = Numero(1000 + rng() % 9000, 4);
    const std::string cb = CodigoDeBoleto(digitos(3), fator, digitos(10), digitos(25));
    // Uses the 47-digit line, so a random bank code starting with 8 is not mistaken for a bill, as
    // it would be in a bare barcode.
    const std::string linha = Digitos(*LinhaDigitavel(cb));
    absl::StatusOr<LeituraBoleto> l = LeLinhaDigitavel(linha, agora);
    ASSERT_TRUE(l.ok()) << linha;
    ASSERT_EQ(l->CodigoBarras, cb);
    EXPECT_DOUBLE_EQ(l->Valor, static_cast<double>(Inteiro(cb.substr(9, 10))) / 100);
    EXPECT_EQ(FatorVencimento(l->Vencimento), fator);
    // One digit changed.
    std::string m = linha;
    const size_t pos = rng() % m.size();
    // Adds 1 to 9 modulo 10, so the digit is sure to differ from the old one.
    m[pos] = static_cast<char>('0' + (m[pos] - '0' + 1 + rng() % 9) % 10);
    const bool campos = Modulo10(m.substr(0, 9)) == m[9] - '0' &&
                        Modulo10(m.substr(10, 10)) == m[20] - '0' &&
                        Modulo10(m.substr(21, 10)) == m[31] - '0';
    const std::string cb2 =
        m.substr(0, 4) + m.substr(32, 15) + m.substr(4, 5) + m.substr(10, 10) + m.substr(21, 10);
    // A change can slip through here: remainders 0, 1 and 10 all give check digit 1.
    const bool barras = DigitoCodigoBarras(cb2.substr(0, 4) + cb2.substr(5)) == cb2.substr(4, 1);
    EXPECT_EQ(LeLinhaDigitavel(m, agora).ok(), campos && barras) << m;
    // Indexes 0 to 31 are the three fields. Under weight 1 or 2 the ten digits give ten different
    // values modulo 10, so a single change shifts the sum and is caught.
    if (pos < 32) {
      EXPECT_FALSE(campos) << m;  // a field's digit never escapes modulo 10
    }
  }
  for (int i = 0; i < 300; ++i) {
    const char id = static_cast<char>('6' + rng() % 4);
    const std::string semdv =
        std::string("8") + static_cast<char>('1' + rng() % 9) + id + digitos(40);
    const std::string cb =
        semdv.substr(0, 3) + std::to_string(DigitoArrecadacao(semdv, id)) + semdv.substr(3);
    const std::string linha = LinhaDeConta(cb);
    absl::StatusOr<LeituraBoleto> l = LeLinhaDigitavel(linha, agora);
    ASSERT_TRUE(l.ok()) << linha;
    ASSERT_EQ(l->CodigoBarras, cb);
    std::string m = linha;
    // Keeps the first three digits: another leading digit would leave the bill path, and another
    // identifier could switch the rule that the expectation below uses.
    const size_t pos = 3 + rng() % (m.size() - 3);  // the identifier kept
    m[pos] = static_cast<char>('0' + (m[pos] - '0' + 1 + rng() % 9) % 10);
    bool aceita = true;
    std::string cb2;
    for (int b = 0; b < 4; ++b) {
      // Modulo 11 gives 0 for two remainders, so a changed bill can still be valid and the verdict
      // has to be computed.
      aceita = aceita && DigitoArrecadacao(m.substr(b * 12, 11), id) == m[b * 12 + 11] - '0';
      cb2 += m.substr(b * 12, 11);
    }
    aceita = aceita && DigitoArrecadacao(cb2.substr(0, 3) + cb2.substr(4), id) == cb2[3] - '0';
    EXPECT_EQ(LeLinhaDigitavel(m, agora).ok(), aceita) << m;
  }
}

TEST(BoletoLinha, CodigoDeBarrasDoTitulo) {
  Beneficiario b;
  b.Convenio = "1234";
  b.Carteira = "18";
  b.Agencia = "0123";
  b.Conta = "00012345";
  Titulo t;
  t.NossoNumero = "123";
  t.Valor = 10.5;
  t.Vencimento = teste::Dia(2025, 3, 10);
  const auto banco = *BancoPorCodigo(1);
  absl::StatusOr<std::string> cb = MontaCodigoBarras(*banco, b, t);
  ASSERT_TRUE(cb.ok()) << cb.status();
  EXPECT_EQ(*cb, "00191101600000010501234000012301230001234518");
  absl::StatusOr<LeituraBoleto> l = LeLinhaDigitavel(*LinhaDigitavel(*cb), Meiodia(2025, 3, 1));
  ASSERT_TRUE(l.ok());
  // Factor 1016 first resolves to 19 July 2000 and moves on by 9000 days to the title's own due
  // date.
  EXPECT_EQ(l->Vencimento.Dia(), absl::CivilDay(2025, 3, 10));
  EXPECT_DOUBLE_EQ(l->Valor, 10.5);
  t.Vencimento = Data();
  EXPECT_EQ(MontaCodigoBarras(*banco, b, t)->substr(5, 4), "0000");
  // Ten thousand million cents, one more than ten digits can hold.
  t.Valor = 100000000;
  EXPECT_EQ(MontaCodigoBarras(*banco, b, t).status().message(),
            "o valor do título não cabe no código de barras");
  t.Valor = -1;
  EXPECT_EQ(MontaCodigoBarras(*banco, b, t).status().message(), "Valor não pode ser negativo");
  // The amount is made valid again so that the call reaches the bank's free field, whose error
  // must come back unchanged.
  t.Valor = 1;
  b.Convenio = "";
  EXPECT_EQ(MontaCodigoBarras(*banco, b, t).status().message(),
            "o Banco do Brasil exige o convênio do beneficiário");
}

TEST(BoletoLinha, Programa) {
  // Input that is well formed as a command but cannot be read ends with code 1, a message on the
  // error output and nothing on the standard one.
  teste::Saida s = teste::Boleto({"linha", std::string(46, '1')});
  EXPECT_EQ(s.codigo, 1);
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.err,
            "a linha digitável tem 46 dígitos; a do boleto tem 47 e a da conta de consumo, 48\n");
  // The time is given explicitly so that the due date does not depend on the day the test runs.
  s = teste::Boleto({"linha", "00191.23405 00012.301230 00012.345187 1 10160000001050", "--agora",
                     "2025-03-01T10:00:00-03:00"});
  ASSERT_EQ(s.codigo, 0) << s.err;
  EXPECT_EQ(
      s.out,
      R"({"CodigoBarras":"00191101600000010501234000012301230001234518","Arrecadacao":false,"Banco":1,)"
      R"("Valor":10.5,"Vencimento":"2025-03-10"})"
      "\n");
  // Code 2 is for misuse of the command itself: no line, a time that does not parse, a bank that
  // is not a number. Bank 999 below parses and is merely unsupported, hence 1.
  EXPECT_EQ(teste::Boleto({"linha"}).codigo, 2);
  EXPECT_EQ(teste::Boleto({"linha", "1", "--agora", "ontem"}).codigo, 2);
  EXPECT_EQ(teste::Boleto({"info", "x"}).codigo, 2);
  s = teste::Boleto({"info", "999"});
  EXPECT_EQ(s.codigo, 1);
  EXPECT_EQ(s.err, "banco 999 não suportado\n");
}

}  // namespace
}  // namespace dv::boleto
