// The message checks the gateway applies on the way in and out. They come
// from the shared helpers (server-owned fields, outside-input filter checks,
// business-zone timestamps); this file is the one place that calls them.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "api/method_table.h"

namespace dv::api {

// A create/update/add request: its output-only fields are cleared.
bool IsWriteRequest(const Message& m);
void ClearOutputOnly(Message* m);
// m itself, or a copy without input-only fields (kept in holder).
const Message& WithoutInputOnly(const Message& m, MessagePtr* holder);
// The record id a create request carries, or empty.
std::string IdDoCadastro(const Message& m);
// Input from outside the process: numbers finite and within the business
// bounds, query filters within the outside rules.
absl::Status ValidateExternalInput(const Message* m);
// UTC timestamp strings of a JSON text rewritten into the business zone.
std::string ConvertTimestamps(std::string json);

}  // namespace dv::api
