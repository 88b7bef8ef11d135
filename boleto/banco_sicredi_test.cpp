/*
 * Checks bank 748 through the Banco interface: the numbering and the free field behind the
 * barcode, remittances and return files in CNAB 240 and CNAB 400, and the command-line program on
 * top of them. The remittance tests mainly take Simples and BenefSicredi, change a field, build
 * the lines with Remessa and cut columns out of them with Pos; expected refusals go through Erro,
 * which yields the message instead. The return tests load a testdata file, overwrite some columns
 * in memory and parse it again. The golden tests compare whole files, so TitulosSicredi, Params
 * and the testdata have to change together. Tests share no mutable state: the fixtures return new
 * values and the bank is fetched anew at each use.
 */
#include <gtest/gtest.h>

#include <functional>

#include "absl/strings/str_cat.h"
#include "boleto/banco.h"
#include "boleto/digitos.h"
#include "boleto/retorno.h"
#include "boleto/testing/boleto_testing.h"
#include "boleto/texto.h"

namespace dv::boleto {
namespace sicredi_teste {
namespace {

using teste::Dia;

// The caller owns the bank it gets. In a chained call it is a temporary that lives until the end
// of the full expression, so a result kept for later has to be a value of its own.
std::unique_ptr<Banco> Sicredi() { return *BancoPorCodigo(748); }

// The beneficiary the other fixtures default to. The agency is given without its leading zero, and
// printed and encoded values show it filled to four digits, 0100. Tests that vary a field edit a
// copy, so the expected columns elsewhere keep resting on these values.
Beneficiario BenefSicredi() {
  Beneficiario b;
  b.Nome = "Mercado Bom Preço";
  b.CpfCnpj = "12.345.678/0001-95";
  b.Agencia = "100";
  b.AgenciaDigito = "02";
  b.Conta = "12345";
  b.ContaDigito = "6";
  b.CodigoBeneficiario = "12345";
  return b;
}

// The titles of the golden remittances (testdata/sicredi240.json, sicredi400.json).
std::vector<Titulo> TitulosSicredi() {
  // The fuller of the two titles. In CNAB 400 it brings more than a detail line: its instructions
  // call for a message record, and its drawer has a complete address, which calls for a drawer
  // record.
  Titulo t1;
  t1.NossoNumero = "1";
  t1.NumeroDocumento = "DOC-1";
  t1.SeuNumero = "PED-1";
  t1.Vencimento = Dia(2024, 3, 15);
  t1.DataDocumento = Dia(2024, 3, 1);
  t1.Valor = 1234.56;
  t1.EspecieDoc = "DM";
  t1.Aceite = true;
  t1.TotalParcelas = 12;
  t1.Parcela = 3;
  // The state is in lower case and the name has an accent, while the records are written in upper
  // case without accents.
  t1.Pagador = teste::UmPagador("José da Silva", "123.456.789-09", "Rua A", "10", "Apto 2",
                                "Centro", "Fortaleza", "ce", "60000-000");
  t1.Avalista = teste::UmAvalista("Carlos Pereira", "111.222.333-44", "Rua C", "5", "Aldeota",
                                  "Fortaleza", "CE", "60100-000");
  t1.Juros = teste::Um<Juros>(2, 3, Dia(2024, 3, 16));
  t1.Desconto = teste::Um<Desconto>(1, 10, Dia(2024, 3, 10));
  t1.Multa = teste::Um<Multa>(1, 2);
  t1.Protesto = {1, 5};
  t1.Instrucoes = {"Não receber após o vencimento", "Juros de 3% ao mês"};
  // The sparser title: no drawer, no instructions, no SeuNumero, and a payer without a full
  // address. Ocorrencia 9 goes out as movement 10 in CNAB 240 and as 18 in CNAB 400.
  Titulo t2;
  t2.NossoNumero = "2";
  t2.NumeroDocumento = "DOC-2";
  t2.Vencimento = Dia(2024, 4, 20);
  t2.DataDocumento = Dia(2024, 4, 1);
  t2.Valor = 50;
  // The blanks and the lower case are dropped before the lookup, so this reads as NP: 12 in CNAB
  // 240, C in CNAB 400.
  t2.EspecieDoc = " np ";
  t2.Ocorrencia = 9;
  t2.ValorAbatimento = 5;
  t2.Juros = teste::Um<Juros>(4, 1.5);
  t2.Desconto = teste::Um<Desconto>(2, 5);
  // Type 4 is negativation, not protest: with 10 days it fills its own field in CNAB 400 (0610)
  // and leaves the protest field at zeros.
  t2.Protesto = {4, 10};
  t2.Pagador = teste::UmPagador("Empresa X", "11.222.333/0001-81", "Av. B");
  t2.Pagador.UF = "s";
  return {t1, t2};
}

// The file number and moment are fixed, so the output does not depend on the clock. The date shows
// up in expected columns, for example as 20240402 from position 63 of a registered CNAB 400
// detail.
RemessaParams Params(Layout l) {
  RemessaParams p;
  p.Layout = l;
  p.NumeroRemessa = 3;
  p.DataGeracao = teste::Momento(2024, 4, 2, 7, 5, 9);
  return p;
}

// The smallest title used for both layouts. Expected columns rest on its numbers: a fine of 10 is
// 5% because the face value is 200, and a fine without a date starts on 16 March because the title
// is due on the 15th. Having no instructions or drawer, it gives three lines in CNAB 400: header,
// detail and trailer.
Titulo Simples() {
  Titulo t;
  t.NossoNumero = "1";
  t.DataDocumento = Dia(2024, 3, 1);
  t.Vencimento = Dia(2024, 3, 15);
  t.Valor = 200;
  t.Pagador = teste::UmPagador("Ana", "123.456.789-09");
  return t;
}

// Sends one title and returns the lines. A refusal is recorded as a test failure and gives back no
// lines at all, so callers that index the result need a title the bank accepts.
Linhas Remessa(Layout l, const Titulo& t, const Beneficiario& b = BenefSicredi()) {
  absl::StatusOr<Linhas> r = Sicredi()->Remessa(b, {t}, Params(l));
  EXPECT_TRUE(r.ok()) << r.status();
  return r.ok() ? *r : Linhas{};
}

// Returns the refusal message, or an empty string if the remittance was accepted. The message is a
// view into a temporary status, so it is copied into a string before that status goes away.
std::string Erro(Layout l, const Titulo& t, const Beneficiario& b = BenefSicredi()) {
  return std::string(Sicredi()->Remessa(b, {t}, Params(l)).status().message());
}

// Columns are counted from 1 here, as in the record layouts, whereas the replace() calls on return
// lines count from 0. The occurrence of a CNAB 400 line is thus Pos(l, 109, 2) when read and
// replace(108, 2, ...) when overwritten.
std::string Pos(const std::string& l, int pos, int len) { return Campo(l, pos, len); }

TEST(BoletoSicredi, NumeracaoECampoLivre) {
  const Beneficiario b = BenefSicredi();
  Titulo t;
  t.NossoNumero = "1";
  t.DataDocumento = Dia(2024, 5, 20);
  t.Valor = 10;
  // The digit covers more than the sequence typed by the user: the year 24 is taken from the
  // document date, and the number becomes 24200001 before the digit 0 is added.
  EXPECT_EQ(Sicredi()->DigitoNossoNumero(b, t), "0");
  EXPECT_EQ(Sicredi()->NossoNumeroImpressao(b, t), "24/200001-0");
  // The 25 digits split as 1, 1, then 24200001 with its digit 0, agency 0100, post 02, beneficiary
  // 12345, amount flag 1, a 0 and the check digit 8.
  EXPECT_EQ(*Sicredi()->CampoLivre(b, t), "1124200001001000212345108");
  EXPECT_EQ(Sicredi()->AgenciaCodigoBeneficiario(b), "0100.02.12345");

  // Position 23 says whether the barcode carries an amount: 1 with one, 0
  // without (an amount that rounds to no cent has none).
  struct Valor {
    double valor;
    std::string livre;
  };
  // The flag also moves the check digit. With weights 2 to 9 from the right, the first 24 digits
  // add up to 179, which leaves 3 when divided by 11, so the digit is 11 - 3 = 8. Without the flag
  // the sum loses 1 x 3 and becomes 176, a multiple of 11, and the digit is 0.
  for (const Valor& c :
       {Valor{0, "1124200001001000212345000"}, Valor{0.004, "1124200001001000212345000"},
        Valor{0.01, "1124200001001000212345108"},
        Valor{99999999.99, "1124200001001000212345108"}}) {
    SCOPED_TRACE(c.valor);
    Titulo x = t;
    x.Valor = c.valor;
    EXPECT_EQ(*Sicredi()->CampoLivre(b, x), c.livre);
  }

  // The post: a letter gives 00; digits fill or cut to two.
  struct Posto {
    std::string posto, impresso;
  };
  // Cutting keeps the first two digits, so 123 becomes 12. A post with no digit at all still
  // passes as 00; only a blank one is refused, as the validation cases below show.
  for (const Posto& c :
       {Posto{"X", "0100.00.12345"}, Posto{"1", "0100.01.12345"}, Posto{"123", "0100.12.12345"},
        Posto{" 2 ", "0100.02.12345"}, Posto{"ç", "0100.00.12345"}, Posto{"-", "0100.00.12345"}}) {
    Beneficiario x = b;
    x.AgenciaDigito = c.posto;
    EXPECT_EQ(Sicredi()->AgenciaCodigoBeneficiario(x), c.impresso) << c.posto;
    EXPECT_TRUE(Sicredi()->CampoLivre(x, t).ok()) << c.posto;
  }
  Beneficiario curto = b;
  // The beneficiary code is filled to five digits, but an agency of 0 is printed as it stands,
  // unlike 100, which prints as 0100.
  curto.CodigoBeneficiario = "123";
  curto.Agencia = "0";
  EXPECT_EQ(Sicredi()->AgenciaCodigoBeneficiario(curto), "0.02.00123");

  // Validation, first problem first.
  struct Caso {
    std::function<void(Beneficiario&)> muda;
    std::string erro;
  };
  // The last case breaks two rules at once and expects the agency message, which fixes the order
  // of the checks.
  for (const Caso& c : {
           Caso{[](Beneficiario& x) { x.Agencia = "12345"; },
                "cooperativa (agência) do beneficiário tem no máximo 4 dígitos"},
           Caso{[](Beneficiario& x) { x.AgenciaDigito = "  "; },
                "posto da cooperativa (dígito da agência) do beneficiário é obrigatório"},
           Caso{[](Beneficiario& x) { x.CodigoBeneficiario = "ABC"; },
                "código do beneficiário é obrigatório"},
           Caso{[](Beneficiario& x) { x.CodigoBeneficiario = "123456"; },
                "código do beneficiário tem no máximo 5 dígitos"},
           Caso{[](Beneficiario& x) { x.Modalidade = "A1"; },
                "modalidade da carteira deve ser numérica"},
           Caso{[](Beneficiario& x) {
                  x.Agencia = "12345";
                  x.Modalidade = "A1";
                },
                "cooperativa (agência) do beneficiário tem no máximo 4 dígitos"},
       }) {
    SCOPED_TRACE(c.erro);
    // Each case edits a fresh copy, so one problem does not carry over into the next case.
    Beneficiario x = b;
    c.muda(x);
    EXPECT_EQ(Sicredi()->CampoLivre(x, t).status().message(), c.erro);
    // The remittance must refuse the beneficiary with the very same text. There is no "título 1: "
    // in front, because the beneficiary is rejected as such and not as part of a title.
    EXPECT_EQ(Erro(Layout::kCnab240, Simples(), x), c.erro);
  }
  // Accepted forms: agency 01-00, modality 1A and 3 (which leads the field).
  Beneficiario x = b;
  // The separator is dropped, leaving 0100, so the free field equals the one for agency 100. For
  // the modality, 1A is accepted while A1 was refused above: it has to begin with a digit.
  x.Agencia = "01-00";
  EXPECT_EQ(*Sicredi()->CampoLivre(x, t), "1124200001001000212345108");
  x.Modalidade = "1A";
  EXPECT_TRUE(Sicredi()->CampoLivre(x, t).ok());
  x.Modalidade = " 3 ";
  const std::string livre3 = *Sicredi()->CampoLivre(x, t);
  EXPECT_EQ(livre3.substr(0, 24), "312420000100100021234510");
  // The new leading digit weighs 9, so 3 instead of 1 adds 18 to the sum and changes the check
  // digit. It is recomputed here rather than written out.
  EXPECT_EQ(livre3.substr(24), std::to_string(Modulo11(livre3.substr(0, 24), 2, 9).digito));

  // The sequence: at most five digits, separators dropped; the year is required.
  Titulo n = t;
  n.NossoNumero = "123456";
  EXPECT_EQ(Sicredi()->CampoLivre(b, n).status().message(), "tamanho máximo do nosso número é 5");
  // The digit and the printed number have no status to return, so they report a number that cannot
  // be built as an empty string. CampoLivre gives the reason.
  EXPECT_EQ(Sicredi()->DigitoNossoNumero(b, n), "");
  n.NossoNumero = "12a3";
  // The letter is dropped and 123 is filled to 00123. The comparison stops at the dash, leaving
  // the check digit out.
  EXPECT_EQ(Sicredi()->NossoNumeroImpressao(b, n).substr(0, 10), "24/200123-");
  n.NossoNumero = "2";
  EXPECT_EQ(Sicredi()->NossoNumeroImpressao(b, n), "24/200002-8");
  // A default Data counts as no date. Without it there is no year for the number, so all three
  // functions fail.
  n.DataDocumento = Data();
  EXPECT_EQ(Sicredi()->CampoLivre(b, n).status().message(),
            "data do documento é obrigatória: o ano compõe o nosso número");
  EXPECT_EQ(Sicredi()->DigitoNossoNumero(b, n), "");
  EXPECT_EQ(Sicredi()->NossoNumeroImpressao(b, n), "");

  // The bank numbers the slip: no printed number and no barcode, but a digit.
  Beneficiario emite = b;
  // BancoEmite alone does not blank the number. It takes effect when the sequence is empty or only
  // zeros; with sequence 1 the number is printed as usual, as the last check of this test shows.
  emite.BancoEmite = true;
  for (const char* nosso : {"", "0", "000"}) {
    Titulo y = t;
    y.NossoNumero = nosso;
    EXPECT_EQ(Sicredi()->NossoNumeroImpressao(emite, y), "") << nosso;
    EXPECT_EQ(Sicredi()->CampoLivre(emite, y).status().message(),
              "nosso número é obrigatório para montar o código de barras");
    Titulo zero = t;
    zero.NossoNumero = "0";
    // An empty sequence is reckoned as 0, so the digit is the one that sequence 0 gets when the
    // beneficiary numbers the slip.
    EXPECT_EQ(Sicredi()->DigitoNossoNumero(emite, y), Sicredi()->DigitoNossoNumero(b, zero));
  }
  EXPECT_EQ(Sicredi()->NossoNumeroImpressao(emite, t), "24/200001-0");
}

TEST(BoletoSicredi, CodigoDeBarrasELinha) {
  Titulo t;
  t.NossoNumero = "1";
  // The document date and the due date fall in different years. The number must still begin with
  // 24, the year of the document.
  t.DataDocumento = Dia(2024, 1, 2);
  t.Valor = 10.5;
  t.Vencimento = Dia(2025, 3, 10);
  absl::StatusOr<std::string> cb = MontaCodigoBarras(*Sicredi(), BenefSicredi(), t);
  ASSERT_TRUE(cb.ok()) << cb.status();
  // Bank 748 followed by the currency digit 9. Then come the overall check digit, four digits of
  // due date and ten of amount, so the free field starts at index 19 and fills the rest of the 44
  // digits.
  EXPECT_EQ(cb->substr(0, 4), "7489");
  EXPECT_EQ(cb->substr(19), "1124200001001000212345108");
  absl::StatusOr<std::string> linha = LinhaDigitavel(*cb);
  ASSERT_TRUE(linha.ok());
  // The due date is stored as a four-digit factor that repeats over the years, so the reader needs
  // a reference date to choose the right cycle. A fixed date keeps the result independent of the
  // day the test runs.
  absl::StatusOr<LeituraBoleto> lido = LeLinhaDigitavel(
      *linha, absl::FromCivil(absl::CivilDay(2025, 3, 1), teste::Fortaleza()), teste::Fortaleza());
  ASSERT_TRUE(lido.ok()) << lido.status();
  EXPECT_EQ(lido->CodigoBarras, *cb);
  EXPECT_EQ(lido->Banco, 748);
  EXPECT_DOUBLE_EQ(lido->Valor, 10.5);
}

TEST(BoletoSicredi, RemessaGolden) {
  for (Layout l : {Layout::kCnab240, Layout::kCnab400}) {
    SCOPED_TRACE(static_cast<int>(l));
    absl::StatusOr<Linhas> r = Sicredi()->Remessa(BenefSicredi(), TitulosSicredi(), Params(l));
    ASSERT_TRUE(r.ok()) << r.status();
    // Compares every byte, line ends included. The files also hold what comes from Params, so
    // changing its number or date breaks this test too.
    EXPECT_EQ(teste::ComCrLf(*r),
              teste::Testdata(l == Layout::kCnab400 ? "sicredi400.rem" : "sicredi240.rem"));
  }
  // Neither value is a known layout. Both fall back to CNAB 240 instead of being refused.
  for (int l : {0, 500}) {
    EXPECT_EQ(teste::ComCrLf(*Sicredi()->Remessa(BenefSicredi(), TitulosSicredi(),
                                                 Params(static_cast<Layout>(l)))),
              teste::Testdata("sicredi240.rem"));
  }
}

TEST(BoletoSicredi, Remessa240) {
  // Movement codes of both layouts.
  struct Movimento {
    // An empty code in the table means that the layout does not accept the movement, and then the
    // refusal is checked instead of a column. Some movements exist in one layout only, such as 5
    // and 6, and some differ between the two, such as 8: 11 in CNAB 240, 19 in CNAB 400.
    int ocorrencia;
    std::string c240, c400;
  };
  for (const Movimento& c :
       {Movimento{0, "01", "01"}, Movimento{1, "02", "02"}, Movimento{2, "06", "06"},
        Movimento{3, "04", "04"}, Movimento{4, "05", "05"}, Movimento{5, "07", ""},
        Movimento{6, "08", ""}, Movimento{7, "09", "09"}, Movimento{8, "11", "19"},
        Movimento{9, "10", "18"}, Movimento{10, "", ""}, Movimento{11, "31", "31"},
        Movimento{12, "", ""}}) {
    SCOPED_TRACE(c.ocorrencia);
    Titulo t = Simples();
    t.Ocorrencia = c.ocorrencia;
    for (Layout l : {Layout::kCnab240, Layout::kCnab400}) {
      const std::string& codigo = l == Layout::kCnab240 ? c.c240 : c.c400;
      if (codigo.empty()) {
        EXPECT_EQ(Erro(l, t), absl::StrCat("título 1: ", errInstrucao(c.ocorrencia, l).message()));
      } else {
        EXPECT_EQ(
            Pos(Remessa(l, t)[l == Layout::kCnab240 ? 2 : 1], l == Layout::kCnab240 ? 16 : 109, 2),
            codigo);
      }
    }
  }
  // The table above takes its expected text from errInstrucao and would follow any change of
  // wording. This check fixes one message literally.
  EXPECT_EQ(Erro(Layout::kCnab400,
                 [] {
                   Titulo t = Simples();
                   t.Ocorrencia = 5;
                   return t;
                 }()),
            "título 1: concessão de desconto não é aceita neste banco no layout CNAB 400");

  // Document kinds.
  struct Especie {
    std::string especie, c240, c400;
  };
  // A kind without an entry falls back to 99 or to A, and the two tables are independent: BP has
  // its own code only in CNAB 240, OS only in CNAB 400.
  for (const Especie& c :
       {Especie{"dm", "99", "A"}, Especie{"DM", "99", "A"}, Especie{" np ", "12", "C"},
        Especie{"BP", "32", "A"}, Especie{"dsi", "05", "J"}, Especie{"OS", "99", "K"},
        Especie{"", "99", "A"}}) {
    Titulo t = Simples();
    t.EspecieDoc = c.especie;
    EXPECT_EQ(Pos(Remessa(Layout::kCnab240, t)[2], 107, 2), c.c240) << c.especie;
    EXPECT_EQ(Pos(Remessa(Layout::kCnab400, t)[1], 149, 1), c.c400) << c.especie;
  }

  // Interest and discount codes, dates and values.
  struct Encargo {
    // The same type and value are given to interest and discount, but the codes differ: type 3 is
    // 2 for interest and 1 for discount. No charge is 3 for interest and 0 for discount. An empty
    // valor15 marks the rows without a charge.
    int tipo;
    double valor;
    std::string juros, desconto, valor15;
  };
  for (const Encargo& c : {
           Encargo{4, 1.5, "1", "1", "000000000000150"},
           Encargo{1, 1.5, "1", "1", "000000000000150"},
           Encargo{2, 3, "2", "2", "000000000000300"},
           Encargo{3, 3, "2", "1", "000000000000300"},
           Encargo{0, 3, "3", "0", ""},
           Encargo{2, 0, "3", "0", ""},
       }) {
    Titulo t = Simples();
    t.Juros = teste::Um<Juros>(c.tipo, c.valor, Dia(2024, 3, 10));
    t.Desconto = teste::Um<Desconto>(c.tipo, c.valor, Dia(2024, 3, 11));
    const std::string p = Remessa(Layout::kCnab240, t)[2];
    const bool com = !c.valor15.empty();
    // One code digit, eight of date and fifteen of value in cents make the 24 columns. With type 0
    // or a value of 0, the date given is not sent either and the other 23 columns are zeros.
    EXPECT_EQ(Pos(p, 118, 24), c.juros + (com ? "10032024" + c.valor15 : Zeros(23))) << c.tipo;
    EXPECT_EQ(Pos(p, 142, 24), c.desconto + (com ? "11032024" + c.valor15 : Zeros(23))) << c.tipo;
  }
  Titulo daily = Simples();
  daily.Juros = teste::Um<Juros>(4, 1.5);
  // A charge without a date is still sent: code 1, eight zeros for the date, then 1.50 as 150
  // cents.
  EXPECT_EQ(Pos(Remessa(Layout::kCnab240, daily)[2], 118, 24), "100000000000000000000150");

  // Protest codes and days.
  struct Prazo {
    int tipo, dias;
    std::string campo;
  };
  // The field is one digit of code and two of days. Type 4 becomes code 8, and types 0, 1 and 2
  // become code 1. Two days or none, and types 3 and 5, give 300, which carries no term.
  for (const Prazo& c :
       {Prazo{4, 2, "300"}, Prazo{4, 5, "805"}, Prazo{1, 5, "105"}, Prazo{0, 5, "105"},
        Prazo{2, 5, "105"}, Prazo{1, 0, "300"}, Prazo{3, 5, "300"}, Prazo{5, 5, "300"}}) {
    Titulo t = Simples();
    t.Protesto = {c.tipo, c.dias};
    EXPECT_EQ(Pos(Remessa(Layout::kCnab240, t)[2], 221, 3), c.campo) << c.tipo << "/" << c.dias;
  }
  Titulo longo = Simples();
  // Numbers are not cut to fit. The 100 days take three columns where the field has two, the
  // segment grows to 241, and the length check refuses the title.
  longo.Protesto = {1, 100};
  EXPECT_EQ(Erro(Layout::kCnab240, longo), "título 1: segmento com 241 posições, esperado 240");

  // The fine as a percentage of the face value.
  struct Multas {
    int tipo;
    double valor, titulo;
    std::string campo;
  };
  // Type 1 is already a percentage. Type 2 is an amount and is converted: 10 over 200 is 5.00%,
  // written 500. With a face value of 0 there is nothing to divide by, and the fine is left out,
  // date included.
  for (const Multas& c :
       {Multas{2, 10, 200, "16032024000000000000500"}, Multas{1, 2, 200, "16032024000000000000200"},
        Multas{2, 10, 0, Zeros(23)}, Multas{0, 10, 200, Zeros(23)}}) {
    Titulo t = Simples();
    t.Valor = c.titulo;
    t.Multa = teste::Um<Multa>(c.tipo, c.valor);
    // The third line of a title, index 4 of the file, holds the fine; the two before it hold the
    // title data and the payer.
    const std::string r = Remessa(Layout::kCnab240, t)[4];
    EXPECT_EQ(Pos(r, 66, 24), "2" + c.campo) << c.tipo << "/" << c.titulo;
  }

  // The bank numbers the slip.
  Beneficiario emite = BenefSicredi();
  emite.BancoEmite = true;
  Titulo sem = Simples();
  sem.NossoNumero = "";
  const std::string p = Remessa(Layout::kCnab240, sem, emite)[2];
  // The 20 columns of the number are zeros, without the year or a check digit, and the five codes
  // after them are all 1.
  EXPECT_EQ(Pos(p, 38, 25), Zeros(20) + "11111");

  // Payer without a document, a one-letter state, a drawer without document.
  Titulo q = Simples();
  q.Pagador = teste::UmPagador("Ana", "", " Rua X ", " 12 ");
  q.Pagador.UF = "s";
  q.Avalista = teste::UmAvalista("Só nome", "");
  const std::string segq = Remessa(Layout::kCnab240, q)[3];
  // A missing document is written as blanks, not zeros. The type before it still differs: 1 for
  // the payer, 0 for the drawer.
  EXPECT_EQ(Pos(segq, 18, 16), "1" + Espacos(15));
  EXPECT_EQ(Pos(segq, 74, 40), PadRight("RUA X, 12", 40));
  // A one-letter state is aligned to the right of its two columns.
  EXPECT_EQ(Pos(segq, 152, 2), " S");
  EXPECT_EQ(Pos(segq, 154, 56), "0" + Espacos(15) + PadRight("SO NOME", 40));

  // Upper case without accents, asked for or not.
  RemessaParams params = Params(Layout::kCnab240);
  Titulo jose = Simples();
  jose.Pagador.Nome = "José";
  // Accents have to go before columns are counted: in UTF-8 the é takes two bytes and would push
  // the rest of the line one column to the right.
  EXPECT_EQ(Pos((*Sicredi()->Remessa(BenefSicredi(), {jose}, params))[3], 34, 4), "JOSE");
  params.RemoverAcentos = true;
  EXPECT_EQ(Pos((*Sicredi()->Remessa(BenefSicredi(), {jose}, params))[3], 34, 4), "JOSE");

  // A wider remittance number lengthens the file header.
  params = Params(Layout::kCnab240);
  params.NumeroRemessa = 1000000;
  EXPECT_EQ(Sicredi()->Remessa(BenefSicredi(), {Simples()}, params).status().message(),
            "linha 1 com 241 posições, esperado 240");
}

TEST(BoletoSicredi, Remessa400) {
  // The variant by modality.
  for (const char* m : {"", "1", "01", "1A"}) {
    Beneficiario b = BenefSicredi();
    b.Modalidade = m;
    const std::string d = Remessa(Layout::kCnab400, Simples(), b)[1];
    EXPECT_EQ(Pos(d, 2, 2), "AA") << m;
    EXPECT_EQ(Pos(d, 57, 14), Espacos(6) + "20240402") << m;
  }
  Beneficiario sem_registro = BenefSicredi();
  // Modality 3 selects the variant without registration. The title below fills in acceptance,
  // protest and rebate, and the checks show that none of them is sent.
  sem_registro.Modalidade = "3";
  Titulo t = Simples();
  t.Pagador = teste::UmPagador("Ana", "123.456.789-09", "Rua A", "10", "Apto", "Centro",
                               "Fortaleza", "CE", "60000-000");
  t.Protesto = {1, 5};
  t.ValorAbatimento = 5;
  t.Aceite = true;
  t.Avalista = teste::UmAvalista("Carlos", "111.222.333-44");
  std::string d = Remessa(Layout::kCnab400, t, sem_registro)[1];
  EXPECT_EQ(Pos(d, 2, 2), "C ");
  EXPECT_EQ(Pos(d, 57, 22), " B" + Espacos(13) + "N" + Espacos(6));
  EXPECT_EQ(Pos(d, 150, 1), " ");
  EXPECT_EQ(Pos(d, 157, 4), Espacos(4));
  EXPECT_EQ(Pos(d, 193, 26), Espacos(4) + Zeros(22));
  EXPECT_EQ(Pos(d, 219, 2), "1 ");
  // The address is built differently in the two variants: only the registered one adds city and
  // state after the district, as checked further down. The complement "Apto" is in neither.
  EXPECT_EQ(Pos(d, 275, 40), PadRight("RUA A,10,CENTRO", 40));
  EXPECT_EQ(Pos(d, 327, 68), "60000000" + PadRight("FORTALEZA", 25) + "CE" + "00000" + Espacos(28));
  d = Remessa(Layout::kCnab400, t)[1];
  EXPECT_EQ(Pos(d, 150, 1), "S");
  EXPECT_EQ(Pos(d, 157, 4), "0605");
  // Four columns of negativation, nine zeros, then the rebate of 5.00 as 500 cents.
  EXPECT_EQ(Pos(d, 193, 26), "0000" + Zeros(9) + "0000000000500");
  EXPECT_EQ(Pos(d, 219, 2), "10");
  EXPECT_EQ(Pos(d, 275, 40), PadRight("RUA A,10,CENTRO,FORTALEZA,CE", 40));
  // A drawer without a CEP gets no record of its own but fills the detail.
  EXPECT_EQ(Pos(d, 340, 55), "00011122233344" + PadRight("CARLOS", 41));
  EXPECT_EQ(Remessa(Layout::kCnab400, t).size(), 3u);

  // Instalments.
  struct Carne {
    int total, parcela;
    std::string impressao, campo;
  };
  // The four columns are instalment and total, so 3 of 12 gives 0312. Without an instalment number
  // its two columns are blank, and without a total both halves are blank and the flag goes back to
  // A.
  for (const Carne& c :
       {Carne{12, 3, "B", "0312"}, Carne{12, 0, "B", "  12"}, Carne{0, 3, "A", "    "}}) {
    Titulo x = Simples();
    x.TotalParcelas = c.total;
    x.Parcela = c.parcela;
    const std::string l = Remessa(Layout::kCnab400, x)[1];
    EXPECT_EQ(Pos(l, 4, 1), c.impressao) << c.total;
    EXPECT_EQ(Pos(l, 75, 4), c.campo) << c.total;
  }
  Titulo muitas = Simples();
  muitas.TotalParcelas = 100;
  EXPECT_EQ(Erro(Layout::kCnab400, muitas), "título 1: registro com 401 posições, esperado 400");

  // Interest per day and its flag; discount flag and date.
  struct Diario {
    int tipo;
    double valor;
    std::string flag, campo;
  };
  // The column holds a daily figure, so the monthly types 2 and 3 are divided by 30: 3 / 30 = 0.10
  // is written 10, and 30 / 30 = 1.00 is written 100. Types 2 and 4 are percentages and carry flag
  // B, the others A. The face value of 200 plays no part.
  for (const Diario& c : {Diario{2, 3, "B", "0000000000010"}, Diario{3, 30, "A", "0000000000100"},
                          Diario{4, 1, "B", "0000000000100"}, Diario{1, 1, "A", "0000000000100"},
                          Diario{0, 1, "A", "0000000000000"}}) {
    Titulo x = Simples();
    x.Juros = teste::Um<Juros>(c.tipo, c.valor);
    const std::string l = Remessa(Layout::kCnab400, x)[1];
    EXPECT_EQ(Pos(l, 19, 1), c.flag) << c.tipo;
    EXPECT_EQ(Pos(l, 161, 13), c.campo) << c.tipo;
  }
  struct DataDesconto {
    int tipo;
    Data data;
    std::string flag, campo;
  };
  // A discount date in 1999 is written as zeros, just like a missing one, while the discount of
  // 5.00 itself is still sent.
  for (const DataDesconto& c : {DataDesconto{2, Dia(2024, 3, 10), "B", "100324"},
                                DataDesconto{1, Dia(1999, 12, 31), "A", "000000"},
                                DataDesconto{1, Data(), "A", "000000"}}) {
    Titulo x = Simples();
    x.Desconto = teste::Um<Desconto>(c.tipo, 5, c.data);
    const std::string l = Remessa(Layout::kCnab400, x)[1];
    EXPECT_EQ(Pos(l, 18, 1), c.flag);
    EXPECT_EQ(Pos(l, 174, 19), c.campo + "0000000000500");
  }

  // Protest and negativation instructions.
  struct Instrucao {
    int tipo, dias;
    std::string protesto, negativacao;
  };
  // The term must be at least three days: 2 is dropped and 3 is sent. Code 06 followed by the days
  // goes to the protest column for types 0 and 1, and to the negativation column for type 4, so
  // the two are not filled together here.
  for (const Instrucao& c : {Instrucao{1, 2, "0000", "0000"}, Instrucao{1, 5, "0605", "0000"},
                             Instrucao{0, 3, "0603", "0000"}, Instrucao{4, 10, "0000", "0610"},
                             Instrucao{3, 10, "0000", "0000"}, Instrucao{5, 10, "0000", "0000"}}) {
    Titulo x = Simples();
    x.Protesto = {c.tipo, c.dias};
    const std::string l = Remessa(Layout::kCnab400, x)[1];
    EXPECT_EQ(Pos(l, 157, 4), c.protesto) << c.tipo << "/" << c.dias;
    EXPECT_EQ(Pos(l, 193, 4), c.negativacao) << c.tipo << "/" << c.dias;
  }

  // Fine percentage: 10.00 over 200.00 is 5%; 100% does not fit.
  Titulo multa = Simples();
  multa.Multa = teste::Um<Multa>(2, 10);
  EXPECT_EQ(Pos(Remessa(Layout::kCnab400, multa)[1], 93, 4), "0500");
  // 100.00% is written as 10000, five digits for a field of four.
  multa.Multa = teste::Um<Multa>(1, 100);
  EXPECT_EQ(Erro(Layout::kCnab400, multa), "título 1: registro com 401 posições, esperado 400");

  // Message record: four instructions at most, none for a write-off.
  Titulo msg = Simples();
  // The empty instruction is skipped before counting, so "quatro" still fits as the fourth and
  // only "cinco" is dropped.
  msg.Instrucoes = {"um", "", "dois", "três", "quatro", "cinco"};
  msg.SeuNumero = "REF";
  Linhas l = Remessa(Layout::kCnab400, msg);
  ASSERT_EQ(l.size(), 4u);
  // The number appears here with its check digit, 24200001 and 0, nine digits in all.
  EXPECT_EQ(Pos(l[2], 1, 21), "2" + Espacos(11) + "242000010");
  EXPECT_EQ(Pos(l[2], 22, 320), PadRight("UM", 80) + PadRight("DOIS", 80) + PadRight("TRES", 80) +
                                    PadRight("QUATRO", 80));
  EXPECT_EQ(Pos(l[2], 342, 59), PadRight("REF", 53) + "000003");
  // Ocorrencia 1 is the write-off, movement 02. Its instructions are left out, so only header,
  // detail and trailer remain.
  msg.Ocorrencia = 1;
  EXPECT_EQ(Remessa(Layout::kCnab400, msg).size(), 3u);

  // A complete drawer gets its record last, numbered after the message.
  msg.Ocorrencia = 0;
  msg.Avalista = teste::UmAvalista("Dora", "22.333.444/0001-55", "Rua D", "9", "Meireles",
                                   "Fortaleza", "CE", "60200-000");
  l = Remessa(Layout::kCnab400, msg);
  ASSERT_EQ(l.size(), 5u);
  // The order is header, detail, message, drawer, trailer. The sequence number counts every line,
  // so each additional record also moves the trailer's number.
  EXPECT_EQ(Pos(l[3], 1, 1), "6");
  EXPECT_EQ(Pos(l[3], 395, 6), "000004");
  EXPECT_EQ(Pos(l[4], 395, 6), "000005");
  // ... also without registration and for a write-off.
  msg.Ocorrencia = 1;
  l = Remessa(Layout::kCnab400, msg, sem_registro);
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(Pos(l[2], 1, 1), "6");
  EXPECT_EQ(Pos(l[2], 395, 6), "000003");

  // The bank numbers the slip: nine zeros, S and A in the detail.
  Beneficiario emite = BenefSicredi();
  emite.BancoEmite = true;
  Titulo sem = Simples();
  sem.NossoNumero = "";
  // This title has no instructions, so its drawer record comes directly after the detail, at index
  // 2.
  sem.Avalista = msg.Avalista;
  l = Remessa(Layout::kCnab400, sem, emite);
  EXPECT_EQ(Pos(l[1], 48, 9), Zeros(9));
  EXPECT_EQ(Pos(l[1], 72, 3), "S A");
  // In the drawer record an absent number is blank, while the detail above writes it as nine
  // zeros.
  EXPECT_EQ(Pos(l[2], 2, 15), Espacos(15));

  // Upper case after the accents went; header and trailer carry the code.
  RemessaParams p = Params(Layout::kCnab400);
  Titulo jose = Simples();
  jose.Pagador.Nome = "José";
  EXPECT_EQ(Pos((*Sicredi()->Remessa(BenefSicredi(), {jose}, p))[1], 235, 4), "JOSE");
  p.RemoverAcentos = true;
  l = *Sicredi()->Remessa(BenefSicredi(), {jose}, p);
  EXPECT_EQ(Pos(l[1], 235, 4), "JOSE");
  // The trailer starts with 9 and 1, then the bank, 748, and the beneficiary code, 12345.
  EXPECT_EQ(Pos(l.back(), 1, 10), "9174812345");
  // An eight-digit remittance number lengthens the header.
  p = Params(Layout::kCnab400);
  // The field is one digit wider than in CNAB 240: seven digits fit, eight do not.
  p.NumeroRemessa = 10000000;
  EXPECT_EQ(Sicredi()->Remessa(BenefSicredi(), {Simples()}, p).status().message(),
            "linha 1 com 401 posições, esperado 400");
  // Per-title refusals, in both layouts.
  for (Layout lay : {Layout::kCnab240, Layout::kCnab400}) {
    Titulo x = Simples();
    x.DataDocumento = Data();
    EXPECT_EQ(Erro(lay, x),
              "título 1: data do documento é obrigatória: o ano compõe o nosso número");
    x = Simples();
    x.NossoNumero = "123456";
    EXPECT_EQ(Erro(lay, x), "título 1: tamanho máximo do nosso número é 5");
    x = Simples();
    x.ValorIOF = -1;
    // Problems of a title name its place in the batch, while the missing agency below has no such
    // prefix because it belongs to the beneficiary.
    EXPECT_EQ(Erro(lay, x), "título 1: ValorIOF não pode ser negativo");
    Beneficiario b = BenefSicredi();
    b.Agencia = "";
    EXPECT_EQ(Erro(lay, Simples(), b), "agência do beneficiário é obrigatória");
  }
}

TEST(BoletoSicredi, Retorno240) {
  absl::StatusOr<Retorno> r =
      Sicredi()->LerRetorno(DividirLinhas(teste::Testdata("sicredi240.ret")));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->Layout, Layout::kCnab240);
  EXPECT_EQ(r->Banco, 748);
  EXPECT_EQ(r->NumeroArquivo, 9);
  EXPECT_EQ(r->DataArquivo.Dia(), absl::CivilDay(2024, 3, 6));
  EXPECT_EQ(r->Beneficiario.Nome, "MERCADO BOM PRECO");
  EXPECT_EQ(r->Beneficiario.CpfCnpj, "12345678000195");
  EXPECT_EQ(r->Beneficiario.CodigoBeneficiario, "12345");
  EXPECT_EQ(r->Beneficiario.Convenio, "");
  EXPECT_EQ(r->Beneficiario.Conta, "12345");
  ASSERT_EQ(r->Titulos.size(), 3u);
  const TituloRetorno& a = r->Titulos[0];
  EXPECT_EQ(a.Ocorrencia, kLiquidado);
  EXPECT_EQ(a.DescricaoOcorrencia, "06-Liquidação");
  // Year and sequence without the check digit, eight digits in all.
  EXPECT_EQ(a.NossoNumero, "24200001");
  EXPECT_EQ(a.Carteira, "1");
  EXPECT_EQ(a.NumeroDocumento, "DOC-1");
  EXPECT_EQ(a.SeuNumero, "PED-1");
  EXPECT_DOUBLE_EQ(a.ValorTitulo, 1234.56);
  EXPECT_DOUBLE_EQ(a.ValorTarifa, 1.8);
  EXPECT_DOUBLE_EQ(a.ValorPago, 1234.66);
  EXPECT_DOUBLE_EQ(a.ValorJuros, 0.1);
  EXPECT_EQ(a.Motivos, (std::vector<Motivo>{{"01", "01 - Por saldo"}}));
  EXPECT_EQ(a.DataCredito.Dia(), absl::CivilDay(2024, 3, 8));
  const TituloRetorno& b = r->Titulos[1];
  EXPECT_EQ(b.Ocorrencia, kRegistroRecusado);
  // The code is kept as it came, trimmed, while the text fills it to two digits, so 5 is described
  // as 05. A code outside the table is reported as "Outros motivos" and not dropped.
  EXPECT_EQ(b.Motivos, (std::vector<Motivo>{{"5", "05 - Código de movimento inválido"},
                                            {"ZZ", "ZZ - Outros motivos"},
                                            {"00", "00 - Outros motivos"}}));
  // No credit date: the occurrence's.
  EXPECT_EQ(b.DataCredito.Dia(), absl::CivilDay(2024, 3, 9));
  const TituloRetorno& c = r->Titulos[2];
  EXPECT_EQ(c.Ocorrencia, kRetiradoDeCartorio);
  EXPECT_EQ(c.Carteira, "3");
  EXPECT_EQ(c.Motivos, (std::vector<Motivo>{{"09", "09 - Outros motivos"}}));
  EXPECT_EQ(c.DataCredito.Dia(), absl::CivilDay(2024, 3, 11));

  // A CPF beneficiary keeps the last eleven of the field; ten zeros clear it.
  struct Inscricao {
    std::string tipo, numero, esperado;
  };
  for (const Inscricao& i :
       {Inscricao{"1", "00012345678909", "12345678909"},
        Inscricao{"2", "00012345678909", "00012345678909"}, Inscricao{"2", "00000000001234", ""},
        Inscricao{"1", "00000000000000", ""}}) {
    Linhas l = DividirLinhas(teste::Testdata("sicredi240.ret"));
    // Index 17 is column 18: one digit of document type, then fourteen of number. Both parts are
    // replaced together, so the line keeps its length.
    l[0].replace(17, 15, i.tipo + i.numero);
    EXPECT_EQ(Sicredi()->LerRetorno(l)->Beneficiario.CpfCnpj, i.esperado) << i.tipo << i.numero;
  }
  Linhas l = DividirLinhas(teste::Testdata("sicredi240.ret"));
  // In CNAB 240 the bank code opens the line; in CNAB 400 it is at index 76 of the header.
  l[0].replace(0, 3, "756");
  EXPECT_EQ(Sicredi()->LerRetorno(l).status().message(), "o arquivo não é um retorno do SICREDI");
}

TEST(BoletoSicredi, Retorno400) {
  absl::StatusOr<Retorno> r =
      Sicredi()->LerRetorno(DividirLinhas(teste::Testdata("sicredi400.ret")));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->Layout, Layout::kCnab400);
  EXPECT_EQ(r->Banco, 748);
  EXPECT_EQ(r->NumeroArquivo, 42);
  EXPECT_EQ(r->DataArquivo.Dia(), absl::CivilDay(2024, 4, 5));
  EXPECT_EQ(r->Beneficiario.CodigoBeneficiario, "12345");
  EXPECT_EQ(r->Beneficiario.CpfCnpj, "12345678000195");
  ASSERT_EQ(r->Titulos.size(), 4u);
  const TituloRetorno& a = r->Titulos[0];
  EXPECT_EQ(a.Carteira, "A");
  EXPECT_EQ(a.NossoNumero, "24200001");
  EXPECT_EQ(a.Ocorrencia, kLiquidado);
  EXPECT_EQ(a.DescricaoOcorrencia, "06-Liquidação");
  EXPECT_EQ(a.SeuNumero, "PED-1");
  EXPECT_EQ(a.NumeroDocumento, "PED-1");
  EXPECT_EQ(a.DataOcorrencia.Dia(), absl::CivilDay(2024, 3, 7));
  EXPECT_EQ(a.Vencimento.Dia(), absl::CivilDay(2024, 3, 15));
  EXPECT_DOUBLE_EQ(a.ValorTitulo, 1234.56);
  EXPECT_DOUBLE_EQ(a.ValorTarifa, 1.8);
  EXPECT_DOUBLE_EQ(a.ValorOutrasDespesas, 0.2);
  EXPECT_DOUBLE_EQ(a.ValorAbatimento, 0.05);
  EXPECT_DOUBLE_EQ(a.ValorDesconto, 1);
  EXPECT_DOUBLE_EQ(a.ValorPago, 1233.66);
  EXPECT_DOUBLE_EQ(a.ValorJuros, 0.1);
  EXPECT_DOUBLE_EQ(a.ValorOutrosCreditos, 0.03);
  EXPECT_EQ(a.DataCredito.Dia(), absl::CivilDay(2024, 4, 8));
  EXPECT_EQ(
      a.Motivos,
      (std::vector<Motivo>{
          {"00", "00-Ocorrência aceita, liquidação normal"},
          {"A8",
           "A8-Recebimento da liquidação fora da rede Sicredi - via compensação eletrônica"}}));
  // Without registration: nine digits, one reason, no due date nor tariff.
  const TituloRetorno& b = r->Titulos[1];
  EXPECT_EQ(b.Carteira, "C");
  // Titles without registration keep the check digit, hence nine digits here against eight for the
  // title before.
  EXPECT_EQ(b.NossoNumero, "242000029");
  EXPECT_FALSE(b.Vencimento.Definida());
  EXPECT_DOUBLE_EQ(b.ValorTarifa, 0);
  EXPECT_FALSE(b.DataCredito.Definida());
  EXPECT_EQ(b.Ocorrencia, kInstrucaoProtestoRecebida);
  EXPECT_EQ(b.Motivos, (std::vector<Motivo>{{"A", "A - Aceito"}}));
  const TituloRetorno& c = r->Titulos[2];
  EXPECT_EQ(c.Carteira, "1");
  EXPECT_EQ(c.Motivos, (std::vector<Motivo>{{"ZZ", "ZZ - Outros Motivos"}}));
  const TituloRetorno& d = r->Titulos[3];
  EXPECT_EQ(d.Ocorrencia, kInstrucaoRejeitada);
  EXPECT_TRUE(Rejeitado(d.Ocorrencia));
  EXPECT_EQ(d.Motivos,
            (std::vector<Motivo>{{"S1", "S1-Rejeitado pela empresa de negativação parceira"},
                                 {"ZZ", "ZZ - Motivos não identificados"}}));

  // Occurrence 19 without the letter.
  Linhas l = DividirLinhas(teste::Testdata("sicredi400.ret"));
  l[2][294] = ' ';
  EXPECT_EQ(Sicredi()->LerRetorno(l)->Titulos[1].Motivos,
            (std::vector<Motivo>{{" ", "D - Desprezado"}}));
  // The beneficiary's document from the header.
  struct Inscricao {
    std::string numero, esperado;
  };
  for (const Inscricao& i :
       {Inscricao{"00000000000000", ""}, Inscricao{"11222333000181", "11222333000181"},
        Inscricao{"00012345678909", "12345678909"}, Inscricao{"123           ", ""}}) {
    l = DividirLinhas(teste::Testdata("sicredi400.ret"));
    // No document type is written next to the number here, unlike in CNAB 240. Three leading zeros
    // alone make the last eleven digits a CPF, and a field that is not all digits gives an empty
    // document.
    l[0].replace(31, 14, i.numero);
    EXPECT_EQ(Sicredi()->LerRetorno(l)->Beneficiario.CpfCnpj, i.esperado) << i.numero;
  }
  // The trailer is never read; a short header leaves the date absent.
  l = DividirLinhas(teste::Testdata("sicredi400.ret"));
  // A 1 makes the last line look like a detail, yet the count stays at four: the trailer is known
  // by its place, not by its first character.
  l.back()[0] = '1';
  EXPECT_EQ(Sicredi()->LerRetorno(l)->Titulos.size(), 4u);
  l[0].replace(94, 8, "00000000");
  EXPECT_FALSE(Sicredi()->LerRetorno(l)->DataArquivo.Definida());
  // Only the header and the first detail are left, and that is refused as an empty file, since the
  // last line is not read as a title.
  l.resize(2);
  EXPECT_EQ(Sicredi()->LerRetorno(l).status().message(), "arquivo de retorno vazio");
  l = DividirLinhas(teste::Testdata("sicredi400.ret"));
  l[0].replace(76, 3, "341");
  EXPECT_EQ(Sicredi()->LerRetorno(l).status().message(), "o arquivo não é um retorno do SICREDI");
}

TEST(BoletoSicredi, Tabelas) {
  // Overwrites occurrence and reason in the first title of the sample file. Both texts must be two
  // characters long, or the columns after them move. The title is returned as a copy, so it
  // outlives the parsed file.
  auto titulo240 = [](const std::string& oc, const std::string& motivo) {
    Linhas l = DividirLinhas(teste::Testdata("sicredi240.ret"));
    l[2].replace(15, 2, oc);
    l[2].replace(213, 2, motivo);
    return Sicredi()->LerRetorno(l)->Titulos[0];
  };
  auto titulo400 = [](const std::string& oc, const std::string& motivo) {
    Linhas l = DividirLinhas(teste::Testdata("sicredi400.ret"));
    l[1].replace(108, 2, oc);
    // The field has room for five reason codes. Eight blanks after the one given clear the others
    // and keep the line length.
    l[1].replace(318, 10, motivo + Espacos(8));
    return Sicredi()->LerRetorno(l)->Titulos[0];
  };
  struct Ocorrencia {
    std::string oc;
    std::string_view tipo240;
    std::string descricao240;
    std::string_view tipo400;
    std::string descricao400;
  };
  // The same code can mean different things in the two layouts: 24 is a withdrawal from the
  // notary's office in CNAB 240 and a rejected entry in CNAB 400. A code without an entry in a
  // layout gives kOutra with an empty description, not an error.
  for (const Ocorrencia& c : {
           Ocorrencia{"24", kRetiradoDeCartorio, "24-Retirada de Cartório e Manutenção em Carteira",
                      kRegistroRecusado, "24-Entrada Rejeitada por CEP Irregular"},
           Ocorrencia{"27", kAlteracaoConfirmada,
                      "27-Confirmação do Pedido de Alteração de Outros Dados", kBaixaRejeitada,
                      "27-Baixa Rejeitada"},
           Ocorrencia{"07", kDescontoConcedido,
                      "07-Confirmação do Recebimento da Instrução de Desconto", kOutra,
                      "07-Intenção de Pagamento"},
           Ocorrencia{"51", kOutra, "51-Título DDA Reconhecido pelo Pagador", kOutra, ""},
           Ocorrencia{"91", kOutra, "91-Intenção de Pagamento", kOutra, ""},
           Ocorrencia{"85", kOutra, "85-Ocorrência Informacional por Outros Motivos", kOutra,
                      "85-Ocorrência Informacional por Outros Motivos"},
           Ocorrencia{"83", kInstrucaoRejeitada, "83-Exclusão de Negativação Rejeitada",
                      kInstrucaoRejeitada, "83-Exclusão de Negativação Rejeitada"},
           Ocorrencia{"17", kLiquidadoAposBaixa,
                      "17-Liquidação após Baixa ou Liquidação Título não Registrado",
                      kLiquidadoAposBaixa,
                      "17-Liquidação após Baixa ou Liquidação Título não Registrado"},
           Ocorrencia{"35", kOutra, "", kOcorrenciasDoPagador, "35-Aceite do Pagador"},
           Ocorrencia{"99", kOutra, "", kOutra, ""},
       }) {
    SCOPED_TRACE(c.oc);
    const TituloRetorno a = titulo240(c.oc, "  "), b = titulo400(c.oc, "00");
    EXPECT_EQ(a.Ocorrencia, c.tipo240);
    EXPECT_EQ(a.DescricaoOcorrencia, c.descricao240);
    EXPECT_EQ(b.Ocorrencia, c.tipo400);
    EXPECT_EQ(b.DescricaoOcorrencia, c.descricao400);
  }

  struct Razao {
    std::string oc, motivo, texto;
  };
  // The text depends on the occurrence and not on the reason alone: 01 is "Por saldo" for the
  // settlement in the sample file but has no text of its own under occurrence 10.
  for (const Razao& c : {
           Razao{"03", "P6", "P6 - TXID em duplicidade/inválido"},
           Razao{"30", "A1", "A1 - Rejeição da alteração do número controle do participante"},
           Razao{"09", "14", "14 - Protestado"},
           Razao{"09", "61", "61 - Liquidação PIX"},
           Razao{"17", "61", "61 - Liquidação PIX"},
           Razao{"28", "12", "12 - Tarifa sobre devolução de título vencido"},
           Razao{"10", "01", "01 - Outros motivos"},
           Razao{"06", "00", "00 - Outros motivos"},
           Razao{"03", "5 ", "05 - Código de movimento inválido"},
       }) {
    SCOPED_TRACE(c.oc + "/" + c.motivo);
    const TituloRetorno t = titulo240(c.oc, c.motivo);
    ASSERT_EQ(t.Motivos.size(), 1u);
    EXPECT_EQ(t.Motivos[0].Descricao, c.texto);
  }
  // There are two fallback texts, chosen by occurrence: "Outros Motivos" for 02, 07 and 24,
  // "Motivos não identificados" for 45 and 81. Fallbacks have spaces around the dash, table
  // entries do not, and the capital M differs from CNAB 240, so the spelling matters.
  for (const Razao& c : {
           Razao{"07", "H5",
                 "H5-Recebimento de liquidação fora da rede Sicredi - VLB inferior - via "
                 "compensação"},
           Razao{"07", "00", "00 - Outros Motivos"},
           Razao{"10", "14", "14-Título protestado"},
           Razao{"10", "00", "00-Ocorrência aceita, baixado conforme instruções na agência"},
           Razao{"24", "48", "48-CEP irregular"},
           Razao{"24", "01", "01 - Outros Motivos"},
           Razao{"81", "01", "01 - Motivos não identificados"},
           Razao{"83", "S1", "S1-Rejeitado pela empresa de negativação parceira"},
           Razao{"45", "ZZ", "ZZ - Motivos não identificados"},
           Razao{"02", "7 ", "07 - Outros Motivos"},
       }) {
    SCOPED_TRACE(c.oc + "/" + c.motivo);
    const TituloRetorno t = titulo400(c.oc, c.motivo);
    ASSERT_FALSE(t.Motivos.empty());
    EXPECT_EQ(t.Motivos[0].Descricao, c.texto);
  }
}

TEST(BoletoSicredi, Programa) {
  teste::Saida s = teste::Boleto(
      {"titulo", "748"},
      R"({"Beneficiario":{"Nome":"X","Agencia":"0100","AgenciaDigito":"02","Conta":"1","CodigoBeneficiario":"12345"},)"
      R"("Titulo":{"NossoNumero":"1","DataDocumento":"2024-05-20","Valor":10.5,"Vencimento":"2025-03-10"}})");
  ASSERT_EQ(s.codigo, 0) << s.err;
  EXPECT_NE(s.out.find(R"("NossoNumeroImpressao":"24/200001-0")"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find(R"("CampoLivre":"1124200001001000212345108")"), std::string::npos) << s.out;
  const size_t k = s.out.find(R"("LinhaDigitavel":")");
  ASSERT_NE(k, std::string::npos) << s.out;
  // The key with its quotes and colon is 18 characters long, and the printed line is 54: 47
  // digits, three dots and four spaces.
  const std::string linha = s.out.substr(k + 18, 54);
  // The line just printed is read back, with --agora standing in for the clock so that the due
  // date falls in the same cycle on any day.
  teste::Saida lida = teste::Boleto({"linha", linha, "--agora", "2025-03-01T10:00:00-03:00"});
  ASSERT_EQ(lida.codigo, 0) << lida.err;
  EXPECT_NE(lida.out.find(R"("Banco":748,"Valor":10.5,"Vencimento":"2025-03-10")"),
            std::string::npos)
      << lida.out;
  for (const char* nome : {"sicredi240", "sicredi400"}) {
    // The expected files are the ones RemessaGolden uses, so the JSON input and TitulosSicredi
    // must describe the same titles.
    s = teste::Boleto({"remessa", "748"}, teste::Testdata(absl::StrCat(nome, ".json")));
    ASSERT_EQ(s.codigo, 0) << s.err;
    EXPECT_EQ(s.out, teste::Testdata(absl::StrCat(nome, ".rem"))) << nome;
  }
  s = teste::Boleto({"retorno", "748"}, teste::Testdata("sicredi240.ret"));
  ASSERT_EQ(s.codigo, 0) << s.err;
  EXPECT_NE(s.out.find(R"({"Codigo":"ZZ","Descricao":"ZZ - Outros motivos"})"), std::string::npos)
      << s.out;
  s = teste::Boleto({"retorno", "748"}, teste::Testdata("sicredi400.ret"));
  ASSERT_EQ(s.codigo, 0) << s.err;
  EXPECT_NE(s.out.find(R"({"Codigo":"ZZ","Descricao":"ZZ - Motivos não identificados"})"),
            std::string::npos)
      << s.out;
  // TamNossoNumero 5 and TamAgencia 4 are the limits enforced in NumeracaoECampoLivre. The whole
  // output is compared, key order and final newline included.
  s = teste::Boleto({"info", "748"});
  EXPECT_EQ(
      s.out,
      R"({"Codigo":748,"Digito":"X","Nome":"SICREDI","TamNossoNumero":5,"TamAgencia":4,)"
      R"("TamConta":5,"TamCarteira":1,"VersaoLayoutArquivo":81,"VersaoLayoutLote":40,"Densidade":"01600",)"
      R"("CodParametroMovimento":"","Layouts":[240,400]})"
      "\n");
}

}  // namespace
}  // namespace sicredi_teste
}  // namespace dv::boleto
