/*
 * Signs one element of an XML document and returns the caller's text with the Signature inserted.
 * AssinaXml takes the short route when the kept key matches the loaded PEMs and the element's
 * canonical form can be read from the text; OpenSSL then signs it without a tree. Otherwise the
 * document is parsed and xmlsec signs a template in the tree. Both routes end in ComAssinatura,
 * which edits the original text, so the parsed tree is never written back. LoadCertificado has to
 * run first, as it supplies the PEMs, the kept key and the HTTP client.
 */
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <xmlsec/base64.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/strings.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <memory>
#include <mutex>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/strip.h"
#include "apps/dfe/dfecomponent/dfeutil/canonico.h"
#include "apps/dfe/dfecomponent/dfeutil/certificados.h"
#include "apps/dfe/dfecomponent/dfeutil/service.h"
#include "apps/dfe/dfecomponent/dfeutil/xmldoc.h"
#include "integrations/dfe/signer/certificado.h"

namespace dv::dfeutil {
namespace {

// Failures reach the callers through the return values of the library calls, so the library's own
// printing is dropped.
void SilentXmlsecErrors(const char*, int, const char*, const char*, const char*, int, const char*) {
}

}  // namespace

// xmlsec and its OpenSSL engine are set up once per process; base64 without
// line breaks and no formatting whitespace in the signature.
absl::Status IniciaXmlsec() {
  static std::once_flag once;
  static absl::Status status;
  // The outcome is kept with the flag: after a failed start each later call returns the same error
  // and nothing is tried again.
  std::call_once(once, [] {
    xmlInitParser();
    // The order matters: the core library first, then the application layer over OpenSSL, then the
    // crypto engine. The chain stops at the first step that fails.
    if (xmlSecInit() < 0 || xmlSecCheckVersion() != 1 || xmlSecCryptoAppInit(nullptr) < 0 ||
        xmlSecCryptoInit() < 0) {
      status = Error("erro ao iniciar a biblioteca de assinatura XML");
      return;
    }
    xmlSecBase64SetDefaultLineSize(1 << 24);  // never reached: one line
    xmlSecSetDefaultLineFeed(BAD_CAST "");
    xmlSecErrorsSetCallback(SilentXmlsecErrors);
  });
  return status;
}

namespace {

// These deleters let unique_ptr release the C objects on each early return; unique_ptr does not
// call them for null.
struct DsigFree {
  void operator()(xmlSecDSigCtx* c) const { xmlSecDSigCtxDestroy(c); }
};
struct KeyFree {
  void operator()(xmlSecKey* k) const { xmlSecKeyDestroy(k); }
};
struct BufFree {
  void operator()(xmlBuffer* b) const { xmlBufferFree(b); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

bool DeclaresDefaultNs(xmlNode* node) {
  // nsDef lists only what this element declares itself; a default namespace inherited from a
  // parent does not count here.
  for (xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) {
    if (ns->prefix == nullptr) return true;
  }
  return false;
}

// Walks the node, its following siblings and everything below them. Elements with a namespace keep
// it, but the walk still goes down into them.
void AdoptNamespace(xmlNode* node, xmlNs* ns) {
  for (xmlNode* n = node; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (n->ns == nullptr) n->ns = ns;
    AdoptNamespace(n->children, ns);
  }
}

// The element computes its digest as if it declared its family's default
// namespace itself, which is what a verifier sees when it inherits it.
void EnsureOwnNamespace(xmlNode* node, std::string_view xml) {
  // An element with its own declaration already gives the right digest, and a second default
  // declaration on it would be a duplicate.
  if (DeclaresDefaultNs(node)) return;
  const std::string href(NamespaceDaFamilia(xml));
  xmlNs* ns = xmlNewNs(node, BAD_CAST href.c_str(), nullptr);
  if (ns == nullptr) return;
  // A prefixed element keeps its namespace; only an unprefixed one is pointed at the new
  // declaration.
  if (node->ns == nullptr || node->ns->prefix == nullptr) node->ns = ns;
  for (xmlNode* c = node->children; c != nullptr; c = c->next) {
    // A direct child that already has a namespace is left alone together with all that lies below
    // it.
    if (c->type == XML_ELEMENT_NODE && c->ns == nullptr) {
      c->ns = ns;
      AdoptNamespace(c->children, ns);
    }
  }
}

// The caller owns the returned key and must destroy it. OpenSSL reads the PEMs first, only to
// check them, and xmlsec then loads its own key from the same text.
absl::StatusOr<xmlSecKey*> LoadKey(const std::string& cert_pem, const std::string& key_pem) {
  std::unique_ptr<BIO, BioFree> kb(
      BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
  pfx::KeyPtr pkey(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
  if (!pkey) return Error("erro ao ler a chave privada do certificado");
  // The signature method written into the XML is RSA with SHA-1, so a key of another type could
  // not produce it.
  if (EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_RSA)
    return Error("a chave privada do certificado não é RSA");
  std::unique_ptr<BIO, BioFree> cb(
      BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
  pfx::X509Ptr cert(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
  if (!cert) return Error("erro ao ler o certificado digital");
  // Without this check a key of another certificate would still sign, and the failure would appear
  // only when the signature was verified against the embedded certificate.
  if (X509_check_private_key(cert.get(), pkey.get()) != 1) {
    return Error("o certificado digital e a chave privada não formam um par");
  }
  std::unique_ptr<xmlSecKey, KeyFree> key(xmlSecCryptoAppKeyLoadMemory(
      reinterpret_cast<const xmlSecByte*>(key_pem.data()), static_cast<xmlSecSize>(key_pem.size()),
      xmlSecKeyDataFormatPem, nullptr, nullptr, nullptr));
  if (!key) return Error("erro ao ler a chave privada do certificado");
  // The certificate is attached to the key because xmlsec takes the content of X509Certificate
  // from the signing key.
  if (xmlSecCryptoAppKeyCertLoadMemory(
          key.get(), reinterpret_cast<const xmlSecByte*>(cert_pem.data()),
          static_cast<xmlSecSize>(cert_pem.size()), xmlSecKeyDataFormatPem) < 0) {
    return Error("erro ao ler o certificado digital");
  }
  return key.release();
}

// The certificate as the signature's X509Certificate carries it.
absl::StatusOr<std::string> CertificadoBase64(const std::string& cert_pem) {
  std::unique_ptr<BIO, BioFree> cb(
      BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
  pfx::X509Ptr cert(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
  if (!cert) return Error("erro ao ler o certificado digital");
  // A null pointer makes i2d_X509 allocate the buffer itself, which is why it is released with
  // OPENSSL_free below.
  unsigned char* der = nullptr;
  const int tamanho = i2d_X509(cert.get(), &der);
  if (tamanho <= 0) return Error("erro ao ler o certificado digital");
  std::string out = absl::Base64Escape(
      absl::string_view(reinterpret_cast<const char*>(der), static_cast<size_t>(tamanho)));
  OPENSSL_free(der);
  return out;
}

// An identifier written into the XML, not an address that is read. It names both the
// canonicalization of SignedInfo and the last transform of the element.
constexpr std::string_view kC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";

// SignedInfo as the signature writes it, empty elements closed the way the
// library dumps them or expanded as C14N writes them.
std::string SignedInfo(std::string_view id, std::string_view digest, bool canonico) {
  // The canonical form carries the namespace on SignedInfo itself, as canonicalization writes it
  // there; in the document it is inherited from Signature. Only the canonical form is signed, and
  // a verifier rebuilds it from the short one, so the two may differ in nothing else.
  std::string out =
      canonico ? "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\">" : "<SignedInfo>";
  // Canonical XML has no self-closed elements, so there each empty element gets a separate closing
  // tag.
  const auto vazio = [&](std::string_view nome, std::string_view algoritmo) {
    out.append("<").append(nome).append(" Algorithm=\"").append(algoritmo);
    if (canonico) {
      out.append("\"></").append(nome).append(">");
    } else {
      out.append("\"/>");
    }
  };
  vazio("CanonicalizationMethod", kC14N);
  vazio("SignatureMethod", "http://www.w3.org/2000/09/xmldsig#rsa-sha1");
  out.append("<Reference URI=\"#").append(id).append("\"><Transforms>");
  // Transforms apply in the order written: the Signature is taken out first and what remains is
  // canonicalized.
  vazio("Transform", "http://www.w3.org/2000/09/xmldsig#enveloped-signature");
  vazio("Transform", kC14N);
  out.append("</Transforms>");
  vazio("DigestMethod", "http://www.w3.org/2000/09/xmldsig#sha1");
  out.append("<DigestValue>").append(digest).append("</DigestValue></Reference></SignedInfo>");
  return out;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

// Holds one key in two parsed forms, for xmlsec and for OpenSSL, with the PEMs they came from and
// the certificate already encoded, so that a signature repeats none of that parsing. It is shared
// as a const object between threads; only the xmlsec form needs the mutex.
class ChaveDeAssinatura {
 public:
  ChaveDeAssinatura(std::string certificado_pem, std::string chave_pem, xmlSecKey* key,
                    pfx::KeyPtr chave, std::string certificado_base64)
      : certificado_pem_(std::move(certificado_pem)),
        chave_pem_(std::move(chave_pem)),
        key_(key),
        chave_(std::move(chave)),
        certificado_base64_(std::move(certificado_base64)) {}
  ~ChaveDeAssinatura() { xmlSecKeyDestroy(key_); }
  // Copying is off because the destructor frees the raw xmlsec key, and two copies would free it
  // twice.
  ChaveDeAssinatura(const ChaveDeAssinatura&) = delete;
  ChaveDeAssinatura& operator=(const ChaveDeAssinatura&) = delete;

  // Compares the full PEM texts, so a service whose PEM fields no longer match this key does not
  // sign with it.
  bool De(std::string_view certificado_pem, std::string_view chave_pem) const {
    return certificado_pem == certificado_pem_ && chave_pem == chave_pem_;
  }

  // Signs with the kept key itself, one signature at a time: a copy per
  // signature decoded the certificate again. The context is given the key
  // only while it signs, so destroying it never frees the kept one.
  int Assina(xmlSecDSigCtx* dsig, xmlNode* sig) const {
    std::lock_guard l(mu_);
    dsig->signKey = key_;
    const int rc = xmlSecDSigCtxSign(dsig, sig);
    dsig->signKey = nullptr;
    return rc;
  }

  // The Signature of an element whose canonical text was read from the
  // document's text: digested and signed by OpenSSL, written as the library
  // writes it. OpenSSL signs with one key from several threads.
  absl::StatusOr<std::string> Assinatura(const ElementoCanonico& e, std::string* digest) const {
    unsigned char resumo[EVP_MAX_MD_SIZE];
    unsigned int tamanho = 0;
    // The SHA-1 digest has 20 bytes, which become 28 characters in base64.
    if (EVP_Digest(e.canonico.data(), e.canonico.size(), resumo, &tamanho, EVP_sha1(), nullptr) !=
        1) {
      return Error("erro ao assinar o XML");
    }
    *digest = absl::Base64Escape(absl::string_view(reinterpret_cast<const char*>(resumo), tamanho));
    // The digest has to be ready first, since the signed text contains it: the signature covers
    // SignedInfo and reaches the element only through this value.
    const std::string assinado = SignedInfo(e.id, *digest, /*canonico=*/true);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    size_t bytes = 0;
    // With a null output buffer EVP_DigestSign signs nothing and only reports the largest size the
    // signature can have.
    if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha1(), nullptr, chave_.get()) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &bytes,
                       reinterpret_cast<const unsigned char*>(assinado.data()),
                       assinado.size()) != 1) {
      return Error("erro ao assinar o XML");
    }
    std::string valor(bytes, '\0');
    if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(valor.data()), &bytes,
                       reinterpret_cast<const unsigned char*>(assinado.data()),
                       assinado.size()) != 1) {
      return Error("erro ao assinar o XML");
    }
    // The second call puts the real length in bytes, which may be less than the maximum reserved;
    // a 2048-bit RSA key gives 256.
    valor.resize(bytes);
    // The document gets the short SignedInfo, although the canonical one was signed. Nothing is
    // written between the elements, because whitespace inside SignedInfo would enter the text a
    // verifier canonicalizes.
    return absl::StrCat("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">",
                        SignedInfo(e.id, *digest, /*canonico=*/false), "<SignatureValue>",
                        absl::Base64Escape(valor),
                        "</SignatureValue><KeyInfo><X509Data><X509Certificate>",
                        certificado_base64_, "</X509Certificate></X509Data></KeyInfo></Signature>");
  }

 private:
  std::string certificado_pem_;
  std::string chave_pem_;
  mutable std::mutex mu_;
  xmlSecKey* key_;  // owned
  pfx::KeyPtr chave_;
  std::string certificado_base64_;
};

absl::StatusOr<std::shared_ptr<const ChaveDeAssinatura>> NovaChaveDeAssinatura(
    std::string_view certificado_pem, std::string_view chave_pem) {
  // xmlsec has to be running before LoadKey uses it.
  if (absl::Status s = IniciaXmlsec(); !s.ok()) return s;
  std::string cert(certificado_pem);
  std::string chave(chave_pem);
  auto key = LoadKey(cert, chave);
  if (!key.ok()) return key.status();
  // Owns the xmlsec key until the new object takes it over, so the error returns below free it.
  std::unique_ptr<xmlSecKey, KeyFree> dono(*key);
  // The memory BIO reads chave in place without copying it, so the text may be moved away only
  // after the key is parsed.
  std::unique_ptr<BIO, BioFree> kb(BIO_new_mem_buf(chave.data(), static_cast<int>(chave.size())));
  pfx::KeyPtr pkey(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
  if (!pkey) return Error("erro ao ler a chave privada do certificado");
  auto base64 = CertificadoBase64(cert);
  if (!base64.ok()) return base64.status();
  return std::make_shared<const ChaveDeAssinatura>(
      std::move(cert), std::move(chave), dono.release(), std::move(pkey), *std::move(base64));
}

absl::Status Service::LoadCertificado(std::string_view path, std::string_view senha) {
  CertificadoPath = std::string(path);
  CertificadoSenha = std::string(senha);
  // Cleared before anything is read, so a failed load does not leave the key of the previous
  // certificate in use.
  Chave = nullptr;
  // With a certificate store the PEMs, the parsed key and the TLS identity come ready from it.
  // Without one Chave stays null, and each signature goes through the library and loads the key
  // from the PEMs.
  if (Certificados) {
    auto lido = Certificados->Le(path, senha);
    if (!lido.ok()) return lido.status();
    CertificadoPem = (*lido)->pem.certificado_pem;
    ChavePem = (*lido)->pem.chave_pem;
    Chave = (*lido)->chave;
    // The PEMs and the signing key are already set at this point; a bad TLS identity leaves only
    // Http as it was.
    if (!(*lido)->identidade.ok()) return (*lido)->identidade.status();
    Http = NewHTTPClient(*(*lido)->identidade, Config.raizes);
    return absl::OkStatus();
  }
  auto got = signer::GetCertAndKeyFromPfx(path, senha);
  if (!got.ok()) return got.status();
  CertificadoPem = got->certificado_pem;
  ChavePem = got->chave_pem;
  auto http = NewHTTPClient(got->certificado_pem, got->chave_pem, got->cadeia_pem, Config.raizes);
  if (!http.ok()) return http.status();
  Http = *std::move(http);
  return absl::OkStatus();
}

namespace {

// The caller's text with `signature` right after the first "</tag_depois>"
// and what `antes` writes before it.
absl::StatusOr<std::string> ComAssinatura(std::string_view xml, std::string_view tag,
                                          std::string_view tag_depois,
                                          const Service::Assinado& assinado,
                                          std::string_view signature,
                                          const Service::AntesDaAssinatura& antes) {
  // An empty tag_depois means that the signature goes right after the signed element itself.
  std::string closing = "</" + std::string(tag_depois.empty() ? tag : tag_depois) + ">";
  size_t at = xml.find(closing);
  if (at == std::string_view::npos)
    return Errorf("tag de fechamento %s não encontrada no XML", closing);
  // Moves from the start of the closing tag to just past it: found at 500 with 6 characters, the
  // insertion point is 506.
  at += closing.size();
  std::string acrescimo;
  if (antes) {
    // Called after the signing because its text may depend on the digest. An error from it ends
    // the whole operation and no partial XML is returned.
    auto a = antes(assinado);
    if (!a.ok()) return a.status();
    acrescimo = *std::move(a);
  }
  std::string out;
  // The exact final length, so the pieces are appended without growing the buffer.
  out.reserve(xml.size() + acrescimo.size() + signature.size());
  out.append(xml.substr(0, at));
  out.append(acrescimo);
  out.append(signature);
  out.append(xml.substr(at));
  return out;
}

// The text of the first element named `tag`, found as literal tags.
std::string_view TextoDoElemento(std::string_view xml, std::string_view tag) {
  const std::string abre = "<" + std::string(tag);
  for (size_t p = xml.find(abre); p != std::string_view::npos; p = xml.find(abre, p + 1)) {
    const size_t depois = p + abre.size();
    // The next character must end the name, or a search for infNFe would stop at infNFeSupl. When
    // it does not, the search goes on one character further.
    if (depois < xml.size() && (xml[depois] == '>' || xml[depois] == '/' ||
                                absl::ascii_isspace(static_cast<unsigned char>(xml[depois])))) {
      const std::string fecha = "</" + std::string(tag) + ">";
      const size_t fim = xml.find(fecha, depois);
      // An element without a literal closing tag gives an empty view. Any view returned points
      // into the caller's xml and lives only as long as it does.
      if (fim == std::string_view::npos) return {};
      return xml.substr(p, fim + fecha.size() - p);
    }
  }
  return {};
}

}  // namespace

absl::StatusOr<std::string> Service::AssinaXml(std::string_view xml, std::string_view tag,
                                               std::string_view tag_depois,
                                               const AntesDaAssinatura& antes) const {
  if (!IsCertificadoValido()) return ErrCertificadoNaoCarregado.Err();
  if (absl::Status s = IniciaXmlsec(); !s.ok()) return s;
  // With the key kept, the notes the writers produce are signed from their
  // text: the same bytes as the library's, without its tree.
  if (Chave != nullptr && Chave->De(CertificadoPem, ChavePem)) {
    // No value here means that the canonical form could not be taken from the text, and the
    // library route below handles the document.
    if (auto elemento = CanonicoDoTexto(xml, tag)) {
      std::string digest;
      auto signature = Chave->Assinatura(*elemento, &digest);
      // Once the element has been read, a signing error is final and the library route is not
      // tried.
      if (!signature.ok()) return signature.status();
      // The element is a view into the caller's text and is handed on only for the duration of the
      // call.
      const Assinado assinado{xml.substr(elemento->inicio, elemento->fim - elemento->inicio),
                              elemento->id, digest};
      return ComAssinatura(xml, tag, tag_depois, assinado, *signature, antes);
    }
  }
  return AssinaXmlPelaBiblioteca(xml, tag, tag_depois, antes);
}

absl::StatusOr<std::string> Service::AssinaXmlPelaBiblioteca(std::string_view xml,
                                                             std::string_view tag,
                                                             std::string_view tag_depois,
                                                             const AntesDaAssinatura& antes) const {
  // The checks are repeated so that this method also works when called directly and not through
  // AssinaXml.
  if (!IsCertificadoValido()) return ErrCertificadoNaoCarregado.Err();
  if (absl::Status s = IniciaXmlsec(); !s.ok()) return s;
  // A borrowed pointer: Chave stays the owner. It is null when the PEMs no longer match, and then
  // a key is loaded for this one signature.
  const ChaveDeAssinatura* guardada =
      Chave != nullptr && Chave->De(CertificadoPem, ChavePem) ? Chave.get() : nullptr;
  std::unique_ptr<xmlSecKey, KeyFree> key;
  if (guardada == nullptr) {
    auto loaded = LoadKey(CertificadoPem, ChavePem);
    if (!loaded.ok()) return loaded.status();
    key.reset(*loaded);
  }

  auto doc = ParseXml(xml);
  if (!doc.ok()) return doc.status();
  xmlNode* node = FindElement(xmlDocGetRootElement(doc->get()), tag);
  if (node == nullptr)
    return Errorf("nao foi possivel achar a tag de referencia '%s' para assinatura ", tag);
  // Must come before the signing, as it changes what the digest is computed over. It changes only
  // the tree; the text returned does not get the extra declaration.
  EnsureOwnNamespace(node, xml);

  std::string uri;
  std::string id_do_elemento;
  // Without an Id the reference stays empty, which in XML signatures means the whole document and
  // not the element.
  if (xmlAttr* id = xmlHasProp(node, BAD_CAST "Id"); id != nullptr) {
    xmlChar* value = xmlNodeListGetString(doc->get(), id->children, 1);
    id_do_elemento = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    // Without a DTD libxml2 does not take an attribute called Id for an identifier, and the
    // reference to it would find nothing. It is registered only once, since libxml2 refuses a
    // repeated one.
    if (xmlGetID(doc->get(), BAD_CAST id_do_elemento.c_str()) == nullptr)
      xmlAddID(nullptr, doc->get(), BAD_CAST id_do_elemento.c_str(), id);
    uri = "#" + id_do_elemento;
  }

  xmlNode* sig = xmlSecTmplSignatureCreate(doc->get(), xmlSecTransformInclC14NId,
                                           xmlSecTransformRsaSha1Id, nullptr);
  if (sig == nullptr) return Error("erro ao montar a assinatura XML");
  // Beside the signed element, where it will stand in the result; inside it
  // when it is the root (the enveloped transform leaves it out either way).
  bool placed = node->parent != nullptr && node->parent->type == XML_ELEMENT_NODE
                    ? xmlAddNextSibling(node, sig) != nullptr
                    : xmlAddChild(node, sig) != nullptr;
  if (!placed) {
    // A node that was not attached belongs to nobody and is freed here; once attached, the
    // document frees it.
    xmlFreeNode(sig);
    return Error("erro ao montar a assinatura XML");
  }
  xmlNode* ref = xmlSecTmplSignatureAddReference(sig, xmlSecTransformSha1Id, nullptr,
                                                 BAD_CAST uri.c_str(), nullptr);
  // The order is part of the result: removing the Signature comes first, then canonicalization,
  // the same as in SignedInfo for the text route.
  if (ref == nullptr ||
      xmlSecTmplReferenceAddTransform(ref, xmlSecTransformEnvelopedId) == nullptr ||
      xmlSecTmplReferenceAddTransform(ref, xmlSecTransformInclC14NId) == nullptr) {
    return Error("erro ao montar a assinatura XML");
  }
  xmlNode* key_info = xmlSecTmplSignatureEnsureKeyInfo(sig, nullptr);
  xmlNode* x509 = key_info != nullptr ? xmlSecTmplKeyInfoAddX509Data(key_info) : nullptr;
  // The certificate element is created empty; xmlsec fills it from the signing key during the
  // signature.
  if (x509 == nullptr || xmlSecTmplX509DataAddCertificate(x509) == nullptr) {
    return Error("erro ao montar a assinatura XML");
  }

  std::unique_ptr<xmlSecDSigCtx, DsigFree> dsig(xmlSecDSigCtxCreate(nullptr));
  if (!dsig) return Error("erro ao montar a assinatura XML");
  int assinado;
  if (guardada != nullptr) {
    // The kept key is only lent to the context, under its mutex.
    assinado = guardada->Assina(dsig.get(), sig);
  } else {
    // The context owns and frees a key loaded for this signature.
    dsig->signKey = key.release();
    assinado = xmlSecDSigCtxSign(dsig.get(), sig);
  }
  if (assinado < 0) return Error("erro ao assinar o XML");

  std::unique_ptr<xmlBuffer, BufFree> buf(xmlBufferCreate());
  // Writes only the Signature subtree, with no indentation: whitespace added after the signing
  // would change SignedInfo and break the signature.
  if (xmlNodeDump(buf.get(), doc->get(), sig, 0, 0) < 0)
    return Error("erro ao gravar a assinatura XML");
  std::string signature(reinterpret_cast<const char*>(xmlBufferContent(buf.get())),
                        xmlBufferLength(buf.get()));

  std::string digest;
  // xmlsec writes the digest into the tree while signing, so it can be read only now; if the node
  // is missing the digest stays empty.
  if (xmlNode* valor = xmlSecFindNode(sig, xmlSecNodeDigestValue, xmlSecDSigNs); valor != nullptr) {
    xmlChar* texto = xmlNodeGetContent(valor);
    if (texto != nullptr) digest = reinterpret_cast<const char*>(texto);
    xmlFree(texto);
  }
  // The element's text is cut from the caller's xml and not from the tree, which has an added
  // namespace and perhaps the Signature in it.
  const Assinado elemento_assinado{TextoDoElemento(xml, tag), id_do_elemento, digest};
  return ComAssinatura(xml, tag, tag_depois, elemento_assinado, signature, antes);
}

}  // namespace dv::dfeutil
