/*
 * Hashes and checks passwords through the system's crypt functions. PasswordHash and
 * PasswordMatches handle the stored credential form, reducing the password with PreHash before the
 * plain bcrypt pair does the work; a missing prefix sends a credential straight to bcrypt.
 * Creating and checking both end in CryptR, where an empty string means failure.
 */
#include "crypt/bcrypt.h"

#include <crypt.h>

#include <memory>

#include "absl/strings/escaping.h"
#include "base/errors.h"
#include "base/strings.h"
#include "crypt/jwt.h"

namespace dv::crypt {

namespace {

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// crypt_r with a heap work area (it is tens of kilobytes).
std::string CryptR(const std::string& password, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_r(password.c_str(), setting.c_str(), data.get());
  // libxcrypt may report failure by a text starting with "*" instead of null, so both are checked.
  if (out == nullptr || out[0] == '*') return {};
  return out;
}

// Not a secret: it only makes the reduction this program's own, so a
// credential here cannot be matched against plain SHA-256 tables.
constexpr std::string_view kPreHashKey = "dorvesta/credencial-local/v1";

// Base64 matters here: the raw MAC may contain a NUL byte, which BcryptHash refuses.
std::string PreHash(std::string_view password) {
  return absl::Base64Escape(ToAbsl(HmacSha256(kPreHashKey, password)));
}

}  // namespace

absl::StatusOr<std::string> PasswordHash(std::string_view password, int cost) {
  auto hash = BcryptHash(PreHash(password), cost);
  if (!hash.ok()) return hash.status();
  return std::string(kPreHashPrefix) + *hash;
}

bool PasswordMatches(std::string_view stored, std::string_view password) {
  if (stored.substr(0, kPreHashPrefix.size()) == kPreHashPrefix) {
    return BcryptMatches(stored.substr(kPreHashPrefix.size()), PreHash(password));
  }
  return BcryptMatches(stored, password);
}

bool IsLegacyPasswordHash(std::string_view stored) {
  return stored.substr(0, kPreHashPrefix.size()) != kPreHashPrefix;
}

absl::StatusOr<std::string> BcryptHash(std::string_view password, int cost) {
  if (HasNul(password)) return Error("senha com caractere nulo");
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // With no random bytes passed in, the library draws the salt from the system itself.
  if (crypt_gensalt_rn("$2b$", cost, nullptr, 0, setting, sizeof setting) == nullptr) {
    return Error("erro ao gerar o sal da senha");
  }
  std::string hash = CryptR(std::string(password), setting);
  if (hash.rfind("$2b$", 0) != 0) return Error("erro ao calcular o hash da senha");
  return hash;
}

bool BcryptMatches(std::string_view hash, std::string_view password) {
  if (HasNul(password) || HasNul(hash)) return false;
  if (hash.rfind("$2a$", 0) != 0 && hash.rfind("$2b$", 0) != 0 && hash.rfind("$2y$", 0) != 0)
    return false;
  // The stored hash doubles as the setting, since it begins with the scheme, cost and salt needed
  // to repeat the calculation.
  std::string computed = CryptR(std::string(password), std::string(hash));
  if (computed.empty()) return false;
  return ConstantTimeEquals(computed, hash);
}

}  // namespace dv::crypt
