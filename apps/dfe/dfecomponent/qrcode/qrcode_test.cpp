/*
 * Tests the QR code text, the address table, the group added to signed XML and the rule for absent
 * reference files. Expected texts are put together from their parameters and hashed again with the
 * test CSC, which relies on Sha1Hexadecimal being checked on its own against fixed digests. Chave
 * and NotaXml supply the keys and notes, so a case differs only in what it examines. One test runs
 * this same binary as a child process to observe how other tests end.
 */
#include "apps/dfe/dfecomponent/qrcode/qrcode.h"

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/dfecomponent/dfeutil/service.h"
#include "apps/dfe/dfecomponent/nfexml/testing/esquema.h"
#include "crypt/pfx/testing/certgen.h"
#include "gtest/gtest.h"
#include "tests/support/process.h"
#include "tests/support/referencia_fiscal.h"

namespace dv::dfecomponent {
namespace {

// A recognisable text, so that the tests can assert it does not turn up in a QR code or an error
// message.
constexpr char kCsc[] = "CSC-SECRETO-0123456789";

// A valid key of SP (35), model 65, with the given emission type.
std::string Chave(const std::string& tp_emis) {
  // The fixed part has 34 digits; one for the emission type and eight more make 43, and the
  // computed check digit completes the 44.
  std::string k43 = "3526031234567800019565001000000001" + tp_emis + "12345678";
  return k43 + dfeutil::CalculaDigitoVerificadorChaveAcesso(k43);
}

// Dereferences without a check, so the literals passed in must be valid RFC 3339.
types::Time Emissao(const std::string& text) { return *types::ParseRFC3339(text); }

// A second implementation of the hexadecimal step, so that expected values do not depend on the
// one under test.
std::string HexOf(std::string_view s) {
  std::string out;
  for (unsigned char c : s) absl::StrAppendFormat(&out, "%02x", c);
  return out;
}

TEST(Sha1Hexadecimal, KnownDigests) {
  EXPECT_EQ(Sha1Hexadecimal("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Sha1Hexadecimal(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(NfceGeraQrCode, Forms) {
  const std::string online = Chave("1");
  const std::string offline = Chave("9");
  const std::string digest = "q83vEjRWeJq83vEjRWeJq83vEjQ=";  // 28 base64 characters
  const NfceUrl sp_hom = NfceGetQrCodeUrl("2", "SP");
  const NfceUrl sp_prod = NfceGetQrCodeUrl("1", "SP");
  ASSERT_FALSE(sp_hom.qrCodeUrl.empty());
  // If both environments shared one address, the cases below could not tell whether the right one
  // was chosen.
  ASSERT_NE(sp_hom.qrCodeUrl, sp_prod.qrCodeUrl);

  struct Case {
    std::string name;
    std::string chave, tp_amb;
    int id;
    double v_nf;
    std::string dh_emi;
    std::string want_params;  // between "?p=" and the hash
    std::string want_base, want_url;
  };
  // The second case sends id 0 and expects "1" at the end. The third is issued at 23:30 at -03:00,
  // which is 02:30 on the 4th in UTC, so the expected "03" shows that the local day counts. The
  // last shows that an unknown environment loses its addresses but keeps the parameters.
  const Case cases[] = {
      {"online homologação", online, "2", 1, 0, "2026-03-03T10:00:00-03:00", online + "|2|2|1",
       sp_hom.qrCodeUrl, sp_hom.sefazUrl},
      {"offline: dia, valor e identificador 0", offline, "2", 0, 7, "2026-03-03T10:00:00-03:00",
       offline + "|2|2|03|7.00|" + HexOf(digest) + "|1", sp_hom.qrCodeUrl, sp_hom.sefazUrl},
      {"offline: dia na zona da emissão", offline, "1", 2, 12.5, "2026-03-03T23:30:00-03:00",
       offline + "|2|1|03|12.50|" + HexOf(digest) + "|2", sp_prod.qrCodeUrl, sp_prod.sefazUrl},
      {"ambiente fora da tabela", online, "3", 1, 0, "2026-03-03T10:00:00-03:00", online + "|2|3|1",
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [qr, url] =
        NfceGeraQrCode(c.chave, digest, kCsc, c.id, c.tp_amb, c.v_nf, Emissao(c.dh_emi));
    // Recomputed from the expected parameters, so a wrong field order or a separator before the
    // CSC shows up as a different hash.
    std::string hash = Sha1Hexadecimal(c.want_params + kCsc);
    EXPECT_EQ(qr, c.want_base + "?p=" + c.want_params + "|" + hash);
    EXPECT_EQ(url, c.want_url);
    EXPECT_TRUE(std::regex_search(qr, std::regex("\\|[0-9a-f]{40}$")));
    EXPECT_FALSE(absl::StrContains(qr, kCsc));
  }
  EXPECT_EQ(HexOf(digest).size(), 56u);
  auto [qr, url] =
      NfceGeraQrCode("123", digest, kCsc, 1, "1", 1, Emissao("2026-03-03T10:00:00-03:00"));
  EXPECT_EQ(qr, "");
  EXPECT_EQ(url, "");
}

// Every UF in both environments has the addresses of the published table
// (QR code version 2), character for character; an unknown UF or environment
// has none.
TEST(NfceGetQrCodeUrl, TheTableIsThePublishedOne) {
  // Without the reference folder this ends the test here, as a failure or a skip depending on CI.
  DV_EXIGE_REFERENCIA_FISCAL();
  const std::string publicada = testing::ArquivoReferenciaFiscal("nfce-enderecos.md");
  ASSERT_FALSE(publicada.empty()) << "tabela ausente em " << ::dv::testing::PastaReferenciaFiscal();
  std::set<std::string> ufs;
  for (absl::string_view linha : absl::StrSplit(publicada, '\n')) {
    std::vector<std::string> c = absl::StrSplit(linha, '|');
    // A row such as "| SP | a | b | c | d |" splits into 7 parts, the first and last empty, which
    // puts the UF in c[1] and the four addresses in c[2] to c[5]. Lines of prose fall out here.
    if (c.size() != 7) continue;
    for (auto& t : c) t = std::string(absl::StripAsciiWhitespace(t));
    const std::string& uf = c[1];
    // Drops the heading and separator rows of the table, which also split into 7 parts.
    if (uf.size() != 2 || uf == "UF" || !absl::ascii_isupper(uf[0])) continue;
    SCOPED_TRACE(uf);
    ufs.insert(uf);
    const NfceUrl producao = NfceGetQrCodeUrl("1", uf), homologacao = NfceGetQrCodeUrl("2", uf);
    EXPECT_EQ(producao.qrCodeUrl, c[2]);
    EXPECT_EQ(producao.sefazUrl, c[3]);
    EXPECT_EQ(homologacao.qrCodeUrl, c[4]);
    EXPECT_EQ(homologacao.sefazUrl, c[5]);
  }
  // Comparing the whole set catches a UF missing from the file, and also a change of file format
  // that would make the loop skip every row and check nothing.
  EXPECT_EQ(ufs, (std::set<std::string>{"AC", "AL", "AP", "DF", "ES", "MG", "PB", "RJ", "RN",
                                        "RO", "RR", "RS", "SC", "SE", "SP", "TO", "AM", "BA",
                                        "CE", "GO", "MA", "MS", "MT", "PA", "PE", "PI", "PR"}));
  EXPECT_EQ(NfceGetQrCodeUrl("1", "XX").qrCodeUrl, "");
  EXPECT_EQ(NfceGetQrCodeUrl("", "SP").sefazUrl, "");
  EXPECT_EQ(NfceGetQrCodeUrl("3", "SP").qrCodeUrl, "");
}

// The tests that read the published files follow the rule of the test
// servers: without their folder they fail naming it under CI and are skipped
// with the same message elsewhere (ctest would count a skip as a pass).
TEST(ReferenciaFiscal, WithoutItsFolderTheTestsFailInCiAndAreSkippedElsewhere) {
  // `saida` is the exit code gtest gives: 1 when a test failed, 0 when tests were only skipped.
  // That is why the marks in the output are checked as well.
  struct Caso {
    bool ci;
    int saida;
    const char* marca;
  } casos[] = {{true, 1, "[  FAILED  ]"}, {false, 0, "[  SKIPPED ]"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ci ? "CI" : "fora do CI");
    ::dv::testing::TempDir dir;
    const std::string ausente = dir.path() + "/fiscal-ref";
    ::dv::testing::Process::Options o;
    // The link resolves to the running test binary, so the child has the same tests. Both tests
    // named in the filter must be linked into it, as their result lines are looked for below.
    o.program = std::filesystem::read_symlink("/proc/self/exe").string();
    o.args = {
        "--gtest_filter=NfceGetQrCodeUrl.TheTableIsThePublishedOne:"
        "NFeGeraXmlLote.ValidAgainstThePublishedSchemas"};
    // `CI` is cleared so that the surrounding environment does not decide the second case.
    // `GTEST_OUTPUT` is cleared because the child would otherwise write its report to the place
    // meant for the parent's.
    o.unset = {"CI", "GTEST_OUTPUT"};
    // Points at a path inside the fresh temporary folder that was never created, so the reference
    // files are absent even on a machine that has them.
    o.env["DV_FISCAL_REF"] = ausente;
    if (c.ci) o.env["CI"] = "true";
    o.output_file = dir.path() + "/saida.log";
    ::dv::testing::Process p(o);
    EXPECT_EQ(p.Wait(std::chrono::seconds(60)), c.saida) << p.Output();
    const std::string saida = p.Output();
    const std::string mensagem = ::dv::testing::MensagemSemReferenciaFiscal(ausente);
    EXPECT_TRUE(absl::StrContains(saida, mensagem)) << saida;
    EXPECT_TRUE(absl::StrContains(saida, std::string(c.marca) + " NfceGetQrCodeUrl.TheTableIs"))
        << saida;
    EXPECT_TRUE(absl::StrContains(saida, std::string(c.marca) + " NFeGeraXmlLote.ValidAgainst"))
        << saida;
  }
  // The message says where the files come from.
  const std::string m = ::dv::testing::MensagemSemReferenciaFiscal("/x");
  for (const char* parte : {"/x", "PL_009_V4", "endereços de consulta da NFC-e", "DV_FISCAL_REF"})
    EXPECT_TRUE(absl::StrContains(m, parte)) << parte;
}

// Each refused case departs from the accepted first one in a single argument, so an empty result
// can be put down to that argument.
TEST(NfceQrCodeConsulta, OnlineOnly) {
  const std::string online = Chave("1");
  struct Case {
    std::string name, chave, csc;
    int id;
    bool empty;
  };
  const Case cases[] = {
      {"online", online, kCsc, 1, false}, {"chave offline", Chave("9"), kCsc, 1, true},
      {"sem CSC", online, "", 1, true},   {"identificador 0", online, kCsc, 0, true},
      {"chave vazia", "", kCsc, 1, true}, {"chave que não divide", "1234", kCsc, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = NfceQrCodeConsulta(c.chave, c.csc, c.id, "1");
    if (c.empty) {
      EXPECT_EQ(got, "");
    } else {
      std::string params = online + "|2|1|1";
      EXPECT_EQ(got, NfceGetQrCodeUrl("1", "SP").qrCodeUrl + "?p=" + params + "|" +
                         Sha1Hexadecimal(params + kCsc));
    }
  }
}

// Builds the smallest note that has the fields the group reads. At 21:10 at -03:00 the UTC date is
// already the 6th, so an expected day of "05" also checks the zone.
std::string NotaXml(const std::string& chave, const std::string& v_nf) {
  return absl::StrCat(
      "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe", chave,
      "\" versao=\"4.00\"><ide><tpAmb>2</tpAmb><dhEmi>2026-03-05T21:10:00-03:00</dhEmi></ide>"
      "<total><ICMSTot><vNF>",
      v_nf, "</vNF></ICMSTot></total></infNFe></NFe>");
}

// Uses a real signature over an offline note, because that form carries the digest and so depends
// on signing having come first.
TEST(NfceAddQrCodeXml, SignedLoteGetsTheGroupBetweenInfNFeAndSignature) {
  dfeutil::Service assinante;
  assinante.CertificadoPem = pfx::testing::CertPem(pfx::testing::SharedPki().leaf.get());
  assinante.ChavePem = pfx::testing::KeyPem(pfx::testing::SharedPki().leaf_key.get());
  const std::string chave = Chave("9");
  std::string lote =
      "<enviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><idLote>1</idLote>"
      "<indSinc>1</indSinc>" +
      NotaXml(chave, "19.90") + "</enviNFe>";
  auto assinado = assinante.AssinaXml(lote, "infNFe");
  ASSERT_TRUE(assinado.ok()) << assinado.status();
  auto got = NfceAddQrCodeXml(kCsc, 1, *assinado);
  ASSERT_TRUE(got.ok()) << got.status();

  std::smatch m;
  // The pattern leaves no room between `</infNFe>`, the group and `<Signature `, so it checks the
  // position as well as the content.
  ASSERT_TRUE(
      std::regex_search(*got, m,
                        std::regex("</infNFe><infNFeSupl><qrCode>([^<]*)</qrCode><urlChave>([^<]*)"
                                   "</urlChave></infNFeSupl><Signature ")));
  std::string digest_value;
  {
    std::smatch d;
    // Taken from the signed input rather than from the result, so the expected digest does not
    // depend on the function under test.
    ASSERT_TRUE(std::regex_search(*assinado, d, std::regex("<DigestValue>([^<]+)</DigestValue>")));
    digest_value = d[1].str();
  }
  std::string params = chave + "|2|2|05|19.90|" + HexOf(digest_value) + "|1";
  EXPECT_EQ(m[1].str(), NfceGetQrCodeUrl("2", "SP").qrCodeUrl + "?p=" + params + "|" +
                            Sha1Hexadecimal(params + kCsc));
  EXPECT_EQ(m[2].str(), NfceGetQrCodeUrl("2", "SP").sefazUrl);
  // every other byte stays
  std::string sem_grupo = std::regex_replace(*got, std::regex("<infNFeSupl>.*</infNFeSupl>"), "");
  // With the group cut out, the text must equal the signed input byte for byte, which keeps the
  // signed content intact.
  EXPECT_EQ(sem_grupo, *assinado);
}

TEST(NfceAddQrCodeXml, OneGroupPerNoteAndReadingErrors) {
  const std::string a = Chave("9");
  // The digest only has to be readable here, so a fixed "QUJD" stands in for a signature and gives
  // "51554a44" in the QR code.
  const std::string sig =
      "<Signature><SignedInfo><Reference><DigestValue>QUJD</DigestValue></Reference>"
      "</SignedInfo></Signature>";
  std::string nota1 = NotaXml(a, "1");
  nota1.insert(nota1.find("</NFe>"), sig);
  std::string nota2 = NotaXml("123", "2");  // a key that does not split
  std::string lote = "<enviNFe>" + nota1 + nota2 + "</enviNFe>";
  auto got = NfceAddQrCodeXml(kCsc, 1, lote);
  ASSERT_TRUE(got.ok()) << got.status();
  // Two closing tags give three parts, and the second and third each begin with the group of the
  // note that ended just before.
  std::vector<std::string> partes = absl::StrSplit(*got, "</infNFe>");
  ASSERT_EQ(partes.size(), 3u);
  EXPECT_TRUE(absl::StartsWith(partes[1], "<infNFeSupl><qrCode>" +
                                              NfceGetQrCodeUrl("2", "SP").qrCodeUrl + "?p=" + a +
                                              "|2|2|05|1.00|51554a44|1|"));
  // The second note has a key that does not split and no signature. It still gets its group, with
  // empty elements, and does not stop the lote.
  EXPECT_TRUE(absl::StartsWith(
      partes[2], "<infNFeSupl><qrCode></qrCode><urlChave></urlChave></infNFeSupl></NFe>"));

  struct Case {
    std::string name, xml, want;
  };
  // The first two cases fail while the XML is being read, the third while `vNF` is converted. An
  // "XML inválido: " prefix is common to all of them.
  const Case cases[] = {
      {"assinatura vazia", "", "XML inválido: "},
      {"XML quebrado", "<enviNFe><NFe>", "XML inválido: "},
      {"vNF que não é número", "<enviNFe>" + NotaXml(a, "abc") + "</enviNFe>",
       "XML inválido: vNF \"abc\" não é um número"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = NfceAddQrCodeXml(kCsc, 1, c.xml);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(absl::StartsWith(r.status().message(), c.want)) << r.status();
    // The CSC is an argument of the failing call, so this guards against its being copied into a
    // message.
    EXPECT_FALSE(absl::StrContains(r.status().message(), kCsc));
  }
}

}  // namespace
}  // namespace dv::dfecomponent
