// Small file and base64 operations shared by many services: writing a file
// with its folder, temporary files and folders, base64 that may carry a
// data-URI prefix, data URIs for pictures in printed HTML, downloading an
// outside address into base64, and text that may be in ISO-8859-1.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "requests/client.h"

namespace dv::file {

// Largest body FileUrlToBase64 accepts: 10 MiB.
inline constexpr size_t kMaxDownloadBytes = size_t{10} << 20;

// Creates the folder of `path` when missing (0755) and writes the bytes,
// creating or emptying the file. New files get `mode` (default: readable by
// the owner only — certificates and keys pass through here).
absl::Status CreateFile(std::string_view data, const std::string& path, mode_t mode = 0600);
// Creates the folder with its parents (0755) when it does not exist; an
// existing path (folder or file) is no error.
absl::Status CreateDirIfNotExists(const std::string& path);
// False only when the path surely does not exist.
bool Exists(const std::string& path);

// "<temp>/<20 random letters and digits>" (not created).
std::string GetUniqueTempDir();
// "<temp>/<20 random letters and digits>/<name>" (nothing created).
std::string GetTempPath(std::string_view name);
// A new file in the temporary folder whose name follows the pattern (the
// last "*" replaced by random text, or random text appended); returns its path.
absl::StatusOr<std::string> CreateTempFile(std::string_view data, std::string_view pattern);
// A new unique folder holding the file `name` with the bytes; returns the folder.
absl::StatusOr<std::string> CreateNamedTempFile(std::string_view data, std::string_view name);

// The data-URI prefix rule: when "base64," occurs after the first character,
// everything up to and including its last occurrence is dropped.
std::string_view StripBase64Prefix(std::string_view text);
// Standard base64 with padding; line breaks skipped. On bad input, the bytes
// of the whole 4-character groups before the first bad one, and ok = false.
std::string DecodeBase64(std::string_view text, bool* ok = nullptr);
std::string EncodeBase64(std::string_view data);
// Prefix rule, then decode, keeping what decoded before any bad character.
std::string Base64ToBytes(std::string_view text);
// Prefix rule, then whether the rest decodes; the empty text is base64.
bool IsBase64(std::string_view text);
// Prefix rule, decode and write (like CreateFile, default mode 0600) and
// flush to disk. Bad base64 writes nothing.
absl::Status FileBase64ToFile(std::string_view text, const std::string& path, mode_t mode = 0600);
// "data:<type>;base64,<text>" for base64 text; a text already starting with
// "data:" (or empty) comes back as is; bad base64 gives "".
std::string Base64ToDataUri(std::string_view text);
// The media type of the bytes by the WHATWG sniffing rules (first 512 bytes),
// "application/octet-stream" when nothing matches.
std::string SniffMediaType(std::string_view data);

// Downloads an outside address (internal addresses refused, 15 s) and
// returns its body in base64; at most 10 MiB.
absl::StatusOr<std::string> FileUrlToBase64(const std::string& url);
// The same through another client (tests build one with DownloadClientOptions
// and their own resolver).
absl::StatusOr<std::string> FileUrlToBase64(const std::string& url, const requests::Client& client);
requests::ClientOptions DownloadClientOptions();

bool IsValidUtf8(std::string_view text);
// Valid UTF-8 unchanged; otherwise each byte read as ISO-8859-1.
std::string DecodeISO88591(std::string_view text);

}  // namespace dv::file
