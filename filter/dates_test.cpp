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

// The presets' periods as of two moments at the shop: a Wednesday afternoon,
// and a Sunday just after midnight there (still Saturday in UTC).
TEST(Dates, RelativePeriodsOfThePresets) {
  struct Caso {
    std::string agora, periodo;
    std::string primeiro, ultimo;  // primeiro "-": none; ultimo "": no period
  } casos[] = {
      {"2024-02-14T15:00:00-03:00", "today", "2024-02-14", "2024-02-14"},
      {"2024-02-14T15:00:00-03:00", "overdue", "-", "2024-02-13"},
      {"2024-02-14T15:00:00-03:00", "thisweek", "2024-02-11", "2024-02-17"},
      {"2024-02-14T15:00:00-03:00", "currentmonth", "2024-02-01", "2024-02-29"},
      {"2024-02-14T15:00:00-03:00", "next7days", "2024-02-14", "2024-02-20"},
      {"2024-02-14T15:00:00-03:00", "next30days", "2024-02-14", "2024-03-14"},
      {"2024-03-03T00:30:00-03:00", "today", "2024-03-03", "2024-03-03"},
      {"2024-03-03T00:30:00-03:00", "thisweek", "2024-03-03", "2024-03-09"},
      {"2024-03-03T00:30:00-03:00", "overdue", "-", "2024-03-02"},
      {"2024-03-03T00:30:00-03:00", "currentmonth", "2024-03-01", "2024-03-31"},
      {"2024-03-03T00:30:00-03:00", "lastweek", "", ""},
      {"2024-03-03T00:30:00-03:00", "2024-03-01", "", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.agora + " " + c.periodo);
    absl::Time agora;
    std::string erro;
    ASSERT_TRUE(absl::ParseTime(absl::RFC3339_full, c.agora, &agora, &erro)) << erro;
    auto p = PeriodoRelativo(c.periodo, agora);
    ASSERT_EQ(p.has_value(), !c.ultimo.empty());
    if (!p) continue;
    EXPECT_EQ(p->primeiro ? absl::FormatCivilTime(*p->primeiro) : "-", c.primeiro);
    EXPECT_EQ(absl::FormatCivilTime(p->ultimo), c.ultimo);
  }
}

}  // namespace
}  // namespace dv::filter::dates
