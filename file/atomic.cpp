/*
 * Replaces files by rename and reads them whole, turning system failures into statuses through
 * Errno. In WriteFileAtomic a TempFile owns the descriptor and the temporary name, so each early
 * return after its construction also cleans up. The order write, fsync, close, rename matters: the
 * new name must not point at content that is not yet on disk.
 */
#include "file/atomic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "absl/strings/str_cat.h"

namespace dv::file {
namespace {

// errno is copied first because the string building below may change it. ENOENT becomes kNotFound,
// for writes as well as reads.
absl::Status Errno(std::string_view what, const std::string& path) {
  int e = errno;
  auto code = e == ENOENT ? absl::StatusCode::kNotFound : absl::StatusCode::kInternal;
  return absl::Status(code, std::string(what) + " " + path + ": " + std::strerror(e));
}

// Closes the descriptor and removes the temporary file unless released.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Leaves -1 behind, so the destructor does not close the descriptor a second time.
  int ReleaseFd() { return std::exchange(fd_, -1); }
  void Keep() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

absl::Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  std::filesystem::path target(path);
  std::string dir = target.parent_path().empty() ? "." : target.parent_path().string();
  // "conf/a.json" gives "conf/.a.json.tmp-XXXXXX". The same folder keeps both names on one file
  // system, which rename needs.
  std::string tmpl = dir + "/." + target.filename().string() + ".tmp-XXXXXX";
  // mkstemp writes the chosen name over the X's in tmpl, so TempFile must be built after this
  // call.
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return Errno("erro ao criar arquivo temporário para", path);
  TempFile tmp(fd, tmpl);

  if (::fchmod(fd, mode) != 0) return Errno("erro ao ajustar permissões de", tmp.path());
  const char* p = data.data();
  size_t left = data.size();
  // write may take fewer bytes than asked, so the loop advances by n until nothing is left.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno("erro ao gravar", tmp.path());
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return Errno("erro ao sincronizar", tmp.path());
  if (::close(tmp.ReleaseFd()) != 0) return Errno("erro ao fechar", tmp.path());
  if (::rename(tmp.path().c_str(), path.c_str()) != 0) return Errno("erro ao substituir", path);
  // The temporary name no longer exists after the rename; clearing it stops the destructor from
  // unlinking it.
  tmp.Keep();

  // The target is already replaced here, so a folder that cannot be opened does not change the
  // result.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return absl::OkStatus();
}

absl::StatusOr<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    errno = errno ? errno : ENOENT;
    return Errno("erro ao ler", path);
  }
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return Errno("erro ao ler", path);
  return out.str();
}

}  // namespace dv::file
