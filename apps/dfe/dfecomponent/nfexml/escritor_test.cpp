/*
 * Exercises the note writer from one fixture note that each test builds afresh and then alters.
 * The first tests look for fragments in the unsigned XML, covering escaping, decimals and which
 * groups appear for a given model, purpose or tax code. The later ones sign whole lotes with a
 * test certificate, rebuild the QR code from the digest found in the output, compare signing paths
 * byte for byte and hand the result to xmlsec1 and to the published schemas. Signing writes into
 * the notes it receives, so runs that are compared start from separate vectors.
 */
#include "apps/dfe/dfecomponent/nfexml/escritor.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "apps/dfe/dfecomponent/dfeutil/service.h"
#include "apps/dfe/dfecomponent/nfexml/testing/esquema.h"
#include "apps/dfe/dfecomponent/qrcode/qrcode.h"
#include "crypt/pfx/testing/certgen.h"
#include "gtest/gtest.h"
#include "tests/support/referencia_fiscal.h"

namespace dv::dfecomponent {
namespace {

namespace fs = std::filesystem;
// Access key split as state 35, year and month 2612, the issuer's CNPJ, model 65, series 001,
// number 000000001, emission type 1, code 00000001 and check digit 0. The emission type therefore
// sits at index 34, which the signing test overwrites.
const std::string kChaveDoEscritor = "35261212345678000195650010000000011000000010";
const std::string kCscDoEscritor = "CSC-DE-TESTE-0123456789";

// A complete one-item note whose amounts agree: 1 x 10.5 gives the item, the total and the
// payment. Several values are there to be changed or dropped by the writer: the markup characters
// in XProd, IndPres "4", XPag beside a payment "01", and the IPI and exit time, which appear only
// for model "55". Changing one of them breaks the fragment checks below.
NFe Nota(const std::string& mod = "65") {
  NFe n;
  auto& i = n.InfNFe;
  i.Ide.CUF = 35;
  i.Ide.CNF = "00000001";
  i.Ide.NatOp = "VENDA";
  i.Ide.Mod = mod;
  i.Ide.Serie = 1;
  i.Ide.NNF = 1;
  i.Ide.ChNFe = kChaveDoEscritor;
  // Built from civil time in the Brazilian zone, so the expected text carries -03:00 whatever the
  // zone of the machine.
  i.Ide.DhEmi = types::Time::FromCivil(absl::CivilSecond(2026, 12, 17, 10, 30, 0), FusoBRT());
  i.Ide.DhSaiEnt = i.Ide.DhEmi;
  i.Ide.TpNF = "1";
  i.Ide.IdDest = "1";
  i.Ide.CMunFG = "3550308";
  i.Ide.TpImp = "4";
  i.Ide.TpEmis = "9";
  i.Ide.CDV = "0";
  i.Ide.TpAmb = "2";
  i.Ide.FinNFe = "1";
  i.Ide.IndFinal = "1";
  i.Ide.IndPres = "4";
  i.Ide.ProcEmi = "0";
  i.Ide.VerProc = "1.0";
  i.Emit.CNPJ = "12345678000195";
  i.Emit.XNome = "EMPRESA TESTE";
  // Filled by position, so the values must follow the field order of the struct; the empty strings
  // hold the places of fields left blank.
  i.Emit.EnderEmit = {"RUA A", "1",        "",     "CENTRO", "3550308", "SAO PAULO",
                      "SP",    "01001000", "1058", "BRASIL", ""};
  i.Emit.IE = "111111111111";
  i.Emit.CRT = "1";
  Det d;
  d.Prod.CProd = "1";
  d.Prod.CEAN = "SEM GTIN";
  d.Prod.XProd = "A & B <X>";
  d.Prod.NCM = "22021000";
  d.Prod.CFOP = "5102";
  d.Prod.UCom = "UN";
  d.Prod.QCom = 1;
  d.Prod.VUnCom = 10.5;
  d.Prod.VProd = 10.5;
  d.Prod.CEANTrib = "SEM GTIN";
  d.Prod.UTrib = "UN";
  d.Prod.QTrib = 1;
  d.Prod.VUnTrib = 10.5;
  d.Imposto.ICMS.ICMSSN102.Orig = "0";
  d.Imposto.ICMS.ICMSSN102.CSOSN = "102";
  d.Imposto.PIS.PISNT.CST = "07";
  d.Imposto.COFINS.COFINSNT.CST = "07";
  d.Imposto.IPI.CEnq = "999";
  i.Det.push_back(d);
  i.Total.ICMSTot.VProd = 10.5;
  i.Total.ICMSTot.VNF = 10.5;
  i.Transp.ModFrete = "9";
  DetPag p;
  p.TPag = "01";
  p.XPag = "ignorado";
  p.VPag = 10.5;
  i.Pag.DetPag.push_back(p);
  return n;
}

// The same note is written as both models, so each difference between the two texts comes from
// `Mod` alone. The departure time and the IPI are filled in both cases and must show up only for
// "55".
TEST(NfeXml, LayoutOfAnNfceAndAnNfe) {
  const std::string nfce = NfeXml(Nota("65"));
  EXPECT_TRUE(absl::StartsWith(
      nfce, R"(<NFe xmlns="http://www.portalfiscal.inf.br/nfe"><infNFe versao="4.00" Id="NFe)" +
                kChaveDoEscritor + R"("><ide><cUF>35</cUF>)"));
  EXPECT_FALSE(absl::StrContains(nfce, "<?xml"));
  EXPECT_TRUE(absl::StrContains(nfce, "<dhEmi>2026-12-17T10:30:00-03:00</dhEmi>"));
  EXPECT_FALSE(absl::StrContains(nfce, "dhSaiEnt"));
  EXPECT_FALSE(absl::StrContains(nfce, "<IPI>"));
  // The fixture says "4", so this proves that the writer replaces the value for this note instead
  // of copying it.
  EXPECT_TRUE(absl::StrContains(nfce, "<indPres>1</indPres>"));
  // Three scales in one fragment: quantity with 4 decimals, unit price with 5, amount with 2.
  EXPECT_TRUE(
      absl::StrContains(nfce, "<qCom>1.0000</qCom><vUnCom>10.50000</vUnCom><vProd>10.50</vProd>"));
  EXPECT_FALSE(absl::StrContains(nfce, "<dest>"));
  EXPECT_FALSE(absl::StrContains(nfce, "xPag"));
  EXPECT_TRUE(absl::StrContains(
      nfce, "<ICMS><ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102></ICMS>"));
  EXPECT_TRUE(absl::StrContains(nfce, "<vFCP>0.00</vFCP>"));
  // group order inside infNFe
  size_t ultimo = 0;
  // Each group must start after the one before it. Starting from 0 works because `<ide>` can't be
  // at position 0, where `<NFe` stands.
  for (const char* g : {"<ide>", "<emit>", "<det nItem=\"1\">", "<total>", "<transp>", "<pag>"}) {
    size_t pos = nfce.find(g);
    ASSERT_NE(pos, std::string::npos) << g;
    EXPECT_GT(pos, ultimo) << g;
    ultimo = pos;
  }
  const std::string nfe = NfeXml(Nota("55"));
  EXPECT_TRUE(absl::StrContains(nfe, "<dhSaiEnt>2026-12-17T10:30:00-03:00</dhSaiEnt>"));
  EXPECT_TRUE(absl::StrContains(nfe, "<IPI><cEnq>999</cEnq></IPI>"));
}

// Runs each text through the product name of a whole note, where more happens than entity
// replacement: spaces around a line break and at the end are trimmed, and curly closing quotes
// become plain ones. Quotes and `>` stay literal there, while `ScapeXml` called directly turns
// them into entities, as the check after the loop shows.
TEST(NfeXml, TextIsEscapedOnceAndNeverBreaksTheDocument) {
  struct Caso {
    std::string entrada, escrito;
  } casos[] = {
      {"A & B <X>", "A &amp; B &lt;X>"},
      {"&", "&amp;"},
      {"<", "&lt;"},
      {"Joana d'Arc \"Bar\"", "Joana d'Arc \"Bar\""},
      {"&amp;", "&amp;amp;"},  // the model holds plain text: what was typed is what is printed
      {"Caf\u00e9  \n  bar ", "Caf\u00e9\nbar"},
      {"aspas \u201dx\u201d", "aspas \"x\""},
  };
  for (const auto& c : casos) {
    NFe n = Nota();
    n.InfNFe.Det[0].Prod.XProd = c.entrada;
    EXPECT_TRUE(absl::StrContains(NfeXml(n), "<xProd>" + c.escrito + "</xProd>")) << c.entrada;
  }
  EXPECT_EQ(ScapeXml("<a href=\"x\">'&'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;&lt;/a&gt;");
  // This step only swaps special characters, here an en dash for a hyphen. The `&` comes out
  // untouched, so escaping remains a separate job.
  EXPECT_EQ(NormalizaCaracteresEspeciais("a \u2013 b & c"), "a - b & c");
}

// Covers number formatting first, then the groups that depend on tax code, purpose, recipient and
// payment type. The second half reuses one note, so the order of its steps matters: each ICMS
// group is emptied before the next is filled, to keep a single group in use.
TEST(NfeXml, DecimalsAndConditionalGroups) {
  EXPECT_EQ(Decimal(0.125, 2), "0.12");  // exact tie goes to even
  EXPECT_EQ(Decimal(0.375, 2), "0.38");
  EXPECT_EQ(Decimal(-0.001, 2), "0.00");
  EXPECT_EQ(Decimal(1234567.891, 3), "1234567.891");
  // Written without printf, the same text as printf's: ties, negatives,
  // halves of every size, the extremes (cut at 63 characters as before),
  // and what is not a number.
  auto printf_ = [](double v, int casas) {
    // The buffer sets the 63-character limit that `Decimal` must match. 1e60 with one decimal is
    // 61 digits, a point and a digit, exactly 63; with two decimals the last digit is cut.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", casas, v);
    std::string s(buf);
    // Drops the sign when nothing but zeros follows: -1e-7 with 2 decimals becomes "0.00", but
    // with 8 decimals it stays "-0.00000010". "-inf" keeps its sign because of its letters.
    if (s.starts_with("-") && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
  };
  // Values such as 2.675 and 1.005 are stored slightly below what is typed, so two decimals give
  // 2.67 and 1.00. An implementation that scales by 100 and then rounds can miss this.
  std::vector<double> valores = {0,       -0.0,     0.005,  0.015,   0.025, 2.675, 1.005,
                                 -2.5,    1e-7,     -1e-7,  123.455, 1e15,  1e22,  1e60,
                                 -1e300,  1.7e308,  5e-324, 0.1,     0.2,   0.3,   99.995,
                                 1.0 / 3, -1.0 / 3, 4.35,   8.325,   0.045};
  for (int k = 1; k < 2000; ++k) valores.push_back(k * 0.001 + k * 1.5);
  // Eighths are exact in binary and so produce true ties: 1/8 is halfway at two decimals, 4/8 at
  // none.
  for (int k = 1; k < 200; ++k) valores.push_back(k / 8.0);
  valores.push_back(std::numeric_limits<double>::infinity());
  valores.push_back(-std::numeric_limits<double>::infinity());
  valores.push_back(std::numeric_limits<double>::quiet_NaN());
  for (double v : valores) {
    for (int casas : {0, 1, 2, 3, 4, 6, 8, 10}) {
      // Compares text and not numbers, so NaN can be checked like the other values.
      EXPECT_EQ(Decimal(v, casas), printf_(v, casas)) << v << " " << casas;
    }
  }

  NFe n = Nota("55");
  // Refers into the item vector of `n`, so it must not be used once `n` is assigned a new note
  // further down.
  auto& icms = n.InfNFe.Det[0].Imposto.ICMS;
  icms.ICMSSN102 = {};
  icms.ICMS40.Orig = "2";
  icms.ICMS40.CST = "40";
  // The origin was set to "2" but is written as 0 in this group.
  EXPECT_TRUE(absl::StrContains(NfeXml(n), "<ICMS40><orig>0</orig><CST>40</CST></ICMS40>"));
  icms.ICMS40 = {};
  icms.ICMS90.Orig = "0";
  icms.ICMS90.CST = "90";
  icms.ICMS90.ModBC = "0";
  icms.ICMS90.PMVAST = 40;
  std::string x = NfeXml(n);
  // ModBC was given as "0" and is expected as 3. The ST margin has no decimals in ICMS90, whereas
  // the same 40 in ICMS10 below is written 40.00.
  EXPECT_TRUE(absl::StrContains(x, "<CST>90</CST><modBC>3</modBC>"));
  EXPECT_TRUE(absl::StrContains(x, "<pMVAST>40</pMVAST>"));
  icms.ICMS90 = {};
  icms.ICMS10.Orig = "0";
  icms.ICMS10.CST = "10";
  icms.ICMS10.PMVAST = 40;
  EXPECT_TRUE(absl::StrContains(NfeXml(n), "<pMVAST>40.00</pMVAST>"));

  // credit note: only IBS/CBS
  n.InfNFe.Ide.FinNFe = "5";
  n.InfNFe.Det[0].Imposto.IBSCBS.CST = "410";
  n.InfNFe.Det[0].Imposto.IBSCBS.CClassTrib = "410001";
  x = NfeXml(n);
  // The note is still model "55", so the missing IPI is due to purpose "5" and not to the model.
  // `gIBSCBS` is absent too: with CST 410 the code and class go without a value group.
  for (const char* g : {"<ICMS>", "<IPI>", "<PIS>", "<COFINS>", "<gIBSCBS>"})
    EXPECT_FALSE(absl::StrContains(x, g)) << g;
  EXPECT_TRUE(absl::StrContains(x, "<vTotTrib>0.00</vTotTrib><IBSCBS><CST>410</CST>"));
  n.InfNFe.Det[0].Imposto.IBSCBS.CST = "620";
  x = NfeXml(n);
  EXPECT_TRUE(absl::StrContains(x, "<gIBSCBSMono>"));
  // The closing bracket in the search text matters, since `<gIBSCBS` alone would also match
  // `<gIBSCBSMono>`.
  EXPECT_FALSE(absl::StrContains(x, "<gIBSCBS>"));

  // recipient with CPF and no name; payment "99"
  n = Nota();
  // A CPF is enough to bring in the `dest` group, which the bare fixture lacks; the empty name is
  // left out instead of being written as an empty element.
  n.InfNFe.Dest.CPF = "12345678909";
  n.InfNFe.Dest.IndIEDest = "9";
  n.InfNFe.Pag.DetPag[0].TPag = "99";
  x = NfeXml(n);
  EXPECT_TRUE(absl::StrContains(x, "<dest><CPF>12345678909</CPF><indIEDest>9</indIEDest></dest>"));
  EXPECT_TRUE(absl::StrContains(x, "<tPag>99</tPag><xPag>ignorado</xPag>"));
}

// With the V150 switch the single-stage group splits into an IBS part by value and a CBS part by
// quantity. The IBS element is expected even though it's empty, and the quantity 2 is written with
// 4 decimals.
TEST(NfeXml, LoteWithV150SingleStage) {
  NFe n = Nota();
  auto& g = n.InfNFe.Det[0].Imposto.IBSCBS;
  g.CST = "620";
  g.GIBSCBSMono.LeiauteV150 = true;
  g.GIBSCBSMono.IBSAdValorem = true;
  g.GIBSCBSMono.ComMonoPadrao = true;
  g.GIBSCBSMono.GMonoPadrao.QBCMono = 2;
  const std::string x = NfeXml(n);
  EXPECT_TRUE(
      absl::StrContains(x,
                        "<gIBSCBSMono><gIBSMonoAdValorem></"
                        "gIBSMonoAdValorem><gCBSMonoAdRem><gMonoPadrao><qBCMono>2.0000</qBCMono>"));
}

// Scratch directory that lives as long as the object, so it's removed even when a fatal assertion
// leaves the test early. The process id keeps test processes running side by side apart.
struct Pasta {
  fs::path dir = fs::temp_directory_path() / ("dv-nfexml-" + std::to_string(::getpid()));
  Pasta() { fs::create_directories(dir); }
  ~Pasta() { fs::remove_all(dir); }
};

const ResponsavelTecnico kResponsavel{"11222333000181", "Suporte Fiscal", "fiscal@exemplo.com.br",
                                      "1130000000"};

// A client that signs from PEM text, with no kept key. Certificate and key come from the shared
// test PKI on each call, which the byte-for-byte comparisons depend on.
ClienteDfe Cliente() {
  ClienteDfe c;
  c.Service.CertificadoPem = pfx::testing::CertPem(pfx::testing::SharedPki().leaf.get());
  c.Service.ChavePem = pfx::testing::KeyPem(pfx::testing::SharedPki().leaf_key.get());
  c.Service.TpAmb = "2";
  c.Csc = kCscDoEscritor;
  c.IdCsc = 1;
  c.ResponsavelTecnico = kResponsavel;
  return c;
}

TEST(NFeGeraXmlLote, SignedWithQrCodeAndVerifiedByXmlsec) {
  std::vector<NFe> notas{Nota()};
  auto xml = NFeGeraXmlLote(Cliente(), "1522", 1, notas);
  ASSERT_TRUE(xml.ok()) << xml.status();
  // The contact reaches the caller's own note, not just the XML.
  EXPECT_EQ(notas[0].InfNFe.InfRespTec.CNPJ, kResponsavel.CNPJ);
  EXPECT_TRUE(absl::StrContains(
      *xml,
      "<infRespTec><CNPJ>11222333000181</CNPJ><xContato>Suporte Fiscal</xContato><email>fiscal@"
      "exemplo.com.br</email><fone>1130000000</fone></infRespTec>"));
  EXPECT_TRUE(absl::StartsWith(
      *xml,
      R"(<enviNFe xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><idLote>1522</idLote><indSinc>1</indSinc>)"));
  const size_t fim = xml->find("</infNFe>"), supl = xml->find("<infNFeSupl>"),
               sig = xml->find("<Signature");
  // Fatal because npos is the largest size_t: without this stop, a missing group would satisfy the
  // comparison of `fim` with `supl`.
  ASSERT_NE(supl, std::string::npos);
  EXPECT_LT(fim, supl);
  EXPECT_LT(supl, sig);
  // the offline QR code carries the hex of the DigestValue and the CSC hash
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*xml, m, std::regex("<DigestValue>([^<]+)</DigestValue>")));
  const std::string digest = m[1];
  // Rebuilds the expected code from the digest just read out of the document, environment "2" and
  // the total 10.5, so it fails if the group was made from a different digest than the signed one.
  auto [qr, url] = NfceGeraQrCode(kChaveDoEscritor, digest, kCscDoEscritor, 1, "2", 10.5,
                                  notas[0].InfNFe.Ide.DhEmi);
  EXPECT_TRUE(absl::StrContains(*xml, "<qrCode>" + qr + "</qrCode>") ||
              absl::StrContains(*xml, "<qrCode><![CDATA[" + qr + "]]></qrCode>"));
  // The CSC may enter the document only through a hash, never as text.
  EXPECT_FALSE(absl::StrContains(*xml, kCscDoEscritor));

  // identical bytes twice, and with the key kept, as the program signs:
  // from the written text instead of the library's tree
  std::vector<NFe> outra{Nota()};
  EXPECT_EQ(*NFeGeraXmlLote(Cliente(), "1522", 1, outra), *xml);
  ClienteDfe guardada = Cliente();
  auto kept =
      dfeutil::NovaChaveDeAssinatura(guardada.Service.CertificadoPem, guardada.Service.ChavePem);
  ASSERT_TRUE(kept.ok()) << kept.status();
  guardada.Service.Chave = *kept;
  std::vector<NFe> pela_chave{Nota()};
  EXPECT_EQ(*NFeGeraXmlLote(guardada, "1522", 1, pela_chave), *xml);

  // The group is made from the tree just signed: the same bytes as signing
  // the lote and then adding the group to the signed text, for the online
  // form and for the offline one, which carries the digest.
  std::string offline = kChaveDoEscritor;
  // Index 34 of the key is the emission type; '1' is normal and '9' is offline contingency. Only
  // the key differs between the two rounds, as TpEmis is "9" in both.
  offline[34] = '9';
  for (const std::string& chave : {kChaveDoEscritor, offline}) {
    std::vector<NFe> lote{Nota()};
    lote[0].InfNFe.Ide.ChNFe = chave;
    auto feito = NFeGeraXmlLote(Cliente(), "1522", 1, lote);
    ASSERT_TRUE(feito.ok()) << feito.status();
    // Copied after the first signing, so it already carries the technical contact; the second call
    // sets the same values and the bytes can still match.
    std::vector<NFe> lote_pela_chave{lote[0]};
    EXPECT_EQ(*NFeGeraXmlLote(guardada, "1522", 1, lote_pela_chave), *feito) << chave;
    // 13 and 12 are the lengths of the closing tags, so both positions point just past their
    // elements. With the group directly followed by the signature, cutting from `inicio` to
    // `fimSig` restores the unsigned lote.
    const size_t inicio = feito->find("<infNFeSupl>"), fimSupl = feito->find("</infNFeSupl>") + 13,
                 fimSig = feito->find("</Signature>") + 12;
    ASSERT_EQ(feito->substr(fimSupl, 10), "<Signature");
    auto assinado =
        Cliente().Service.AssinaXml(feito->substr(0, inicio) + feito->substr(fimSig), "infNFe");
    ASSERT_TRUE(assinado.ok()) << assinado.status();
    auto emDoisPassos = NfceAddQrCodeXml(kCscDoEscritor, 1, *assinado);
    ASSERT_TRUE(emDoisPassos.ok()) << emDoisPassos.status();
    EXPECT_EQ(*emDoisPassos, *feito) << chave;
  }

  // Placed after the in-process checks so that they run even where xmlsec1 isn't installed; only
  // the external verification is skipped.
  if (std::system("command -v xmlsec1 >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmlsec1 ausente";
  Pasta p;
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before xmlsec1 reads it. The same holds for the note below.
  std::ofstream(p.dir / "leaf.pem") << pfx::testing::CertPem(pfx::testing::SharedPki().leaf.get());
  auto verifica = [&](const std::string& x) {
    std::ofstream(p.dir / "nota.xml", std::ios::trunc) << x;
    // No DTD is loaded, so xmlsec1 must be told that `Id` on `infNFe` is an identifier; otherwise
    // the signature's reference to it can't be resolved.
    const std::string cmd =
        "xmlsec1 --verify --id-attr:Id http://www.portalfiscal.inf.br/nfe:infNFe "
        "--pubkey-cert-pem " +
        (p.dir / "leaf.pem").string() + " " + (p.dir / "nota.xml").string() + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  };
  EXPECT_TRUE(verifica(*xml));
  // One changed letter in the signed product name must break the digest. The search text has to
  // equal what the writer produces for the fixture's name, or nothing is replaced and this check
  // fails.
  EXPECT_FALSE(verifica(absl::StrReplaceAll(*xml, {{"A &amp; B &lt;X>", "A &amp; B &lt;Y>"}})));
}

// An empty lote and a client without certificate are refused through the status. The last case is
// a success: model "55" is signed but gets no QR code group.
TEST(NFeGeraXmlLote, Failures) {
  std::vector<NFe> vazio;
  EXPECT_FALSE(NFeGeraXmlLote(Cliente(), "1", 1, vazio).ok());
  ClienteDfe sem_chave;
  std::vector<NFe> notas{Nota()};
  auto r = NFeGeraXmlLote(sem_chave, "1", 1, notas);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "certificado digital não carregado");
  // NF-e: signed, no QR code
  std::vector<NFe> nfe{Nota("55")};
  auto x = NFeGeraXmlLote(Cliente(), "1", 1, nfe);
  ASSERT_TRUE(x.ok()) << x.status();
  EXPECT_FALSE(absl::StrContains(*x, "infNFeSupl"));
  EXPECT_TRUE(absl::StrContains(*x, "<Signature"));
}

// ---------------------------------------------------------------- the published schemas

// One ICMS group in use per case (the element it writes), with values of
// its own kind.
struct GrupoIcms {
  // `caso` only labels the trace, while `elemento` is the tag expected in the output; the two
  // differ where several codes share an element. `preenche` expects an emptied ICMS, since it sets
  // just its own group.
  std::string caso, elemento;
  std::function<void(ICMS&)> preenche;
};

// The table is built on first use and kept, so the returned reference stays valid. Groups are
// filled by position and must follow the field order of their structs. Amounts are consistent:
// 10.5 at 18% is 1.89; with a 40% margin the ST base is 14.7, whose 18% is 2.646, less 1.89 leaves
// 0.76.
const std::vector<GrupoIcms>& GruposIcms() {
  static const std::vector<GrupoIcms> grupos = {
      {"ICMS00", "ICMS00", [](ICMS& i) { i.ICMS00 = {"0", "00", "3", 10.5, 18, 1.89}; }},
      {"ICMS02", "ICMS02",
       [](ICMS& i) {
         i.ICMS02 = {"0", "02", 1, 1.2, 1.2};
       }},
      {"ICMS10", "ICMS10",
       [](ICMS& i) { i.ICMS10 = {"0", "10", "3", 10.5, 18, 1.89, "4", 40, 0, 14.7, 18, 0.76}; }},
      {"ICMS15", "ICMS15", [](ICMS& i) { i.ICMS15 = {"0", "15", 1, 1.2, 1.2, 1, 1, 1}; }},
      {"ICMS20", "ICMS20", [](ICMS& i) { i.ICMS20 = {"0", "20", "3", 10, 9.45, 18, 1.7, 0, {}}; }},
      {"ICMS20 desonerado", "ICMS20",
       [](ICMS& i) { i.ICMS20 = {"0", "20", "3", 10, 9.45, 18, 1.7, 0.19, "9"}; }},
      {"ICMS30", "ICMS30",
       [](ICMS& i) { i.ICMS30 = {"0", "30", "4", 40, 0, 14.7, 18, 2.65, 0, {}}; }},
      {"ICMS40", "ICMS40",
       [](ICMS& i) {
         i.ICMS40 = {"2", "40", 0, {}};
       }},
      {"ICMS41", "ICMS40",
       [](ICMS& i) {
         // CST 41 has no element of its own and is expected inside `ICMS40`.
         i.ICMS40 = {"0", "41", 0, {}};
       }},
      {"ICMS51", "ICMS51",
       [](ICMS& i) { i.ICMS51 = {"0", "51", 0, "3", 0, 10.5, 18, 1.89, 100, 1.89, 0}; }},
      {"ICMS53", "ICMS53", [](ICMS& i) { i.ICMS53 = {"0", "53", 1, 1.2, 1.2, 10, 0.12, 1.08}; }},
      {"ICMS60", "ICMS60",
       [](ICMS& i) {
         i.ICMS60 = {"0", "60", 10, 1.8};
       }},
      {"ICMS61", "ICMS61",
       [](ICMS& i) {
         i.ICMS61 = {"0", "61", 1, 1.2, 1.2};
       }},
      {"ICMS70", "ICMS70",
       [](ICMS& i) {
         // The base reduced by 10% is 9.45, and its 18% is 1.70. The 40% margin raises 9.45 to
         // 13.23, whose 18% is 2.38, leaving 0.68 of ST.
         i.ICMS70 = {"0", "70", "3", 10, 9.45, 18, 1.7, "4", 40, 0, 13.23, 0.68, 18, 0, {}};
       }},
      {"ICMS90", "ICMS90",
       [](ICMS& i) {
         i.ICMS90 = {"0", "90", "0", 10.5, 0, 18, 1.89, "4", 40, 0, 14.7, 18, 0.76, 0, {}};
       }},
      {"ICMSST", "ICMSST", [](ICMS& i) { i.ICMSST = {"0", "41", 10, 1.8, 10, 1.8}; }},
      {"ICMSSN101", "ICMSSN101",
       [](ICMS& i) {
         i.ICMSSN101 = {"0", "101", 2.5, 0.26};
       }},
      {"ICMSSN102", "ICMSSN102",
       [](ICMS& i) {
         i.ICMSSN102 = {"0", "102"};
       }},
      {"ICMSSN103", "ICMSSN102",
       [](ICMS& i) {
         // Filled in its own struct but expected under the `ICMSSN102` element, with 103 as its
         // code.
         i.ICMSSN103 = {"0", "103"};
       }},
      {"ICMSSN201", "ICMSSN201",
       [](ICMS& i) { i.ICMSSN201 = {"0", "201", "4", 40, 0, 14.7, 18, 0.76, 2.5, 0.26}; }},
      {"ICMSSN202", "ICMSSN202",
       [](ICMS& i) { i.ICMSSN202 = {"0", "202", "4", 40, 0, 14.7, 18, 0.76}; }},
      {"ICMSSN500", "ICMSSN500",
       [](ICMS& i) {
         // The amounts not listed start at zero; the next case fills them, so the group is tried
         // with and without the retained values.
         i.ICMSSN500 = {"0", "500"};
       }},
      {"ICMSSN500 retido", "ICMSSN500",
       [](ICMS& i) { i.ICMSSN500 = {"0", "500", 10, 1.8, 17.5, 0.5}; }},
      {"ICMSSN900", "ICMSSN900",
       [](ICMS& i) {
         i.ICMSSN900 = {"0", "900", "3", 10.5, 0, 18, 1.89, "4", 40, 0, 14.7, 18, 0.76, 2.5, 0.26};
       }},
  };
  return grupos;
}

// The IBS and CBS of the tax reform on the note's one item, with its totals.
void ComReforma(NFe& n) {
  auto& g = n.InfNFe.Det[0].Imposto.IBSCBS;
  g.CST = "000";
  g.CClassTrib = "000001";
  g.GIBSCBS.VBC = 10.5;
  g.GIBSCBS.GIBSUF.PIBSUF = 0.1;
  g.GIBSCBS.GIBSUF.VIBSUF = 0.01;
  g.GIBSCBS.VIBS = 0.01;
  g.GIBSCBS.GCBS.PCBS = 0.9;
  g.GIBSCBS.GCBS.VCBS = 0.09;
  auto& t = n.InfNFe.Total.IBSCBSTot;
  t.TemIbsCbs = true;
  t.VBCIBSCBS = 10.5;
  t.GIBS.GIBSUF.VIBSUF = 0.01;
  t.GIBS.VIBS = 0.01;
  t.GCBS.VCBS = 0.09;
}

// The NFe element of a signed lote, on its own.
std::string NotaDoLote(const std::string& lote) {
  const size_t ini = lote.find("<NFe "), fim = lote.rfind("</NFe>");
  if (ini == std::string::npos || fim == std::string::npos) return "";
  return lote.substr(ini, fim + 6 - ini);
}

// What the writer signs validates against the authority's published
// schemas: the lote (enviNFe) and its note (NFe) alone, NFC-e and NF-e, for
// every ICMS group the writer has; without the reform groups against the
// layout in force and the reform package, with them against the reform
// package.
TEST(NFeGeraXmlLote, ValidAgainstThePublishedSchemas) {
  DV_EXIGE_REFERENCIA_FISCAL();
  struct Pacote {
    std::string nome;
    bool reforma;
  };
  // The reform groups are paired only with the newer package, because the older one rejects them,
  // as the end of this test confirms.
  const Pacote pacotes[] = {{"PL_009_V4", false}, {"PL_010_V1.30", false}, {"PL_010_V1.30", true}};
  for (const char* mod : {"65", "55"}) {
    for (const auto& grupo : GruposIcms()) {
      for (const auto& pacote : pacotes) {
        SCOPED_TRACE(absl::StrCat(mod, " ", grupo.caso, " ", pacote.nome,
                                  pacote.reforma ? " com IBS/CBS" : ""));
        NFe n = Nota(mod);
        // The fixture fills only `cEnq`, but the layout also wants a taxed or untaxed part inside
        // the IPI group. This matters for model "55", the one that writes it.
        n.InfNFe.Det[0].Imposto.IPI.IPINT.CST = "53";
        // Removes the fixture's ICMSSN102, so that the group under test is the only one filled.
        n.InfNFe.Det[0].Imposto.ICMS = {};
        grupo.preenche(n.InfNFe.Det[0].Imposto.ICMS);
        if (pacote.reforma) ComReforma(n);
        std::vector<NFe> notas{n};
        auto lote = NFeGeraXmlLote(Cliente(), "1522", 1, notas);
        ASSERT_TRUE(lote.ok()) << lote.status();
        // Makes sure the intended group was written; a valid document with another group would
        // otherwise pass the schema check unnoticed.
        ASSERT_TRUE(absl::StrContains(*lote, "<ICMS><" + grupo.elemento + ">")) << *lote;
        EXPECT_EQ(testing::ValidaXsd(*lote, pacote.nome, "enviNFe_v4.00.xsd"), absl::OkStatus());
        EXPECT_EQ(testing::ValidaXsd(NotaDoLote(*lote), pacote.nome, "nfe_v4.00.xsd"),
                  absl::OkStatus());
      }
    }
  }
  // The retained ST goes as the layout's whole group.
  NFe retido = Nota();
  retido.InfNFe.Det[0].Imposto.ICMS = {};
  // The struct order isn't the written order: 1.8 is the second amount here but goes out last,
  // after the rate 18 and the 0.5.
  retido.InfNFe.Det[0].Imposto.ICMS.ICMS60 = {"0", "60", 10, 1.8, 18, 0.5};
  EXPECT_TRUE(absl::StrContains(NfeXml(retido),
                                "<CST>60</CST><vBCSTRet>10.00</vBCSTRet><pST>18.0000</pST><"
                                "vICMSSubstituto>0.50</vICMSSubstituto><vICMSSTRet>1.80</"
                                "vICMSSTRet></ICMS60>"));

  // The check itself refuses what the layout refuses.
  NFe ruim = Nota();
  // The layout asks for eight digits. Generation still succeeds, which shows that the writer signs
  // the value as given and that the refusal comes from the schema.
  ruim.InfNFe.Ide.CNF = "1";
  std::vector<NFe> notas{ruim};
  auto lote = NFeGeraXmlLote(Cliente(), "1522", 1, notas);
  ASSERT_TRUE(lote.ok());
  EXPECT_FALSE(testing::ValidaXsd(*lote, "PL_009_V4", "enviNFe_v4.00.xsd").ok());
  NFe reforma = Nota();
  ComReforma(reforma);
  notas = {reforma};
  lote = NFeGeraXmlLote(Cliente(), "1522", 1, notas);
  ASSERT_TRUE(lote.ok());
  EXPECT_FALSE(testing::ValidaXsd(*lote, "PL_009_V4", "enviNFe_v4.00.xsd").ok())
      << "the layout in force has no IBS/CBS";
}

}  // namespace
}  // namespace dv::dfecomponent
