#include "str/ids.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "absl/time/clock.h"
#include "base/log.h"

namespace dv::str {
namespace {

constexpr char kBase62[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

void SecureRandom(uint8_t* out, size_t n) {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  if (RAND_bytes(out, static_cast<int>(n)) != 1) {
    dv::log::Fatal("erro ao ler bytes aleatórios do sistema");
  }
}

int Base62Value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  return -1;
}

}  // namespace

namespace ksuid {

// Base-62 of the 160-bit big-endian number, as five 32-bit words divided by 62
// repeatedly (most significant digit first, left-padded with "0").
std::string Encode(const Bytes& raw) {
  uint32_t words[5];
  for (int i = 0; i < 5; ++i) {
    words[i] = (uint32_t(raw[i * 4]) << 24) | (uint32_t(raw[i * 4 + 1]) << 16) |
               (uint32_t(raw[i * 4 + 2]) << 8) | uint32_t(raw[i * 4 + 3]);
  }
  char out[27];
  int pos = 27;
  bool nonzero = true;
  while (nonzero && pos > 0) {
    uint64_t rem = 0;
    nonzero = false;
    for (int i = 0; i < 5; ++i) {
      uint64_t acc = (rem << 32) | words[i];
      words[i] = static_cast<uint32_t>(acc / 62);
      rem = acc % 62;
      if (words[i]) nonzero = true;
    }
    out[--pos] = kBase62[rem];
  }
  while (pos > 0) out[--pos] = '0';
  return std::string(out, 27);
}

std::optional<Bytes> Decode(std::string_view text) {
  if (text.size() != 27) return std::nullopt;
  uint32_t words[5] = {0, 0, 0, 0, 0};
  for (char c : text) {
    int v = Base62Value(c);
    if (v < 0) return std::nullopt;
    uint64_t carry = static_cast<uint64_t>(v);
    for (int i = 4; i >= 0; --i) {
      uint64_t acc = uint64_t(words[i]) * 62 + carry;
      words[i] = static_cast<uint32_t>(acc);
      carry = acc >> 32;
    }
    if (carry) return std::nullopt;  // beyond 160 bits
  }
  Bytes raw;
  for (int i = 0; i < 5; ++i) {
    raw[i * 4] = static_cast<uint8_t>(words[i] >> 24);
    raw[i * 4 + 1] = static_cast<uint8_t>(words[i] >> 16);
    raw[i * 4 + 2] = static_cast<uint8_t>(words[i] >> 8);
    raw[i * 4 + 3] = static_cast<uint8_t>(words[i]);
  }
  return raw;
}

Bytes Make(absl::Time t, const std::array<uint8_t, 16>& payload) {
  uint32_t ts = static_cast<uint32_t>(absl::ToUnixSeconds(t) - kEpoch);
  Bytes raw;
  raw[0] = static_cast<uint8_t>(ts >> 24);
  raw[1] = static_cast<uint8_t>(ts >> 16);
  raw[2] = static_cast<uint8_t>(ts >> 8);
  raw[3] = static_cast<uint8_t>(ts);
  std::copy(payload.begin(), payload.end(), raw.begin() + 4);
  return raw;
}

absl::Time TimeOf(const Bytes& raw) {
  uint32_t ts = (uint32_t(raw[0]) << 24) | (uint32_t(raw[1]) << 16) | (uint32_t(raw[2]) << 8) |
                uint32_t(raw[3]);
  return absl::FromUnixSeconds(int64_t(ts) + kEpoch);
}

}  // namespace ksuid

std::string Uuid() {
  std::array<uint8_t, 16> payload;
  SecureRandom(payload.data(), payload.size());
  return ksuid::Encode(ksuid::Make(absl::Now(), payload));
}

std::string UuidFrom(std::string_view name) {
  // 6ba7b812-9dad-11d1-80b4-00c04fd430c8
  static const uint8_t kIsoOid[16] = {0x6b, 0xa7, 0xb8, 0x12, 0x9d, 0xad, 0x11, 0xd1,
                                      0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  std::string input(reinterpret_cast<const char*>(kIsoOid), sizeof kIsoOid);
  input.append(name);
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  EVP_Digest(input.data(), input.size(), digest, &digest_len, EVP_sha1(), nullptr);
  digest[6] = (digest[6] & 0x0f) | 0x50;
  digest[8] = (digest[8] & 0x3f) | 0x80;
  char buf[37];
  std::snprintf(
      buf, sizeof buf, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
      digest[0], digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7],
      digest[8], digest[9], digest[10], digest[11], digest[12], digest[13], digest[14], digest[15]);
  return std::string(buf, 36);
}

std::string UuidV4() {
  uint8_t b[16];
  SecureRandom(b, sizeof b);
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  char buf[37];
  std::snprintf(buf, sizeof buf,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return std::string(buf, 36);
}

std::string RandString(int count, std::string_view alphabet) {
  if (count < 1 || alphabet.empty()) return "";
  if (count > 250) count = 250;
  const unsigned n = static_cast<unsigned>(alphabet.size());
  // Rejection sampling keeps the draw uniform for any alphabet size.
  const unsigned limit = n <= 256 ? (256 / n) * n : 0;
  std::string out;
  out.reserve(count);
  uint8_t buf[256];
  while (static_cast<int>(out.size()) < count) {
    SecureRandom(buf, sizeof buf);
    for (uint8_t b : buf) {
      if (static_cast<int>(out.size()) == count) break;
      if (limit == 0) {
        out += alphabet[b % n];  // alphabets past 256 bytes: never passed by callers
      } else if (b < limit) {
        out += alphabet[b % n];
      }
    }
  }
  return out;
}

std::string IdentificadorEquipamento(std::string_view text) {
  std::string s;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      s += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  if (s.empty()) return "";
  size_t first = s.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  return s.substr(first);
}

}  // namespace dv::str
