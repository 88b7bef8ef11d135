#include "tests/support/navegador_push.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/hmac.h>

#include "crypt/jwt.h"

namespace dv::testing {

namespace {

std::string Hmac256(const std::string& chave, const std::string& dado) {
  unsigned char out[32];
  unsigned int n = 0;
  HMAC(EVP_sha256(), chave.data(), static_cast<int>(chave.size()),
       reinterpret_cast<const unsigned char*>(dado.data()), dado.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

std::unique_ptr<EVP_PKEY, LiberaChave> PontoP256(const std::string& ponto) {
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("P-256"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(ponto.data()),
                                        ponto.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* k = nullptr;
  EVP_PKEY_fromdata_init(c);
  EVP_PKEY_fromdata(c, &k, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(c);
  return std::unique_ptr<EVP_PKEY, LiberaChave>(k);
}

}  // namespace

Par NovoPar() {
  Par p;
  p.chave.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  unsigned char* pt = nullptr;
  const size_t n = EVP_PKEY_get1_encoded_public_key(p.chave.get(), &pt);
  p.ponto.assign(reinterpret_cast<char*>(pt), n);
  OPENSSL_free(pt);
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(p.chave.get(), OSSL_PKEY_PARAM_PRIV_KEY, &bn);
  p.escalar.assign(32, '\0');
  BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(p.escalar.data()), 32);
  BN_free(bn);
  return p;
}

// What the browser reads of an "aes128gcm" body (the receiver's side of the
// message encryption of Web Push, one record).
std::string Decifra(const Par& navegador, const std::string& auth, const std::string& corpo) {
  if (corpo.size() < 21) return "";
  const std::string sal = corpo.substr(0, 16);
  const uint32_t rs = (uint8_t(corpo[16]) << 24) | (uint8_t(corpo[17]) << 16) |
                      (uint8_t(corpo[18]) << 8) | uint8_t(corpo[19]);
  if (rs != 4096u) return "registro de tamanho inesperado";
  const size_t idlen = uint8_t(corpo[20]);
  const std::string remetente = corpo.substr(21, idlen);
  const std::string cifrado = corpo.substr(21 + idlen);
  auto chave_remetente = PontoP256(remetente);
  if (!chave_remetente || cifrado.size() < 16) return "";
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(navegador.chave.get(), nullptr);
  size_t n = 32;
  std::string ecdh(32, '\0');
  EVP_PKEY_derive_init(c);
  EVP_PKEY_derive_set_peer(c, chave_remetente.get());
  EVP_PKEY_derive(c, reinterpret_cast<unsigned char*>(ecdh.data()), &n);
  EVP_PKEY_CTX_free(c);
  const std::string prk_chave = Hmac256(auth, ecdh);
  std::string info = "WebPush: info";
  info.push_back('\0');
  info += navegador.ponto + remetente;
  info.push_back('\x01');
  const std::string ikm = Hmac256(prk_chave, info);
  const std::string prk = Hmac256(sal, ikm);
  std::string cek_info = "Content-Encoding: aes128gcm";
  cek_info += std::string("\0\x01", 2);
  std::string nonce_info = "Content-Encoding: nonce";
  nonce_info += std::string("\0\x01", 2);
  const std::string cek = Hmac256(prk, cek_info).substr(0, 16);
  const std::string nonce = Hmac256(prk, nonce_info).substr(0, 12);
  EVP_CIPHER_CTX* g = EVP_CIPHER_CTX_new();
  std::string claro(cifrado.size() - 16, '\0');
  int m = 0, fim = 0;
  EVP_DecryptInit_ex(g, EVP_aes_128_gcm(), nullptr,
                     reinterpret_cast<const unsigned char*>(cek.data()),
                     reinterpret_cast<const unsigned char*>(nonce.data()));
  EVP_DecryptUpdate(g, reinterpret_cast<unsigned char*>(claro.data()), &m,
                    reinterpret_cast<const unsigned char*>(cifrado.data()),
                    static_cast<int>(claro.size()));
  std::string tag = cifrado.substr(cifrado.size() - 16);
  EVP_CIPHER_CTX_ctrl(g, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
  const bool autentico = EVP_DecryptFinal_ex(g, nullptr, &fim) == 1;
  EVP_CIPHER_CTX_free(g);
  if (!autentico) return "falha na autenticacao";
  while (!claro.empty() && claro.back() == '\0') claro.pop_back();
  if (claro.empty() || claro.back() != '\x02') return "sem delimitador";
  claro.pop_back();
  return claro;
}

// The claims of a VAPID "Authorization" whose ES256 signature checks with
// its own k=, and that key; null when it does not check.
std::pair<nlohmann::json, std::string> Vapid(const std::string& autorizacao) {
  const std::string prefixo = "vapid t=";
  const size_t k = autorizacao.find(", k=");
  if (autorizacao.rfind(prefixo, 0) != 0 || k == std::string::npos) return {};
  const std::string token = autorizacao.substr(prefixo.size(), k - prefixo.size());
  const std::string chave = autorizacao.substr(k + 4);
  const size_t p1 = token.find('.'), p2 = token.rfind('.');
  auto cabecalho = crypt::Base64UrlDecode(token.substr(0, p1));
  auto claims = crypt::Base64UrlDecode(token.substr(p1 + 1, p2 - p1 - 1));
  auto assinatura = crypt::Base64UrlDecode(token.substr(p2 + 1));
  auto ponto = crypt::Base64UrlDecode(chave);
  if (!cabecalho.ok() || !claims.ok() || !assinatura.ok() || !ponto.ok() ||
      assinatura->size() != 64) {
    return {};
  }
  if (nlohmann::json::parse(*cabecalho, nullptr, false).value("alg", "") != "ES256") return {};
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(
      sig, BN_bin2bn(reinterpret_cast<const unsigned char*>(assinatura->data()), 32, nullptr),
      BN_bin2bn(reinterpret_cast<const unsigned char*>(assinatura->data()) + 32, 32, nullptr));
  unsigned char* der = nullptr;
  const int n = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  auto publica = PontoP256(*ponto);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  const std::string assinado = token.substr(0, p2);
  const bool confere =
      publica && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, publica.get()) == 1 &&
      EVP_DigestVerify(md, der, n, reinterpret_cast<const unsigned char*>(assinado.data()),
                       assinado.size()) == 1;
  EVP_MD_CTX_free(md);
  OPENSSL_free(der);
  if (!confere) return {};
  return {nlohmann::json::parse(*claims, nullptr, false), chave};
}

}  // namespace dv::testing
