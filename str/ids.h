// Record identifiers and random text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "absl/time/time.h"

namespace dv::str {

// A new record id: a KSUID (27 base-62 characters, ordered by creation second).
std::string Uuid();

// The name-derived id: UUID version 5 (SHA-1) of the name's bytes in the ISO
// OID namespace, canonical lower-case form.
std::string UuidFrom(std::string_view name);

// A random id: UUID version 4 in its canonical 36-character lower-case form.
std::string UuidV4();

// `count` characters drawn uniformly from the bytes of `alphabet` with the
// cryptographic generator; count < 1 gives empty text, more than 250 is cut
// to 250. The alphabet must be ASCII and non-empty.
std::string RandString(int count, std::string_view alphabet);

// Letters and digits only, upper case, without leading zeros ("0" when the
// identifier was all zeros).
std::string IdentificadorEquipamento(std::string_view text);

// KSUID parts, for callers that need the creation time of an id.
namespace ksuid {
inline constexpr int64_t kEpoch = 1400000000;  // Unix seconds
using Bytes = std::array<uint8_t, 20>;
std::string Encode(const Bytes& raw);
std::optional<Bytes> Decode(std::string_view text);
// A KSUID of the given time and payload.
Bytes Make(absl::Time t, const std::array<uint8_t, 16>& payload);
absl::Time TimeOf(const Bytes& raw);
}  // namespace ksuid

}  // namespace dv::str
