// Password hashes: bcrypt ("$2b$") through libxcrypt, and the stored
// credential form built on it.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace dv::crypt {

inline constexpr int kBcryptCost = 10;

// A new hash with its own random salt. Passwords holding a NUL byte are
// refused (the C interface would cut them short).
absl::StatusOr<std::string> BcryptHash(std::string_view password, int cost = kBcryptCost);

// Whether password matches hash; the final comparison takes constant time.
// A malformed hash never matches.
bool BcryptMatches(std::string_view hash, std::string_view password);

// Stored password credentials. bcrypt reads only the first 72 bytes of what
// it is given, so a password is first reduced to the base64 of its
// HMAC-SHA256 under a fixed key (44 bytes, every byte of the password
// counts) and the bcrypt hash of that is stored after kPreHashPrefix.
// Credentials stored before carry the plain bcrypt hash of the password;
// they still match until the next cloud login replaces them.
inline constexpr std::string_view kPreHashPrefix = "hmac-sha256$";
absl::StatusOr<std::string> PasswordHash(std::string_view password, int cost = kBcryptCost);
bool PasswordMatches(std::string_view stored, std::string_view password);
// True for a credential in the older, plain bcrypt form.
bool IsLegacyPasswordHash(std::string_view stored);

}  // namespace dv::crypt
