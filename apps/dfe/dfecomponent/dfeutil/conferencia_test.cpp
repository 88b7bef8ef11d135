// A processed note checked as the authority checks it: the issuer's
// signature over infNFe with the certificate it carries, that certificate
// issued by a trusted authority and valid at dhEmi, its CNPJ root against
// the issuer's, and the protocol's digVal against the signed digest. The
// xmlsec1 tool, on its own, agrees on what holds.
#include "apps/dfe/dfecomponent/dfeutil/conferencia.h"

#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/dfecomponent/sefaz/testing/nota_assinada.h"
#include "crypt/pfx/testing/certgen.h"
#include "gtest/gtest.h"

namespace dv::dfeutil {
namespace {

namespace fs = std::filesystem;
using dfecomponent::testing::AssinaCom;
using dfecomponent::testing::AssinaComoEmitente;
using dfecomponent::testing::AutoridadeDosEmitentes;
using dfecomponent::testing::CertificadoDoEmitente;
using dfecomponent::testing::PemDaAutoridadeDosEmitentes;
using dfecomponent::testing::PerfilDoEmitente;

constexpr char kEmitente[] = "11222333000181";

// The key of number 123 of series 1 of the CNPJ, from SP.
std::string ChaveDe(std::string_view cnpj) {
  const std::string k43 = absl::StrCat("352612", std::string(cnpj), "550010000001231", "00000123");
  return k43 + CalculaDigitoVerificadorChaveAcesso(k43);
}

// The authorities the checks trust: the issuers' test authority.
const AutoridadesConfiaveis* Autoridades() {
  static const auto* a = new std::shared_ptr<const AutoridadesConfiaveis>(
      *AutoridadesConfiaveis::DosPems({PemDaAutoridadeDosEmitentes()}));
  return a->get();
}

absl::StatusOr<NotaConferida> Confere(std::string_view xml) {
  return ConfereNotaAutorizada(xml, Autoridades());
}

// A purchase of one item of 41.00 issued at `dhEmi`, with its protocol
// (none: cStat 0).
std::string Nota(const std::string& emit = absl::StrCat("<CNPJ>", kEmitente, "</CNPJ>"),
                 int cstat = 100, const std::string& chaveDoProtocolo = "",
                 const std::string& dhEmi = "<dhEmi>2026-12-16T10:30:00-03:00</dhEmi>") {
  const std::string chave = ChaveDe(kEmitente);
  std::string xml = absl::StrCat(
      R"(<nfeProc xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><NFe xmlns="http://www.portalfiscal.inf.br/nfe"><infNFe Id="NFe)",
      chave, R"(" versao="4.00"><ide><cUF>35</cUF><natOp>VENDA</natOp><mod>55</mod><nNF>123</nNF>)",
      dhEmi, "</ide>", "<emit>", emit, "<xNome>FORNECEDOR &amp; FILHOS</xNome></emit>",
      R"(<det nItem="1"><prod><cProd>880945</cProd><xProd>PARAFUSO</xProd><qCom>1.0000</qCom>)",
      "<vUnCom>41.00</vUnCom><vProd>41.00</vProd></prod></det>",
      "<total><ICMSTot><vNF>41.00</vNF></ICMSTot></total></infNFe></NFe>");
  if (cstat != 0) {
    absl::StrAppend(&xml, R"(<protNFe versao="4.00"><infProt><tpAmb>1</tpAmb><chNFe>)",
                    chaveDoProtocolo.empty() ? chave : chaveDoProtocolo,
                    "</chNFe><nProt>135260000000042</nProt><digVal>x</digVal><cStat>", cstat,
                    "</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>");
  }
  return xml + "</nfeProc>";
}

TEST(ConfereNotaAutorizada, OnlyTheIssuersSignedAndAuthorisedTextHolds) {
  const std::string genuina = AssinaComoEmitente(Nota());
  const auto& ac = AutoridadeDosEmitentes();
  auto vencido = PerfilDoEmitente(kEmitente);
  vencido.not_after = 1767225599;  // 2025-12-31, before the note
  const auto certificadoVencido = pfx::testing::Issue(vencido, ac.leaf.get(), ac.leaf_key.get());
  auto deAutoridade = PerfilDoEmitente(kEmitente);
  deAutoridade.ca = true;
  deAutoridade.key_usage = "critical,keyCertSign,cRLSign,digitalSignature,nonRepudiation";
  const auto certificadoDeAutoridade =
      pfx::testing::Issue(deAutoridade, ac.leaf.get(), ac.leaf_key.get());
  struct Caso {
    std::string nome, xml;
    std::string recusa;  // empty: holds
  } casos[] = {
      {"genuine", genuina, ""},
      {"signed by another branch of the issuer",
       AssinaCom(Nota(), CertificadoDoEmitente("11222333000262")), ""},
      {"issuer with a CPF", AssinaComoEmitente(Nota("<CPF>12345678909</CPF>")), ""},
      {"quantity x10 after signing",
       absl::StrReplaceAll(genuina, {{"<qCom>1.0000</qCom>", "<qCom>10.0000</qCom>"},
                                     {"<vNF>41.00</vNF>", "<vNF>410.00</vNF>"}}),
       "A assinatura digital da NF-e não confere"},
      {"no protocol", AssinaComoEmitente(Nota(absl::StrCat("<CNPJ>", kEmitente, "</CNPJ>"), 0)),
       "falta o protocolo de autorização"},
      {"a bare NFe",
       genuina.substr(genuina.find("<NFe"), genuina.find("<protNFe") - genuina.find("<NFe")),
       "falta o protocolo de autorização"},
      {"digVal of another text", absl::StrReplaceAll(genuina, {{"<digVal>", "<digVal>AAAA"}}),
       "digVal"},
      {"another company's certificate", AssinaCom(Nota(), CertificadoDoEmitente("99888777000166")),
       "certificado digital de 99.888.777/0001-66, que não é o emitente"},
      {"another person's certificate for a CPF issuer",
       AssinaCom(Nota("<CPF>12345678909</CPF>"), CertificadoDoEmitente("98765432100")),
       "que não é o emitente"},
      {"signature left out",
       genuina.substr(0, genuina.find("<Signature")) + genuina.substr(genuina.find("</NFe>")),
       "não está assinada pelo emitente"},
      {"protocol of another key",
       AssinaComoEmitente(
           Nota(absl::StrCat("<CNPJ>", kEmitente, "</CNPJ>"), 100, ChaveDe("99888777000166"))),
       "é de outra NF-e"},
      {"use denied", AssinaComoEmitente(Nota(absl::StrCat("<CNPJ>", kEmitente, "</CNPJ>"), 302)),
       "não autoriza o uso da nota (cStat 302"},
      {"reference to another element", absl::StrReplaceAll(genuina, {{"URI=\"#NFe", "URI=\"#X"}}),
       "não se refere ao grupo infNFe"},
      {"a transform of its own",
       absl::StrReplaceAll(genuina, {{"xmldsig#enveloped-signature",
                                      "http://www.w3.org/TR/1999/REC-xslt-19991116"}}),
       "as transformações"},
      {"a DOCTYPE", absl::StrCat("<!DOCTYPE nfeProc [<!ENTITY x \"y\">]>", genuina), "DOCTYPE"},
      // Re-signed by whoever made a certificate naming the issuer, the
      // protocol's digest set to the new one: the signature holds with the
      // certificate carried, and nothing else does.
      {"self-signed certificate naming the issuer",
       AssinaCom(absl::StrReplaceAll(Nota(), {{"<qCom>1.0000</qCom>", "<qCom>20.0000</qCom>"},
                                              {"<vNF>41.00</vNF>", "<vNF>365.00</vNF>"}}),
                 pfx::testing::Issue(PerfilDoEmitente(kEmitente))),
       "não foi emitido por uma autoridade certificadora confiável"},
      {"another authority's certificate naming the issuer",
       AssinaCom(Nota(), pfx::testing::MakePki("EMITENTE DE TESTE:11222333000181")),
       "não foi emitido por uma autoridade certificadora confiável"},
      {"certificate expired before the emission", AssinaCom(Nota(), certificadoVencido),
       "não era válido na data de emissão da nota (16/12/2026)"},
      {"an authority's certificate", AssinaCom(Nota(), certificadoDeAutoridade),
       "é de uma autoridade certificadora"},
      {"no emission time",
       AssinaComoEmitente(Nota(absl::StrCat("<CNPJ>", kEmitente, "</CNPJ>"), 100, "", "")),
       "A data de emissão da NF-e (dhEmi) não pôde ser lida"},
      {"an emission time without its offset",
       AssinaComoEmitente(Nota(absl::StrCat("<CNPJ>", kEmitente, "</CNPJ>"), 100, "",
                               "<dhEmi>2026-12-16T10:30:00</dhEmi>")),
       "(dhEmi) não pôde ser lida"},
  };
  for (const auto& c : casos) {
    auto r = Confere(c.xml);
    if (c.recusa.empty()) {
      ASSERT_TRUE(r.ok()) << c.nome << ": " << r.status();
      EXPECT_EQ(r->chave, ChaveDe(kEmitente)) << c.nome;
      EXPECT_FALSE(r->digest.empty()) << c.nome;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.nome;
    EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument) << c.nome;
    EXPECT_TRUE(Is(r.status(), ErrNotaNaoConfere)) << c.nome;
    EXPECT_TRUE(absl::StrContains(r.status().message(), c.recusa)) << c.nome << ": " << r.status();
  }
}

// The xmlsec1 tool, given only the test authority, verifies the genuine
// note and refuses the edited one, as the check here does.
TEST(ConfereNotaAutorizada, TheXmlsecToolAgrees) {
  if (std::system("command -v xmlsec1 >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmlsec1 ausente";
  const fs::path dir = fs::temp_directory_path() / ("dv-conferencia-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "ac.pem") << pfx::testing::CertPem(CertificadoDoEmitente(kEmitente).ca.get());
  const std::string genuina = AssinaComoEmitente(Nota());
  const std::string editada =
      absl::StrReplaceAll(genuina, {{"<qCom>1.0000</qCom>", "<qCom>10.0000</qCom>"}});
  auto ferramenta = [&](const std::string& xml) {
    std::ofstream(dir / "nota.xml", std::ios::trunc) << xml;
    const std::string cmd = absl::StrCat(
        "xmlsec1 --verify --enabled-reference-uris same-doc --id-attr:Id "
        "http://www.portalfiscal.inf.br/nfe:infNFe --trusted-pem ",
        (dir / "ac.pem").string(), " ", (dir / "nota.xml").string(), " >/dev/null 2>&1");
    return std::system(cmd.c_str()) == 0;
  };
  EXPECT_TRUE(ferramenta(genuina));
  EXPECT_TRUE(Confere(genuina).ok());
  EXPECT_FALSE(ferramenta(editada));
  EXPECT_FALSE(Confere(editada).ok());
  fs::remove_all(dir);
}

// Without authorities even the genuine note is refused, as a matter of the
// settings: nothing says who signed it.
TEST(ConfereNotaAutorizada, WithoutAuthoritiesNothingHolds) {
  auto r = ConfereNotaAutorizada(AssinaComoEmitente(Nota()), nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.status(), ErrSemAutoridades)) << r.status();
  EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition);
}

// ICP-Brasil certificates name their holder in the alternative names; the
// common name's "NAME:CNPJ" is read when they do not.
TEST(DocumentoDoCertificado, FromTheOtherNameElseTheCommonName) {
  struct Caso {
    std::string nome, cn, outroNome, documento;
  } casos[] = {
      {"company's otherName", "EMPRESA SEM DOCUMENTO NO NOME",
       "otherName:2.16.76.1.3.3;PRINTABLESTRING:11222333000181", "11222333000181"},
      {"person's data: birth date then CPF", "PESSOA",
       "otherName:2.16.76.1.3.1;PRINTABLESTRING:0101198012345678909000000000000", "12345678909"},
      {"common name", "EMPRESA TESTE LTDA:12345678000195", "", "12345678000195"},
      {"neither", "SERVIDOR", "", ""},
  };
  for (const auto& c : casos) {
    auto pki = pfx::testing::MakePki(c.cn);
    if (!c.outroNome.empty()) {
      X509V3_CTX ctx;
      X509V3_set_ctx(&ctx, pki.ca.get(), pki.leaf.get(), nullptr, nullptr, 0);
      X509_EXTENSION* ext =
          X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, c.outroNome.c_str());
      ASSERT_NE(ext, nullptr) << c.nome;
      X509_add_ext(pki.leaf.get(), ext, -1);
      X509_EXTENSION_free(ext);
      ASSERT_GT(X509_sign(pki.leaf.get(), pki.ca_key.get(), EVP_sha256()), 0);
    }
    EXPECT_EQ(DocumentoDoCertificado(pki.leaf.get()), c.documento) << c.nome;
  }
  // As an e-CNPJ carries them: the responsible person's data (with a CPF)
  // before the company's CNPJ, every value an OCTET STRING.
  pfx::testing::Profile eCnpj;
  eCnpj.common_name = "EMPRESA SEM DOCUMENTO NO NOME";
  eCnpj.cnpj = "11222333000181";
  EXPECT_EQ(DocumentoDoCertificado(pfx::testing::Issue(eCnpj).leaf.get()), "11222333000181");
  pfx::testing::Profile eCpf;
  eCpf.common_name = "PESSOA";
  eCpf.cpf = "12345678909";
  EXPECT_EQ(DocumentoDoCertificado(pfx::testing::Issue(eCpf).leaf.get()), "12345678909");
}

}  // namespace
}  // namespace dv::dfeutil
