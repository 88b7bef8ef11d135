// JSON form of messages on the HTTP gateway: every field written (absent
// messages as null), lowerCamel names, enums by name, timestamps in the
// business zone; input-only fields never leave, and requests are checked for
// the escaped NUL character.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "api/method_table.h"

namespace dv::api {

inline constexpr std::string_view kStrictContentType = "application/vnd.orvantel.estrito+json";
// The text holds the NUL character itself; JSON shows it as \u0000.
inline constexpr std::string_view kNulMessage{"o texto não pode ter o caractere nulo (\0)", 42};
inline constexpr std::string_view kUtf8Message = "o texto precisa estar em UTF-8";

// Finds the JSON escape of NUL (a backslash, "u", four zeros) in a byte
// stream fed in pieces; an escaped backslash before "u0000" is plain text.
class NullCharScanner {
 public:
  // False once the escape was seen.
  bool Feed(std::string_view chunk);

 private:
  int state_ = 0;
};

// The first JSON value of a body, without the blanks around it; what follows
// it is ignored. When the value does not end (cut short, unbalanced) the whole
// text comes back, for the decoder to refuse.
std::string_view FirstJsonValue(std::string_view text);

class JsonMarshaler {
 public:
  explicit JsonMarshaler(bool strict) : strict_(strict) {}

  // A response or error body.
  absl::StatusOr<std::string> Marshal(const Message& m) const;
  // A request body: NUL scan, decoding of its first JSON value (strict
  // refuses unknown fields). Failures are invalid-argument statuses.
  absl::Status Unmarshal(std::string_view json, Message* m) const;
  // The same into a message just made (nothing to keep on a failure).
  absl::Status UnmarshalIntoNew(std::string_view json, Message* m) const;
  // The library's parser alone on the text of one JSON value (the reference
  // the tests hold the reader to).
  absl::Status UnmarshalWithLibrary(std::string_view text, Message* m) const;

  bool strict() const { return strict_; }
  std::string_view content_type() const { return "application/json"; }

 private:
  absl::Status Read(std::string_view json, Message* m, bool fresh) const;

  bool strict_;
};

// Plain protobuf JSON of a message with every field and null for absent
// messages (no zone conversion, no input-only clearing).
absl::StatusOr<std::string> MessageToJsonWithNulls(const Message& m);

// {"code", "message", "details"} of a status.
std::string StatusJson(const absl::Status& st);

}  // namespace dv::api
