// The process's data-encryption key ring and two digests.
//
// The ring holds the active AES-256-GCM key and every previous key, by id.
// It is installed once while the configuration loads and read afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace dv::crypt {

struct SecretKey {
  std::string id;                       // first 8 hex digits of SHA-256 of the key
  std::array<uint8_t, 32> key{};        // AES-256-GCM key bytes
  std::array<uint8_t, 32> nonce_key{};  // derives nonces of searchable values
};

// Parses 64 hex digits (either case, blanks around ignored).
absl::StatusOr<SecretKey> ParseSecretKey(std::string_view text);

// Replaces the ring as a whole; on failure the installed ring stays.
absl::Status ConfigureSecretKeys(std::string_view active, const std::vector<std::string>& previous);

// The active key, if any, and a key by id.
std::optional<SecretKey> ActiveSecretKey();
std::optional<SecretKey> SecretKeyById(const std::string& id);
size_t SecretKeyCount();

// SHA-256 of a file's content, 64 lower-case hex digits.
absl::StatusOr<std::string> FileHash(const std::string& path);

// MD5 of a text, 32 lower-case hex digits.
struct CryptUtil {
  std::string CreateHash(std::string_view text) const;
};

std::string HexLower(const uint8_t* data, size_t size);

}  // namespace dv::crypt
