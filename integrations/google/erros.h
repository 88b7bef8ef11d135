// The status code of a failed call to a Google API.
#pragma once

#include <string_view>

#include "absl/status/status.h"

namespace dv::gcp {

// The code the error body names under "error.status" ("NOT_FOUND",
// "ALREADY_EXISTS"…), else the one of the HTTP status.
absl::StatusCode CodigoDoErro(std::string_view status, int http);

}  // namespace dv::gcp
