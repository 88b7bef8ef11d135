// The plain record form of any message, written and read by its descriptor:
// the declared field names (not the JSON names), fields at their zero value
// left out, enums as numbers, timestamps as {"seconds":…,"nanos":…}, maps as
// objects. Reports hand it to layouts; exports write it and imports read it
// back, matching keys regardless of case.
#pragma once

#include "absl/status/status.h"
#include "google/protobuf/message.h"
#include "nlohmann/json.hpp"

namespace dv::report {

// Any record written field by field (no field left out by name).
nlohmann::ordered_json RegistroPorCampos(const google::protobuf::Message& m);
// The same, with the company's `users` left out when `sem_membros`.
nlohmann::ordered_json PorCampos(const google::protobuf::Message& m, bool sem_membros);

// A number as the plain form writes it: integral values without ".0".
nlohmann::ordered_json Numero(double value);

// Reads a plain record into `m` (cleared first). A key names a declared field
// regardless of case; keys naming no field and null values are passed over.
// A value of the wrong kind, an unknown enum number, an integer out of its
// field's range or a timestamp out of range is refused with the field's path.
absl::Status RegistroDosCampos(const nlohmann::json& j, google::protobuf::Message* m);
absl::Status RegistroDosCampos(const nlohmann::ordered_json& j, google::protobuf::Message* m);

}  // namespace dv::report
