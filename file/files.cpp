/*
 * Writes files through raw descriptors so that their mode is set exactly, and converts between
 * bytes, base64 and text encodings. The writers share one path: make the parent folder, open with
 * the mode, then loop until the bytes are out. The base64 entry points strip a prefix where their
 * rule asks for it and meet in one decoder, which returns what it could decode and reports
 * validity separately. Nothing here keeps state between calls.
 */
#include "file/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/errors.h"
#include "str/ids.h"

namespace dv::file {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

absl::Status ErrnoError(std::string_view op, const std::string& path, int err) {
  return Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

// A bare file name has an empty parent, which stands for the current folder: "f.txt" gives ".".
std::string ParentOf(const std::string& path) {
  std::string parent = fs::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

// Opens for writing (create or truncate) with the mode for new files; an
// existing file is narrowed to the mode too, so a rewrite never leaves a
// secret readable by others.
absl::StatusOr<int> OpenForWrite(const std::string& path, mode_t mode) {
  // The mode given to open counts for new files only and is cut by the umask, so fchmod sets it
  // again on the open descriptor. O_CLOEXEC keeps the descriptor out of programs started by exec.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return ErrnoError("open", path, errno);
  ::fchmod(fd, mode);
  return fd;
}

// write may take fewer bytes than asked, so the loop drops what was written and goes on with the
// rest. Empty data makes no call at all.
absl::Status WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A signal arrived before anything was written; the same bytes are tried again.
      if (errno == EINTR) continue;
      return ErrnoError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return absl::OkStatus();
}

// Gives the 6-bit value of a character, or -1 outside the alphabet. "=" gives -1 too, so the
// decoder sorts out padding before calling this.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte tells the length and holds the top bits of the code point; a lone continuation
    // byte (10xxxxxx) fits no case and fails.
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else
      return false;
    // A sequence cut off by the end of the text is invalid; this also keeps the loop below inside
    // the text.
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses code points written longer than needed, those above U+10FFFF and the UTF-16
    // surrogates. The bytes C0 80, for example, decode to 0 in two bytes, and 0 is below 0x80.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

absl::Status CreateDirIfNotExists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return absl::OkStatus();
  if (errno != ENOENT) return ErrnoError("stat", path, errno);
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return Error("mkdir " + path + ": " + ec.message());
  return absl::OkStatus();
}

bool Exists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  // Other failures, such as a folder that may not be searched, say nothing about the file, so it
  // counts as existing.
  return errno != ENOENT && errno != ENOTDIR;
}

absl::Status CreateFile(std::string_view data, const std::string& path, mode_t mode) {
  if (auto st = CreateDirIfNotExists(ParentOf(path)); !st.ok()) return st;
  auto fd = OpenForWrite(path, mode);
  if (!fd.ok()) return fd.status();
  absl::Status st = WriteAll(*fd, data, path);
  ::close(*fd);
  return st;
}

std::string GetUniqueTempDir() {
  return (fs::temp_directory_path() / str::RandString(20, kTempAlphabet)).string();
}

std::string GetTempPath(std::string_view name) {
  return (fs::temp_directory_path() / str::RandString(20, kTempAlphabet) / std::string(name))
      .string();
}

absl::StatusOr<std::string> CreateTempFile(std::string_view data, std::string_view pattern) {
  std::string prefix(pattern), suffix;
  // "relatorio-*.pdf" splits into "relatorio-" and ".pdf"; without a star the suffix stays empty
  // and the digits go to the end.
  if (auto star = pattern.rfind('*'); star != std::string_view::npos) {
    prefix = std::string(pattern.substr(0, star));
    suffix = std::string(pattern.substr(star + 1));
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path =
        (fs::temp_directory_path() / (prefix + str::RandString(10, "0123456789") + suffix))
            .string();
    // O_EXCL makes the check for an existing name and the creation one step, so a file or link
    // already there is not opened; the loop then tries another name.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return ErrnoError("open", path, errno);
    }
    absl::Status st = WriteAll(fd, data, path);
    ::close(fd);
    if (!st.ok()) return st;
    return path;
  }
  return Error("não foi possível criar um arquivo temporário único");
}

absl::StatusOr<std::string> CreateNamedTempFile(std::string_view data, std::string_view name) {
  std::string dir = GetUniqueTempDir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error("mkdir " + dir + ": " + ec.message());
  if (auto st = CreateFile(data, (fs::path(dir) / std::string(name)).string()); !st.ok()) return st;
  return dir;
}

std::string_view StripBase64Prefix(std::string_view text) {
  constexpr std::string_view kMarker = "base64,";
  size_t first = text.find(kMarker);
  // A marker at the very start is left in place, so the decoder later stops at its comma.
  if (first == std::string_view::npos || first == 0) return text;
  size_t last = text.rfind(kMarker);
  return text.substr(last + kMarker.size());
}

std::string DecodeBase64(std::string_view text, bool* ok) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::array<int, 4> group{};
  int filled = 0;
  bool good = true;
  bool ended = false;  // a padded group was seen: nothing may follow
  for (char ch : text) {
    if (ch == '\r' || ch == '\n') continue;
    if (ended) {
      good = false;
      break;
    }
    // Padding is stored as -2 to tell it from a bad character (-1); the test for a negative value
    // refuses both in the first two places.
    group[filled++] = ch == '=' ? -2 : Base64Value(static_cast<unsigned char>(ch));
    if (filled < 4) continue;
    filled = 0;
    int a = group[0], b = group[1], c = group[2], d = group[3];
    if (a < 0 || b < 0) {
      good = false;
      break;
    }
    if (c >= 0 && d >= 0) {
      // Four 6-bit values make 24 bits, cut into three bytes: "QUJD" is 16, 20, 9, 3, giving
      // 0x414243, "ABC".
      uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
      out.push_back(static_cast<char>(v >> 16));
      out.push_back(static_cast<char>((v >> 8) & 0xFF));
      out.push_back(static_cast<char>(v & 0xFF));
    } else if (c >= 0 && d == -2) {
      // One "=" leaves two bytes: "QUI=" is 16, 20, 8, giving 0x414200, of which "AB" is kept.
      uint32_t v = (a << 18) | (b << 12) | (c << 6);
      out.push_back(static_cast<char>(v >> 16));
      out.push_back(static_cast<char>((v >> 8) & 0xFF));
      ended = true;
    } else if (c == -2 && d == -2) {
      uint32_t v = (a << 18) | (b << 12);
      out.push_back(static_cast<char>(v >> 16));
      ended = true;
    } else {
      good = false;
      break;
    }
  }
  // Characters left over from an unfinished group make the text invalid, though the bytes of
  // earlier groups are still returned.
  if (filled != 0) good = false;
  if (ok) *ok = good;
  return out;
}

std::string EncodeBase64(std::string_view data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Goes through unsigned char because a negative char would spread its sign bits over the
  // neighbouring bytes of the group.
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One byte left gives two characters and two pads: 0x41 shifted to 0x410000 yields 16 and 16, so
  // "QQ==".
  if (data.size() - i == 1) {
    uint32_t v = byte(i) << 16;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (data.size() - i == 2) {
    uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::string Base64ToBytes(std::string_view text) { return DecodeBase64(StripBase64Prefix(text)); }

bool IsBase64(std::string_view text) {
  bool ok = false;
  DecodeBase64(StripBase64Prefix(text), &ok);
  return ok;
}

absl::Status FileBase64ToFile(std::string_view text, const std::string& path, mode_t mode) {
  bool ok = false;
  std::string data = DecodeBase64(StripBase64Prefix(text), &ok);
  // Checked before the folder or file is touched, so bad input leaves an existing file as it was.
  if (!ok) return Error("base64 inválido: o arquivo não foi gravado");
  if (auto st = CreateDirIfNotExists(ParentOf(path)); !st.ok()) return st;
  auto fd = OpenForWrite(path, mode);
  if (!fd.ok()) return fd.status();
  absl::Status st = WriteAll(*fd, data, path);
  // A successful write may still sit in the system's cache; fsync reports errors that show up when
  // it goes to disk.
  if (st.ok() && ::fsync(*fd) != 0) st = ErrnoError("sync", path, errno);
  ::close(*fd);
  return st;
}

std::string Base64ToDataUri(std::string_view text) {
  if (text.empty() || text.substr(0, 5) == "data:") return std::string(text);
  bool ok = false;
  // The prefix rule is not applied here: a text with a marker but no leading "data:" fails at the
  // comma and gives "".
  std::string data = DecodeBase64(text, &ok);
  if (!ok) return "";
  // SVG is looked for in the first 256 bytes before general sniffing, which would take one with an
  // XML declaration for plain XML.
  std::string_view head = std::string_view(data).substr(0, 256);
  auto is_blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!head.empty() && is_blank(head.front())) head.remove_prefix(1);
  while (!head.empty() && is_blank(head.back())) head.remove_suffix(1);
  std::string type;
  if (head.substr(0, 4) == "<svg" ||
      (head.substr(0, 5) == "<?xml" && head.find("<svg") != std::string_view::npos)) {
    type = "image/svg+xml";
  } else {
    type = SniffMediaType(data);
  }
  return "data:" + type + ";base64," + std::string(text);
}

std::string DecodeISO88591(std::string_view text) {
  // Text that is already UTF-8 must not be converted twice, or "é" would turn into two characters.
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() * 2);
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      // ISO-8859-1 bytes equal their code points, so two UTF-8 bytes are enough: 0xE9 splits into
      // 3 and 0x29, giving C3 A9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace dv::file
