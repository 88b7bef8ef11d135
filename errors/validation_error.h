// The business error of a service: a code and a Portuguese message whose text
// is their JSON, {"code":"SEM_ID","message":"..."}. Plain HTTP routes answer
// it with status 422 and that JSON.
#pragma once

#include <string>
#include <string_view>

namespace dv::errors {

struct ValidationError {
  std::string code;
  std::string message;

  // The text of ToJson.
  std::string Error() const { return ToJson(); }
  // {"code":…,"message":…} with "<", ">" and "&" escaped as \u003c, \u003e, \u0026.
  std::string ToJson() const;
};

// A JSON string literal the way encoding/json writes it: HTML-sensitive
// characters, U+2028 and U+2029 escaped; invalid UTF-8 becomes U+FFFD.
std::string JsonQuote(std::string_view s);

}  // namespace dv::errors
