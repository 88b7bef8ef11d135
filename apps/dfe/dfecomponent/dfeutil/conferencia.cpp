#include "apps/dfe/dfecomponent/dfeutil/conferencia.h"

#include <libxml/tree.h>
#include <libxml/valid.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>
#include <xmlsec/crypto.h>
#include <xmlsec/keys.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

#include <memory>
#include <optional>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_format.h"
#include "absl/time/time.h"
#include "apps/dfe/dfecomponent/dfeutil/xmldoc.h"
#include "crypt/pfx/pfx.h"
#include "str/strings.h"

namespace dv::dfeutil {
namespace {

constexpr std::string_view kNsNfe = "http://www.portalfiscal.inf.br/nfe";
constexpr std::string_view kNsDsig = "http://www.w3.org/2000/09/xmldsig#";
constexpr std::string_view kCanonicaC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr std::string_view kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr std::string_view kRsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
constexpr std::string_view kSha1 = "http://www.w3.org/2000/09/xmldsig#sha1";
// ICP-Brasil's otherName of a company's CNPJ and of a person's data (birth
// date, then the CPF).
constexpr std::string_view kOidCnpj = "2.16.76.1.3.3";
constexpr std::string_view kOidPessoaFisica = "2.16.76.1.3.1";

absl::Status Recusa(std::string texto) {
  return Mark(absl::InvalidArgumentError(texto), ErrNotaNaoConfere);
}

absl::Status ForaDoPadrao(std::string_view motivo) {
  return Recusa(
      absl::StrFormat("A assinatura digital da NF-e não segue o padrão da SEFAZ: %s.", motivo));
}

bool Elemento(const xmlNode* n, std::string_view nome, std::string_view ns) {
  return n != nullptr && n->type == XML_ELEMENT_NODE &&
         nome == reinterpret_cast<const char*>(n->name) && n->ns != nullptr &&
         n->ns->href != nullptr && ns == reinterpret_cast<const char*>(n->ns->href);
}

std::vector<xmlNode*> Filhos(xmlNode* pai, std::string_view nome, std::string_view ns) {
  std::vector<xmlNode*> out;
  if (pai == nullptr) return out;
  for (xmlNode* n = pai->children; n != nullptr; n = n->next)
    if (Elemento(n, nome, ns)) out.push_back(n);
  return out;
}

xmlNode* Filho(xmlNode* pai, std::string_view nome, std::string_view ns) {
  auto f = Filhos(pai, nome, ns);
  return f.size() == 1 ? f.front() : nullptr;
}

std::string Texto(xmlNode* n) { return std::string(absl::StripAsciiWhitespace(ElementText(n))); }

std::string Atributo(xmlNode* n, std::string_view nome) { return AttributeText(n, nome); }

// Base64 as the signature writes it, line breaks and blanks allowed.
std::optional<std::string> DeBase64(std::string_view texto) {
  std::string limpo;
  for (char c : texto)
    if (!absl::ascii_isspace(static_cast<unsigned char>(c))) limpo += c;
  std::string out;
  if (limpo.empty() || !absl::Base64Unescape(limpo, &out)) return std::nullopt;
  return out;
}

std::string SoAlfanumericos(std::string_view s) {
  std::string out;
  for (char c : s)
    if (absl::ascii_isalnum(static_cast<unsigned char>(c)))
      out += absl::ascii_toupper(static_cast<unsigned char>(c));
  return out;
}

struct ContextoDsigFree {
  void operator()(xmlSecDSigCtx* c) const { xmlSecDSigCtxDestroy(c); }
};
struct ChaveXmlsecFree {
  void operator()(xmlSecKey* k) const { xmlSecKeyDestroy(k); }
};
struct NomesFree {
  void operator()(GENERAL_NAMES* g) const { GENERAL_NAMES_free(g); }
};

// The algorithms the authority's signature layout fixes: one reference to
// the signed group, the enveloped and C14N transforms, SHA-1 and RSA-SHA1.
absl::Status ConfereAlgoritmos(xmlNode* signedInfo, xmlNode* referencia) {
  auto algoritmo = [](xmlNode* pai, std::string_view nome) {
    return Atributo(Filho(pai, nome, kNsDsig), "Algorithm");
  };
  if (algoritmo(signedInfo, "CanonicalizationMethod") != kCanonicaC14N)
    return ForaDoPadrao("a canonicalização não é a C14N 1.0");
  if (algoritmo(signedInfo, "SignatureMethod") != kRsaSha1)
    return ForaDoPadrao("o método de assinatura não é RSA-SHA1");
  if (algoritmo(referencia, "DigestMethod") != kSha1)
    return ForaDoPadrao("o resumo digital não é SHA-1");
  auto transformacoes = Filhos(Filho(referencia, "Transforms", kNsDsig), "Transform", kNsDsig);
  bool envelopada = false, c14n = false;
  for (xmlNode* t : transformacoes) {
    const std::string a = Atributo(t, "Algorithm");
    envelopada = envelopada || a == kEnveloped;
    c14n = c14n || a == kCanonicaC14N;
  }
  if (transformacoes.size() != 2 || !envelopada || !c14n)
    return ForaDoPadrao("as transformações não são a assinatura envelopada e a C14N 1.0");
  return absl::OkStatus();
}

// Verifies the signature element with the key of the certificate it
// carries; only same-document references and the layout's transforms run.
absl::Status VerificaAssinatura(xmlNode* assinatura, const std::string& der) {
  std::unique_ptr<xmlSecKey, ChaveXmlsecFree> chave(xmlSecCryptoAppKeyLoadMemory(
      reinterpret_cast<const xmlSecByte*>(der.data()), static_cast<xmlSecSize>(der.size()),
      xmlSecKeyDataFormatCertDer, nullptr, nullptr, nullptr));
  if (!chave) return Recusa("O certificado digital que assinou a NF-e não pôde ser lido.");
  std::unique_ptr<xmlSecDSigCtx, ContextoDsigFree> ctx(xmlSecDSigCtxCreate(nullptr));
  if (!ctx) return absl::InternalError("erro ao preparar a conferência da assinatura XML");
  ctx->signKey = chave.release();  // the context frees it
  ctx->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
  if (xmlSecDSigCtxEnableReferenceTransform(ctx.get(), xmlSecTransformEnvelopedId) < 0 ||
      xmlSecDSigCtxEnableReferenceTransform(ctx.get(), xmlSecTransformInclC14NId) < 0 ||
      xmlSecDSigCtxEnableReferenceTransform(ctx.get(), xmlSecTransformSha1Id) < 0 ||
      xmlSecDSigCtxEnableSignatureTransform(ctx.get(), xmlSecTransformInclC14NId) < 0 ||
      xmlSecDSigCtxEnableSignatureTransform(ctx.get(), xmlSecTransformRsaSha1Id) < 0) {
    return absl::InternalError("erro ao preparar a conferência da assinatura XML");
  }
  if (xmlSecDSigCtxVerify(ctx.get(), assinatura) < 0 || ctx->status != xmlSecDSigStatusSucceeded) {
    return Recusa(
        "A assinatura digital da NF-e não confere: o XML foi alterado depois de assinado pelo "
        "emitente.");
  }
  return absl::OkStatus();
}

std::string TextoAsn1(const ASN1_TYPE* v) {
  if (v == nullptr) return "";
  switch (v->type) {
    case V_ASN1_OCTET_STRING:
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
    case V_ASN1_VISIBLESTRING: {
      const ASN1_STRING* s = v->value.asn1_string;
      return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                         static_cast<size_t>(ASN1_STRING_length(s)));
    }
    default:
      return "";
  }
}

std::string NomeComum(X509* cert) {
  X509_NAME* nome = X509_get_subject_name(cert);
  const int i = X509_NAME_get_index_by_NID(nome, NID_commonName, -1);
  if (i < 0) return "";
  const ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(nome, i));
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<size_t>(ASN1_STRING_length(s)));
}

bool MesmoEmitente(std::string_view documentoDoEmitente, std::string_view doCertificado) {
  // A company signs with a certificate of any of its establishments.
  if (documentoDoEmitente.size() == 14)
    return doCertificado.size() == 14 &&
           doCertificado.substr(0, 8) == documentoDoEmitente.substr(0, 8);
  return !documentoDoEmitente.empty() && documentoDoEmitente == doCertificado;
}

}  // namespace

std::string DocumentoDoCertificado(X509* cert) {
  if (cert == nullptr) return "";
  std::unique_ptr<GENERAL_NAMES, NomesFree> nomes(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  std::string pessoaFisica;
  for (int i = 0; nomes && i < sk_GENERAL_NAME_num(nomes.get()); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(nomes.get(), i);
    if (g->type != GEN_OTHERNAME || g->d.otherName == nullptr) continue;
    char oid[64];
    if (OBJ_obj2txt(oid, sizeof oid, g->d.otherName->type_id, 1) <= 0) continue;
    const std::string valor = SoAlfanumericos(TextoAsn1(g->d.otherName->value));
    if (oid == kOidCnpj && valor.size() == 14) return valor;
    // Birth date (8 digits), then the CPF (11).
    if (oid == kOidPessoaFisica && valor.size() >= 19) pessoaFisica = valor.substr(8, 11);
  }
  if (!pessoaFisica.empty()) return pessoaFisica;
  const std::string cn = NomeComum(cert);
  const size_t p = cn.rfind(':');
  if (p == std::string::npos) return "";
  const std::string documento = SoAlfanumericos(cn.substr(p + 1));
  return documento.size() == 14 || documento.size() == 11 ? documento : "";
}

absl::StatusOr<NotaConferida> ConfereNotaAutorizada(std::string_view nfe_proc,
                                                    const AutoridadesConfiaveis* autoridades) {
  if (auto st = IniciaXmlsec(); !st.ok()) return st;
  auto doc = ParseXml(nfe_proc);
  if (!doc.ok()) return Recusa(std::string(doc.status().message()));
  xmlNode* raiz = xmlDocGetRootElement(doc->get());
  const absl::Status semProtocolo = Recusa(
      "O XML não é de uma NF-e autorizada: falta o protocolo de autorização da SEFAZ (protNFe). "
      "Importe o XML da nota autorizada (nfeProc).");
  if (!Elemento(raiz, "nfeProc", kNsNfe)) return semProtocolo;
  auto notas = Filhos(raiz, "NFe", kNsNfe);
  auto protocolos = Filhos(raiz, "protNFe", kNsNfe);
  if (notas.size() != 1) return ForaDoPadrao("o XML deve trazer uma só NF-e");
  if (protocolos.empty()) return semProtocolo;
  if (protocolos.size() != 1) return ForaDoPadrao("o XML deve trazer um só protocolo");
  xmlNode* nota = notas.front();
  auto grupos = Filhos(nota, "infNFe", kNsNfe);
  if (grupos.size() != 1) return ForaDoPadrao("a NF-e deve ter um só grupo infNFe");
  xmlNode* inf = grupos.front();
  auto assinaturas = Filhos(nota, "Signature", kNsDsig);
  if (assinaturas.empty()) {
    return Recusa(
        "A NF-e não está assinada pelo emitente: o XML não tem a assinatura digital (Signature) "
        "da nota.");
  }
  if (assinaturas.size() != 1) return ForaDoPadrao("a NF-e deve ter uma só assinatura");
  xmlNode* assinatura = assinaturas.front();

  // The one reference names infNFe by its Id, and that Id names only it.
  const std::string id = Atributo(inf, "Id");
  xmlNode* signedInfo = Filho(assinatura, "SignedInfo", kNsDsig);
  auto referencias = Filhos(signedInfo, "Reference", kNsDsig);
  if (id.empty() || referencias.size() != 1 || Atributo(referencias.front(), "URI") != "#" + id)
    return ForaDoPadrao("ela não se refere ao grupo infNFe da nota");
  xmlNode* referencia = referencias.front();
  if (auto st = ConfereAlgoritmos(signedInfo, referencia); !st.ok()) return st;
  xmlAttr* atributoId = xmlHasProp(inf, BAD_CAST "Id");
  xmlAttr* registrado = xmlGetID(doc->get(), BAD_CAST id.c_str());
  if (registrado != nullptr && registrado != atributoId)
    return ForaDoPadrao("o Id do grupo infNFe se repete no XML");
  if (registrado == nullptr &&
      xmlAddID(nullptr, doc->get(), BAD_CAST id.c_str(), atributoId) == nullptr) {
    return ForaDoPadrao("o Id do grupo infNFe não pôde ser lido");
  }

  auto certificados = Filhos(Filho(Filho(assinatura, "KeyInfo", kNsDsig), "X509Data", kNsDsig),
                             "X509Certificate", kNsDsig);
  if (certificados.size() != 1)
    return ForaDoPadrao("ela deve trazer o certificado digital do emitente");
  const auto der = DeBase64(ElementText(certificados.front()));
  const unsigned char* p = der ? reinterpret_cast<const unsigned char*>(der->data()) : nullptr;
  pfx::X509Ptr certificado(der ? d2i_X509(nullptr, &p, static_cast<long>(der->size())) : nullptr);
  if (!certificado) return Recusa("O certificado digital que assinou a NF-e não pôde ser lido.");
  if (auto st = VerificaAssinatura(assinatura, *der); !st.ok()) return st;
  // Who owns the key: the certificate's chain, as it stood at the emission.
  absl::Time emissao;
  std::string erro;
  const std::string dhEmi = Texto(Filho(Filho(inf, "ide", kNsNfe), "dhEmi", kNsNfe));
  if (!absl::ParseTime(absl::RFC3339_full, dhEmi, &emissao, &erro)) {
    return Recusa(
        "A data de emissão da NF-e (dhEmi) não pôde ser lida: sem ela não há como conferir o "
        "certificado digital que assinou a nota.");
  }
  if (auto st = ConfereCertificadoDoEmitente(certificado.get(), emissao, autoridades); !st.ok()) {
    if (Is(st, ErrSemAutoridades)) return st;
    if (st.code() != absl::StatusCode::kInvalidArgument) return st;
    return Recusa(std::string(st.message()));
  }

  NotaConferida out;
  out.chave = id.rfind("NFe", 0) == 0 ? id.substr(3) : id;
  out.digest = Texto(Filho(referencia, "DigestValue", kNsDsig));
  out.documento = DocumentoDoCertificado(certificado.get());
  xmlNode* emit = Filho(inf, "emit", kNsNfe);
  std::string emitente = SoAlfanumericos(Texto(Filho(emit, "CNPJ", kNsNfe)));
  if (emitente.empty()) emitente = SoAlfanumericos(Texto(Filho(emit, "CPF", kNsNfe)));
  if (!MesmoEmitente(emitente, out.documento)) {
    return Recusa(absl::StrFormat(
        "A NF-e foi assinada com o certificado digital de %s, que não é o emitente da nota (%s).",
        out.documento.empty() ? std::string("outra pessoa") : str::FormatCpfCnpj(out.documento),
        str::FormatCpfCnpj(emitente)));
  }

  xmlNode* infProt = Filho(protocolos.front(), "infProt", kNsNfe);
  const std::string chaveDoProtocolo = Texto(Filho(infProt, "chNFe", kNsNfe));
  if (chaveDoProtocolo != out.chave) {
    return Recusa(absl::StrFormat(
        "O protocolo de autorização é de outra NF-e (chave %s), não desta (chave %s).",
        chaveDoProtocolo, out.chave));
  }
  int cstat = 0;
  if (!absl::SimpleAtoi(Texto(Filho(infProt, "cStat", kNsNfe)), &cstat) ||
      (cstat != 100 && cstat != 150)) {
    return Recusa(absl::StrFormat("O protocolo da NF-e não autoriza o uso da nota (cStat %s: %s).",
                                  Texto(Filho(infProt, "cStat", kNsNfe)),
                                  Texto(Filho(infProt, "xMotivo", kNsNfe))));
  }
  const auto digVal = DeBase64(Texto(Filho(infProt, "digVal", kNsNfe)));
  if (!digVal || digVal != DeBase64(out.digest)) {
    return Recusa(
        "O protocolo de autorização não confere com a NF-e: o resumo digital (digVal) do "
        "protocolo é diferente do que o emitente assinou, o XML foi alterado depois de "
        "autorizado.");
  }
  return out;
}

}  // namespace dv::dfeutil
