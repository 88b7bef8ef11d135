/*
 * Builds absl statuses that carry google.rpc.ErrorInfo records in one payload, and reads them
 * back. The builders that take details turn each text into one record and pass through
 * WithDetails, the single place where the payload is written; ErrorDetails is its reverse. ErrorIs
 * and ErrorIsBusinessRule judge by the code, once plain errors are set apart.
 */
#include "grpc/status_errors.h"

#include "absl/strings/cord.h"
#include "absl/strings/str_join.h"
#include "base/errors.h"
#include "base/strings.h"
#include "google/rpc/status.pb.h"

namespace dv::grpcutil {
namespace {

std::string JoinMessageAndDetails(std::string_view message,
                                  const std::vector<std::string>& details) {
  // With message M and details A and B the result is "M: A| B"; without a message it is "A| B",
  // and without details just "M".
  std::string joined = absl::StrJoin(details, "| ");
  if (message.empty()) return joined;
  if (joined.empty()) return std::string(message);
  return std::string(message) + ": " + joined;
}

std::vector<google::rpc::ErrorInfo> Reasons(const std::vector<std::string>& details) {
  std::vector<google::rpc::ErrorInfo> out;
  for (const auto& d : details) {
    google::rpc::ErrorInfo info;
    info.set_reason(d);
    out.push_back(std::move(info));
  }
  return out;
}

absl::Status Build(absl::StatusCode code, const std::string& message,
                   const std::vector<std::string>& details) {
  return WithDetails(absl::Status(code, message), Reasons(details));
}

}  // namespace

absl::Status WithDetails(absl::Status err, const std::vector<google::rpc::ErrorInfo>& details) {
  if (err.ok()) return err;
  // Erased before the empty check, so that an empty list removes earlier details instead of
  // leaving them.
  err.ErasePayload(ToAbsl(kDetailsPayload));
  if (details.empty()) return err;
  google::rpc::Status st;
  // The payload repeats code and message, since google.rpc.Status is a full status and not only a
  // list of details.
  st.set_code(static_cast<int>(err.code()));
  st.set_message(std::string(err.message()));
  for (const auto& d : details) st.add_details()->PackFrom(d);
  err.SetPayload(ToAbsl(kDetailsPayload), absl::Cord(st.SerializeAsString()));
  return err;
}

std::vector<google::rpc::ErrorInfo> ErrorDetails(const absl::Status& err) {
  std::vector<google::rpc::ErrorInfo> out;
  auto payload = err.GetPayload(ToAbsl(kDetailsPayload));
  if (!payload) return out;
  google::rpc::Status st;
  // A payload that does not parse gives an empty list, the same as no payload at all.
  if (!st.ParseFromString(std::string(*payload))) return out;
  for (const auto& any : st.details()) {
    google::rpc::ErrorInfo info;
    // Details of another type are skipped, so the result can be shorter than the payload's list.
    if (any.UnpackTo(&info)) out.push_back(std::move(info));
  }
  return out;
}

absl::Status ErrorInvalidArgument(std::string_view message,
                                  const std::vector<std::string>& details) {
  // Here and in ErrorUnauthorized the details also go into the message text; the other builders
  // leave the message as given and keep details only in the payload.
  return Build(absl::StatusCode::kInvalidArgument, JoinMessageAndDetails(message, details),
               details);
}
absl::Status ErrorUnauthorized(std::string_view message, const std::vector<std::string>& details) {
  return Build(absl::StatusCode::kUnauthenticated, JoinMessageAndDetails(message, details),
               details);
}
absl::Status ErrorFailedPrecondition(std::string_view message,
                                     const std::vector<std::string>& details) {
  return Build(absl::StatusCode::kFailedPrecondition, std::string(message), details);
}
absl::Status ErrorNotFound(std::string_view message, const std::vector<std::string>& details) {
  return Build(absl::StatusCode::kNotFound, std::string(message), details);
}
absl::Status ErrorInternal(std::string_view message, const std::vector<std::string>& details) {
  return Build(absl::StatusCode::kInternal, std::string(message), details);
}

absl::Status ErrorFailedPreconditionWithMetadata(
    std::string_view message, std::string_view reason,
    const std::map<std::string, std::string>& metadata) {
  google::rpc::ErrorInfo info;
  info.set_reason(std::string(reason));
  for (const auto& [k, v] : metadata) (*info.mutable_metadata())[k] = v;
  return WithDetails(absl::FailedPreconditionError(ToAbsl(message)), {info});
}

absl::Status ErrorResponse(absl::StatusCode code, const absl::Status& err) {
  if (code == absl::StatusCode::kOk) return absl::OkStatus();
  // Only code and text are taken over; the payloads of err, and with them its details, are left
  // behind.
  return absl::Status(code, err.message());
}

bool ErrorIs(const absl::Status& err, absl::StatusCode code) {
  // OK is settled first, so that only kOk matches it and IsPlain sees just failures.
  if (err.ok()) return code == absl::StatusCode::kOk;
  if (IsPlain(err)) return false;
  return err.code() == code;
}

bool ErrorIsBusinessRule(const absl::Status& err) {
  return ErrorIs(err, absl::StatusCode::kInvalidArgument) ||
         ErrorIs(err, absl::StatusCode::kFailedPrecondition);
}

std::string ErrorMessage(const absl::Status& err) {
  return err.ok() ? std::string() : std::string(err.message());
}

}  // namespace dv::grpcutil
