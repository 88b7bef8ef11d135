// Signed tokens: JWT with HMAC-SHA256 ("HS256") only. Verification is strict:
// the header must name HS256 (no "none", no other algorithm), the signature
// is compared in constant time, "exp" is required and must not have passed,
// and "iat" (not in the future) and "nbf" (reached) are checked when present.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"

namespace dv::crypt {

// Header {"alg":"HS256","typ":"JWT"} and the given claims (a JSON object),
// signed with key. An empty key or claims that are not an object fail.
absl::StatusOr<std::string> SignHS256(const nlohmann::json& claims, std::string_view key);

// The claims of a token signed with key and valid at now.
absl::StatusOr<nlohmann::json> VerifyHS256(std::string_view token, std::string_view key,
                                           absl::Time now);

// The claims of a token without checking its signature or times: only for
// reading what a trusted peer already verified (the cloud's own login token).
absl::StatusOr<nlohmann::json> DecodeClaimsUnverified(std::string_view token);

// Whether "exp" must be there. kOpcional serves only credentials that a
// revocation ends instead of a time (the forecourt agent's); an "exp" present
// is checked all the same.
enum class Validade { kExigida, kOpcional };
absl::StatusOr<nlohmann::json> VerifyHS256(std::string_view token, std::string_view key,
                                           absl::Time now, Validade validade);

// Base64 URL alphabet without padding.
std::string Base64UrlEncode(std::string_view data);
// Accepts the unpadded URL alphabet only.
absl::StatusOr<std::string> Base64UrlDecode(std::string_view text);

// HMAC-SHA256 of data under key (32 raw bytes).
std::string HmacSha256(std::string_view key, std::string_view data);

// Equal length and equal bytes, in time that does not depend on where they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace dv::crypt
