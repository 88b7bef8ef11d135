/*
 * Turns loosely typed values into text, compares them and fills message templates with them. Text
 * goes through the translation value type, and Sprintf takes its arguments in order, leaning on
 * Text whenever a verb does not format a number itself.
 */
#include "validation/any.h"

#include <cmath>
#include <cstdio>

#include "base/quote.h"
#include "i18n/i18n.h"

namespace dv::validation {
dv::i18n::Value ToI18nValue(const Any& a) {
  switch (a.kind()) {
    case Any::Kind::kInt:
    case Any::Kind::kInt32:
    case Any::Kind::kInt64:
      return a.i();
    case Any::Kind::kFloat32:
      // Reals are held as double; narrowing restores the original float, so 0.1f is not handed on
      // with the extra digits of its double form.
      return static_cast<float>(a.d());
    case Any::Kind::kFloat64:
      return a.d();
    case Any::Kind::kString:
      return a.s();
    case Any::Kind::kBool:
      return a.i() != 0;
    default:
      return std::monostate{};
  }
}

std::string Any::Text() const {
  if (kind_ == Kind::kNone) return "<nil>";
  return dv::i18n::ValueText(ToI18nValue(*this));
}

// Only the member that belongs to the kind is compared. An int 1 and an int64 1 differ because the
// kinds do.
bool operator==(const Any& a, const Any& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Any::Kind::kNone:
      return true;
    case Any::Kind::kFloat32:
    case Any::Kind::kFloat64:
      return a.d_ == b.d_;
    case Any::Kind::kString:
      return a.s_ == b.s_;
    default:
      return a.i_ == b.i_;
  }
}

std::string Sprintf(std::string_view f, const std::vector<Any>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%' || i + 1 >= f.size()) {
      out += f[i];
      continue;
    }
    size_t j = i + 1;
    if (f[j] == '%') {
      out += '%';
      i = j;
      continue;
    }
    int precision = -1;
    if (f[j] == '.') {
      ++j;
      precision = 0;
      while (j < f.size() && f[j] >= '0' && f[j] <= '9')
        precision = precision * 10 + (f[j++] - '0');
    }
    if (j >= f.size()) {
      // A directive cut off by the end of the text, such as "%.2", is copied as it stands.
      out.append(f.substr(i));
      break;
    }
    char verb = f[j];
    i = j;
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const Any& a = args[next++];
    switch (verb) {
      case 'f': {
        // Infinities and NaN skip snprintf, so the precision has no effect on them.
        if ((a.kind() == Any::Kind::kFloat32 || a.kind() == Any::Kind::kFloat64) &&
            !std::isfinite(a.d())) {
          out += a.Text();
        } else if (a.kind() == Any::Kind::kFloat32 || a.kind() == Any::Kind::kFloat64) {
          // The largest double has 309 digits before the point, so sign, point and the default six
          // decimals fit.
          char buf[400];
          std::snprintf(buf, sizeof buf, "%.*f", precision < 0 ? 6 : precision, a.d());
          out += buf;
        } else {
          out += "%!f(" + a.Text() + ")";
        }
        break;
      }
      case 'd':
        if (a.kind() == Any::Kind::kInt || a.kind() == Any::Kind::kInt32 ||
            a.kind() == Any::Kind::kInt64) {
          out += std::to_string(a.i());
        } else {
          out += "%!d(" + a.Text() + ")";
        }
        break;
      case 'q':
        out += dv::Quote(a.Text());  // quotes, backslashes and control characters escaped
        break;
      default:  // s, v
        out += a.Text();
    }
  }
  return out;
}

}  // namespace dv::validation
