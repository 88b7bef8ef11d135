// JSON form of a table reservation: the standard mapping with default
// settings (JSON names, zero values left out, the status by name, timestamps
// as RFC 3339 in UTC, one line). Code that writes or reads a reservation as
// JSON goes through these two functions.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/vendas/mesas/reservation.pb.h"

namespace dv::mesas {

absl::StatusOr<std::string> MarshalJSON(const ::mesas::Reservation& reservation);

// Replaces the record's content with the text's: JSON or field names, the
// status by name or number, unknown members ignored. A failure is logged as
// "Erro ao deserializar JSON" (error, data) and returned.
absl::Status UnmarshalJSON(std::string_view text, ::mesas::Reservation* reservation);

}  // namespace dv::mesas
