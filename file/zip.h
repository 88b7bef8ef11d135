// ZIP archives in memory: a guarded reader of untrusted uploads (entries
// counted before any is unpacked, every entry read at most one byte past its
// cap) and a writer that builds an archive one entry at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

struct zip;
struct zip_source;

namespace dv::file {

inline constexpr int64_t kZipMaxEntradas = 50000;
inline constexpr size_t kZipMaxEntrada = size_t{50} << 20;
inline constexpr size_t kZipMaxTotal = size_t{250} << 20;

// An archive opened over bytes the caller keeps alive.
class ZipLeitor {
 public:
  // Not a ZIP or a broken central directory: the library's own message.
  static absl::StatusOr<ZipLeitor> Abre(std::string_view bytes);

  int64_t Entradas() const;
  std::string Nome(int64_t indice) const;
  std::optional<int64_t> Indice(std::string_view nome) const;
  // The unpacked content, read up to cap + 1 bytes: a result longer than
  // `cap` means the entry passes it. A folder gives the empty text.
  absl::StatusOr<std::string> LeAte(int64_t indice, size_t cap) const;

 private:
  struct Fecha {
    void operator()(zip* z) const;
  };
  explicit ZipLeitor(zip* z) : zip_(z) {}
  std::unique_ptr<zip, Fecha> zip_;
};

// The contents of every entry of a base64 archive (data-URI prefix allowed),
// in the order of the central directory, within the entry and size limits.
absl::StatusOr<std::vector<std::string>> ZipBase64ToBytesArray(std::string_view base64);

// An archive written into memory: AddFile for each entry (Deflate, DOS date
// and time 0), then Close for the archive's bytes. Belongs to one thread.
class ZipFile {
 public:
  ZipFile();
  ~ZipFile();
  ZipFile(const ZipFile&) = delete;
  ZipFile& operator=(const ZipFile&) = delete;

  absl::Status AddFile(std::string_view nome, std::string_view bytes);
  // Writes the central directory; the archive takes no entry after it.
  absl::StatusOr<std::string> Close();

 private:
  zip_source* fonte_ = nullptr;
  zip* zip_ = nullptr;
  absl::Status erro_;
};

}  // namespace dv::file
