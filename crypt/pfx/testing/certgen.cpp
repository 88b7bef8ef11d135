#include "crypt/pfx/testing/certgen.h"

#include <openssl/bio.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

#include "crypt/pfx/ber2der.h"

namespace dv::pfx::testing {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("certgen: ") + what);
}

KeyPtr NewRsa() {
  KeyPtr key(EVP_RSA_gen(2048));
  Check(key != nullptr, "EVP_RSA_gen");
  return key;
}

void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "X509V3_EXT_conf_nid");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509Ptr NewCert(std::string_view cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, long serial,
                int not_after_days, bool ca, std::string_view ip = "") {
  X509Ptr cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("BR"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.data()),
                             static_cast<int>(cn.size()), -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  if (not_after_days < 0) {
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 86400L * (not_after_days - 30));
  } else {
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  }
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * not_after_days);
  X509_set_pubkey(cert.get(), key);
  AddExt(cert.get(), issuer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (!ip.empty()) {
    AddExt(cert.get(), issuer, NID_subject_alt_name, ("IP:" + std::string(ip)).c_str());
    AddExt(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
  }
  Check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

std::string Der(PKCS12* p12) {
  unsigned char* buf = nullptr;
  int n = i2d_PKCS12(p12, &buf);
  Check(n > 0, "i2d_PKCS12");
  std::string out(reinterpret_cast<char*>(buf), n);
  OPENSSL_free(buf);
  return out;
}

std::string Indefinite(std::string_view identifier, std::string_view content) {
  return std::string(identifier) + '\x80' + std::string(content) + std::string(2, '\0');
}

// Children of a DER SEQUENCE's content as written.
std::string ChildrenOf(std::string_view der) {
  auto e = BerReadElement(der, 0);
  Check(e.ok(), "ToBer: leitura");
  return std::string(e->content);
}

// An owning copy of a shared certificate or key.
X509Ptr Ref(const X509* cert) {
  X509_up_ref(const_cast<X509*>(cert));
  return X509Ptr(const_cast<X509*>(cert));
}
KeyPtr Ref(EVP_PKEY* key) {
  EVP_PKEY_up_ref(key);
  return KeyPtr(key);
}

// The profile's otherNames, as the conf syntax of subjectAltName writes them.
std::string OtherNames(const Profile& p) {
  const auto nome = [](std::string_view oid, std::string_view valor) {
    return "otherName:" + std::string(oid) + ";OCTETSTRING:" + std::string(valor);
  };
  std::string out;
  const auto junta = [&](const std::string& n) { out += (out.empty() ? "" : ",") + n; };
  // Birth date (ddmmaaaa), CPF, NIS (11) and RG (15) with its issuer (10).
  const auto dados = [](std::string_view cpf) {
    return "01011980" + std::string(cpf) + std::string(11, '0') + std::string(15, '0') +
           std::string(10, '0');
  };
  if (!p.cnpj.empty()) {
    junta(nome("2.16.76.1.3.4", dados("12345678909")));
    junta(nome("2.16.76.1.3.2", "RESPONSAVEL DE TESTE"));
    junta(nome("2.16.76.1.3.3", p.cnpj));
    junta(nome("2.16.76.1.3.7", std::string(12, '0')));
  }
  if (!p.cpf.empty()) junta(nome("2.16.76.1.3.1", dados(p.cpf)));
  return out;
}

}  // namespace

Pki Issue(const Profile& profile, const X509* issuer, EVP_PKEY* issuer_key) {
  static std::atomic<long> serial{1000};
  Pki pki;
  pki.leaf_key = NewRsa();
  X509Ptr cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("BR"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("ICP-Brasil de teste"), -1, -1,
                             0);
  // A UTF8String as written, past the name's usual bound when a test asks.
  X509_NAME_add_entry_by_txt(name, "CN", V_ASN1_UTF8STRING,
                             reinterpret_cast<const unsigned char*>(profile.common_name.data()),
                             static_cast<int>(profile.common_name.size()), -1, 0);
  X509* emissor = issuer != nullptr ? const_cast<X509*>(issuer) : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(emissor));
  if (profile.not_before != 0) {
    ASN1_TIME_set(X509_getm_notBefore(cert.get()), profile.not_before);
  } else {
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  }
  if (profile.not_after != 0) {
    ASN1_TIME_set(X509_getm_notAfter(cert.get()), profile.not_after);
  } else {
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 365);
  }
  X509_set_pubkey(cert.get(), pki.leaf_key.get());
  X509* ctx_issuer = issuer != nullptr ? emissor : nullptr;
  AddExt(cert.get(), ctx_issuer, NID_basic_constraints,
         profile.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  std::string uso = profile.key_usage;
  if (uso.empty())
    uso = profile.ca ? "critical,keyCertSign,cRLSign"
                     : "critical,digitalSignature,nonRepudiation,keyEncipherment";
  AddExt(cert.get(), ctx_issuer, NID_key_usage, uso.c_str());
  std::string estendido = profile.ext_key_usage;
  if (estendido.empty() && !profile.ca) estendido = "clientAuth,emailProtection";
  if (!estendido.empty()) AddExt(cert.get(), ctx_issuer, NID_ext_key_usage, estendido.c_str());
  AddExt(cert.get(), ctx_issuer, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) AddExt(cert.get(), ctx_issuer, NID_authority_key_identifier, "keyid");
  if (const std::string nomes = OtherNames(profile); !nomes.empty())
    AddExt(cert.get(), ctx_issuer, NID_subject_alt_name, nomes.c_str());
  EVP_PKEY* assina = issuer_key != nullptr ? issuer_key : pki.leaf_key.get();
  Check(X509_sign(cert.get(), assina, EVP_sha256()) > 0, "X509_sign");
  if (issuer != nullptr) {
    pki.ca = Ref(issuer);
    pki.ca_key = Ref(issuer_key);
  } else {
    pki.ca = Ref(cert.get());
    pki.ca_key = Ref(pki.leaf_key.get());
  }
  pki.leaf = std::move(cert);
  return pki;
}

Pki MakePki(std::string_view common_name, int not_after_days) {
  Pki pki;
  pki.ca_key = NewRsa();
  pki.ca = NewCert("AC TESTE DORVESTA", pki.ca_key.get(), nullptr, nullptr, 1, 3650, true);
  pki.leaf_key = NewRsa();
  pki.leaf = NewCert(common_name, pki.leaf_key.get(), pki.ca.get(), pki.ca_key.get(), 2,
                     not_after_days, false);
  return pki;
}

ServerCert MakeServerCert(const Pki& pki, std::string_view ip) {
  ServerCert server;
  server.key = NewRsa();
  server.cert = NewCert("servidor de teste", server.key.get(), pki.ca.get(), pki.ca_key.get(), 3,
                        365, false, ip);
  return server;
}

const Pki& SharedPki() {
  static const Pki* pki = new Pki(MakePki());
  return *pki;
}

std::string MakePfx(const Pki& pki, std::string_view password, PfxForm form, bool with_ca) {
  LoadLegacyAlgorithms();
  STACK_OF(X509)* cas = sk_X509_new_null();
  if (with_ca) {
    X509_up_ref(pki.ca.get());
    sk_X509_push(cas, pki.ca.get());
  }
  std::string pass(password);
  int key_nid = 0, cert_nid = 0, mac_iter = 0;
  if (form == PfxForm::kLegacy) {
    key_nid = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
    cert_nid = NID_pbe_WithSHA1And40BitRC2_CBC;
  }
  if (form != PfxForm::kAes) mac_iter = -1;  // the MAC is set below with SHA-1
  PKCS12* p12 = PKCS12_create(pass.c_str(), "dorvesta teste", pki.leaf_key.get(), pki.leaf.get(),
                              cas, key_nid, cert_nid, 0, mac_iter, 0);
  sk_X509_pop_free(cas, X509_free);
  Check(p12 != nullptr, "PKCS12_create");
  if (form != PfxForm::kAes) {
    Check(PKCS12_set_mac(p12, pass.c_str(), -1, nullptr, 0, 2048, EVP_sha1()) == 1,
          "PKCS12_set_mac");
  }
  std::string out = Der(p12);
  PKCS12_free(p12);
  return out;
}

std::string ToBer(std::string_view der, std::string_view password) {
  auto pdu = BerReadElement(der, 0);
  Check(pdu.ok(), "ToBer: PFX");
  std::string_view c = pdu->content;
  auto version = BerReadElement(c, 0);
  auto auth = BerReadElement(c, version->next);
  Check(version.ok() && auth.ok(), "ToBer: authSafe");
  std::string_view rest = c.substr(auth->next);  // macData, kept in DER
  auto oid = BerReadElement(auth->content, 0);
  auto explicit0 = BerReadElement(auth->content, oid->next);
  auto octets = BerReadElement(explicit0->content, 0);
  Check(oid.ok() && explicit0.ok() && octets.ok(), "ToBer: content");
  // The AuthenticatedSafe itself in BER, split into three segments, the
  // middle one constructed.
  std::string safe = Indefinite("\x30", ChildrenOf(octets->content));
  size_t a = safe.size() / 3, b = 2 * safe.size() / 3;
  auto prim = [](std::string_view s) {
    return std::string("\x04") + EncodeLength(s.size()) + std::string(s);
  };
  std::string segmented =
      Indefinite("\x24", prim(safe.substr(0, a)) + Indefinite("\x24", prim(safe.substr(a, b - a))) +
                             prim(safe.substr(b)));
  // The MAC covers the octets of the new AuthenticatedSafe.
  std::string mac_data(rest);
  auto outline = ReadPfxMac(der);
  Check(outline.ok(), "ToBer: MAC");
  if (outline->algorithm_oid == "1.3.14.3.2.26") {
    unsigned char key[20];
    std::string pass(password);
    Check(PKCS12_key_gen_utf8(pass.c_str(), static_cast<int>(pass.size()),
                              reinterpret_cast<unsigned char*>(outline->salt.data()),
                              static_cast<int>(outline->salt.size()), PKCS12_MAC_ID,
                              outline->iterations, 20, key, EVP_sha1()) == 1,
          "ToBer: chave do MAC");
    unsigned char md[20];
    unsigned int len = 0;
    HMAC(EVP_sha1(), key, 20, reinterpret_cast<const unsigned char*>(safe.data()), safe.size(), md,
         &len);
    size_t at = mac_data.find(outline->digest);
    Check(at != std::string::npos, "ToBer: digest");
    mac_data.replace(at, 20, reinterpret_cast<char*>(md), 20);
  }
  std::string content_info = Indefinite(
      "\x30", std::string(auth->content.substr(0, oid->next)) + Indefinite("\xA0", segmented));
  return Indefinite("\x30", std::string(c.substr(0, version->next)) + content_info + mac_data);
}

std::string CertPem(const X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, const_cast<X509*>(cert));
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, n);
  BIO_free(bio);
  return out;
}

std::string KeyPem(const EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, n);
  BIO_free(bio);
  return out;
}

}  // namespace dv::pfx::testing
