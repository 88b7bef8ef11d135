// Errors as values: absl::Status everywhere, with a few conventions on top.
//
// - A plain error (no RPC code of its own) is kUnknown with a marker payload,
//   so readers can tell it from a status error that really says "unknown".
// - Wrap prefixes the step's message ("erro ao preparar o login local: ...")
//   and keeps the code, the details and every sentinel of the wrapped error.
// - A Sentinel is a named error that callers test with Is(), through any
//   number of wraps.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_format.h"

namespace dv {

// A plain error with the given text.
absl::Status Error(std::string_view message);

template <typename... Args>
absl::Status Errorf(const absl::FormatSpec<Args...>& format, const Args&... args) {
  return Error(absl::StrFormat(format, args...));
}

bool IsPlain(const absl::Status& status);

// "message: wrapped message", same code, payloads and sentinels. An OK status
// stays OK.
absl::Status Wrap(const absl::Status& err, std::string_view message);

template <typename... Args>
absl::Status Wrapf(const absl::Status& err, const absl::FormatSpec<Args...>& format,
                   const Args&... args) {
  return Wrap(err, absl::StrFormat(format, args...));
}

// A named error recognised through wrapping.
class Sentinel {
 public:
  // id must be unique in the program; code is what the error carries (plain
  // errors use kUnknown).
  constexpr Sentinel(std::string_view id, std::string_view message,
                     absl::StatusCode code = absl::StatusCode::kUnknown)
      : id_(id), message_(message), code_(code) {}

  absl::Status Err() const;
  // The sentinel with more text: "message: detail".
  absl::Status Err(std::string_view detail) const;

  std::string_view id() const { return id_; }
  std::string_view message() const { return message_; }

 private:
  std::string_view id_;
  std::string_view message_;
  absl::StatusCode code_;
};

bool Is(const absl::Status& err, const Sentinel& sentinel);
// Marks err as also being the sentinel (for errors built by hand).
absl::Status Mark(absl::Status err, const Sentinel& sentinel);

// Go-style name of an RPC code ("InvalidArgument", "Unauthenticated").
std::string_view CodeName(absl::StatusCode code);
// "rpc error: code = InvalidArgument desc = <message>", the way a status error
// prints when it is wrapped into text.
std::string RpcErrorText(const absl::Status& status);

}  // namespace dv
