/*
 * Checks the Banco do Brasil rules from numbering to files. Small builders make a beneficiary and
 * titles. The tests pass them to a fresh Banco and compare nosso número, free field, barcode,
 * remittance lines and refusal texts with exact expected values. Longer fixtures feed the CNAB 240
 * and CNAB 400 remittances, which must match stored files byte for byte, and stored return files
 * go the other way through LerRetorno. The last test drives the same paths through the
 * command-line program. Fixtures, .json inputs and .rem files describe the same titles, so they
 * have to change together.
 */
#include <gtest/gtest.h>

#include "absl/strings/str_cat.h"
#include "boleto/banco.h"
#include "boleto/digitos.h"
#include "boleto/retorno.h"
#include "boleto/testing/boleto_testing.h"
#include "boleto/texto.h"

namespace dv::boleto {
namespace {

using teste::Dia;

// The result is dereferenced without a check, so code 1 has to resolve to a bank. The returned
// pointer is a temporary at every call in these tests, and the Banco it owns lives only until the
// end of the statement that asked for it.
std::unique_ptr<Banco> BB() { return *BancoPorCodigo(1); }

// Agency 0123 and account 00012345 already fill their four and eight places, which makes them easy
// to spot inside an expected free field. Modalidade is set because the CNAB 240 remittance refuses
// a blank one.
Beneficiario BenefBB(std::string convenio, std::string carteira = "18") {
  Beneficiario b;
  b.Nome = "Padaria São João Ltda";
  b.CpfCnpj = "12.345.678/0001-95";
  b.Agencia = "0123";
  b.Conta = "00012345";
  b.Convenio = std::move(convenio);
  b.Carteira = std::move(carteira);
  b.Modalidade = "19";
  return b;
}

// An empty carteira leaves the choice to the beneficiary's wallet; a title that names its own
// overrides it.
Titulo ComNosso(std::string nn, std::string carteira = "") {
  Titulo t;
  t.NossoNumero = std::move(nn);
  t.Carteira = std::move(carteira);
  return t;
}

// The width of the agreement decides how the number is built. Up to four digits it is padded to 4
// and followed by 7 digits of number, with five or six it is 6 plus 5, and with seven it is 7 plus
// 10.
TEST(BoletoBancoBrasil, NumeracaoPeloConvenio) {
  struct Caso {
    // An empty digito means that the check digit is not compared for that case, not that it is
    // expected to be empty.
    std::string convenio, carteira, nosso, digito, impressao, livre;
  };
  // For 1234/18/123 the free field is 12340000123, agency 0123, account 00012345 and wallet 18: 11
  // + 4 + 8 + 2 = 25. The check digit fits weights 9 down to 2 repeated from the right: the sum is
  // 108, and 108 mod 11 is 9. For 12345600005 the sum is 142, remainder 10, written X. An 11-digit
  // number under 123456/18 is taken as a free 17-digit number instead: agreement,
  // 00000012345678901 and the ending 21, with no agency or account. Seven-digit agreements put six
  // zeros before their 17 digits.
  const Caso casos[] = {
      {"1234", "18", "123", "9", "12340000123-9", "1234000012301230001234518"},
      {"123456", "18", "1", "7", "12345600001-7", "1234560000101230001234518"},
      {"123456", "18", "5", "X", "12345600005-X", "1234560000501230001234518"},
      {"123456", "18", "12345678901", "", "00000012345678901", "1234560000001234567890121"},
      {"123456", "11", "23456", "5", "12345623456-5", "1234562345601230001234511"},
      {"1234567", "17", "1", "3", "12345670000000001", "0000001234567000000000117"},
      {"1234567", "18", "12345670000000123", "", "12345670000000123", "0000001234567000000012318"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.convenio + "/" + c.carteira + "/" + c.nosso);
    const Beneficiario b = BenefBB(c.convenio, c.carteira);
    const Titulo t = ComNosso(c.nosso);
    if (!c.digito.empty()) {
      EXPECT_EQ(BB()->DigitoNossoNumero(b, t), c.digito);
    }
    EXPECT_EQ(BB()->NossoNumeroImpressao(b, t), c.impressao);
    EXPECT_EQ(*BB()->CampoLivre(b, t), c.livre);
  }
}

// Refusals come back as the status message of CampoLivre, whereas the two methods that return
// plain text answer with an empty string. Callers of those two therefore learn that something is
// wrong, but not what.
TEST(BoletoBancoBrasil, RecusasDaNumeracao) {
  struct Caso {
    Beneficiario b;
    Titulo t;
    std::string erro;
  };
  // The account holds a blank rather than nothing, which shows that a field of spaces counts as
  // missing.
  Beneficiario sem_conta = BenefBB("1234");
  sem_conta.Conta = " ";
  Beneficiario conta_longa = BenefBB("1234");
  conta_longa.Conta = "123456789";
  // The limit quoted depends on agreement and wallet: under 123456, wallet 18 with 18 digits
  // reports 17, but wallet 12 reports 5. With the nine-digit account the free field grows to 11 +
  // 4 + 9 + 2 = 26 digits, and the message shows it whole.
  const Caso casos[] = {
      {BenefBB(""), ComNosso("1"), "o Banco do Brasil exige o convênio do beneficiário"},
      {BenefBB("12345678"), ComNosso("1"),
       "convênio \"12345678\" inválido: o Banco do Brasil usa convênio numérico de até 7 dígitos"},
      {BenefBB("12A4"), ComNosso("1"),
       "convênio \"12A4\" inválido: o Banco do Brasil usa convênio numérico de até 7 dígitos"},
      {BenefBB("1234", ""), ComNosso("1"),
       "o Banco do Brasil exige a carteira antes do nosso número"},
      {BenefBB("123456"), ComNosso("123456789012345678"), "tamanho máximo do nosso número é 17"},
      {BenefBB("123456", "12"), ComNosso("123456"), "tamanho máximo do nosso número é 5"},
      {BenefBB("1234567", "11"), ComNosso("12345670000000123"),
       "tamanho máximo do nosso número é 10"},
      {BenefBB("1234", "0"), ComNosso("1"),
       "carteira \"0\" inválida: o Banco do Brasil usa carteira de 2 dígitos"},
      {sem_conta, ComNosso("1"),
       "agência e conta do beneficiário são obrigatórias no código de barras com convênio de até 6 "
       "dígitos"},
      // Eight positions for the account: a longer one has no place.
      {conta_longa, ComNosso("1"), "campo livre inválido: \"12340000001012312345678918\""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.erro);
    EXPECT_EQ(BB()->CampoLivre(c.b, c.t).status().message(), c.erro);
  }
  EXPECT_EQ(BB()->DigitoNossoNumero(BenefBB(""), ComNosso("1")), "");
  EXPECT_EQ(BB()->NossoNumeroImpressao(BenefBB(""), ComNosso("1")), "");
  // Wallet "1" is 01, "017" is 17, "00" stays and passes; an empty number is zeros.
  EXPECT_EQ(*BB()->CampoLivre(BenefBB("1234", "1"), ComNosso("1")), "1234000000101230001234501");
  EXPECT_EQ(*BB()->CampoLivre(BenefBB("1234", "017"), ComNosso("1")), "1234000000101230001234517");
  EXPECT_EQ(*BB()->CampoLivre(BenefBB("1234", "00"), ComNosso("")), "1234000000001230001234500");
  // The printed form pads the agency to four digits but drops the leading zeros of the account:
  // 123 becomes 0123, 0012345 becomes 12345.
  Beneficiario impresso;
  impresso.Agencia = "123";
  impresso.AgenciaDigito = "4";
  impresso.Conta = "0012345";
  impresso.ContaDigito = "X";
  EXPECT_EQ(BB()->AgenciaCodigoBeneficiario(impresso), "0123-4/12345-X");
}

// A number longer than the agreement leaves room for is refused, never cut:
// cut, two titles would share one nosso número and one barcode, and a payment
// would settle the wrong one.
TEST(BoletoBancoBrasil, NossoNumeroNuncaCortado) {
  struct Caso {
    // maior_aceito is a number of the greatest length that fits, recusado one that does not, and
    // tamanho the limit the refusal must name.
    std::string convenio, carteira, maior_aceito, impressao, recusado;
    int tamanho;
  };
  // Wallets 16 and 18 with a six-digit agreement have two accepted shapes, up to 5 digits or the
  // free number of up to 17. The ten digits of 1234567890 fall between them and are refused with
  // limit 5. With agreement 1234567, the 17 digits 12345688765432101 begin with 1234568, so they
  // are not a whole number of this agreement and the limit of 10 applies.
  const Caso casos[] = {
      {"1", "18", "1234567", "00011234567-0", "12345678", 7},
      {"1234", "11", "1234567", "12341234567-1", "12345678", 7},
      {"12345", "18", "12345", "01234512345-3", "123456", 5},
      {"12345", "11", "12345", "01234512345-3", "123456", 5},
      {"123456", "11", "34567", "12345634567-7", "1234567", 5},
      {"123456", "12", "34567", "12345634567-7", "134567", 5},
      {"123456", "15", "34567", "12345634567-7", "234567", 5},
      {"123456", "16", "34567", "12345634567-7", "1234567", 5},
      {"123456", "16", "12345678901234567", "12345678901234567", "123456789012345678", 17},
      {"123456", "17", "34567", "12345634567-7", "234567", 5},
      {"123456", "18", "34567", "12345634567-7", "1234567890", 5},
      {"123456", "18", "12345678901234567", "12345678901234567", "123456789012345678", 17},
      {"123456", "31", "34567", "12345634567-7", "1234567", 5},
      {"123456", "51", "34567", "12345634567-7", "10000000000", 5},
      {"1234567", "11", "8765432101", "12345678765432101", "98765432101", 10},
      {"1234567", "17", "8765432101", "12345678765432101", "98765432101", 10},
      {"1234567", "18", "8765432101", "12345678765432101", "12345688765432101", 10},
      // A seven-digit agreement's whole number, agreement first, cuts nothing.
      {"1234567", "17", "12345678765432101", "12345678765432101", "1234567887654321010", 17},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.convenio + "/" + c.carteira + "/" + c.recusado);
    Beneficiario b = BenefBB(c.convenio, c.carteira);
    EXPECT_EQ(BB()->NossoNumeroImpressao(b, ComNosso(c.maior_aceito)), c.impressao);
    EXPECT_TRUE(BB()->CampoLivre(b, ComNosso(c.maior_aceito)).ok());
    const std::string erro = absl::StrCat("tamanho máximo do nosso número é ", c.tamanho);
    EXPECT_EQ(BB()->CampoLivre(b, ComNosso(c.recusado)).status().message(), erro);
    EXPECT_EQ(BB()->NossoNumeroImpressao(b, ComNosso(c.recusado)), "");
    EXPECT_EQ(BB()->DigitoNossoNumero(b, ComNosso(c.recusado)), "");
    Titulo t = ComNosso(c.recusado);
    t.Pagador = teste::UmPagador("Ana", "123.456.789-09");
    // Both layouts must pass on the same refusal as CampoLivre, prefixed with the position of the
    // title in the list, which counts from 1.
    for (Layout l : {Layout::kCnab240, Layout::kCnab400}) {
      RemessaParams p;
      p.Layout = l;
      p.DataGeracao = Dia(2025, 3, 1);
      EXPECT_EQ(BB()->Remessa(b, {t}, p).status().message(), "título 1: " + erro);
    }
  }

  // Two numbers that used to share a barcode: only the one that fits is taken.
  Beneficiario b = BenefBB("123456", "11");
  b.Agencia = "1234";
  b.Conta = "56789";
  Titulo t = ComNosso("34567");
  t.Valor = 10;
  t.Vencimento = Dia(2026, 3, 10);
  // The barcode reads 001, 9, check digit 2, due factor 1381, value 0000001000 in cents, then the
  // free field 12345634567 1234 00056789 11. The factor restarted at 1000 on 22 February 2025, and
  // 10 March 2026 is 381 days later. Cut to its last five digits, 1234567 would be 34567 and yield
  // exactly this code.
  EXPECT_EQ(*MontaCodigoBarras(*BB(), b, t), "00192138100000010001234563456712340005678911");
  t.NossoNumero = "1234567";
  EXPECT_EQ(MontaCodigoBarras(*BB(), b, t).status().message(),
            "tamanho máximo do nosso número é 5");
}

// The two titles of testdata/bb240.rem.
std::vector<Titulo> TitulosBB240() {
  Titulo t1;
  t1.NossoNumero = "1";
  t1.NumeroDocumento = "NF-100";
  t1.SeuNumero = "PED-1";
  t1.Vencimento = Dia(2025, 3, 10);
  t1.DataDocumento = Dia(2025, 3, 1);
  t1.Valor = 150.75;
  t1.EspecieDoc = "DM";
  t1.Pagador = teste::UmPagador("José da Silva", "123.456.789-09", "Rua A", "10", "", "Centro",
                                "Fortaleza", "CE", "60000-000");
  t1.Juros = teste::Um<Juros>(2, 1.5);
  t1.Multa = teste::Um<Multa>(1, 2);
  t1.Desconto = teste::Um<Desconto>(1, 10, Dia(2025, 3, 5));
  t1.Protesto = {.Tipo = 1, .Dias = 30};
  t1.DiasBaixa = 60;
  t1.Instrucoes = {"Não receber após 30 dias"};
  // The second title leaves interest, fine, discount and SeuNumero unset, so the stored file also
  // pins what is written for absent values. It is the one with a guarantor and with acceptance.
  Titulo t2;
  t2.NossoNumero = "2";
  t2.NumeroDocumento = "NF-101";
  t2.Vencimento = Dia(2025, 4, 15);
  t2.Valor = 99.9;
  t2.Aceite = true;
  t2.Ocorrencia = 1;
  t2.Pagador = teste::UmPagador("Empresa X", "11.222.333/0001-81", "Av. B");
  t2.Avalista = teste::UmAvalista("Maria Souza", "98.765.432/0001-10");
  return {t1, t2};
}

// A seven-digit agreement with wallet 17. Any change here shows up in bb240.rem and in the column
// tests that start from this beneficiary.
Beneficiario BenefBB240() {
  Beneficiario b = BenefBB("1234567", "17");
  b.Agencia = "1234";
  b.AgenciaDigito = "5";
  b.Conta = "123456";
  b.ContaDigito = "7";
  return b;
}

// Compares the complete output, so a shift of a single column anywhere fails. The generation time
// is fixed because it comes from the parameters; the clock would make the file differ from run to
// run.
TEST(BoletoBancoBrasil, Remessa240Golden) {
  RemessaParams p;
  p.Layout = Layout::kCnab240;
  p.NumeroRemessa = 42;
  p.DataGeracao = teste::Momento(2025, 3, 1, 8, 30, 15);
  absl::StatusOr<Linhas> l = BB()->Remessa(BenefBB240(), TitulosBB240(), p);
  ASSERT_TRUE(l.ok()) << l.status();
  EXPECT_EQ(teste::ComCrLf(*l), teste::Testdata("bb240.rem"));
  // Any layout but 400 writes CNAB 240.
  p.Layout = static_cast<Layout>(500);
  EXPECT_EQ(teste::ComCrLf(*BB()->Remessa(BenefBB240(), TitulosBB240(), p)),
            teste::Testdata("bb240.rem"));
  // Without titles: four frame lines counting 2 and 4 records.
  absl::StatusOr<Linhas> vazia = BB()->Remessa(BenefBB240(), {}, p);
  // The order is file header, batch header, batch trailer, file trailer. The batch trailer counts
  // only the two lines of its batch, the file trailer all four.
  ASSERT_EQ(vazia->size(), 4u);
  EXPECT_EQ(Campo((*vazia)[2], 18, 6), "000002");
  EXPECT_EQ(Campo((*vazia)[3], 24, 6), "000004");
  // Accents removed from every line, headers included.
  p.RemoverAcentos = true;
  // The result is kept in a named variable because the loop walks over its lines: a range-for over
  // a dereferenced temporary would, before C++23, read lines already destroyed.
  const absl::StatusOr<Linhas> sem_acentos = BB()->Remessa(BenefBB240(), TitulosBB240(), p);
  ASSERT_TRUE(sem_acentos.ok());
  for (const std::string& linha : *sem_acentos) {
    EXPECT_EQ(SemAcentos(linha), linha);
    // size() counts bytes, and an accented letter takes two in UTF-8, so the byte length can be
    // compared with 240 positions only after the accents are gone.
    EXPECT_EQ(linha.size(), 240u);
  }
}

TEST(BoletoBancoBrasil, Remessa240Campos) {
  RemessaParams p;
  p.DataGeracao = Dia(2025, 3, 1);
  std::vector<Titulo> t = TitulosBB240();
  // Type 1 with 0.25 must appear as code 1 and as 25 cents filled to fifteen digits.
  t[0].Juros = teste::Um<Juros>(1, 0.25);
  t[0].Instrucoes.clear();
  t[1].Ocorrencia = 0;
  Beneficiario b = BenefBB240();
  b.BancoEmite = true;
  // An empty number is normally written as zeros after the agreement. With BancoEmite set, the
  // whole 20-position field must be zeros, agreement included.
  t[1].NossoNumero = "";
  Linhas l = *BB()->Remessa(b, t, p);
  EXPECT_EQ(Campo(l[2], 118, 1), "1");
  EXPECT_EQ(Campo(l[2], 127, 15), "000000000000025");
  EXPECT_EQ(Campo(l[2], 61, 2), "11");
  EXPECT_EQ(Campo(l[4], 100, 40), Espacos(40));
  EXPECT_EQ(Campo(l[5], 38, 20), Zeros(20));  // the bank numbers it (wallet 17)
  EXPECT_EQ(Campo(l[5], 225, 3), "000");
  // A discount without a date: code 3, repeated in segment R.
  t[0].Desconto.Data = Data();
  l = *BB()->Remessa(b, t, p);
  EXPECT_EQ(Campo(l[2], 142, 1), "3");
  EXPECT_EQ(Campo(l[4], 18, 1), "3");
  EXPECT_EQ(Campo(l[4], 42, 1), "3");
}

// Every case breaks one thing in an otherwise accepted remittance, so the message can be tied to
// that change.
TEST(BoletoBancoBrasil, Remessa240Recusas) {
  RemessaParams p;
  p.DataGeracao = Dia(2025, 3, 1);
  struct Caso {
    std::function<void(Beneficiario&, std::vector<Titulo>&, RemessaParams&)> muda;
    std::string erro;
  };
  // A value too wide for its field is not cut: it pushes the rest of the line along, and the
  // length check catches it. Protest after 120 days needs three digits where two fit, giving 241
  // positions, and the remittance number 1234567 does the same to the file header. Errors found in
  // a title carry its position, but the bad wallet on the first title is reported without one.
  const Caso casos[] = {
      {[](Beneficiario& b, auto&, auto&) { b.Nome = ""; }, "nome do beneficiário é obrigatório"},
      {[](Beneficiario& b, auto&, auto&) { b.Modalidade = " "; },
       "modalidade (variação da carteira) do beneficiário é obrigatória"},
      {[](auto&, std::vector<Titulo>& t, auto&) { t[1].Protesto = {.Tipo = 1, .Dias = 120}; },
       "título 2: segmento com 241 posições, esperado 240"},
      {[](auto&, std::vector<Titulo>& t, auto&) { t[1].Ocorrencia = 10; },
       "título 2: alteração de valor não é aceita neste banco no layout CNAB 240"},
      {[](auto&, std::vector<Titulo>& t, auto&) { t[0].Valor = -5; },
       "título 1: Valor não pode ser negativo"},
      {[](auto&, std::vector<Titulo>& t, auto&) { t[1].Juros.Valor = -1; },
       "título 2: Juros.Valor não pode ser negativo"},
      {[](auto&, std::vector<Titulo>& t, auto&) { t[0].DiasBaixa = -1; },
       "título 1: DiasBaixa não pode ser negativo"},
      {[](auto&, auto&, RemessaParams& p) { p.NumeroRemessa = -1; },
       "NumeroRemessa não pode ser negativo"},
      // A remittance number of seven digits lengthens the file header.
      {[](auto&, auto&, RemessaParams& p) { p.NumeroRemessa = 1234567; },
       "linha 1 com 241 posições, esperado 240"},
      {[](auto&, std::vector<Titulo>& t, auto&) { t[0].Carteira = "1A"; },
       "carteira \"1A\" inválida: o Banco do Brasil usa carteira de 2 dígitos"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.erro);
    // Fresh copies for each case keep one change from leaking into the next.
    Beneficiario b = BenefBB240();
    std::vector<Titulo> t = TitulosBB240();
    RemessaParams q = p;
    c.muda(b, t, q);
    EXPECT_EQ(BB()->Remessa(b, t, q).status().message(), c.erro);
  }
}

// Titles behind bb400.rem. The lower-case "ce" and "np" are deliberate input: both must be
// accepted, and the state must come out in capitals.
std::vector<Titulo> TitulosBB400() {
  Titulo t1;
  t1.NossoNumero = "12";
  t1.NumeroDocumento = "NF-200";
  t1.SeuNumero = "PED-1";
  t1.Vencimento = Dia(2025, 3, 10);
  t1.DataDocumento = Dia(2025, 3, 1);
  t1.Valor = 250;
  t1.EspecieDoc = "DM";
  t1.Pagador = teste::UmPagador("José da Silva", "123.456.789-09", "Rua A", "10", "Apto 2",
                                "Centro", "Fortaleza", "ce", "60000-000");
  t1.Juros = teste::Um<Juros>(1, 0.5);
  t1.Multa = teste::Um<Multa>(2, 3.5);
  t1.Desconto = teste::Um<Desconto>(1, 5, Dia(2025, 3, 5));
  t1.ValorAbatimento = 1.25;
  // Five days have an instruction code of their own, 05, while the 30 days of t2 go out as code 06
  // with the term written separately. InstrucoesDoCnab400 walks through these choices.
  t1.Protesto = {.Tipo = 1, .Dias = 5};
  t1.Instrucoes = {"Não aceitar cheque"};
  Titulo t2;
  t2.NossoNumero = "3";
  t2.NumeroDocumento = "NF-201";
  t2.Vencimento = Dia(2025, 4, 20);
  t2.Valor = 80;
  t2.EspecieDoc = "np";
  t2.Aceite = true;
  t2.Ocorrencia = 1;
  t2.Protesto = {.Tipo = 1, .Dias = 30};
  t2.Pagador = teste::UmPagador("Empresa X", "11.222.333/0001-81", "Av. B");
  t2.Avalista = teste::UmAvalista("Carlos Pereira", "111.222.333-44");
  return {t1, t2};
}

// Six-digit agreement with wallet 18, so titles carry up to five digits of their own. The account
// digit X checks that a letter survives in that field.
Beneficiario BenefBB400() {
  Beneficiario b = BenefBB("123456", "18");
  b.Agencia = "1234";
  b.AgenciaDigito = "5";
  b.Conta = "123456";
  b.ContaDigito = "X";
  return b;
}

RemessaParams ParamsBB400() {
  RemessaParams p;
  p.Layout = Layout::kCnab400;
  p.NumeroRemessa = 7;
  p.DataGeracao = Dia(2025, 3, 1);
  p.RemoverAcentos = true;
  return p;
}

TEST(BoletoBancoBrasil, Remessa400Golden) {
  absl::StatusOr<Linhas> l = BB()->Remessa(BenefBB400(), TitulosBB400(), ParamsBB400());
  ASSERT_TRUE(l.ok()) << l.status();
  EXPECT_EQ(teste::ComCrLf(*l), teste::Testdata("bb400.rem"));
}

// The bank reads upper case without accents: the accents go first ("São" is
// SAO, never SaO), in the headers, the payer and segment Q, whatever
// RemoverAcentos says.
TEST(BoletoBancoBrasil, MaiusculasSemAcentos) {
  Titulo t = TitulosBB400()[0];
  t.Pagador = teste::UmPagador("José da Conceição", "123.456.789-09", "Rua São José", "10", "",
                               "Açude", "Maracanaú", "ce", "61900-000");
  t.Avalista = teste::UmAvalista("Estêvão Müller", "98.765.432/0001-10");
  for (bool remover : {false, true}) {
    SCOPED_TRACE(remover);
    RemessaParams p240;
    p240.DataGeracao = Dia(2025, 3, 1);
    p240.RemoverAcentos = remover;
    const Linhas l = *BB()->Remessa(BenefBB240(), {t}, p240);
    EXPECT_EQ(Campo(l[0], 73, 30), PadRight("PADARIA SAO JOAO LTDA", 30));
    EXPECT_EQ(Campo(l[1], 74, 30), PadRight("PADARIA SAO JOAO LTDA", 30));
    const std::string& q = l[3];
    EXPECT_EQ(Campo(q, 14, 1), "Q");
    EXPECT_EQ(Campo(q, 34, 40), PadRight("JOSE DA CONCEICAO", 40));
    // The two layouts join the address differently: CNAB 240 uses blanks, CNAB 400 commas. The
    // empty complement still leaves its separator, hence the trailing blank here and the trailing
    // comma and blank in the other.
    EXPECT_EQ(Campo(q, 74, 40), PadRight("RUA SAO JOSE 10 ", 40));
    EXPECT_EQ(Campo(q, 114, 15), PadRight("ACUDE", 15));
    EXPECT_EQ(Campo(q, 137, 17), PadRight("MARACANAU", 15) + "CE");
    EXPECT_EQ(Campo(q, 170, 40), PadRight("ESTEVAO MULLER", 40));

    RemessaParams p400 = ParamsBB400();
    p400.RemoverAcentos = remover;
    const Linhas m = *BB()->Remessa(BenefBB400(), {t}, p400);
    EXPECT_EQ(Campo(m[0], 47, 30), PadRight("PADARIA SAO JOAO LTDA", 30));
    EXPECT_EQ(Campo(m[1], 235, 37), PadRight("JOSE DA CONCEICAO", 37));
    EXPECT_EQ(Campo(m[1], 275, 40), PadRight("RUA SAO JOSE, 10, ", 40));
    EXPECT_EQ(Campo(m[1], 315, 12), PadRight("ACUDE", 12));
    EXPECT_EQ(Campo(m[1], 335, 17), PadRight("MARACANAU", 15) + "CE");
  }
}

// The same titles go out under two widths of agreement. Seven digits move the agreement in the
// header from column 41 to column 130 and use record type 7 with a 17-digit number and no separate
// check digit. Four digits are padded to six in column 32, and the number is followed by its
// digit: 12340000123 and 9.
TEST(BoletoBancoBrasil, Remessa400SeteDigitosEConvenioDeQuatro) {
  Beneficiario b = BenefBB400();
  b.Convenio = "1234567";
  std::vector<Titulo> t = TitulosBB400();
  t[0].Carteira = "17";
  Linhas l = *BB()->Remessa(b, t, ParamsBB400());
  EXPECT_EQ(Campo(l[0], 41, 6), "000000");
  EXPECT_EQ(Campo(l[0], 130, 7), "1234567");
  EXPECT_EQ(Campo(l[1], 1, 1), "7");
  EXPECT_EQ(Campo(l[1], 32, 7), "1234567");
  EXPECT_EQ(Campo(l[1], 64, 17), "12345670000000012");
  EXPECT_EQ(Campo(l[1], 81, 4), "0000");
  b.Convenio = "1234";
  t[0].NossoNumero = "123";
  l = *BB()->Remessa(b, t, ParamsBB400());
  EXPECT_EQ(Campo(l[1], 32, 6), "001234");
  EXPECT_EQ(Campo(l[1], 63, 12), "123400001239");
  // Wallet 11: the bank numbers every title.
  t[0].Carteira = "11";
  l = *BB()->Remessa(b, t, ParamsBB400());
  // Eleven zeros and a blank where the check digit would be: a digit is not computed for a number
  // the bank has yet to assign.
  EXPECT_EQ(Campo(l[1], 63, 12), Zeros(11) + " ");
}

// Column 157 holds two instruction codes of two digits, and column 392 the protest term in days.
// The protest settings of the title have to share these two slots with the codes the caller chose.
TEST(BoletoBancoBrasil, InstrucoesDoCnab400) {
  struct Caso {
    int tipo, dias;
    std::string i1, i2, codigos, prazo;
  };
  // With type 1, the 4 and 5 day cases give codes 04 and 05 and leave the term blank; 2 and 30
  // days give 06 with the term 02 or 30. A caller's 07 keeps the first slot and the protest code
  // takes the second, so 30 days give 0706. A caller's 10 suppresses the protest altogether. Type
  // 4 writes its 12 days with no code.
  const Caso casos[] = {
      {1, 5, "", "", "0500", "  "},
      {1, 30, "", "", "0006", "30"},
      {1, 2, "", "", "0600", "02"},
      {1, 30, "10", "", "1000", "  "},
      {0, 0, "", "", "0000", "  "},
      {3, 10, "07", "", "0700", "  "},
      {1, 30, "07", "", "0706", "30"},
      {1, 4, "07", "", "0704", "  "},
      {4, 12, "", "", "0000", "12"},
      // Five working days from a Friday (7 March 2025) are three up to the Wednesday.
      {2, 5, "", "", "0300", "  "},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(absl::StrCat(c.tipo, "/", c.dias, "/", c.i1, "/", c.i2));
    std::vector<Titulo> t = TitulosBB400();
    t[0].Vencimento = Dia(2025, 3, 7);
    t[0].Protesto = {.Tipo = c.tipo, .Dias = c.dias};
    t[0].InstrucaoCodigo1 = c.i1;
    t[0].InstrucaoCodigo2 = c.i2;
    absl::StatusOr<Linhas> l = BB()->Remessa(BenefBB400(), t, ParamsBB400());
    ASSERT_TRUE(l.ok()) << l.status();
    EXPECT_EQ(Campo((*l)[1], 157, 4), c.codigos);
    EXPECT_EQ(Campo((*l)[1], 392, 2), c.prazo);
  }
}

// As in the CNAB 240 refusals, one change per case, but some limits differ between the layouts.
TEST(BoletoBancoBrasil, Remessa400Recusas) {
  struct Caso {
    std::function<void(Beneficiario&, std::vector<Titulo>&)> muda;
    std::string erro;
  };
  // The 17-digit number is valid in the free field with this agreement and wallet, yet the record
  // has room for only 11. A term of 120 days gets its own message here rather than a length error.
  // A value of 1e11 is 10000000000000 in cents, 14 digits where 13 fit, so the record reaches 401
  // positions.
  const Caso casos[] = {
      {[](auto&, std::vector<Titulo>& t) { t[0].EspecieDoc = "DMI"; },
       "título 1: espécie do documento \"DMI\" não aceita pelo Banco do Brasil no CNAB 400"},
      {[](auto&, std::vector<Titulo>& t) { t[0].InstrucaoCodigo1 = t[0].InstrucaoCodigo2 = "01"; },
       "título 1: a instrução 1 não pode ser igual à instrução 2"},
      {[](auto&, std::vector<Titulo>& t) { t[1].InstrucaoCodigo2 = "88"; },
       "título 2: instrução 88 (negativação) não suportada: falta o órgão negativador"},
      {[](auto&, std::vector<Titulo>& t) { t[1].Ocorrencia = 11; },
       "título 2: alteração de dados do título não é aceita neste banco no layout CNAB 400"},
      // Eleven positions: the 17-digit free number does not fit.
      {[](auto&, std::vector<Titulo>& t) { t[0].NossoNumero = "12345678901234567"; },
       "título 1: tamanho máximo do nosso número é 11"},
      {[](auto&, std::vector<Titulo>& t) { t[1].Protesto.Dias = 120; },
       "título 2: prazo de protesto máximo é 99 dias"},
      {[](auto&, std::vector<Titulo>& t) { t[1].Protesto = {.Tipo = 4, .Dias = 100}; },
       "título 2: prazo de protesto máximo é 99 dias"},
      {[](auto&, std::vector<Titulo>& t) { t[0].ValorIOF = -0.01; },
       "título 1: ValorIOF não pode ser negativo"},
      {[](auto&, std::vector<Titulo>& t) { t[0].Valor = 1e11; },
       "título 1: registro com 401 posições, esperado 400"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.erro);
    Beneficiario b = BenefBB400();
    std::vector<Titulo> t = TitulosBB400();
    c.muda(b, t);
    EXPECT_EQ(BB()->Remessa(b, t, ParamsBB400()).status().message(), c.erro);
  }
}

// Reads a stored CNAB 240 return. The layout is not passed in: LerRetorno works it out from the
// lines.
TEST(BoletoBancoBrasil, Retorno240) {
  absl::StatusOr<Retorno> r = BB()->LerRetorno(DividirLinhas(teste::Testdata("bb240.ret")));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->Layout, Layout::kCnab240);
  EXPECT_EQ(r->Banco, 1);
  EXPECT_EQ(r->NumeroArquivo, 123);
  EXPECT_EQ(r->DataArquivo.Dia(), absl::CivilDay(2025, 3, 5));
  EXPECT_EQ(r->Beneficiario.Convenio, "1234567");
  EXPECT_EQ(r->Beneficiario.CpfCnpj, "12345678901");
  EXPECT_EQ(r->Beneficiario.Agencia, "1234");
  EXPECT_EQ(r->Beneficiario.Conta, "000000123456");
  EXPECT_EQ(r->Beneficiario.Nome, "PADARIA SAO JOAO LTDA");
  // Must stop the test on failure, because the references below index three titles directly.
  ASSERT_EQ(r->Titulos.size(), 3u);
  const TituloRetorno& a = r->Titulos[0];
  EXPECT_EQ(a.NossoNumero, "0000000001");
  EXPECT_EQ(a.Carteira, "7");
  EXPECT_EQ(a.Ocorrencia, kLiquidado);
  EXPECT_TRUE(Liquidado(a.Ocorrencia));
  EXPECT_EQ(a.DescricaoOcorrencia, "06  Liquidação");
  EXPECT_EQ(a.NumeroDocumento, "NF-100");
  EXPECT_EQ(a.SeuNumero, "PED-1");
  EXPECT_EQ(a.Vencimento.Dia(), absl::CivilDay(2025, 3, 10));
  EXPECT_DOUBLE_EQ(a.ValorTitulo, 150.75);
  EXPECT_DOUBLE_EQ(a.ValorTarifa, 2.5);
  EXPECT_DOUBLE_EQ(a.ValorJuros, 1.5);
  EXPECT_DOUBLE_EQ(a.ValorDesconto, 10);
  // The figures are consistent with each other: 150.75 + 1.50 interest - 10 discount = 142.25.
  EXPECT_DOUBLE_EQ(a.ValorPago, 142.25);
  EXPECT_EQ(a.DataOcorrencia.Dia(), absl::CivilDay(2025, 3, 12));
  EXPECT_EQ(a.DataCredito.Dia(), absl::CivilDay(2025, 3, 13));
  // Reasons arrive as two-character codes side by side, and the order in the file is kept.
  EXPECT_EQ(a.Motivos,
            (std::vector<Motivo>{{"01", "01-Por saldo"}, {"03", "03-No proprio banco"}}));
  const TituloRetorno& b = r->Titulos[1];
  EXPECT_EQ(b.Ocorrencia, kRegistroRecusado);
  EXPECT_TRUE(Rejeitado(b.Ocorrencia));
  EXPECT_EQ(b.Motivos, (std::vector<Motivo>{{"A4", "Pagador DDA"}, {"00", "00 - Outros Motivos"}}));
  const TituloRetorno& c = r->Titulos[2];
  // A movement code without a mapping is not an error: the title is still returned, with kOutra,
  // an empty description and no reasons, and its number remains readable.
  EXPECT_EQ(c.Ocorrencia, kOutra);
  EXPECT_EQ(c.DescricaoOcorrencia, "");
  EXPECT_TRUE(c.Motivos.empty());
  EXPECT_EQ(c.NossoNumero, "0000000003");
}

TEST(BoletoBancoBrasil, Retorno400) {
  absl::StatusOr<Retorno> r = BB()->LerRetorno(DividirLinhas(teste::Testdata("bb400.ret")));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->Layout, Layout::kCnab400);
  EXPECT_EQ(r->NumeroArquivo, 77);
  EXPECT_EQ(r->DataArquivo.Dia(), absl::CivilDay(2025, 3, 5));
  EXPECT_EQ(r->Beneficiario.Convenio, "123456");
  EXPECT_EQ(r->Beneficiario.CodigoBeneficiario, "123456");
  EXPECT_EQ(r->Beneficiario.Agencia, "1234");
  EXPECT_EQ(r->Beneficiario.AgenciaDigito, "5");
  EXPECT_EQ(r->Beneficiario.Conta, "000000123456");
  EXPECT_EQ(r->Beneficiario.ContaDigito, "X");
  ASSERT_EQ(r->Titulos.size(), 2u);  // the type-7 line is skipped
  const TituloRetorno& a = r->Titulos[0];
  EXPECT_EQ(a.Ocorrencia, kLiquidado);
  EXPECT_EQ(a.DescricaoOcorrencia, "06-Liquidação Normal");
  // Only the five digits after the six-digit agreement, zeros kept. A caller matching this against
  // the "12" it sent has to allow for the padding.
  EXPECT_EQ(a.NossoNumero, "00012");
  EXPECT_EQ(a.Carteira, "18");
  EXPECT_EQ(a.SeuNumero, "PED-1");
  EXPECT_EQ(a.NumeroDocumento, "NF-200");
  EXPECT_EQ(a.Motivos, (std::vector<Motivo>{{"01", "01-Liquidação normal"}}));
  EXPECT_EQ(a.DataOcorrencia.Dia(), absl::CivilDay(2025, 3, 12));
  EXPECT_EQ(a.DataCredito.Dia(), absl::CivilDay(2025, 3, 13));
  EXPECT_DOUBLE_EQ(a.ValorTitulo, 250);
  EXPECT_DOUBLE_EQ(a.ValorTarifa, 1.5);
  EXPECT_DOUBLE_EQ(a.ValorAbatimento, 1.25);
  EXPECT_DOUBLE_EQ(a.ValorDesconto, 5);
  // 250 - 1.25 rebate - 5 discount = 243.75; the 0.50 of interest is reported separately and is
  // not part of this sum.
  EXPECT_DOUBLE_EQ(a.ValorPago, 243.75);
  EXPECT_DOUBLE_EQ(a.ValorJuros, 0.5);
  const TituloRetorno& b = r->Titulos[1];
  EXPECT_EQ(b.Ocorrencia, kTituloEmSer);
  EXPECT_TRUE(b.Motivos.empty());
  // Another bank's file.
  Linhas outro = DividirLinhas(teste::Testdata("bb400.ret"));
  // replace counts from 0, so index 76 is column 77, where the header names the bank. Nothing else
  // changes, which ties the refusal to the bank code alone.
  outro[0].replace(76, 3, "237");
  EXPECT_EQ(BB()->LerRetorno(outro).status().message(),
            "o arquivo não é um retorno do BANCO DO BRASIL");
}

// The text of a reason depends on movement code, reason code and layout together: movement 09 with
// reason 15 is "15-Título Excluído" in CNAB 240 and "15-Protestado" in CNAB 400. An unmapped pair
// falls back to the code followed by " - Outros Motivos".
TEST(BoletoBancoBrasil, TabelasDeMotivos) {
  // Through the readers: a one-title return of each layout with the reason asked.
  auto motivo240 = [](const std::string& oc, const std::string& m) {
    Linhas l = DividirLinhas(teste::Testdata("bb240.ret"));
    std::string& t = l[2];
    // Index 15 is column 16, the movement code, and index 213 is column 214, the start of the
    // reasons. Padding to 10 overwrites the stored reasons and keeps the line at its full length,
    // so later columns stay in place.
    t.replace(15, 2, oc);
    t.replace(213, 10, PadRight(m, 10));
    return BB()->LerRetorno(l)->Titulos[0].Motivos[0].Descricao;
  };
  EXPECT_EQ(motivo240("03", "A4"), "Pagador DDA");
  EXPECT_EQ(motivo240("09", "15"), "15-Título Excluído");
  EXPECT_EQ(motivo240("09", "90"), "90-Baixa automática");
  EXPECT_EQ(motivo240("09", "02"), "02-Parcial");
  EXPECT_EQ(motivo240("11", "01"), "01 - Outros Motivos");
  EXPECT_EQ(motivo240("02", "00"), "00-Por meio magnético");
  EXPECT_EQ(motivo240("86", "15"), "09-Exclusão negativação recusada - motivos diversos");
  EXPECT_EQ(motivo240("03", "29"), "29-Valor do desconto maior ou igual ao valor do titulo ");
  EXPECT_EQ(motivo240("03", "5"), "05-Codigo de movimento invalido");
  // A single two-character reason is replaced here, at column 81, with the movement code at column
  // 109. A lone digit is not completed in this layout: "3 " falls back to the general text,
  // whereas CNAB 240 reads "5" as 05.
  auto motivo400 = [](const std::string& oc, const std::string& m) {
    Linhas l = DividirLinhas(teste::Testdata("bb400.ret"));
    l[1].replace(108, 2, oc);
    l[1].replace(80, 2, PadRight(m, 2));
    return BB()->LerRetorno(l)->Titulos[0].Motivos[0].Descricao;
  };
  EXPECT_EQ(motivo400("09", "15"), "15-Protestado");
  EXPECT_EQ(motivo400("06", "06"), "06 - Outros Motivos");
  EXPECT_EQ(motivo400("03", "3 "), "3  - Outros Motivos");
  EXPECT_EQ(motivo400("03", "03"), "03-Valor dos juros por um dia inválido");
  EXPECT_EQ(motivo400("03", "73"), "73Numero do controle do participante inválido");
  EXPECT_EQ(motivo400("03", "77"),
            "77Titulo vencido transferido para a conta 1  Carteira vinculada");
}

// Runs the program with arguments and JSON as input and compares exit code, standard output and
// error text.
TEST(BoletoBancoBrasil, Programa) {
  teste::Saida s = teste::Boleto(
      {"titulo", "1"},
      R"({"Beneficiario":{"Nome":"X","Convenio":"1234","Agencia":"0123","Conta":"00012345"},)"
      R"("Titulo":{"Carteira":"18","NossoNumero":"123","Valor":10.5,"Vencimento":"2025-03-10","Avalista":null}})");
  ASSERT_EQ(s.codigo, 0) << s.err;
  // The same number as the first case of NumeracaoPeloConvenio, so library and program must agree.
  // In the barcode, 1016 is 16 days after the restart at 1000 on 22 February 2025, and 0000001050
  // is 10.50 in cents. The digitable line opens with 001, 9, the first five free-field digits
  // 12340 and their check digit 5.
  EXPECT_EQ(
      s.out,
      R"({"DigitoNossoNumero":"9","NossoNumeroImpressao":"12340000123-9","AgenciaCodigoBeneficiario":"0123-/12345-",)"
      R"("CampoLivre":"1234000012301230001234518","CodigoBarras":"00191101600000010501234000012301230001234518",)"
      R"("LinhaDigitavel":"00191.23405 00012.301230 00012.345187 1 10160000001050"})"
      "\n");
  // The free field refused: its text in place of the last three.
  s = teste::Boleto({"titulo", "1"},
                    R"({"Beneficiario":{"Convenio":"1234"},"Titulo":{"Carteira":"18"}})");
  // A refused free field still exits with 0, since the number and its digit can be shown. The
  // missing nosso número counts as zeros: 12340000000 gives 58 mod 11 = 3.
  ASSERT_EQ(s.codigo, 0) << s.err;
  EXPECT_EQ(
      s.out,
      R"({"DigitoNossoNumero":"3","NossoNumeroImpressao":"12340000000-3","AgenciaCodigoBeneficiario":"-/0-",)"
      R"("Erro":"agência e conta do beneficiário são obrigatórias no código de barras com convênio de até 6 dígitos"})"
      "\n");
  // The JSON must describe the same remittance as the C++ fixtures, because both are compared with
  // the same .rem file.
  s = teste::Boleto({"remessa", "1"}, teste::Testdata("bb240.json"));
  ASSERT_EQ(s.codigo, 0) << s.err;
  EXPECT_EQ(s.out, teste::Testdata("bb240.rem"));
  s = teste::Boleto({"remessa", "1"}, teste::Testdata("bb400.json"));
  ASSERT_EQ(s.codigo, 0) << s.err;
  EXPECT_EQ(s.out, teste::Testdata("bb400.rem"));
  // A title refused anywhere: no file.
  std::string json = teste::Testdata("bb400.json");
  // Only the second title has "np", so the first stays valid, yet nothing of it may reach the
  // output. If the text were absent from the JSON, find would return npos and replace would throw.
  json.replace(json.find("\"np\""), 4, "\"DMI\"");
  s = teste::Boleto({"remessa", "1"}, json);
  EXPECT_EQ(s.codigo, 1);
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.err,
            "título 2: espécie do documento \"DMI\" não aceita pelo Banco do Brasil no CNAB 400\n");
  s = teste::Boleto({"retorno", "1"}, teste::Testdata("bb400.ret"));
  ASSERT_EQ(s.codigo, 0) << s.err;
  // Searches for fragments instead of comparing the whole output. The three neighbouring keys are
  // matched as one string, so their order is checked too.
  EXPECT_NE(
      s.out.find(
          R"("Ocorrencia":"LIQUIDADO","CodigoOcorrencia":"06","DescricaoOcorrencia":"06-Liquidação Normal")"),
      std::string::npos)
      << s.out;
  EXPECT_NE(s.out.find(R"("DataArquivo":"2025-03-05")"), std::string::npos) << s.out;
}

}  // namespace
}  // namespace dv::boleto
