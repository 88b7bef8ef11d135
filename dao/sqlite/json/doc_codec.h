// The stored form of a record: its protobuf JSON mapping with the defaults
// (JSON names, zero values left out, enums by name, 64-bit integers as text,
// timestamps as RFC 3339 in UTC). Encoding walks the message by reflection,
// several times faster than the library's converter; reading uses the
// library's parser, which ignores members the schema does not declare.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "google/protobuf/message.h"

namespace dv::dao::sqlitejson {

// Order of the keys of each object: field numbers (the library's own
// printer), or declaration order, the form of records whose numbers were
// added out of order (the NFS-e note). A message holding an Any is written
// by the library in field-number order either way.
enum class KeyOrder { kFieldNumber, kDeclaration };

// Appends the JSON form of msg to out.
absl::Status EncodeJson(const google::protobuf::Message& msg, std::string* out,
                        KeyOrder order = KeyOrder::kFieldNumber);

// Reads a document into out (cleared first); undeclared members and enum
// names are ignored. A failure is logged as "Erro ao deserializar JSON".
absl::Status DecodeJson(std::string_view json, google::protobuf::Message* out);

}  // namespace dv::dao::sqlitejson
