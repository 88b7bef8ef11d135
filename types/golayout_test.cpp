/*
 * Checks layout-driven date printing against a table of layouts and expected texts, then the
 * default printed form.
 */
#include "types/golayout.h"

#include "gtest/gtest.h"

namespace dv::types {
namespace {

TEST(FormatLayoutTest, ReferenceMomentLayouts) {
  absl::TimeZone sp;
  ASSERT_TRUE(absl::LoadTimeZone("America/Sao_Paulo", &sp));
  // The fraction .12045 tells the layouts apart: .000 keeps three digits as .120, while .999 drops
  // the trailing zero and gives .12.
  Time t =
      Time::FromCivil(absl::CivilSecond(2025, 5, 5, 9, 8, 7), sp, absl::Nanoseconds(120450000));
  // The last day of a leap year gives day 366, and the whole second makes .999 vanish together
  // with its point.
  Time pm = Time::FromCivil(absl::CivilSecond(2024, 12, 31, 23, 0, 0), absl::UTCTimeZone());
  struct Case {
    const Time* t;
    const char* layout;
    const char* want;
  } cases[] = {
      {&t, "02/01/2006 15:04:05", "05/05/2025 09:08:07"},
      {&t, "02/01/2006", "05/05/2025"},
      {&t, "2006-01-02T15:04:05-07:00", "2025-05-05T09:08:07-03:00"},
      {&t, "2006-01-02T15:04:05Z07:00", "2025-05-05T09:08:07-03:00"},
      {&pm, "2006-01-02T15:04:05Z07:00", "2024-12-31T23:00:00Z"},
      {&t, "Mon Jan _2 3:4:5 PM MST 06", "Mon May  5 9:8:7 AM -03 25"},
      {&pm, "Monday, January 2 03pm -0700 002 __2", "Tuesday, December 31 11pm +0000 366 366"},
      {&t, "15:04:05.000 .999 ,00 .999999999", "09:08:07.120 .12 ,12 .12045"},
      {&pm, "05.999|05.000", "00|00.000"},
      {&t, "Janeiro 1 _2006 Mondays", "Janeiro 5 _2025 Mondays"},
      {&t, "sem campos", "sem campos"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatLayout(*c.t, c.layout), c.want) << c.layout;
  EXPECT_EQ(DefaultText(t), "2025-05-05 09:08:07.12045 -0300 -03");
  // A default value must print as year 1 in UTC, with no fraction.
  EXPECT_EQ(DefaultText(Time()), "0001-01-01 00:00:00 +0000 UTC");
}

}  // namespace
}  // namespace dv::types
