/*
 * Signs small fiscal XML documents with a generated test certificate and checks the bytes that
 * come out. The helpers build a signer and a batch, and redo base64, SHA-1 and the certificate
 * encoding with plain OpenSSL calls, so expected values do not come from the signing code.
 * Signatures are cut out of the output by position and matched against one layout pattern whose
 * captured groups feed the later checks. The tests then compare signing from the text with signing
 * by the library, cover refusals, and call the xmlsec1 tool where it is installed. The last tests
 * load certificates from PFX files, alone and through a shared store. They rely on signing being
 * deterministic: the same key and input must give equal strings.
 */
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "apps/dfe/dfecomponent/dfeutil/canonico.h"
#include "apps/dfe/dfecomponent/dfeutil/certificados.h"
#include "apps/dfe/dfecomponent/dfeutil/service.h"
#include "crypt/pfx/testing/certgen.h"
#include "gtest/gtest.h"
#include "integrations/dfe/signer/certificado.h"

namespace dv::dfeutil {
namespace {

namespace fs = std::filesystem;
using pfx::testing::CertPem;
using pfx::testing::KeyPem;
using pfx::testing::SharedPki;

// These 44 digits follow "NFe" in the Id that Lote writes, so the Reference URI expected for that
// batch is "#NFe" plus this string.
const std::string kChave = "35261212345678000195650010000000011000000010";

// Fills only the two PEM texts, from the leaf of the shared test PKI. Chave is not set here; tests
// that want a kept key assign it themselves.
Service Assinante() {
  Service s;
  s.CertificadoPem = CertPem(SharedPki().leaf.get());
  s.ChavePem = KeyPem(SharedPki().leaf_key.get());
  return s;
}

// The product name is pasted in as given, so callers must pass it already escaped. infNFe declares
// no namespace of its own and inherits the one on NFe, which is why the canonical form expected
// later carries an xmlns that this text lacks on that element.
std::string Lote(const std::string& xprod = "A &amp; B &lt;X&gt;") {
  return absl::StrCat(
      "<enviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
      "versao=\"4.00\"><idLote>1</idLote><indSinc>1</indSinc>"
      "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe",
      kChave, "\" versao=\"4.00\"><ide><cUF>35</cUF></ide><det nItem=\"1\"><prod><xProd>", xprod,
      "</xProd></prod></det></infNFe></NFe></enviNFe>");
}

// Base64 takes 4 characters for each started group of 3 bytes, and EVP_EncodeBlock also writes a
// terminating NUL, hence the extra 1. A 20-byte digest needs 4 * (22 / 3) + 1 = 29 bytes, of which
// 28 are text.
std::string Base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  // The returned count leaves out the NUL, so this trims it; otherwise comparisons with captured
  // text would fail.
  out.resize(n);
  return out;
}

// EVP_DecodeBlock returns 3 bytes for every 4 characters and counts the padding as zero bytes, so
// these must be taken off. A 344-character signature value decodes to 258 bytes, and dropping 2
// for "==" leaves 256. The input must be valid base64; here it is text that kLayout has already
// matched.
std::string Unbase64(const std::string& b64) {
  std::string out(b64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()),
                          static_cast<int>(b64.size()));
  // The two-character ending is tested first, because text ending in "==" also ends in "=" and
  // would otherwise lose only one byte.
  size_t pad = absl::EndsWith(b64, "==") ? 2 : absl::EndsWith(b64, "=") ? 1 : 0;
  out.resize(n - pad);
  return out;
}

// SHA-1 gives 20 bytes, which encode to 27 characters and one "=", the shape kLayout demands of
// DigestValue.
std::string Sha1B64(std::string_view s) {
  unsigned char md[20];
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), md, &len, EVP_sha1(), nullptr);
  return Base64(std::string_view(reinterpret_cast<char*>(md), len));
}

// Returns the text between the first opening mark and the next closing mark after it, without
// either. A missing opening mark gives an empty string; a missing closing mark gives everything up
// to the end, since substr clamps the length.
std::string Between(std::string_view s, std::string_view open, std::string_view close) {
  size_t a = s.find(open);
  if (a == std::string_view::npos) return "";
  a += open.size();
  return std::string(s.substr(a, s.find(close, a) - a));
}

// The exact layout of the signature, values aside.
const std::regex kLayout(
    "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
    "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
    "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
    "<Reference URI=\"([^\"]*)\"><Transforms>"
    "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
    "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
    "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
    "<DigestValue>([A-Za-z0-9+/]{27}=)</DigestValue></Reference></SignedInfo>"
    "<SignatureValue>([A-Za-z0-9+/]{342}==)</SignatureValue>"
    "<KeyInfo><X509Data><X509Certificate>([A-Za-z0-9+/=]+)</X509Certificate></X509Data></KeyInfo></"
    "Signature>");

// With a null output pointer i2d_X509 allocates the buffer itself, so it has to be released with
// OPENSSL_free once encoded. The base64 has no line breaks, as the X509Certificate text must have
// none either.
std::string LeafDerB64() {
  unsigned char* der = nullptr;
  int n = i2d_X509(SharedPki().leaf.get(), &der);
  std::string out = Base64(std::string_view(reinterpret_cast<char*>(der), n));
  OPENSSL_free(der);
  return out;
}

// Rebuilds both canonical forms as literal text, the signed element's for the digest and
// SignedInfo's for the RSA signature, so a canonicalization mistake in the signer cannot hide
// behind the same mistake in the test.
TEST(AssinaXml, LayoutDigestAndSignatureCheckedByHand) {
  std::string xml = Lote();
  auto got = Assinante().AssinaXml(xml, "infNFe", "infNFe");
  ASSERT_TRUE(got.ok()) << got.status();
  // The closing tag "</infNFe>" is 9 characters long, so cut is the offset just after it, where
  // the signature has to be inserted.
  size_t cut = xml.find("</infNFe>") + 9;
  ASSERT_TRUE(absl::StartsWith(*got, xml.substr(0, cut)));
  ASSERT_TRUE(absl::EndsWith(*got, xml.substr(cut)));
  // Signing only inserts text, so the growth in length is exactly the length of the signature.
  std::string sig = got->substr(cut, got->size() - xml.size());
  // The groups are 1 for the URI, 2 for the digest, 3 for the signature value and 4 for the
  // certificate. Group 3 must have 342 characters plus "==", which is 256 bytes, the size of a
  // signature by a 2048-bit RSA key.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(sig, m, kLayout)) << sig;
  EXPECT_EQ(m[1].str(), absl::StrCat("#NFe", kChave));
  EXPECT_EQ(m[4].str(), LeafDerB64());

  // C14N 1.0 of infNFe: the inherited default namespace on it, attributes
  // sorted, text escaped.
  std::string canon =
      absl::StrCat("<infNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" Id=\"NFe", kChave,
                   "\" versao=\"4.00\"><ide><cUF>35</cUF></ide><det nItem=\"1\"><prod><xProd>A "
                   "&amp; B &lt;X&gt;</xProd></prod>"
                   "</det></infNFe>");
  EXPECT_EQ(m[2].str(), Sha1B64(canon));

  // C14N of SignedInfo: its namespace declared, empty elements expanded.
  std::string signed_info = "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\">" +
                            Between(sig, "<SignedInfo>", "</SignedInfo>") + "</SignedInfo>";
  // Turns a tag such as <DigestMethod Algorithm="..."/> into <DigestMethod
  // Algorithm="..."></DigestMethod>, since canonical XML has no self-closing tags. Excluding ">"
  // from the attribute part keeps a match inside one tag, so the opening Reference tag, which does
  // not end in "/>", is left alone.
  signed_info = std::regex_replace(signed_info, std::regex("<(\\w+)( [^>]*)/>"), "<$1$2></$1>");
  std::string raw = Unbase64(m[3].str());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The private key object also holds the public half, so it can verify. The digest type must be
  // SHA-1, matching the rsa-sha1 method named in the layout.
  ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, SharedPki().leaf_key.get()), 1);
  EXPECT_EQ(EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                             reinterpret_cast<const unsigned char*>(signed_info.data()),
                             signed_info.size()),
            1)
      << signed_info;
  EVP_MD_CTX_free(ctx);

  // same input, same bytes (PKCS#1 v1.5 is deterministic)
  auto again = Assinante().AssinaXml(xml, "infNFe");
  ASSERT_TRUE(again.ok());
  // The first call passed a third argument and this one leaves it out, so equality also shows that
  // both forms give the same bytes for this batch.
  EXPECT_EQ(*again, *got);
}

// Each row varies where the namespace, the Id or the XML declaration sits, and the digest is
// checked against a canonical form written out by hand.
TEST(AssinaXml, EdgeCases) {
  const std::string ns = "http://www.portalfiscal.inf.br/nfe";
  struct Case {
    std::string name;
    std::string xml;
    std::string tag;
    // For the element without an Id the expected value is empty, giving URI="", which in XML
    // signatures refers to the whole document.
    std::string want_uri;    // checked when the signature comes out
    std::string want_canon;  // C14N of the signed element, when given
  };
  const Case cases[] = {
      {"só herda o namespace",
       "<NFe xmlns=\"" + ns + "\"><infNFe Id=\"NFe1\"><a>1</a></infNFe></NFe>", "infNFe", "#NFe1",
       "<infNFe xmlns=\"" + ns + "\" Id=\"NFe1\"><a>1</a></infNFe>"},
      {"declara o namespace",
       "<NFe><infNFe xmlns=\"" + ns + "\" Id=\"NFe1\"><a>1</a></infNFe></NFe>", "infNFe", "#NFe1",
       "<infNFe xmlns=\"" + ns + "\" Id=\"NFe1\"><a>1</a></infNFe>"},
      {"sem namespace nenhum recebe o da família",
       "<NFe><infNFe Id=\"NFe1\"><a>1</a></infNFe></NFe>", "infNFe", "#NFe1",
       "<infNFe xmlns=\"" + ns + "\" Id=\"NFe1\"><a>1</a></infNFe>"},
      {"namespace próprio mantido",
       "<eventoCTe xmlns=\"http://www.portalfiscal.inf.br/cte\"><infEvento "
       "Id=\"ID1\"><a>1</a></infEvento>"
       "</eventoCTe>",
       "infEvento", "#ID1",
       "<infEvento xmlns=\"http://www.portalfiscal.inf.br/cte\" Id=\"ID1\"><a>1</a></infEvento>"},
      {"sem Id", "<inutNFe xmlns=\"" + ns + "\"><infInut><a>1</a></infInut></inutNFe>", "infInut",
       "", ""},
      {"declaração mantida no início",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFe xmlns=\"" + ns +
           "\"><infNFe Id=\"NFe1\"><a>1</a></infNFe></NFe>",
       "infNFe", "#NFe1", "<infNFe xmlns=\"" + ns + "\" Id=\"NFe1\"><a>1</a></infNFe>"},
      {"elemento raiz", "<infNFe xmlns=\"" + ns + "\" Id=\"NFe1\"><a>1</a></infNFe>", "infNFe",
       "#NFe1", "<infNFe xmlns=\"" + ns + "\" Id=\"NFe1\"><a>1</a></infNFe>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Assinante().AssinaXml(c.xml, c.tag);
    ASSERT_TRUE(got.ok()) << got.status();
    std::string closing = "</" + c.tag + ">";
    // The first closing tag of the signed element fixes where the signature must start; the text
    // on both sides of it is compared with the input below.
    size_t cut = c.xml.find(closing) + closing.size();
    std::string sig = got->substr(cut, got->size() - c.xml.size());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(sig, m, kLayout)) << sig;
    EXPECT_EQ(m[1].str(), c.want_uri);
    // Only the row without an Id leaves the canonical form empty; there the layout and the empty
    // URI are checked but not the digest.
    if (!c.want_canon.empty()) {
      EXPECT_EQ(m[2].str(), Sha1B64(c.want_canon));
    }
    // The text before the signature must come back byte for byte, even in the row where no
    // namespace is declared: there the family's xmlns enters the digested form but is not written
    // into the output.
    EXPECT_EQ(got->substr(0, cut), c.xml.substr(0, cut));
    EXPECT_EQ(got->substr(cut + sig.size()), c.xml.substr(cut));
    // A declaration must appear in the output exactly when the input began with one, so it is
    // neither dropped nor added.
    EXPECT_EQ(absl::StrContains(*got, "<?xml"), absl::StartsWith(c.xml, "<?xml"));
  }
}

// With the key kept, a note the writers produce is signed from its text and
// anything else by the library; either way the bytes are the library's own,
// whatever the note carries and wherever its namespaces come from.
TEST(AssinaXml, FromTheTextTheSameBytesAsTheLibrary) {
  const std::string ns = "http://www.portalfiscal.inf.br/nfe";
  // Sixty items of a little over 100 characters give an element of roughly 6 KB, far longer than
  // the other rows, with an entity in every item.
  std::string itens;
  for (int i = 1; i <= 60; ++i) {
    absl::StrAppend(&itens, "<det nItem=\"", i, "\"><prod><cProd>", i, "</cProd><xProd>PRODUTO ", i,
                    " A &amp; B</xProd><vProd>10.00</vProd></prod></det>");
  }
  // A minimal earlier signature, used in two rows. Beside another note it does not touch the
  // element being signed, so the text reader may go on; inside the signed element the
  // enveloped-signature transform has to remove it, and the row expects the library.
  const std::string assinada_antes =
      "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo/>"
      "<SignatureValue>AAAA</SignatureValue></Signature>";
  struct Case {
    std::string name;
    std::string xml;
    std::string tag;
    bool do_texto;  // read from the text, not by the library
  };
  // The rows marked true include awkward but plain XML. In the one with shuffled attributes,
  // canonical order is by code point, so Id comes before b, c and versao; the tab and line breaks
  // inside c become spaces, and carriage returns in the text become line feeds. The rows marked
  // false bring in prefixes, comments, CDATA, another encoding, a missing or unusual Id, or a
  // namespace other than the family's.
  const Case cases[] = {
      {"lote de NFC-e", Lote(), "infNFe", true},
      {"acentos, entidades e referências",
       Lote("Café com Açúcar &amp; pão &lt;grande&gt; &quot;'\xC2\xBA &#13; &#x1F600; > ]]"),
       "infNFe", true},
      {"atributos fora de ordem, quebras, aspas simples e espaços nas tags",
       "<NFe xmlns=\"" + ns +
           "\"><infNFe versao='4.00' Id=\"NFe1\" b=\"a&#9;b&#10;c &quot;x&quot; &lt; >\" "
           "c=\"t\tu\r\nv\nw\" >\r\n<a z=\"1\"  a=\"2\"/><b >  texto  \r com\r\n espaços "
           "</b ></infNFe></NFe>",
       "infNFe", true},
      {"só herda o namespace",
       "<NFe xmlns=\"" + ns + "\"><infNFe Id=\"NFe1\">" + itens + "</infNFe></NFe>", "infNFe",
       true},
      {"sem namespace nenhum", "<NFe><infNFe Id=\"NFe1\"><a>1</a></infNFe></NFe>", "infNFe", true},
      {"declara o próprio namespace",
       "<NFe><infNFe xmlns=\"" + ns + "\" Id=\"NFe1\"><a>1</a></infNFe></NFe>", "infNFe", true},
      {"outra nota já assinada no lote",
       "<enviNFe xmlns=\"" + ns +
           "\"><NFe><infNFe Id=\"NFe1\"><a>1</a></infNFe></NFe><NFe>"
           "<infNFe Id=\"NFe2\"><a>2</a></infNFe>" +
           assinada_antes + "</NFe></enviNFe>",
       "infNFe", true},
      {"evento",
       "<envEvento xmlns=\"" + ns +
           "\" versao=\"1.00\"><idLote>1</idLote>"
           "<evento versao=\"1.00\"><infEvento Id=\"ID1101113526121234567800019565001"
           "0000000011000000010\"><cOrgao>35</cOrgao><detEvento versao=\"1.00\">"
           "<descEvento>Cancelamento</descEvento><xJust>Erro de digitação na nota"
           "</xJust></detEvento></infEvento></evento></envEvento>",
       "infEvento", true},
      {"evento de CT-e",
       "<eventoCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"4.00\"><infEvento "
       "Id=\"ID1\"><a>1</a></infEvento></eventoCTe>",
       "infEvento", true},
      {"MDF-e",
       "<MDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><infMDFe Id=\"MDFe1\">"
       "<a>1</a></infMDFe></MDFe>",
       "infMDFe", true},
      {"declaração XML e espaços em volta",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NFe xmlns=\"" + ns +
           "\"><infNFe Id=\"NFe1\"><a>1</a></infNFe></NFe>\n",
       "infNFe", true},
      {"elemento raiz", "<infNFe xmlns=\"" + ns + "\" Id=\"NFe1\"><a>1</a></infNFe>", "infNFe",
       true},
      {"namespace da família diferente do herdado",
       "<NFe xmlns=\"urn:outro\"><infNFe Id=\"NFe1\"><a>1</a></infNFe></NFe>", "infNFe", false},
      {"prefixos e xml:lang herdados dos ancestrais",
       "<nfeProc xmlns=\"" + ns +
           "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xml:lang=\"pt\" "
           "versao=\"4.00\"><NFe xmlns:x=\"urn:x\"><infNFe Id=\"NFe1\" "
           "xsi:type=\"t\"><x:a>1</x:a></infNFe></NFe></nfeProc>",
       "infNFe", false},
      {"namespace com prefixo no próprio elemento",
       "<NFe xmlns=\"" + ns +
           "\"><infNFe xmlns:p=\"urn:p\" Id=\"NFe1\"><p:a p:b=\"1\">2</p:a>"
           "<c xmlns=\"\">3</c></infNFe></NFe>",
       "infNFe", false},
      {"comentários, instruções e CDATA",
       "<NFe xmlns=\"" + ns +
           "\"><!-- antes --><infNFe Id=\"NFe1\"><!-- dentro --><?pi x?><a><![CDATA[<1 & 2>]]>"
           "</a>\n  <b/>\n</infNFe></NFe>",
       "infNFe", false},
      {"assinatura anterior dentro do elemento",
       "<NFe xmlns=\"" + ns + "\"><infNFe Id=\"NFe1\"><a>1</a>" + assinada_antes +
           "</infNFe></NFe>",
       "infNFe", false},
      {"declaração em outra codificação",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><NFe><infNFe Id=\"NFe1\"><a>\xE7</a>"
       "</infNFe></NFe>",
       "infNFe", false},
      {"sem Id", "<inutNFe xmlns=\"" + ns + "\"><infInut><a>1</a></infInut></inutNFe>", "infInut",
       false},
      {"Id com dois-pontos",
       "<NFe xmlns=\"" + ns + "\"><infNFe Id=\"NFe:1\"><a>1</a></infNFe></NFe>", "infNFe", false},
  };
  // Two signers with the same PEM pair: this one has no kept key, while the next receives a Chave
  // and can therefore sign from the text.
  Service lida = Assinante();
  Service guardada = Assinante();
  auto chave = NovaChaveDeAssinatura(guardada.CertificadoPem, guardada.ChavePem);
  ASSERT_TRUE(chave.ok()) << chave.status();
  guardada.Chave = *chave;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty result means the text reader declines the document. Checking it directly matters
    // because the byte comparisons below would pass just as well if every row went through the
    // library.
    EXPECT_EQ(CanonicoDoTexto(c.xml, c.tag).has_value(), c.do_texto);
    auto referencia = lida.AssinaXmlPelaBiblioteca(c.xml, c.tag);
    ASSERT_TRUE(referencia.ok()) << referencia.status();
    // Makes sure the reference really holds a signature, so that the comparison is not between two
    // unsigned documents.
    ASSERT_TRUE(absl::StrContains(*referencia, "<DigestValue>")) << *referencia;
    for (const Service* s : {&lida, &guardada}) {
      auto got = s->AssinaXml(c.xml, c.tag);
      ASSERT_TRUE(got.ok()) << got.status();
      EXPECT_EQ(*got, *referencia);
    }
    // What `antes` is given: the element's text, its Id and the digest.
    auto visto = [&](const Service& s) {
      std::string out;
      // The callback runs during the call and fills out through the captured reference. It returns
      // a small element of its own; the output containing that element is not compared here, only
      // what the callback was given.
      auto got = s.AssinaXml(c.xml, c.tag, "", [&](const Service::Assinado& a) {
        out = absl::StrCat(a.id, "|", a.digest, "|", std::string(a.elemento));
        return std::string("<x/>");
      });
      // A fatal assertion returns void and would not compile in a lambda that returns a string, so
      // this one is non-fatal.
      EXPECT_TRUE(got.ok()) << got.status();
      return out;
    };
    EXPECT_EQ(visto(guardada), visto(lida));
    // If the callback never ran, both strings would be empty and the equality above would still
    // hold; looking for the opening tag rules that out.
    EXPECT_TRUE(absl::StrContains(visto(guardada), "<" + c.tag)) << visto(guardada);
  }
}

// What the text reader leaves to the library: broken or unusual XML signs
// or fails exactly as the library does.
TEST(CanonicoDoTexto, LeavesTheRestToTheLibrary) {
  const char* cases[] = {
      "<NFe><infNFe Id=\"NFe1\">",                              // not closed
      "<NFe><infNFe Id=\"NFe1\"><a>1</b></infNFe></NFe>",       // mismatched
      "<NFe><infNFe Id=\"NFe1\"/></NFe>",                       // empty element
      "<NFe><infNFe Id=\"NFe1\" Id=\"NFe2\">1</infNFe></NFe>",  // repeated attribute
      "<NFe><infNFe xmlns=\"urn:a\" xmlns=\"urn:b\" Id=\"NFe1\">1</infNFe></NFe>",  // and xmlns
      "<NFe><infNFe Id=\"NFe1\">&e;</infNFe></NFe>",              // unknown entity
      "<NFe><infNFe Id=\"NFe1\">&#0;</infNFe></NFe>",             // not a character
      "<NFe><infNFe Id=\"NFe1\">a & b</infNFe></NFe>",            // bare ampersand
      "<NFe><infNFe Id=\"NFe1\">\x01</infNFe></NFe>",             // control character
      "<NFe><infNFe Id=\"NFe1\">\xC3</infNFe></NFe>",             // broken UTF-8
      "<NFe><infNFe Id=\"NFe1\">\xC0\x80</infNFe></NFe>",         // overlong UTF-8
      "<NFe><infNFe Id=\"NFe1\">]]></infNFe></NFe>",              // CDATA end in text
      "<NFe><infNFe Id=\"NFe1\" a=\"<\">1</infNFe></NFe>",        // '<' in a value
      "<NFe><infNFe Id=\"NFe1\"a=\"1\">1</infNFe></NFe>",         // no space between
      "<NFe><infNFe Id=\"NFe1\">1</infNFe></NFe><NFe/>",          // two roots
      "texto<NFe><infNFe Id=\"NFe1\">1</infNFe></NFe>",           // text outside
      "<!DOCTYPE NFe><NFe><infNFe Id=\"NFe1\">1</infNFe></NFe>",  // DTD
      "\xEF\xBB\xBF<NFe><infNFe Id=\"NFe1\">1</infNFe></NFe>",    // byte order mark
      "<NFe><infNFe Id=\"NFe 1\">1</infNFe></NFe>",               // Id the library refuses
  };
  // The kept key is set so that signing from the text is open to this signer; only the reader's
  // refusal sends these inputs to the library.
  Service guardada = Assinante();
  auto chave = NovaChaveDeAssinatura(guardada.CertificadoPem, guardada.ChavePem);
  ASSERT_TRUE(chave.ok()) << chave.status();
  guardada.Chave = *chave;
  for (const char* xml : cases) {
    SCOPED_TRACE(xml);
    EXPECT_FALSE(CanonicoDoTexto(xml, "infNFe").has_value());
    auto referencia = Assinante().AssinaXmlPelaBiblioteca(xml, "infNFe");
    auto got = guardada.AssinaXml(xml, "infNFe");
    // Status equality covers the code and the message, so a failure must read the same whichever
    // way the call was made, not merely fail.
    EXPECT_EQ(got.status(), referencia.status());
    // The list does not say which inputs fail. Output bytes are compared only when both calls
    // succeeded, since reading the value of a failed result would abort the test.
    if (got.ok() && referencia.ok()) {
      EXPECT_EQ(*got, *referencia);
    }
  }
}

// The children a QR code reads, by path from the element's own text.
TEST(TextoNoCaminho, DirectChildrenOnly) {
  // The ">" inside the quoted attribute would end the start tag too early for a scan that ignores
  // quotes. tpAmb and vNF each appear twice at different depths, so a plain search for the tag
  // name would find the wrong one.
  const std::string inf =
      "<infNFe Id=\"NFe1\" a=\"x>y\"><det><ide><tpAmb>9</tpAmb></ide></det><ide><cUF>35</cUF>"
      "<tpAmb>2</tpAmb><x/></ide><total><ICMSTot><vNF>1.50</vNF></ICMSTot><vNF>7</vNF></total>"
      "<obs>A &amp; B</obs></infNFe>";
  // The first tpAmb in the text is the 9 under det/ide. The path starts at the children of infNFe,
  // so det is passed over and the answer is 2.
  EXPECT_EQ(TextoNoCaminho(inf, "ide/tpAmb"), "2");
  EXPECT_EQ(TextoNoCaminho(inf, "total/ICMSTot/vNF"), "1.50");
  // The vNF inside ICMSTot comes earlier in the text but is a grandchild of total, so it must not
  // be taken for this path.
  EXPECT_EQ(TextoNoCaminho(inf, "total/vNF"), "7");
  EXPECT_EQ(TextoNoCaminho(inf, "obs"), "A & B");
  // An empty element and an absent one both give an empty string, so a caller cannot tell them
  // apart from the result.
  EXPECT_EQ(TextoNoCaminho(inf, "ide/x"), "");
  EXPECT_EQ(TextoNoCaminho(inf, "ide/dhEmi"), "");
  EXPECT_EQ(TextoNoCaminho(inf, "tpAmb"), "");
}

// One call signs one element: with two notes in the batch, the first infNFe gets the signature and
// the second stays unsigned.
TEST(AssinaXml, SeveralNotesGetOneSignatureAfterTheFirst) {
  std::string nota1 = "<NFe><infNFe Id=\"NFe1\"><a>1</a></infNFe></NFe>";
  std::string nota2 = "<NFe><infNFe Id=\"NFe2\"><a>2</a></infNFe></NFe>";
  std::string xml =
      "<enviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">" + nota1 + nota2 + "</enviNFe>";
  auto got = Assinante().AssinaXml(xml, "infNFe");
  ASSERT_TRUE(got.ok()) << got.status();
  size_t first = got->find("<Signature ");
  EXPECT_EQ(got->find("<Signature ", first + 1), std::string::npos);
  // The insertion point is right after the first closing tag, which puts the signature inside the
  // first NFe and next to the element it covers.
  EXPECT_EQ(first, xml.find("</infNFe>") + 9);
  EXPECT_TRUE(absl::StrContains(*got, "URI=\"#NFe1\""));
}

TEST(AssinaXml, Failures) {
  Service sem_chave;
  sem_chave.CertificadoPem = CertPem(SharedPki().leaf.get());
  Service par_errado = Assinante();
  // The CA's key is a readable key but does not belong to the leaf certificate, so only the pair
  // check can refuse it.
  par_errado.ChavePem = KeyPem(SharedPki().ca_key.get());
  // An EC key does not match the RSA leaf certificate either, yet the expected message is about
  // the key type, so that check has to be reported ahead of the pair check.
  pfx::KeyPtr ec(EVP_EC_gen("P-256"));
  Service chave_ec = Assinante();
  chave_ec.ChavePem = KeyPem(ec.get());
  Service pem_ilegivel = Assinante();
  // The PEM markers are well formed but the body is far too short to be a certificate, which
  // brings out the reading error and not the one for a missing certificate.
  pem_ilegivel.CertificadoPem = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";

  struct Case {
    std::string name;
    Service service;
    std::string xml;
    std::string tag;
    std::string want;  // prefix of the message
  };
  const std::string ok = "<NFe><infNFe Id=\"NFe1\">x</infNFe></NFe>";
  // In the last row the XML is valid and the element exists, but a self-closed infNFe has no
  // literal closing tag after which a signature could be placed.
  const Case cases[] = {
      {"sem chave privada", sem_chave, ok, "infNFe", "certificado digital não carregado"},
      {"par que não confere", par_errado, ok, "infNFe",
       "o certificado digital e a chave privada não formam um par"},
      {"chave que não é RSA", chave_ec, ok, "infNFe", "a chave privada do certificado não é RSA"},
      {"certificado ilegível", pem_ilegivel, ok, "infNFe", "erro ao ler o certificado digital"},
      {"XML quebrado", Assinante(), "<NFe><infNFe>", "infNFe", "XML inválido: "},
      {"DOCTYPE", Assinante(), "<!DOCTYPE NFe [<!ENTITY e \"x\">]><NFe><infNFe>&e;</infNFe></NFe>",
       "infNFe", "XML inválido: DOCTYPE não é aceito"},
      {"elemento ausente", Assinante(), ok, "infEvento",
       "nao foi possivel achar a tag de referencia 'infEvento' para assinatura "},
      {"fechamento não literal", Assinante(), "<NFe><infNFe Id=\"NFe1\"/></NFe>", "infNFe",
       "tag de fechamento </infNFe> não encontrada no XML"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.service.AssinaXml(c.xml, c.tag);
    ASSERT_FALSE(got.ok());
    // Only the start is compared, because what follows "XML inválido: " can be the parser's own
    // wording.
    EXPECT_TRUE(absl::StartsWith(got.status().message(), c.want)) << got.status();
  }
  // Callers can recognise this failure by its error identity and status code, so both are pinned
  // here in addition to the text.
  auto sem = sem_chave.AssinaXml(ok, "infNFe");
  EXPECT_TRUE(Is(sem.status(), ErrCertificadoNaoCarregado));
  EXPECT_EQ(sem.status().code(), absl::StatusCode::kFailedPrecondition);
}

// The xmlsec1 tool verifies what we sign, with infNFeSupl placed between
// infNFe and Signature, and refuses it after one byte of infNFe changes.
TEST(AssinaXml, VerifiedByTheXmlsecTool) {
  if (std::system("command -v xmlsec1 >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmlsec1 ausente";
  // The process id in the name keeps test runs going on at the same time from sharing a directory.
  fs::path dir = fs::temp_directory_path() / ("dv-assinatura-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "leaf.pem") << CertPem(SharedPki().leaf.get());
  auto got = Assinante().AssinaXml(Lote(), "infNFe", "infNFe");
  ASSERT_TRUE(got.ok()) << got.status();
  // The extra block is added after signing. It lies outside infNFe, the only element the Reference
  // points to, so the digest must still hold.
  std::string with_supl = absl::StrReplaceAll(
      *got, {{"</infNFe>",
              "</infNFe><infNFeSupl><qrCode>x</qrCode><urlChave>y</urlChave></infNFeSupl>"}});
  // Changes 35 to 36 inside the signed element, which leaves the XML well formed and of the same
  // length; only the digest can give it away.
  std::string tampered = absl::StrReplaceAll(with_supl, {{"<cUF>35</cUF>", "<cUF>36</cUF>"}});
  auto verify = [&](const std::string& xml) {
    // The temporary stream is closed at the end of this statement, so the whole document is on
    // disk before the tool reads it.
    std::ofstream(dir / "nota.xml", std::ios::trunc) << xml;
    // With no DTD the parser does not know that Id is an identifier. The --id-attr option declares
    // it for infNFe in this namespace; without it the "#NFe..." reference could not be resolved.
    std::string cmd =
        "xmlsec1 --verify --id-attr:Id http://www.portalfiscal.inf.br/nfe:infNFe "
        "--pubkey-cert-pem " +
        (dir / "leaf.pem").string() + " " + (dir / "nota.xml").string() + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  };
  EXPECT_TRUE(verify(*got));
  EXPECT_TRUE(verify(with_supl));
  EXPECT_FALSE(verify(tampered));
  // a product name with markup characters signs and verifies as well
  auto nome = Assinante().AssinaXml(Lote("A &amp; B &lt;X&gt; &quot;'"), "infNFe");
  ASSERT_TRUE(nome.ok());
  EXPECT_TRUE(verify(*nome));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace dv::dfeutil

namespace dv::dfeutil {
namespace {

// Goes through the PFX route from file to signature, then checks that a wrong password leaves the
// service without a usable certificate.
TEST(LoadCertificado, SignsWithTheFileOrReportsItsError) {
  fs::path dir = fs::temp_directory_path() / ("dv-loadcert-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string path = (dir / "certificado-2026.pfx").string();
  std::ofstream(path, std::ios::binary)
      << pfx::testing::MakePfx(SharedPki(), "senha-boa", pfx::testing::PfxForm::kLegacy);

  Service ok;
  ASSERT_TRUE(ok.LoadCertificado(path, "senha-boa").ok());
  EXPECT_EQ(ok.CertificadoPath, path);
  EXPECT_EQ(ok.CertificadoPem, CertPem(SharedPki().leaf.get()));
  EXPECT_TRUE(ok.IsCertificadoValido());
  EXPECT_TRUE(ok.AssinaXml(Lote(), "infNFe").ok());

  // legacy, AES and BER files of the same pair sign alike
  std::string legado = (dir / "certificado-legado.pfx").string();
  std::string ber = (dir / "certificado-ber.pfx").string();
  std::string aes = (dir / "certificado-aes.pfx").string();
  std::string der = pfx::testing::MakePfx(SharedPki(), "senha-boa", pfx::testing::PfxForm::kLegacy);
  std::ofstream(legado, std::ios::binary) << der;
  std::ofstream(ber, std::ios::binary) << pfx::testing::ToBer(der, "senha-boa");
  std::ofstream(aes, std::ios::binary)
      << pfx::testing::MakePfx(SharedPki(), "senha-boa", pfx::testing::PfxForm::kAes);
  // Since signing is deterministic, every container form holding the same pair must lead to
  // exactly this string.
  std::string esperado = *ok.AssinaXml(Lote(), "infNFe");
  for (const std::string& arquivo : {legado, ber, aes}) {
    Service s;
    ASSERT_TRUE(s.LoadCertificado(arquivo, "senha-boa").ok()) << arquivo;
    auto assinado = s.AssinaXml(Lote(), "infNFe");
    ASSERT_TRUE(assinado.ok());
    EXPECT_EQ(*assinado, esperado) << arquivo;
  }
  // Loading must not leave an extracted key file beside the certificates, so the directory is
  // searched for that extension.
  for (const auto& entry : fs::directory_iterator(dir)) EXPECT_NE(entry.path().extension(), ".key");

  Service errada;
  absl::Status s = errada.LoadCertificado(path, "senha-ruim");
  EXPECT_TRUE(Is(s, signer::ErrSenhaInvalida)) << s;
  EXPECT_FALSE(errada.IsCertificadoValido());
  // After a failed load, signing reports that no certificate is loaded; the password error belongs
  // to the load call alone.
  EXPECT_TRUE(Is(errada.AssinaXml(Lote(), "infNFe").status(), ErrCertificadoNaoCarregado));
  fs::remove_all(dir);
}

// Certificates kept by their service: a file read once signs exactly as one
// read every time; another content or password of the same file is read anew.
TEST(LoadCertificado, KeptCertificatesSignAsFreshOnesUntilTheFileOrPasswordChanges) {
  fs::path dir = fs::temp_directory_path() / ("dv-certlidos-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "certificado.pfx").string();
  // Always writes to the same path and truncates it, so the later steps differ only in file
  // content and password, never in name.
  auto grava = [&](const pfx::testing::Pki& pki, std::string_view senha) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << pfx::testing::MakePfx(pki, senha, pfx::testing::PfxForm::kAes);
  };
  grava(SharedPki(), "senha-boa");
  // This service has no shared store and reads the file itself; its PEM text and signature are the
  // reference for the kept ones.
  Service fresco;
  ASSERT_TRUE(fresco.LoadCertificado(path, "senha-boa").ok());
  const std::string esperado = *fresco.AssinaXml(Lote(), "infNFe");

  // One store is shared by the services below, each a new object, so whatever is reused between
  // them must come from the store.
  auto lidos = std::make_shared<CertificadosLidos>();
  std::shared_ptr<const ChaveDeAssinatura> primeira;
  for (int vez = 0; vez < 3; ++vez) {
    Service s;
    s.Certificados = lidos;
    ASSERT_TRUE(s.LoadCertificado(path, "senha-boa").ok());
    ASSERT_NE(s.Chave, nullptr);
    ASSERT_NE(s.Http, nullptr);
    if (vez == 0) primeira = s.Chave;
    // Compares pointers, not contents: equal addresses show that the second and third loads
    // received the key object of the first.
    EXPECT_EQ(s.Chave, primeira) << "decoded again at read " << vez;
    EXPECT_EQ(s.CertificadoPem, fresco.CertificadoPem);
    auto assinado = s.AssinaXml(Lote(), "infNFe");
    ASSERT_TRUE(assinado.ok()) << assinado.status();
    EXPECT_EQ(*assinado, esperado);
  }

  // Texts changed on the record after loading: its own texts sign, not the kept key.
  Service mudado;
  mudado.Certificados = lidos;
  ASSERT_TRUE(mudado.LoadCertificado(path, "senha-boa").ok());
  const pfx::testing::Pki outra = pfx::testing::MakePki("OUTRA EMPRESA LTDA:11222333000181");
  // Chave still holds the key from the load while both PEM texts now belong to another pair. The
  // different signature below shows that the texts decide.
  mudado.CertificadoPem = CertPem(outra.leaf.get());
  mudado.ChavePem = KeyPem(outra.leaf_key.get());
  auto assinado_outra = mudado.AssinaXml(Lote(), "infNFe");
  ASSERT_TRUE(assinado_outra.ok());
  EXPECT_NE(*assinado_outra, esperado);

  // The wrong password is refused even though the file was read before.
  Service errada;
  errada.Certificados = lidos;
  EXPECT_TRUE(Is(errada.LoadCertificado(path, "senha-ruim"), signer::ErrSenhaInvalida));

  // The file replaced by another company's certificate, then a new password.
  grava(outra, "senha-boa");
  Service trocado;
  trocado.Certificados = lidos;
  ASSERT_TRUE(trocado.LoadCertificado(path, "senha-boa").ok());
  EXPECT_EQ(trocado.CertificadoPem, CertPem(outra.leaf.get()));
  // The test still holds primeira, so that key cannot have been freed and its address reused; a
  // different pointer does mean another key object.
  EXPECT_NE(trocado.Chave, primeira);
  // The earlier signature came from PEM texts set by hand and this one from the replaced file; the
  // same pair must give the same bytes either way.
  EXPECT_EQ(*trocado.AssinaXml(Lote(), "infNFe"), *assinado_outra);
  // The pair stays the same and only the password changes, so the refusal below shows that a
  // password accepted for the previous content does not open the new one.
  grava(outra, "senha-nova");
  Service nova_senha;
  nova_senha.Certificados = lidos;
  EXPECT_TRUE(Is(nova_senha.LoadCertificado(path, "senha-boa"), signer::ErrSenhaInvalida));
  ASSERT_TRUE(nova_senha.LoadCertificado(path, "senha-nova").ok());
  EXPECT_EQ(nova_senha.CertificadoPem, CertPem(outra.leaf.get()));
  // Only the file's current content is kept.
  EXPECT_EQ(lidos->Lidos(), 1u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace dv::dfeutil
