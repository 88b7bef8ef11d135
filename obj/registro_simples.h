// Records as plain JSON objects, the form the export files and their import
// readers share (not the protobuf JSON mapping): every field under the name
// declared in its schema, in declaration order; zero and empty values left
// out; enumerations as their numbers; 64-bit integers as JSON numbers;
// timestamps (like every nested record) as objects of their own fields, so
// {"seconds": …, "nanos": …}; maps as objects with sorted keys; bytes as
// standard Base64.
//
// Reading takes the same form back: keys meet fields by declared name,
// exactly or else without regard to case; unknown keys and nulls are
// skipped; a value of the wrong kind leaves its field as it was, the rest of
// the object is still read, and the first such mismatch is the answer.
#pragma once

#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "google/protobuf/message.h"
#include "nlohmann/json.hpp"

namespace dv::obj {

// The record as a plain object. Fails (invalid argument, naming the field)
// on a number that JSON cannot hold (NaN, infinities).
absl::StatusOr<nlohmann::ordered_json> ParaRegistroSimples(const google::protobuf::Message& m);

// Reads a plain object into `m` (which is not cleared first: fields the
// object does not name keep their values). Fails with invalid argument when
// the value is not an object, or, after reading all it can, with the first
// field whose value has the wrong kind or does not fit ("campo %s: …").
absl::Status DeRegistroSimples(const nlohmann::json& objeto, google::protobuf::Message* m);

}  // namespace dv::obj
