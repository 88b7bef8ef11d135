/*
 * Exercises bank 756 end to end through the public Banco interface: free field and check digits,
 * remittance writing in CNAB 240 and 400, refusals, return reading, and the command-line program.
 * Small builders supply a valid beneficiary, title and parameters; the table-driven tests copy
 * them, let a lambda change one thing, and compare one column range or one error message. Expected
 * texts are exact, so padding, case and accents all count. Return files and whole-program results
 * come from shared test data, which has to change together with the layouts.
 */
#include <gtest/gtest.h>

#include "boleto/banco.h"
#include "boleto/digitos.h"
#include "boleto/retorno.h"
#include "boleto/testing/boleto_testing.h"
#include "boleto/texto.h"

namespace dv::boleto {
namespace sicoob_teste {

using teste::Dia;

// Every call looks the bank up again and hands ownership to the caller, so no bank object is
// shared between tests.
std::unique_ptr<Banco> Sicoob() { return *BancoPorCodigo(756); }

// The values sit near limits that the tests probe: a code of 7 digits is the longest that wallet 1
// accepts, and the account of 10 digits is longer than the 8 that CNAB 400 carries. The one-digit
// modality comes out as 01.
Beneficiario BenefSicoob() {
  Beneficiario b;
  b.Nome = "Mercado Bom Preço";
  b.CpfCnpj = "12.345.678/0001-95";
  b.Agencia = "4321";
  b.Conta = "1234567890";
  b.CodigoBeneficiario = "1234567";
  b.Carteira = "1";
  b.Modalidade = "1";
  return b;
}

// Instalment, occurrence, interest, fine and protest keep their defaults, so a case shows the
// effect of just the field it sets. The due date of 15 March 2025 is what puts 16 March in the
// interest and fine columns.
Titulo Registro() {
  Titulo t;
  t.NossoNumero = "1234";
  t.NumeroDocumento = "DOC-1";
  t.Vencimento = Dia(2025, 3, 15);
  t.DataDocumento = Dia(2025, 3, 1);
  // With a value of 100, an amount in reais equals the same percentage, which keeps the interest
  // conversions below easy to check by hand.
  t.Valor = 100;
  t.EspecieDoc = "DM";
  t.Pagador = teste::UmPagador("José da Silva", "123.456.789-09", "Rua A", "10", "Apto 2", "Centro",
                               "Fortaleza", "CE", "60000-123");
  return t;
}

RemessaParams Params(Layout l) {
  RemessaParams p;
  p.Layout = l;
  p.NumeroRemessa = 3;
  p.DataGeracao = Dia(2025, 3, 1);
  return p;
}

// Returns the written lines, or none after recording a failure. ASSERT macros need a void
// function, so a caller should assert the number of lines before indexing them.
Linhas Remessa(const std::vector<Titulo>& titulos, Layout l = Layout::kCnab240,
               const Beneficiario& b = BenefSicoob()) {
  absl::StatusOr<Linhas> r = Sicoob()->Remessa(b, titulos, Params(l));
  EXPECT_TRUE(r.ok()) << r.status();
  return r.ok() ? *r : Linhas{};
}

// A remittance that succeeds yields an empty message, so an expected refusal that does not happen
// fails the comparison. The copy into a string is needed because the message is a view into a
// status that dies with this statement.
std::string ErroRemessa(const std::vector<Titulo>& titulos, Layout l = Layout::kCnab240,
                        const Beneficiario& b = BenefSicoob()) {
  return std::string(Sicoob()->Remessa(b, titulos, Params(l)).status().message());
}

TEST(BoletoSicoob, NumeracaoECampoLivre) {
  const Beneficiario b = BenefSicoob();
  Titulo t = Registro();
  // Weights 3, 1, 9, 7 from the left over 4321 0001234567 0001234.
  const std::string base = "432100012345670001234";
  int soma = 0;
  const int pesos[] = {3, 1, 9, 7};
  // Agency 4 digits, code padded to 10, number padded to 7. The products add up to 204, and 204 %
  // 11 leaves 6, so the digit is 11 - 6 = 5.
  for (size_t i = 0; i < base.size(); ++i) soma += (base[i] - '0') * pesos[i % 4];
  const int resto = soma % 11;
  // Remainders 0 and 1 would give 11 and 10, which do not fit one digit, so both become 0.
  const std::string dv = std::to_string(resto <= 1 ? 0 : 11 - resto);
  EXPECT_EQ(Sicoob()->DigitoNossoNumero(b, t), dv);
  EXPECT_EQ(Sicoob()->NossoNumeroImpressao(b, t), "0001234-" + dv);
  // Wallet, agency, modality, code, number, digit and instalment: 1 + 4 + 2 + 7 + 7 + 1 + 3 = 25
  // characters.
  EXPECT_EQ(*Sicoob()->CampoLivre(b, t),
            "14321"
            "01"
            "1234567"
            "0001234" +
                dv + "001");
  // The last three characters hold the instalment, padded with zeros. Unset or negative values
  // fall back to 001 here, whereas a remittance refuses a negative one.
  Titulo parcela = t;
  parcela.Parcela = 12;
  EXPECT_EQ(Sicoob()->CampoLivre(b, parcela)->substr(22), "012");
  parcela.Parcela = -3;
  EXPECT_EQ(Sicoob()->CampoLivre(b, parcela)->substr(22), "001");
  // An instalment of 1000 gives no barcode.
  parcela.Parcela = 1000;
  EXPECT_EQ(Sicoob()->CampoLivre(b, parcela).status().message(),
            absl::StrCat("campo livre inválido: \"14321011234567", "0001234", dv, "1000\""));

  // Wallet 9: code and number to 9, modality at the end.
  Beneficiario nove = b;
  nove.Carteira = "9";
  nove.CodigoBeneficiario = "123456789";
  // The digit is taken from the bank itself, so the wallet 9 checks cover where it is placed, not
  // how it is computed.
  const std::string dv9 = Sicoob()->DigitoNossoNumero(nove, t);
  EXPECT_EQ(*Sicoob()->CampoLivre(nove, t),
            absl::StrCat("94321", "123456789", "0", "0001234", dv9, "01"));
  // The printed number grows from 7 to 9 digits with wallet 9, although the title is the same.
  EXPECT_EQ(Sicoob()->NossoNumeroImpressao(nove, t), "000001234-" + dv9);

  struct Caso {
    std::string nome;
    std::function<void(Beneficiario&, Titulo&)> muda;
    std::string erro;
  };
  // The wallet may come from either side: the case with wallet 2 sets it on the title while the
  // beneficiary still says 1, and the title wins. Code length has two limits, 9 digits in general
  // and 7 unless the wallet is 9.
  const std::vector<Caso> casos = {
      {"carteira 0", [](Beneficiario& x, Titulo&) { x.Carteira = "0"; },
       "carteira \"0\" inválida: utilize 1, 3 ou 9"},
      {"carteira 2", [](Beneficiario&, Titulo& y) { y.Carteira = "2"; },
       "carteira \"2\" inválida: utilize 1, 3 ou 9"},
      {"carteira A", [](Beneficiario& x, Titulo&) { x.Carteira = "A"; },
       "carteira \"A\" inválida: utilize 1, 3 ou 9"},
      {"código de 10 dígitos",
       [](Beneficiario& x, Titulo&) { x.CodigoBeneficiario = "1234567890"; },
       "código do beneficiário é obrigatório e tem no máximo 9 dígitos"},
      {"sem código", [](Beneficiario& x, Titulo&) { x.CodigoBeneficiario = ""; },
       "código do beneficiário é obrigatório e tem no máximo 9 dígitos"},
      {"código de 8 dígitos na carteira 1",
       [](Beneficiario& x, Titulo&) { x.CodigoBeneficiario = "12345678"; },
       "código do beneficiário com mais de 7 dígitos exige a carteira 9"},
      {"modalidade 123", [](Beneficiario& x, Titulo&) { x.Modalidade = "123"; },
       "modalidade da carteira é obrigatória e tem 2 dígitos"},
      {"nosso número de 8", [](Beneficiario&, Titulo& y) { y.NossoNumero = "12345678"; },
       "tamanho máximo do nosso número é 7"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Fresh copies for each case keep one change from leaking into the next.
    Beneficiario x = b;
    Titulo y = t;
    c.muda(x, y);
    EXPECT_EQ(Sicoob()->CampoLivre(x, y).status().message(), c.erro);
  }
  // Wallet 01 is 1.
  Titulo um = t;
  um.Carteira = "01";
  EXPECT_TRUE(Sicoob()->CampoLivre(b, um).ok());
  // These two methods return plain strings and so cannot report an error: a number over 7 digits
  // gives an empty digit and leaves only the dash in print.
  t.NossoNumero = "12345678";
  EXPECT_EQ(Sicoob()->DigitoNossoNumero(b, t), "");
  EXPECT_EQ(Sicoob()->NossoNumeroImpressao(b, t), "-");

  Beneficiario impresso = b;
  impresso.Agencia = "12";
  // The agency is padded to 4 digits and the last digit of the code is set apart by a dash. A
  // blank code leaves nothing after the slash, not even the dash.
  EXPECT_EQ(Sicoob()->AgenciaCodigoBeneficiario(impresso), "0012/123456-7");
  impresso.CodigoBeneficiario = " ";
  EXPECT_EQ(Sicoob()->AgenciaCodigoBeneficiario(impresso), "0012/");

  // The barcode reads back.
  t = Registro();
  // Barcode to typed line and back must lose nothing. The reader also takes a reference day and a
  // time zone; the day given is two weeks before the due date.
  absl::StatusOr<std::string> cb = MontaCodigoBarras(*Sicoob(), b, t);
  ASSERT_TRUE(cb.ok()) << cb.status();
  absl::StatusOr<LeituraBoleto> l = LeLinhaDigitavel(
      *LinhaDigitavel(*cb), absl::FromCivil(absl::CivilDay(2025, 3, 1), teste::Fortaleza()),
      teste::Fortaleza());
  ASSERT_TRUE(l.ok()) << l.status();
  EXPECT_EQ(l->CodigoBarras, *cb);
  EXPECT_EQ(l->Banco, 756);
}

TEST(BoletoSicoob, Remessa240) {
  // Four segments for every title, the batch trailer with count and total.
  Titulo a = Registro(), b = Registro(), c = Registro();
  a.Valor = 10;
  b.Valor = 20;
  b.Ocorrencia = 1;
  c.Valor = 30.05;
  // A Layout value of zero must produce CNAB 240. Three titles make 2 headers + 3 * 4 segments + 2
  // trailers = 16 lines.
  const Linhas l = Remessa({a, b, c}, static_cast<Layout>(0));
  ASSERT_EQ(l.size(), 16u);
  std::string letras;
  // Skips the two headers and two trailers and joins each segment's letter with its sequence
  // number, which runs on across titles instead of restarting. Campo counts columns from 1.
  for (size_t i = 2; i + 2 < l.size(); ++i) letras += Campo(l[i], 14, 1) + Campo(l[i], 9, 5);
  EXPECT_EQ(letras, "P00001Q00002R00003S00004P00005Q00006R00007S00008P00009Q00010R00011S00012");
  // The count includes the batch header and trailer, 12 + 2 = 14 records, followed by 3 titles and
  // the sum 10 + 20 + 30.05.
  EXPECT_EQ(Campo(l[14], 18, 29), "000014000003" + Centavos(17, 60.05));
  EXPECT_EQ(Campo(l[6], 16, 2), "02");
  EXPECT_EQ(Campo(l[0], 164, 8), "08100000");
  EXPECT_EQ(Campo(l[1], 14, 3), "040");

  struct Caso {
    std::string nome;
    std::function<void(Titulo&)> muda;
    int linha, posicao;
    std::string esperado;
  };
  // Interest without a date starts the day after the due date, 16 March. A monthly amount is
  // turned into a daily one, 30 / 30 = 1, written with kind 1, and its own date of 20 March is
  // kept. Protest kinds 3 and 5 both give 300, dropping the 5 days, while kind 4 keeps its 10.
  const std::vector<Caso> casos = {
      {"sem nosso número", [](Titulo& t) { t.NossoNumero = ""; }, 2, 38, Zeros(10) + "01"},
      {"juros 1% ao mês", [](Titulo& t) { t.Juros = {.Tipo = 2, .Valor = 1}; }, 2, 118,
       "216032025" + Centavos(15, 1)},
      {"juros 0,50 ao dia", [](Titulo& t) { t.Juros = {.Tipo = 1, .Valor = 0.5}; }, 2, 118,
       "116032025" + Centavos(15, 0.5)},
      {"juros 30 ao mês",
       [](Titulo& t) { t.Juros = {.Tipo = 3, .Valor = 30, .Data = Dia(2025, 3, 20)}; }, 2, 118,
       "120032025" + Centavos(15, 1)},
      {"desconto sem valor", [](Titulo& t) { t.Desconto = {.Tipo = 1, .Valor = 0}; }, 2, 142,
       "1" + Zeros(23)},
      {"protesto não", [](Titulo& t) { t.Protesto = {.Tipo = 3, .Dias = 5}; }, 2, 221, "300"},
      {"protesto outro", [](Titulo& t) { t.Protesto = {.Tipo = 5, .Dias = 5}; }, 2, 221, "300"},
      {"negativação", [](Titulo& t) { t.Protesto = {.Tipo = 4, .Dias = 10}; }, 2, 221, "810"},
      {"bdp", [](Titulo& t) { t.EspecieDoc = "bdp"; }, 2, 107, "32"},
      {"DM", [](Titulo&) {}, 2, 107, "02"},
      {"seu número vazio", [](Titulo&) {}, 2, 196, PadRight("DOC-1", 25)},
      {"mensagem contínua",
       [](Titulo& t) {
         // Line breaks are removed and the pieces joined with no separator, hence "ateo"; the
         // accent goes too.
         t.Instrucoes = {"Pagar até\r\n", "o vencimento"};
       },
       5, 18, "3" + PadRight("Pagar ateo vencimento", 40)},
      {"multa em reais", [](Titulo& t) { t.Multa = {.Tipo = 2, .Valor = 3}; }, 4, 66,
       "116032025" + Centavos(15, 3)},
      {"sem multa", [](Titulo&) {}, 4, 66, Zeros(24)},
      {"avalista", [](Titulo& t) { t.Avalista = teste::UmAvalista("Carlos", "111.222.333-44"); }, 3,
       154, "1000011122233344" + PadRight("Carlos", 30)},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Titulo t = Registro();
    c.muda(t);
    const Linhas x = Remessa({t});
    ASSERT_EQ(x.size(), 8u);
    EXPECT_EQ(Campo(x[c.linha], c.posicao, Caracteres(c.esperado)), c.esperado);
  }
  // A message longer than 200 characters is cut.
  Titulo longa = Registro();
  // 150 + 100 = 250 characters, so just 50 of the second text remain. Column 18 holds the leading
  // 3, and the message starts at 19.
  longa.Instrucoes = {std::string(150, 'a'), std::string(100, 'b')};
  EXPECT_EQ(Campo(Remessa({longa})[5], 19, 200), std::string(150, 'a') + std::string(50, 'b'));
}

TEST(BoletoSicoob, Remessa400) {
  Titulo a = Registro(), b = Registro();
  b.Ocorrencia = 9;
  const Linhas l = Remessa({a, b}, Layout::kCnab400);
  ASSERT_EQ(l.size(), 4u);
  // The header is record 1, so titles count from 2 and the trailer of this file is 4.
  EXPECT_EQ(Campo(l[1], 395, 6), "000002");
  EXPECT_EQ(Campo(l[2], 395, 6), "000003");
  EXPECT_EQ(l[3], "9" + Espacos(393) + "000004");
  EXPECT_EQ(Campo(l[2], 109, 2), "10");
  EXPECT_EQ(Campo(l[0], 12, 8), "COBRANCA");

  struct Caso {
    std::string nome;
    std::function<void(Beneficiario&, Titulo&)> muda;
    int linha, posicao;
    std::string esperado;
  };
  // Interest is a monthly percentage with four decimals: 0.10 a day on 100 is 0.1%, times 30 is
  // 3%, written 030000. A long account keeps its last 8 digits, a short one is padded with zeros.
  // The name is in capitals and aligned to the right of 30 columns.
  const std::vector<Caso> casos = {
      {"CPF do beneficiário", [](Beneficiario& x, Titulo&) { x.CpfCnpj = "123.456.789-09"; }, 1, 2,
       "01   12345678909"},
      {"conta de 10 dígitos", [](Beneficiario&, Titulo&) {}, 1, 23, "34567890 "},
      {"conta de 5 dígitos", [](Beneficiario& x, Titulo&) { x.Conta = "12345"; }, 1, 23,
       "00012345"},
      {"dígitos da agência em branco", [](Beneficiario&, Titulo&) {}, 1, 22, "0"},
      {"agência cobradora", [](Beneficiario&, Titulo&) {}, 1, 143, "4321 01"},
      {"código de 9 dígitos no cabeçalho",
       [](Beneficiario& x, Titulo&) {
         x.CodigoBeneficiario = "123456789";
         x.Carteira = "9";
       },
       0, 27, "4321 123456789"},
      {"nome curto", [](Beneficiario& x, Titulo&) { x.Nome = "Loja Feliz"; }, 0, 47,
       Espacos(20) + "LOJA FELIZ"},
      {"juros 0,10 ao dia", [](Beneficiario&, Titulo& y) { y.Juros = {.Tipo = 1, .Valor = 0.1}; },
       1, 161, "030000"},
      {"juros 2,5% ao mês", [](Beneficiario&, Titulo& y) { y.Juros = {.Tipo = 2, .Valor = 2.5}; },
       1, 161, "025000"},
      {"multa 2%", [](Beneficiario&, Titulo& y) { y.Multa = {.Tipo = 1, .Valor = 2}; }, 1, 167,
       "020000"},
      {"nosso número zero", [](Beneficiario&, Titulo& y) { y.NossoNumero = ""; }, 1, 63, "0000"},
      {"mensagem aparada",
       [](Beneficiario&, Titulo& y) {
         // Each piece is trimmed before joining, so no space is left between the words, and the
         // text is put in capitals.
         y.Instrucoes = {" um ", " dois"};
       },
       1, 352, PadRight("UMDOIS", 40)},
      {"dias de protesto", [](Beneficiario&, Titulo& y) { y.Protesto = {.Tipo = 3, .Dias = 7}; }, 1,
       392, "07"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Beneficiario x = BenefSicoob();
    Titulo y = Registro();
    c.muda(x, y);
    const Linhas r = Remessa({y}, Layout::kCnab400, x);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(Campo(r[c.linha], c.posicao, Caracteres(c.esperado)), c.esperado);
  }
  RemessaParams p = Params(Layout::kCnab400);
  p.RemoverAcentos = true;
  // Same word as without the option: the header literal carries no cedilla whether or not accents
  // are removed.
  EXPECT_EQ(Campo((*Sicoob()->Remessa(BenefSicoob(), {a}, p))[0], 12, 8), "COBRANCA");
}

TEST(BoletoSicoob, RemessaRecusas) {
  struct Caso {
    std::string nome;
    std::function<void(Titulo&)> muda;
    Layout layout;
    std::string erro;
  };
  // Values too wide for their column are not cut; they lengthen the record and the length check
  // refuses it. Instalment 100 needs three digits where two fit, giving 241 positions, and 100
  // protest days give 401 in the same way.
  const std::vector<Caso> casos = {
      {"alteração de valor", [](Titulo& t) { t.Ocorrencia = 10; }, Layout::kCnab240,
       "título 2: " + TextoOcorrenciaRemessa(10) + " não é aceita neste banco no layout CNAB 240"},
      {"sustação em 400", [](Titulo& t) { t.Ocorrencia = 8; }, Layout::kCnab400,
       "título 2: " + TextoOcorrenciaRemessa(8) + " não é aceita neste banco no layout CNAB 400"},
      {"carteira 4", [](Titulo& t) { t.Carteira = "4"; }, Layout::kCnab400,
       "título 2: carteira \"4\" inválida: utilize 1, 3 ou 9"},
      {"parcela 100", [](Titulo& t) { t.Parcela = 100; }, Layout::kCnab240,
       "título 2: segmento com 241 posições, esperado 240"},
      {"dias de protesto 100", [](Titulo& t) { t.Protesto.Dias = 100; }, Layout::kCnab400,
       "título 2: registro com 401 posições, esperado 400"},
      {"juros negativos", [](Titulo& t) { t.Juros.Valor = -1; }, Layout::kCnab240,
       "título 2: Juros.Valor não pode ser negativo"},
      {"parcela negativa", [](Titulo& t) { t.Parcela = -1; }, Layout::kCnab400,
       "título 2: Parcela não pode ser negativo"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Titulo t = Registro();
    c.muda(t);
    // A valid title goes first, so the message must name title 2, which shows that counting starts
    // at 1 and that the good title is not blamed.
    EXPECT_EQ(ErroRemessa({Registro(), t}, c.layout), c.erro);
  }
  Beneficiario sem = BenefSicoob();
  // A code with no digits counts as missing. The title list is empty, so the check belongs to the
  // beneficiary and the message names no title.
  sem.CodigoBeneficiario = "-";
  EXPECT_EQ(ErroRemessa({}, Layout::kCnab400, sem), "código do beneficiário é obrigatório");
  // The headers are measured: a remittance number of 8 digits in CNAB 400.
  RemessaParams p = Params(Layout::kCnab400);
  p.NumeroRemessa = 12345678;
  EXPECT_EQ(Sicoob()->Remessa(BenefSicoob(), {}, p).status().message(),
            "linha 1 com 401 posições, esperado 400");
}

TEST(BoletoSicoob, Retorno240) {
  // No layout is passed: the reader works it out from the lines, here and for CNAB 400.
  absl::StatusOr<Retorno> r = Sicoob()->LerRetorno(DividirLinhas(teste::Testdata("sicoob240.ret")));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->Banco, 756);
  EXPECT_EQ(r->NumeroArquivo, 11);
  EXPECT_EQ(r->DataArquivo.Dia(), absl::CivilDay(2025, 3, 6));
  // 15 digits in the batch header: the last 14.
  EXPECT_EQ(r->Beneficiario.CpfCnpj, "12345678000195");
  EXPECT_EQ(r->Beneficiario.CodigoBeneficiario, "0000012345678");
  // The account and its check digit come back as separate fields.
  EXPECT_EQ(r->Beneficiario.Conta, "1234567");
  EXPECT_EQ(r->Beneficiario.ContaDigito, "8");
  ASSERT_EQ(r->Titulos.size(), 6u);
  const TituloRetorno& a = r->Titulos[0];
  EXPECT_EQ(a.NossoNumero, "0001234");
  EXPECT_EQ(a.Carteira, "1");
  EXPECT_EQ(a.NumeroDocumento, "DOC-1");
  EXPECT_EQ(a.Ocorrencia, kRegistroRecusado);
  EXPECT_DOUBLE_EQ(a.ValorTarifa, 2.5);
  // Segment T's reason, then the W segment's; a blank W adds nothing.
  EXPECT_EQ(a.Motivos, (std::vector<Motivo>{{"08", "Nosso Número Inválido"},
                                            {"02", "Código do Registro Detalhe Inválido"}}));
  EXPECT_EQ(r->Titulos[1].Ocorrencia, kLiquidado);
  EXPECT_DOUBLE_EQ(r->Titulos[1].ValorPago, 30.17);
  EXPECT_EQ(r->Titulos[1].DataCredito.Dia(), absl::CivilDay(2025, 3, 9));
  // A code with no text of its own is reported as the code followed by a general label.
  EXPECT_EQ(r->Titulos[1].Motivos, (std::vector<Motivo>{{"99", "99 - Outros Motivos"}}));
  EXPECT_EQ(r->Titulos[2].Motivos, (std::vector<Motivo>{{"14", "Protestado"}}));
  // Code 08 means something else on the first title, so the text cannot be looked up by the reason
  // code alone.
  EXPECT_EQ(r->Titulos[3].Motivos, (std::vector<Motivo>{{"08", "Custas de Protesto"}}));
  EXPECT_EQ(r->Titulos[4].Ocorrencia, kBaixado);
  EXPECT_EQ(r->Titulos[4].Motivos, (std::vector<Motivo>{{"04", "04 - Outros Motivos"}}));
  // 05 keeps its kind although its text speaks of a settlement.
  EXPECT_EQ(r->Titulos[5].Ocorrencia, kTransferenciaCarteira);
  EXPECT_EQ(r->Titulos[5].DescricaoOcorrencia, "05-LIQUIDAÇÃO SEM REGISTRO");

  // A CPF in the batch header.
  Linhas l = DividirLinhas(teste::Testdata("sicoob240.ret"));
  // replace counts from 0, so offset 17 is column 18. The new text, 1 + 4 + 11 = 16 characters, is
  // as long as the old one and keeps later columns in place. With kind 1 the padding zeros are
  // dropped, leaving 11 digits.
  l[1].replace(17, 16, "1" + std::string("0000") + "12345678909");
  EXPECT_EQ(Sicoob()->LerRetorno(l)->Beneficiario.CpfCnpj, "12345678909");
}

TEST(BoletoSicoob, Retorno400) {
  absl::StatusOr<Retorno> r = Sicoob()->LerRetorno(DividirLinhas(teste::Testdata("sicoob400.ret")));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->Layout, Layout::kCnab400);
  EXPECT_EQ(r->NumeroArquivo, 42);
  EXPECT_EQ(r->Beneficiario.Nome, "MERCADO BOM PRECO");
  EXPECT_EQ(r->Beneficiario.CodigoBeneficiario, "001234567");
  EXPECT_EQ(r->Beneficiario.CpfCnpj, "12345678000195");
  EXPECT_EQ(r->Beneficiario.Conta, "34567890");
  // The type-7 line and the trailer are skipped.
  ASSERT_EQ(r->Titulos.size(), 3u);
  EXPECT_EQ(r->Titulos[0].NossoNumero, "0001234");
  // The wallet keeps its two digits here, while the CNAB 240 reader gives a single one.
  EXPECT_EQ(r->Titulos[0].Carteira, "01");
  EXPECT_EQ(r->Titulos[0].Ocorrencia, kRegistroConfirmado);
  const TituloRetorno& b = r->Titulos[1];
  EXPECT_EQ(b.Ocorrencia, kLiquidado);
  // The amounts all differ, so two columns read in each other's place would fail.
  EXPECT_DOUBLE_EQ(b.ValorTarifa, 1.8);
  EXPECT_DOUBLE_EQ(b.ValorOutrasDespesas, 0.11);
  EXPECT_DOUBLE_EQ(b.ValorIOF, 0.12);
  EXPECT_DOUBLE_EQ(b.ValorAbatimento, 0.13);
  EXPECT_DOUBLE_EQ(b.ValorDesconto, 0.14);
  EXPECT_DOUBLE_EQ(b.ValorPago, 30.17);
  EXPECT_DOUBLE_EQ(b.ValorJuros, 0.15);
  EXPECT_DOUBLE_EQ(b.ValorOutrosCreditos, 0.16);
  EXPECT_EQ(b.DataCredito.Dia(), absl::CivilDay(2025, 3, 9));
  EXPECT_TRUE(b.Motivos.empty());
  EXPECT_EQ(r->Titulos[2].Ocorrencia, kProtestado);

  Linhas l = DividirLinhas(teste::Testdata("sicoob400.ret"));
  // A header and trailer without titles is an error, not an empty result.
  EXPECT_EQ(Sicoob()->LerRetorno({l[0], l.back()}).status().message(), "arquivo de retorno vazio");
  // Only the bank code in columns 77 to 79 of the header changes; the title lines stay valid, so
  // the refusal rests on the header.
  l[0].replace(76, 3, "237");
  EXPECT_EQ(Sicoob()->LerRetorno(l).status().message(), "o arquivo não é um retorno do SICOOB");
}

TEST(BoletoSicoob, Programa) {
  // The two raw strings join into one JSON document. Most fields are left out, which must still be
  // enough to print the agency and code.
  teste::Saida s = teste::Boleto(
      {"titulo", "756"}, R"({"Beneficiario":{"CodigoBeneficiario":"1234567","Agencia":"12",)"
                         R"("Carteira":"1","Modalidade":"1"},"Titulo":{"NossoNumero":"1"}})");
  ASSERT_EQ(s.codigo, 0) << s.err;
  EXPECT_NE(s.out.find(R"("AgenciaCodigoBeneficiario":"0012/123456-7")"), std::string::npos)
      << s.out;
  for (const char* l : {"240", "400"}) {
    s = teste::Boleto({"remessa", "756"}, teste::Testdata(absl::StrCat("sicoob", l, ".json")));
    ASSERT_EQ(s.codigo, 0) << s.err;
    // The whole output must match the stored file byte for byte, so any change to a column,
    // padding or line ending shows up here. On failure the layout is printed to tell the two
    // rounds apart.
    EXPECT_EQ(s.out, teste::Testdata(absl::StrCat("sicoob", l, ".rem"))) << l;
    s = teste::Boleto({"retorno", "756"}, teste::Testdata(absl::StrCat("sicoob", l, ".ret")));
    ASSERT_EQ(s.codigo, 0) << s.err;
    EXPECT_NE(s.out.find(R"("Banco":756)"), std::string::npos) << s.out;
  }
}

}  // namespace sicoob_teste
}  // namespace dv::boleto
