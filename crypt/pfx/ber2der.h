// BER → DER repair of PKCS#12 files written with indefinite lengths and
// OCTET STRINGs split into segments, and the PKCS#12 integrity MAC that has
// to be recomputed once the octets it covers are rewritten.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace dv::pfx {

// Deeper nesting fails as a conversion error; real files nest a dozen levels.
inline constexpr int kMaxNesting = 64;

// One element as read from BER; views into the caller's data.
struct BerElement {
  std::string_view identifier;  // one octet or the high-tag-number form
  bool constructed = false;
  std::string_view content;  // without the end-of-contents octets
  size_t next = 0;           // where the following element starts
};

absl::StatusOr<BerElement> BerReadElement(std::string_view data, size_t pos, int depth = 0);

// A SEQUENCE of indefinite length at the head (30 80).
bool IsBer(std::string_view data);

// DER length octets of n.
std::string EncodeLength(size_t n);

// The first element of data in DER; octets after it are dropped.
absl::StatusOr<std::string> Ber2Der(std::string_view data);

// The concatenated primitive octets of a (possibly nested) segmented content.
absl::StatusOr<std::string> FlattenOctetStringSegments(std::string_view content, int depth = 0);

// UTF-16BE of the password plus two zero octets (PKCS#12 passwords).
absl::StatusOr<std::string> BmpStringZeroTerminated(std::string_view password);

// RFC 7292 B.2 key derivation with SHA-1 (u = 20, v = 64).
std::string Pkcs12KdfSha1(std::string_view salt, std::string_view password, int iterations, int id,
                          size_t size);

// The MAC of a PFX as read from BER or DER.
struct PfxMac {
  std::string algorithm_oid;  // dotted; empty without MAC data
  std::string digest;
  std::string salt;
  int iterations = 1;
  std::string auth_safe;  // the octets the MAC covers (segments joined)
};

absl::StatusOr<PfxMac> ReadPfxMac(std::string_view data);

// Checks the MAC of the original file over its own content first (a wrong
// password or a tampered file fails as ErrMacInvalido), then writes the MAC
// of the converted content into a copy of der.
absl::StatusOr<std::string> RecomputePkcs12Mac(std::string_view original, std::string_view der,
                                               std::string_view password);

}  // namespace dv::pfx
