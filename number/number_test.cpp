/*
 * Checks the number functions against tables of inputs and wanted results, plus one comparison of
 * RoundFloat with the C library's own printing. Doubles are compared exactly, with no tolerance,
 * so a result one binary step away from the wanted literal fails. Several rows sit beside each
 * other to separate functions that look alike: cutting against rounding, ties to even against
 * halves away from zero, text read as written against text cleaned first. A change in one of those
 * choices shows up as a failing row.
 */
#include "number/number.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <random>
#include <vector>

namespace dv::number {
namespace {

// Exact binary ties go to the even digit: 0.125 gives 0.12 and 0.375 gives 0.38. The others follow
// the stored value: 2.675 is held slightly below the half and gives 2.67, while 2.345 is held
// slightly above and gives 2.35. Precision 0 or less truncates, so 2.7 gives 2.
TEST(RoundFloat, HalfwayCasesFollowTheBinaryValue) {
  struct {
    double in;
    int precision;
    double want;
  } cases[] = {
      {0.125, 2, 0.12},
      {0.375, 2, 0.38},
      {10.125, 2, 10.12},
      {2.675, 2, 2.67},
      {1.005, 2, 1},
      {2.345, 2, 2.35},
      {-0.125, 2, -0.12},
      {0.1 + 0.2, 2, 0.3},
      {2.7, 0, 2},
      {-2.7, 0, -2},
      {-2.7, -1, -2},
      {1.23456789, 5, 1.23457},
      {1234.5678915, 6, 1234.567892},
      {0.5, 0, 0},
      {1e300, 2, 1e300},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RoundFloat(c.in, c.precision), c.want) << c.in << " " << c.precision;
}

// The rounding is what printing "%.<p>f" and reading it back gives, for any
// amount: sums of cents (the near-ties money makes), random magnitudes,
// exact ties and the sign of a value that rounds to zero.
TEST(RoundFloat, SameAsPrintingAndReadingBack) {
  // This is the reference the rounding must equal. The buffer has ample room, since the longest
  // text here, 1e22 with 16 decimals, takes 40 characters.
  auto printed = [](double v, int p) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", p, v);
    return std::strtod(buf, nullptr);
  };
  std::vector<double> values = {0.0,     -0.0,    0.004,  -0.004, 0.005,   -0.005, 0.015,
                                1.115,   2.675,   1e15,   4.5e15, 9e15,    -1e16,  1e-300,
                                0.1 * 3, 1.0 / 3, 99.995, 1e22,   -123.455};
  // The fixed seed makes a failing value come back on the next run.
  std::mt19937_64 rng(71);
  std::uniform_real_distribution<double> any(-1e7, 1e7);
  for (int i = 0; i < 5000; ++i) {
    values.push_back(any(rng));
    const double cents = static_cast<double>(rng() % 10000000) / 100;
    values.push_back(cents * 1.1);                                         // a 10 % rise
    values.push_back(cents / 3);                                           // a third
    values.push_back(static_cast<double>(rng() % 100000) / 1000 + 0.005);  // half a cent up
  }
  for (double v : values) {
    for (int p : {1, 2, 3, 4, 6, 10, 15, 16}) {
      const double want = printed(v, p);
      const double got = RoundFloat(v, p);
      // Bits are compared because == treats 0.0 and -0.0 as equal. -0.004 to 2 places prints as
      // "-0.00", which reads back as -0.0, and that sign must survive.
      ASSERT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want))
          << std::setprecision(17) << v << " to " << p << " places: " << got << " vs " << want;
    }
  }
}

TEST(RoundScaled, HalvesOfTheScaledValueGoAwayFromZero) {
  struct Case {
    double value;
    int places;
    double want;
  };
  for (const Case& c : std::vector<Case>{
           {2.5, 0, 3},
           {-2.5, 0, -3},
           {0.125, 2, 0.13},  // RoundFloat gives 0.12
           {1.23456, 4, 1.2346},
           {3.14159, 3, 3.142},
           {10, 2, 10},
       }) {
    EXPECT_EQ(RoundScaled(c.value, c.places), c.want) << c.value << " " << c.places;
  }
}

// Rate and base may be numbers or texts. A text rate with a decimal comma counts as 0 here, unlike
// in ToFloat64, so "12,5" of 10 gives 0.
TEST(Percentage, DecimalProduct) {
  struct {
    Value rate, base;
    int precision;
    double want;
  } cases[] = {
      {12.5, 10.01, 2, 1.25},                                                     // 1.25125
      {12.5, 10.01, 5, 1.25125},  {10, 19.9, 2, 1.99},       {3, 33.33, 2, 1.0},  // 0.9999
      {7, 1.5, 2, 0.1},    // 0.105, whose double lies just below the half
      {"12,5", 10, 2, 0},  // unreadable rate
      {"12.5", "10.01", 2, 1.25}, {15, 0.1 + 0.2, 4, 0.045},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Percentage(c.rate, c.base, c.precision), c.want)
        << c.rate.Printed() << "% of " << c.base.Printed();
  }
}

// Rounding would turn 2.789 into 2.79; the cut gives 2.78. Negative values are cut toward zero,
// and unreadable text counts as 0.
TEST(PreciseNumber, Cuts) {
  EXPECT_EQ(PreciseNumber(2.789, 2), 2.78);
  EXPECT_EQ(PreciseNumber(1234567.891, 2), 1234567.89);
  EXPECT_EQ(PreciseNumber(1500000, 0), 1500000);
  EXPECT_EQ(PreciseNumber(0.00001234, 2), 0);
  EXPECT_EQ(PreciseNumber(-2.789, 1), -2.7);
  EXPECT_EQ(PreciseNumber("abc", 2), 0);
  EXPECT_EQ(PreciseNumber(2.5, 0), 2);
}

// The total comes first: (3, 1) asks what share 1 is of 3. Two thirds is 66.66..., cut to 66.6 and
// not rounded to 66.7.
TEST(CalcPercentage, Table) {
  EXPECT_EQ(CalcPercentage(0, 5, 2), 0);
  EXPECT_EQ(CalcPercentage(3, 1, 2), 33.33);
  EXPECT_EQ(CalcPercentage(3, 2, 1), 66.6);
}

// Going up means toward zero for negatives, so -1.25 in steps of 0.10 gives -1.2. A step of zero
// or less returns the value unchanged.
TEST(Ceilings, MultipleAndEnding) {
  EXPECT_EQ(CeilToMultiple(10.01, 0.10), 10.1);
  EXPECT_EQ(CeilToMultiple(10.10, 0.10), 10.1);
  EXPECT_EQ(CeilToMultiple(-1.25, 0.10), -1.2);
  EXPECT_EQ(CeilToMultiple(0.3, 0.1), 0.3);  // naive 0.3/0.1 is 2.9999999999999996
  EXPECT_EQ(CeilToMultiple(7, 0), 7);
  EXPECT_EQ(CeilToMultiple(7, -1), 7);
  // A price already on the ending stays. One past it moves to the next whole unit: 12.95 is above
  // 12.90 and so gives 13.90. Zero and negative prices come back as they are.
  EXPECT_EQ(CeilToEnding(12.30, 0.90), 12.90);
  EXPECT_EQ(CeilToEnding(12.90, 0.90), 12.90);
  EXPECT_EQ(CeilToEnding(12.95, 0.90), 13.90);
  EXPECT_EQ(CeilToEnding(12.00, 0.90), 12.90);
  EXPECT_EQ(CeilToEnding(12.995, 0.99), 13.99);
  EXPECT_EQ(CeilToEnding(0, 0.90), 0);
  EXPECT_EQ(CeilToEnding(-3, 0.90), -3);
}

// "10.50" is readable as written, but "R$ 10.50" needs cleaning, where the point counts as a
// thousands mark, hence 1050. The float 1.1f goes through its shortest text and gives the double
// 1.1.
TEST(Readers, ToFloat64AndFriends) {
  struct {
    Value in;
    double want;
  } cases[] = {
      {"10.50", 10.5},
      {"1.234,56", 1234.56},
      {"R$ 1.234,56", 1234.56},
      {"1,5", 1.5},
      {"R$ 10.50", 1050},
      {"abc", 0},
      {"", 0},
      {Value(), 0},
      {1.1f, 1.1},
      {true, 0},
      {42, 42},
      {"1e3", 1000},
  };
  for (const auto& c : cases) EXPECT_EQ(ToFloat64(c.in), c.want) << c.in.Printed();
  EXPECT_EQ(ToFloat64("1.1", 32), static_cast<double>(1.1f));
  EXPECT_EQ(StringToFloat("12,5"), 12.5);
  // Swapping the comma leaves "1.234.56", with two points, which cannot be read.
  EXPECT_EQ(StringToFloat("1.234,56"), 0);
  EXPECT_EQ(ToInt("12,7"), 12);
  EXPECT_EQ(ToInt(-3.9), -3);
  EXPECT_EQ(ToNumber<int32_t>("7,9"), 7);
  EXPECT_EQ(ToNumber<int32_t>(7.9), 7);
  EXPECT_EQ(ToNumber<int32_t>("x"), 0);
  EXPECT_EQ(ToNumber<double>(int64_t{3}), 3.0);
}

// A lone point followed by three digits groups thousands, so "1.234" is 1234 and "0.500" is 500,
// while "1.2345" and "12.5" have a decimal point. With both marks present, the later one is the
// decimal mark. The minus in "R$ -10,50" is neither first nor last, so it does not count.
TEST(ParseDecimal, Notations) {
  struct {
    const char* in;
    double want;
    bool ok;
  } cases[] = {
      {"1.234,56", 1234.56, true},
      {"1,234.56", 1234.56, true},
      {"12,5", 12.5, true},
      {"1,234,567", 1234567, true},
      {"1.234.567", 1234567, true},
      {"1.234", 1234, true},
      {"12.5", 12.5, true},
      {"1.2345", 1.2345, true},
      {"0.500", 500, true},
      {"(1.234,56)", -1234.56, true},
      {"10,50-", -10.5, true},
      {"R$ -10,50", 10.5, true},
      {"-7", -7, true},
      {".", 0, false},
      {"", 0, false},
      {"abc", 0, false},
      {"  42  ", 42, true},
  };
  for (const auto& c : cases) {
    auto [v, ok] = ParseDecimal(c.in);
    // The flag is checked apart from the value, because refused text also yields 0.
    EXPECT_EQ(ok, c.ok) << c.in;
    EXPECT_EQ(v, c.want) << c.in;
  }
}

// Decimal digits stay text so that the leading zero of 10.05 is kept. 0.1 + 0.2 shows its full
// shortest form.
TEST(Texts, ThousandsDecimalsAndMoney) {
  EXPECT_EQ(AddThousandToInt(1234567), "1.234.567");
  EXPECT_EQ(AddThousandToInt(-1000), "-1.000");
  EXPECT_EQ(AddThousandToInt(999), "999");
  EXPECT_EQ(AddThousandToInt(0), "0");
  EXPECT_EQ(GetDecimalPart(10.5), "5");
  EXPECT_EQ(GetDecimalPart(10.05), "05");
  EXPECT_EQ(GetDecimalPart(3), "");
  EXPECT_EQ(GetDecimalPart(0.1 + 0.2), "30000000000000004");
  EXPECT_EQ(GetFormattedFloat(1234.5), "1.234,5");
  EXPECT_EQ(GetFormattedFloat(1234), "1.234");
  EXPECT_EQ(GetFormattedFloat(-0.5), "-0,5");
  EXPECT_EQ(GetFormattedFloat(0.1 + 0.2), "0,30000000000000004");

  // Asking for 3 decimals cuts at three but pads only to two: 1.2345 gives "1,234" and 1.5 gives
  // "1,50". The minus follows the currency mark.
  struct {
    double v;
    const char* cur;
    int dec;
    const char* want;
  } money[] = {
      {1234.5, "BRL", 2, "R$ 1.234,50"},
      {1234.5, "USD", 2, "$ 1,234.50"},
      {1234.5, "BRL_NOPREFIX", 2, "1.234,50"},
      {10.999, "BRL", 2, "R$ 10,99"},
      {-0.5, "BRL", 2, "R$ -0,50"},
      {2.675, "BRL", 2, "R$ 2,67"},
      {1.2345, "BRL", 3, "R$ 1,234"},
      {1.5, "BRL", 3, "R$ 1,50"},
      {0, "BRL", 2, "R$ 0,00"},
      {1000000, "BRL", 2, "R$ 1.000.000,00"},
      {1234567.891, "USD", 2, "$ 1,234,567.89"},
  };
  for (const auto& m : money) EXPECT_EQ(FormatMoney(m.v, m.cur, m.dec), m.want) << m.v;
}

}  // namespace
}  // namespace dv::number
