// Test certificates made at test time: a CA, an RSA 2048 leaf signed by it
// and PKCS#12 files of the pair in the forms found in the field (AES, legacy
// RC2/3DES, BER with segmented content). Nothing here is a real company's.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "crypt/pfx/pfx.h"

namespace dv::pfx::testing {

struct Pki {
  KeyPtr ca_key;
  X509Ptr ca;
  KeyPtr leaf_key;
  X509Ptr leaf;
};

// not_after_days < 0 gives a certificate that has already expired.
Pki MakePki(std::string_view common_name = "EMPRESA TESTE LTDA:12345678000195",
            int not_after_days = 365);
// A TLS server certificate for an IP address (subjectAltName, serverAuth)
// signed by the CA of `pki`: stand-in servers on loopback.
struct ServerCert {
  KeyPtr key;
  X509Ptr cert;
};
ServerCert MakeServerCert(const Pki& pki, std::string_view ip = "127.0.0.1");

// One process-wide valid pair (RSA key generation is slow).
const Pki& SharedPki();

// A certificate laid out as ICP-Brasil lays its own: the holder's CNPJ (or
// CPF) in otherNames of the alternative names, written as OCTET STRINGs,
// key usage and extended key usage as a company's signing certificate
// carries them, or those of a certificate authority.
struct Profile {
  std::string common_name;
  // 2.16.76.1.3.3, with the responsible person's name (2.16.76.1.3.2), data
  // (2.16.76.1.3.4: birth date, CPF, NIS, RG) and CEI (2.16.76.1.3.7).
  std::string cnpj;
  // 2.16.76.1.3.1: birth date, CPF, NIS, RG.
  std::string cpf;
  bool ca = false;
  // OpenSSL's configuration syntax; empty: an end entity's
  // "critical,digitalSignature,nonRepudiation,keyEncipherment" with
  // "clientAuth,emailProtection", a CA's "critical,keyCertSign,cRLSign" and no
  // extended usage.
  std::string key_usage;
  std::string ext_key_usage;
  // Seconds since the epoch; 0: from an hour ago for 365 days.
  std::time_t not_before = 0;
  std::time_t not_after = 0;
};

// A certificate of `profile` with a new RSA key, signed by the issuer's key
// (none: by its own). The result's ca and ca_key are the issuer's (or the new
// certificate itself), its leaf and leaf_key the new ones.
Pki Issue(const Profile& profile, const X509* issuer = nullptr, EVP_PKEY* issuer_key = nullptr);

enum class PfxForm {
  kAes,         // OpenSSL 3 defaults: AES-256-CBC, PBKDF2, SHA-256 MAC
  kAesSha1Mac,  // AES bags, SHA-1 MAC
  kLegacy,      // RC2-40 certificates, 3DES key, SHA-1 MAC
};
std::string MakePfx(const Pki& pki, std::string_view password, PfxForm form, bool with_ca = true);

// The same file in BER: indefinite lengths outside, the AuthenticatedSafe in
// BER and carried in a segmented OCTET STRING, its SHA-1 MAC written anew over
// those octets with the password (as the BER writers in the field do).
std::string ToBer(std::string_view der, std::string_view password);

std::string CertPem(const X509* cert);
std::string KeyPem(const EVP_PKEY* key);  // PKCS#8

}  // namespace dv::pfx::testing
