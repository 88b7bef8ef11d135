/*
 * Builds and checks compact HS256 tokens of the form header.claims.signature, and supplies the
 * base64url, HMAC and comparison helpers they rest on. SignHS256 encodes both JSON parts, signs
 * the text that joins them and appends the MAC. VerifyHS256 goes the other way in a fixed order:
 * split, header, signature, and only then claims and dates. Failures come back as statuses, with
 * JSON exceptions kept inside.
 */
#include "crypt/jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>
#include <vector>

#include "base/errors.h"

namespace dv::crypt {

namespace {

// The position of a character is its 6-bit value, so the order must agree with DecodeChar.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int DecodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// The caller's word for the part goes into the error text, so header and body failures can be told
// apart.
absl::StatusOr<nlohmann::json> DecodeObject(std::string_view part, std::string_view what) {
  auto raw = Base64UrlDecode(part);
  if (!raw.ok())
    return Errorf("%s do token ilegível: %s", std::string(what),
                  std::string(raw.status().message()));
  nlohmann::json j = nlohmann::json::parse(*raw, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return Errorf("%s do token não é um objeto JSON", std::string(what));
  return j;
}

// Views into the token given to Split, so that text must outlive them.
struct Parts {
  std::string_view header, claims, signature;
};

absl::StatusOr<Parts> Split(std::string_view token) {
  size_t a = token.find('.');
  if (a == std::string_view::npos) return Error("token malformado");
  size_t b = token.find('.', a + 1);
  // Exactly two dots are accepted. Empty parts pass here and are left to the decoding steps.
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos) {
    return Error("token malformado");
  }
  return Parts{token.substr(0, a), token.substr(a + 1, b - a - 1), token.substr(b + 1)};
}

// A numeric date claim as whole seconds; absent is fine, any other type is not.
absl::StatusOr<std::optional<double>> NumericDate(const nlohmann::json& claims, const char* name) {
  auto it = claims.find(name);
  if (it == claims.end()) return std::optional<double>();
  // A date written as a string, such as "100", is refused rather than converted.
  if (!it->is_number() || !std::isfinite(it->get<double>()))
    return Errorf("claim %s inválida", name);
  return std::optional<double>(it->get<double>());
}

}  // namespace

// No "=" padding is written: 1, 2 or 3 bytes give 2, 3 or 4 characters, which is what the reserved
// size computes.
std::string Base64UrlEncode(std::string_view data) {
  std::string out;
  out.reserve((data.size() * 4 + 2) / 3);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < data.size(); i += 3) {
    uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left: its 8 bits fill two characters, the last four bits being zero. "A" becomes
  // "QQ".
  if (data.size() - i == 1) {
    uint32_t v = uint8_t(data[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (data.size() - i == 2) {
    uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

absl::StatusOr<std::string> Base64UrlDecode(std::string_view text) {
  // One character beyond a multiple of four carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return Error("base64 com tamanho inválido");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = DecodeChar(c);
    if (v < 0) return Error("base64 com caractere inválido");
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    // At most 12 bits are pending here, so one byte per character is enough. Older bits shifted
    // out of acc have already been written. "QQ" gives "A" with four zero bits left, while "QR"
    // leaves 0001 and is refused below.
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xff);
    }
  }
  // Leftover bits must be zero, so each token has one encoding only.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return Error("base64 com bits sobrando");
  return out;
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  static const unsigned char kEmpty = 0;
  // An empty view may hold a null pointer; a real address with length 0 keeps the empty key well
  // defined.
  const void* k = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  if (HMAC(EVP_sha256(), k, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac,
           &len) == nullptr) {
    return {};
  }
  return std::string(reinterpret_cast<char*>(mac), len);
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // The length is not hidden, only the position of the first difference.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

absl::StatusOr<std::string> SignHS256(const nlohmann::json& claims, std::string_view key) {
  if (key.empty()) return Error("chave de assinatura vazia");
  if (!claims.is_object()) return Error("claims do token precisam ser um objeto");
  std::string body;
  // dump throws on strings that are not valid UTF-8; the exception becomes a status here.
  try {
    body = claims.dump();
  } catch (const nlohmann::json::exception& e) {
    return Errorf("claims do token não serializam: %s", e.what());
  }
  static const std::string kHeader = Base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
  std::string signing = kHeader + "." + Base64UrlEncode(body);
  std::string mac = HmacSha256(key, signing);
  if (mac.size() != 32) return Error("falha ao calcular o HMAC do token");
  return signing + "." + Base64UrlEncode(mac);
}

// The short form always demands an "exp" claim.
absl::StatusOr<nlohmann::json> VerifyHS256(std::string_view token, std::string_view key,
                                           absl::Time now) {
  return VerifyHS256(token, key, now, Validade::kExigida);
}

absl::StatusOr<nlohmann::json> VerifyHS256(std::string_view token, std::string_view key,
                                           absl::Time now, Validade validade) {
  if (key.empty()) return Error("chave de verificação vazia");
  auto parts = Split(token);
  if (!parts.ok()) return parts.status();
  auto header = DecodeObject(parts->header, "cabeçalho");
  if (!header.ok()) return header.status();
  auto alg = header->find("alg");
  // The algorithm is fixed here and not taken from the token, so "none" or another name is refused
  // before any MAC is computed.
  if (alg == header->end() || !alg->is_string() || alg->get<std::string>() != "HS256") {
    return Error("algoritmo do token não aceito");
  }
  auto sig = Base64UrlDecode(parts->signature);
  if (!sig.ok()) return Error("assinatura do token ilegível");
  // Signs the text exactly as received, since re-encoding the parsed JSON could change spacing or
  // key order. With parts of 20 and 30 characters this is the first 51, dot included.
  const std::string_view signing = token.substr(0, parts->header.size() + 1 + parts->claims.size());
  if (!ConstantTimeEquals(HmacSha256(key, signing), *sig))
    return Error("assinatura do token inválida");

  // The claims are parsed only after the signature has matched.
  auto claims = DecodeObject(parts->claims, "corpo");
  if (!claims.ok()) return claims.status();
  const double t = absl::ToDoubleSeconds(now - absl::UnixEpoch());
  auto exp = NumericDate(*claims, "exp");
  if (!exp.ok()) return exp.status();
  // A token that never expires would open a session for good.
  if (!*exp && validade == Validade::kExigida) return Error("token sem validade (exp)");
  // The limit itself counts as expired: with exp 100, t = 99.9 passes and t = 100 does not.
  if (*exp && t >= **exp) return Error("token expirado");
  auto iat = NumericDate(*claims, "iat");
  if (!iat.ok()) return iat.status();
  // Compared in whole seconds: at t = 100.7 an iat of 100 passes and 101 is refused.
  if (*iat && std::floor(t) < **iat) return Error("token emitido no futuro");
  auto nbf = NumericDate(*claims, "nbf");
  if (!nbf.ok()) return nbf.status();
  // Here the limit is inclusive: nbf 100 is good from t = 100 on.
  if (*nbf && t < **nbf) return Error("token ainda não vale");
  return *claims;
}

// Checks neither signature, header nor dates, so the result is only what the token says about
// itself and must not decide access.
absl::StatusOr<nlohmann::json> DecodeClaimsUnverified(std::string_view token) {
  auto parts = Split(token);
  if (!parts.ok()) return parts.status();
  return DecodeObject(parts->claims, "corpo");
}

}  // namespace dv::crypt
