// The internal interceptor of every unary RPC and the sanitizing of
// internal-class errors: outside the environment "dev" a client never sees the
// text of an internal failure, only a fixed message with a support code under
// which the log keeps the full record.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "api/method_table.h"
#include "base/context.h"
#include "base/log.h"

namespace dv::api {

// Whether internal failure texts are hidden from clients, asked at each
// failure (the configuration's answer: true unless the environment is
// "dev"). Unset counts as hidden.
using HideInternalErrorsFn = std::function<bool()>;
// Whether a policy is given and answers false (reflection is offered then).
bool InternalErrorsShown(const HideInternalErrorsFn& hide);

// "err-" + 16 lower-case hex digits from the secure random source.
std::string NewErrorID();

// The generic text shown instead of an internal failure.
std::string GenericInternalMessage(std::string_view error_id);

// True for the codes that reach clients unchanged.
bool IsPassThroughCode(absl::StatusCode code);

// Plain JSON (schema field names, empty fields left out), cut at 4096 bytes.
std::string TruncatedJSON(const Message* m);

// Replaces the text of an internal-class error (logging the original under an
// error code) unless `hide` answers false; other errors pass unchanged.
absl::Status SanitizeInternalError(const Context& ctx, const absl::Status& err,
                                   const CallInfo* call, const Message* request,
                                   const HideInternalErrorsFn& hide);

// For plain HTTP routes: logs the failure and returns the text to show.
std::string InternalErrorResponse(const Context& ctx, log::Level level, std::string_view message,
                                  const HideInternalErrorsFn& hide);

// Metadata to context values and outgoing metadata, call log, panic recovery,
// resource-exhausted text and sanitizing by `hide`.
UnaryInterceptor InternalInterceptor(HideInternalErrorsFn hide = nullptr);

// Size of a record in the call log: "%d B", "%.2f KB", "%.2f MB".
std::string FormatSize(size_t bytes);

inline constexpr std::string_view kResourceExhaustedMessage =
    "A quantidade de dados solicitados é maior que o permitido para o servidor";

}  // namespace dv::api
