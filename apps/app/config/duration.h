#pragma once

#include <string_view>

#include "absl/status/statusor.h"

namespace dv::config {

// Reads a duration written as decimal numbers with units ("12h", "1h30m",
// "90m", "1.5s", "-2ms"; units ns, us, µs, ms, s, m, h). Returns seconds.
absl::StatusOr<double> ParseGoDuration(std::string_view text);

}  // namespace dv::config
