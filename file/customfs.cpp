/*
 * Keeps named byte strings in a map and serves them through open files with their own read
 * position. The map is guarded by one shared lock, but the bytes are immutable and
 * reference-counted, so reading an open file needs no lock.
 */
#include "file/customfs.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace dv::file {
namespace {

// One lock for the maps of every instance: registration is rare and brief.
std::shared_mutex& FsLock() {
  static std::shared_mutex mu;
  return mu;
}

}  // namespace

absl::StatusOr<size_t> VirtualFile::Read(char* buffer, size_t size) {
  if (pos_ >= data_->size()) return ErrEOF.Err();
  // The count is cut to what remains, so the last read may be short; the end is reported by the
  // next call.
  size_t n = std::min(size, data_->size() - pos_);
  std::memcpy(buffer, data_->data() + pos_, n);
  pos_ += n;
  return n;
}

void CustomFS::AddFiles(const EmbeddedFS& files) {
  std::unique_lock lock(FsLock());
  for (const auto& f : files.files()) {
    files_[std::string(f.path)] = std::make_shared<const std::string>(f.data);
  }
}

void CustomFS::AddFile(std::string_view path, std::string_view data) {
  std::unique_lock lock(FsLock());
  // A new string replaces the pointer instead of editing the bytes, so files opened earlier keep
  // reading the old content.
  files_[std::string(path)] = std::make_shared<const std::string>(data);
}

absl::StatusOr<VirtualFile> CustomFS::Open(std::string_view path) const {
  std::shared_ptr<const std::string> data;
  {
    std::shared_lock lock(FsLock());
    auto it = files_.find(path);
    // Copying the pointer under the lock keeps the bytes alive after it is released.
    if (it != files_.end()) data = it->second;
  }
  if (!data) return Wrap(ErrNotExist.Err(), "open " + std::string(path));
  return VirtualFile(std::string(path), std::move(data));
}

absl::StatusOr<std::string> CustomFS::ReadFile(std::string_view path) const {
  auto f = Open(path);
  if (!f.ok()) return f.status();
  std::string out;
  char buf[8192];
  for (;;) {
    auto n = f->Read(buf, sizeof buf);
    // Read fails only at the end of the file, so this is the normal way out: 10000 bytes arrive as
    // 8192, then 1808.
    if (!n.ok()) break;
    out.append(buf, *n);
  }
  f->Close().IgnoreError();
  return out;
}

size_t CustomFS::size() const {
  std::shared_lock lock(FsLock());
  return files_.size();
}

CustomFS& TemplateFS() {
  // Created on first use and never deleted, so it can be used during static initialisation and
  // shutdown.
  static CustomFS* fs = new CustomFS();
  return *fs;
}

}  // namespace dv::file
