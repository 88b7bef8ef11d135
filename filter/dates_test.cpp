#include "filter/dates.h"

#include <gtest/gtest.h>

namespace dv::filter::dates {
namespace {

std::string Utc(absl::Time t) {
  return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, absl::UTCTimeZone());
}

TEST(Dates, FromStringForms) {
  struct Case {
    std::string in;
    std::string utc;  // empty: unreadable
    bool date_only;
  } cases[] = {
      {"05/03/2024", "2024-03-05T03:00:00Z", true},
      {"5/3/2024", "2024-03-05T03:00:00Z", true},
      {"05/03/24", "2024-03-05T03:00:00Z", true},
      {"05/03/70", "1970-03-05T03:00:00Z", true},
      {"2024-03-05", "2024-03-05T03:00:00Z", true},
      {"2024-03-05T10:00:00Z", "2024-03-05T10:00:00Z", false},
      {"2024-03-05T10:00:00.5-03:00", "2024-03-05T13:00:00Z", false},
      {"2024-03-05 14:30", "2024-03-05T17:30:00Z", false},
      {"05.03.2024", "2024-03-05T03:00:00Z", false},
      {"texto", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    auto z = FromString(c.in);
    EXPECT_EQ(z.has_value(), !c.utc.empty()) << c.in;
    if (z) {
      EXPECT_EQ(Utc(z->time), c.utc) << c.in;
    }
    EXPECT_EQ(IsDateOnly(c.in), c.date_only) << c.in;
    EXPECT_EQ(IsDateTime(c.in), !c.utc.empty() && !c.date_only) << c.in;
  }
}

TEST(Dates, DayBoundsInBusinessZone) {
  auto z = FromString("2024-03-05T00:00:00Z");
  ASSERT_TRUE(z);
  EXPECT_EQ(Utc(StartOfDay(*z)), "2024-03-05T03:00:00Z");
  EXPECT_EQ(Utc(EndOfDay(*z)), "2024-03-06T02:59:59Z");
}

}  // namespace
}  // namespace dv::filter::dates
