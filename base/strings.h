// Debian's Abseil is built with its own absl::string_view and absl::optional,
// distinct from the std types. Our interfaces speak std::string_view; these
// adapters cross the boundary where Abseil is called.
#pragma once

#include <string>
#include <string_view>

#include "absl/strings/string_view.h"

namespace dv {

inline absl::string_view ToAbsl(std::string_view s) {
  return absl::string_view(s.data(), s.size());
}
inline std::string_view ToStd(absl::string_view s) { return std::string_view(s.data(), s.size()); }

// Lower-cases ASCII letters only.
std::string AsciiLower(std::string_view s);

}  // namespace dv
