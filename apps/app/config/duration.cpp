/*
 * Turns text such as "1h30m" into seconds by taking number-and-unit pairs off the front of a view
 * and adding them up. The sign is set aside first and applied to the total at the end. The input
 * is also copied whole, because the view shrinks along the way and the errors quote the full text.
 */
#include "apps/app/config/duration.h"

#include <cctype>
#include <string>

#include "base/errors.h"

namespace dv::config {

absl::StatusOr<double> ParseGoDuration(std::string_view text) {
  const std::string original(text);
  auto invalid = [&original] { return Errorf("time: invalid duration \"%s\"", original); };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero may stand without a unit; "-0" and "+0" also match, since the sign is already gone.
  if (s == "0") return 0.0;
  if (s.empty()) return invalid();
  double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    bool digits = false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, digits = true;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, digits = true;
    }
    // Digits may be missing on one side of the dot (".5s", "1.s") but not on both.
    if (!digits) return invalid();
    double number = std::stod(std::string(s.substr(0, i)));
    s.remove_prefix(i);
    // The unit ends at the next digit or dot, so "1h30m" adds 1 * 3600, then 30 * 60: 5400.
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !std::isdigit(static_cast<unsigned char>(s[u]))) ++u;
    std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    double scale;
    if (unit == "ns")
      scale = 1e-9;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs")
      scale = 1e-6;
    else if (unit == "ms")
      scale = 1e-3;
    else if (unit == "s")
      scale = 1;
    else if (unit == "m")
      scale = 60;
    else if (unit == "h")
      scale = 3600;
    else if (unit.empty())
      return Errorf("time: missing unit in duration \"%s\"", original);
    else
      return Errorf("time: unknown unit \"%s\" in duration \"%s\"", std::string(unit), original);
    total += number * scale;
  }
  return neg ? -total : total;
}

}  // namespace dv::config
