// A read-only file system held in memory. Packages register the files of
// their built-in folders at start-up; afterwards anything that reads files
// by path (open, read whole, size) can read it. TemplateFS() is the shared
// instance where every service's "templates/" folder lands, so the template
// renderers find any service's templates by path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/errors.h"
#include "file/embedded.h"

namespace dv::file {

// Open of a path that is not registered.
inline constexpr Sentinel ErrNotExist{"file.not_exist", "file does not exist",
                                      absl::StatusCode::kNotFound};
// Read at the end of a file.
inline constexpr Sentinel ErrEOF{"file.eof", "EOF", absl::StatusCode::kOutOfRange};

class FileInfo {
 public:
  FileInfo(std::string name, int64_t size) : name_(std::move(name)), size_(size) {}
  const std::string& Name() const { return name_; }
  int64_t Size() const { return size_; }
  uint32_t Mode() const { return 0777; }  // permission bits only: a regular file
  absl::Time ModTime() const { return absl::UniversalEpoch() - absl::Hours(24 * 719162); }
  bool IsDir() const { return false; }
  const void* Sys() const { return nullptr; }

 private:
  std::string name_;
  int64_t size_;
};

// One open file: shared bytes, its own read position.
class VirtualFile {
 public:
  VirtualFile(std::string name, std::shared_ptr<const std::string> data)
      : name_(std::move(name)), data_(std::move(data)) {}

  const std::string& Name() const { return name_; }
  // Copies up to `size` bytes from the position on; ErrEOF (and 0) at the end.
  absl::StatusOr<size_t> Read(char* buffer, size_t size);
  // The whole size, whatever was read already.
  FileInfo Stat() const { return FileInfo(name_, static_cast<int64_t>(data_->size())); }
  absl::Status Close() { return absl::OkStatus(); }

 private:
  std::string name_;
  std::shared_ptr<const std::string> data_;
  size_t pos_ = 0;
};

class CustomFS {
 public:
  // Registers every file of the set under its path, replacing earlier ones.
  void AddFiles(const EmbeddedFS& files);
  void AddFile(std::string_view path, std::string_view data);
  // The path exactly as registered (no cleaning): ErrNotExist otherwise.
  absl::StatusOr<VirtualFile> Open(std::string_view path) const;
  absl::StatusOr<std::string> ReadFile(std::string_view path) const;
  size_t size() const;

 private:
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> files_;
};

// The process-wide set of built-in templates.
CustomFS& TemplateFS();

}  // namespace dv::file
