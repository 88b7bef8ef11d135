#include "base/errors.h"

#include "absl/strings/cord.h"
#include "absl/strings/str_cat.h"
#include "base/strings.h"

namespace dv {
namespace {

constexpr std::string_view kPlainPayload = "dorvesta/erro-simples";
constexpr std::string_view kSentinelPrefix = "dorvesta/sentinela/";

absl::Status CopyPayloads(const absl::Status& from, absl::Status to) {
  from.ForEachPayload(
      [&to](absl::string_view url, const absl::Cord& payload) { to.SetPayload(url, payload); });
  return to;
}

}  // namespace

absl::Status Error(std::string_view message) {
  absl::Status s(absl::StatusCode::kUnknown, ToAbsl(message));
  s.SetPayload(ToAbsl(kPlainPayload), absl::Cord("1"));
  return s;
}

bool IsPlain(const absl::Status& status) {
  return status.GetPayload(ToAbsl(kPlainPayload)).has_value();
}

absl::Status Wrap(const absl::Status& err, std::string_view message) {
  if (err.ok()) return err;
  std::string text = message.empty() ? std::string(err.message())
                                     : absl::StrCat(ToAbsl(message), ": ", err.message());
  return CopyPayloads(err, absl::Status(err.code(), text));
}

absl::Status Sentinel::Err() const { return Mark(absl::Status(code_, ToAbsl(message_)), *this); }

absl::Status Sentinel::Err(std::string_view detail) const {
  return Mark(absl::Status(code_, absl::StrCat(ToAbsl(message_), ": ", ToAbsl(detail))), *this);
}

absl::Status Mark(absl::Status err, const Sentinel& sentinel) {
  if (err.ok()) return err;
  err.SetPayload(absl::StrCat(ToAbsl(kSentinelPrefix), ToAbsl(sentinel.id())), absl::Cord("1"));
  return err;
}

bool Is(const absl::Status& err, const Sentinel& sentinel) {
  return !err.ok() &&
         err.GetPayload(absl::StrCat(ToAbsl(kSentinelPrefix), ToAbsl(sentinel.id()))).has_value();
}

std::string_view CodeName(absl::StatusCode code) {
  switch (code) {
    case absl::StatusCode::kOk:
      return "OK";
    case absl::StatusCode::kCancelled:
      return "Canceled";
    case absl::StatusCode::kUnknown:
      return "Unknown";
    case absl::StatusCode::kInvalidArgument:
      return "InvalidArgument";
    case absl::StatusCode::kDeadlineExceeded:
      return "DeadlineExceeded";
    case absl::StatusCode::kNotFound:
      return "NotFound";
    case absl::StatusCode::kAlreadyExists:
      return "AlreadyExists";
    case absl::StatusCode::kPermissionDenied:
      return "PermissionDenied";
    case absl::StatusCode::kResourceExhausted:
      return "ResourceExhausted";
    case absl::StatusCode::kFailedPrecondition:
      return "FailedPrecondition";
    case absl::StatusCode::kAborted:
      return "Aborted";
    case absl::StatusCode::kOutOfRange:
      return "OutOfRange";
    case absl::StatusCode::kUnimplemented:
      return "Unimplemented";
    case absl::StatusCode::kInternal:
      return "Internal";
    case absl::StatusCode::kUnavailable:
      return "Unavailable";
    case absl::StatusCode::kDataLoss:
      return "DataLoss";
    case absl::StatusCode::kUnauthenticated:
      return "Unauthenticated";
    default:
      return "Unknown";
  }
}

std::string RpcErrorText(const absl::Status& status) {
  return absl::StrCat("rpc error: code = ", ToAbsl(CodeName(status.code())),
                      " desc = ", status.message());
}

}  // namespace dv
