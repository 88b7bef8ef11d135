// Files the program rewrites (configuration, device registry, instance
// secret) are replaced whole: a temporary file beside the target is written,
// flushed to disk, given its mode and renamed over the target, and the folder
// is synced. A power cut leaves either the old or the new content, never half.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace dv::file {

absl::Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0600);

// Reads a whole file; kNotFound when it does not exist.
absl::StatusOr<std::string> ReadFile(const std::string& path);

}  // namespace dv::file
