// Numbers and money: the rounding of every money step (RoundFloat),
// truncation and percentages, price ceilings, the reading of numbers typed in
// Brazilian or English notation, and money and number texts.
//
// Money is a double rounded after each step: 2 decimals for money, 5 for
// unit prices and quantities, 6 for measures.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace dv::number {

// A value of any of the types the readers accept. Its printed form is the
// default text of the value: numbers in their shortest decimal form, texts as
// they are, booleans "true"/"false", nothing as empty text.
class Value {
 public:
  enum class Kind { kNone, kInt, kUint, kFloat32, kFloat64, kText, kBool };

  Value() = default;
  Value(std::nullptr_t) {}
  template <typename T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Value(T v) {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::kInt;
      i_ = static_cast<int64_t>(v);
    } else {
      kind_ = Kind::kUint;
      u_ = static_cast<uint64_t>(v);
    }
  }
  Value(bool v) : kind_(Kind::kBool), i_(v) {}
  Value(float v) : kind_(Kind::kFloat32), d_(v) {}
  Value(double v) : kind_(Kind::kFloat64), d_(v) {}
  Value(const char* v) : kind_(Kind::kText), s_(v ? v : "") {}
  Value(std::string v) : kind_(Kind::kText), s_(std::move(v)) {}
  Value(std::string_view v) : kind_(Kind::kText), s_(v) {}

  Kind kind() const { return kind_; }
  int64_t i() const { return i_; }
  uint64_t u() const { return u_; }
  double d() const { return d_; }
  const std::string& s() const { return s_; }
  bool IsNumeric() const {
    return kind_ == Kind::kInt || kind_ == Kind::kUint || kind_ == Kind::kFloat32 ||
           kind_ == Kind::kFloat64;
  }
  // As a double, for numeric kinds.
  double AsDouble() const;
  std::string Printed() const;

 private:
  Kind kind_ = Kind::kNone;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double d_ = 0;
  std::string s_;
};

// precision <= 0 truncates toward zero; otherwise "%.<precision>f" of the
// exact binary value (ties to even) read back: 0.125 -> 0.12, 2.345 -> 2.35.
double RoundFloat(double value, int precision);
// Money to the cent: the rounding after every money step.
inline double R2(double value) { return RoundFloat(value, 2); }
// round(value * 10^places) / 10^places: the scaled binary value, halves away
// from zero (a sale's line quantities, prices and sizes, its warranty days).
double RoundScaled(double value, int places);
// Cuts (never rounds) to `decimals` places of the shortest decimal form.
double PreciseNumber(const Value& value, int decimals);
// rate% of base in decimal arithmetic, then RoundFloat to precision.
double Percentage(const Value& rate, const Value& base, int precision);
// part / total * 100, cut to `decimals`; 0 when total is 0.
double CalcPercentage(const Value& total, const Value& part, int decimals);
// Smallest multiple of step at or above value (decimal arithmetic).
double CeilToMultiple(double value, double step);
// The first price at or above value that ends in `ending` (0.90, 0.99).
double CeilToEnding(double value, double ending);

// Reads a number; texts first as written, then cleaned as Brazilian notation
// ("R$ 1.234,56"). bit_size 32 gives the nearest single-precision value.
double ToFloat64(const Value& value, int bit_size = 64);
// "," read as ".": "12,5" -> 12.5; 0 when unreadable.
double StringToFloat(std::string_view text);
int64_t ToInt(const Value& value);
// Brazilian or English notation, with sign by "-" first or last or
// parentheses. false when nothing readable is left.
std::pair<double, bool> ParseDecimal(std::string_view text);

template <typename T>
T ToNumber(const Value& value) {
  static_assert(std::is_arithmetic_v<T>);
  if (value.IsNumeric()) {
    if (value.kind() == Value::Kind::kInt) return static_cast<T>(value.i());
    if (value.kind() == Value::Kind::kUint) return static_cast<T>(value.u());
    double d = value.d();
    if constexpr (std::is_integral_v<T>) {
      if (!std::isfinite(d)) return 0;
      return static_cast<T>(std::trunc(d));
    }
    return static_cast<T>(d);
  }
  double d = StringToFloat(value.Printed());
  if constexpr (std::is_integral_v<T>) {
    if (!std::isfinite(d)) return 0;
    return static_cast<T>(std::trunc(d));
  }
  return static_cast<T>(d);
}

// 1234567 -> "1.234.567"; -1000 -> "-1.000".
std::string AddThousandToInt(int64_t n);
// Digits after the point of the shortest decimal form: 10.05 -> "05".
std::string GetDecimalPart(double x);
// "1.234,5"; -0.5 -> "-0,5".
std::string GetFormattedFloat(double x);
// currency "USD" ("$ 1,234.50"), "BRL_NOPREFIX" ("1.234,50") or any other
// ("R$ 1.234,50"). Decimals are cut, never rounded.
std::string FormatMoney(double value, std::string_view currency, int decimals);

// Shortest decimal text without exponent (the text a double reads back from).
std::string ShortestText(double x);

// The amount in Brazilian Portuguese words, in reais and centavos.
std::string GetValorMonetarioPorExtenso(double amount);

}  // namespace dv::number
