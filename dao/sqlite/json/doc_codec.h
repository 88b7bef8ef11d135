// The stored form of a record: its protobuf JSON mapping with the defaults
// (JSON names, zero values left out, enums by name, 64-bit integers as text,
// timestamps as RFC 3339 in UTC). Encoding and reading walk the message by
// reflection, several times faster than the library's converter; members the
// schema does not declare are ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// The answer form of the API gateway, by the same walk: every field in
// declaration order (zero values too), absent messages as null after the
// others, only the set member of a oneof. Timestamps stay in UTC. False (and
// out unchanged) for a message holding an Any or an extension, which need the
// library's printer.
// `hidden`, when given, answers per message type which fields (by index) are
// never written (input-only fields); null for none. Its answers must stay
// valid for the life of the process.
using HiddenFieldsFn = const std::vector<bool>* (*)(const google::protobuf::Descriptor*);
bool EncodeJsonEveryField(const google::protobuf::Message& msg, std::string* out,
                          HiddenFieldsFn hidden = nullptr);

// Reads a document into out (cleared first); undeclared members and enum
// names are ignored. A failure is logged as "Erro ao deserializar JSON".
// The usual forms are read by a walk of the same kind as the writer; anything
// else by the library's parser.
absl::Status DecodeJson(std::string_view json, google::protobuf::Message* out);
// The same into a message that holds nothing yet (just made), which saves
// clearing it: clearing a record compiled for size walks it by reflection.
absl::Status DecodeJsonIntoEmpty(std::string_view json, google::protobuf::Message* out);
// A request body read as the library's parser reads it (undeclared members
// ignored, or with `refuse_unknown` refused), into a message that holds
// nothing yet. False when the text holds anything whose answer this reader
// does not know to be the library's (odd numbers, unknown enum values, keys
// given twice, bytes, deep nesting, malformed text...): `out` is then left
// in no particular state and the library's parser must read the text.
bool ReadRequestJson(std::string_view json, google::protobuf::Message* out, bool refuse_unknown);
// The library's parser alone (benchmarks and tests compare against it).
absl::Status DecodeJsonWithLibrary(std::string_view json, google::protobuf::Message* out);

}  // namespace dv::dao::sqlitejson
