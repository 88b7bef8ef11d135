// Checks on filters that arrive from outside the process (gateway bodies and
// query parameters): no raw SQL, no soft-deleted records, field paths that are
// plain document names. The API server runs ValidateExternalInput on every
// decoded request; a failure is answered as invalid argument with its text.
#pragma once

#include <string_view>

#include "absl/status/status.h"
#include "google/protobuf/message.h"

namespace dv::filter {

// Largest number of search words an outside filter may carry.
inline constexpr int kMaxSearchTerms = 50;
// Page size above which an outside listing is only logged.
inline constexpr int64_t kMaxExternalLimit = 10000;

// Checks every Filter inside msg, at any depth (lists and map values too).
// nullptr passes. Messages whose type can hold no Filter pass after one
// cached lookup. Errors (plain, the first found):
//   "filtro com where não é aceito", "filtro com rawFilter não é aceito",
//   "filtro com selectFields não é aceito",
//   "filtro com ignoreSoftDelete não é aceito",
//   "a busca tem %d termos, o máximo é %d", "campo de filtro inválido: %q".
absl::Status ValidateExternalInput(const google::protobuf::Message* msg);

// A field path of plain names ("a.b", "itens[*].codigo"), whose root is not
// "doc" in any letter case; else "campo de filtro inválido: %q".
absl::Status ValidateFieldName(std::string_view path);

}  // namespace dv::filter
