// Password hashes: bcrypt ("$2b$") through libxcrypt.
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

}  // namespace dv::crypt
