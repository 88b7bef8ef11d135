// One generic JSON call for the integration clients (`Model::Request`), with
// a structured log of every call in which secrets are masked: header and body
// keys named like a secret, card numbers under a card key, query values
// whose names look like a secret, and every secret value the caller names
// (a token inside an address's path) wherever it shows.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "base/log.h"
#include "nlohmann/json.hpp"
#include "requests/client.h"

namespace dv::requests {

// URL-encoded form values, written with keys in sorted order.
using FormValues = std::map<std::string, std::vector<std::string>>;
// Bytes sent as they are, under the caller's Content-Type (a multipart form);
// kept out of the log.
struct RawBody {
  std::string bytes;
};
// No body, a JSON value, form values, or bytes.
using Body = std::variant<std::monostate, nlohmann::json, FormValues, RawBody>;
// Decodes the answer's JSON into the caller's record.
using Output = std::function<absl::Status(const std::string& body)>;

// Output into a JSON value.
Output IntoJson(nlohmann::json* out);

struct Result {
  std::optional<Response> response;
  absl::Status status;
};

struct Model {
  std::string User;  // basic authorization when not empty
  std::string Password;
  absl::Duration Timeout = absl::ZeroDuration();  // zero: no limit
  int StatusCode = 0;                             // set with Body when the answer was read
  std::string Body;
  bool LogResponse = false;
  bool SkipTLSVerify = false;
  // Only outside addresses, answers capped at 32 MiB, bodies kept out of
  // error texts.
  bool Safe = false;
  // Guard hooks for safe mode (tests); empty: the system's. The resolver
  // also serves ClearTextLoopbackOnly.
  Resolver resolve;
  InternalTest is_internal;
  // An http:// address only where it resolves to loopback, the connection
  // pinned to that address (ClientRequest::clear_text_loopback_only): for
  // calls that carry a key.
  bool ClearTextLoopbackOnly = false;
  // When set, the call goes through this client (its guard, time limit and
  // body cap) instead of one built from the fields above.
  std::shared_ptr<const Client> HttpClient;
  // Values no log line shows (MaskSecretValues): a token that travels in
  // the address, say. The Password and the values of secret-named headers
  // are added on their own (SecretHeaderValues).
  std::vector<std::string> Secrets;

  // No response and an error: not built or not sent. A response and an
  // error: status 400 or more, or the body could not be read. A response and
  // no error: success (an answer that did not decode included).
  Result Request(std::string_view method, const std::string& url,
                 const std::map<std::string, std::string>& headers, const requests::Body& body,
                 const Output& output = nullptr);
  // The same in the caller's context (its deadline and cancellation).
  Result Request(const Context& ctx, std::string_view method, const std::string& url,
                 const std::map<std::string, std::string>& headers, const requests::Body& body,
                 const Output& output = nullptr);
};

// The answer body limit in safe mode.
inline constexpr size_t kSafeMaxBody = size_t{32} << 20;

// The fields of a call's log: method, url (query secrets masked), headers,
// params, responseTimeMS.
log::Fields GetRequestLog(std::string_view method, std::string_view url,
                          const std::map<std::string, std::string>& headers,
                          const requests::Body& body, int64_t elapsed_ms);
// Masked compact JSON (keys sorted, numbers as written); the input as it is
// when it is not JSON.
std::string MaskSecretsJSON(std::string_view json);
// The address with the values of secret-named query parameters as "***".
std::string MaskURL(std::string_view url);
// The text with every occurrence of each secret value (empty ones skipped)
// as "***": what any log line that shows a request, an answer or their
// errors must go through.
std::string MaskSecretValues(std::string_view text, const std::vector<std::string>& secrets);
// The error with its text masked so; code, payloads and sentinels kept.
absl::Status MaskSecretValues(const absl::Status& err, const std::vector<std::string>& secrets);
// Values found on their own (headers, a password) shorter than this are not
// masked wherever they show: they would blot out ordinary text; the header
// itself is still masked by its name.
inline constexpr size_t kShortestMaskedValue = 8;
// The secrets a request's headers carry: the values of secret-named headers
// (Authorization, X-Api-Token, ...), and of a "Bearer x" or "Basic x" value
// the credential x apart; those shorter than kShortestMaskedValue left out.
std::vector<std::string> SecretHeaderValues(const std::map<std::string, std::string>& headers);
// Whether a key names a secret.
bool IsSecretKey(std::string_view key);
// "Foo-Bar" from "foo-bar".
std::string CanonicalHeaderKey(std::string_view key);
// A value for a query or a form body: unreserved characters kept, a space as
// "+", every other byte as %XX.
std::string QueryEscape(std::string_view s);
// One path segment: unreserved characters kept, every other byte as %XX.
std::string PathEscape(std::string_view s);

}  // namespace dv::requests
