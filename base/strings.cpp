/*
 * Lowers A to Z in a copy; bytes of accented letters stay unchanged.
 */
#include "base/strings.h"

namespace dv {

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace dv
