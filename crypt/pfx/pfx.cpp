#include "crypt/pfx/pfx.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <string>

#include "crypt/pfx/ber2der.h"

namespace dv::pfx {

namespace {

// Holds the providers for the process's life and unloads them at exit, so
// OpenSSL's own cleanup finds nothing still referenced. OpenSSL is
// initialised first: its exit handler is then registered before this
// holder's destructor, which therefore runs before it.
class LoadedProviders {
 public:
  LoadedProviders() {
    OPENSSL_init_crypto(0, nullptr);
    default_ = OSSL_PROVIDER_load(nullptr, "default");
    legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
  }
  ~LoadedProviders() {
    if (legacy_) OSSL_PROVIDER_unload(legacy_);
    if (default_) OSSL_PROVIDER_unload(default_);
  }
  LoadedProviders(const LoadedProviders&) = delete;
  LoadedProviders& operator=(const LoadedProviders&) = delete;

 private:
  OSSL_PROVIDER* default_ = nullptr;
  OSSL_PROVIDER* legacy_ = nullptr;
};

}  // namespace

// Many A1 files still use RC2 or 3DES, which OpenSSL 3 keeps in the legacy
// provider; loading it explicitly also requires loading the default one.
void LoadLegacyAlgorithms() { static const LoadedProviders providers; }

namespace {

std::string OpenSslError() {
  unsigned long code = ERR_get_error();
  std::string text =
      code ? ERR_reason_error_string(code) ? ERR_reason_error_string(code) : "erro desconhecido"
           : "erro desconhecido";
  ERR_clear_error();
  return text;
}

struct P12Free {
  void operator()(PKCS12* p) const { PKCS12_free(p); }
};

absl::StatusOr<Decoded> Read(std::string_view data, std::string_view password) {
  LoadLegacyAlgorithms();
  ERR_clear_error();
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::unique_ptr<PKCS12, P12Free> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(data.size())));
  if (!p12) return Errorf("pkcs12: arquivo ilegível: %s", OpenSslError());
  std::string pass(password);
  if (!pass.empty() && PKCS12_mac_present(p12.get()) &&
      !PKCS12_verify_mac(p12.get(), pass.c_str(), static_cast<int>(pass.size()))) {
    ERR_clear_error();
    return ErrMacInvalido.Err();
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  if (!PKCS12_parse(p12.get(), pass.c_str(), &key, &cert, &ca)) {
    unsigned long code = ERR_peek_error();
    if (ERR_GET_LIB(code) == ERR_LIB_PKCS12 &&
        ERR_GET_REASON(code) == PKCS12_R_MAC_VERIFY_FAILURE) {
      ERR_clear_error();
      return ErrMacInvalido.Err();
    }
    return Errorf("pkcs12: %s", OpenSslError());
  }
  Decoded out;
  out.key.reset(key);
  out.certificado.reset(cert);
  if (ca != nullptr) {
    for (int i = 0; i < sk_X509_num(ca); ++i) out.cas.emplace_back(sk_X509_value(ca, i));
    sk_X509_free(ca);
  }
  if (!out.key || !out.certificado)
    return Error("pkcs12: arquivo sem chave privada ou certificado");
  return out;
}

}  // namespace

absl::StatusOr<Decoded> Decode(std::string_view data, std::string_view password) {
  auto first = Read(data, password);
  if (first.ok() || !IsBer(data)) return first;
  return DecodeBerPfx(data, password);
}

absl::StatusOr<Decoded> DecodeBerPfx(std::string_view data, std::string_view password) {
  auto der = Ber2Der(data);
  if (!der.ok()) return Wrap(der.status(), "erro na conversão BER→DER");
  auto repaired = RecomputePkcs12Mac(data, *der, password);
  if (!repaired.ok()) {
    if (Is(repaired.status(), ErrMacInvalido)) return repaired.status();
    return Wrap(repaired.status(), "erro ao recalcular MAC do PKCS12");
  }
  return Read(*repaired, password);
}

}  // namespace dv::pfx
