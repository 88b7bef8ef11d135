/*
 * Checks bank 341 from the outside: its check digits and barcode free field, the CNAB 240 and 400
 * remittances it writes, the return files it reads, and the command-line program built on them.
 * The helpers give one valid beneficiary and one minimal valid title; a test changes a field or
 * two and compares the result with literal columns, messages or the files in testdata. The titles
 * of the golden remittances exist twice, as structs here and as JSON for the program, and both
 * must yield the same .rem files, so a change to one has to reach the others. The tests keep no
 * shared state, so none depends on another having run.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "boleto/banco.h"
#include "boleto/digitos.h"
#include "boleto/retorno.h"
#include "boleto/testing/boleto_testing.h"
#include "boleto/texto.h"

namespace dv::boleto {
namespace itau_teste {
namespace {

using teste::Dia;

// Hands the caller its own bank object. In a chained call that object lives until the end of the
// full expression, so results are copied out before the statement ends.
std::unique_ptr<Banco> Itau() { return *BancoPorCodigo(341); }

// The account digit 7 has to match agency and account, or the free field and the remittances are
// refused. Modulo 10 over 0057 12345, doubling every second digit from the right and adding the
// digits of each product: 1+4+6+2+2+7+1 = 23, and 30 - 23 = 7. The agency is given as "57" so that
// padding to four digits is exercised too.
Beneficiario BenefItau() {
  Beneficiario b;
  b.Nome = "Mercado Bom Preço";
  b.CpfCnpj = "12.345.678/0001-95";
  b.Agencia = "57";
  b.Conta = "12345";
  b.ContaDigito = "7";
  b.Carteira = "109";
  return b;
}

// The titles of the golden remittances (testdata/itau240.json, itau400.json).
std::vector<Titulo> TitulosItau() {
  // The first title fills most optional fields: e-mail, drawer with address, interest, discount,
  // fine, protest and write-off. It sets no wallet, so the beneficiary's 109 applies.
  Titulo t1;
  t1.NossoNumero = "98712345";
  t1.NumeroDocumento = "DOC-1";
  t1.SeuNumero = "PED-1";
  t1.Vencimento = Dia(2025, 3, 15);
  t1.DataDocumento = Dia(2025, 3, 1);
  t1.Valor = 1234.56;
  t1.EspecieDoc = "DM";
  t1.Pagador = teste::UmPagador("José da Silva", "123.456.789-09", "Rua A", "10", "Apto 2",
                                "Centro", "Fortaleza", "CE", "60000-000");
  t1.Pagador.Email = "jose@exemplo.com";
  t1.Avalista = teste::UmAvalista("Carlos Pereira", "111.222.333-44", "Rua C", "5", "Aldeota",
                                  "Fortaleza", "CE", "60100-000");
  // Type 2 is a percentage a month, here 3, counted from the day after the due date.
  t1.Juros = teste::Um<Juros>(2, 3, Dia(2025, 3, 16));
  t1.Desconto = teste::Um<Desconto>(1, 10, Dia(2025, 3, 10));
  t1.Multa = teste::Um<Multa>(1, 2);
  t1.Protesto = {2, 5};
  t1.DiasBaixa = 30;
  Titulo t2;
  t2.NossoNumero = "123";
  // A wallet on the title wins over the beneficiary's 109. It also takes the number's digit down
  // the path that leaves agency and account out.
  t2.Carteira = "126";
  t2.NumeroDocumento = "DOC-2";
  t2.Vencimento = Dia(2025, 4, 20);
  t2.Valor = 0.25;
  // Lower case on purpose: document kinds are matched in any case.
  t2.EspecieDoc = "np";
  t2.Aceite = true;
  t2.Ocorrencia = 2;
  t2.ValorAbatimento = 0.05;
  // Code 94 gives the instruction text the whole 40-column message field of CNAB 400, where other
  // codes leave its end to the interest date.
  t2.InstrucaoCodigo1 = "94";
  t2.Instrucoes = {"Não receber após vencimento"};
  t2.Pagador = teste::UmPagador("Empresa X", "11.222.333/0001-81", "Av. B");
  t2.Avalista = teste::UmAvalista("Distribuidora Sul", "22.333.444/0001-55");
  return {t1, t2};
}

// Hour, minute and second are single digits, so a lost zero pad in the time would shift the
// columns after it and show up against the golden files.
RemessaParams Params(Layout l) {
  RemessaParams p;
  p.Layout = l;
  p.NumeroRemessa = 3;
  p.DataGeracao = teste::Momento(2025, 3, 1, 7, 5, 9);
  return p;
}

// A title with only what every record needs.
Titulo Simples() {
  // The round 100.00 keeps derived amounts easy to read: 3% a month is 3.00, or 0.10 a day over 30
  // days. The due date of 15 March makes 16 March the first day of interest and fine in the
  // expectations below.
  Titulo t;
  t.NossoNumero = "98712345";
  t.Valor = 100;
  t.Vencimento = Dia(2025, 3, 15);
  t.Pagador = teste::UmPagador("Ana", "123.456.789-09");
  return t;
}

Linhas Remessa(Layout l, const Titulo& t) {
  absl::StatusOr<Linhas> r = Itau()->Remessa(BenefItau(), {t}, Params(l));
  EXPECT_TRUE(r.ok()) << r.status();
  return r.ok() ? *r : Linhas{};
}

// Copies the text into a string because message() is a view into a status that dies with this
// expression. An accepted title gives an empty string, so comparing with an expected message also
// catches a missing refusal.
std::string Erro(Layout l, const Titulo& t, Beneficiario b = BenefItau()) {
  return std::string(Itau()->Remessa(b, {t}, Params(l)).status().message());
}

// Columns count from 1, as the CNAB layouts number them: Pos(l, 9, 1) is the ninth character. The
// replace() calls on return lines further down count from 0, so column 77 appears there as 76.
std::string Pos(const std::string& l, int pos, int len) { return Campo(l, pos, len); }

TEST(BoletoItau, NumeracaoECampoLivre) {
  const Beneficiario b = BenefItau();
  Titulo t;
  t.NossoNumero = "98712345";
  // Modulo 10 over agency, account, wallet and number, 0057 12345 109 98712345: the products add
  // up to 80, already a multiple of 10, so the digit is 0 and not 10.
  EXPECT_EQ(Itau()->DigitoNossoNumero(b, t), "0");
  // The 25 positions are wallet 109, number 98712345, its digit 0, agency 0057, account 12345,
  // account digit 7 and three zeros.
  EXPECT_EQ(*Itau()->CampoLivre(b, t), "1099871234500057123457000");
  EXPECT_EQ(Itau()->NossoNumeroImpressao(b, t), "109/98712345-0");
  EXPECT_EQ(Itau()->AgenciaCodigoBeneficiario(b), "0057/12345-7");

  // Wallets whose digit leaves agency and account out; separators dropped.
  struct Digito {
    std::string carteira, nosso, digito, impresso;
  };
  // Short values are padded before the digit is taken: wallet 9 and number 1 become 009 and
  // 00000001. An empty number counts as eight zeros; for wallet 212 only the digits 2, 1, 2 then
  // weigh in, 4+1+4 = 9, which gives 1.
  for (const Digito& c :
       {Digito{"126", "98712345", "5", "126/98712345-5"},
        Digito{"109", "9871-2345", "0", "109/98712345-0"}, Digito{"9", "1", "8", "009/00000001-8"},
        Digito{"212", "", "1", "212/00000000-1"}}) {
    SCOPED_TRACE(c.carteira + " " + c.nosso);
    Titulo x;
    x.Carteira = c.carteira;
    x.NossoNumero = c.nosso;
    EXPECT_EQ(Itau()->DigitoNossoNumero(b, x), c.digito);
    EXPECT_EQ(Itau()->NossoNumeroImpressao(b, x), c.impresso);
  }
  // The base of wallet 126 is 12698712345 alone: agency and account don't matter.
  Beneficiario outra = b;
  outra.Agencia = "9999";
  Titulo w126;
  w126.Carteira = "126";
  w126.NossoNumero = "98712345";
  EXPECT_EQ(Itau()->DigitoNossoNumero(outra, w126), "5");
  // The title without a wallet falls back to 109, whose digit does include the agency. 9999 adds
  // 36 to the sum where 0057 added 10, so the total goes from 80 to 106 and the digit from 0 to 4.
  EXPECT_EQ(Itau()->DigitoNossoNumero(outra, t), "4");

  // Nine digits: the size error, an empty digit, a printed form without number.
  Titulo longo;
  // The three methods treat the same bad number differently: only CampoLivre can report an error,
  // the other two return plain strings. A caller that needs to know why has to ask CampoLivre.
  longo.NossoNumero = "987123456";
  EXPECT_EQ(Itau()->CampoLivre(b, longo).status().message(), "tamanho máximo do nosso número é 8");
  EXPECT_EQ(Itau()->DigitoNossoNumero(b, longo), "");
  EXPECT_EQ(Itau()->NossoNumeroImpressao(b, longo), "109/-");

  // The first problem wins: number, wallet, agency, account, account digit.
  struct Caso {
    std::string agencia, conta, digito, carteira, nosso, erro;
  };
  const std::string carteira_invalida = "inválida: deve ser numérica com até 3 dígitos";
  // Most rows break one field; the last two pile up errors to pin the order of the checks. With a
  // bad agency, account and digit, a bad wallet is what gets reported, and a number that is too
  // long comes before even that.
  for (const Caso& c : {
           Caso{"0057-1", "12345", "7", "109", "1",
                "agência do beneficiário deve ser numérica com até 4 dígitos"},
           Caso{"", "12345", "7", "109", "1",
                "agência do beneficiário deve ser numérica com até 4 dígitos"},
           Caso{"57", "123456", "7", "109", "1",
                "conta do beneficiário deve ser numérica com até 5 dígitos"},
           Caso{"57", "x", "7", "109", "1",
                "conta do beneficiário deve ser numérica com até 5 dígitos"},
           Caso{"57", "12345", "", "109", "1",
                "dígito da agência/conta do beneficiário é obrigatório"},
           Caso{"57", "12345", "61", "109", "1",
                "dígito da agência/conta do beneficiário é obrigatório"},
           Caso{"57", "12345", "É", "109", "1",
                "dígito da agência/conta do beneficiário é obrigatório"},
           // The digit is modulo 10 over agency and account: 0057 12345 gives 7.
           Caso{"57", "12345", "6", "109", "1",
                "dígito da agência/conta do beneficiário \"6\" não confere com agência 0057 e "
                "conta 12345 (esperado 7)"},
           Caso{"57", "12346", "7", "126", "1",
                "dígito da agência/conta do beneficiário \"7\" não confere com agência 0057 e "
                "conta 12346 (esperado 5)"},
           Caso{"57", "12345", "X", "109", "1",
                "dígito da agência/conta do beneficiário \"X\" não confere com agência 0057 e "
                "conta 12345 (esperado 7)"},
           Caso{"57", "12345", "7", "1O9", "1", "carteira \"1O9\" " + carteira_invalida},
           Caso{"57", "12345", "7", "1090", "1", "carteira \"1090\" " + carteira_invalida},
           Caso{"57", "12345", "7", "", "1", "carteira \"\" " + carteira_invalida},
           Caso{"0057-1", "123456", "", "1O9", "1", "carteira \"1O9\" " + carteira_invalida},
           Caso{"0057-1", "123456", "", "1O9", "123456789", "tamanho máximo do nosso número é 8"},
       }) {
    SCOPED_TRACE(c.erro);
    // Starts from the valid beneficiary each time, so a row's values cannot leak into the next
    // one.
    Beneficiario x = b;
    x.Agencia = c.agencia, x.Conta = c.conta, x.ContaDigito = c.digito, x.Carteira = c.carteira;
    Titulo y;
    y.NossoNumero = c.nosso;
    EXPECT_EQ(Itau()->CampoLivre(x, y).status().message(), c.erro);
  }
  // The printed form shows the digit as stored, checked or not.
  Beneficiario x = b;
  x.ContaDigito = " X ";
  EXPECT_EQ(Itau()->AgenciaCodigoBeneficiario(x), "0057/12345- X ");
  // The printed agency keeps a form that is not all digits; 0 stays 0.
  x = b;
  // A four-digit pad applies to a plain number such as 57, while "0057-1" is printed untouched
  // although CampoLivre refuses it.
  x.Agencia = "0057-1";
  EXPECT_EQ(Itau()->AgenciaCodigoBeneficiario(x), "0057-1/12345-7");
  x.Agencia = "0";
  EXPECT_EQ(Itau()->AgenciaCodigoBeneficiario(x), "0/12345-7");
}

// The bank's own worked example: agency/account 0057/12345-7, wallet/number
// 110/12345678-8.
TEST(BoletoItau, ExemploDoManual) {
  Beneficiario b;
  b.Agencia = "0057";
  b.Conta = "12345";
  b.ContaDigito = "7";
  b.Carteira = "110";
  Titulo t;
  t.NossoNumero = "12345678";
  // The sum over 0057 12345 110 12345678 is 72, so the digit is 8.
  EXPECT_EQ(Itau()->DigitoNossoNumero(b, t), "8");
  EXPECT_EQ(Itau()->NossoNumeroImpressao(b, t), "110/12345678-8");
  EXPECT_EQ(Itau()->AgenciaCodigoBeneficiario(b), "0057/12345-7");
  EXPECT_EQ(*Itau()->CampoLivre(b, t), "1101234567880057123457000");
}

// Six wallets put the document number and the client code where the others
// put agency and account, with a modulo 10 digit over the first 23 positions.
TEST(BoletoItau, CarteirasComCodigoDoCliente) {
  struct Caso {
    std::string carteira, nosso, documento, cliente, livre;
  };
  // In the first row the field is 107, 12345678, document 1234567, client 12345, then the digit 9
  // and a closing zero; the first 23 positions add up to 91, hence 9. The row with "NF 123-4"
  // shows that the document keeps just its digits, 1234, padded to 0001234, and that client 77
  // becomes 00077.
  for (const Caso& c : {
           Caso{"107", "12345678", "1234567", "12345", "1071234567812345671234590"},
           Caso{"122", "12345678", "1234567", "12345", "1221234567812345671234580"},
           Caso{"142", "12345678", "1234567", "12345", "1421234567812345671234560"},
           Caso{"143", "12345678", "1234567", "12345", "1431234567812345671234540"},
           Caso{"196", "12345678", "1234567", "12345", "1961234567812345671234520"},
           Caso{"198", "12345678", "1234567", "12345", "1981234567812345671234580"},
           Caso{"198", "42", "NF 123-4", "77", "1980000004200012340007780"},
           // Any other wallet keeps agency and account.
           Caso{"109", "98712345", "1234567", "12345", "1099871234500057123457000"},
       }) {
    SCOPED_TRACE(c.carteira + " " + c.documento);
    Beneficiario b = BenefItau();
    b.CodigoBeneficiario = c.cliente;
    Titulo t;
    t.Carteira = c.carteira;
    t.NossoNumero = c.nosso;
    t.NumeroDocumento = c.documento;
    EXPECT_EQ(*Itau()->CampoLivre(b, t), c.livre);
  }
  struct Recusa {
    std::string documento, cliente, erro;
  };
  // These limits come from the room in the barcode: seven digits for the document and five for the
  // client code. Too long a value is refused rather than cut, since a cut one would name another
  // document or client. The client code is also refused when empty.
  for (const Recusa& c : {
           Recusa{"12345678", "12345",
                  "número do documento tem no máximo 7 dígitos no código de barras da carteira "
                  "198"},
           Recusa{"1", "",
                  "a carteira 198 exige o código do cliente (código do beneficiário) com até 5 "
                  "dígitos"},
           Recusa{"1", "123456",
                  "a carteira 198 exige o código do cliente (código do beneficiário) com até 5 "
                  "dígitos"},
       }) {
    SCOPED_TRACE(c.erro);
    Beneficiario b = BenefItau();
    b.CodigoBeneficiario = c.cliente;
    Titulo t;
    t.Carteira = "198";
    t.NossoNumero = "1";
    t.NumeroDocumento = c.documento;
    EXPECT_EQ(Itau()->CampoLivre(b, t).status().message(), c.erro);
  }
  // The typed line of such a slip reads back.
  Beneficiario b = BenefItau();
  b.CodigoBeneficiario = "12345";
  Titulo t;
  t.Carteira = "198";
  t.NossoNumero = "12345678";
  t.NumeroDocumento = "1234567";
  t.Valor = 10;
  t.Vencimento = Dia(2025, 3, 10);
  absl::StatusOr<std::string> cb = MontaCodigoBarras(*Itau(), b, t);
  ASSERT_TRUE(cb.ok()) << cb.status();
  // The free field fills the last 25 of the barcode's 44 digits. The 19 before it are bank,
  // currency, check digit, due-date factor and amount.
  EXPECT_EQ(cb->substr(19), "1981234567812345671234580");
}

TEST(BoletoItau, CodigoDeBarrasELinha) {
  Titulo t;
  t.NossoNumero = "98712345";
  t.Valor = 10.5;
  t.Vencimento = Dia(2025, 3, 10);
  absl::StatusOr<std::string> cb = MontaCodigoBarras(*Itau(), BenefItau(), t);
  ASSERT_TRUE(cb.ok()) << cb.status();
  // Bank 341 followed by currency code 9, the real.
  EXPECT_EQ(cb->substr(0, 4), "3419");
  EXPECT_EQ(cb->substr(19), "1099871234500057123457000");
  absl::StatusOr<std::string> linha = LinhaDigitavel(*cb);
  ASSERT_TRUE(linha.ok());
  // A reference day is passed in because the typed line holds the due date as a four-digit factor,
  // and factors are reused once they run out. With a fixed day the reading doesn't depend on the
  // clock of the machine.
  absl::StatusOr<LeituraBoleto> lido = LeLinhaDigitavel(
      *linha, absl::FromCivil(absl::CivilDay(2025, 3, 1), teste::Fortaleza()), teste::Fortaleza());
  ASSERT_TRUE(lido.ok()) << lido.status();
  // Getting the identical barcode back shows that the typed line lost nothing, although it splits
  // the free field into three groups and adds a digit to each.
  EXPECT_EQ(lido->CodigoBarras, *cb);
  EXPECT_EQ(lido->Banco, 341);
  EXPECT_DOUBLE_EQ(lido->Valor, 10.5);
}

TEST(BoletoItau, RemessaGolden) {
  for (Layout l : {Layout::kCnab240, Layout::kCnab400}) {
    SCOPED_TRACE(static_cast<int>(l));
    absl::StatusOr<Linhas> r = Itau()->Remessa(BenefItau(), TitulosItau(), Params(l));
    ASSERT_TRUE(r.ok()) << r.status();
    // Compares whole files, line ends included. A wrong column anywhere in either layout fails
    // here first; the tests below then tell which rule it belongs to.
    EXPECT_EQ(teste::ComCrLf(*r),
              teste::Testdata(l == Layout::kCnab400 ? "itau400.rem" : "itau240.rem"));
  }
  // A layout value that is neither 240 nor 400 falls back to CNAB 240 instead of being refused.
  // Zero matters most, being what a caller who sets no layout would likely pass.
  for (int l : {0, 500}) {
    EXPECT_EQ(teste::ComCrLf(
                  *Itau()->Remessa(BenefItau(), TitulosItau(), Params(static_cast<Layout>(l)))),
              teste::Testdata("itau240.rem"));
  }
}

// The bank's CNAB 240: zeros at 12-13 of the batch header, the names in upper
// case without accents, RemoverAcentos set or not.
TEST(BoletoItau, Remessa240ZerosEMaiusculas) {
  Titulo t = Simples();
  t.Pagador.Nome = "José da Conceição";
  t.Avalista = teste::UmAvalista("Estêvão Müller", "111.222.333-44");
  // Both settings must give the same text: for this bank the conversion does not wait for
  // RemoverAcentos.
  for (bool remover : {false, true}) {
    SCOPED_TRACE(remover);
    RemessaParams p = Params(Layout::kCnab240);
    p.RemoverAcentos = remover;
    const Linhas l = *Itau()->Remessa(BenefItau(), {t}, p);
    // One title without a fine takes six lines: file header, batch header, segment P, segment Q,
    // batch trailer and file trailer. The indexes used below rest on this.
    ASSERT_EQ(l.size(), 6u);
    // Column 9 holds R, 10-11 the service 01, 12-13 the zeros, 14-16 the batch layout version 030,
    // and 17 a blank.
    EXPECT_EQ(Pos(l[1], 9, 9), "R0100030 ");
    EXPECT_EQ(Pos(l[0], 73, 30), PadRight("MERCADO BOM PRECO", 30));
    EXPECT_EQ(Pos(l[1], 74, 30), PadRight("MERCADO BOM PRECO", 30));
    EXPECT_EQ(Pos(l[3], 34, 30), PadRight("JOSE DA CONCEICAO", 30));
    EXPECT_EQ(Pos(l[3], 170, 30), PadRight("ESTEVAO MULLER", 30));
  }
}

TEST(BoletoItau, Remessa240) {
  // The batch trailer counts the lines but 2, the titles and their total.
  Titulo a = Simples(), b = Simples();
  a.Valor = 10.50;
  b.Valor = 0.25;
  Linhas l = *Itau()->Remessa(BenefItau(), {a, b}, Params(Layout::kCnab240));
  ASSERT_EQ(l.size(), 8u);
  // Six digits of lines, six of titles, seventeen of cents. The file has 8 lines; less the file
  // header and trailer that is 6. Two titles of 10.50 and 0.25 make 1075 cents.
  EXPECT_EQ(Pos(l[6], 18, 29), "00000600000200000000000001075");

  // A percentage fine writes segment R for a registration only.
  Titulo t = Simples();
  t.Multa = teste::Um<Multa>(1, 2);
  l = Remessa(Layout::kCnab240, t);
  ASSERT_EQ(l.size(), 7u);
  EXPECT_EQ(Pos(l[4], 14, 1), "R");
  // The fine's type is renumbered: type 1 is written as 2, type 2 as 1. Without a date of its own
  // the fine starts the day after the due date, 16 March; the one below brings 20 March and keeps
  // it.
  EXPECT_EQ(Pos(l[4], 66, 24), "216032025000000000000200");
  t.Multa = teste::Um<Multa>(2, 5, Dia(2025, 3, 20));
  EXPECT_EQ(Pos(Remessa(Layout::kCnab240, t)[4], 66, 24), "120032025000000000000500");
  // The fine is still on the title, but movement 1 is not a registration, so segment R disappears
  // and the file is back to six lines.
  t.Ocorrencia = 1;
  l = Remessa(Layout::kCnab240, t);
  ASSERT_EQ(l.size(), 6u);
  EXPECT_EQ(Pos(l[2], 16, 2), "02");

  // Interest of 3% a month on 100.00 is 0.10 a day, from the day after the due date.
  struct Juro {
    Data vencimento;
    int tipo;
    double valor;
    std::string campo;
  };
  // Eight digits of date, then fifteen of cents. Without a due date the daily amount is still
  // written, with zeros for the date. Type 0, or a value of zero, clears date and amount together,
  // so a date is not left beside an empty amount.
  for (const Juro& c : {
           Juro{Dia(2025, 3, 15), 2, 3, "16032025000000000000010"},
           Juro{Data(), 2, 3, "00000000000000000000010"},
           Juro{Dia(2025, 3, 15), 0, 3, "00000000000000000000000"},
           Juro{Dia(2025, 3, 15), 1, 0, "00000000000000000000000"},
           Juro{Dia(2025, 3, 15), 4, 1, "16032025000000000000100"},
       }) {
    Titulo x = Simples();
    x.Vencimento = c.vencimento;
    x.Juros = teste::Um<Juros>(c.tipo, c.valor);
    EXPECT_EQ(Pos(Remessa(Layout::kCnab240, x)[2], 119, 23), c.campo) << c.tipo;
  }
  // A percentage discount is over the face value.
  Titulo d = Simples();
  d.Desconto = teste::Um<Desconto>(2, 5, Dia(2025, 3, 10));
  // 5% of 100.00 is 5.00, written as 500 cents after the date 10032025.
  EXPECT_EQ(Pos(Remessa(Layout::kCnab240, d)[2], 143, 23), "10032025000000000000500");

  // Protest and write-off codes and days.
  struct Prazo {
    int tipo, dias, baixa;
    std::string campo;
  };
  // Six columns: protest code, two digits of days, write-off code, two digits of days. Type 4
  // becomes code 7 and type 5 becomes 8; 1, 2 and 3 stay. The write-off code is 1 when there are
  // days and 0 when there are none, so 4/2/99 gives 7 02 1 99. Protest days are written even when
  // the type is 0.
  for (const Prazo& c :
       {Prazo{1, 30, 0, "130000"}, Prazo{3, 30, 0, "300000"}, Prazo{5, 30, 0, "800000"},
        Prazo{4, 2, 99, "702199"}, Prazo{0, 7, 1, "007101"}, Prazo{2, 0, 0, "200000"}}) {
    Titulo x = Simples();
    x.Protesto = {c.tipo, c.dias};
    x.DiasBaixa = c.baixa;
    EXPECT_EQ(Pos(Remessa(Layout::kCnab240, x)[2], 221, 6), c.campo) << c.tipo << " " << c.dias;
  }

  // Document kinds, trimmed and in any case.
  struct Especie {
    std::string especie, codigo;
  };
  // An unknown or empty kind goes out as 99 and is not refused.
  for (const Especie& c : {Especie{"dm ", "01"}, Especie{"CT", "06"}, Especie{"cps", "17"},
                           Especie{"BDP", "18"}, Especie{"XX", "99"}, Especie{"", "99"}}) {
    Titulo x = Simples();
    x.EspecieDoc = c.especie;
    EXPECT_EQ(Pos(Remessa(Layout::kCnab240, x)[2], 107, 2), c.codigo) << c.especie;
  }

  // Payer and drawer in segment Q, in upper case without accents.
  Titulo q = Simples();
  q.Pagador.CpfCnpj = "";
  q.Pagador.Nome = "Ana Lúcia";
  q.Avalista = teste::UmAvalista("Só o nome", "");
  const std::string segq = Remessa(Layout::kCnab240, q)[3];
  // A payer without a document is still marked as kind 1 with a zeroed number. A drawer without
  // one gets kind 0, and the name is written all the same.
  EXPECT_EQ(Pos(segq, 18, 16), "1" + Zeros(15));
  EXPECT_EQ(Pos(segq, 34, 30), PadRight("ANA LUCIA", 30));
  EXPECT_EQ(Pos(segq, 154, 46), "0" + Zeros(15) + PadRight("SO O NOME", 30));

  // Movements the layout refuses, per title.
  struct Recusa {
    int ocorrencia;
    std::string erro;
  };
  // Movements 7 and 11 are refused here yet have codes in CNAB 400, so support depends on the
  // layout. The text for movement 5 is taken from errInstrucao itself; what this row pins is the
  // refusal and the "título 1: " prefix that tells the caller which title to look at, counting
  // from 1.
  for (const Recusa& c : {
           Recusa{7, "título 1: protesto não é aceita neste banco no layout CNAB 240"},
           Recusa{11,
                  "título 1: alteração de dados do título não é aceita neste banco no layout CNAB "
                  "240"},
           Recusa{5, "título 1: " + std::string(errInstrucao(5, Layout::kCnab240).message())},
           Recusa{12, "título 1: instrução 12 não é aceita neste banco no layout CNAB 240"},
       }) {
    Titulo x = Simples();
    x.Ocorrencia = c.ocorrencia;
    EXPECT_EQ(Erro(Layout::kCnab240, x), c.erro);
  }
  // Two movements share code 18, so the original one can't be told from the file.
  for (int o : {8, 9}) {
    Titulo x = Simples();
    x.Ocorrencia = o;
    EXPECT_EQ(Pos(Remessa(Layout::kCnab240, x)[2], 16, 2), "18");
  }
}

TEST(BoletoItau, RemessaRecusas) {
  struct Caso {
    Layout layout;
    // A change applied to a fresh minimal title, so the expected message has a single cause.
    std::function<void(Titulo&)> muda;
    std::string erro;
  };
  const Layout c240 = Layout::kCnab240, c400 = Layout::kCnab400;
  // The limits of 99 days follow from the two-digit fields. The drawer's document of 13 digits is
  // neither a CPF of 11 nor a CNPJ of 14. Negative amounts and days are refused by field name
  // before they can reach a zero-padded column.
  for (const Caso& c : {
           Caso{c240, [](Titulo& t) { t.NossoNumero = "123456789"; },
                "título 1: tamanho máximo do nosso número é 8"},
           Caso{c400, [](Titulo& t) { t.Carteira = "1O9"; },
                "título 1: carteira \"1O9\" inválida: deve ser numérica com até 3 dígitos"},
           Caso{c240,
                [](Titulo& t) {
                  t.Protesto = {1, 100};
                },
                "título 1: prazo de protesto máximo é 99 dias"},
           Caso{c400,
                [](Titulo& t) {
                  t.Protesto = {1, 100};
                },
                "título 1: prazo de protesto máximo é 99 dias"},
           Caso{c240, [](Titulo& t) { t.DiasBaixa = 100; },
                "título 1: prazo de baixa máximo é 99 dias"},
           Caso{c400, [](Titulo& t) { t.Carteira = "102"; },
                "título 1: carteira 102 é de cobrança sem registro, que não é mais aceita"},
           Caso{c400, [](Titulo& t) { t.Carteira = "196"; },
                "título 1: carteira 196 é de cobrança sem registro, que não é mais aceita"},
           Caso{c400, [](Titulo& t) { t.Avalista = teste::UmAvalista("X", "1234567890123"); },
                "título 1: CPF/CNPJ do avalista inválido: \"1234567890123\""},
           Caso{c400, [](Titulo& t) { t.Ocorrencia = 5; },
                "título 1: " + std::string(errInstrucao(5, Layout::kCnab400).message())},
           Caso{c240, [](Titulo& t) { t.Valor = -1; }, "título 1: Valor não pode ser negativo"},
           Caso{c400, [](Titulo& t) { t.DiasBaixa = -1; },
                "título 1: DiasBaixa não pode ser negativo"},
           Caso{c400, [](Titulo& t) { t.Multa = teste::Um<Multa>(1, -2); },
                "título 1: Multa.Valor não pode ser negativo"},
       }) {
    Titulo t = Simples();
    c.muda(t);
    EXPECT_EQ(Erro(c.layout, t), c.erro);
  }
  // Wallet 102 is refused in CNAB 400 only.
  Titulo t = Simples();
  t.Carteira = "102";
  // Wallet 196 is refused in CNAB 400 as well, though CampoLivre still builds a barcode for it:
  // the free field and the remittance apply separate rules to wallets.
  EXPECT_EQ(Pos(Remessa(Layout::kCnab240, t)[2], 38, 3), "102");

  // The beneficiary's account is checked before any title, in both layouts.
  for (Layout l : {c240, c400}) {
    Beneficiario b = BenefItau();
    b.ContaDigito = "";
    // The message carries no "título 1: " prefix, because the fault lies with the beneficiary and
    // not with a title.
    EXPECT_EQ(Erro(l, Simples(), b), "dígito da agência/conta do beneficiário é obrigatório");
    b = BenefItau();
    b.Nome = "";
    EXPECT_EQ(Erro(l, Simples(), b), "nome do beneficiário é obrigatório");
  }
  // An account digit that agency and account do not give is refused in both
  // layouts; the right one is written in every record that names the account.
  for (Layout l : {c240, c400}) {
    for (const char* digito : {"6", "x"}) {
      Beneficiario x = BenefItau();
      x.ContaDigito = digito;
      EXPECT_EQ(Erro(l, Simples(), x),
                absl::StrCat("dígito da agência/conta do beneficiário \"", digito,
                             "\" não confere com agência 0057 e conta 12345 (esperado 7)"));
    }
  }
  const Linhas l240 = *Itau()->Remessa(BenefItau(), {Simples()}, Params(c240));
  // The file and batch headers hold the account in 12 digits, a blank and the digit, one column
  // further right in the batch header. Segment P has five digits, a blank and the digit.
  EXPECT_EQ(Pos(l240[0], 59, 14), "000000012345 7");
  EXPECT_EQ(Pos(l240[1], 60, 14), "000000012345 7");
  EXPECT_EQ(Pos(l240[2], 31, 7), "12345 7");
  const Linhas l400 = *Itau()->Remessa(BenefItau(), {Simples()}, Params(c400));
  // CNAB 400 joins agency 0057, two zeros, account 12345 and digit 7 without a blank. The header
  // has them at column 27 and the detail at column 18.
  EXPECT_EQ(Pos(l400[0], 27, 12), "005700123457");
  EXPECT_EQ(Pos(l400[1], 18, 12), "005700123457");
  // A remittance number wider than its field lengthens the CNAB 240 headers.
  RemessaParams p = Params(c240);
  // Zero padding sets a minimum width and doesn't cut, so seven digits in a six-digit field push
  // the line to 241. The length check turns that into an error instead of a file with shifted
  // columns.
  p.NumeroRemessa = 1000000;
  EXPECT_EQ(Itau()->Remessa(BenefItau(), {Simples()}, p).status().message(),
            "linha 1 com 241 posições, esperado 240");
  // An amount beyond 15 digits of cents lengthens segment P.
  t = Simples();
  // 1e13 is 1,000,000,000,000,000 cents, 16 digits for a field of 15. The segment is checked while
  // its title is written, so the error names the title and not a line.
  t.Valor = 1e13;
  EXPECT_EQ(Erro(c240, t), "título 1: segmento com 241 posições, esperado 240");
}

TEST(BoletoItau, Remessa400) {
  // Movements of this layout.
  struct Movimento {
    int ocorrencia;
    std::string codigo;
  };
  // The same movement numbers have other codes per layout: 1 to 4 are 02, 06, 04 and 05 here.
  // Movement 0 is the registration and is what a title gets by default.
  for (const Movimento& c : {Movimento{0, "01"}, Movimento{1, "02"}, Movimento{2, "06"},
                             Movimento{3, "04"}, Movimento{4, "05"}, Movimento{7, "09"},
                             Movimento{8, "18"}, Movimento{9, "18"}, Movimento{11, "31"}}) {
    Titulo t = Simples();
    t.Ocorrencia = c.ocorrencia;
    EXPECT_EQ(Pos(Remessa(Layout::kCnab400, t)[1], 109, 2), c.codigo) << c.ocorrencia;
  }

  // Positions 2-17: the drawer with a document, else the beneficiary.
  struct Inscricao {
    std::optional<Avalista> avalista;
    std::string campo;
  };
  // Two digits of kind, then fourteen of document. The beneficiary uses 01 for a CPF and 02 for a
  // CNPJ, the drawer 03 and 04. A CPF is padded on the left, so 11122233344 becomes
  // 00011122233344. A drawer without a document cannot fill the field, and the beneficiary's is
  // used.
  for (const Inscricao& c : {
           Inscricao{std::nullopt, "0212345678000195"},
           Inscricao{teste::UmAvalista("A", "22.333.444/0001-55"), "0422333444000155"},
           Inscricao{teste::UmAvalista("A", "111.222.333-44"), "0300011122233344"},
           Inscricao{teste::UmAvalista("A", ""), "0212345678000195"},
       }) {
    Titulo t = Simples();
    t.Avalista = c.avalista;
    EXPECT_EQ(Pos(Remessa(Layout::kCnab400, t)[1], 2, 16), c.campo);
  }
  Beneficiario cpf = BenefItau();
  cpf.CpfCnpj = "";
  // Without a document, the kind falls back to 01 with a zeroed number.
  EXPECT_EQ(Pos((*Itau()->Remessa(cpf, {Simples()}, Params(Layout::kCnab400)))[1], 2, 16),
            "01" + Zeros(14));

  // Instruction codes and the message field.
  struct Instrucao {
    std::string i1, i2;
    int protesto_tipo, protesto_dias;
    std::vector<std::string> linhas;
    std::string codigos, mensagem, dias;
  };
  const std::string juros_data = "160325";
  // The codes are two pairs. With both empty, protest fills the first: type 2 gives 82, type 4
  // gives 66, types 1 and 3 give 81, and type 3 writes its days as 00. Codes set on the title win
  // over that and are fitted to two digits, "5" to 05 and "123" to 12, while the days of protest
  // stay. Code 94 lets the text take 40 columns. Code 93 limits it to 30, joined by spaces with
  // blank lines skipped, and leaves the date at the end.
  for (const Instrucao& c : {
           Instrucao{"", "", 2, 5, {}, "8200", PadRight("", 34) + juros_data, "05"},
           Instrucao{"", "", 4, 5, {}, "6600", PadRight("", 34) + juros_data, "05"},
           Instrucao{"", "", 1, 5, {}, "8100", PadRight("", 34) + juros_data, "05"},
           Instrucao{"", "", 3, 5, {}, "8100", PadRight("", 34) + juros_data, "00"},
           Instrucao{"5", "123", 2, 5, {}, "0512", PadRight("", 34) + juros_data, "05"},
           Instrucao{"94",
                     "",
                     0,
                     0,
                     {"Não receber após vencimento"},
                     "9400",
                     PadRight("NAO RECEBER APOS VENCIMENTO", 40),
                     "00"},
           Instrucao{"",
                     "93",
                     0,
                     0,
                     {"  ", "linha um", "Linha dois é longa demais"},
                     "0093",
                     "LINHA UM LINHA DOIS E LONGA DE    " + juros_data,
                     "00"},
       }) {
    SCOPED_TRACE(c.codigos);
    Titulo t = Simples();
    t.InstrucaoCodigo1 = c.i1, t.InstrucaoCodigo2 = c.i2;
    t.Protesto = {c.protesto_tipo, c.protesto_dias};
    t.Instrucoes = c.linhas;
    // Interest is what puts the date 160325 at the end of the message field; without it that text
    // would be zeros.
    t.Juros = teste::Um<Juros>(1, 0.5);
    const std::string d = Remessa(Layout::kCnab400, t)[1];
    EXPECT_EQ(Pos(d, 157, 4), c.codigos);
    EXPECT_EQ(Pos(d, 352, 40), c.mensagem);
    EXPECT_EQ(Pos(d, 392, 2), c.dias);
  }
  // Without interest the date text is zeros; the drawer's name in its place.
  Titulo sem = Simples();
  sem.Avalista = teste::UmAvalista("Carlos", "");
  EXPECT_EQ(Pos(Remessa(Layout::kCnab400, sem)[1], 352, 40), PadRight("CARLOS", 34) + Zeros(6));

  // Which records a title gets, and their numbers.
  struct Registros {
    bool multa;
    std::string email;
    std::optional<Avalista> avalista;
    std::string tipos;
  };
  // Each digit of tipos is the first column of one line after the header: 1 the title, 2 the fine,
  // 5 the e-mail or drawer, 9 the trailer. The type 5 record needs an e-mail or a drawer with a
  // document; a name alone doesn't bring it.
  for (const Registros& c : {
           Registros{false, "", std::nullopt, "19"},
           Registros{true, "", std::nullopt, "129"},
           Registros{false, "a@b.c", std::nullopt, "159"},
           Registros{true, "a@b.c", std::nullopt, "1259"},
           Registros{false, "", teste::UmAvalista("Só nome", ""), "19"},
           Registros{false, "", teste::UmAvalista("D", "111.222.333-44"), "159"},
       }) {
    SCOPED_TRACE(c.tipos);
    Titulo t = Simples();
    if (c.multa) t.Multa = teste::Um<Multa>(2, 5);
    t.Ocorrencia = c.multa ? 1 : 0;  // the fine record whatever the movement
    t.Pagador.Email = c.email;
    t.Avalista = c.avalista;
    const Linhas l = Remessa(Layout::kCnab400, t);
    std::string tipos;
    for (size_t i = 1; i < l.size(); ++i) {
      tipos += l[i].substr(0, 1);
      // The sequence number counts from 1 at the header, so the line at index 1 carries 000002.
      // Optional records take numbers of their own, and the trailer's number moves with them.
      EXPECT_EQ(Pos(l[i], 395, 6), Numero(static_cast<int>(i) + 1, 6));
    }
    EXPECT_EQ(tipos, c.tipos);
  }
  // An e-mail without a drawer: zeros for its kind and document, blanks elsewhere.
  Titulo e = Simples();
  e.Pagador.Email = "ana@exemplo.com";
  // Index 2, right after the title, since this title has no fine record in between.
  const std::string r5 = Remessa(Layout::kCnab400, e)[2];
  EXPECT_EQ(Pos(r5, 2, 120), PadRight("ANA@EXEMPLO.COM", 120));
  EXPECT_EQ(Pos(r5, 122, 16), "0" + Zeros(15));
  EXPECT_EQ(Pos(r5, 138, 77), Espacos(52) + Zeros(8) + Espacos(17));

  // Upper case without accents, asked for or not; header included.
  Titulo acento = Simples();
  acento.Pagador.Nome = "José Ávila";
  RemessaParams p = Params(Layout::kCnab400);
  Linhas l = *Itau()->Remessa(BenefItau(), {acento}, p);
  EXPECT_EQ(Pos(l[1], 235, 30), PadRight("JOSE AVILA", 30));
  EXPECT_EQ(Pos(l[0], 47, 30), PadRight("MERCADO BOM PRECO", 30));
  p.RemoverAcentos = true;
  l = *Itau()->Remessa(BenefItau(), {acento}, p);
  EXPECT_EQ(Pos(l[1], 235, 30), PadRight("JOSE AVILA", 30));
  EXPECT_EQ(Pos(l[0], 47, 30), PadRight("MERCADO BOM PRECO", 30));
  // The header carries no remittance number; without a date, today's.
  p = Params(Layout::kCnab400);
  p.NumeroRemessa = 123456789;
  p.DataGeracao = Data();
  // The day is read before and after the call, and either one is accepted, so a run that crosses
  // midnight still passes.
  const std::string antes = DDMMAA(Data(absl::Now(), absl::LocalTimeZone()));
  l = *Itau()->Remessa(BenefItau(), {Simples()}, p);
  const std::string depois = DDMMAA(Data(absl::Now(), absl::LocalTimeZone()));
  EXPECT_TRUE(Pos(l[0], 95, 6) == antes || Pos(l[0], 95, 6) == depois) << l[0];
  // A nine-digit remittance number, which would not fit six columns, does no harm here because
  // this header has no place for it: 294 blanks and the line number follow.
  EXPECT_EQ(Pos(l[0], 101, 300), Espacos(294) + "000001");
}

TEST(BoletoItau, Retorno240) {
  absl::StatusOr<Retorno> r = Itau()->LerRetorno(DividirLinhas(teste::Testdata("itau240.ret")));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->Layout, Layout::kCnab240);
  EXPECT_EQ(r->Banco, 341);
  EXPECT_EQ(r->NumeroArquivo, 9);
  EXPECT_EQ(r->DataArquivo.Dia(), absl::CivilDay(2025, 3, 6));
  EXPECT_EQ(r->Beneficiario.Nome, "MERCADO BOM PRECO");
  EXPECT_EQ(r->Beneficiario.CpfCnpj, "12345678000195");
  EXPECT_EQ(r->Beneficiario.Agencia, "0057");
  EXPECT_EQ(r->Beneficiario.Conta, "12345");
  // The reader reports the digit as the file has it. For 0057/12345 the modulo 10 digit is 7, and
  // a remittance with 6 is refused, but a return with 6 is read without complaint.
  EXPECT_EQ(r->Beneficiario.ContaDigito, "6");
  ASSERT_EQ(r->Titulos.size(), 3u);
  const TituloRetorno& a = r->Titulos[0];
  EXPECT_EQ(a.Ocorrencia, kLiquidado);
  EXPECT_EQ(a.DescricaoOcorrencia, "06-Liquidação Normal");
  EXPECT_EQ(a.Carteira, "109");
  EXPECT_EQ(a.NossoNumero, "98712345");
  EXPECT_EQ(a.NumeroDocumento, "DOC-1");
  EXPECT_EQ(a.SeuNumero, "PED-1");
  EXPECT_EQ(a.Vencimento.Dia(), absl::CivilDay(2025, 3, 15));
  EXPECT_DOUBLE_EQ(a.ValorTitulo, 1234.56);
  EXPECT_DOUBLE_EQ(a.ValorTarifa, 1.8);
  EXPECT_DOUBLE_EQ(a.ValorPago, 1234.66);
  EXPECT_DOUBLE_EQ(a.ValorJuros, 0.1);
  EXPECT_EQ(a.DataOcorrencia.Dia(), absl::CivilDay(2025, 3, 7));
  EXPECT_EQ(a.DataCredito.Dia(), absl::CivilDay(2025, 3, 8));
  EXPECT_TRUE(a.Motivos.empty());
  const TituloRetorno& b = r->Titulos[1];
  EXPECT_EQ(b.Ocorrencia, kRegistroRecusado);
  // Reasons keep the order of the file, and repeated lookup decides the text: 03 has an entry for
  // this occurrence, 01 has none and gets the generic form with its code in front.
  EXPECT_EQ(
      b.Motivos,
      (std::vector<Motivo>{
          {"03", "AG. COBRADORA -NÃO FOI POSSÍVEL ATRIBUIR A AGÊNCIA PELO CEP OU CEP INVÁLIDO"},
          {"01", "01 - Outros Motivos"}}));
  // Occurrence 69 has no reasons in this layout; segment Y adds nothing.
  const TituloRetorno& c = r->Titulos[2];
  // An occurrence missing from the 240 table does not drop the title: it becomes kOutra with an
  // empty description, and its reason is still reported.
  EXPECT_EQ(c.Ocorrencia, kOutra);
  EXPECT_EQ(c.DescricaoOcorrencia, "");
  EXPECT_EQ(c.Motivos, (std::vector<Motivo>{{"11", "11 - Outros Motivos"}}));

  Linhas l = DividirLinhas(teste::Testdata("itau240.ret"));
  // The bank code is in the first three columns of a CNAB 240 line, and another bank's file is
  // refused before its titles are returned.
  l[0].replace(0, 3, "237");
  EXPECT_EQ(Itau()->LerRetorno(l).status().message(),
            "o arquivo não é um retorno do BANCO ITAU SA");
}

TEST(BoletoItau, Retorno400) {
  absl::StatusOr<Retorno> r = Itau()->LerRetorno(DividirLinhas(teste::Testdata("itau400.ret")));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->Layout, Layout::kCnab400);
  EXPECT_EQ(r->Banco, 341);
  EXPECT_EQ(r->NumeroArquivo, 42);
  EXPECT_EQ(r->DataArquivo.Dia(), absl::CivilDay(2025, 3, 5));
  EXPECT_EQ(r->Beneficiario.Nome, "MERCADO BOM PRECO");
  EXPECT_EQ(r->Beneficiario.Agencia, "0057");
  EXPECT_EQ(r->Beneficiario.Conta, "12345");
  EXPECT_EQ(r->Beneficiario.ContaDigito, "6");
  EXPECT_EQ(r->Beneficiario.CpfCnpj, "12345678000195");
  // The type 4 line is skipped.
  ASSERT_EQ(r->Titulos.size(), 4u);
  const TituloRetorno& a = r->Titulos[0];
  EXPECT_EQ(a.Ocorrencia, kLiquidado);
  EXPECT_EQ(a.DescricaoOcorrencia, "06-Liquidação Normal");
  EXPECT_TRUE(a.Motivos.empty());
  EXPECT_EQ(a.SeuNumero, "PED-1");
  EXPECT_EQ(a.NossoNumero, "98712345");
  EXPECT_EQ(a.Carteira, "109");
  EXPECT_EQ(a.NumeroDocumento, "DOC-1");
  EXPECT_EQ(a.DataOcorrencia.Dia(), absl::CivilDay(2025, 3, 7));
  EXPECT_EQ(a.Vencimento.Dia(), absl::CivilDay(2025, 3, 15));
  EXPECT_DOUBLE_EQ(a.ValorTitulo, 1234.56);
  EXPECT_EQ(a.BancoLiquidacao, 341);
  EXPECT_EQ(a.AgenciaLiquidacao, "1234");
  EXPECT_DOUBLE_EQ(a.ValorTarifa, 1.8);
  EXPECT_DOUBLE_EQ(a.ValorDesconto, 1);
  // The amounts agree with each other: 1234.56 less the discount of 1.00 plus interest of 0.10 is
  // 1233.66.
  EXPECT_DOUBLE_EQ(a.ValorPago, 1233.66);
  EXPECT_DOUBLE_EQ(a.ValorJuros, 0.1);
  EXPECT_DOUBLE_EQ(a.ValorOutrasDespesas, 0);
  EXPECT_EQ(a.DataCredito.Dia(), absl::CivilDay(2025, 3, 8));
  const TituloRetorno& b = r->Titulos[1];
  EXPECT_EQ(b.Ocorrencia, kRegistroRecusado);
  EXPECT_EQ(
      b.Motivos,
      (std::vector<Motivo>{
          {"03", "AG. COBRADORA -NÃO FOI POSSÍVEL ATRIBUIR A AGÊNCIA PELO CEP OU CEP INVÁLIDO"},
          {"02", "02 - Outros Motivos"}}));
  // A refused registration has no credit; the date is left undefined and has to be checked with
  // Definida() before use.
  EXPECT_FALSE(b.DataCredito.Definida());
  const TituloRetorno& c = r->Titulos[2];
  EXPECT_EQ(c.Carteira, "009");
  EXPECT_EQ(c.Ocorrencia, kInstrucaoRejeitada);
  // This occurrence has one four-digit reason, read from another field than the two-digit reasons
  // of the refused title above.
  EXPECT_EQ(c.Motivos, (std::vector<Motivo>{{"1610", "DOCUMENTAÇÃO SOLICITADA AO CEDENTE"}}));
  const TituloRetorno& d = r->Titulos[3];
  EXPECT_EQ(d.Ocorrencia, kLiquidadoParcialmente);
  EXPECT_EQ(d.DescricaoOcorrencia, "07-Liquidação Parcial – Cobrança Inteligente");
  EXPECT_DOUBLE_EQ(d.ValorPago, 5);

  // The trailer is never a detail, even when it begins with 1; a short
  // detail gives what it holds.
  Linhas l = DividirLinhas(teste::Testdata("itau400.ret"));
  l.back()[0] = '1';
  // l[2] is the second detail, cut after column 120. The fields that end before the cut are read
  // as usual; document number, which starts at 117, gives its four remaining characters; due date,
  // amount and reasons beyond the cut come out undefined, zero and empty.
  l[2] = l[2].substr(0, 120);
  l[2].replace(116, 4, "ABCD");
  r = Itau()->LerRetorno(l);
  ASSERT_TRUE(r.ok()) << r.status();
  // Still four titles: the altered last line was not taken for a fifth.
  ASSERT_EQ(r->Titulos.size(), 4u);
  EXPECT_EQ(r->Titulos[1].NossoNumero, "00000123");
  EXPECT_EQ(r->Titulos[1].Carteira, "126");
  EXPECT_EQ(r->Titulos[1].CodigoOcorrencia, "03");
  EXPECT_EQ(r->Titulos[1].DataOcorrencia.Dia(), absl::CivilDay(2025, 3, 7));
  EXPECT_EQ(r->Titulos[1].NumeroDocumento, "ABCD");
  EXPECT_FALSE(r->Titulos[1].Vencimento.Definida());
  EXPECT_DOUBLE_EQ(r->Titulos[1].ValorTitulo, 0);
  EXPECT_TRUE(r->Titulos[1].Motivos.empty());

  l = DividirLinhas(teste::Testdata("itau400.ret"));
  // Leaves the header and the first detail. With the last line standing for the trailer there is
  // no title to read, and the result is an error rather than an empty list.
  l.resize(2);
  EXPECT_EQ(Itau()->LerRetorno(l).status().message(), "arquivo de retorno vazio");
  l = DividirLinhas(teste::Testdata("itau400.ret"));
  // Columns 77-79 of the CNAB 400 header, where this layout keeps the bank code.
  l[0].replace(76, 3, "104");
  EXPECT_EQ(Itau()->LerRetorno(l).status().message(),
            "o arquivo não é um retorno do BANCO ITAU SA");
  // A CPF beneficiary is read from positions 7-17 of the first detail.
  l = DividirLinhas(teste::Testdata("itau400.ret"));
  // Kind 01 and a CPF padded to 14 digits. The result drops the three padding zeros because a CPF
  // is taken from the last 11 columns, while a CNPJ needs the full 14.
  l[1].replace(1, 16, "0100012345678909");
  EXPECT_EQ(Itau()->LerRetorno(l)->Beneficiario.CpfCnpj, "12345678909");
}

TEST(BoletoItau, Tabelas) {
  // Puts an occurrence and a reason into the first title's segment at columns 16-17 and 214-215.
  // The file is loaded again on each call, so rows don't affect one another, and the title is
  // returned by value because the result that holds it is a temporary.
  auto titulo240 = [](const std::string& oc, const std::string& motivo) {
    Linhas l = DividirLinhas(teste::Testdata("itau240.ret"));
    l[2].replace(15, 2, oc);
    l[2].replace(213, 2, motivo);
    return Itau()->LerRetorno(l)->Titulos[0];
  };
  // Does the same on the first CNAB 400 detail: occurrence at 109-110, two-digit reason at
  // 378-379, four-digit reason at 302-305. A four-character reason lengthens the line from 378 on,
  // which leaves the columns before it in place.
  auto titulo400 = [](const std::string& oc, const std::string& motivo) {
    Linhas l = DividirLinhas(teste::Testdata("itau400.ret"));
    l[1].replace(108, 2, oc);
    l[1].replace(377, 2, motivo);
    l[1].replace(301, 4, motivo.size() == 4 ? motivo : "0000");
    return Itau()->LerRetorno(l)->Titulos[0];
  };
  struct Ocorrencia {
    std::string oc;
    std::string_view tipo240;
    std::string descricao240;
    std::string_view tipo400;
    std::string descricao400;
  };
  // The two layouts have separate tables. Code 07 is a partial payment in 400 but kOutra in 240,
  // 94 is known to 240 alone and 69 to 400 alone, and the two texts of 07 differ by a dash. Code
  // 76 has a description and is still kOutra, so a description says nothing about the type.
  for (const Ocorrencia& c : {
           Ocorrencia{"07", kOutra, "07-Liquidação Parcial - Cobrança Inteligente",
                      kLiquidadoParcialmente, "07-Liquidação Parcial – Cobrança Inteligente"},
           Ocorrencia{"74", kInstrucaoRejeitada, "74-Instrução de Negativação Expressa Rejeitada",
                      kNegativacao, "74-Instrução de Negativação Expressa Rejeitada"},
           Ocorrencia{"94", kNegativacao, "94-Confirma Recebimento de Instrução de não Negativar",
                      kOutra, ""},
           Ocorrencia{"69", kOutra, "", kChequeDevolvido, "69-Cheque Devolvido"},
           Ocorrencia{"59", kOutra, "", kBaixado, "59-Baixa Por Crédito em C/C Através do Sispag"},
           Ocorrencia{"76", kOutra, "", kOutra, "76-Cheque Compensado"},
           Ocorrencia{"02", kRegistroConfirmado, "02-Entrada Confirmada", kRegistroConfirmado,
                      "02-Entrada Confirmada"},
           Ocorrencia{"63", kSustadoJudicialmente, "63-Título Sustado Judicialmente",
                      kSustadoJudicialmente, "63-Título Sustado Judicialmente"},
           Ocorrencia{"93", kDebitoTarifas,
                      "93-Tarifa Mensal de Exclusão de Negativação Expressa Por Liquidação",
                      kDebitoTarifas,
                      "93-Tarifa Mensal de Exclusão de Negativação Expressa Por Liquidação"},
           Ocorrencia{"01", kOutra, "", kOutra, ""},
           Ocorrencia{"22", kOutra, "", kOutra, ""},
           Ocorrencia{"  ", kOutra, "", kOutra, ""},
       }) {
    SCOPED_TRACE(c.oc);
    const TituloRetorno a = titulo240(c.oc, "00"), b = titulo400(c.oc, "00");
    EXPECT_EQ(a.Ocorrencia, c.tipo240);
    EXPECT_EQ(a.DescricaoOcorrencia, c.descricao240);
    EXPECT_EQ(b.Ocorrencia, c.tipo400);
    EXPECT_EQ(b.DescricaoOcorrencia, c.descricao400);
  }
  // A blank occurrence is reported as the code 00, not as two spaces.
  EXPECT_EQ(titulo400("  ", "00").CodigoOcorrencia, "00");

  struct Razao {
    std::string oc, motivo, texto240, texto400;
  };
  const std::string flash =
      "FLASH INVÁLIDO -CONTA DE COBRANÇA COM FLASH CADASTRADO E SEM REGISTRO DE MENSAGEM "
      "CORRESPONDENTE";
  // The text depends on occurrence and reason together: reason 05 has a text under 03 and the
  // generic one under 02. "5 " is trimmed and padded to 05 before the lookup. Occurrence 69 with
  // reason 35 finds a text in 400 and the generic form in 240.
  for (const Razao& c : {
           Razao{"03", "99", flash, flash},
           Razao{"60", "99", flash, flash},
           Razao{"03", "01", "01 - Outros Motivos", "01 - Outros Motivos"},
           Razao{"02", "5 ", "05 - Outros Motivos", "05 - Outros Motivos"},
           Razao{"03", "5 ",
                 "DATA VENCIMENTO -PRAZO DA OPERAÇÃO MENOR QUE PRAZO MÍNIMO OU MAIOR QUE O MÁXIMO",
                 "DATA VENCIMENTO -PRAZO DA OPERAÇÃO MENOR QUE PRAZO MÍNIMO OU MAIOR QUE O MÁXIMO"},
           Razao{"02", "2 ",
                 "ESTADO COM DETERMINAÇÃO LEGAL QUE IMPEDE A INSCRIÇÃO DE INADIMPLENTES NOS "
                 "CADASTROS DE PROTEÇÃO AO CRÉDITO NO PRAZO SOLICITADO – PRAZO SUPERIOR AO "
                 "SOLICITADO",
                 "ESTADO COM DETERMINAÇÃO LEGAL QUE IMPEDE A INSCRIÇÃO DE INADIMPLENTES NOS "
                 "CADASTROS DE PROTEÇÃO AO CRÉDITO NO PRAZO SOLICITADO – PRAZO SUPERIOR AO "
                 "SOLICITADO"},
           Razao{"16", "51", "INSTRUÇÃO NÃO PERMITIDA – TÍTULO COM NEGATIVAÇÃO EXPRESSA AGENDADA",
                 "INSTRUÇÃO NÃO PERMITIDA – TÍTULO COM NEGATIVAÇÃO EXPRESSA AGENDADA"},
           Razao{"17", "87", "ALTERAÇÃO BLOQUEADA – TÍTULO COM RATEIO DE CRÉDITO",
                 "ALTERAÇÃO BLOQUEADA – TÍTULO COM RATEIO DE CRÉDITO"},
           Razao{"18", "42", "CONFIRMA RECEBIMENTO DE INSTRUÇÃO – PENDENTE DE ANÁLISE",
                 "CONFIRMA RECEBIMENTO DE INSTRUÇÃO – PENDENTE DE ANÁLISE"},
           Razao{"15", "11", "PAGO ATRAVÉS DO SISPAG POR CRÉDITO EM C/C E NÃO BAIXADO",
                 "PAGO ATRAVÉS DO SISPAG POR CRÉDITO EM C/C E NÃO BAIXADO"},
           Razao{"69", "35", "35 - Outros Motivos",
                 "CHEQUE FRAUDADO, EMITIDO SEM PRÉVIO CONTROLE OU RESPONSABILIDADE DO "
                 "ESTABELECIMENTO BANCÁRIO (\"CHEQUE UNIVERSAL\"), OU AINDA COM ADULTERAÇÃO DA "
                 "PRAÇA SACADA - PASSÍVEL DE REAPRESENTAÇÃO: NÃO"},
           Razao{"74", "60", "60 - Outros Motivos", "60 - Outros Motivos"},
           Razao{"79", "61", "61 - Outros Motivos", "61 - Outros Motivos"},
           Razao{"06", "03", "03 - Outros Motivos", "03 - Outros Motivos"},
       }) {
    SCOPED_TRACE(c.oc + "/" + c.motivo);
    const TituloRetorno a = titulo240(c.oc, c.motivo), b = titulo400(c.oc, c.motivo);
    ASSERT_EQ(a.Motivos.size(), 1u);
    EXPECT_EQ(a.Motivos[0].Descricao, c.texto240);
    ASSERT_EQ(b.Motivos.size(), 1u);
    EXPECT_EQ(b.Motivos[0].Descricao, c.texto400);
  }
  // Four-digit reasons of 24, 25 and 57 at 302-305.
  struct Quatro {
    std::string oc, motivo, texto;
  };
  // The helper writes these digits at column 378 as well, yet a single reason comes back, so for
  // these occurrences the two-digit field is left unread. An unknown code such as 1234 gets the
  // generic text.
  for (const Quatro& c : {
           Quatro{"24", "3988", "VEDADA INTIMACAO POR EDITAL PARA PROTESTO FALIMENTAR"},
           Quatro{"25", "1842", "BOLETO DDA, DIVIDA NÃO RECONHECIDA PELO PAGADOR"},
           Quatro{"57", "2261", "DISPENSAR JUROS/COMISSÃO DE PERMANÊNCIA"},
           Quatro{"57", "1234", "1234 - Outros Motivos"},
       }) {
    const TituloRetorno t = titulo400(c.oc, c.motivo);
    EXPECT_EQ(t.Motivos, (std::vector<Motivo>{{c.motivo, c.texto}})) << c.oc;
  }
  // Four zeros mean that there is no reason, so no generic entry is made for them.
  EXPECT_TRUE(titulo400("24", "0000").Motivos.empty());
}

TEST(BoletoItau, Programa) {
  // Runs the program itself, with arguments and standard input, to show that the JSON names, exit
  // codes and output streams carry the same results as the calls above.
  teste::Saida s = teste::Boleto(
      {"titulo", "341"},
      R"({"Beneficiario":{"Nome":"X","Agencia":"57","Conta":"12345","ContaDigito":"7","Carteira":"109"},)"
      R"("Titulo":{"NossoNumero":"98712345","Valor":10.5,"Vencimento":"2025-03-10"}})");
  ASSERT_EQ(s.codigo, 0) << s.err;
  EXPECT_NE(s.out.find(R"("NossoNumeroImpressao":"109/98712345-0")"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find(R"("CampoLivre":"1099871234500057123457000")"), std::string::npos) << s.out;
  const size_t k = s.out.find(R"("LinhaDigitavel":")");
  ASSERT_NE(k, std::string::npos) << s.out;
  // 18 is the length of the searched key with its opening quote, and 54 the length of a typed line
  // with its dots and spaces.
  const std::string linha = s.out.substr(k + 18, 54);
  // The moment is fixed with --agora so that the due date is read back the same on whatever day
  // this runs.
  teste::Saida lida = teste::Boleto({"linha", linha, "--agora", "2025-03-01T10:00:00-03:00"});
  ASSERT_EQ(lida.codigo, 0) << lida.err;
  EXPECT_NE(lida.out.find(R"("Banco":341,"Valor":10.5,"Vencimento":"2025-03-10")"),
            std::string::npos)
      << lida.out;
  for (const char* nome : {"itau240", "itau400"}) {
    s = teste::Boleto({"remessa", "341"}, teste::Testdata(absl::StrCat(nome, ".json")));
    ASSERT_EQ(s.codigo, 0) << s.err;
    // The same .rem files as in RemessaGolden, reached here through JSON.
    EXPECT_EQ(s.out, teste::Testdata(absl::StrCat(nome, ".rem"))) << nome;
  }
  std::string json = teste::Testdata("itau400.json");
  // 17 is the length of the text replaced. Wallet 126 belongs to the second title, so the message
  // must say "título 2". If the fixture stops having this exact text, replace() throws instead of
  // letting the check pass on an unchanged file.
  json.replace(json.find(R"("Carteira": "126")"), 17, R"("Carteira": "102")");
  s = teste::Boleto({"remessa", "341"}, json);
  EXPECT_NE(s.codigo, 0);
  // One refused title stops the whole remittance: nothing goes to standard output, so a partial
  // file cannot be mistaken for a finished one.
  EXPECT_EQ(s.out, "");
  EXPECT_NE(s.err.find("título 2: carteira 102 é de cobrança sem registro, que não é mais aceita"),
            std::string::npos)
      << s.err;
  s = teste::Boleto({"retorno", "341"}, teste::Testdata("itau400.ret"));
  ASSERT_EQ(s.codigo, 0) << s.err;
  EXPECT_NE(s.out.find(R"({"Codigo":"1610","Descricao":"DOCUMENTAÇÃO SOLICITADA AO CEDENTE"})"),
            std::string::npos)
      << s.out;
  EXPECT_NE(s.out.find(R"("Ocorrencia":"LIQUIDADO_PARCIALMENTE")"), std::string::npos) << s.out;
  s = teste::Boleto({"info", "341"});
  // Compares the complete output, so a new, renamed or reordered key in this JSON has to be
  // changed here as well.
  EXPECT_EQ(
      s.out,
      R"({"Codigo":341,"Digito":"7","Nome":"BANCO ITAU SA","TamNossoNumero":8,"TamAgencia":4,)"
      R"("TamConta":5,"TamCarteira":3,"VersaoLayoutArquivo":40,"VersaoLayoutLote":30,"Densidade":"0",)"
      R"("CodParametroMovimento":"","Layouts":[240,400]})"
      "\n");
}

}  // namespace
}  // namespace itau_teste
}  // namespace dv::boleto
