/*
 * Checks the date functions against known calendar days, mostly through tables of input and
 * expected result. Small helpers build times in UTC, the business zone or São Paulo, so a case
 * shows which zone its date is read in. Several cases sit on purpose where two zones disagree
 * about the date or where a rounding or validity rule changes its answer. The zone database must
 * be present, since the expected values name real zones.
 */
#include "date/date.h"

#include <gtest/gtest.h>

#include "absl/strings/match.h"
#include "timezone/timezone.h"

namespace dv::date {
namespace {

Time Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return Time::FromCivil(absl::CivilSecond(y, mo, d, h, mi, s), absl::UTCTimeZone());
}
Time Biz(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return Time::FromCivil(absl::CivilSecond(y, mo, d, h, mi, s), dv::timezone::BusinessZone());
}
// Dereferences without a check, so the tests that use it need this zone to load.
absl::TimeZone SaoPaulo() { return *dv::timezone::LoadZone("America/Sao_Paulo"); }

TEST(Holidays, FixedAndMovable) {
  EXPECT_EQ(Pascoa(2024), Utc(2024, 3, 31));
  EXPECT_EQ(Pascoa(2025), Utc(2025, 4, 20));
  struct {
    Time t;
    const char* name;
  } cases[] = {
      {Utc(2024, 2, 12), "Carnaval"},
      {Utc(2024, 2, 13), "Carnaval"},
      {Utc(2024, 3, 29), "Sexta-feira Santa"},
      {Utc(2024, 5, 30), "Corpus Christi"},
      {Utc(2024, 11, 20), "Dia da Consciência Negra"},
      {Utc(2025, 1, 1, 23, 59), "Confraternização Universal"},
      {Utc(2024, 12, 25), "Natal"},
      {Utc(2024, 3, 28), ""},
      {Utc(2024, 7, 15), ""},
  };
  // The streamed text names the failing row, as the loop would otherwise report the same line for
  // each.
  for (const auto& c : cases) EXPECT_EQ(NomeDoFeriadoNacional(c.t), c.name) << c.t.RFC3339();
  // The calendar date is read in the value's own zone.
  Time late =
      Time(Utc(2024, 12, 26, 1).instant(), dv::timezone::BusinessZone());  // 25th, 22:00 -03
  // The instant is 01:00 on the 26th in UTC, which is no holiday; reading the date in UTC would
  // give an empty name.
  EXPECT_EQ(NomeDoFeriadoNacional(late), "Natal");
}

TEST(FirstBusinessDay, SkipsWeekendsAndHolidays) {
  // Good Friday is followed by a weekend, so a holiday and two weekend days are skipped in one
  // call, and 10:00 is kept.
  EXPECT_EQ(FirstBusinessDay(Utc(2024, 3, 29, 10)), Utc(2024, 4, 1, 10));
  EXPECT_EQ(FirstBusinessDay(Utc(2024, 12, 28)), Utc(2024, 12, 30));
  // A day that already qualifies comes back unchanged; 31 December 2024 is a Tuesday and not in
  // the holiday tables.
  EXPECT_EQ(FirstBusinessDay(Utc(2024, 12, 31)), Utc(2024, 12, 31));
  EXPECT_TRUE(IsWeekend(Utc(2024, 12, 28)));
  EXPECT_FALSE(IsWeekend(Utc(2024, 12, 27)));
}

TEST(DayBounds, BusinessZone) {
  Time t = Utc(2024, 3, 5, 1, 30);                  // still the 4th in Fortaleza
  EXPECT_EQ(GetStartOfTheDay(t), Biz(2024, 3, 5));  // date read in UTC
  EXPECT_EQ(GetEndOfTheDay(t), Biz(2024, 3, 5, 23, 59, 59));
  // Pins the bound to a whole second, with no fraction such as .999999999.
  EXPECT_EQ(GetEndOfTheDay(t).SubSecond(), absl::ZeroDuration());
  // Same instant, other answer: converted to the business zone first, 01:30 UTC on the 5th is
  // 22:30 on the 4th.
  EXPECT_EQ(GetStartOfTheLocalDay(t), Biz(2024, 3, 4));
  EXPECT_EQ(GetStartOfTheDay(t).zone().name(), "America/Fortaleza");
}

TEST(Months, FirstLastAndNames) {
  // First, middle and last day of a leap February must lead to the same two bounds.
  for (int d : {1, 15, 29}) {
    Time t = Time::FromCivil(absl::CivilSecond(2024, 2, d, 12, 0, 0), SaoPaulo());
    EXPECT_EQ(LastDayOfMonth(t),
              Time::FromCivil(absl::CivilSecond(2024, 2, 29, 23, 59, 59), SaoPaulo()));
    EXPECT_EQ(FirstDayOfMonth(t),
              Time::FromCivil(absl::CivilSecond(2024, 2, 1, 0, 0, 0), SaoPaulo()));
  }
  EXPECT_EQ(GetMonthName(Utc(2024, 3, 1), "pt-BR"), "mar");
  EXPECT_EQ(GetMonthName(Utc(2024, 8, 1), "pt-BR"), "ago");
  EXPECT_EQ(GetMonthName(Utc(2024, 8, 1), "en"), "Aug");
}

TEST(GetTempo, Table) {
  struct {
    absl::Duration d;
    const char* want;
  } cases[] = {
      {absl::ZeroDuration(), "00h00m"},
      {absl::Seconds(90), "00h02m"},
      {absl::Minutes(59) + absl::Seconds(29), "00h59m"},
      {absl::Hours(26), "1 dia, 02h00m"},
      {absl::Hours(48), "2 dias"},
      {-absl::Hours(3), "03h00m"},
      {absl::Hours(3) + absl::Minutes(5), "03h05m"},
  };
  // The 90 s row shows the half minute rounding up: 90+30=120 s, two minutes. With 59m29s the sum
  // stays below 60 minutes, so nothing carries.
  for (const auto& c : cases) EXPECT_EQ(GetTempo(c.d), c.want);
}

TEST(GetDaysBetweenDates, BusinessDates) {
  // Two minutes apart yet one day, because dates are counted and not elapsed hours.
  EXPECT_EQ(GetDaysBetweenDates(Biz(2024, 3, 1, 23, 59), Biz(2024, 3, 2, 0, 1)), 1);
  EXPECT_EQ(GetDaysBetweenDates(Biz(2024, 3, 2, 0, 1), Biz(2024, 3, 2, 23, 0)), 0);
  // Going back from 1 March crosses 29 February in 2024, hence -2 and not -1.
  EXPECT_EQ(GetDaysBetweenDates(Biz(2024, 3, 1), Biz(2024, 2, 28)), -2);
  EXPECT_EQ(GetDaysBetweenDates(Biz(2024, 1, 1), Biz(2025, 1, 1)), 366);
}

TEST(FromString, Forms) {
  absl::TimeZone sp = SaoPaulo();
  auto SP = [&](int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return Time::FromCivil(absl::CivilSecond(y, mo, d, h, mi, s), sp);
  };
  struct {
    const char* text;
    Time want;
  } cases[] = {
      {"05/03/2024", SP(2024, 3, 5)},
      {"5/3/2024", SP(2024, 3, 5)},
      {"05/03/24", SP(2024, 3, 5)},
      {"05/03/70", SP(1970, 3, 5)},
      {"05.03.2024", SP(2024, 3, 5)},
      {"2024-03-05", SP(2024, 3, 5)},
      {"2024-03-05 14:30", SP(2024, 3, 5, 14, 30)},
      {"2024-03-05 14:30:15", SP(2024, 3, 5, 14, 30, 15)},
      {"2024-03-05T14:30:15", SP(2024, 3, 5, 14, 30, 15)},
      {"05/03/2024 14:30", SP(2024, 3, 5, 14, 30)},
      {"05/03/2024 14:30:15", SP(2024, 3, 5, 14, 30, 15)},
      {"2024-03-05T10:00:00Z", Utc(2024, 3, 5, 10)},
      {"2024-03-05 10:00:00 -0300 -03", SP(2024, 3, 5, 10)},
      {"2024-03-05 10:00:00.5 -0300 -03 m=+0.000123",
       Time(SP(2024, 3, 5, 10).instant() + absl::Milliseconds(500))},
      {"1990-01-15 12:00",
       Time::FromCivil(absl::CivilSecond(1990, 1, 15, 12, 0, 0), sp)},  // summer time then
      {"amanhã", Time()},
      {"31/02/2024", Time()},
  };
  // Time() in the table is the expected answer for text no form accepts, including 31 February,
  // which must not roll over into March.
  for (const auto& c : cases) EXPECT_EQ(FromString(c.text), c.want) << c.text;
  // Summer time was in force in January 1990, so the offset must come from the date read and not
  // from today's -3 hours.
  EXPECT_EQ(FromString("1990-01-15 12:00").OffsetSeconds(), -2 * 3600);
  // -03:00 matches São Paulo on that date, so the named zone replaces the fixed offset; +01:00
  // below does not and stays fixed.
  EXPECT_EQ(FromString("2024-03-05T10:00:00-03:00").zone().name(), "America/Sao_Paulo");
  EXPECT_EQ(FromString("2024-03-05T10:00:00+01:00").OffsetSeconds(), 3600);
  EXPECT_TRUE(FromString("2024-03-05T10:00:00Z").OffsetSeconds() == 0);
}

TEST(DateForms, OnlyAndTime) {
  EXPECT_TRUE(IsDateOnly("2024-03-05"));
  EXPECT_TRUE(IsDateOnly("5/3/2024"));
  EXPECT_FALSE(IsDateOnly("05.03.2024"));
  EXPECT_FALSE(IsDateOnly(""));
  EXPECT_FALSE(IsDateTime("2024-03-05"));
  // The dotted date counts as a date with time, since the date-only list leaves that form out.
  EXPECT_TRUE(IsDateTime("05.03.2024"));
  EXPECT_TRUE(IsDateTime("2024-03-05 10:00"));
  EXPECT_FALSE(IsDateTime("x"));
  EXPECT_FALSE(IsDateTime(""));
}

TEST(Timestamps, Conversions) {
  google::protobuf::Timestamp ts;
  ts.set_seconds(1709647200);  // 2024-03-05T14:00:00Z
  ts.set_nanos(5);
  auto t = TimestampToTime(&ts, "");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->zone().name(), "UTC");
  EXPECT_EQ(t->instant(), absl::FromUnixSeconds(1709647200) + absl::Nanoseconds(5));
  auto f = TimestampToTime(&ts, "America/Fortaleza");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->Civil().hour(), 11);
  EXPECT_EQ(TimestampToTime(&ts, "Nowhere/Atlantis").status().message(),
            "erro ao carregar o fuso horário: unknown time zone Nowhere/Atlantis");
  // A null pointer is a successful conversion to the zero instant, not an error.
  auto null = TimestampToTime(nullptr, "UTC");
  ASSERT_TRUE(null.ok());
  EXPECT_TRUE(null->IsZero());
  google::protobuf::Timestamp bad;
  bad.set_nanos(-1);
  EXPECT_TRUE(absl::StartsWith(TimestampToTime(&bad, "").status().message(),
                               "erro ao converter o timestamp protobuf: "));

  auto back = TimeToTimestamp(*t, "");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->seconds(), 1709647200);
  EXPECT_EQ(back->nanos(), 5);
  EXPECT_FALSE(TimeToTimestamp(*t, "Nowhere/Atlantis"));
  // A quarter second after -1 s is -0.75 s. Truncating toward zero would give seconds 0 and
  // negative nanos.
  auto before = TimeToTimestamp(Time(absl::FromUnixSeconds(-1) + absl::Milliseconds(250)), "UTC");
  EXPECT_EQ(before->seconds(), -1);
  EXPECT_EQ(before->nanos(), 250000000);

  google::protobuf::Timestamp epoch;
  // An unset message is 1970-01-01 and valid; the value refused as zero is the first second of
  // year 1, tested next.
  EXPECT_TRUE(IsValidTimestamp(&epoch));
  google::protobuf::Timestamp zero;
  zero.set_seconds(-62135596800);
  EXPECT_FALSE(IsValidTimestamp(&zero));
  EXPECT_FALSE(IsValidTimestamp(&bad));
  EXPECT_FALSE(IsValidTimestamp(nullptr));
}

TEST(Zones, NowAndConversions) {
  Time now = NowSaoPaulo();
  EXPECT_EQ(now.zone().name(), "America/Sao_Paulo");
  Time t = Utc(2024, 3, 5, 14);
  EXPECT_EQ(GetDateFromTime(t, "America/Fortaleza").Civil().hour(), 11);
  EXPECT_EQ(GetDateFromTime(t, "").zone().name(), "UTC");
  // The zone used for an unknown name depends on the machine, so the test compares the instant
  // alone.
  EXPECT_EQ(GetDateFromTime(t, "Nowhere/Atlantis").instant(), t.instant());
}

}  // namespace
}  // namespace dv::date
