/*
 * Tests the rules for bank 237, from the check digit of the bank number up to the command-line
 * program. Fixture functions build one beneficiary and two titles, and the 400 titles are the 240
 * titles with some fields changed, so an edit to the shared titles can move both remittance golden
 * files and the JSON runs compared with them. Remittance tests compare whole outputs, then single
 * columns and refusals; return tests parse a stored file and check its fields. Fixtures are
 * returned by value, so a test can alter its own copy. Campo counts columns from 1, while
 * std::string::replace counts from 0.
 */
#include <gtest/gtest.h>

#include "boleto/banco.h"
#include "boleto/digitos.h"
#include "boleto/retorno.h"
#include "boleto/testing/boleto_testing.h"
#include "boleto/texto.h"

namespace dv::boleto {
namespace {

using teste::Dia;

// Needs 237 to be a known code, since the result is dereferenced at once. The caller owns the
// returned bank, which in these tests lives only until the end of the statement that asked for it.
std::unique_ptr<Banco> Bradesco() { return *BancoPorCodigo(237); }

// The wallet has one digit and the CNPJ keeps its punctuation, so the tests also cover how raw
// input is brought into shape: "9" must come out as "09" in the free field. AgenciaDigito is left
// unset.
Beneficiario BenefBradesco() {
  Beneficiario b;
  b.Nome = "Mercado Bom Preço";
  b.CpfCnpj = "12.345.678/0001-95";
  b.Agencia = "1234";
  b.Conta = "1234567";
  b.ContaDigito = "8";
  b.Carteira = "9";
  b.CodigoBeneficiario = "4567890";
  return b;
}

Pagador Pagador1() {
  return teste::UmPagador("José da Silva", "123.456.789-09", "Rua A", "10", "Apto 2", "Centro",
                          "Fortaleza", "CE", "60000-000");
}

// The lowercase state and the five-digit postal code are passed as they stand, so the golden files
// also hold how Remessa writes them.
Avalista Avalista1() {
  return teste::UmAvalista("Carlos Pereira", "111.222.333-44", "Rua C", "5", "Bairro D", "Caucaia",
                           "ce", "12345");
}

TEST(BoletoBradesco, NumeracaoECampoLivre) {
  const Beneficiario b = BenefBradesco();
  Titulo t;
  t.NossoNumero = "12345";
  // The title has no wallet of its own here, so the beneficiary's "9" is used as 09. With weights
  // 2 to 7 from the right over 0900000012345 the sum is 113, the remainder by 11 is 3, and 11 - 3
  // = 8.
  EXPECT_EQ(Bradesco()->DigitoNossoNumero(b, t), "8");
  EXPECT_EQ(Bradesco()->NossoNumeroImpressao(b, t), "09/00000012345-8");
  // The 25 digits are agency 1234, wallet 09, number 00000012345, account 1234567 and a closing 0.
  EXPECT_EQ(*Bradesco()->CampoLivre(b, t), "1234090000001234512345670");
  // Remainder 1 is "P", remainder 0 is "0"; no number is eleven zeros. The
  // bank's worked example: wallet 19, number 00000000002, digit 8.
  struct Caso {
    std::string carteira, nosso, digito;
  };
  // The same weights explain each row: 1900000000002 sums to 69, remainder 3, digit 8; wallet 09
  // with number 2 sums to 67, remainder 1; with 7 to 77, remainder 0; with no number to 63,
  // remainder 8, digit 3.
  for (const Caso& c : {Caso{"19", "00000000002", "8"}, Caso{"09", "2", "P"}, Caso{"09", "7", "0"},
                        Caso{"09", "", "3"}}) {
    SCOPED_TRACE(c.nosso);
    t.NossoNumero = c.nosso;
    t.Carteira = c.carteira;
    EXPECT_EQ(Bradesco()->DigitoNossoNumero(b, t), c.digito);
  }
  // The title keeps wallet "09" from the last row of the loop, and the checks below rely on it
  // until the wallet is set again.
  t.NossoNumero = "";
  EXPECT_EQ(Bradesco()->NossoNumeroImpressao(b, t), "09/00000000000-3");
  // A longer account keeps its last seven digits; agency 12345 its first four.
  Beneficiario longa = b;
  longa.Conta = "987654321";
  longa.Agencia = "12345";
  EXPECT_EQ(*Bradesco()->CampoLivre(longa, t), "1234090000000000076543210");
  // Unlike the free field, the printed form pads the account to seven digits but does not cut a
  // longer account or agency. An empty agency digit still leaves its hyphen.
  EXPECT_EQ(Bradesco()->AgenciaCodigoBeneficiario(longa), "12345-/987654321-8");
  Beneficiario impresso = b;
  impresso.AgenciaDigito = "";
  impresso.Conta = "12345";
  impresso.ContaDigito = "6";
  EXPECT_EQ(Bradesco()->AgenciaCodigoBeneficiario(impresso), "1234-/0012345-6");
  // Twelve digits: the free field fails, the digit is empty.
  t.NossoNumero = "123456789012";
  EXPECT_EQ(Bradesco()->CampoLivre(b, t).status().message(), "tamanho máximo do nosso número é 11");
  EXPECT_EQ(Bradesco()->DigitoNossoNumero(b, t), "");
  EXPECT_EQ(Bradesco()->NossoNumeroImpressao(b, t), "09/-");
  // A wallet that is not two digits gives no barcode.
  t.NossoNumero = "1";
  // The title's wallet goes into the field at its own length: "0" gives 4 + 1 + 11 + 7 + 1 = 24
  // digits and "123" gives 26. Neither is 25, so the call returns an error that quotes the field.
  t.Carteira = "0";
  EXPECT_EQ(Bradesco()->CampoLivre(b, t).status().message(),
            "campo livre inválido: \"123400000000000112345670\"");
  t.Carteira = "123";
  EXPECT_EQ(Bradesco()->CampoLivre(b, t).status().message(),
            "campo livre inválido: \"12341230000000000112345670\"");
}

// The first title is full, with interest, discount, fine, protest and guarantor; the second leaves
// these and NossoNumero unset. Keep their order: tests change them by index, and error texts count
// them from 1.
std::vector<Titulo> Titulos240() {
  Titulo t1;
  t1.NossoNumero = "12345";
  t1.NumeroDocumento = "DOC-1";
  t1.Vencimento = Dia(2025, 3, 15);
  t1.DataDocumento = Dia(2025, 3, 1);
  t1.Valor = 1234.56;
  t1.EspecieDoc = "DM";
  t1.Pagador = Pagador1();
  t1.Avalista = Avalista1();
  t1.Juros = teste::Um<Juros>(4, 2, Dia(2025, 3, 16));
  t1.Desconto = teste::Um<Desconto>(2, 5, Dia(2025, 3, 10));
  t1.Multa = teste::Um<Multa>(2, 10);
  t1.Protesto = {.Tipo = 2, .Dias = 10};
  t1.DiasBaixa = 90;
  Titulo t2;
  t2.NumeroDocumento = "DOC-2";
  t2.SeuNumero = "SN-2";
  t2.Vencimento = Dia(2025, 4, 20);
  t2.Valor = 50;
  t2.EspecieDoc = "NP";
  t2.Ocorrencia = 8;
  t2.Pagador = teste::UmPagador("Empresa X", "11.222.333/0001-81", "Av. B");
  return {t1, t2};
}

TEST(BoletoBradesco, Remessa240Golden) {
  RemessaParams p;
  p.NumeroRemessa = 3;
  p.DataGeracao = teste::Momento(2025, 3, 1, 7, 5, 9);
  absl::StatusOr<Linhas> l = Bradesco()->Remessa(BenefBradesco(), Titulos240(), p);
  ASSERT_TRUE(l.ok()) << l.status();
  EXPECT_EQ(teste::ComCrLf(*l), teste::Testdata("bradesco240.rem"));
  // A layout value of zero must behave like the default, so the same golden file is expected
  // again.
  p.Layout = static_cast<Layout>(0);
  EXPECT_EQ(teste::ComCrLf(*Bradesco()->Remessa(BenefBradesco(), Titulos240(), p)),
            teste::Testdata("bradesco240.rem"));
}

TEST(BoletoBradesco, Remessa240Blocos) {
  RemessaParams p;
  p.DataGeracao = Dia(2025, 3, 1);
  std::vector<Titulo> t = Titulos240();
  t[0].Juros.Data = Data();
  t[0].Desconto = teste::Um<Desconto>(1, 0);
  t[0].Protesto = {.Tipo = 4, .Dias = 7};
  t[0].Multa.Tipo = 0;
  Linhas l = *Bradesco()->Remessa(BenefBradesco(), t, p);
  // The block is a code, a date and an amount in cents, 1 + 8 + 15 columns. Interest built with 4
  // and 2 comes out as code 1 and 200, with zeros for the date cleared above.
  EXPECT_EQ(Campo(l[2], 118, 24), "1" + Zeros(8) + "000000000000200");
  // A discount worth zero is written as no discount at all: its type 1 becomes 0 too.
  EXPECT_EQ(Campo(l[2], 142, 24), "0" + Zeros(8) + Zeros(15));
  // Protest type 4 with 7 days is written as code 3 followed by the days in two digits.
  EXPECT_EQ(Campo(l[2], 221, 3), "307");
  // Without a fine two segments; the next title starts at 3.
  EXPECT_EQ(Campo(l[4], 9, 6), "00003P");
  // Two header lines, two segments for each of the two titles, and two trailer lines. That is also
  // why the second title begins at index 4.
  EXPECT_EQ(l.size(), 8u);
}

TEST(BoletoBradesco, RemessaRecusas) {
  struct Caso {
    Layout layout;
    // Applied to fresh fixtures before the call, so each row holds a single departure from input
    // that is otherwise accepted.
    std::function<void(Beneficiario&, std::vector<Titulo>&)> muda;
    std::string erro;
  };
  // One bad title refuses the whole remittance. An occurrence is judged per layout: 10 is refused
  // here for CNAB 240, yet Titulos400 uses it in a remittance that succeeds. A number too wide for
  // its field is not cut: 100 protest days in a two-digit field stretch the segment to 241, and
  // the length check reports it.
  const Caso casos[] = {
      {Layout::kCnab240, [](Beneficiario& b, auto&) { b.Agencia = ""; },
       "agência do beneficiário é obrigatória"},
      {Layout::kCnab240, [](auto&, std::vector<Titulo>& t) { t[1].Ocorrencia = 10; },
       "título 2: alteração de valor não é aceita neste banco no layout CNAB 240"},
      {Layout::kCnab400, [](auto&, std::vector<Titulo>& t) { t[1].Ocorrencia = 5; },
       "título 2: concessão de desconto não é aceita neste banco no layout CNAB 400"},
      {Layout::kCnab400, [](auto&, std::vector<Titulo>& t) { t[0].Ocorrencia = 6; },
       "título 1: cancelamento de desconto não é aceita neste banco no layout CNAB 400"},
      {Layout::kCnab240, [](auto&, std::vector<Titulo>& t) { t[0].NossoNumero = "123456789012"; },
       "título 1: tamanho máximo do nosso número é 11"},
      {Layout::kCnab240, [](auto&, std::vector<Titulo>& t) { t[0].Protesto.Dias = 100; },
       "título 1: segmento com 241 posições, esperado 240"},
      {Layout::kCnab400,
       [](auto&, std::vector<Titulo>& t) { t[0].Multa = teste::Um<Multa>(1, 100); },
       "título 1: registro com 401 posições, esperado 400"},
      {Layout::kCnab400, [](auto&, std::vector<Titulo>& t) { t[1].Desconto.Valor = -1; },
       "título 2: Desconto.Valor não pode ser negativo"},
      {Layout::kCnab400, [](auto&, std::vector<Titulo>& t) { t[1].Protesto.Dias = -3; },
       "título 2: Protesto.Dias não pode ser negativo"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.erro);
    Beneficiario b = BenefBradesco();
    std::vector<Titulo> t = Titulos240();
    c.muda(b, t);
    RemessaParams p;
    p.Layout = c.layout;
    p.DataGeracao = Dia(2025, 3, 1);
    EXPECT_EQ(Bradesco()->Remessa(b, t, p).status().message(), c.erro);
  }
}

// Starts from the 240 titles, so whatever is not reassigned here, such as payer, guarantor, dates
// and amounts, is shared with them. Three instruction lines are enough to need a type 2 record,
// since a single line fits in the message.
std::vector<Titulo> Titulos400() {
  std::vector<Titulo> t = Titulos240();
  t[0].SeuNumero = "PED-1";
  t[0].Juros = teste::Um<Juros>(2, 3);
  t[0].Multa = teste::Um<Multa>(1, 2);
  t[0].Protesto = {.Tipo = 1, .Dias = 5};
  t[0].DiasBaixa = 0;
  t[0].Instrucoes = {"linha um", "linha dois", "linha três"};
  t[1].SeuNumero = "";
  t[1].EspecieDoc = "XYZ";
  t[1].Ocorrencia = 10;
  t[1].InstrucaoCodigo1 = "1";
  return t;
}

// Remessa400Campos depends on RemoverAcentos: it expects "lotérica" to come out as "LOTERICA".
RemessaParams ParamsBradesco400() {
  RemessaParams p;
  p.Layout = Layout::kCnab400;
  p.NumeroRemessa = 3;
  p.DataGeracao = Dia(2025, 3, 1);
  p.RemoverAcentos = true;
  return p;
}

TEST(BoletoBradesco, Remessa400Golden) {
  absl::StatusOr<Linhas> l =
      Bradesco()->Remessa(BenefBradesco(), Titulos400(), ParamsBradesco400());
  ASSERT_TRUE(l.ok()) << l.status();
  EXPECT_EQ(teste::ComCrLf(*l), teste::Testdata("bradesco400.rem"));
}

TEST(BoletoBradesco, Remessa400Campos) {
  struct Caso {
    int protesto, baixa, ocorrencia;
    std::string i1, i2, instrucoes;
  };
  // Columns 157 to 160 hold two pairs. Five protest days give 06 and 05; an explicit first code
  // replaces the 06 but keeps the days. Occurrence 11 gives 9999 whatever the write-off days. With
  // 30 write-off days the last pair is 30 even though a second instruction is set. A one-digit
  // code is padded, and with no days the last pair is 00.
  for (const Caso& c : {Caso{5, 0, 0, "", "", "0605"}, Caso{5, 0, 0, "07", "", "0705"},
                        Caso{0, 30, 11, "", "", "9999"}, Caso{0, 30, 0, "", "18", "1830"},
                        Caso{0, 0, 0, "3", "", "0300"}}) {
    SCOPED_TRACE(c.instrucoes);
    std::vector<Titulo> t = Titulos400();
    t[0].Protesto.Dias = c.protesto;
    t[0].DiasBaixa = c.baixa;
    t[0].Ocorrencia = c.ocorrencia;
    t[0].InstrucaoCodigo1 = c.i1;
    t[0].InstrucaoCodigo2 = c.i2;
    Linhas l = *Bradesco()->Remessa(BenefBradesco(), t, ParamsBradesco400());
    EXPECT_EQ(Campo(l[1], 157, 4), c.instrucoes);
  }
  // The bank numbers it: twelve zeros; one instruction line and a guarantor
  // without document: no type 2, the line in the message, a type 7 record.
  Beneficiario b = BenefBradesco();
  b.BancoEmite = true;
  std::vector<Titulo> t = Titulos400();
  t[0].NossoNumero = "";
  t[0].Instrucoes = {"Pagar na lotérica"};
  t[0].Avalista->CpfCnpj = "";
  Linhas l = *Bradesco()->Remessa(b, t, ParamsBradesco400());
  // Header, first title, its type 7 record, second title and trailer. The assertion stops the test
  // before the indexing below if a record is absent.
  ASSERT_EQ(l.size(), 5u);
  // The check digit column is zero as well, not the 3 that DigitoNossoNumero gives for eleven
  // zeros in wallet 09.
  EXPECT_EQ(Campo(l[1], 71, 12), Zeros(12));
  EXPECT_EQ(Campo(l[1], 335, 60), PadRight("PAGAR NA LOTERICA", 60));
  EXPECT_EQ(Campo(l[2], 1, 1), "7");
  EXPECT_EQ(Campo(l[2], 395, 6), "000003");
  // Six lines: the second to the fifth in type 2, the sixth dropped.
  t = Titulos400();
  t[0].Instrucoes = {"1", "2", "3", "4", "5", "6"};
  l = *Bradesco()->Remessa(BenefBradesco(), t, ParamsBradesco400());
  // Four blocks of 80 columns fill 2 to 321. The first line is not among them.
  EXPECT_EQ(Campo(l[2], 2, 320),
            PadRight("2", 80) + PadRight("3", 80) + PadRight("4", 80) + PadRight("5", 80));
}

TEST(BoletoBradesco, Retorno240) {
  absl::StatusOr<Retorno> r =
      Bradesco()->LerRetorno(DividirLinhas(teste::Testdata("bradesco240.ret")));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->Layout, Layout::kCnab240);
  EXPECT_EQ(r->Banco, 237);
  EXPECT_EQ(r->NumeroArquivo, 9);
  EXPECT_EQ(r->DataArquivo.Dia(), absl::CivilDay(2025, 3, 6));
  EXPECT_EQ(r->Beneficiario.Nome, "MERCADO BOM PRECO");
  EXPECT_EQ(r->Beneficiario.CpfCnpj, "12345678000195");
  EXPECT_EQ(r->Beneficiario.Agencia, "1234");
  EXPECT_EQ(r->Beneficiario.AgenciaDigito, "0");
  EXPECT_EQ(r->Beneficiario.Conta, "1234567");
  EXPECT_EQ(r->Beneficiario.ContaDigito, "8");
  ASSERT_EQ(r->Titulos.size(), 3u);
  // This and the references below point into r, which must outlive them.
  const TituloRetorno& a = r->Titulos[0];
  EXPECT_EQ(a.Ocorrencia, kInstrucaoRejeitada);
  EXPECT_EQ(a.DescricaoOcorrencia, "26-Instrução Rejeitada");
  EXPECT_EQ(a.Carteira, "09");
  EXPECT_EQ(a.NossoNumero, "00000012345");
  EXPECT_EQ(a.NumeroDocumento, "DOC-1");
  EXPECT_DOUBLE_EQ(a.ValorTitulo, 1234.56);
  EXPECT_DOUBLE_EQ(a.ValorTarifa, 1.8);
  // The code is kept as read, "7", while the lookup treats it as 07.
  EXPECT_EQ(a.Motivos,
            (std::vector<Motivo>{{"04", "04-Código de ocorrência não permitido para a carteira"},
                                 {"7", "07-Agência/Conta/dígito inválidos"}}));
  EXPECT_EQ(a.DataOcorrencia.Dia(), absl::CivilDay(2025, 3, 7));
  EXPECT_FALSE(a.DataCredito.Definida());
  const TituloRetorno& b = r->Titulos[1];
  EXPECT_EQ(b.Ocorrencia, kBaixado);
  EXPECT_EQ(b.DescricaoOcorrencia, "15-Franco de Pagamento");
  // A blank reason field gives an empty list, not an entry with an empty code.
  EXPECT_TRUE(b.Motivos.empty());
  EXPECT_EQ(b.SeuNumero, "SN-2");
  const TituloRetorno& c = r->Titulos[2];
  EXPECT_EQ(c.Ocorrencia, kRegistroConfirmado);
  EXPECT_EQ(c.Motivos, (std::vector<Motivo>{{"A1", "A1 - Outros Motivos"},
                                            {"P1", "P1-Registrado com QR CODE PIX"}}));
  EXPECT_DOUBLE_EQ(c.ValorJuros, 0.1);
  EXPECT_DOUBLE_EQ(c.ValorPago, 50.1);
  EXPECT_EQ(c.DataCredito.Dia(), absl::CivilDay(2025, 3, 9));
}

TEST(BoletoBradesco, Retorno400) {
  absl::StatusOr<Retorno> r =
      Bradesco()->LerRetorno(DividirLinhas(teste::Testdata("bradesco400.ret")));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->Layout, Layout::kCnab400);
  EXPECT_EQ(r->NumeroArquivo, 42);
  EXPECT_EQ(r->DataArquivo.Dia(), absl::CivilDay(2025, 3, 5));
  // Kept with its leading zeros at the full 20 digits, so it does not compare equal to the
  // "4567890" of BenefBradesco.
  EXPECT_EQ(r->Beneficiario.CodigoBeneficiario, "00000000000004567890");
  EXPECT_EQ(r->Beneficiario.Agencia, "1234");
  EXPECT_EQ(r->Beneficiario.Conta, "1234567");
  EXPECT_EQ(r->Beneficiario.ContaDigito, "8");
  EXPECT_EQ(r->Beneficiario.CpfCnpj, "12345678000195");
  ASSERT_EQ(r->Titulos.size(), 5u);
  const TituloRetorno& a = r->Titulos[0];
  EXPECT_EQ(a.Ocorrencia, kLiquidado);
  EXPECT_EQ(a.DescricaoOcorrencia, "06-Liquidação Normal");
  EXPECT_EQ(a.NossoNumero, "00000012345");
  EXPECT_EQ(a.Carteira, "09");
  EXPECT_EQ(a.SeuNumero, "PED-1");
  // The text of a reason depends on the occurrence: 00 reads differently here, in the refused
  // title and in the one settled at a notary's office below.
  EXPECT_EQ(a.Motivos, (std::vector<Motivo>{{"00", "00-Titulo pago com dinheiro"}}));
  EXPECT_EQ(a.BancoLiquidacao, 237);
  EXPECT_EQ(a.AgenciaLiquidacao, "1234");
  // This is 0.10 above the 1234.56 of the first fixture title, the same amount as the interest
  // checked next.
  EXPECT_DOUBLE_EQ(a.ValorPago, 1234.66);
  EXPECT_DOUBLE_EQ(a.ValorJuros, 0.1);
  EXPECT_DOUBLE_EQ(a.ValorTarifa, 1.8);
  EXPECT_EQ(a.DataCredito.Dia(), absl::CivilDay(2025, 3, 8));
  EXPECT_EQ(a.Vencimento.Dia(), absl::CivilDay(2025, 3, 15));
  EXPECT_EQ(r->Titulos[1].Ocorrencia, kInstrucaoProtestoRecebida);
  EXPECT_EQ(r->Titulos[1].Motivos, (std::vector<Motivo>{{"A", "A - Aceito"}}));
  EXPECT_EQ(r->Titulos[2].Ocorrencia, kRegistroRecusado);
  EXPECT_EQ(r->Titulos[2].Motivos,
            (std::vector<Motivo>{{"00", "Sem Motivo"}, {"07", "Agencia\\Conta\\Digito invalido"}}));
  EXPECT_EQ(r->Titulos[3].Ocorrencia, kLiquidadoEmCartorio);
  EXPECT_EQ(r->Titulos[3].DescricaoOcorrencia, "15-Liquidação em Cartório");
  EXPECT_EQ(r->Titulos[3].Motivos, (std::vector<Motivo>{{"00", "00-Pago com dinheiro"}}));
  // An occurrence outside the table does not fail the parse: it becomes kOutra with an empty
  // description, and its reasons get the generic text.
  EXPECT_EQ(r->Titulos[4].Ocorrencia, kOutra);
  EXPECT_EQ(r->Titulos[4].DescricaoOcorrencia, "");
  EXPECT_EQ(r->Titulos[4].Motivos, (std::vector<Motivo>{{"12", "12 - Outros Motivos"}}));
}

TEST(BoletoBradesco, TabelasDeMotivos) {
  // Rewrites the first title's record in a fresh copy of the file and returns the text of its
  // first reason. The occurrence takes two characters and the reasons ten; padding to ten keeps
  // the line length and wipes the codes already stored there. The text is returned by value, so it
  // survives the parsed result.
  auto motivo = [](const std::string& oc, const std::string& m) {
    Linhas l = DividirLinhas(teste::Testdata("bradesco240.ret"));
    l[2].replace(15, 2, oc);
    l[2].replace(213, 10, PadRight(m, 10));
    return Bradesco()->LerRetorno(l)->Titulos[0].Motivos[0].Descricao;
  };
  EXPECT_EQ(motivo("26", "04"), "04-Código de ocorrência não permitido para a carteira");
  EXPECT_EQ(motivo("12", "P8"), "P8-Alteração não Permitida - QR CODE Pago ou Cancelado");
  // A code missing from the occurrence's own table falls back to the code plus "Outros Motivos",
  // even if another occurrence knows it: A1 has this text under 02, while P1 and P8 have their own
  // elsewhere.
  EXPECT_EQ(motivo("12", "01"), "01 - Outros Motivos");
  EXPECT_EQ(motivo("03", "7"), "Agencia\\Conta\\Digito invalido");
  EXPECT_EQ(motivo("02", "A1"), "A1 - Outros Motivos");
  EXPECT_EQ(motivo("27", "77"), "70-Transferencia para desconto nao permitido para a carteira");
  EXPECT_EQ(motivo("09", "10"), "10=Baixa comandada pelo cliente");
  EXPECT_EQ(motivo("28", "97"), "97-Tarifa Reg/Pagto – Net Empresa");
  EXPECT_EQ(motivo("99", "01"), "01 - Outros Motivos");
  Linhas l = DividirLinhas(teste::Testdata("bradesco240.ret"));
  l[2].replace(15, 2, "29");
  l[2].replace(213, 10, "78        ");
  EXPECT_EQ(Bradesco()->LerRetorno(l)->Titulos[0].Motivos[0].Descricao,
            "78-Pagador alega que faturamento e indevido");
  // The 240 and 400 tables answer the same code differently.
  EXPECT_EQ(Bradesco()
                ->LerRetorno(DividirLinhas(teste::Testdata("bradesco240.ret")))
                ->Titulos[1]
                .Ocorrencia,
            kBaixado);
}

TEST(BoletoBradesco, Programa) {
  // The program must give the same bytes as the direct calls to Remessa, so the JSON inputs have
  // to describe the same titles as the fixtures.
  teste::Saida s = teste::Boleto({"remessa", "237"}, teste::Testdata("bradesco240.json"));
  ASSERT_EQ(s.codigo, 0) << s.err;
  EXPECT_EQ(s.out, teste::Testdata("bradesco240.rem"));
  s = teste::Boleto({"remessa", "237"}, teste::Testdata("bradesco400.json"));
  ASSERT_EQ(s.codigo, 0) << s.err;
  EXPECT_EQ(s.out, teste::Testdata("bradesco400.rem"));
  s = teste::Boleto({"retorno", "237"}, teste::Testdata("bradesco240.ret"));
  ASSERT_EQ(s.codigo, 0) << s.err;
  // The comma after the closing brace shows that another reason follows in the same list.
  EXPECT_NE(s.out.find(R"("Motivos":[{"Codigo":"A1","Descricao":"A1 - Outros Motivos"},)"),
            std::string::npos)
      << s.out;
  // An unknown key, a wrong type: bad use, nothing on stdout.
  for (const char* json : {R"({"Beneficiario":{"Nomee":"x"}})", R"({"Titulos":[{"Valor":"10"}]})",
                           R"({"Titulos":[{"Juros":{"Taxa":1}}]})",
                           R"({"Titulos":[{"Vencimento":"10/03/2025"}]})", R"({"Extra":1})", "{"}) {
    s = teste::Boleto({"remessa", "237"}, json);
    EXPECT_EQ(s.codigo, 2) << json;
    EXPECT_EQ(s.out, "");
    // Counting line breaks pins the error to exactly one line on stderr.
    EXPECT_EQ(std::count(s.err.begin(), s.err.end(), '\n'), 1) << s.err;
  }
  s = teste::Boleto({"info", "237"});
  // An exact string match, so key order, the quoted digit and the final line break all count. The
  // sizes 11, 4, 7 and 2 add up to 24, which with the closing 0 makes the 25 digits of the free
  // field.
  EXPECT_EQ(
      s.out,
      R"({"Codigo":237,"Digito":"2","Nome":"BRADESCO","TamNossoNumero":11,"TamAgencia":4,"TamConta":7,)"
      R"("TamCarteira":2,"VersaoLayoutArquivo":84,"VersaoLayoutLote":42,"Densidade":"06250",)"
      R"("CodParametroMovimento":"MX","Layouts":[240,400]})"
      "\n");
}

}  // namespace
}  // namespace dv::boleto
