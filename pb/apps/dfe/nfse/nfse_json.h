// JSON form of the NFS-e note: the standard mapping (JSON names, zero values
// left out, enums by name, timestamps as RFC 3339 in UTC) with keys in
// declaration order, as the NFS-e service writes them. Any encoder of the
// system that meets a note goes through these two functions.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/dfe/nfse/nfse.pb.h"

namespace dv::nfse {

absl::StatusOr<std::string> MarshalJSON(const ::nfse::Nfse& note);

// Replaces the note's content with the text's. Keys the record does not know
// and enum names an enum does not list are skipped (the field keeps 0);
// unlisted enum numbers are kept. Invalid JSON or a value of the wrong type
// fails after the log line "Erro ao deserializar JSON" (error, data).
absl::Status UnmarshalJSON(std::string_view text, ::nfse::Nfse* note);

}  // namespace dv::nfse
