/*
 * Exercises the JSON and XML forms of a date-time, the form reader behind them and calendar
 * arithmetic. Equality between two values compares instants only, so tests that care about the
 * zone check the printed text or the offset separately.
 */
#include "types/time.h"

#include <gtest/gtest.h>

namespace dv::types {
namespace {

Time Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return Time::FromCivil(absl::CivilSecond(y, mo, d, h, mi, s), absl::UTCTimeZone());
}

TEST(TimeJson, ZeroIsNullAndNullLeavesValue) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(*zero.MarshalJSON(), "null");

  Time t = Utc(2024, 3, 5, 14, 30);
  ASSERT_TRUE(t.UnmarshalJSON("null").ok());
  EXPECT_EQ(t, Utc(2024, 3, 5, 14, 30));
}

TEST(TimeJson, MarshalKeepsZoneAndTrimsFraction) {
  // 14:30 UTC shown three hours behind must print as 11:30, with the half second trimmed to ".5".
  Time t(Utc(2024, 3, 5, 14, 30).instant() + absl::Milliseconds(500),
         absl::FixedTimeZone(-3 * 3600));
  EXPECT_EQ(*t.MarshalJSON(), "\"2024-03-05T11:30:00.5-03:00\"");
  EXPECT_EQ(*Utc(2024, 3, 5, 14, 30).MarshalJSON(), "\"2024-03-05T14:30:00Z\"");
  // Five-digit years have no place in the JSON form, so this must fail rather than print.
  Time far = Utc(10000, 1, 1);
  EXPECT_FALSE(far.MarshalJSON().ok());
}

TEST(TimeJson, UnmarshalForms) {
  struct Case {
    std::string raw;
    bool ok;
    Time want;
  } cases[] = {
      {"\"2024-03-05 14:30:00\"", true, Utc(2024, 3, 5, 14, 30)},
      {"\"2024-03-05 14:30:00.25\"", true,
       Time(Utc(2024, 3, 5, 14, 30).instant() + absl::Milliseconds(250))},
      {"\"2024-03-05T14:30:00-03:00\"", true, Utc(2024, 3, 5, 17, 30)},
      {"\"2024-03-05T14:30:00Z\"", true, Utc(2024, 3, 5, 14, 30)},
      {"\"2024-03-05\"", false, Time()},
      {"\"05/03/2024\"", false, Time()},
      {"20240305", false, Time()},
  };
  for (const auto& c : cases) {
    // Starting from a non-zero value shows that a failed read really resets it; a default start
    // would hide that.
    Time t = Utc(2000, 1, 1);
    absl::Status st = t.UnmarshalJSON(c.raw);
    EXPECT_EQ(st.ok(), c.ok) << c.raw;
    EXPECT_EQ(t, c.want) << c.raw;
  }
  Time t;
  ASSERT_TRUE(t.UnmarshalJSON("\"2024-03-05T14:30:00-03:00\"").ok());
  EXPECT_EQ(t.OffsetSeconds(), -3 * 3600);  // the text's offset is kept
}

TEST(TimeXml, Forms) {
  Time t = Utc(2000, 1, 1);
  ASSERT_TRUE(t.UnmarshalXML("2024-03-05").ok());
  EXPECT_EQ(t, Utc(2024, 3, 5));
  ASSERT_TRUE(t.UnmarshalXML("2024-03-05T10:00:00-03:00").ok());
  // 10:00 at -03:00 is 13:00 UTC.
  EXPECT_EQ(t, Utc(2024, 3, 5, 13));
  EXPECT_FALSE(t.UnmarshalXML("05/03/2024").ok());
  // The failed read must also wipe the date left by the call before it.
  EXPECT_TRUE(t.IsZero());
}

TEST(ParseForm, RangesAndDirectives) {
  EXPECT_TRUE(ParseForm("2024-02-29", "%Y-%m-%d"));
  EXPECT_FALSE(ParseForm("2023-02-29", "%Y-%m-%d"));
  EXPECT_FALSE(ParseForm("2024-13-01", "%Y-%m-%d"));
  // Neither hour 24 nor second 60 is accepted, so midnight at day's end and leap seconds are
  // refused.
  EXPECT_FALSE(ParseForm("2024-01-01 24:00:00", "%Y-%m-%d %H:%M:%S"));
  EXPECT_FALSE(ParseForm("2024-01-01 10:00:60", "%Y-%m-%d %H:%M:%S"));
  auto p = ParseForm("5/3/2024 9:07:01,5", "%e/%n/%Y %H:%M:%S");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->civil, absl::CivilSecond(2024, 3, 5, 9, 7, 1));
  EXPECT_EQ(p->fraction, absl::Milliseconds(500));
  auto y = ParseForm("05/03/70", "%d/%m/%y");
  ASSERT_TRUE(y);
  EXPECT_EQ(y->civil.year(), 1970);
  // 68 is the last two-digit year read as 20xx.
  EXPECT_EQ(ParseForm("05/03/68", "%d/%m/%y")->civil.year(), 2068);
  auto z = ParseForm("20240305T101500-0300", "%Y%m%dT%k%M%s%z");
  ASSERT_TRUE(z);
  EXPECT_EQ(z->offset_seconds, -3 * 3600);
  // %3 refuses two digits, where %S would have accepted them.
  EXPECT_FALSE(ParseForm("2024-03-05T10:15:00.12", "%Y-%m-%dT%k:%M:%s%3"));
  EXPECT_TRUE(ParseForm("2024-03-05T10:15:00.123", "%Y-%m-%dT%k:%M:%s%3"));
}

TEST(TimeCalendar, AddDateNormalises) {
  Time t = Utc(2024, 1, 31, 10);
  // One month on from 31 January is 31 February; 2024 has 29 days there, so two days carry over to
  // 2 March.
  EXPECT_EQ(t.AddDate(0, 1, 0), Utc(2024, 3, 2, 10));
  EXPECT_EQ(t.AddDate(0, 0, 1), Utc(2024, 2, 1, 10));
}

}  // namespace
}  // namespace dv::types
