/*
 * Exercises the shared 240 and 400 column writers and readers with an invented bank and
 * beneficiary. Registro lays out fixed-width lines for the return readers, while the remittance
 * tests plug in small lambdas that record the numbers they receive or fail on purpose.
 * Expectations are mostly column ranges, so a field that changes width also breaks the checks to
 * its right. The readers get misplaced, short and blank input along with regular records.
 */
#include <gtest/gtest.h>

#include "boleto/cnab240.h"
#include "boleto/cnab400.h"
#include "boleto/retorno.h"
#include "boleto/testing/boleto_testing.h"
#include "boleto/texto.h"

namespace dv::boleto {
namespace {

// A blank line of the width with each text at its 1-based position.
std::string Registro(int largura, std::initializer_list<std::pair<int, std::string>> campos) {
  // Widths here count bytes and each text overwrites as many bytes as it has, so the line keeps
  // its width as long as the text ends within it. Later entries win where two overlap.
  std::string l(largura, ' ');
  for (const auto& [pos, texto] : campos) l.replace(pos - 1, texto.size(), texto);
  return l;
}

// The widths are narrower than the columns of the 240 layout, so the tests can see values being
// cut: an agency field "00012" must come back as "0012".
Info InfoDeTeste() {
  Info i;
  i.Codigo = 341;
  i.Nome = "BANCO TESTE";
  i.TamNossoNumero = 8;
  i.TamAgencia = 4;
  i.TamConta = 5;
  i.TamCarteira = 3;
  i.VersaoLayoutArquivo = 40;
  i.VersaoLayoutLote = 30;
  i.Densidade = "1600";
  i.CodParametroMovimento = "X";
  return i;
}

// Short numbers, a one-character account digit and unset optional fields show the padding; the
// accents in the name tell characters from bytes.
Beneficiario Benef() {
  Beneficiario b;
  b.Nome = "Açougue Irmãos";
  b.CpfCnpj = "123.456.789-09";
  b.Agencia = "12";
  b.Conta = "345";
  b.ContaDigito = "X";
  return b;
}

// A time with distinct hour, minute and second makes swapped parts visible in "235958".
RemessaParams Params() {
  RemessaParams p;
  p.NumeroRemessa = 9;
  p.DataGeracao = teste::Momento(2025, 3, 1, 23, 59, 58);
  return p;
}

TEST(BoletoCnab, Opcoes240) {
  Beneficiario b = Benef();
  Opcoes240 o = Opcoes240Padrao(b, InfoDeTeste());
  EXPECT_EQ(o.TipoInscricao, "1");
  EXPECT_EQ(o.NumeroInscricao, "12345678909");
  EXPECT_EQ(o.Convenio, Zeros(20));
  EXPECT_EQ(o.Agencia, "00012");
  EXPECT_EQ(o.AgenciaDigito, "0");
  EXPECT_EQ(o.Conta, "000000000345");
  EXPECT_EQ(o.ContaDigito, "X");
  // A single-character account digit has nothing to lend to the agency/account digit, which stays
  // blank and becomes the last of the 14 characters below.
  EXPECT_EQ(o.DigitoAgenciaConta, " ");
  EXPECT_EQ(o.contaOuBeneficiario(), "000000000345X ");
  // "REMESSA-PRODUCAO" has 16 characters in a field of 20, so 4 + 29 blanks follow it.
  EXPECT_EQ(o.ReservadoArquivo, Espacos(20) + "REMESSA-PRODUCAO" + Espacos(33));
  // Fourteen digits instead of eleven switch the registration type to "2".
  b.CpfCnpj = "12.345.678/0001-95";
  // The two-character case: the first goes to the account digit, the last to the agency/account
  // digit.
  b.ContaDigito = "12";
  o = Opcoes240Padrao(b, InfoDeTeste());
  EXPECT_EQ(o.TipoInscricao, "2");
  EXPECT_EQ(o.ContaDigito, "1");
  EXPECT_EQ(o.DigitoAgenciaConta, "2");
  // Set after the defaults, as a bank would do; it replaces account and digits altogether.
  o.CodigoBeneficiario = "123";
  EXPECT_EQ(o.contaOuBeneficiario(), "00000000000123");
}

TEST(BoletoCnab, Remessa240) {
  const Info info = InfoDeTeste();
  const Opcoes240 o = Opcoes240Padrao(Benef(), info);
  // An empty std::function throws when called, so this also shows that no segment is requested
  // when there are no titles.
  Linhas vazia = *Remessa240(Params(), {}, info, o, nullptr);
  ASSERT_EQ(vazia.size(), 4u);
  EXPECT_EQ(Campo(vazia[0], 1, 8), "34100000");
  EXPECT_EQ(Campo(vazia[0], 73, 30), PadRight("Açougue Irmãos", 30));
  EXPECT_EQ(Campo(vazia[0], 103, 30), PadRight("BANCO TESTE", 30));
  // Reads as "1", date 01032025, time 235958, file number 000009, layout 040 and density 01600.
  EXPECT_EQ(Campo(vazia[0], 143, 29), "10103202523595800000904001600");
  // Bank, batch 0001, type 1, "R", "01", two reserved blanks, layout 030 and a blank.
  EXPECT_EQ(Campo(vazia[1], 1, 17), "34100011R01  030 ");
  EXPECT_EQ(Campo(vazia[1], 184, 24),
            "00000009"
            "01032025"
            "00000000");
  // With no details the counts are just the frame: two lines in the batch, four in the file.
  EXPECT_EQ(Campo(vazia[2], 18, 6), "000002");
  EXPECT_EQ(Campo(vazia[3], 24, 6), "000004");
  // Counted in characters: the accented name makes both headers longer than 240 bytes.
  for (const std::string& l : vazia) EXPECT_EQ(Caracteres(l), 240);

  std::vector<int> chamadas;
  // Three lines per title make the second title start at 4, which a counter of titles would not
  // give.
  auto tres = [&](const Titulo&, int n) -> absl::StatusOr<Linhas> {
    chamadas.push_back(n);
    return Linhas(3, std::string(240, 'S'));
  };
  Linhas l = *Remessa240(Params(), {Titulo(), Titulo()}, info, o, tres);
  EXPECT_EQ(chamadas, (std::vector<int>{1, 4}));
  ASSERT_EQ(l.size(), 10u);
  // Six segments plus two; the file trailer below adds four and reaches the ten lines of the list.
  EXPECT_EQ(Campo(l[8], 18, 6), "000008");
  // Remessa240 passes zero for the title count (6 columns) and the total (17), whatever the titles
  // hold.
  EXPECT_EQ(Campo(l[8], 24, 23), Zeros(23));
  EXPECT_EQ(Campo(l[9], 24, 6), "000010");

  auto curto = [](const Titulo&, int) -> absl::StatusOr<Linhas> {
    return Linhas{std::string(239, 'S')};
  };
  // Both titles would fail; the message names the first, so the work stops there.
  EXPECT_EQ(Remessa240(Params(), {Titulo(), Titulo()}, info, o, curto).status().message(),
            "título 1: segmento com 239 posições, esperado 240");
  // One segment per title, so the second call gets n = 2 and fails while the first succeeds.
  auto erro = [](const Titulo&, int n) -> absl::StatusOr<Linhas> {
    if (n > 1) return absl::FailedPreconditionError("falhou");
    return Linhas{std::string(240, 'S')};
  };
  absl::Status s = Remessa240(Params(), {Titulo(), Titulo()}, info, o, erro).status();
  // The title's number is put in front of the message, yet the status code survives and
  // CausaOriginal gives back the bare text.
  EXPECT_EQ(s.message(), "título 2: falhou");
  EXPECT_EQ(s.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(CausaOriginal(s), "falhou");

  RemessaParams sem = Params();
  sem.RemoverAcentos = true;
  l = *Remessa240(sem, {}, info, o, nullptr);
  // Without accents the names still start at 73 and 74, so the columns have not moved.
  EXPECT_EQ(Campo(l[0], 73, 14), "Acougue Irmaos");
  EXPECT_EQ(Campo(l[1], 74, 14), "Acougue Irmaos");
}

TEST(BoletoCnab, Remessa400) {
  const Info info = InfoDeTeste();
  Beneficiario b = Benef();
  b.Nome = "josé";
  const std::string h = HeaderRemessa400(b, Params(), "1234", info);
  EXPECT_EQ(Caracteres(h), 400);
  EXPECT_EQ(Campo(h, 1, 26), "01REMESSA01COBRANCA       ");
  EXPECT_EQ(Campo(h, 27, 20), "00000000000000001234");
  EXPECT_EQ(Campo(h, 47, 30), PadRight("JOSE", 30));
  EXPECT_EQ(Campo(h, 77, 18), "341BANCO TESTE    ");
  EXPECT_EQ(Campo(h, 95, 6), "010325");
  // Right-aligned movement parameter in 108-110, then the seven-digit file number.
  EXPECT_EQ(Campo(h, 108, 10), "  X0000009");
  EXPECT_EQ(Campo(h, 395, 6), "000001");
  EXPECT_EQ(Campo(HeaderRemessa400(b, Params(), "", info), 27, 20), Zeros(20));
  EXPECT_EQ(TrailerRemessa400(5), "9" + Espacos(393) + "000006");

  std::vector<int> chamadas;
  auto dois = [&](const Titulo&, int n) -> absl::StatusOr<Linhas> {
    chamadas.push_back(n);
    return Linhas(2, std::string(400, 'R'));
  };
  Linhas l = *Remessa400(b, Params(), "1", info, {Titulo(), Titulo()}, dois);
  // One header line, then two records per title.
  EXPECT_EQ(chamadas, (std::vector<int>{1, 3}));
  ASSERT_EQ(l.size(), 6u);
  // The header, four records and the trailer itself.
  EXPECT_EQ(Campo(l[5], 395, 6), "000006");
  // With no titles the header is the one line before the trailer, which gets number 2.
  EXPECT_EQ(Remessa400(b, Params(), "1", info, {}, dois)->back(), TrailerRemessa400(1));
  // One column too few and one too many: the width must match exactly.
  for (int largura : {399, 401}) {
    auto errado = [&](const Titulo&, int) -> absl::StatusOr<Linhas> {
      return Linhas{std::string(largura, 'R')};
    };
    EXPECT_EQ(Remessa400(b, Params(), "1", info, {Titulo()}, errado).status().message(),
              absl::StrCat("título 1: registro com ", largura, " posições, esperado 400"));
  }
}

// The callback keeps the pointer, so the string must outlive the reader, and copies of the reader
// append to the same string. Motivo is left unset, which brings the generic "Outros Motivos" texts
// into the test.
Leitor240 LeitorDeTeste(std::string* segmentos) {
  Leitor240 l;
  l.Info = InfoDeTeste();
  l.Ocorrencia = [](const std::string& c) {
    return c == "06" ? std::pair<TipoOcorrencia, std::string>{std::string(kLiquidado), "pago"}
                     : std::pair<TipoOcorrencia, std::string>{std::string(kOutra), ""};
  };
  l.Segmento = [segmentos](const std::string&, char letra, TituloRetorno&) { *segmentos += letra; };
  return l;
}

TEST(BoletoCnab, Leitor240) {
  std::string segmentos;
  const Leitor240 leitor = LeitorDeTeste(&segmentos);
  const std::string h = Registro(240, {{1, "3410000"},
                                       {8, "0"},
                                       {18, "1"},
                                       {19, "00012345678909"},
                                       {33, "CONV 1"},
                                       {53, "00012"},
                                       {58, "7"},
                                       {59, "000000000345"},
                                       {71, "X"},
                                       {73, "ACOUGUE"},
                                       {144, "05032025"},
                                       {158, "000077"}});
  // The leading text puts the record type "3" at column 8, the letter at 14 and the occurrence at
  // 16-17.
  const std::string t = Registro(240, {{1, "3410001300001T 06"},
                                       {39, "007"},
                                       {46, "12345678"},
                                       {59, "DOC-9"},
                                       {74, "10032025"},
                                       {82, "000000000010000"},
                                       {106, "SEU-9"},
                                       {199, "000000000000150"},
                                       {214, "0003  0012"}});
  // Two dates back to back: the occurrence at 138-145 and the credit at 146-153.
  const std::string u = Registro(240, {{1, "3410001300002U 06"},
                                       {18, "000000000000100"},
                                       {78, "000000000010100"},
                                       {138, "1203202513032025"}});
  const std::string y = Registro(240, {{1, "3410001300003Y 06"}});
  const std::string trailer = Registro(240, {{1, "34199999"}});
  // Two lines are one short of the minimum, even though the header is right.
  EXPECT_EQ(leitor.Ler({h, trailer}).status().message(), "arquivo de retorno vazio");
  std::string outro = h;
  outro.replace(0, 3, "237");
  EXPECT_EQ(leitor.Ler({outro, t, trailer}).status().message(),
            "o arquivo não é um retorno do BANCO TESTE");

  // The lines cover a U with no title, a full T and U pair, a letter the common reader does not
  // know and a line too short to have a record type.
  absl::StatusOr<Retorno> r = leitor.Ler({h, u, t, u, y, "short", trailer});
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(segmentos, "TUY");  // the U before any T is passed over
  EXPECT_EQ(r->NumeroArquivo, 77);
  EXPECT_EQ(r->Beneficiario.Agencia, "0012");
  EXPECT_EQ(r->Beneficiario.Conta, "00345");
  EXPECT_EQ(r->Beneficiario.ContaDigito, "X");
  EXPECT_EQ(r->Beneficiario.Convenio, "CONV 1");
  // Punctuation would go, but the zeros that fill an 11-digit number to 14 columns stay.
  EXPECT_EQ(r->Beneficiario.CpfCnpj, "00012345678909");
  ASSERT_EQ(r->Titulos.size(), 1u);
  const TituloRetorno& a = r->Titulos[0];
  EXPECT_EQ(a.CodigoOcorrencia, "06");
  EXPECT_EQ(a.Ocorrencia, kLiquidado);
  EXPECT_EQ(a.DescricaoOcorrencia, "pago");
  EXPECT_EQ(a.Carteira, "007");
  EXPECT_EQ(a.NossoNumero, "12345678");
  EXPECT_EQ(a.SeuNumero, "SEU-9");
  // Two implied decimals: 10000 reads as 100 and the fee of 150 as 1.5.
  EXPECT_DOUBLE_EQ(a.ValorTitulo, 100);
  EXPECT_DOUBLE_EQ(a.ValorTarifa, 1.5);
  EXPECT_DOUBLE_EQ(a.ValorJuros, 1);
  EXPECT_DOUBLE_EQ(a.ValorPago, 101);
  EXPECT_EQ(a.DataOcorrencia.Dia(), absl::CivilDay(2025, 3, 12));
  // From "0003  0012": both "00" slots and the blank one disappear.
  EXPECT_EQ(a.Motivos,
            (std::vector<Motivo>{{"03", "03 - Outros Motivos"}, {"12", "12 - Outros Motivos"}}));
  // With the code header the 14 positions are the beneficiary's code.
  Leitor240 codigo = leitor;
  codigo.CodigoBeneficiarioHeader = true;
  r = codigo.Ler({h, t, trailer});
  // The account's 12 columns and the digit at 71 now read as one text; the blank at 72 is trimmed.
  EXPECT_EQ(r->Beneficiario.CodigoBeneficiario, "000000000345X");
  EXPECT_EQ(r->Beneficiario.Conta, "");
}

TEST(BoletoCnab, Leitor400) {
  Leitor400 leitor;
  leitor.Info = InfoDeTeste();
  // Echoes its arguments, so an expected "06:00" proves that the table was consulted and "Sem
  // Motivo" that it was not.
  leitor.Motivo = [](const std::string& o, const std::string& m) { return o + ":" + m; };
  int registros4 = 0;
  leitor.Registro4 = [&](const std::string&, TituloRetorno&) { ++registros4; };
  const std::string h = Registro(400, {{1, "02RETORNO01"},
                                       {27, "CODIGO"},
                                       {47, "NOME"},
                                       {77, "341"},
                                       {95, "050325"},
                                       {109, "00042"}});
  // One detail record with the parts under test as parameters: occurrence, reasons from 319 on,
  // the letter at 295, and registration type and number from 2 on.
  auto detalhe = [](const std::string& oc, const std::string& motivos, char c295,
                    const std::string& inscricao) {
    return Registro(400, {{1, "1"},
                          {2, inscricao},
                          {26, "0012"},
                          {30, "00345X"},
                          {22, "007"},
                          {38, "SEU"},
                          {71, "12345678"},
                          {109, oc},
                          {111, "120325"},
                          {117, "DOC"},
                          {147, "100325"},
                          {153, "0000000010000"},
                          {166, "3411234"},
                          {254, "0000000010000"},
                          {295, std::string(1, c295)},
                          {296, "130325"},
                          {319, motivos}});
  };
  const std::string trailer = Registro(400, {{1, "9"}});
  std::string outro = h;
  // Offset 76 is position 77, the bank code of a 400-column header.
  outro.replace(76, 3, "237");
  EXPECT_EQ(leitor.Ler({outro, detalhe("06", "", ' ', "01"), trailer}).status().message(),
            "o arquivo não é um retorno do BANCO TESTE");
  const std::string quatro = Registro(400, {{1, "4"}});
  // Six type 1 records, with one type 4 record before them and another between the last two.
  absl::StatusOr<Retorno> r = leitor.Ler(
      {h, quatro, detalhe("19", "", 'A', "01000123456789"), detalhe("19", "", ' ', "02"),
       detalhe("06", "0000000000", ' ', "02"), detalhe("03", "0000000000", ' ', "02"),
       detalhe("03", "0014000000", ' ', "02"), quatro, detalhe("  ", "", ' ', "02"), trailer});
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(registros4, 1);  // the one before any title is passed over
  EXPECT_EQ(r->NumeroArquivo, 42);
  EXPECT_EQ(r->Beneficiario.CodigoBeneficiario, "CODIGO");
  // The second line, whatever its type, names the beneficiary: "quatro" here.
  EXPECT_EQ(r->Beneficiario.Agencia, "");
  // The blank type is not 1, so all 14 columns are taken, untrimmed.
  EXPECT_EQ(r->Beneficiario.CpfCnpj, Espacos(14));
  ASSERT_EQ(r->Titulos.size(), 6u);
  EXPECT_EQ(r->Titulos[0].Motivos, (std::vector<Motivo>{{"A", "A - Aceito"}}));
  // A blank at 295 counts as discarded but stays blank in the code.
  EXPECT_EQ(r->Titulos[1].Motivos, (std::vector<Motivo>{{" ", "D - Desprezado"}}));
  // Occurrence 06 asks the table even for "00"; 03, with the same reasons, does not.
  EXPECT_EQ(r->Titulos[2].Motivos, (std::vector<Motivo>{{"00", "06:00"}}));
  EXPECT_EQ(r->Titulos[3].Motivos, (std::vector<Motivo>{{"00", "Sem Motivo"}}));
  // The zero in the first slot is kept next to a real reason, while the zeros after it are
  // dropped.
  EXPECT_EQ(r->Titulos[4].Motivos, (std::vector<Motivo>{{"00", "Sem Motivo"}, {"14", "03:14"}}));
  // A blank occurrence becomes "00"; with no Ocorrencia table set, its kind is the generic one.
  EXPECT_EQ(r->Titulos[5].CodigoOcorrencia, "00");
  EXPECT_EQ(r->Titulos[5].Ocorrencia, kOutra);
  const TituloRetorno& a = r->Titulos[2];
  EXPECT_EQ(a.Carteira, "007");
  EXPECT_EQ(a.NossoNumero, "12345678");
  EXPECT_EQ(a.SeuNumero, "SEU");
  // "3411234" at 166 splits into three columns of bank and four of agency.
  EXPECT_EQ(a.BancoLiquidacao, 341);
  EXPECT_EQ(a.AgenciaLiquidacao, "1234");
  EXPECT_DOUBLE_EQ(a.ValorPago, 100);
  EXPECT_EQ(a.DataCredito.Dia(), absl::CivilDay(2025, 3, 13));
  // The inscription of the first detail: CPF from 7-17, CNPJ from 4-17.
  r = leitor.Ler({h, detalhe("06", "", ' ', "01000123456789"), trailer});
  // The fixture has nine digits from column 7, so two of the eleven columns read are blank; the
  // value is not trimmed.
  EXPECT_EQ(r->Beneficiario.CpfCnpj, "123456789  ");
  EXPECT_EQ(r->Beneficiario.Agencia, "0012");
  EXPECT_EQ(r->Beneficiario.Conta, "00345");
  EXPECT_EQ(r->Beneficiario.ContaDigito, "X");
  r = leitor.Ler({h, detalhe("06", "", ' ', "0212345678000195"), trailer});
  EXPECT_EQ(r->Beneficiario.CpfCnpj, "12345678000195");
}

TEST(BoletoCnab, DetectarLayout) {
  // The mark at 230 fixes where the text ends, so the line can lose its last ten blanks and still
  // pass the 201-240 range.
  const std::string h240 = Registro(240, {{1, "2370000"}, {8, "0"}, {230, "X"}});
  EXPECT_EQ(DetectarLayout({h240})->layout, Layout::kCnab240);
  EXPECT_EQ(DetectarLayout({h240})->banco, 237);
  EXPECT_EQ(DetectarLayout({h240.substr(0, 230)})->layout, Layout::kCnab240);
  const std::string h400 = Registro(400, {{1, "02RETORNO"}, {77, "001"}});
  EXPECT_EQ(DetectarLayout({h400})->layout, Layout::kCnab400);
  // The bank is returned as a number, so leading zeros are lost.
  EXPECT_EQ(DetectarLayout({h400})->banco, 1);
  // Characters, not bytes: accents do not lengthen a header.
  std::string acentos = h240;
  // Four bytes make way for five: 241 bytes, still 240 characters.
  acentos.replace(73, 4, "JOÃO");
  EXPECT_EQ(DetectarLayout({acentos})->layout, Layout::kCnab240);
  EXPECT_EQ(DetectarLayout({}).status().message(), "arquivo de retorno vazio");
  std::string oitavo = h240;
  // Offset 7 is column 8. The width is still 240, so the error is the one specific to that layout.
  oitavo[7] = '1';
  EXPECT_EQ(DetectarLayout({oitavo}).status().message(),
            "não é um arquivo de retorno de cobrança CNAB 240 válido");
  EXPECT_EQ(DetectarLayout({std::string(300, 'x')}).status().message(),
            "não é um arquivo de retorno CNAB 240 ou CNAB 400: linha com 300 posições");
  // A carriage return is not a blank, so it is not trimmed and counts as character 241.
  EXPECT_EQ(DetectarLayout({h240 + "\r"}).status().message(),
            "não é um arquivo de retorno CNAB 240 ou CNAB 400: linha com 241 posições");
  // The right width but without the return marker at the start.
  EXPECT_EQ(DetectarLayout({Registro(400, {{1, "01REMESSA"}})}).status().message(),
            "não é um arquivo de retorno de cobrança CNAB 400 válido");
}

}  // namespace
}  // namespace dv::boleto
