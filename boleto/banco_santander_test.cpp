/*
 * Checks the rules for bank 33: the free field and check digit, remittance files in CNAB 240 and
 * CNAB 400, return files read back into titles, and the command-line program. The remittance tests
 * start from one valid beneficiary and one valid title, change a few fields, build the file and
 * compare slices of its lines. Columns passed to Campo count from 1, while indexes into the list
 * of lines count from 0. Fixtures are built anew by functions, so a change made in one case does
 * not reach the next. A new value in a shared fixture shifts expected strings in several tests.
 */
#include <gtest/gtest.h>

#include "boleto/banco.h"
#include "boleto/digitos.h"
#include "boleto/retorno.h"
#include "boleto/testing/boleto_testing.h"
#include "boleto/texto.h"

namespace dv::boleto {
namespace santander_teste {

using teste::Dia;

// Looks the bank up again on each call and hands ownership to the caller, so the tests keep no
// bank object in common.
std::unique_ptr<Banco> Santander() { return *BancoPorCodigo(33); }

// Convenio and CodigoBeneficiario differ on purpose in value, 7654321 against 1234567, so a test
// can tell which of them reached a column. The ç in the name serves the check that accents are
// removed.
Beneficiario BenefSantander() {
  Beneficiario b;
  b.Nome = "Mercado Bom Preço";
  b.CpfCnpj = "12.345.678/0001-95";
  b.Agencia = "1234";
  b.AgenciaDigito = "5";
  b.Conta = "12345678";
  b.ContaDigito = "9";
  b.Convenio = "7654321";
  b.CodigoBeneficiario = "1234567";
  b.Carteira = "101";
  b.Modalidade = "101";
  return b;
}

// A plain title with no fine, interest, discount, protest or instruction lines, and no Carteira,
// so the beneficiary's is used. The value of 200 keeps the percentages easy to check: a fine of 5
// is 2.5%, and interest of 3% a month is 6.00, or 0.20 a day.
Titulo Registro() {
  Titulo t;
  t.NossoNumero = "1234567";
  t.NumeroDocumento = "DOC-1";
  t.Vencimento = Dia(2025, 3, 15);
  t.DataDocumento = Dia(2025, 3, 1);
  t.Valor = 200;
  t.EspecieDoc = "DM";
  t.Pagador = teste::UmPagador("José da Silva", "123.456.789-09", "Rua A", "10", "Apto 2", "Centro",
                               "Fortaleza", "CE", "60000-123");
  return t;
}

// The generation date is fixed, so the headers do not change with the day the tests run.
RemessaParams Params(Layout l) {
  RemessaParams p;
  p.Layout = l;
  p.NumeroRemessa = 3;
  p.DataGeracao = Dia(2025, 3, 1);
  return p;
}

// ASSERT_ macros need a function that returns void, so a failure is recorded with EXPECT_ and an
// empty list is returned. A size assertion in the test can then stop it before a line is indexed.
Linhas Remessa(const std::vector<Titulo>& titulos, Layout l = Layout::kCnab240,
               const Beneficiario& b = BenefSantander()) {
  absl::StatusOr<Linhas> r = Santander()->Remessa(b, titulos, Params(l));
  EXPECT_TRUE(r.ok()) << r.status();
  return r.ok() ? *r : Linhas{};
}

// Returns the error text, or an empty string when the remittance is accepted. The text is copied
// because message() is a view into a status that dies at the end of the statement.
std::string ErroRemessa(const std::vector<Titulo>& titulos, Layout l = Layout::kCnab240,
                        const Beneficiario& b = BenefSantander()) {
  return std::string(Santander()->Remessa(b, titulos, Params(l)).status().message());
}

TEST(BoletoSantander, NumeracaoECampoLivre) {
  const Beneficiario b = BenefSantander();
  Titulo t;
  // Punctuation in the nosso número is ignored. The digit comes from weights 2 to 9 starting at
  // the right: 7*2 + 6*3 + 5*4 + 4*5 + 3*6 + 2*7 + 1*8 = 112, remainder 2 by 11, and 11 - 2 = 9.
  // The free field is then 9, the code 1234567, the number in 12 digits, the digit 9, a 0 and the
  // modality 101: 25 digits.
  for (const char* nn : {"1234567", "12.345-67"}) {
    t.NossoNumero = nn;
    EXPECT_EQ(*Santander()->CampoLivre(b, t), "9123456700000123456790101");
    EXPECT_EQ(Santander()->DigitoNossoNumero(b, t), "9");
    EXPECT_EQ(Santander()->NossoNumeroImpressao(b, t), "000001234567 9");
  }
  // Remainder 10 gives 1, remainders 0 and 1 give 0. The bank's worked
  // example: 566612457800 has digit 2.
  struct Caso {
    std::string nosso, digito;
  };
  // "5" gives 5*2 = 10, remainder 10, so 1. "6" gives 12, remainder 1, so 0. The long number sums
  // to 229, remainder 9, so 2; its ninth digit from the right takes weight 2 again, which the
  // short numbers do not reach. Leading zeros add nothing to the sum.
  for (const Caso& c : {Caso{"5", "1"}, Caso{"6", "0"}, Caso{"", "0"}, Caso{"000000000005", "1"},
                        Caso{"566612457800", "2"}}) {
    SCOPED_TRACE(c.nosso);
    t.NossoNumero = c.nosso;
    EXPECT_EQ(Santander()->DigitoNossoNumero(b, t), c.digito);
  }
  t.NossoNumero = "";
  EXPECT_EQ(Santander()->NossoNumeroImpressao(b, t), "000000000000 0");
  t.NossoNumero = "1234567890123";
  EXPECT_EQ(Santander()->CampoLivre(b, t).status().message(),
            "tamanho máximo do nosso número é 12");
  // These two methods return plain strings, so a number that is too long shows up as an empty
  // digit, and as a printed form holding just the separating blank. Only CampoLivre carries the
  // message.
  EXPECT_EQ(Santander()->DigitoNossoNumero(b, t), "");
  EXPECT_EQ(Santander()->NossoNumeroImpressao(b, t), " ");

  // The beneficiary code: at most 7 digits, zeros in front; the modality: 3
  // characters, and digits for a barcode.
  t.NossoNumero = "1234567";
  struct Livre {
    std::string codigo, modalidade, esperado;
  };
  // The code loses its punctuation and is padded, so 12-3 becomes 0000123 and an empty code
  // becomes seven zeros without an error. The modality is trimmed, padded to 3 and cut to its
  // first three characters: 1 gives 001, 1011 gives 101.
  for (const Livre& c : {Livre{"", "101", "9000000000000123456790101"},
                         Livre{"12-3", "101", "9000012300000123456790101"},
                         Livre{"1234567", "1", "9123456700000123456790001"},
                         Livre{"1234567", "1011", "9123456700000123456790101"},
                         Livre{"1234567", " 201 ", "9123456700000123456790201"},
                         Livre{"1234567", "", "9123456700000123456790000"}}) {
    SCOPED_TRACE(c.codigo + "/" + c.modalidade);
    Beneficiario x = b;
    x.CodigoBeneficiario = c.codigo;
    x.Modalidade = c.modalidade;
    EXPECT_EQ(*Santander()->CampoLivre(x, t), c.esperado);
  }
  Beneficiario x = b;
  // Unlike a long modality, a beneficiary code of 8 digits is refused and not cut, since a
  // shortened code would point to another beneficiary.
  x.CodigoBeneficiario = "12345678";
  EXPECT_EQ(Santander()->CampoLivre(x, t).status().message(),
            "código do beneficiário no Santander tem no máximo 7 dígitos");
  // Both faults: the nosso número is reported.
  t.NossoNumero = "1234567890123";
  EXPECT_EQ(Santander()->CampoLivre(x, t).status().message(),
            "tamanho máximo do nosso número é 12");
  // A modality that is not digits gives no barcode.
  t.NossoNumero = "1234567";
  x = b;
  // A1 is padded to 0A1 like any short modality. The letter is caught when the assembled field is
  // checked, so the message quotes all 25 characters.
  x.Modalidade = "A1";
  EXPECT_EQ(Santander()->CampoLivre(x, t).status().message(),
            "campo livre inválido: \"91234567000001234567900A1\"");

  EXPECT_EQ(Santander()->AgenciaCodigoBeneficiario(b), "1234-5/1234567");
  x = b;
  // An empty agency digit leaves the dash in place, with nothing after it.
  x.AgenciaDigito = "";
  EXPECT_EQ(Santander()->AgenciaCodigoBeneficiario(x), "1234-/1234567");

  // The barcode reads back through the typed line.
  t.Valor = 10.5;
  t.Vencimento = Dia(2025, 3, 10);
  absl::StatusOr<std::string> cb = MontaCodigoBarras(*Santander(), b, t);
  ASSERT_TRUE(cb.ok()) << cb.status();
  // The barcode opens with the bank in three digits, 033, and the currency digit 9. The free field
  // fills the last 25 of the 44 positions, hence the cut at offset 19.
  EXPECT_EQ(cb->substr(0, 4), "0339");
  EXPECT_EQ(cb->substr(19), "9123456700000123456790101");
  // The reference date is fixed close to the due date, so the reading does not depend on the
  // current day.
  absl::StatusOr<LeituraBoleto> l = LeLinhaDigitavel(
      *LinhaDigitavel(*cb), absl::FromCivil(absl::CivilDay(2025, 3, 1), teste::Fortaleza()),
      teste::Fortaleza());
  ASSERT_TRUE(l.ok()) << l.status();
  EXPECT_EQ(l->CodigoBarras, *cb);
  EXPECT_EQ(l->Banco, 33);
  EXPECT_DOUBLE_EQ(l->Valor, 10.5);
}

TEST(BoletoSantander, Remessa240Segmentos) {
  // Any layout but 400 is CNAB 240.
  for (int layout : {0, 240, 500}) {
    // The seven lines are two headers, the segments P, Q and S, and two trailers. S is written
    // even though the title has no instruction lines.
    const Linhas l = Remessa({Registro()}, static_cast<Layout>(layout));
    ASSERT_EQ(l.size(), 7u) << layout;
    EXPECT_EQ(Campo(l[0], 1, 8), "03300000");
  }
  // Occurrence 1 is a write-off here: it is written as movement 02 in the file and yields a P
  // segment alone.
  Titulo baixa = Registro();
  baixa.Ocorrencia = 1;
  Titulo multa = Registro();
  multa.Multa = {.Tipo = 2, .Valor = 7.5};
  multa.Instrucoes = {"um", "dois", "três", "quatro", "cinco", "seis", "sete", "oito"};
  const Linhas l = Remessa({baixa, multa, Registro()});
  // Headers, P; P Q R S; P Q S; trailers.
  std::string letras;
  // Collects the segment letter from column 14 and the sequence from columns 9 to 13, leaving out
  // two headers and two trailers. The sequence runs on through the batch and does not restart at
  // each title.
  for (size_t i = 2; i + 2 < l.size(); ++i) letras += Campo(l[i], 14, 1) + Campo(l[i], 9, 5);
  EXPECT_EQ(letras, "P00001P00002Q00003R00004S00005P00006Q00007S00008");
  EXPECT_EQ(Campo(l[2], 16, 2), "02");
  // The batch trailer counts 10 records: eight segments plus the batch header and the trailer
  // itself. The file trailer counts one batch and all 12 lines.
  EXPECT_EQ(l[l.size() - 2], "03300015" + Espacos(9) + "000010" + Espacos(217));
  EXPECT_EQ(l.back(), "03399999" + Espacos(9) + "000001000012" + Espacos(211));
  // The fine has no date of its own, so the day after the due date is used: 15 March gives
  // 16032025. Type 2 is written as code 1 with the amount in cents. This segment takes the first
  // two instruction lines, and S takes the third to the seventh.
  const std::string& r = l[5];
  EXPECT_EQ(Campo(r, 66, 1), "1");
  EXPECT_EQ(Campo(r, 67, 8), "16032025");
  EXPECT_EQ(Campo(r, 75, 15), Centavos(15, 7.5));
  EXPECT_EQ(Campo(r, 100, 80), PadRight("um", 40) + PadRight("dois", 40));
  EXPECT_EQ(Campo(l[6], 19, 200), PadRight("tres", 40) + PadRight("quatro", 40) +
                                      PadRight("cinco", 40) + PadRight("seis", 40) +
                                      PadRight("sete", 40));
  // Without a fine the first two lines are not written.
  Titulo sem = Registro();
  sem.Instrucoes = {"um", "dois", "três"};
  EXPECT_EQ(Campo(Remessa({sem})[4], 19, 40), PadRight("tres", 40));
  // A batch of one write-off counts 3.
  EXPECT_EQ(Campo(Remessa({baixa})[3], 18, 6), "000003");
  // With no titles, 2 and 4.
  const Linhas vazio = Remessa({});
  ASSERT_EQ(vazio.size(), 4u);
  EXPECT_EQ(Campo(vazio[2], 18, 6), "000002");
  EXPECT_EQ(Campo(vazio[3], 24, 6), "000004");
}

TEST(BoletoSantander, Remessa240Campos) {
  // linha is the index of the line in the file: 0 the file header, 1 the batch header, 2 segment P
  // and 3 segment Q. Only as many columns as esperado has characters are compared, so a case may
  // cover one field or several neighbours.
  struct Caso {
    std::string nome;
    std::function<void(Titulo&, Beneficiario&)> muda;
    int linha, posicao;
    std::string esperado;
  };
  // Species names are trimmed and matched in any case, and a numeric code passes as given. BCC
  // writes zeros for the due date although the title has one. A seven-digit CEP is split after the
  // fifth digit and its suffix padded, so 1234567 becomes 12345 and 067. A guarantor without a
  // document gets type 0 and fifteen zeros, but the name is still written. The agreement number is
  // set to the right of 15 columns, filled with blanks.
  const std::vector<Caso> casos = {
      {"espécie em minúsculas", [](Titulo& t, Beneficiario&) { t.EspecieDoc = " dm "; }, 2, 107,
       "02"},
      {"código dado", [](Titulo& t, Beneficiario&) { t.EspecieDoc = "02"; }, 2, 107, "02"},
      {"BCC sem vencimento", [](Titulo& t, Beneficiario&) { t.EspecieDoc = "BCC"; }, 2, 78,
       "00000000"
       "000000000020000"},
      {"vencimento", [](Titulo&, Beneficiario&) {}, 2, 78, "15032025"},
      {"juros mensais",
       [](Titulo& t, Beneficiario&) {
         // The expected slice is one digit of interest code, eight of date and fifteen of value in
         // cents, so type 3 comes out as code 2 and the 2 as 200.
         t.Juros = {.Tipo = 3, .Valor = 2, .Data = Dia(2025, 3, 16)};
       },
       2, 118, "216032025000000000000200"},
      {"juros % ao dia", [](Titulo& t, Beneficiario&) { t.Juros = {.Tipo = 4, .Valor = 1}; }, 2,
       118, "100000000000000000000100"},
      {"juros zero", [](Titulo& t, Beneficiario&) { t.Juros = {.Tipo = 2, .Valor = 0}; }, 2, 118,
       "3" + Zeros(23)},
      {"desconto %",
       [](Titulo& t, Beneficiario&) {
         // Same shape as the interest: code 2, the limit date, then 5 with two decimals as 500.
         t.Desconto = {.Tipo = 2, .Valor = 5, .Data = Dia(2025, 3, 10)};
       },
       2, 142, "210032025000000000000500"},
      {"protesto 9",
       [](Titulo& t, Beneficiario&) {
         // The slice holds the protest code, two digits of days and the write-off code. With no
         // protest type given, the first instruction supplies the 9; the write-off code defaults
         // to 2.
         t.Protesto.Dias = 5;
         t.InstrucaoCodigo1 = "9";
       },
       2, 221, "9052"},
      {"protesto pelo tipo",
       [](Titulo& t, Beneficiario&) {
         // A protest type takes precedence over the first instruction, so 2 is written and not 7.
         // The second instruction still sets the write-off code, 3.
         t.Protesto = {.Tipo = 2, .Dias = 5};
         t.InstrucaoCodigo1 = "7";
         t.InstrucaoCodigo2 = "3";
       },
       2, 221, "2053"},
      {"sem protesto",
       [](Titulo& t, Beneficiario&) {
         // Type 1 means no protest and overrides the instruction 9: code 0 and zero days.
         t.Protesto = {.Tipo = 1, .Dias = 0};
         t.InstrucaoCodigo1 = "9";
       },
       2, 221, "0002"},
      {"dias de baixa", [](Titulo& t, Beneficiario&) { t.DiasBaixa = 30; }, 2, 225, "03000"},
      {"agência e conta longas",
       [](Titulo&, Beneficiario& b) {
         // The agency keeps its first four digits, 1234, but the account its last nine, 234567890.
         // The missing agency digit becomes 0. After the account digit 9 the same account starts
         // again, which is the tail of the expected text.
         b.Agencia = "12345";
         b.Conta = "1234567890";
         b.AgenciaDigito = "";
       },
       2, 18, "12340234567890923456789"},
      {"CEP", [](Titulo&, Beneficiario&) {}, 3, 129, "60000123"},
      {"CEP de 7 dígitos", [](Titulo& t, Beneficiario&) { t.Pagador.CEP = "1234567"; }, 3, 129,
       "12345067"},
      {"avalista sem documento",
       [](Titulo& t, Beneficiario&) { t.Avalista = teste::UmAvalista("Carlos", ""); }, 3, 154,
       "0" + Zeros(15) + PadRight("Carlos", 40)},
      {"avalista CPF",
       [](Titulo& t, Beneficiario&) { t.Avalista = teste::UmAvalista("Carlos", "111.222.333-44"); },
       3, 154, "1000011122233344"},
      {"convênio no cabeçalho", [](Titulo&, Beneficiario&) {}, 0, 33, "        7654321"},
      {"convênio no lote", [](Titulo&, Beneficiario&) {}, 1, 54, "        7654321"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Titulo t = Registro();
    Beneficiario b = BenefSantander();
    c.muda(t, b);
    const Linhas l = Remessa({t}, Layout::kCnab240, b);
    ASSERT_GT(l.size(), static_cast<size_t>(c.linha));
    // The length is taken in characters and not in bytes, because an accented letter takes two
    // bytes in UTF-8.
    EXPECT_EQ(Campo(l[c.linha], c.posicao, Caracteres(c.esperado)), c.esperado);
  }
  // The bank reads bytes: accents go, asked for or not.
  Linhas l = Remessa({Registro()});
  EXPECT_EQ(Campo(l[3], 34, 13), "Jose da Silva");
  RemessaParams p = Params(Layout::kCnab240);
  p.RemoverAcentos = true;
  l = *Santander()->Remessa(BenefSantander(), {Registro()}, p);
  EXPECT_EQ(Campo(l[0], 73, 17), "Mercado Bom Preco");
  EXPECT_EQ(Campo(l[3], 34, 13), "Jose da Silva");
}

TEST(BoletoSantander, RemessaRecusas) {
  // The altered title goes second, after a valid one. The expected prefix "título 2" thus shows
  // that titles are numbered from 1 and that one bad title fails the whole remittance.
  struct Caso {
    std::string nome;
    std::function<void(Titulo&)> muda;
    Layout layout;
    std::string erro;
  };
  // The nosso número may have 12 digits in CNAB 240 but 7 in CNAB 400. Numbers are padded but not
  // cut, so 100 days of protest in a field of two digits makes the line one character too long,
  // and the length check refuses it. The species is quoted in upper case because it is converted
  // before the lookup.
  const std::vector<Caso> casos = {
      {"sustação com baixa", [](Titulo& t) { t.Ocorrencia = 9; }, Layout::kCnab240,
       "título 2: ocorrência de remessa 9 não existe no layout CNAB 240 do Santander"},
      {"alteração de dados em 400", [](Titulo& t) { t.Ocorrencia = 11; }, Layout::kCnab400,
       "título 2: ocorrência de remessa 11 não existe no layout CNAB 400 do Santander"},
      {"desconto em 400", [](Titulo& t) { t.Ocorrencia = 5; }, Layout::kCnab400,
       "título 2: ocorrência de remessa 5 não existe no layout CNAB 400 do Santander"},
      {"ocorrência 12", [](Titulo& t) { t.Ocorrencia = 12; }, Layout::kCnab240,
       "título 2: ocorrência de remessa 12 não existe no layout CNAB 240 do Santander"},
      {"DMI", [](Titulo& t) { t.EspecieDoc = "dmi"; }, Layout::kCnab240,
       "título 2: espécie de documento \"DMI\" inválida para o Santander"},
      {"espécie vazia", [](Titulo& t) { t.EspecieDoc = ""; }, Layout::kCnab400,
       "título 2: espécie de documento \"\" inválida para o Santander"},
      {"baixa 4", [](Titulo& t) { t.InstrucaoCodigo2 = "4"; }, Layout::kCnab240,
       "título 2: código de baixa/devolução \"4\" inválido; use 1, 2 ou 3"},
      {"nosso número longo", [](Titulo& t) { t.NossoNumero = "1234567890123"; }, Layout::kCnab240,
       "título 2: tamanho máximo do nosso número é 12"},
      {"nosso número de 8 dígitos em 400", [](Titulo& t) { t.NossoNumero = "12345678"; },
       Layout::kCnab400, "título 2: tamanho máximo do nosso número é 7"},
      {"dias de protesto 100", [](Titulo& t) { t.Protesto.Dias = 100; }, Layout::kCnab240,
       "título 2: segmento com 241 posições, esperado 240"},
      {"dias de protesto 100 em 400", [](Titulo& t) { t.Protesto.Dias = 100; }, Layout::kCnab400,
       "título 2: registro com 401 posições, esperado 400"},
      {"valor negativo", [](Titulo& t) { t.Valor = -1; }, Layout::kCnab240,
       "título 2: Valor não pode ser negativo"},
      {"dias de baixa negativos", [](Titulo& t) { t.DiasBaixa = -1; }, Layout::kCnab400,
       "título 2: DiasBaixa não pode ser negativo"},
      {"carteira 103", [](Titulo& t) { t.Carteira = "103"; }, Layout::kCnab400,
       "título 2: carteira \"103\" inválida para o CNAB 400 do Santander; use 101, 102, 201 ou o "
       "código de uma posição"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Titulo t = Registro();
    c.muda(t);
    EXPECT_EQ(ErroRemessa({Registro(), t}, c.layout), c.erro);
  }
  Beneficiario sem_nome = BenefSantander();
  sem_nome.Nome = " ";
  EXPECT_EQ(ErroRemessa({Registro()}, Layout::kCnab400, sem_nome),
            "nome do beneficiário é obrigatório");
  // The title has no Carteira, so the beneficiary's empty one is what gets refused, and the error
  // still names the title.
  Beneficiario sem_carteira = BenefSantander();
  sem_carteira.Carteira = "";
  EXPECT_EQ(ErroRemessa({Registro()}, Layout::kCnab400, sem_carteira),
            "título 1: carteira \"\" inválida para o CNAB 400 do Santander; use 101, 102, 201 ou "
            "o código de uma posição");
  // The headers are measured too: a remittance number of 7 digits.
  RemessaParams p = Params(Layout::kCnab240);
  // The field holds six digits, so the seventh pushes the file header to 241. There are no titles
  // here, so the message counts lines and not titles.
  p.NumeroRemessa = 1234567;
  EXPECT_EQ(Santander()->Remessa(BenefSantander(), {}, p).status().message(),
            "linha 1 com 241 posições, esperado 240");
}

TEST(BoletoSantander, Remessa400Campos) {
  struct Carteira {
    std::string carteira;
    bool emite;
    std::string codigo, cobradora;
  };
  // The title's Carteira wins over the beneficiary's 101. The portfolios 101, 102 and 201 map to
  // 5, 4 and 6, and a code of one character passes unchanged. BancoEmite turns 101 into 1 but
  // leaves 6 alone. Only code 5 carries the collecting agency with its digit, 12345; the others
  // write zeros.
  for (const Carteira& c :
       {Carteira{"101", false, "5", "12345"}, Carteira{"101", true, "1", "00000"},
        Carteira{"5", false, "5", "12345"}, Carteira{"102", false, "4", "00000"},
        Carteira{"4", false, "4", "00000"}, Carteira{"201", false, "6", "00000"},
        Carteira{"6", true, "6", "00000"}, Carteira{"3", false, "3", "00000"},
        Carteira{"7", false, "7", "00000"}}) {
    SCOPED_TRACE(c.carteira);
    Beneficiario b = BenefSantander();
    b.BancoEmite = c.emite;
    Titulo t = Registro();
    t.Carteira = c.carteira;
    const Linhas l = Remessa({t}, Layout::kCnab400, b);
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(Campo(l[1], 108, 1), c.codigo);
    EXPECT_EQ(Campo(l[1], 143, 5), c.cobradora);
  }
  struct Caso {
    std::string nome;
    std::function<void(Titulo&)> muda;
    int posicao;
    std::string esperado;
  };
  // The limit of seven digits applies after leading zeros are dropped, so 000003456789 fits and is
  // followed by its digit, 5. A fine of 5 in reais becomes a rate over the title: 5 / 200 = 2.5%,
  // written as 0250 after the code 4. Interest of 3% a month is written per day: 200 * 3% / 30 =
  // 0.20. A discount date in 1999 is written as zeros. The account complement ends in 89, the
  // account's last digit and its check digit.
  const std::vector<Caso> casos = {
      {"zeros antes dos sete", [](Titulo& t) { t.NossoNumero = "000003456789"; }, 63, "34567895"},
      {"protesto com código 1",
       [](Titulo& t) {
         // Days of protest add instruction 06 in the first free place. Here 02 holds the first, so
         // 06 goes second; with both free it goes first and 00 follows.
         t.Protesto.Dias = 10;
         t.InstrucaoCodigo1 = "02";
       },
       157, "0206"},
      {"protesto sem códigos", [](Titulo& t) { t.Protesto.Dias = 10; }, 157, "0600"},
      {"protesto com 06",
       [](Titulo& t) {
         // The 06 is already there, so it is not added twice and the 7 keeps the second place.
         t.Protesto.Dias = 10;
         t.InstrucaoCodigo1 = "06";
         t.InstrucaoCodigo2 = "7";
       },
       157, "0607"},
      {"dias de protesto", [](Titulo& t) { t.Protesto.Dias = 10; }, 392, "10"},
      {"sem protesto",
       [](Titulo& t) {
         // Without days of protest no 06 is added, and both codes are just padded to two digits.
         t.InstrucaoCodigo1 = "2";
         t.InstrucaoCodigo2 = "3";
       },
       157, "0203"},
      {"multa em reais", [](Titulo& t) { t.Multa = {.Tipo = 2, .Valor = 5}; }, 78, "40250"},
      {"data da multa", [](Titulo& t) { t.Multa = {.Tipo = 1, .Valor = 2}; }, 102, "160325"},
      {"sem multa", [](Titulo&) {}, 78, "00000"},
      {"desconto de 1999",
       [](Titulo& t) { t.Desconto = {.Tipo = 1, .Valor = 1, .Data = Dia(1999, 5, 1)}; }, 174,
       "000000"},
      {"desconto",
       [](Titulo& t) { t.Desconto = {.Tipo = 1, .Valor = 1, .Data = Dia(2025, 3, 10)}; }, 174,
       "100325"},
      {"juros ao mês", [](Titulo& t) { t.Juros = {.Tipo = 2, .Valor = 3}; }, 161, "0000000000020"},
      {"espécie 400", [](Titulo& t) { t.EspecieDoc = "BCC"; }, 148, "19"},
      {"pagador em maiúsculas", [](Titulo&) {}, 235, "JOSE DA SILVA"},
      {"endereço sem complemento", [](Titulo&) {}, 275, PadRight("RUA A 10", 40)},
      {"complemento da conta", [](Titulo&) {}, 382, " I89"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Titulo t = Registro();
    c.muda(t);
    const Linhas l = Remessa({t}, Layout::kCnab400);
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(Campo(l[1], c.posicao, Caracteres(c.esperado)), c.esperado);
  }
  // One message record always; the second only with text in lines 4 to 6.
  Titulo a = Registro(), b = Registro(), c = Registro();
  b.Instrucoes = {"", "", "", " ", "", "", "sete"};
  c.Instrucoes = {"um", "", "", "", "", "seis"};
  const Linhas l = Remessa({a, b, c}, Layout::kCnab400);
  ASSERT_EQ(l.size(), 9u);
  std::string tipos;
  // Shows the record type and the sequence in the last six columns. The sequence covers the whole
  // file, header and trailer included.
  for (const std::string& x : l) tipos += Campo(x, 1, 1) + Campo(x, 395, 6) + " ";
  EXPECT_EQ(tipos, "0000001 1000002 2000003 1000004 2000005 1000006 2000007 2000008 9000009 ");
  EXPECT_EQ(Campo(l[6], 48, 2), "01");
  EXPECT_EQ(Campo(l[6], 50, 50), PadRight("UM", 50));
  // Each message takes 52 columns from column 48: two for the record's number and 50 for the text.
  // The sixth line is the third in its record, so it starts at 48 + 2 * 52 = 152.
  EXPECT_EQ(Campo(l[7], 152, 52), "02" + PadRight("SEIS", 50));
  // The trailer carries the number of records, 9, and the sum of the three titles, 3 * 200 = 600.
  EXPECT_EQ(Campo(l[8], 1, 20), "9000009" + Centavos(13, 600));
  const Linhas vazio = Remessa({}, Layout::kCnab400);
  ASSERT_EQ(vazio.size(), 2u);
  EXPECT_EQ(vazio[1], "9000002" + Zeros(13) + Zeros(374) + "000002");
  // Accents go before upper case with RemoverAcentos.
  RemessaParams p = Params(Layout::kCnab400);
  p.RemoverAcentos = true;
  EXPECT_EQ(Campo((*Santander()->Remessa(BenefSantander(), {a}, p))[1], 235, 13), "JOSE DA SILVA");
}

TEST(BoletoSantander, Retorno240) {
  absl::StatusOr<Retorno> r =
      Santander()->LerRetorno(DividirLinhas(teste::Testdata("santander240.ret")));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->Layout, Layout::kCnab240);
  EXPECT_EQ(r->Banco, 33);
  EXPECT_EQ(r->NumeroArquivo, 9);
  EXPECT_EQ(r->DataArquivo.Dia(), absl::CivilDay(2025, 3, 6));
  EXPECT_EQ(r->Beneficiario.Nome, "MERCADO BOM PRECO");
  EXPECT_EQ(r->Beneficiario.CpfCnpj, "12345678000195");
  EXPECT_EQ(r->Beneficiario.Agencia, "1234");
  EXPECT_EQ(r->Beneficiario.AgenciaDigito, "5");
  // Account and beneficiary code come back at the full width of their fields, with the zeros in
  // front, unlike the shorter values used to build a remittance.
  EXPECT_EQ(r->Beneficiario.Conta, "00012345678");
  EXPECT_EQ(r->Beneficiario.ContaDigito, "9");
  EXPECT_EQ(r->Beneficiario.CodigoBeneficiario, "001234567");
  // The U before the first T is skipped.
  ASSERT_EQ(r->Titulos.size(), 5u);
  const TituloRetorno& a = r->Titulos[0];
  EXPECT_EQ(a.NossoNumero, "000001234567");
  EXPECT_EQ(a.Carteira, "5");
  EXPECT_EQ(a.NumeroDocumento, "DOC-1");
  EXPECT_EQ(a.SeuNumero, "PED-1");
  EXPECT_EQ(a.Vencimento.Dia(), absl::CivilDay(2025, 3, 15));
  EXPECT_DOUBLE_EQ(a.ValorTitulo, 1234.56);
  EXPECT_DOUBLE_EQ(a.ValorTarifa, 1.8);
  EXPECT_EQ(a.Ocorrencia, kRegistroRecusado);
  EXPECT_TRUE(Rejeitado(a.Ocorrencia));
  EXPECT_EQ(a.DescricaoOcorrencia, "03-Entrada Tít.Rejeitada");
  // Reasons are split into codes of two characters and keep the order of the file.
  EXPECT_EQ(a.Motivos,
            (std::vector<Motivo>{
                {"08", "Nosso numero invalido"},
                {"19", "Titulo a cargo de Bancos Correspondentes com vencimento inferior XX dias"},
                {"04", "Codigo do movimento nao permitido para carteira"}}));
  EXPECT_EQ(a.DataOcorrencia.Dia(), absl::CivilDay(2025, 3, 7));
  EXPECT_DOUBLE_EQ(a.ValorJuros, 0);
  // Two U lines: the later wins.
  const TituloRetorno& b = r->Titulos[1];
  EXPECT_EQ(b.Ocorrencia, kLiquidado);
  // The text of a reason depends on the occurrence: for a settlement, 03 tells where the title was
  // paid.
  EXPECT_EQ(b.Motivos, (std::vector<Motivo>{{"03", "03-No próprio banco"}}));
  EXPECT_DOUBLE_EQ(b.ValorJuros, 0.15);
  EXPECT_DOUBLE_EQ(b.ValorPago, 50.1);
  EXPECT_DOUBLE_EQ(b.ValorDesconto, 0.2);
  EXPECT_DOUBLE_EQ(b.ValorAbatimento, 0.3);
  EXPECT_DOUBLE_EQ(b.ValorIOF, 0.4);
  EXPECT_DOUBLE_EQ(b.ValorOutrasDespesas, 0.5);
  EXPECT_DOUBLE_EQ(b.ValorOutrosCreditos, 0.6);
  EXPECT_EQ(b.DataCredito.Dia(), absl::CivilDay(2025, 3, 9));
  EXPECT_EQ(r->Titulos[2].Ocorrencia, kLiquidadoAposBaixa);
  EXPECT_TRUE(Liquidado(r->Titulos[2].Ocorrencia));
  // An occurrence code not in the table does not fail the file. The title is kept as kOutra, with
  // its raw code and an empty description. A reason not in its table gets a generic text built
  // from its code.
  EXPECT_EQ(r->Titulos[3].Ocorrencia, kOutra);
  EXPECT_EQ(r->Titulos[3].CodigoOcorrencia, "99");
  EXPECT_EQ(r->Titulos[3].DescricaoOcorrencia, "");
  EXPECT_EQ(r->Titulos[4].Motivos, (std::vector<Motivo>{{"15", "15 - Outros Motivos"}}));

  // A foreign header; too few lines.
  Linhas l = DividirLinhas(teste::Testdata("santander240.ret"));
  // replace counts from 0, so this overwrites the bank code in columns 1 to 3.
  l[0].replace(0, 3, "341");
  EXPECT_EQ(Santander()->LerRetorno(l).status().message(),
            "o arquivo não é um retorno do BANCO SANTANDER");
  l = DividirLinhas(teste::Testdata("santander240.ret"));
  EXPECT_EQ(Santander()->LerRetorno({l[0], l[3]}).status().message(), "arquivo de retorno vazio");
  // Exactly three lines: the last is never read, even a T.
  absl::StatusOr<Retorno> tres = Santander()->LerRetorno({l[0], l[3], l[5]});
  ASSERT_TRUE(tres.ok()) << tres.status();
  ASSERT_EQ(tres->Titulos.size(), 1u);
  EXPECT_EQ(tres->Titulos[0].NossoNumero, "000001234567");
}

TEST(BoletoSantander, Retorno400) {
  absl::StatusOr<Retorno> r =
      Santander()->LerRetorno(DividirLinhas(teste::Testdata("santander400.ret")));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->Layout, Layout::kCnab400);
  // The header says 353.
  EXPECT_EQ(r->Banco, 33);
  EXPECT_EQ(r->NumeroArquivo, 42);
  EXPECT_EQ(r->DataArquivo.Dia(), absl::CivilDay(2025, 3, 5));
  EXPECT_EQ(r->Beneficiario.Nome, "MERCADO BOM PRECO");
  EXPECT_EQ(r->Beneficiario.CodigoBeneficiario, "001234567");
  EXPECT_EQ(r->Beneficiario.CpfCnpj, "12345678000195");
  EXPECT_EQ(r->Beneficiario.Agencia, "1234");
  EXPECT_EQ(r->Beneficiario.Conta, "00012345678");
  EXPECT_EQ(r->Beneficiario.ContaDigito, "9");
  ASSERT_EQ(r->Titulos.size(), 3u);
  const TituloRetorno& a = r->Titulos[0];
  // The number comes back with seven digits, where the CNAB 240 return gives twelve.
  EXPECT_EQ(a.NossoNumero, "1234567");
  EXPECT_EQ(a.SeuNumero, "PED-1");
  EXPECT_EQ(a.Ocorrencia, kRegistroRecusado);
  EXPECT_EQ(a.DataOcorrencia.Dia(), absl::CivilDay(2025, 3, 6));
  // CNAB 400 reasons have three characters, where CNAB 240 uses two.
  EXPECT_EQ(a.Motivos,
            (std::vector<Motivo>{{"001", "001-NOSSO NUMERO NAO NUMERICO"},
                                 {"043", "043-NAO BAIXAR,  COMPL. INFORMADO INVALIDO"}}));
  EXPECT_DOUBLE_EQ(a.ValorTarifa, 1.8);
  const TituloRetorno& b = r->Titulos[1];
  EXPECT_EQ(b.Ocorrencia, kLiquidadoEmCartorio);
  EXPECT_EQ(b.DescricaoOcorrencia, "17-Liquidado em Cartório");
  // 00 in 135-136: the reasons are not read.
  EXPECT_TRUE(b.Motivos.empty());
  EXPECT_DOUBLE_EQ(b.ValorJuros, 2.0);
  EXPECT_DOUBLE_EQ(b.ValorPago, 51.11);
  EXPECT_DOUBLE_EQ(b.ValorOutrasDespesas, 0.11);
  EXPECT_DOUBLE_EQ(b.ValorIOF, 0.12);
  EXPECT_DOUBLE_EQ(b.ValorAbatimento, 0.13);
  EXPECT_DOUBLE_EQ(b.ValorDesconto, 0.14);
  EXPECT_DOUBLE_EQ(b.ValorOutrosCreditos, 0.15);
  EXPECT_EQ(b.Vencimento.Dia(), absl::CivilDay(2025, 4, 20));
  EXPECT_EQ(b.DataCredito.Dia(), absl::CivilDay(2025, 3, 9));
  const TituloRetorno& c = r->Titulos[2];
  EXPECT_EQ(c.Carteira, "4");
  EXPECT_EQ(c.Ocorrencia, kInstrucaoProtestoRecebida);
  // Reasons are kept as text: AB with its trailing blank is neither trimmed nor dropped, so the
  // generic text shows two blanks before the dash.
  EXPECT_EQ(c.Motivos, (std::vector<Motivo>{{"023", "023 - Outros Motivos"},
                                            {"052", "052-OCOR.  NAO ACATADA, TITULO  LIQUIDADO"},
                                            {"AB ", "AB  - Outros Motivos"}}));

  Linhas l = DividirLinhas(teste::Testdata("santander400.ret"));
  // Offset 76 is column 77, where this layout has the bank code. The 353 found in the file is
  // accepted as this bank, but 237 is not.
  l[0].replace(76, 3, "237");
  EXPECT_EQ(Santander()->LerRetorno(l).status().message(),
            "o arquivo não é um retorno do BANCO SANTANDER");
  // A CPF in the first detail: positions 7-17.
  l = DividirLinhas(teste::Testdata("santander400.ret"));
  // Writes 01, the code for a CPF, over the document type in columns 2 and 3. The 14 digits stay
  // as they were, so the expected value is the last 11 of 12345678000195.
  l[1].replace(1, 2, "01");
  EXPECT_EQ(Santander()->LerRetorno(l)->Beneficiario.CpfCnpj, "45678000195");
}

TEST(BoletoSantander, Programa) {
  // Runs the program with its arguments and a JSON input, and expects the free field and printed
  // number that the first test gets from the library.
  teste::Saida s = teste::Boleto(
      {"titulo", "33"},
      R"({"Beneficiario":{"CodigoBeneficiario":"1234567","Modalidade":"101","Agencia":"1234","AgenciaDigito":"5"},)"
      R"("Titulo":{"NossoNumero":"1234567","Valor":10.5,"Vencimento":"2025-03-10"}})");
  ASSERT_EQ(s.codigo, 0) << s.err;
  EXPECT_NE(s.out.find(R"("CampoLivre":"9123456700000123456790101")"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find(R"("NossoNumeroImpressao":"000001234567 9")"), std::string::npos) << s.out;
  for (const char* l : {"240", "400"}) {
    s = teste::Boleto({"remessa", "33"}, teste::Testdata(absl::StrCat("santander", l, ".json")));
    ASSERT_EQ(s.codigo, 0) << s.err;
    // The remittance must match the stored file exactly, so a deliberate change to the layout also
    // needs a new .rem file. The return is checked only for its exit code and bank number.
    EXPECT_EQ(s.out, teste::Testdata(absl::StrCat("santander", l, ".rem"))) << l;
    s = teste::Boleto({"retorno", "33"}, teste::Testdata(absl::StrCat("santander", l, ".ret")));
    ASSERT_EQ(s.codigo, 0) << s.err;
    EXPECT_NE(s.out.find(R"("Banco":33)"), std::string::npos) << s.out;
  }
  s = teste::Boleto({"info", "33"});
  // Compares the whole output, so the order of the keys and the final newline count too.
  // TamNossoNumero is the CNAB 240 limit of 12; the limit of 7 in CNAB 400 does not appear here.
  EXPECT_EQ(
      s.out,
      R"({"Codigo":33,"Digito":"7","Nome":"BANCO SANTANDER","TamNossoNumero":12,"TamAgencia":4,"TamConta":11,)"
      R"("TamCarteira":3,"VersaoLayoutArquivo":40,"VersaoLayoutLote":30,"Densidade":"0",)"
      R"("CodParametroMovimento":"","Layouts":[240,400]})"
      "\n");
}

}  // namespace santander_teste
}  // namespace dv::boleto
