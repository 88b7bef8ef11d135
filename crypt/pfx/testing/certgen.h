// Test certificates made at test time: a CA, an RSA 2048 leaf signed by it
// and PKCS#12 files of the pair in the forms found in the field (AES, legacy
// RC2/3DES, BER with segmented content). Nothing here is a real company's.
#pragma once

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
