/*
 * Encrypts a push message for one browser subscription and signs the token that presents the
 * sender to the push service. Cifra imports the subscriber's point, agrees a secret with a key
 * pair made for that message, derives the AES key and nonce through chained HMACs, and joins
 * header and ciphertext into one body. AutorizacaoVapid signs a JWT with the long-lived key. The
 * two share the P-256 key import and keep no state of their own between calls.
 */
#include "apps/notification/webpush.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "absl/strings/str_cat.h"
#include "crypt/jwt.h"

namespace dv::notification::webpush {
namespace {

// An uncompressed point is the byte 0x04 followed by X and Y: 1 + 32 + 32 = 65.
constexpr size_t kPontoP256 = 65;
constexpr size_t kSegredoAuth = 16;
constexpr size_t kSal = 16;
constexpr size_t kEtiquetaGcm = 16;

// Deleter for std::unique_ptr, like the other Libera types: whatever OpenSSL object exists at an
// early return is released with its own free function.
struct LiberaPkey {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct LiberaPkeyCtx {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct LiberaCipher {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct LiberaMd {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct LiberaBn {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct LiberaBld {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct LiberaParams {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct LiberaSig {
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, LiberaPkey>;

std::string Hmac(std::string_view chave, std::string_view dado) {
  return crypt::HmacSha256(chave, dado);
}

// A P-256 key from its raw public point and, when given, private scalar.
absl::StatusOr<Pkey> ChaveP256(std::string_view ponto, std::string_view escalar) {
  std::unique_ptr<OSSL_PARAM_BLD, LiberaBld> bld(OSSL_PARAM_BLD_new());
  if (!bld) return absl::InternalError("sem memoria para a chave P-256");
  OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, ponto.data(), ponto.size());
  // Declared outside the if because the builder only keeps a pointer to the BIGNUM until
  // OSSL_PARAM_BLD_to_param reads it; freed at the end of the block, it would leave that pointer
  // dangling.
  std::unique_ptr<BIGNUM, LiberaBn> bn;
  if (!escalar.empty()) {
    bn.reset(BN_bin2bn(reinterpret_cast<const unsigned char*>(escalar.data()),
                       static_cast<int>(escalar.size()), nullptr));
    if (!bn) return absl::InternalError("chave privada VAPID invalida");
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, bn.get());
  }
  std::unique_ptr<OSSL_PARAM, LiberaParams> params(OSSL_PARAM_BLD_to_param(bld.get()));
  std::unique_ptr<EVP_PKEY_CTX, LiberaPkeyCtx> ctx(
      EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* pkey = nullptr;
  // Without a scalar the result is a public key, enough for the peer's side of an agreement; with
  // one it is a pair that can sign. A failed parameter build and a point OpenSSL refuses both end
  // in this error.
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &pkey, escalar.empty() ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR,
                        params.get()) <= 0) {
    return absl::InvalidArgumentError("chave P-256 invalida");
  }
  return Pkey(pkey);
}

// OpenSSL allocates the encoding, so it is copied out and freed on both paths; OPENSSL_free
// accepts the null left by a failed call. A compressed point, 33 bytes long, fails the size check.
absl::StatusOr<std::string> PontoPublico(EVP_PKEY* chave) {
  unsigned char* ponto = nullptr;
  const size_t n = EVP_PKEY_get1_encoded_public_key(chave, &ponto);
  if (n != kPontoP256 || ponto == nullptr) {
    OPENSSL_free(ponto);
    return absl::InternalError("chave efemera sem ponto publico");
  }
  std::string out(reinterpret_cast<char*>(ponto), n);
  OPENSSL_free(ponto);
  return out;
}

// Derives twice: first with a null buffer to learn the size, then into a string of that size. On
// P-256 the secret is the X coordinate of the shared point, 32 bytes.
absl::StatusOr<std::string> Ecdh(EVP_PKEY* minha, EVP_PKEY* outra) {
  std::unique_ptr<EVP_PKEY_CTX, LiberaPkeyCtx> ctx(EVP_PKEY_CTX_new(minha, nullptr));
  size_t n = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 ||
      EVP_PKEY_derive_set_peer(ctx.get(), outra) <= 0 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &n) <= 0) {
    return absl::InvalidArgumentError("chave da inscricao invalida para o acordo de chaves");
  }
  std::string out(n, '\0');
  if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n) <= 0) {
    return absl::InternalError("falha no acordo de chaves do web push");
  }
  // The first call answers an upper bound, the second sets n to the bytes written.
  out.resize(n);
  return out;
}

}  // namespace

// Padding is cut first so that both spellings reach the decoder alike: "QUI=" and "QUI" are the
// same two bytes.
absl::StatusOr<std::string> DecodificaBase64Url(std::string_view texto) {
  while (!texto.empty() && texto.back() == '=') texto.remove_suffix(1);
  return crypt::Base64UrlDecode(texto);
}

absl::StatusOr<std::string> Cifra(std::string_view conteudo, std::string_view p256dh,
                                  std::string_view auth) {
  // The size test comes first so that [0] never reads an empty view. The 0x04 test is still
  // needed, since the hybrid forms 0x06 and 0x07 are 65 bytes long too.
  if (p256dh.size() != kPontoP256 || p256dh[0] != 0x04) {
    return absl::InvalidArgumentError("chave p256dh da inscricao invalida");
  }
  if (auth.size() != kSegredoAuth) {
    return absl::InvalidArgumentError("segredo auth da inscricao invalido");
  }
  // The body carries its header, the content, its delimiter and the tag.
  if (conteudo.size() > kConteudoMaximo) {
    return absl::InvalidArgumentError("conteudo do push maior que os 4096 bytes de um push");
  }
  auto destino = ChaveP256(p256dh, {});
  if (!destino.ok()) return destino.status();
  // The private half never leaves this function; the public half travels in the body, and the
  // browser repeats the agreement with it and its own private key.
  Pkey efemera(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!efemera) return absl::InternalError("falha ao gerar a chave efemera do web push");
  auto publica = PontoPublico(efemera.get());
  if (!publica.ok()) return publica.status();
  auto segredo = Ecdh(efemera.get(), destino->get());
  if (!segredo.ok()) return segredo.status();

  std::string sal(kSal, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(sal.data()), static_cast<int>(sal.size())) != 1) {
    return absl::InternalError("falha ao sortear o sal do web push");
  }
  // HKDF extract keyed with the auth secret: the ECDH result alone is not enough to reach the
  // content key.
  const std::string prk_chave = Hmac(auth, *segredo);
  using namespace std::string_literals;
  // The s suffix keeps the NUL inside the string; a plain literal would end there. The receiver's
  // key goes before the sender's, and the browser derives other keys if they are swapped.
  const std::string info = "WebPush: info\0"s + std::string(p256dh) + *publica;
  // HKDF expand in a single block: the appended 0x01 is the block counter, and one HMAC-SHA-256
  // already yields the 32 bytes wanted.
  const std::string ikm = Hmac(prk_chave, info + "\x01");
  // Second HKDF round, salted with the random value sent in the body. Its two labels give
  // independent outputs, cut to the 16 bytes of an AES-128 key and the 12 of a GCM nonce.
  const std::string prk = Hmac(sal, ikm);
  const std::string cek = Hmac(prk, "Content-Encoding: aes128gcm\0\x01"s).substr(0, 16);
  const std::string nonce = Hmac(prk, "Content-Encoding: nonce\0\x01"s).substr(0, 12);

  // 0x02 marks the last record, here the only one; 0x01 would announce another.
  const std::string claro = std::string(conteudo) + "\x02";
  // GCM output is as long as its input, and the tag goes behind it: 5 bytes of content give 6 with
  // the delimiter and 22 with the tag.
  std::string cifrado(claro.size() + kEtiquetaGcm, '\0');
  std::unique_ptr<EVP_CIPHER_CTX, LiberaCipher> c(EVP_CIPHER_CTX_new());
  int n = 0, fim = 0;
  auto* saida = reinterpret_cast<unsigned char*>(cifrado.data());
  // The order of the chain matters: the tag can only be read after EVP_EncryptFinal_ex.
  if (!c ||
      EVP_EncryptInit_ex(c.get(), EVP_aes_128_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(cek.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
      EVP_EncryptUpdate(c.get(), saida, &n, reinterpret_cast<const unsigned char*>(claro.data()),
                        static_cast<int>(claro.size())) != 1 ||
      EVP_EncryptFinal_ex(c.get(), saida + n, &fim) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kEtiquetaGcm, saida + claro.size()) != 1) {
    return absl::InternalError("falha ao cifrar o conteudo do web push");
  }
  // Header layout: salt (16), record size in big-endian order (4), key length (1), sender's point
  // (65), 86 bytes in all. A record size of 4096 is written 00 00 10 00.
  std::string corpo = sal;
  const uint32_t rs = kTamanhoDoRegistro;
  corpo.push_back(static_cast<char>(rs >> 24));
  corpo.push_back(static_cast<char>((rs >> 16) & 0xff));
  corpo.push_back(static_cast<char>((rs >> 8) & 0xff));
  corpo.push_back(static_cast<char>(rs & 0xff));
  corpo.push_back(static_cast<char>(kPontoP256));
  corpo += *publica;
  corpo += cifrado;
  return corpo;
}

absl::StatusOr<std::string> AutorizacaoVapid(std::string_view audiencia, std::string_view assunto,
                                             std::string_view chave_publica,
                                             std::string_view chave_privada, absl::Time agora) {
  auto publica = DecodificaBase64Url(chave_publica);
  auto privada = DecodificaBase64Url(chave_privada);
  // The scalar must keep its leading zeros: a small one shortened to 31 bytes is refused.
  if (!publica.ok() || !privada.ok() || publica->size() != kPontoP256 || privada->size() != 32) {
    return absl::InvalidArgumentError("chaves VAPID invalidas");
  }
  auto chave = ChaveP256(*publica, *privada);
  if (!chave.ok()) return chave.status();
  const nlohmann::json cabecalho = {{"typ", "JWT"}, {"alg", "ES256"}};
  const nlohmann::json reivindicacoes = {{"aud", std::string(audiencia)},
                                         {"exp", absl::ToUnixSeconds(agora + kValidadeDoVapid)},
                                         {"sub", std::string(assunto)}};
  // The signature covers this exact text, so the token returned at the end reuses the string and
  // does not dump the JSON again.
  const std::string assinado = absl::StrCat(crypt::Base64UrlEncode(cabecalho.dump()), ".",
                                            crypt::Base64UrlEncode(reivindicacoes.dump()));
  std::unique_ptr<EVP_MD_CTX, LiberaMd> md(EVP_MD_CTX_new());
  size_t n = 0;
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, chave->get()) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(assinado.data()),
                     assinado.size()) != 1) {
    return absl::InternalError("falha ao assinar o token VAPID");
  }
  std::string der(n, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(der.data()), &n,
                     reinterpret_cast<const unsigned char*>(assinado.data()),
                     assinado.size()) != 1) {
    return absl::InternalError("falha ao assinar o token VAPID");
  }
  // JWS wants r and s side by side, 32 bytes each, not the DER sequence.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  // Parses n bytes, not der.size(): the DER length varies with r and s, and the buffer was sized
  // for the longest.
  std::unique_ptr<ECDSA_SIG, LiberaSig> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(n)));
  if (!sig) return absl::InternalError("assinatura VAPID ilegivel");
  std::string rs(64, '\0');
  // Pads on the left with zeros, so an r that fits in 31 bytes still fills its half and s begins
  // at byte 32.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), reinterpret_cast<unsigned char*>(rs.data()), 32) !=
          32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), reinterpret_cast<unsigned char*>(rs.data()) + 32,
                   32) != 32) {
    return absl::InternalError("assinatura VAPID fora do tamanho");
  }
  // The key is encoded anew from its decoded bytes, so "k" does not depend on how the caller
  // padded it.
  return absl::StrCat("vapid t=", assinado, ".", crypt::Base64UrlEncode(rs),
                      ", k=", crypt::Base64UrlEncode(*publica));
}

}  // namespace dv::notification::webpush
