// The JSON form of the user record as it travels in call metadata.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "apps/user/user.pb.h"

namespace dv::models {

// Reads the record from its protobuf JSON form (JSON or field names, unknown
// keys ignored). Text that does not decode is logged at error level as
// "Erro ao deserializar JSON", with the text under "data" and the values of
// the credential fields masked, and the decoding failure is returned.
absl::Status UnmarshalUserJSON(std::string_view text, user::User* out);

// text with the values of the user record's credential fields (password,
// temporary password, session and reset tokens, access-code hash, session
// token map) replaced by "***"; works on broken or cut-short JSON too.
std::string MaskUserSecrets(std::string_view text);

}  // namespace dv::models
