// Double-quoted text with backslash escapes, the form our error messages use
// to show a name the caller sent ("campo de filtro inválido: \"a b\"").
#pragma once

#include <string>
#include <string_view>

namespace dv {

// Quotes s: `"` and `\` escaped, control bytes as \n, \t ... or \xNN, bytes
// that are not valid UTF-8 as \xNN; printable UTF-8 kept as it is.
std::string Quote(std::string_view s);

}  // namespace dv
