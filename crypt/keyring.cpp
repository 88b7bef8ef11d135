/*
 * Parses hex keys, keeps them in one process-wide ring, and computes file and text digests.
 * ConfigureSecretKeys builds a complete set with ParseSecretKey before it takes the ring's lock,
 * and the lookups then copy keys out under a shared lock. Until a first successful configuration
 * the ring is empty, so lookups return nothing and the count is zero.
 */
#include "crypt/keyring.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "base/errors.h"

namespace dv::crypt {
namespace {

// Fixed 27-byte label of the nonce-key derivation; every process that shares
// the keys must use the same one.
constexpr std::string_view kNonceLabel = "dorvesta:nonce-pesquisaveis";
// Catches an edit that changes the length. One that keeps 27 bytes passes, yet still changes every
// derived nonce key.
static_assert(kNonceLabel.size() == 27);

std::string_view NonceLabel() { return kNonceLabel; }

// mu guards both members. When active is set, its id is also in keys, so a lookup by id needs no
// separate check of the active key.
struct Ring {
  std::shared_mutex mu;
  std::optional<SecretKey> active;
  std::map<std::string, SecretKey> keys;
};

Ring& TheRing() {
  // Never deleted, so the ring stays usable by code that runs during process exit. Initialization
  // of a function-local static is thread-safe.
  static auto* ring = new Ring();
  return *ring;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string TrimBlanks(std::string_view s) {
  // The casts below matter: std::isspace is undefined for a negative char. Text made only of
  // blanks ends with b == e and gives an empty string.
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

std::string HexLower(const uint8_t* data, size_t size) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xf]);
  }
  return out;
}

absl::StatusOr<SecretKey> ParseSecretKey(std::string_view text) {
  std::string hex = TrimBlanks(text);
  if (hex.size() != 64) return Error("precisa ter 64 caracteres hexadecimais (32 bytes)");
  SecretKey key;
  for (size_t i = 0; i < 32; ++i) {
    int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return Error("precisa ter 64 caracteres hexadecimais (32 bytes)");
    // Two digits make one byte: "1f" gives hi = 1 and lo = 15, so 1 << 4 | 15 = 31.
    key.key[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  // The cipher must accept the key before the ring does.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.key.data(), nullptr) != 1) {
    return Error("crypto/aes: erro ao preparar a chave AES-256-GCM");
  }
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(key.key.data(), key.key.size(), digest);
  // Eight hex digits are the first four digest bytes. The id depends on the key bytes alone, so
  // the case of the input text does not alter it.
  key.id = HexLower(digest, sizeof digest).substr(0, 8);
  // The nonce key is SHA-256 over the 27 label bytes followed by the 32 key bytes, which keeps it
  // distinct from the digest behind the id.
  std::string material(NonceLabel());
  material.append(reinterpret_cast<const char*>(key.key.data()), key.key.size());
  SHA256(reinterpret_cast<const uint8_t*>(material.data()), material.size(), key.nonce_key.data());
  return key;
}

absl::Status ConfigureSecretKeys(std::string_view active,
                                 const std::vector<std::string>& previous) {
  // Everything is collected in locals, so an early return leaves the installed ring untouched.
  std::map<std::string, SecretKey> keys;
  std::optional<SecretKey> active_key;
  // A blank active key means "none" and is not an error here; a blank entry in previous is one,
  // because it goes straight to the parser.
  if (!TrimBlanks(active).empty()) {
    auto k = ParseSecretKey(active);
    if (!k.ok()) return Wrap(k.status(), "chave ativa");
    keys.emplace(k->id, *k);
    active_key = *k;
  }
  for (size_t i = 0; i < previous.size(); ++i) {
    auto k = ParseSecretKey(previous[i]);
    if (!k.ok()) return Wrapf(k.status(), "chave anterior %d", static_cast<int>(i + 1));
    keys.emplace(k->id, *k);  // the first key of an id is kept
  }
  if (!active_key && !keys.empty()) return Error("chaves anteriores informadas sem chave ativa");
  Ring& ring = TheRing();
  // Both members change under one exclusive lock, so no reader sees a new active key beside the
  // old map.
  std::unique_lock lock(ring.mu);
  ring.active = std::move(active_key);
  ring.keys = std::move(keys);
  return absl::OkStatus();
}

std::optional<SecretKey> ActiveSecretKey() {
  Ring& ring = TheRing();
  std::shared_lock lock(ring.mu);
  // The copy is made before the lock is released, so the caller's key survives a later
  // reconfiguration.
  return ring.active;
}

std::optional<SecretKey> SecretKeyById(const std::string& id) {
  Ring& ring = TheRing();
  std::shared_lock lock(ring.mu);
  auto it = ring.keys.find(id);
  if (it == ring.keys.end()) return std::nullopt;
  return it->second;
}

size_t SecretKeyCount() {
  Ring& ring = TheRing();
  std::shared_lock lock(ring.mu);
  return ring.keys.size();
}

absl::StatusOr<std::string> FileHash(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return absl::NotFoundError("open " + path + ": no such file or directory");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  char buf[64 * 1024];
  while (in) {
    in.read(buf, sizeof buf);
    // The last read is usually short and puts the stream in a failed state, yet gcount still
    // reports its bytes. They must be hashed before the loop condition is tested again.
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(in.gcount()));
  }
  // Reaching the end sets eofbit and failbit; badbit alone separates a real read error from it.
  if (in.bad()) return Errorf("read %s: erro de leitura", path);
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  return HexLower(digest, len);
}

std::string CryptUtil::CreateHash(std::string_view text) const {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
  return HexLower(digest, len);
}

}  // namespace dv::crypt
