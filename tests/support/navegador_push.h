// A browser's side of Web Push for tests, written from the standards on
// their own: a subscription's P-256 pair and auth secret, the reading of an
// "aes128gcm" message body, and the check of a VAPID "Authorization" value.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace dv::testing {

struct LiberaChave {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

// A P-256 pair: the key, its raw uncompressed point and raw scalar.
struct Par {
  std::unique_ptr<EVP_PKEY, LiberaChave> chave;
  std::string ponto, escalar;
};
Par NovoPar();

// The content a browser with that pair and auth secret reads from one
// "aes128gcm" record; a text saying what failed otherwise.
std::string Decifra(const Par& navegador, const std::string& auth, const std::string& corpo);

// The claims of a "vapid t=…, k=…" value whose ES256 signature checks with
// its own key, and that key (base64url); a null object when it does not.
std::pair<nlohmann::json, std::string> Vapid(const std::string& autorizacao);

}  // namespace dv::testing
