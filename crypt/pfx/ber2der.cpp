/*
 * Rewrites a BER-encoded PFX as DER and renews its MAC. ConvertElement walks the element tree with
 * BerReadElement, joins segmented octet strings and writes definite lengths; ReadOutline picks out
 * the fields that the MAC needs. Joining and re-encoding can change the octets that the MAC
 * covers, so Ber2Der comes first and RecomputePkcs12Mac then takes both the original and the
 * converted bytes. Recursion carries a depth and fails beyond kMaxNesting, so nested input cannot
 * exhaust the stack.
 */
#include "crypt/pfx/ber2der.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstdint>

#include "absl/strings/str_format.h"
#include "base/errors.h"
#include "crypt/pfx/pfx.h"

namespace dv::pfx {
namespace {

// The cast prevents sign extension where char is signed. There is no bounds check: callers test
// the offset first.
uint8_t At(std::string_view d, size_t i) { return static_cast<uint8_t>(d[i]); }

absl::Status TooDeep() { return Errorf("ber2der: aninhamento além de %d níveis", kMaxNesting); }

// Below 0x40 the class bits are zero (universal), and the mask drops the constructed bit, so both
// 0x04 and 0x24 match.
bool IsUniversalOctetString(const BerElement& e) {
  uint8_t first = static_cast<uint8_t>(e.identifier[0]);
  return first < 0x40 && (first & 0x1F) == 4;
}

// Returns -1 for unreadable content, which fails the caller's "> 1" test just as a single child
// does.
int CountChildren(std::string_view content, int depth) {
  int n = 0;
  size_t pos = 0;
  while (pos < content.size()) {
    auto e = BerReadElement(content, pos, depth);
    if (!e.ok()) return -1;
    ++n;
    pos = e->next;
  }
  return n;
}

// Empty content gives false, so an empty constructed element is not taken for a segmented string.
// A constructed child counts only if its own children pass the same test.
bool AllChildrenAreOctetStrings(std::string_view content, int depth) {
  if (content.empty() || depth > kMaxNesting) return false;
  size_t pos = 0;
  while (pos < content.size()) {
    uint8_t first = At(content, pos);
    if (first >= 0x40 || (first & 0x1F) != 4) return false;
    auto e = BerReadElement(content, pos, depth);
    if (!e.ok()) return false;
    if (e->constructed && !AllChildrenAreOctetStrings(e->content, depth + 1)) return false;
    pos = e->next;
  }
  return true;
}

absl::StatusOr<size_t> ConvertElement(std::string_view data, size_t pos, std::string& out,
                                      int depth);

// An octet string may itself hold encoded elements, or arbitrary bytes that merely begin with 0x30
// or 0x31. The conversion is therefore kept only if elements fill the octets exactly to the end;
// any error discards the partial result and returns the octets unchanged.
std::string TryDeepConvert(std::string octets, int depth) {
  if (octets.size() < 2 || (At(octets, 0) != 0x30 && At(octets, 0) != 0x31)) return octets;
  std::string converted;
  size_t pos = 0;
  while (pos < octets.size()) {
    auto next = ConvertElement(octets, pos, converted, depth);
    if (!next.ok()) return octets;
    pos = *next;
  }
  return converted;
}

// Appends the converted element at pos to out and returns the offset just after it in data. The
// order of the cases matters: both octet string forms must be tried before the general constructed
// case, which would keep their segments.
absl::StatusOr<size_t> ConvertElement(std::string_view data, size_t pos, std::string& out,
                                      int depth) {
  if (depth > kMaxNesting) return TooDeep();
  auto e = BerReadElement(data, pos, depth);
  if (!e.ok()) return e.status();
  uint8_t first = static_cast<uint8_t>(e->identifier[0]);
  // For example 24 80 04 02 AA BB 04 01 CC 00 00 becomes 04 03 AA BB CC.
  if (e->constructed && IsUniversalOctetString(*e)) {
    auto flat = FlattenOctetStringSegments(e->content, depth + 1);
    if (!flat.ok()) return flat.status();
    std::string octets = TryDeepConvert(*std::move(flat), depth + 1);
    out += '\x04';
    out += EncodeLength(octets.size());
    out += octets;
    return e->next;
  }
  // A segmented string under an implicit tag: A0 80 04 01 AA 04 01 BB 00 00 becomes 80 02 AA BB.
  // More than one child is required because a single octet string may be the content of an
  // explicit tag, as in authSafe, and that wrapper has to stay.
  if (e->constructed && first >= 0x40 && CountChildren(e->content, depth + 1) > 1 &&
      AllChildrenAreOctetStrings(e->content, depth + 1)) {
    auto flat = FlattenOctetStringSegments(e->content, depth + 1);
    if (!flat.ok()) return flat.status();
    std::string id(e->identifier);
    // Clears the constructed bit, since the joined value is primitive: 0xA0 becomes 0x80.
    id[0] = static_cast<char>(first & ~0x20);
    out += id;
    out += EncodeLength(flat->size());
    out += *flat;
    return e->next;
  }
  if (e->constructed) {
    // The children go to a buffer first, because the parent's length precedes them and depends on
    // their converted size.
    std::string inner;
    size_t p = 0;
    while (p < e->content.size()) {
      auto next = ConvertElement(e->content, p, inner, depth + 1);
      if (!next.ok()) return next.status();
      p = *next;
    }
    out += e->identifier;
    out += EncodeLength(inner.size());
    out += inner;
    return e->next;
  }
  // Primitive content is copied as it is; only the length may shrink, for example from 81 05 to
  // 05.
  out += e->identifier;
  out += EncodeLength(e->content.size());
  out += e->content;
  return e->next;
}

// A minimal reader of the PFX outline (RFC 7292) over BER or DER.
absl::StatusOr<BerElement> Expect(std::string_view data, size_t pos, uint8_t tag,
                                  std::string_view what) {
  auto e = BerReadElement(data, pos);
  if (!e.ok()) return e.status();
  if (static_cast<uint8_t>(e->identifier[0]) != tag) {
    return Errorf("asn1: %s esperado (tag 0x%02x), encontrado 0x%02x", what, tag,
                  static_cast<uint8_t>(e->identifier[0]));
  }
  return e;
}

// Each arc is a base-128 number whose bytes have the high bit set except the last. The first
// number packs two arcs as 40 * a + b, with a at most 2. So 2B 0E 03 02 1A starts with 43 = 40 * 1
// + 3 and reads "1.3.14.3.2.26".
std::string OidText(std::string_view der) {
  std::string out;
  uint64_t v = 0;
  bool first = true;
  for (char ch : der) {
    uint8_t b = static_cast<uint8_t>(ch);
    v = (v << 7) | (b & 0x7F);
    if (b & 0x80) continue;
    if (first) {
      uint64_t a = v < 80 ? v / 40 : 2;
      out = absl::StrFormat("%d.%d", a, v - a * 40);
      first = false;
    } else {
      absl::StrAppendFormat(&out, ".%d", v);
    }
    v = 0;
  }
  return out;
}

// Reads version, authSafe and macData; `auth_safe` gets the joined octets.
absl::StatusOr<PfxMac> ReadOutline(std::string_view data) {
  auto pdu = Expect(data, 0, 0x30, "PFX");
  if (!pdu.ok()) return pdu.status();
  // Offsets passed to Expect are relative to the content view being read, so a next value is valid
  // only within the view it came from.
  std::string_view c = pdu->content;
  auto version = Expect(c, 0, 0x02, "versão");
  if (!version.ok()) return version.status();
  auto auth = Expect(c, version->next, 0x30, "authSafe");
  if (!auth.ok()) return auth.status();
  PfxMac mac;
  {
    auto oid = Expect(auth->content, 0, 0x06, "contentType");
    if (!oid.ok()) return oid.status();
    if (oid->next < auth->content.size()) {
      auto explicit0 = Expect(auth->content, oid->next, 0xA0, "content [0]");
      if (!explicit0.ok()) return explicit0.status();
      // The content may be one primitive string or a series of segments. Either way auth_safe
      // receives the bare octets without tag or length, because the MAC is computed over those.
      auto inner = BerReadElement(explicit0->content, 0);
      if (!inner.ok()) return inner.status();
      if (inner->constructed) {
        auto flat = FlattenOctetStringSegments(inner->content, 1);
        if (!flat.ok()) return flat.status();
        mac.auth_safe = *std::move(flat);
      } else {
        mac.auth_safe = std::string(inner->content);
      }
    }
  }
  if (auth->next >= c.size()) return mac;  // no MAC data
  auto macdata = Expect(c, auth->next, 0x30, "macData");
  if (!macdata.ok()) return macdata.status();
  std::string_view m = macdata->content;
  auto digest_info = Expect(m, 0, 0x30, "DigestInfo");
  if (!digest_info.ok()) return digest_info.status();
  auto alg = Expect(digest_info->content, 0, 0x30, "AlgorithmIdentifier");
  if (!alg.ok()) return alg.status();
  auto alg_oid = Expect(alg->content, 0, 0x06, "algoritmo");
  if (!alg_oid.ok()) return alg_oid.status();
  mac.algorithm_oid = OidText(alg_oid->content);
  auto digest = Expect(digest_info->content, alg->next, 0x04, "digest");
  if (!digest.ok()) return digest.status();
  mac.digest = std::string(digest->content);
  auto salt = Expect(m, digest_info->next, 0x04, "macSalt");
  if (!salt.ok()) return salt.status();
  mac.salt = std::string(salt->content);
  // The iteration count is optional; when absent, the value PfxMac starts with is kept.
  if (salt->next < m.size()) {
    auto it = Expect(m, salt->next, 0x02, "iterations");
    if (!it.ok()) return it.status();
    // A set top bit would mean a negative INTEGER, and four bytes always fit in n.
    if (it->content.empty() || it->content.size() > 4 || (At(it->content, 0) & 0x80)) {
      return Error("asn1: número de iterações inválido");
    }
    int64_t n = 0;
    for (char ch : it->content) n = (n << 8) | static_cast<uint8_t>(ch);
    // The limit of 16,777,216 bounds the hashing that a file can demand from Pkcs12KdfSha1.
    if (n > (1 << 24)) return Error("asn1: número de iterações inválido");
    mac.iterations = static_cast<int>(n);
  }
  return mac;
}

std::string Sha1(std::string_view s) {
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), md);
  return std::string(reinterpret_cast<char*>(md), sizeof md);
}

std::string HmacSha1(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len);
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string FillWithRepeating(std::string_view s, size_t v) {
  if (s.empty()) return {};
  // Rounds up to a multiple of v: 8 bytes with v = 64 give 64, and 100 bytes give 128, a full copy
  // plus the first 28. Empty input stays empty and adds no block.
  size_t n = (s.size() + v - 1) / v * v;
  std::string out;
  out.reserve(n);
  while (out.size() < n) out += s.substr(0, n - out.size());
  return out;
}

}  // namespace

// The returned identifier and content are views into data, which must outlive them; next is an
// offset into the same data.
absl::StatusOr<BerElement> BerReadElement(std::string_view data, size_t pos, int depth) {
  if (depth > kMaxNesting) return TooDeep();
  if (pos >= data.size()) {
    return Errorf("ber2der: offset %d além do fim dos dados (%d bytes)", pos, data.size());
  }
  BerElement e;
  size_t start = pos;
  uint8_t first = At(data, pos++);
  e.constructed = (first & 0x20) != 0;
  // Five set tag bits announce a long tag, which runs through the first following byte whose high
  // bit is clear.
  if ((first & 0x1F) == 0x1F) {
    while (true) {
      if (pos >= data.size()) return Error("ber2der: fim dos dados no meio de tag longo");
      if ((At(data, pos++) & 0x80) == 0) break;
    }
  }
  e.identifier = data.substr(start, pos - start);
  if (pos >= data.size()) return Error("ber2der: fim dos dados antes do campo length");
  uint8_t l = At(data, pos++);
  // An indefinite length ends at 00 00, but those bytes may also occur inside a child. The
  // children are therefore read one by one, and the marker is looked for only between them.
  if (l == 0x80) {
    size_t p = pos;
    while (true) {
      if (p + 1 >= data.size()) return Error("ber2der: indefinite-length não terminado");
      if (At(data, p) == 0 && At(data, p + 1) == 0) break;
      auto inner = BerReadElement(data, p, depth + 1);
      if (!inner.ok()) return inner.status();
      p = inner->next;
    }
    e.content = data.substr(pos, p - pos);
    // Steps over the two marker bytes, which are not part of content.
    e.next = p + 2;
    return e;
  }
  uint64_t length = l;
  // The low seven bits give the number of length bytes: 82 01 00 means two bytes and a length of
  // 256.
  if (l > 0x80) {
    int n = l & 0x7F;
    if (n > 4) return Errorf("ber2der: length com %d bytes (máximo 4)", n);
    if (data.size() - pos < static_cast<size_t>(n))
      return Error("ber2der: fim dos dados nos bytes de length");
    length = 0;
    for (int i = 0; i < n; ++i) length = (length << 8) | At(data, pos++);
  }
  // Comparing with the bytes that remain avoids a sum that could overflow; pos never exceeds
  // data.size() here.
  if (length > data.size() - pos) {
    return Errorf("ber2der: conteúdo (%d bytes) além do fim dos dados", length);
  }
  e.content = data.substr(pos, length);
  e.next = pos + length;
  return e;
}

// Looks at the outermost header alone: a SEQUENCE of indefinite length. Inner elements are not
// examined.
bool IsBer(std::string_view data) {
  return data.size() >= 2 && At(data, 0) == 0x30 && At(data, 1) == 0x80;
}

// Shortest form: 127 gives 7F, while 300 gives 82 01 2C.
std::string EncodeLength(size_t n) {
  if (n < 128) return std::string(1, static_cast<char>(n));
  std::string bytes;
  while (n > 0) {
    bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
    n >>= 8;
  }
  return std::string(1, static_cast<char>(0x80 | bytes.size())) + bytes;
}

absl::StatusOr<std::string> Ber2Der(std::string_view data) {
  if (data.empty()) return Error("ber2der: input vazio");
  std::string out;
  auto next = ConvertElement(data, 0, out, 0);
  if (!next.ok()) return next.status();
  return out;
}

// Joins the leaf contents in order without looking at tags, so a caller that cares must check them
// beforehand. Empty content gives an empty string.
absl::StatusOr<std::string> FlattenOctetStringSegments(std::string_view content, int depth) {
  if (depth > kMaxNesting) return TooDeep();
  std::string out;
  size_t pos = 0;
  while (pos < content.size()) {
    auto e = BerReadElement(content, pos, depth);
    if (!e.ok()) return e.status();
    if (e->constructed) {
      auto inner = FlattenOctetStringSegments(e->content, depth + 1);
      if (!inner.ok()) return inner.status();
      out += *inner;
    } else {
      out += e->content;
    }
    pos = e->next;
  }
  return out;
}

// Turns UTF-8 into two big-endian bytes per character plus a zero pair: "ab" gives 00 61 00 62 00
// 00. An empty password still gives 00 00, so it fills a block in the key derivation.
absl::StatusOr<std::string> BmpStringZeroTerminated(std::string_view password) {
  std::string out;
  size_t i = 0;
  while (i < password.size()) {
    uint8_t b = At(password, i);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
    }
    if (len > 1) {
      bool valid = i + len <= password.size();
      // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and
      // 4. For C3 A9 this is 3, then 3 << 6 | 0x29 = 0xE9.
      uint32_t v = b & (0xFF >> (len + 1));
      for (size_t k = 1; valid && k < len; ++k) {
        uint8_t c = At(password, i + k);
        if ((c & 0xC0) != 0x80) valid = false;
        v = (v << 6) | (c & 0x3F);
      }
      // The smallest code point for each length, indexed by len; a lower value is an overlong form
      // and counts as invalid, as do surrogates.
      static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      if (valid && v >= kMin[len] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
        cp = v;
      } else {
        len = 1;  // one invalid octet becomes U+FFFD
      }
    }
    // Two bytes cannot hold such a character, so U+1F600 is an error and is not replaced.
    if (cp > 0xFFFF) return Errorf("caractere fora do BMP: U+%04X", cp);
    out += static_cast<char>(cp >> 8);
    out += static_cast<char>(cp & 0xFF);
    i += len;
  }
  out += std::string(2, '\0');
  return out;
}

// The PKCS#12 derivation, with u the SHA-1 output size and v its block size. The id byte separates
// keys made from the same password and salt; the MAC code here passes 3.
std::string Pkcs12KdfSha1(std::string_view salt, std::string_view password, int iterations, int id,
                          size_t size) {
  constexpr size_t u = 20, v = 64;
  std::string d(v, static_cast<char>(id));
  std::string i = FillWithRepeating(salt, v) + FillWithRepeating(password, v);
  std::string out;
  size_t blocks = (size + u - 1) / u;
  for (size_t n = 0; n < blocks; ++n) {
    std::string a = Sha1(d + i);
    // The first hash is already done above, so k starts at 1.
    for (int k = 1; k < iterations; ++k) a = Sha1(a);
    std::string b = FillWithRepeating(a, v);
    for (size_t j = 0; j < i.size(); j += v) {
      // Adds b + 1 to this 64-byte block as one big-endian number, from the last byte to the
      // first. The initial carry supplies the 1, and a carry out of the first byte is dropped.
      unsigned carry = 1;
      for (size_t k = v; k-- > 0;) {
        unsigned sum = static_cast<uint8_t>(i[j + k]) + static_cast<uint8_t>(b[k]) + carry;
        i[j + k] = static_cast<char>(sum & 0xFF);
        carry = sum >> 8;
      }
    }
    out += a;
  }
  out.resize(size);
  return out;
}

absl::StatusOr<PfxMac> ReadPfxMac(std::string_view data) { return ReadOutline(data); }

absl::StatusOr<std::string> RecomputePkcs12Mac(std::string_view original, std::string_view der,
                                               std::string_view password) {
  auto converted = ReadOutline(der);
  if (!converted.ok()) return Wrap(converted.status(), "erro ao parsear PFX");
  // Both the derivation and the HMAC below are fixed to SHA-1, so another digest cannot be
  // recomputed.
  if (converted->algorithm_oid != "1.3.14.3.2.26") {
    return Errorf("algoritmo MAC não suportado: %s", converted->algorithm_oid);
  }
  auto bmp = BmpStringZeroTerminated(password);
  if (!bmp.ok()) return bmp.status();
  auto before = ReadOutline(original);
  if (!before.ok()) return Wrap(before.status(), "erro ao parsear PFX");
  // The file's own MAC, over the octets it was computed on, decides whether
  // the password is right and the file intact.
  std::string old_key = Pkcs12KdfSha1(before->salt, *bmp, before->iterations, 3, 20);
  std::string old_mac = HmacSha1(old_key, before->auth_safe);
  // The sizes must match first, because CRYPTO_memcmp reads the same number of bytes from both
  // sides.
  if (old_mac.size() != before->digest.size() ||
      CRYPTO_memcmp(old_mac.data(), before->digest.data(), old_mac.size()) != 0) {
    return ErrMacInvalido.Err();
  }
  std::string key = Pkcs12KdfSha1(converted->salt, *bmp, converted->iterations, 3, 20);
  std::string mac = HmacSha1(key, converted->auth_safe);
  size_t at = der.find(converted->digest);
  // Searching for an empty digest would succeed at offset 0 and the MAC would overwrite the start
  // of the file.
  if (converted->digest.empty() || at == std::string_view::npos) {
    return Error("MAC digest não encontrado nos bytes DER");
  }
  std::string out(der);
  // The new MAC has the same 20 bytes as the digest it replaces, so no enclosing length has to
  // change.
  for (size_t k = 0; k < mac.size() && at + k < out.size(); ++k) out[at + k] = mac[k];
  return out;
}

}  // namespace dv::pfx
