/*
 * Checks the table readers and writers on small literal inputs, mostly as lists of named cases
 * compared with whole results or messages. Workbooks are built in memory: Aba wraps row XML in a
 * sheet part, PastaDeTrabalho adds the parts that link two sheets, and Zip packs them into the
 * bytes that LinhasPlanilha reads. The upload test also changes TMPDIR, which the whole process
 * shares, and restores it after its loop.
 */
#include "file/planilha.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "absl/strings/str_cat.h"
#include "file/files.h"
#include "file/zip.h"
#include "timezone/timezone.h"

namespace dv::file {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using Linhas = std::vector<LinhaCsv>;

TEST(Csv, ListOfMapsKeyedByTheHeader) {
  struct Case {
    std::string nome, texto;
    bool maiusculas;
    std::vector<RegistroCsv> esperado;
  };
  // In the quotes case the second field loses the blank before its opening quote, and the quote
  // before w stays because no separator follows it. The third field ends in five quotes: two
  // doubled pairs and the closing one, so its value ends in two.
  const Case casos[] = {
      {"header alone", "nome;valor\n", false, {}},
      {"short line leaves the last columns out", "nome;valor\nJOSE\n", false, {{{"nome", "JOSE"}}}},
      {"blank lines and one blank field skipped",
       "nome;valor\n\n   \nA;1\r\n",
       false,
       {{{"nome", "A"}, {"valor", "1"}}}},
      {"byte-order mark and blanks around a header cell",
       "\xEF\xBB\xBF nome ;valor\nA;1",
       false,
       {{{"nome", "A"}, {"valor", "1"}}}},
      {"upper-cased header", "nome;valor\nA;1", true, {{{"NOME", "A"}, {"VALOR", "1"}}}},
      {"leading blanks dropped, lenient quotes",
       "a;b;c\n  x\"y; \"q\"w\";\"l1\nl2;\"\"\"\"\"\n",
       false,
       {{{"a", "x\"y"}, {"b", "q\"w"}, {"c", "l1\nl2;\"\""}}}},
      {"equal header cells: the later column wins", "k;k\n1;2", false, {{{"k", "2"}}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto got = CsvStringToList(c.texto, ';', c.maiusculas);
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(*got, c.esperado);
  }
}

TEST(Csv, ListRefusesEmptyTextAndLinesLongerThanTheHeader) {
  for (const char* vazio : {"", "  \n\t ", "\n\n"}) {
    auto got = CsvStringToList(vazio, ';', false);
    EXPECT_EQ(got.status().message(), "arquivo csv vazio") << vazio;
  }
  // The number counts data lines, not lines of the text: B;2;3 is the third line but is reported
  // as linha 2, since the header is left out.
  auto longa = CsvStringToList("nome;valor\nA;1\nB;2;3\n", ';', false);
  EXPECT_EQ(longa.status().message(),
            "arquivo csv inválido: linha 2 possui mais campos que colunas");
  EXPECT_EQ(CsvStringToList("nome;valor\nA;1;2", ';', false).status().message(),
            "arquivo csv inválido: linha 1 possui mais campos que colunas");
}

TEST(Csv, StrictQuotesFailWhereLenientOnesRead) {
  // The lenient read below differs only in the second member, so the treatment of quotes alone
  // decides the outcome.
  const OpcoesCsv estrita{';', false, false};
  for (const char* texto : {"a\"b;c\n", "\"a\"b;c\n", "\"sem fim;c\n"}) {
    SCOPED_TRACE(texto);
    EXPECT_FALSE(LeCsv(texto, estrita).ok());
    EXPECT_TRUE(LeCsv(texto, {';', true, false}).ok());
  }
  auto ok = LeCsv("\"a;b\";\"c\"\"d\"\n", estrita);
  ASSERT_TRUE(ok.ok()) << ok.status();
  EXPECT_THAT(*ok, ElementsAre(ElementsAre("a;b", "c\"d")));
}

// Uploads in UTF-8 and in Latin-1 read alike, in memory: nothing is written
// to the temporary folder.
TEST(Csv, UploadReadsUtf8AndLatin1AlikeWithoutTemporaryFiles) {
  namespace fs = std::filesystem;
  const fs::path tmp = fs::path(::testing::TempDir()) / "csv_sem_arquivos";
  fs::remove_all(tmp);
  fs::create_directories(tmp);
  const char* antes = getenv("TMPDIR");
  // setenv may invalidate the pointer that getenv returned, so the old value is copied first;
  // afterwards the pointer only tells whether the variable was set.
  const std::string anterior = antes ? antes : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  const std::string utf8 = "nome;cidade\nJoão;São Paulo\n";
  // E3 opens a three-byte sequence in UTF-8, but an o follows it, so the text is not valid UTF-8
  // and is read as ISO-8859-1, where E3 is ã.
  const std::string latin1 = "nome;cidade\nJo\xE3o;S\xE3o Paulo\n";
  for (const std::string& texto : {utf8, latin1, EncodeBase64(utf8), EncodeBase64(latin1),
                                   "data:text/csv;base64," + EncodeBase64(latin1)}) {
    auto got = CsvStringToRecords(texto, ';', true);
    ASSERT_TRUE(got.ok()) << got.status();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(got->front().at("nome"), "João");
    EXPECT_EQ(got->front().at("cidade"), "São Paulo");
  }
  if (antes)
    setenv("TMPDIR", anterior.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_TRUE(fs::is_empty(tmp));
}

// Unlike CsvStringToList, which leaves a missing column out of the map, this reader stores an
// empty value for ie.
TEST(Csv, RecordsKeepExactHeaderCellsAndFillShortLines) {
  auto got = CsvStringToRecords("nome;Email;ie\nA;a@x.com\n\n", ';', true);
  ASSERT_TRUE(got.ok()) << got.status();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->front(), (RegistroCsv{{"nome", "A"}, {"Email", "a@x.com"}, {"ie", ""}}));
  EXPECT_EQ(CsvStringToRecords("", ';', true).status().message(), "arquivo csv vazio");
}

TEST(Csv, NormalizeDropsEmptyKeysAndKeepsValues) {
  // The first key is only a byte-order mark and the third only blanks, so both go; the value keeps
  // its blanks because only keys are cleaned.
  const auto got = NormalizeCsvMap({{{"\xEF\xBB\xBF", "x"}, {" a ", " v "}, {"  ", "y"}}});
  EXPECT_EQ(got, (std::vector<RegistroCsv>{{{"a", " v "}}}));
}

// ---- spreadsheets ----

std::string Xml(const std::string& corpo) {
  return absl::StrCat(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)", "\n", corpo);
}

constexpr char kNs[] =
    R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
constexpr char kRelNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr char kTipo[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// A workbook of two sheets, "Dados" first in the workbook but stored in
// sheet2.xml, so that only the relationships find it.
std::map<std::string, std::string> PastaDeTrabalho(std::string dados, std::string outra) {
  // Outra has the lower sheetId, rId1 and sheet1.xml, so a reader going by any of these would pick
  // the wrong sheet. One worksheet target is relative to xl/, the other absolute from the package
  // root. Shared string 1 joins its two runs into "Preço " with the blank kept, while the phonetic
  // x in rPh must not appear.
  return {
      {"[Content_Types].xml", Xml("<Types/>")},
      {"_rels/.rels",
       Xml(absl::StrCat("<Relationships xmlns=\"", kRelNs, "\"><Relationship Id=\"rId1\" Type=\"",
                        kTipo, "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"))},
      {"xl/workbook.xml",
       Xml(absl::StrCat(
           "<workbook ", kNs,
           "><sheets><sheet name=\"Dados\" sheetId=\"2\" r:id=\"rId7\"/>"
           "<sheet name=\"Outra\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"))},
      {"xl/_rels/workbook.xml.rels",
       Xml(absl::StrCat(
           "<Relationships xmlns=\"", kRelNs, "\">", "<Relationship Id=\"rId1\" Type=\"", kTipo,
           "worksheet\" Target=\"worksheets/sheet1.xml\"/>", "<Relationship Id=\"rId7\" Type=\"",
           kTipo, "worksheet\" Target=\"/xl/worksheets/sheet2.xml\"/>",
           "<Relationship Id=\"rId9\" Type=\"", kTipo,
           "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"))},
      {"xl/sharedStrings.xml",
       Xml(absl::StrCat("<sst ", kNs,
                        " count=\"3\"><si><t>Nome</t></si><si><r><t>Pre</t></r><r><t "
                        "xml:space=\"preserve\">ço </t></r><rPh><t>x</t></rPh></si>"
                        "<si><t>Café &amp; Cia</t></si></sst>"))},
      {"xl/worksheets/sheet1.xml", std::move(outra)},
      {"xl/worksheets/sheet2.xml", std::move(dados)},
  };
}

std::string Aba(const std::string& linhas) {
  return Xml(absl::StrCat("<worksheet ", kNs, "><sheetData>", linhas, "</sheetData></worksheet>"));
}

// A failure to pack is recorded without stopping the test, and an empty string goes back instead
// of the failed result.
std::string Zip(const std::map<std::string, std::string>& partes) {
  ZipFile z;
  for (const auto& [nome, bytes] : partes) EXPECT_TRUE(z.AddFile(nome, bytes).ok());
  auto out = z.Close();
  EXPECT_TRUE(out.ok()) << out.status();
  return out.ok() ? *out : "";
}

TEST(Planilha, FirstSheetOfAWorkbookWithRawValues) {
  // C2 is absent and comes out empty, so that D2 keeps its column; E2 has a style but no value and
  // is cut from the row's end. The absent row 3 gives an empty row, while row 5, with only a
  // valueless cell, adds nothing at the end. The serial 45292 stays a number, and the formula
  // gives its stored result.
  const std::string dados = Aba(
      R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>)"
      R"(<row r="2"><c r="A2" t="inlineStr"><is><t>Jo&#227;o</t></is></c><c r="B2"><v>12.5</v></c>)"
      R"(<c r="D2" t="s"><v>2</v></c><c r="E2" s="3"/></row>)"
      R"(<row r="4"><c r="A4"><v>45292</v></c><c r="B4" t="str"><f>A4</f><v>ok</v></c>)"
      R"(<c r="C4" t="b"><v>1</v></c></row>)"
      R"(<row r="5"><c r="A5" s="1"/></row>)");
  const std::string outra =
      Aba(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>não</t></is></c></row>)");
  auto got = LinhasPlanilha(Zip(PastaDeTrabalho(dados, outra)), "contas.xlsx");
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_EQ(
      *got,
      (Linhas{{"Nome", "Preço "}, {"João", "12.5", "", "Café & Cia"}, {}, {"45292", "ok", "1"}}));
}

TEST(Planilha, WorkbookFaultsNameTheFile) {
  struct Case {
    std::string nome, bytes, mensagem;
  };
  auto semAbas = PastaDeTrabalho(Aba(""), Aba(""));
  semAbas["xl/workbook.xml"] = Xml(absl::StrCat("<workbook ", kNs, "><sheets/></workbook>"));
  // The shared strings are numbered 0 to 2, so index 9 points past the end.
  auto textoInexistente = PastaDeTrabalho(Aba(R"(<row><c t="s"><v>9</v></c></row>)"), Aba(""));
  // The blanks alone fill the limit of one part exactly, and the tags that Aba adds push it over.
  // They compress to very little, so only the unpacked size can trigger the refusal.
  auto grande = PastaDeTrabalho(Aba(std::string(kPlanilhaMaxParte, ' ')), Aba(""));
  auto xmlQuebrado = PastaDeTrabalho("<worksheet><sheetData><row>", Aba(""));
  const Case casos[] = {
      {"PK but no archive", "PK\x03\x04 isto não é uma planilha",
       "não foi possível abrir a planilha x.xlsx: "},
      {"an archive without workbook", Zip({{"a.txt", "a"}}),
       "não foi possível abrir a planilha x.xlsx: falta a parte xl/workbook.xml"},
      {"no sheet", Zip(semAbas), "a planilha x.xlsx não tem abas"},
      {"shared string out of range", Zip(textoInexistente),
       "não foi possível ler a planilha x.xlsx: texto compartilhado inexistente: 9"},
      {"a part over 16 MiB", Zip(grande),
       "não foi possível ler a planilha x.xlsx: a parte xl/worksheets/sheet2.xml da planilha passa "
       "de 16 MB descompactada"},
      {"broken XML", Zip(xmlQuebrado),
       "não foi possível ler a planilha x.xlsx: xl/worksheets/sheet2.xml: "},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto got = LinhasPlanilha(c.bytes, "x.xlsx");
    ASSERT_FALSE(got.ok());
    EXPECT_THAT(std::string(got.status().message()), StartsWith(c.mensagem));
  }
}

TEST(Planilha, CsvFilesWithTheSeparatorGuessed) {
  struct Case {
    std::string nome, bytes;
    Linhas esperado;
  };
  // Bytes 93 and 94 are curly quotes in Windows-1252 but control codes in ISO-8859-1, so the first
  // case tells the two apart. Its literal is split after \x93 because c, a and f are hex digits
  // and would join the escape. The tab case shows that a short row is not padded, and the last one
  // that no bytes mean no rows, not an error.
  const Case casos[] = {
      {"Windows-1252",
       "nome;pre\xE7o\n\x93"
       "caf\xE9\x94;1,5\n",
       {{"nome", "preço"}, {"“café”", "1,5"}}},
      {"byte-order mark, commas, blanks kept",
       "\xEF\xBB\xBFnome, valor\nA, 1\n",
       {{"nome", " valor"}, {"A", " 1"}}},
      {"tabs", "a\tb\tc\n1\t2\n", {{"a", "b", "c"}, {"1", "2"}}},
      {"no bytes", "", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto got = LinhasPlanilha(c.bytes, "dados.csv");
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(*got, c.esperado);
  }
}

TEST(Planilha, SeparatorIsTheMostFrequentInTheFirst4096Bytes) {
  struct Case {
    std::string nome, bytes;
    char esperado;
  };
  // A tie and a count of zero both give the semicolon. In the last case the comma is byte 4096,
  // the last one counted, and the two semicolons after it are ignored, so one comma beats none.
  const Case casos[] = {
      {"three ; and three , tie to ;", "a;b;c;d,e,f,g", ';'},
      {"two ; and three tabs", "a;b;c\td\te\tf", '\t'},
      {"none", "abc", ';'},
      {"commas win", "a,b,c;d", ','},
      {"only the first 4096 bytes count", std::string(4096, 'x') + ",,,,", ';'},
      {"a comma at the last counted byte", std::string(4095, 'x') + ",;;", ','},
  };
  for (const auto& c : casos) EXPECT_EQ(separadorCsv(c.bytes), c.esperado) << c.nome;
}

TEST(Planilha, SerialDatesAndTypedDates) {
  const absl::TimeZone zona = timezone::BusinessZone();
  auto em = [&](int a, int m, int d, int h = 0, int min = 0, int s = 0) {
    return absl::FromCivil(absl::CivilSecond(a, m, d, h, min, s), zona);
  };
  struct Case {
    std::string texto;
    std::optional<absl::Time> esperado;
  };
  absl::TimeZone saoPaulo;
  ASSERT_TRUE(absl::LoadTimeZone("America/Sao_Paulo", &saoPaulo));
  // Whole serials are days, 45292 being 1 January 2024, and the fraction is a part of the day, so
  // .5 is noon. 0.75001 of 86400 seconds is 64800.864, and the expected 18:00:00 shows that the
  // part of a second is dropped. The limits 20000 and 80000 are themselves accepted. The typed
  // date reads day first, as 5 March.
  const Case casos[] = {
      {"45292", em(2024, 1, 1)},
      {" 45292.5 ", em(2024, 1, 1, 12)},
      {"20000", em(1954, 10, 3)},
      {"80000", em(2119, 1, 11)},
      {"45292.75001", em(2024, 1, 1, 18, 0, 0)},
      {"19999", std::nullopt},
      {"80001", std::nullopt},
      {"-45292", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"não é data", std::nullopt},
      {"05/03/2024", absl::FromCivil(absl::CivilSecond(2024, 3, 5), saoPaulo)},
  };
  for (const auto& c : casos) EXPECT_EQ(DataPlanilha(c.texto), c.esperado) << c.texto;
}

TEST(Planilha, RowsAsCompactText) {
  // The lines kept take 8, 5 and 2 bytes, line break included: a limit of 13 holds exactly the
  // first two, and 7 not even the first. Rows without content vanish, but the empty middle cell of
  // x;;y stays, so the columns keep their places.
  const Linhas linhas = {{"  a \t b ", "c\n d"}, {"", "  "}, {}, {"x", "", "y"}, {"z"}};
  EXPECT_EQ(PlanilhaComoTexto(linhas, 1000), "a b;c d\nx;;y\nz\n");
  EXPECT_EQ(PlanilhaComoTexto(linhas, 13), "a b;c d\nx;;y\n");
  // The first line that does not fit ends the text, though a later one would fit.
  EXPECT_EQ(PlanilhaComoTexto({{"abc"}, {"comprida demais"}, {"d"}}, 8), "abc\n");
  EXPECT_EQ(PlanilhaComoTexto(linhas, 7), "");
  EXPECT_EQ(PlanilhaComoTexto({}, 10), "");
}

}  // namespace
}  // namespace dv::file
