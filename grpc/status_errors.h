// RPC status errors with Portuguese messages for the user, and their readers.
//
// Details are google.rpc.ErrorInfo records kept with the status (as a
// serialized google.rpc.Status payload, the form gRPC sends on the wire).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "google/rpc/error_details.pb.h"

namespace dv::grpcutil {

// Payload key under which a status keeps its details.
inline constexpr std::string_view kDetailsPayload = "type.googleapis.com/google.rpc.Status";

absl::Status ErrorInvalidArgument(std::string_view message,
                                  const std::vector<std::string>& details = {});
absl::Status ErrorUnauthorized(std::string_view message,
                               const std::vector<std::string>& details = {});
absl::Status ErrorFailedPrecondition(std::string_view message,
                                     const std::vector<std::string>& details = {});
absl::Status ErrorNotFound(std::string_view message, const std::vector<std::string>& details = {});
absl::Status ErrorInternal(std::string_view message, const std::vector<std::string>& details = {});
absl::Status ErrorFailedPreconditionWithMetadata(
    std::string_view message, std::string_view reason,
    const std::map<std::string, std::string>& metadata);
// A status with the code and the error's text; OK for code 0.
absl::Status ErrorResponse(absl::StatusCode code, const absl::Status& err);

// True when err is a status error (or OK, code 0) with this code. Plain errors
// never match.
bool ErrorIs(const absl::Status& err, absl::StatusCode code);
// Invalid argument or failed precondition: a refusal by the business rules.
bool ErrorIsBusinessRule(const absl::Status& err);
std::string ErrorMessage(const absl::Status& err);

// The ErrorInfo details of a status, in order.
std::vector<google::rpc::ErrorInfo> ErrorDetails(const absl::Status& err);
// Attaches details (replacing any) to a status.
absl::Status WithDetails(absl::Status err, const std::vector<google::rpc::ErrorInfo>& details);

}  // namespace dv::grpcutil
