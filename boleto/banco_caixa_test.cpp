/*
 * Checks how bank 104 builds slip numbers, free fields and barcodes, writes remittances in CNAB
 * 240 and CNAB 400, and reads the bank's return files. The helpers supply one beneficiary, two
 * titles and fixed parameters; the tests change copies of these and compare whole golden files or
 * single character ranges. The return tests start from a golden return file, patch characters at
 * fixed offsets and read it again to reach one rule at a time. The last test takes the same data
 * through the command-line program, so the helpers, the JSON inputs and the golden remittances
 * have to agree.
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

// The caller owns the returned object. In a call such as Caixa()->Remessa(...) it lives until the
// end of the full expression, so the tests keep results by value.
std::unique_ptr<Banco> Caixa() { return *BancoPorCodigo(104); }

// BancoEmite stays at its default, which acts as the beneficiary printing the slip: number 12345
// goes out as 14000000000012345, not as 11 and zeros.
Beneficiario BenefCaixa() {
  Beneficiario b;
  b.Nome = "Mercado Bom Preço";
  b.CpfCnpj = "12.345.678/0001-95";
  b.Agencia = "1234";
  b.Conta = "99";
  b.Carteira = "RG";
  b.CodigoBeneficiario = "123456";
  return b;
}

// The titles of the golden remittances (testdata/caixa240.json, caixa400.json).
std::vector<Titulo> TitulosCaixa() {
  // The first title fills the optional groups and has three instructions, so it needs the extra S
  // segment in CNAB 240 and the message record in CNAB 400.
  Titulo t1;
  t1.NossoNumero = "12345";
  t1.NumeroDocumento = "DOC-1";
  t1.Vencimento = Dia(2025, 3, 15);
  t1.DataDocumento = Dia(2025, 3, 1);
  t1.Valor = 1234.56;
  t1.EspecieDoc = "DM";
  t1.Pagador = teste::UmPagador("José da Silva", "123.456.789-09", "Rua A", "10", "Apto 2",
                                "Centro", "Fortaleza", "CE", "60000-000");
  t1.Pagador.Email = "jose@exemplo.com";
  t1.Avalista = teste::UmAvalista("Carlos Pereira", "111.222.333-44");
  // The first argument is a type code whose meaning depends on the group: 2 in Juros is a monthly
  // rate, but in Multa it is 1 that means a percentage, and 1 in Desconto is an amount.
  t1.Juros = teste::Um<Juros>(2, 2.5, Dia(2025, 3, 16));
  t1.Desconto = teste::Um<Desconto>(1, 10, Dia(2025, 3, 10));
  t1.Multa = teste::Um<Multa>(2, 10);
  t1.Protesto.Dias = 5;
  t1.Instrucoes = {"Não receber após o vencimento", "Juros de 2,5% ao mês", "Linha três"};
  Titulo t2;
  // This title has no NossoNumero, and its own wallet, in lower case, takes precedence over the
  // beneficiary's RG.
  t2.NumeroDocumento = "DOC-2";
  t2.SeuNumero = "SN-2";
  t2.Carteira = "sr";
  t2.Vencimento = Dia(2025, 4, 20);
  t2.Valor = 50;
  t2.EspecieDoc = "NP";
  t2.Ocorrencia = 10;
  t2.Pagador = teste::UmPagador("Empresa X", "11.222.333/0001-81", "Av. B");
  return {t1, t2};
}

RemessaParams Params(Layout l) {
  RemessaParams p;
  p.Layout = l;
  p.NumeroRemessa = 3;
  // A fixed moment keeps the output the same from run to run; one taken from the clock could not
  // be compared with a golden file.
  p.DataGeracao = teste::Momento(2025, 3, 1, 7, 5, 9);
  return p;
}

// Positions pos..pos+len-1 of a line, counted in characters.
std::string Pos(const std::string& l, int pos, int len) { return Campo(l, pos, len); }

TEST(BoletoCaixa, NumeracaoECampoLivre) {
  Beneficiario b = BenefCaixa();
  b.BancoEmite = false;
  Titulo t;
  t.NossoNumero = "123";
  // The digit is modulo 11 over 14 and the number padded to 15 digits, with weights 2 to 9
  // repeating from the right: 3*2 + 2*3 + 1*4 + 4*9 + 1*2 = 54, 54 mod 11 = 10, and 11 - 10 = 1.
  EXPECT_EQ(Caixa()->DigitoNossoNumero(b, t), "1");
  EXPECT_EQ(Caixa()->NossoNumeroImpressao(b, t), "14000000000000123-1");
  // The 25 digits are code 123456 with its digit 0, then 000, 1 for registered, 000, 4 for printed
  // by the beneficiary, 000000123, and a check digit over the 24 before it. Their weighted sum is
  // 154, a multiple of 11, which gives 0.
  EXPECT_EQ(*Caixa()->CampoLivre(b, t), "1234560000100040000001230");
  // The same modulo 11 runs over the code padded to six digits: 123456 sums to 77, a multiple of
  // 11, so the digit is 0. Code 000001 sums to 2, and 11 - 2 gives the 9 expected below.
  EXPECT_EQ(Caixa()->AgenciaCodigoBeneficiario(b), "1234/123456-0");

  // Wallet in lower case, the bank prints: modality 21; code 1 is 000001-9.
  Beneficiario banco = b;
  banco.CodigoBeneficiario = "1";
  banco.BancoEmite = true;
  t.Carteira = "sr";
  t.NossoNumero = "987";
  EXPECT_EQ(Caixa()->NossoNumeroImpressao(banco, t).substr(0, 17), "21000000000000987");
  EXPECT_EQ(Caixa()->AgenciaCodigoBeneficiario(banco), "1234/1-9");
  const std::string livre = *Caixa()->CampoLivre(banco, t);
  EXPECT_EQ(livre.substr(0, 7), "0000019");
  // Modality 21 is split over the free field: its 2 (SR) is at index 10 and its 1 (the bank
  // prints) at index 14, between the parts of the number.
  EXPECT_EQ(livre.substr(10, 1), "2");
  EXPECT_EQ(livre.substr(14, 1), "1");

  // The number's punctuation is dropped; 16 digits are too many.
  t.Carteira = "";
  t.NossoNumero = "12.345-6";
  EXPECT_EQ(Caixa()->NossoNumeroImpressao(b, t).substr(0, 17), "14000000000123456");
  t.NossoNumero = "1234567890123456";
  EXPECT_EQ(Caixa()->CampoLivre(b, t).status().message(), "tamanho máximo do nosso número é 15");
  // For the same bad input CampoLivre names the cause, while these two calls answer an empty
  // string; a caller that needs the reason has to ask CampoLivre.
  EXPECT_EQ(Caixa()->DigitoNossoNumero(b, t), "");
  EXPECT_EQ(Caixa()->NossoNumeroImpressao(b, t), "");

  // A wallet other than RG and SR, and an empty one.
  t.NossoNumero = "1";
  for (const char* carteira : {"CR", ""}) {
    SCOPED_TRACE(carteira);
    Beneficiario sem = b;
    sem.Carteira = carteira;
    EXPECT_EQ(Caixa()->CampoLivre(sem, t).status().message(),
              absl::StrCat("carteira \"", carteira,
                           "\" inválida: utilize RG (registrada) ou SR (sem registro)"));
    EXPECT_EQ(Caixa()->DigitoNossoNumero(sem, t), "");
  }

  // The code is checked first; up to six digits, empty counts as 000000.
  struct Caso {
    std::string codigo, erro;
  };
  for (const Caso& c :
       {Caso{"1234567", "código do beneficiário \"1234567\" inválido: até 6 dígitos"},
        Caso{"12A", "código do beneficiário \"12A\" inválido: até 6 dígitos"}}) {
    Beneficiario x = b;
    x.CodigoBeneficiario = c.codigo;
    // This wallet is invalid too, so getting the message about the code proves which check comes
    // first.
    x.Carteira = "CR";
    EXPECT_EQ(Caixa()->CampoLivre(x, t).status().message(), c.erro);
    EXPECT_EQ(Caixa()->AgenciaCodigoBeneficiario(x), "");
  }
  Beneficiario vazio = b;
  vazio.CodigoBeneficiario = "";
  EXPECT_EQ(Caixa()->CampoLivre(vazio, t)->substr(0, 6), "000000");

  // The agency keeps its last four digits; zero stays as typed.
  Beneficiario ag = b;
  ag.Agencia = "12345";
  EXPECT_EQ(Caixa()->AgenciaCodigoBeneficiario(ag), "2345/123456-0");
  ag.Agencia = "01234";
  EXPECT_EQ(Caixa()->AgenciaCodigoBeneficiario(ag), "1234/123456-0");
  ag.Agencia = "0";
  EXPECT_EQ(Caixa()->AgenciaCodigoBeneficiario(ag), "0/123456-0");
}

TEST(BoletoCaixa, CodigoDeBarrasELinha) {
  Titulo t;
  t.NossoNumero = "123";
  t.Valor = 10.5;
  t.Vencimento = Dia(2025, 3, 10);
  absl::StatusOr<std::string> cb = MontaCodigoBarras(*Caixa(), BenefCaixa(), t);
  ASSERT_TRUE(cb.ok()) << cb.status();
  EXPECT_EQ(cb->substr(0, 3), "104");
  // The first 19 digits hold bank, currency, check digit, due-date factor and amount; the bank's
  // 25-digit free field fills the rest of the 44.
  EXPECT_EQ(cb->substr(19), "1234560000100040000001230");
  absl::StatusOr<std::string> linha = LinhaDigitavel(*cb);
  ASSERT_TRUE(linha.ok());
  // The due-date factor has four digits and repeats after 9000 days, so one factor fits several
  // dates. Passing a fixed moment also keeps the test independent of the clock.
  absl::StatusOr<LeituraBoleto> lido = LeLinhaDigitavel(
      *linha, absl::FromCivil(absl::CivilDay(2025, 3, 1), teste::Fortaleza()), teste::Fortaleza());
  ASSERT_TRUE(lido.ok()) << lido.status();
  EXPECT_EQ(lido->CodigoBarras, *cb);
  EXPECT_EQ(lido->Banco, 104);
  EXPECT_DOUBLE_EQ(lido->Valor, 10.5);
}

TEST(BoletoCaixa, RemessaGolden) {
  for (Layout l : {Layout::kCnab240, Layout::kCnab400}) {
    SCOPED_TRACE(static_cast<int>(l));
    absl::StatusOr<Linhas> r = Caixa()->Remessa(BenefCaixa(), TitulosCaixa(), Params(l));
    ASSERT_TRUE(r.ok()) << r.status();
    // The whole file is compared, so a change to BenefCaixa, TitulosCaixa or Params needs matching
    // changes in the .rem files and in the JSON inputs that the Programa test uses.
    EXPECT_EQ(teste::ComCrLf(*r),
              teste::Testdata(l == Layout::kCnab400 ? "caixa400.rem" : "caixa240.rem"));
  }
  // Any layout but 400 is CNAB 240.
  for (int l : {0, 500}) {
    EXPECT_EQ(teste::ComCrLf(
                  *Caixa()->Remessa(BenefCaixa(), TitulosCaixa(), Params(static_cast<Layout>(l)))),
              teste::Testdata("caixa240.rem"));
  }
}

TEST(BoletoCaixa, Remessa240Campos) {
  const Linhas l = *Caixa()->Remessa(BenefCaixa(), TitulosCaixa(), Params(Layout::kCnab240));
  // The order is file header 0, batch header 1, the first title at 2 to 5, the second at 6 to 8,
  // batch trailer 9 and file trailer 10. The indexes below depend on it.
  ASSERT_EQ(l.size(), 11u);
  // One title with instructions is P, Q, R and S; the next one P, Q, R.
  EXPECT_EQ(Pos(l[5], 14, 1), "S");
  // Record numbers run on through the batch and do not restart with a title: after four segments
  // the next P is 00005.
  EXPECT_EQ(Pos(l[6], 9, 6), "00005P");
  EXPECT_EQ(Pos(l[4], 100, 40), PadRight("Nao receber apos o vencimento", 40));
  EXPECT_EQ(Pos(l[5], 19, 200), PadRight("Linha tres", 200));
  // Alteração de valor is 47 in every segment of the title.
  for (int i : {6, 7, 8}) EXPECT_EQ(Pos(l[i], 16, 2), "47");
  // Trailers: 9 records and 2 titles worth 1284.56; 11 records in the file.
  EXPECT_EQ(Pos(l[9], 18, 29), "00000900000200000000000128456");
  EXPECT_EQ(Pos(l[10], 18, 12), "000001000011");

  // Sends one title alone, so its P segment is at index 2, right after the two headers.
  auto segmento_p = [](Titulo t) {
    Linhas r = *Caixa()->Remessa(BenefCaixa(), {t}, Params(Layout::kCnab240));
    return r[2];
  };
  Titulo t = TitulosCaixa()[0];
  // Interest of 2.5% a month is code 2 and the rate; none is 3 and zeros.
  EXPECT_EQ(Pos(segmento_p(t), 118, 24), "216032025000000000000250");
  t.Juros.Valor = 0;
  EXPECT_EQ(Pos(segmento_p(t), 118, 24), "3" + Zeros(23));
  // Protest and write-off.
  struct Caso {
    int protesto, baixa;
    std::string campos;
  };
  // The seven characters are protest code, two digits of days, write-off code and three digits of
  // days. So 5 and 30 give 1, 05, 1, 030; with no write-off days the second code is 1 without a
  // protest and 2 with one.
  for (const Caso& c : {Caso{0, 0, "3001000"}, Caso{5, 0, "1052000"}, Caso{5, 30, "1051030"}}) {
    t.Protesto.Dias = c.protesto;
    t.DiasBaixa = c.baixa;
    EXPECT_EQ(Pos(segmento_p(t), 221, 7), c.campos) << c.protesto << " " << c.baixa;
  }

  // Refusals: an unknown occurrence, a wallet, a negative amount.
  Titulo ruim = TitulosCaixa()[0];
  ruim.Ocorrencia = 12;
  EXPECT_EQ(Caixa()->Remessa(BenefCaixa(), {ruim}, Params(Layout::kCnab240)).status().message(),
            "título 1: instrução 12 não é aceita neste banco no layout CNAB 240");
  ruim = TitulosCaixa()[0];
  ruim.Carteira = "XX";
  EXPECT_EQ(Caixa()->Remessa(BenefCaixa(), {ruim}, Params(Layout::kCnab240)).status().message(),
            "título 1: carteira \"XX\" inválida: utilize RG (registrada) ou SR (sem registro)");
  ruim = TitulosCaixa()[1];
  ruim.ValorIOF = -1;
  // The bad title is second in the list, and the message counts titles from 1.
  EXPECT_EQ(Caixa()
                ->Remessa(BenefCaixa(), {TitulosCaixa()[0], ruim}, Params(Layout::kCnab240))
                .status()
                .message(),
            "título 2: ValorIOF não pode ser negativo");
  ruim = TitulosCaixa()[0];
  ruim.Protesto.Dias = 100;
  // Nothing cuts a number that is too wide: 100 days in a two-digit field makes the line one
  // character longer, and the length check turns that into an error.
  EXPECT_EQ(Caixa()->Remessa(BenefCaixa(), {ruim}, Params(Layout::kCnab240)).status().message(),
            "título 1: segmento com 241 posições, esperado 240");
  // Headers are measured too: a remittance number of seven digits.
  RemessaParams longa = Params(Layout::kCnab240);
  longa.NumeroRemessa = 1000000;
  EXPECT_EQ(Caixa()->Remessa(BenefCaixa(), TitulosCaixa(), longa).status().message(),
            "linha 1 com 241 posições, esperado 240");
  Beneficiario codigo = BenefCaixa();
  codigo.CodigoBeneficiario = "1234567";
  // The code belongs to the beneficiary, so this message has no title prefix.
  EXPECT_EQ(Caixa()->Remessa(codigo, TitulosCaixa(), Params(Layout::kCnab240)).status().message(),
            "código do beneficiário \"1234567\" inválido: até 6 dígitos");

  // The bank reads bytes: accents go with or without RemoverAcentos.
  RemessaParams sem = Params(Layout::kCnab240);
  sem.RemoverAcentos = true;
  EXPECT_EQ(Pos((*Caixa()->Remessa(BenefCaixa(), TitulosCaixa(), sem))[3], 34, 13),
            "Jose da Silva");
  // size() counts bytes, so 240 shows that no accented letter of two bytes is left in the line.
  EXPECT_EQ(l[3].size(), 240u);
  EXPECT_EQ(Pos(l[3], 34, 13), "Jose da Silva");
}

TEST(BoletoCaixa, Remessa400Campos) {
  const Linhas l = *Caixa()->Remessa(BenefCaixa(), TitulosCaixa(), Params(Layout::kCnab400));
  // The lines are header, detail and message record of the first title, detail of the second, and
  // trailer. Unlike CNAB 240, this layout writes text in capitals.
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(Pos(l[2], 143, 40), PadRight("NAO RECEBER APOS O VENCIMENTO", 40));
  EXPECT_EQ(Pos(l[2], 223, 160), PadRight("LINHA TRES", 160));
  EXPECT_EQ(Pos(l[1], 235, 13), "JOSE DA SILVA");
  EXPECT_EQ(Pos(l[4], 395, 6), "000005");

  // Gives the detail line of a single title or, when Remessa refuses it, the error text, so one
  // helper serves both kinds of check. The message is copied because r ends with the call.
  auto detalhe = [](const Beneficiario& b, Titulo t) {
    absl::StatusOr<Linhas> r = Caixa()->Remessa(b, {t}, Params(Layout::kCnab400));
    return r.ok() ? (*r)[1] : std::string(r.status().message());
  };
  Titulo t = TitulosCaixa()[0];
  // The bank numbers the registered slips it prints.
  Beneficiario banco = BenefCaixa();
  banco.BancoEmite = true;
  // The 17 characters are modality 11 and 15 zeros: the title's own 12345 is not sent when the
  // bank does the numbering.
  EXPECT_EQ(Pos(detalhe(banco, t), 57, 17), "11" + Zeros(15));
  EXPECT_EQ(Pos(detalhe(banco, t), 28, 2), "11");
  EXPECT_EQ(Pos(detalhe(BenefCaixa(), t), 57, 17), "14000000000012345");
  // Protesto exists in CNAB 240 only.
  t.Ocorrencia = 7;
  EXPECT_EQ(detalhe(BenefCaixa(), t),
            "título 1: protesto não é aceita neste banco no layout CNAB 400");
  // Ocorrencia is a code common to the layouts and is translated for each one: 7 becomes 09 here,
  // just as 10 becomes 47, and a layout without a translation refuses the title.
  EXPECT_EQ(Pos((*Caixa()->Remessa(BenefCaixa(), {t}, Params(Layout::kCnab240)))[2], 16, 2), "09");
  t = TitulosCaixa()[0];
  // A discount without a date, and none.
  t.Desconto = teste::Um<Desconto>(1, 10);
  std::string d = detalhe(BenefCaixa(), t);
  // Position 84 has the discount code and 174 a six-digit date followed by 13 digits of cents. A
  // discount without a date sends 777777 as the date; without a discount all of it is zero.
  EXPECT_EQ(Pos(d, 84, 1) + Pos(d, 174, 19), "1777777" + Centavos(13, 10));
  t.Desconto = Desconto();
  d = detalhe(BenefCaixa(), t);
  EXPECT_EQ(Pos(d, 84, 1) + Pos(d, 174, 19), "0" + Zeros(19));
  // A fine of 2% on 150.00 is 3.00; without its date it takes the interest's.
  t.Valor = 150;
  t.Multa = teste::Um<Multa>(1, 2);
  d = detalhe(BenefCaixa(), t);
  // The date comes from Juros, 16 March 2025, and ten digits of cents follow: 2% of 150.00 is
  // 3.00, written 0000000300.
  EXPECT_EQ(Pos(d, 352, 16), "160325" + Zeros(7) + "300");
  // Protest and write-off terms.
  t.Protesto.Dias = 0;
  t.DiasBaixa = 0;
  d = detalhe(BenefCaixa(), t);
  // Position 157 has the instruction and 392 its days. With both terms at zero they are 02 and 99;
  // a protest after 10 days gives 01 and 10.
  EXPECT_EQ(Pos(d, 157, 2) + Pos(d, 392, 2), "0299");
  t.Protesto.Dias = 10;
  d = detalhe(BenefCaixa(), t);
  EXPECT_EQ(Pos(d, 157, 2) + Pos(d, 392, 2), "0110");
  // Document kinds of this bank.
  for (auto [especie, codigo] : {std::pair{"dm", "01"}, {"DMI", "00"}, {"LC", "06"}}) {
    t.EspecieDoc = especie;
    EXPECT_EQ(Pos(detalhe(BenefCaixa(), t), 148, 2), codigo) << especie;
  }
  // Lengths: an agency of one digit, a remittance number of six digits.
  Beneficiario curta = BenefCaixa();
  curta.Agencia = "0";
  // The agency is not padded: "0" fills one of four positions and leaves the record three short.
  EXPECT_EQ(detalhe(curta, TitulosCaixa()[0]), "título 1: registro com 397 posições, esperado 400");
  RemessaParams longa = Params(Layout::kCnab400);
  longa.NumeroRemessa = 100000;
  // The remittance number has five digits in this layout, against six in CNAB 240, so 100000 is
  // already one too wide.
  EXPECT_EQ(Caixa()->Remessa(BenefCaixa(), TitulosCaixa(), longa).status().message(),
            "linha 1 com 401 posições, esperado 400");
  Titulo negativo = TitulosCaixa()[0];
  negativo.DiasBaixa = -1;
  EXPECT_EQ(detalhe(BenefCaixa(), negativo), "título 1: DiasBaixa não pode ser negativo");
}

TEST(BoletoCaixa, Retorno240) {
  absl::StatusOr<Retorno> r = Caixa()->LerRetorno(DividirLinhas(teste::Testdata("caixa240.ret")));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->Layout, Layout::kCnab240);
  EXPECT_EQ(r->Banco, 104);
  EXPECT_EQ(r->NumeroArquivo, 9);
  EXPECT_EQ(r->DataArquivo.Dia(), absl::CivilDay(2025, 3, 6));
  EXPECT_EQ(r->Beneficiario.Nome, "MERCADO BOM PRECO");
  EXPECT_EQ(r->Beneficiario.CodigoBeneficiario, "123456");
  EXPECT_EQ(r->Beneficiario.Conta, "0000012345");
  EXPECT_EQ(r->Beneficiario.ContaDigito, "6");
  ASSERT_EQ(r->Titulos.size(), 3u);
  const TituloRetorno& a = r->Titulos[0];
  EXPECT_EQ(a.Ocorrencia, kLiquidado);
  // Settlement is 06 in this layout and 21 in CNAB 400. Both give kLiquidado, while the
  // description keeps the code used in the file.
  EXPECT_EQ(a.DescricaoOcorrencia, "06-Liquidação");
  EXPECT_EQ(a.Carteira, "RG");
  EXPECT_EQ(a.NossoNumero, "000000000012345");
  EXPECT_EQ(a.NumeroDocumento, "DOC-1");
  EXPECT_EQ(a.SeuNumero, "PED-1");
  EXPECT_DOUBLE_EQ(a.ValorTitulo, 1234.56);
  EXPECT_DOUBLE_EQ(a.ValorTarifa, 1.8);
  EXPECT_DOUBLE_EQ(a.ValorPago, 1234.66);
  EXPECT_DOUBLE_EQ(a.ValorJuros, 0.1);
  EXPECT_EQ(a.BancoLiquidacao, 104);
  EXPECT_EQ(a.AgenciaLiquidacao, "01234");
  EXPECT_EQ(a.Motivos, (std::vector<Motivo>{{"03", "03-Agências CAIXA"}}));
  EXPECT_EQ(a.DataCredito.Dia(), absl::CivilDay(2025, 3, 8));
  const TituloRetorno& b = r->Titulos[1];
  EXPECT_EQ(b.Ocorrencia, kDebitoTarifas);
  EXPECT_EQ(b.Carteira, "SR");
  EXPECT_EQ(b.BancoLiquidacao, 237);
  // Segment T gives no reason for 28; every W line gives one.
  EXPECT_EQ(b.Motivos, (std::vector<Motivo>{{"05", "05-Tarifa de Outras Instruções"},
                                            {"99", "99 - Outros Motivos"}}));
  const TituloRetorno& c = r->Titulos[2];
  EXPECT_EQ(c.Ocorrencia, kOutra);
  EXPECT_EQ(c.DescricaoOcorrencia, "");
  EXPECT_EQ(c.CodigoOcorrencia, "10");
  EXPECT_EQ(c.Carteira, "");
  EXPECT_TRUE(c.Motivos.empty());

  // Layout 047 gave the code six digits and its digit.
  Linhas l = DividirLinhas(teste::Testdata("caixa240.ret"));
  l[0].replace(58, 7, "1234567");
  l[0].replace(163, 3, "047");
  r = Caixa()->LerRetorno(l);
  // Code and account are read from overlapping positions, so one replacement changes both: 1234567
  // is the whole code, and also account 123456 with digit 7.
  EXPECT_EQ(r->Beneficiario.CodigoBeneficiario, "1234567");
  EXPECT_EQ(r->Beneficiario.Conta, "0000123456");
  EXPECT_EQ(r->Beneficiario.ContaDigito, "7");
  // A modality of no wallet fails the whole file with the bare error.
  l = DividirLinhas(teste::Testdata("caixa240.ret"));
  l[4].replace(39, 2, "12");
  EXPECT_EQ(Caixa()->LerRetorno(l).status().message(),
            "modalidade \"12\" inválida para as carteiras RG ou SR");
  // Another bank's file.
  l = DividirLinhas(teste::Testdata("caixa240.ret"));
  l[0].replace(0, 3, "237");
  EXPECT_EQ(Caixa()->LerRetorno(l).status().message(),
            "o arquivo não é um retorno do CAIXA ECONOMICA FEDERAL");
}

TEST(BoletoCaixa, Retorno400) {
  absl::StatusOr<Retorno> r = Caixa()->LerRetorno(DividirLinhas(teste::Testdata("caixa400.ret")));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->Layout, Layout::kCnab400);
  EXPECT_EQ(r->Banco, 104);
  EXPECT_EQ(r->NumeroArquivo, 42);
  EXPECT_EQ(r->DataArquivo.Dia(), absl::CivilDay(2025, 3, 5));
  EXPECT_EQ(r->Beneficiario.Nome, "MERCADO BOM PRECO");
  EXPECT_EQ(r->Beneficiario.Agencia, "01234");
  EXPECT_EQ(r->Beneficiario.CodigoBeneficiario, "123456");
  // The 9 in the middle is skipped, the last line never read.
  ASSERT_EQ(r->Titulos.size(), 3u);
  const TituloRetorno& a = r->Titulos[0];
  EXPECT_EQ(a.Ocorrencia, kLiquidado);
  EXPECT_EQ(a.DescricaoOcorrencia, "21-Liquidação");
  EXPECT_TRUE(a.Motivos.empty());
  EXPECT_EQ(a.Carteira, "RG");
  EXPECT_EQ(a.NossoNumero, "000000000012345");
  EXPECT_EQ(a.SeuNumero, "PED-1");
  EXPECT_EQ(a.NumeroDocumento, "DOC-1");
  EXPECT_EQ(a.DataOcorrencia.Dia(), absl::CivilDay(2025, 3, 7));
  EXPECT_EQ(a.Vencimento.Dia(), absl::CivilDay(2025, 3, 15));
  EXPECT_DOUBLE_EQ(a.ValorTitulo, 1234.56);
  EXPECT_DOUBLE_EQ(a.ValorTarifa, 1.8);
  EXPECT_DOUBLE_EQ(a.ValorPago, 1234.66);
  EXPECT_DOUBLE_EQ(a.ValorJuros, 0.1);
  EXPECT_EQ(a.DataCredito.Dia(), absl::CivilDay(2025, 3, 8));
  EXPECT_EQ(a.BancoLiquidacao, 0);
  const TituloRetorno& b = r->Titulos[1];
  EXPECT_EQ(b.Ocorrencia, kRegistroRecusado);
  EXPECT_TRUE(Rejeitado(b.Ocorrencia));
  EXPECT_EQ(b.Carteira, "SR");
  EXPECT_EQ(b.Motivos, (std::vector<Motivo>{{"26", "Data de vencimento inválida"}}));
  EXPECT_FALSE(b.DataCredito.Definida());
  EXPECT_EQ(r->Titulos[2].Ocorrencia, kOutra);
  EXPECT_EQ(r->Titulos[2].DescricaoOcorrencia, "");
  EXPECT_EQ(r->Titulos[2].Carteira, "RG");

  Linhas l = DividirLinhas(teste::Testdata("caixa400.ret"));
  l[2].replace(56, 2, "12");
  EXPECT_EQ(Caixa()->LerRetorno(l).status().message(),
            "linha 3: modalidade \"12\" inválida para as carteiras RG ou SR");
  l = DividirLinhas(teste::Testdata("caixa400.ret"));
  // This leaves the header and one detail, which is now the last line and so is not read as a
  // title.
  l.resize(2);
  EXPECT_EQ(Caixa()->LerRetorno(l).status().message(), "arquivo de retorno vazio");
  l = DividirLinhas(teste::Testdata("caixa400.ret"));
  // The bank's number is at offset 76 of this header, not at the start of the line as in CNAB 240.
  l[0].replace(76, 3, "341");
  EXPECT_EQ(Caixa()->LerRetorno(l).status().message(),
            "o arquivo não é um retorno do CAIXA ECONOMICA FEDERAL");
}

TEST(BoletoCaixa, Tabelas) {
  // Patches the first title's T segment, with the occurrence at offset 15 and the reason at 213.
  // Both strings must be two characters long, or the fields after them would move.
  auto titulo240 = [](const std::string& oc, const std::string& motivo) {
    Linhas l = DividirLinhas(teste::Testdata("caixa240.ret"));
    l[2].replace(15, 2, oc);
    l[2].replace(213, 2, motivo);
    return Caixa()->LerRetorno(l)->Titulos[0];
  };
  struct Caso {
    std::string oc;
    std::string_view tipo;
    std::string descricao;
  };
  for (const Caso& c :
       {Caso{"17", kLiquidadoAposBaixa, ""}, Caso{"10", kOutra, ""},
        Caso{"01", kOutra, "01-Solicitação de Impressão de Títulos Confirmada"},
        Caso{"53", kOutra, "53-Título DDA Recusado pela CIP"},
        Caso{"04", kTransferenciaCarteira, "04-Transferência de Carteira/Entrada"},
        Caso{"46", kLiquidado, "46-Liquidação On-line"},
        Caso{"40", kRegistroRecusado, "40-Entrada de Título via Banco de Sacado Rejeitada"}}) {
    const TituloRetorno t = titulo240(c.oc, "00");
    EXPECT_EQ(t.Ocorrencia, c.tipo) << c.oc;
    EXPECT_EQ(t.DescricaoOcorrencia, c.descricao) << c.oc;
  }
  EXPECT_FALSE(Liquidado(kTransferenciaCarteira) || Baixado(kTransferenciaCarteira) ||
               Rejeitado(kTransferenciaCarteira));
  struct Motivos {
    std::string oc, motivo, texto;
  };
  // The occurrence decides which table explains a reason: 99 has its own text under 30. A reason
  // missing from the table, such as 01 under 09, gets the generic text with spaces around the
  // dash, and "5 " is padded to 05 before the search.
  for (const Motivos& m :
       {Motivos{"03", "60",
                "60-Movimento para Título Não Cadastrado. Erro genérico para as "
                "situações: \"Cedente não cadastrado\" ou \"Agência Cedente não "
                "cadastrada ou desativada\""},
        Motivos{"30", "99", "99-Código de DDD inválido"}, Motivos{"17", "14", "14-Protestado"},
        Motivos{"09", "01", "01 - Outros Motivos"},
        Motivos{"02", "5 ", "05-Código do Movimento Inválido"}}) {
    const TituloRetorno t = titulo240(m.oc, m.motivo);
    ASSERT_EQ(t.Motivos.size(), 1u) << m.oc;
    EXPECT_EQ(t.Motivos[0].Descricao, m.texto) << m.oc;
  }
  // Segment W reasons of the tariff table.
  Linhas l = DividirLinhas(teste::Testdata("caixa240.ret"));
  l[5].replace(28, 2, "45");
  EXPECT_EQ(Caixa()->LerRetorno(l)->Titulos[1].Motivos[0].Descricao,
            "45-Emissão de 2ª via de Bloqueto Cobrança Registrada");

  // The CNAB 400 counterpart patches the first detail: occurrence at offset 108, reason at 79,
  // again two characters each.
  auto titulo400 = [](const std::string& oc, const std::string& motivo) {
    Linhas l = DividirLinhas(teste::Testdata("caixa400.ret"));
    l[1].replace(108, 2, oc);
    l[1].replace(79, 2, motivo);
    return Caixa()->LerRetorno(l)->Titulos[0];
  };
  for (const std::string m : {"56", "59"}) {
    EXPECT_EQ(titulo400("99", m).Motivos[0].Descricao,
              "Identificacao inválida da empresa na CAIXA");
  }
  EXPECT_EQ(titulo400("99", "72").Motivos[0].Descricao, "72 - Outros Motivos");
  // Reason 00 means that none was given, so no entry is made, unlike the unknown 72, which gets
  // the generic text.
  EXPECT_TRUE(titulo400("99", "00").Motivos.empty());
  EXPECT_EQ(titulo400("22", "00").Ocorrencia, kLiquidadoEmCartorio);
  EXPECT_EQ(titulo400("25", "00").Ocorrencia, kBaixadoPorProtesto);
  EXPECT_EQ(titulo400("15", "00").Ocorrencia, kOutra);
  EXPECT_EQ(titulo400("20", "00").DescricaoOcorrencia, "20-Em Ser");
}

TEST(BoletoCaixa, Programa) {
  teste::Saida s = teste::Boleto(
      {"titulo", "104"},
      R"({"Beneficiario":{"Nome":"X","Agencia":"1234","Conta":"1","Carteira":"RG","CodigoBeneficiario":"123456"},)"
      R"("Titulo":{"NossoNumero":"123","Valor":10.5,"Vencimento":"2025-03-10"}})");
  ASSERT_EQ(s.codigo, 0) << s.err;
  EXPECT_NE(s.out.find(R"("NossoNumeroImpressao":"14000000000000123-1")"), std::string::npos)
      << s.out;
  EXPECT_NE(s.out.find(R"("CampoLivre":"1234560000100040000001230")"), std::string::npos) << s.out;
  // Its typed line reads back through the program.
  const size_t k = s.out.find(R"("LinhaDigitavel":")");
  ASSERT_NE(k, std::string::npos) << s.out;
  // The marker is 18 characters long, and the typed line is 47 digits with three dots and four
  // spaces, 54 in all.
  const std::string linha = s.out.substr(k + 18, 54);
  teste::Saida lida = teste::Boleto({"linha", linha, "--agora", "2025-03-01T10:00:00-03:00"});
  ASSERT_EQ(lida.codigo, 0) << lida.err;
  EXPECT_NE(lida.out.find(R"("Banco":104,"Valor":10.5,"Vencimento":"2025-03-10")"),
            std::string::npos)
      << lida.out;
  // The closing quote in the pattern makes sure that the free field ends the printed value.
  EXPECT_NE(lida.out.find("1234560000100040000001230\""), std::string::npos) << lida.out;
  for (const char* nome : {"caixa240", "caixa400"}) {
    s = teste::Boleto({"remessa", "104"}, teste::Testdata(absl::StrCat(nome, ".json")));
    ASSERT_EQ(s.codigo, 0) << s.err;
    EXPECT_EQ(s.out, teste::Testdata(absl::StrCat(nome, ".rem"))) << nome;
  }
  s = teste::Boleto({"retorno", "104"}, teste::Testdata("caixa240.ret"));
  ASSERT_EQ(s.codigo, 0) << s.err;
  EXPECT_NE(s.out.find(R"({"Codigo":"05","Descricao":"05-Tarifa de Outras Instruções"})"),
            std::string::npos)
      << s.out;
  s = teste::Boleto({"info", "104"});
  // The whole output is compared, including field order and the final newline, so a new field in
  // this command needs a change here.
  EXPECT_EQ(
      s.out,
      R"({"Codigo":104,"Digito":"0","Nome":"CAIXA ECONOMICA FEDERAL","TamNossoNumero":15,"TamAgencia":5,)"
      R"("TamConta":10,"TamCarteira":2,"VersaoLayoutArquivo":50,"VersaoLayoutLote":30,"Densidade":"00000",)"
      R"("CodParametroMovimento":"","Layouts":[240,400]})"
      "\n");
}

}  // namespace
}  // namespace dv::boleto
