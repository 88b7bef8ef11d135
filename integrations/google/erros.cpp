/*
 * Turns the failure of a Google API call into an absl status code. The error name in the answer's
 * body is looked up first, and only a name not in the table falls through to the HTTP number. The
 * order matters because several names share one number: "ABORTED" with 409 gives kAborted, while
 * 409 alone gives kAlreadyExists.
 */
#include "integrations/google/erros.h"

#include <map>

namespace dv::gcp {

absl::StatusCode CodigoDoErro(std::string_view status, int http) {
  static const std::map<std::string_view, absl::StatusCode> kPorNome = {
      {"INVALID_ARGUMENT", absl::StatusCode::kInvalidArgument},
      {"FAILED_PRECONDITION", absl::StatusCode::kFailedPrecondition},
      {"OUT_OF_RANGE", absl::StatusCode::kOutOfRange},
      {"UNAUTHENTICATED", absl::StatusCode::kUnauthenticated},
      {"PERMISSION_DENIED", absl::StatusCode::kPermissionDenied},
      {"NOT_FOUND", absl::StatusCode::kNotFound},
      {"ABORTED", absl::StatusCode::kAborted},
      {"ALREADY_EXISTS", absl::StatusCode::kAlreadyExists},
      {"RESOURCE_EXHAUSTED", absl::StatusCode::kResourceExhausted},
      {"CANCELLED", absl::StatusCode::kCancelled},
      {"DATA_LOSS", absl::StatusCode::kDataLoss},
      {"UNKNOWN", absl::StatusCode::kUnknown},
      {"INTERNAL", absl::StatusCode::kInternal},
      {"UNIMPLEMENTED", absl::StatusCode::kUnimplemented},
      {"UNAVAILABLE", absl::StatusCode::kUnavailable},
      {"DEADLINE_EXCEEDED", absl::StatusCode::kDeadlineExceeded},
  };
  // An empty status is simply not found, so callers pass "" when the body named none.
  if (auto it = kPorNome.find(status); it != kPorNome.end()) return it->second;
  switch (http) {
    case 400:
      return absl::StatusCode::kInvalidArgument;
    case 401:
      return absl::StatusCode::kUnauthenticated;
    case 403:
      return absl::StatusCode::kPermissionDenied;
    case 404:
      return absl::StatusCode::kNotFound;
    case 409:
      return absl::StatusCode::kAlreadyExists;
    case 429:
      return absl::StatusCode::kResourceExhausted;
    case 503:
      return absl::StatusCode::kUnavailable;
    case 504:
      return absl::StatusCode::kDeadlineExceeded;
    default:
      // Server errors without a case of their own become kInternal, such as 500 or 502. Whatever
      // is left, such as 302 or 418, is kUnknown.
      return http >= 500 ? absl::StatusCode::kInternal : absl::StatusCode::kUnknown;
  }
}

}  // namespace dv::gcp
