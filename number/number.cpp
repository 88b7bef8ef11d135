#include "number/number.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>

namespace dv::number {
namespace {

using i128 = __int128;

// An exact decimal m * 10^e, built from the shortest text of a double.
struct Dec {
  i128 m = 0;
  int e = 0;
};

i128 Pow10(int n) {
  i128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

// Checked before each multiplication by ten: 2^120 times 10 is still below 2^127, so the product
// fits.
constexpr i128 kLimit = static_cast<i128>(1) << 120;

// Needs a finite value, which the callers check first. For 12.5 the text is "1.25e+01", so m is
// 125 and e is 1 - 2 = -1.
Dec FromDouble(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string s(buf, r.ptr);
  Dec out;
  bool neg = false;
  size_t i = 0;
  if (s[i] == '-') {
    neg = true;
    ++i;
  }
  int frac_digits = 0;
  bool after_point = false;
  for (; i < s.size() && s[i] != 'e'; ++i) {
    if (s[i] == '.') {
      after_point = true;
      continue;
    }
    out.m = out.m * 10 + (s[i] - '0');
    if (after_point) ++frac_digits;
  }
  int exp = std::atoi(s.c_str() + i + 1);
  out.e = exp - frac_digits;
  if (neg) out.m = -out.m;
  return out;
}

// Brings both to the smaller exponent; false on overflow.
bool Align(Dec& a, Dec& b) {
  // Lowering the exponent while scaling m keeps the value: 2e0 becomes 20e-1 beside 15e-1.
  while (a.e > b.e) {
    if (a.m > kLimit || a.m < -kLimit) return false;
    a.m *= 10;
    --a.e;
  }
  while (b.e > a.e) {
    if (b.m > kLimit || b.m < -kLimit) return false;
    b.m *= 10;
    --b.e;
  }
  return true;
}

std::string I128Text(i128 v) {
  if (v == 0) return "0";
  bool neg = v < 0;
  std::string s;
  while (v != 0) {
    // For a negative v the remainder is negative too. Flipping each digit avoids negating v, which
    // would overflow for the smallest i128.
    int d = static_cast<int>(v % 10);
    s += static_cast<char>('0' + (d < 0 ? -d : d));
    v /= 10;
  }
  if (neg) s += '-';
  return std::string(s.rbegin(), s.rend());
}

double ToDouble(const Dec& d) {
  // Reading the text rounds once, where multiplying by a power of ten in double could round twice.
  std::string s = I128Text(d.m) + "e" + std::to_string(d.e);
  return std::strtod(s.c_str(), nullptr);
}

// Floor toward minus infinity of an exact decimal.
Dec Floor(Dec d) {
  if (d.e >= 0) return d;
  i128 p = Pow10(-d.e);
  i128 q = d.m / p;
  // Division truncates toward zero, so a negative value with a remainder needs one step down: -1.5
  // goes from -1 to -2.
  if (d.m % p != 0 && d.m < 0) --q;
  return Dec{q, 0};
}

Dec Ceil(Dec d) {
  if (d.e >= 0) return d;
  i128 p = Pow10(-d.e);
  i128 q = d.m / p;
  // Only positive values need the step up, as truncation already lifts -1.5 to -1.
  if (d.m % p != 0 && d.m > 0) ++q;
  return Dec{q, 0};
}

bool ReadWhole(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s.c_str(), &end);
  // Trailing characters make the whole text unreadable. On any failure out is left untouched.
  if (end != s.c_str() + s.size()) return false;
  // strtod skips leading white space, so it has to be refused separately.
  if (std::isspace(static_cast<unsigned char>(s.front()))) return false;
  if (errno == ERANGE && std::isinf(v)) return false;  // out of range
  *out = v;
  return true;
}

double FromPrinted(const Value& v) {
  // Other kinds go through their text, so a float32 of 0.1 is read as the double 0.1 and not as
  // 0.10000000149.
  if (v.kind() == Value::Kind::kFloat64) return v.d();
  double d = 0;
  if (!ReadWhole(v.Printed(), &d)) return 0;
  return d;
}

}  // namespace

double Value::AsDouble() const {
  switch (kind_) {
    case Kind::kInt:
      return static_cast<double>(i_);
    case Kind::kUint:
      return static_cast<double>(u_);
    case Kind::kFloat32:
    case Kind::kFloat64:
      return d_;
    // Booleans and text give 0 here, even text that holds a number.
    default:
      return 0;
  }
}

std::string Value::Printed() const {
  char buf[64];
  switch (kind_) {
    case Kind::kNone:
      return "";
    case Kind::kInt:
      return std::to_string(i_);
    case Kind::kUint:
      return std::to_string(u_);
    case Kind::kBool:
      return i_ ? "true" : "false";
    case Kind::kText:
      return s_;
    case Kind::kFloat32: {
      if (std::isnan(d_)) return "NaN";
      if (std::isinf(d_)) return d_ > 0 ? "+Inf" : "-Inf";
      // The cast back to float asks for the digits that identify a float; as a double, 0.1f would
      // print a long tail.
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(d_));
      return std::string(buf, r.ptr);
    }
    case Kind::kFloat64: {
      if (std::isnan(d_)) return "NaN";
      if (std::isinf(d_)) return d_ > 0 ? "+Inf" : "-Inf";
      auto r = std::to_chars(buf, buf + sizeof buf, d_);
      return std::string(buf, r.ptr);
    }
  }
  return "";
}

std::string ShortestText(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  // Fixed notation never uses an exponent, so the text can run past 300 characters at both ends of
  // the range.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

double RoundScaled(double value, int places) {
  const double f = std::pow(10.0, places);
  // Ties go away from zero: 0.125 at two places is 12.5, then 13, giving 0.13.
  return std::round(value * f) / f;
}

double RoundFloat(double value, int precision) {
  // No places means dropping the fraction, not rounding it: 2.9 becomes 2.
  if (precision <= 0) return std::trunc(value);
  // Fast path, same result: value * 10^p is one correctly rounded product
  // (10^p is exact up to 10^22), so unless it lies within a few units in the
  // last place of a tie its nearest integer is the decimal rounding of the
  // exact binary value, and dividing that integer by 10^p is the correctly
  // rounded reading of the printed text. Ties, near-ties, huge values, NaN
  // and infinities take the print-and-read path below.
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (precision < static_cast<int>(std::size(kPow10))) {
    const double scale = kPow10[precision];
    const double scaled = value * scale;
    const double magnitude = std::fabs(scaled);
    // From 2^52 on a double has no fraction bits left to round. NaN also fails this comparison.
    if (magnitude < 0x1p52) {
      const double whole = std::floor(scaled);
      const double tie_distance = std::fabs(scaled - whole - 0.5);
      if (tie_distance > magnitude * 0x1p-48 + 0x1p-1000) {
        // floor makes this work for negatives too: -1.236 at two places scales to -123.6, whole is
        // -124, the distance 0.4 is below 0.5, and the result is -1.24.
        const double rounded = scaled - whole < 0.5 ? whole : whole + 1;
        // -0.001 prints "-0.00", read back as -0.
        if (rounded == 0) return std::copysign(0.0, value);
        return rounded / scale;
      }
    }
  }
  char buf[512];
  // printf rounds from the exact binary value. An exact tie such as 0.125 lands here and prints
  // "0.12", the even neighbour.
  int n = std::snprintf(buf, sizeof buf, "%.*f", precision, value);
  if (n < 0 || n >= static_cast<int>(sizeof buf)) return 0;
  char* end = nullptr;
  double v = std::strtod(buf, &end);
  if (end == buf) return 0;
  return v;
}

double PreciseNumber(const Value& value, int decimals) {
  double d = FromPrinted(value);
  if (!std::isfinite(d)) return d;
  std::string s = ShortestText(d);
  size_t point = s.find('.');
  if (point == std::string::npos) return d;
  if (decimals < 0) decimals = 0;
  // There is nothing to cut, so the value returns unchanged without another trip through text.
  if (static_cast<size_t>(decimals) >= s.size() - point - 1) return d;
  // Cuts the text instead of rounding: 1.239 at two decimals gives 1.23, and -1.239 gives -1.23.
  std::string cut = decimals == 0 ? s.substr(0, point) : s.substr(0, point + 1 + decimals);
  return std::strtod(cut.c_str(), nullptr);
}

double Percentage(const Value& rate, const Value& base, int precision) {
  double r = FromPrinted(rate) / 100;
  double b = FromPrinted(base);
  // Infinity and NaN have no digits for FromDouble to read, so they take plain arithmetic.
  if (!std::isfinite(r) || !std::isfinite(b)) return RoundFloat(r * b, precision);
  Dec x = FromDouble(r), y = FromDouble(b);
  // Exact where doubles drift: 10 percent of 0.7 is 1e-1 times 7e-1 = 7e-2, while 0.1 * 0.7 in
  // double falls just below 0.07.
  Dec p{x.m * y.m, x.e + y.e};  // at most 34 significant digits: fits
  return RoundFloat(ToDouble(p), precision);
}

double CalcPercentage(const Value& total, const Value& part, int decimals) {
  double t = FromPrinted(total);
  double p = FromPrinted(part);
  // A zero total gives 0 instead of a division by zero.
  if (t == 0) return 0;
  // The result is cut, so 2 out of 3 at two decimals is 66.66.
  return PreciseNumber(p / t * 100, decimals);
}

double CeilToMultiple(double value, double step) {
  if (step <= 0) return value;
  if (!std::isfinite(value) || !std::isfinite(step)) return value;
  Dec v = FromDouble(value), s = FromDouble(step);
  // q = v / s with 16 decimal places, half away from zero.
  // v.m*10^v.e / (s.m*10^s.e) * 10^16 = v.m * 10^(v.e - s.e + 16) / s.m
  int shift = v.e - s.e + 16;
  // For 10.1 and step 0.25, v is 101e-1, s is 25e-2 and shift is 17. The quotient is 40.4 in units
  // of 10^-16, Ceil makes it 41, and 41 * 25e-2 is 10.25.
  i128 num = v.m;
  i128 den = s.m;
  bool ok = true;
  for (int i = 0; i < shift && ok; ++i) {
    if (num > kLimit || num < -kLimit) ok = false;
    num *= 10;
  }
  for (int i = 0; i < -shift && ok; ++i) {
    if (den > kLimit) ok = false;
    den *= 10;
  }
  // When the scaled integers would no longer fit, plain double arithmetic answers instead.
  if (!ok) return std::ceil(value / step) * step;
  i128 q = num / den;
  i128 rem = num % den;
  if (rem != 0) {
    i128 twice = (rem < 0 ? -rem : rem) * 2;
    // den is positive because step is, so only the sign of num decides the direction.
    if (twice >= den) q += num < 0 ? -1 : 1;
  }
  Dec quotient = Ceil(Dec{q, -16});
  // Ceil has brought the quotient to exponent 0, so the product carries only the step's exponent.
  Dec out{quotient.m * s.m, s.e};
  return ToDouble(out);
}

double CeilToEnding(double value, double ending) {
  if (value <= 0 || !std::isfinite(value) || !std::isfinite(ending)) return value;
  Dec v = FromDouble(value);
  // The candidate is the whole part plus the ending: 12.34 with 0.9 tries 12.9 and keeps it, while
  // 12.95 finds 12.9 too low and moves on to 13.9.
  Dec r = Floor(v);
  Dec e = FromDouble(ending);
  if (!Align(r, e)) return value;
  r.m += e.m;
  // Comparing works on copies, since Align rescales both of its arguments.
  Dec a = r, b = v;
  if (!Align(a, b)) return value;
  // A value already on the ending is not below itself, so it stays where it is.
  if (a.m < b.m) {
    Dec one{1, 0};
    if (!Align(r, one)) return value;
    r.m += one.m;
  }
  return ToDouble(r);
}

double ToFloat64(const Value& value, int bit_size) {
  if (value.kind() == Value::Kind::kNone) return 0;
  if (value.kind() == Value::Kind::kFloat64) return value.d();
  std::string p = value.Printed();
  if (p.empty()) return 0;
  double d = 0;
  bool ok = ReadWhole(p, &d);
  if (!ok && value.kind() == Value::Kind::kText) {
    std::string cleaned;
    for (char c : p) {
      // Dots are dropped as thousands marks and the comma becomes the decimal point: "R$ 1.234,50"
      // reads as 1234.5. Text that was readable as it stood never gets here.
      if ((c >= '0' && c <= '9') || c == ',' || c == '-') cleaned += c == ',' ? '.' : c;
    }
    ok = ReadWhole(cleaned, &d);
  }
  if (!ok) return 0;
  if (bit_size == 32) return static_cast<double>(static_cast<float>(d));
  return d;
}

double StringToFloat(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c == ',') c = '.';
  }
  double d = 0;
  return ReadWhole(s, &d) ? d : 0;
}

int64_t ToInt(const Value& value) {
  double d = StringToFloat(value.Printed());
  if (!std::isfinite(d)) return 0;
  // Truncates toward zero, so "-2,7" gives -2.
  return static_cast<int64_t>(std::trunc(d));
}

std::pair<double, bool> ParseDecimal(std::string_view text) {
  size_t b = text.find_first_not_of(" \t\n\r\v\f");
  if (b == std::string_view::npos) return {0, false};
  size_t e = text.find_last_not_of(" \t\n\r\v\f");
  std::string_view t = text.substr(b, e - b + 1);
  // Accepts "-5", "5-" and "(5)" as negative. This must look at the trimmed text before the loop
  // below strips signs and brackets.
  bool neg = t.front() == '-' || t.back() == '-' || (t.front() == '(' && t.back() == ')');
  std::string s;
  for (char c : t) {
    if ((c >= '0' && c <= '9') || c == '.' || c == ',') s += c;
  }
  if (s.empty()) return {0, false};
  size_t last_comma = s.rfind(',');
  size_t last_dot = s.rfind('.');
  auto remove = [](std::string& str, char c) {
    str.erase(std::remove(str.begin(), str.end(), c), str.end());
  };
  if (last_comma != std::string::npos && last_dot != std::string::npos) {
    // With both marks present the later one is the decimal: "1.234,56" and "1,234.56" both give
    // 1234.56.
    if (last_comma > last_dot) {
      remove(s, '.');
      std::replace(s.begin(), s.end(), ',', '.');
    } else {
      remove(s, ',');
    }
  } else if (last_comma != std::string::npos) {
    // A single comma is a decimal mark, so "1,5" is 1.5; several are thousands marks.
    if (std::count(s.begin(), s.end(), ',') == 1) {
      std::replace(s.begin(), s.end(), ',', '.');
    } else {
      remove(s, ',');
    }
  } else if (last_dot != std::string::npos) {
    if (std::count(s.begin(), s.end(), '.') >= 2) {
      remove(s, '.');
    } else if (s.size() - last_dot - 1 == 3) {
      remove(s, '.');
    }
  }
  double d = 0;
  // Leftovers that are not one number, such as a lone comma, end here with false.
  if (!ReadWhole(s, &d)) return {0, false};
  return {neg ? -d : d, true};
}

std::string AddThousandToInt(int64_t n) {
  if (n < 0) {
    // -n of the smallest int64 does not fit: write its digits directly.
    if (n == INT64_MIN) return "-9.223.372.036.854.775.808";
    return "-" + AddThousandToInt(-n);
  }
  std::string digits = std::to_string(n);
  std::string out;
  int count = 0;
  for (int i = static_cast<int>(digits.size()) - 1; i >= 0; --i) {
    out += digits[i];
    // Built from the right, so the text is reversed at the end. The i > 0 test prevents a dot
    // before the first digit: 123 stays "123".
    if (++count % 3 == 0 && i > 0) out += '.';
  }
  return std::string(out.rbegin(), out.rend());
}

std::string GetDecimalPart(double x) {
  std::string s = ShortestText(x);
  size_t point = s.find('.');
  if (point == std::string::npos) return "";
  return s.substr(point + 1);
}

namespace {
// Integer part truncated toward zero, clamped into int64.
int64_t IntPart(double x) {
  double t = std::trunc(x);
  if (!std::isfinite(t)) return 0;
  // This literal is 2^63 as a double, one above INT64_MAX, so the cast would overflow from here
  // on.
  if (t >= 9.2233720368547758e18) return INT64_MAX;
  if (t <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<int64_t>(t);
}
}  // namespace

std::string GetFormattedFloat(double x) {
  int64_t ip = IntPart(x);
  std::string out = AddThousandToInt(ip);
  // A zero integer part loses the sign, so -0.5 needs it put back to read "-0,5".
  if (x < 0 && ip == 0) out = "-" + out;
  std::string frac = GetDecimalPart(x);
  bool nonzero = frac.find_first_not_of('0') != std::string::npos;
  if (!frac.empty() && nonzero) out += "," + frac;
  return out;
}

std::string FormatMoney(double value, std::string_view currency, int decimals) {
  double a = std::fabs(value);
  // The sign is added by hand because the digits come from the absolute value; -0.5 keeps its
  // minus as "R$ -0,50".
  std::string integer = (value < 0 ? "-" : "") + AddThousandToInt(IntPart(a));
  std::string frac = GetDecimalPart(a);
  while (frac.size() < 2) frac += '0';
  // Extra digits are cut, not rounded: 1234.567 at two decimals gives "R$ 1.234,56". Negative
  // decimals keep them all.
  if (decimals >= 0 && frac.size() > static_cast<size_t>(decimals)) frac.resize(decimals);
  if (currency == "USD") {
    // Dollars swap the marks, giving "$ 1,234.56". Any other unrecognised currency falls through
    // to the "R$ " form.
    std::replace(integer.begin(), integer.end(), '.', ',');
    return "$ " + integer + "." + frac;
  }
  if (currency == "BRL_NOPREFIX") return integer + "," + frac;
  return "R$ " + integer + "," + frac;
}

}  // namespace dv::number
