// The business wall clock and the rewriting of JSON timestamps into it.
//
// Instants travel as UTC; the shop lives on "America/Fortaleza" (UTC-3, no
// daylight saving). Every JSON answer of the local API has its UTC timestamp
// strings rewritten with that offset by ConvertTimestamps.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "google/protobuf/message.h"
#include "nlohmann/json.hpp"

namespace dv::timezone {

inline constexpr std::string_view kBusinessZoneName = "America/Fortaleza";

// The business zone, loaded once on first use (thread-safe); UTC when the
// time-zone database lacks it.
const absl::TimeZone& BusinessZone();

// Loads a zone by name; nullopt when the database does not have it.
std::optional<absl::TimeZone> LoadZone(std::string_view name);

// Rewrites every JSON string (key or value) whose whole content is a UTC
// timestamp (yyyy-mm-ddThh:mi:ss[.fraction]Z) as the same instant in `zone`,
// RFC 3339 without fraction ("Z" when the offset is zero). Strings that match
// the form but are no real date stay as they are. One pass, linear.
std::string ConvertTimestamps(std::string_view json,
                              std::optional<absl::TimeZone> zone = std::nullopt);

// Encodes a value as JSON (indented when prefix or indent is non-empty, the
// way encoding/json indents), then ConvertTimestamps with the first zone given
// or the business zone.
absl::StatusOr<std::string> MarshalJSONWithTimezoneIndent(
    const nlohmann::json& value, std::string_view prefix, std::string_view indent,
    std::optional<absl::TimeZone> zone = std::nullopt);
// The same for a protobuf message in its standard JSON form.
absl::StatusOr<std::string> MarshalJSONWithTimezoneIndent(
    const google::protobuf::Message& value, std::string_view prefix, std::string_view indent,
    std::optional<absl::TimeZone> zone = std::nullopt);

// Re-indents compact JSON text: each element on its own line, beginning with
// prefix and one indent per nesting level. Empty objects and arrays stay "{}"
// and "[]".
std::string IndentJSON(std::string_view compact, std::string_view prefix, std::string_view indent);

}  // namespace dv::timezone
