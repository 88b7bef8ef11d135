// Rules written once in the schemas and applied to any message by
// reflection: server-owned (output-only) fields are cleared from write
// requests, secrets (input-only fields) never leave in an answer, and empty
// sub-records are recognised and dropped. Plus a few small conversions.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/context.h"
#include "google/protobuf/message.h"
#include "google/protobuf/struct.pb.h"
#include "nlohmann/json.hpp"
#include "types/time.h"

namespace dv::obj {

// Values of google.api.FieldBehavior acted on here.
enum class Behavior { kOutputOnly = 3, kInputOnly = 4 };

// True when the type's short name is a write request:
// ^(Batch)?(Create|Update|Add)\w*Request$.
bool IsWriteRequest(const google::protobuf::Message& m);

// Clears, in place, every output-only field of the message and of every
// message reachable through singular, repeated and map fields (well-known
// google.protobuf types are not descended into).
void ClearOutputOnly(google::protobuf::Message* m);

// The message without its input-only fields. When the type has no such field
// anywhere below it, returns m itself (no copy); otherwise a cleaned deep copy
// kept in *storage. m is never changed. A null m gives null.
const google::protobuf::Message* WithoutInputOnly(
    const google::protobuf::Message* m, std::unique_ptr<google::protobuf::Message>* storage);

// Whether the type, or any type reachable from it, has a field with the
// behaviour (cached per type; recursive types terminate).
bool HasMarked(const google::protobuf::Descriptor* md, Behavior b);

// For a create request (^Create\w*Request$): the first non-empty text "id" of
// a set singular message field, in declaration order; else empty text.
std::string IdDoCadastro(const google::protobuf::Message& m);

// True for a null message or one whose populated fields are all empty
// messages or lists of empty messages (a populated map is never empty).
bool IsProtoEmpty(const google::protobuf::Message* m);

// Null when the message is empty; otherwise clears its empty singular
// sub-messages (recursively) and returns it.
google::protobuf::Message* PruneEmptyMessage(google::protobuf::Message* m);
template <typename T>
T* PruneEmpty(T* m) {
  return static_cast<T*>(PruneEmptyMessage(m));
}

// Text of a value for query filters; `def` for types not listed, null
// pointers and empty results. Integers (int, long, long long) as digits,
// booleans "true"/"false", doubles with six decimals, date-times as RFC 3339
// without fraction in their own zone.
template <typename T>
std::string ToString(std::string_view def, const T& v);

// True for nullptr and null pointers; false for every other value.
template <typename T>
bool IsInterfaceNil(const T& v) {
  if constexpr (std::is_null_pointer_v<T>) {
    return true;
  } else if constexpr (std::is_pointer_v<T>) {
    return v == nullptr;
  } else if constexpr (requires {
                         v.get();
                         v == nullptr;
                       }) {
    return v == nullptr;  // smart pointers
  } else {
    return false;
  }
}

// The text stored in the context under the key; empty when absent or not text.
std::string GetCtxValue(const dv::Context& ctx, std::string_view key);

// Copies source into target as the standard JSON mapping would: fields meet
// by JSON name; the target is reset first; a name the target lacks fails, or
// is dropped with kDrop. Fields of the same type on both sides are copied
// directly; anything else goes through the JSON text.
enum class UnknownNames { kFail, kDrop };
absl::Status CopyByName(const google::protobuf::Message& source, google::protobuf::Message* target,
                        UnknownNames unknown = UnknownNames::kFail);

// A JSON value as a protobuf Struct; fails unless it is an object.
absl::StatusOr<google::protobuf::Struct> ToStruct(const nlohmann::json& v);
absl::StatusOr<google::protobuf::Struct> ToStruct(const google::protobuf::Message& v);

// ---- implementation of ToString ------------------------------------------------
namespace internal {
std::string FormatDouble6(double d);
std::string FormatTime(const dv::types::Time& t);
}  // namespace internal

template <typename T>
std::string ToString(std::string_view def, const T& v) {
  std::string out;
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_pointer_v<U>) {
    using P = std::remove_cv_t<std::remove_pointer_t<U>>;
    if (v == nullptr) return std::string(def);
    if constexpr (std::is_same_v<P, std::string> || std::is_same_v<P, bool> ||
                  std::is_same_v<P, int> || std::is_same_v<P, long> ||
                  std::is_same_v<P, long long> || std::is_same_v<P, dv::types::Time>) {
      return ToString(def, *v);
    } else if constexpr (std::is_same_v<P, char>) {
      out = v;
    } else {
      return std::string(def);
    }
  } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
    out = std::string(v);
  } else if constexpr (std::is_same_v<U, bool>) {
    out = v ? "true" : "false";
  } else if constexpr (std::is_same_v<U, int> || std::is_same_v<U, long> ||
                       std::is_same_v<U, long long>) {
    out = std::to_string(v);
  } else if constexpr (std::is_same_v<U, double>) {
    out = internal::FormatDouble6(v);
  } else if constexpr (std::is_same_v<U, dv::types::Time>) {
    out = internal::FormatTime(v);
  } else {
    return std::string(def);
  }
  if (out.empty()) return std::string(def);
  return out;
}

}  // namespace dv::obj
