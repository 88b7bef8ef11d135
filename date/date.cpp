/*
 * Computes calendar facts and converts between typed text, civil dates and protobuf timestamps.
 * Holidays come from a fixed table and from offsets to Easter, which is calculated per year; the
 * business-day search combines them with the weekend test. The day-bound and day-count functions
 * place midnights in the business zone, while typed text without an offset is read in São Paulo.
 * Unreadable text gives the zero instant, and timestamp conversion reports an error instead, so
 * callers must test in different ways.
 */
#include "date/date.h"

#include <cstdio>
#include <cstdlib>

#include "absl/time/clock.h"
#include "base/errors.h"
#include "timezone/timezone.h"

namespace dv::date {
namespace {

struct Holiday {
  int month, day;
  const char* name;
};
constexpr Holiday kFixed[] = {
    {1, 1, "Confraternização Universal"},
    {4, 21, "Tiradentes"},
    {5, 1, "Dia do Trabalho"},
    {9, 7, "Independência do Brasil"},
    {10, 12, "Nossa Senhora Aparecida"},
    {11, 2, "Finados"},
    {11, 15, "Proclamação da República"},
    {11, 20, "Dia da Consciência Negra"},
    {12, 25, "Natal"},
};
// A holiday counted in days from Easter Sunday. With Easter on 31 March 2024, -48 gives Monday 12
// February and 60 gives Thursday 30 May.
struct Movable {
  int offset;
  const char* name;
};
constexpr Movable kMovable[] = {
    {-48, "Carnaval"}, {-47, "Carnaval"}, {-2, "Sexta-feira Santa"}, {60, "Corpus Christi"}};

constexpr const char* kMonthsEn[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kMonthsPt[] = {"jan", "fev", "mar", "abr", "mai", "jun",
                                     "jul", "ago", "set", "out", "nov", "dez"};

absl::TimeZone SaoPauloOrUtc() {
  // Loaded on the first call and kept for the whole process, the UTC fallback included.
  static const absl::TimeZone z = dv::timezone::LoadZone(kSaoPaulo).value_or(absl::UTCTimeZone());
  return z;
}

constexpr int64_t kMinSeconds = -62135596800;  // 0001-01-01T00:00:00Z
constexpr int64_t kMaxSeconds = 253402300800;  // 10000-01-01T00:00:00Z

std::string TimestampText(const google::protobuf::Timestamp& ts) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "seconds:%lld nanos:%d", static_cast<long long>(ts.seconds()),
                ts.nanos());
  return buf;
}

// Empty when valid, else the reason.
std::string CheckTimestamp(const google::protobuf::Timestamp& ts) {
  if (ts.seconds() < kMinSeconds) return "timestamp (" + TimestampText(ts) + ") before 0001-01-01";
  // The upper bound is exclusive: 253402300799 is the last second accepted, with up to 999999999
  // nanos on top.
  if (ts.seconds() >= kMaxSeconds) return "timestamp (" + TimestampText(ts) + ") after 9999-12-31";
  if (ts.nanos() < 0 || ts.nanos() > 999999999)
    return "timestamp (" + TimestampText(ts) + ") has out-of-range nanos";
  return "";
}

}  // namespace

// The fixed table is searched first, so it names a date found in both. In 2000 Easter fell on 23
// April, which put Good Friday on the 21st, and the answer is "Tiradentes".
std::string NomeDoFeriadoNacional(const Time& t) {
  absl::CivilDay day = t.Day();
  for (const auto& h : kFixed) {
    if (day.month() == h.month && day.day() == h.day) return h.name;
  }
  absl::CivilDay easter = Pascoa(static_cast<int>(day.year())).Day();
  for (const auto& m : kMovable) {
    if (easter + m.offset == day) return m.name;
  }
  return "";
}

// Gregorian Easter in integer arithmetic. For 2024: a=10, b=20, c=24, d=5, e=0, f=1, g=6, h=4,
// i=6, k=0, l=5, m=0; then 4+5+114=123, so the month is 123/31=3 and the day 123%31+1=31.
Time Pascoa(int year) {
  int a = year % 19, b = year / 100, c = year % 100, d = b / 4, e = b % 4;
  int f = (b + 8) / 25, g = (b - f + 1) / 3;
  int h = (19 * a + b - d - g + 15) % 30;
  int i = c / 4, k = c % 4;
  // The 32 keeps the dividend from going negative, as h is at most 29 and k at most 3; a negative
  // remainder in C++ would spoil the date.
  int l = (32 + 2 * e + 2 * i - h - k) % 7;
  int m = (a + 11 * h + 22 * l) / 451;
  int month = (h + l - 7 * m + 114) / 31;
  int day = ((h + l - 7 * m + 114) % 31) + 1;
  return Time::FromCivil(absl::CivilSecond(year, month, day, 0, 0, 0), absl::UTCTimeZone());
}

bool IsWeekend(const Time& t) {
  absl::Weekday w = t.Weekday();
  return w == absl::Weekday::saturday || w == absl::Weekday::sunday;
}

Time FirstBusinessDay(Time t) {
  // Weekend and holiday are tested again after each step, so runs are crossed whole: from Good
  // Friday, 29 March 2024, it takes three steps to Monday 1 April. The guard bounds the search at
  // 366 steps.
  for (int guard = 0; guard < 366 && (IsWeekend(t) || !NomeDoFeriadoNacional(t).empty()); ++guard) {
    t = t.AddDate(0, 0, 1);
  }
  return t;
}

Time NowSaoPaulo() {
  auto z = dv::timezone::LoadZone(kSaoPaulo);
  return Time::Now(z ? *z : absl::FixedTimeZone(-10800));
}

Time GetDateFromTime(const Time& t, std::string_view zone_name) {
  if (zone_name.empty()) return t.In(absl::UTCTimeZone());
  auto z = dv::timezone::LoadZone(zone_name);
  return t.In(z ? *z : absl::LocalTimeZone());
}

Time GetStartOfTheDay(const Time& t) {
  // The date is taken in t's own zone and then placed in the business zone, so the result may be a
  // midnight that lies after t. Use GetStartOfTheLocalDay for the business date of the instant.
  absl::CivilDay d = t.Day();
  return Time::FromCivil(absl::CivilSecond(d), dv::timezone::BusinessZone());
}

// Marks the start of the day's last second: an instant with a fraction inside that second compares
// as later than this bound.
Time GetEndOfTheDay(const Time& t) {
  absl::CivilDay d = t.Day();
  return Time::FromCivil(absl::CivilSecond(d.year(), d.month(), d.day(), 23, 59, 59),
                         dv::timezone::BusinessZone());
}

Time GetStartOfTheLocalDay(const Time& t) {
  return GetStartOfTheDay(t.In(dv::timezone::BusinessZone()));
}

Time FirstDayOfMonth(const Time& t) {
  absl::CivilSecond c = t.Civil();
  return Time::FromCivil(absl::CivilSecond(c.year(), c.month(), 1, 0, 0, 0), t.zone());
}

Time LastDayOfMonth(const Time& t) {
  // Starting from day 1 avoids adding a month to a day the next month lacks. February 2024 goes 1
  // February, 1 March, then 29 February 23:59:59.
  return FirstDayOfMonth(t).AddDate(0, 1, 0).Add(-absl::Seconds(1));
}

std::string GetMonthName(const Time& t, std::string_view language) {
  int m = t.Civil().month();
  return language == "pt-BR" ? kMonthsPt[m - 1] : kMonthsEn[m - 1];
}

std::string GetTempo(absl::Duration d) {
  // The sign is dropped before rounding, so -3h and 3h read the same. Rounding comes before the
  // split into days, which lets it carry: 23h59m30s becomes 1440 minutes, shown as "1 dia".
  if (d < absl::ZeroDuration()) d = -d;
  // Nearest whole minute, a half minute rounding up.
  int64_t minutes = absl::ToInt64Minutes(d + absl::Seconds(30));
  int64_t days = minutes / (24 * 60);
  int64_t hours = (minutes / 60) % 24;
  int64_t mins = minutes % 60;
  char buf[64];
  if (days == 0) {
    std::snprintf(buf, sizeof buf, "%02lldh%02lldm", static_cast<long long>(hours),
                  static_cast<long long>(mins));
    return buf;
  }
  std::string day_text = days == 1 ? "1 dia" : std::to_string(days) + " dias";
  if (hours == 0 && mins == 0) return day_text;
  std::snprintf(buf, sizeof buf, "%s, %02lldh%02lldm", day_text.c_str(),
                static_cast<long long>(hours), static_cast<long long>(mins));
  return buf;
}

Time FromString(std::string_view text) {
  // Cuts a trailing clock reading such as " m=+0.000123", for which the forms below have no place.
  size_t mono = text.find(" m=");
  if (mono != std::string_view::npos) text = text.substr(0, mono);
  const absl::TimeZone sp = SaoPauloOrUtc();
  static const char* const kForms[] = {
      "%Y-%m-%d %H:%M:%S %p %a",
      "%Y-%m-%d",
      "%Y-%m-%dT%H:%M:%S%Z",
      "%Y-%m-%dT%H:%M:%S",
      "%Y-%m-%d %H:%M:%S",
      "%Y-%m-%d %H:%M",
      "%d/%m/%Y %H:%M:%S",
      "%d/%m/%Y %H:%M",
      "%d/%m/%Y",
      "%d.%m.%Y",
      "%e/%n/%Y",
      "%d/%m/%y",
  };
  // The first form that parses decides, so the order of the list is part of the behaviour.
  for (const char* form : kForms) {
    auto p = dv::types::ParseForm(text, form);
    if (!p) continue;
    absl::Time instant = dv::types::ToInstant(*p, sp);
    // An offset that São Paulo had at that instant gives the named zone, whose rules then apply to
    // later date arithmetic. Another offset, such as +01:00, is kept as a fixed zone so the text's
    // own clock time survives.
    if (!p->has_offset || sp.At(instant).offset == p->offset_seconds) return Time(instant, sp);
    return Time(instant, absl::FixedTimeZone(p->offset_seconds));
  }
  return Time();
}

bool IsDateOnly(std::string_view text) {
  if (text.empty()) return false;
  // The dotted form is not in this list, so "05.03.2024" is not date-only here and IsDateTime
  // accepts it.
  for (const char* form : {"%Y-%m-%d", "%d/%m/%Y", "%e/%n/%Y", "%d/%m/%y"}) {
    if (dv::types::ParseForm(text, form)) return true;
  }
  return false;
}

bool IsDateTime(std::string_view text) {
  if (text.empty()) return false;
  return !FromString(text).IsZero() && !IsDateOnly(text);
}

int64_t GetDaysBetweenDates(const Time& from, const Time& to) {
  const absl::TimeZone& z = dv::timezone::BusinessZone();
  // Both instants drop to the midnight of their business date first, so 23:59 to 00:01 of the next
  // day counts as one day, not zero.
  absl::Time a = absl::FromCivil(absl::CivilDay(absl::ToCivilDay(from.instant(), z)), z);
  absl::Time b = absl::FromCivil(absl::CivilDay(absl::ToCivilDay(to.instant(), z)), z);
  int64_t hours = static_cast<int64_t>(absl::ToDoubleHours(b - a));
  return hours / 24;
}

absl::StatusOr<Time> TimestampToTime(const google::protobuf::Timestamp* ts,
                                     std::string_view zone_name) {
  if (!ts) return Time();
  // The range is checked before the zone is loaded, so a bad timestamp with an unknown zone
  // reports the timestamp.
  std::string why = CheckTimestamp(*ts);
  if (!why.empty()) return dv::Errorf("erro ao converter o timestamp protobuf: %s", why);
  absl::Time t = absl::FromUnixSeconds(ts->seconds()) + absl::Nanoseconds(ts->nanos());
  if (zone_name.empty()) return Time(t, absl::UTCTimeZone());
  auto z = dv::timezone::LoadZone(zone_name);
  if (!z)
    return dv::Errorf("erro ao carregar o fuso horário: unknown time zone %s",
                      std::string(zone_name));
  return Time(t, *z);
}

std::optional<google::protobuf::Timestamp> TimeToTimestamp(const Time& t,
                                                           std::string_view zone_name) {
  // The zone decides only between a value and nullopt; seconds and nanos come from the instant
  // alone.
  if (!dv::timezone::LoadZone(zone_name.empty() ? kSaoPaulo : zone_name)) return std::nullopt;
  google::protobuf::Timestamp ts;
  absl::Duration since = t.instant() - absl::UnixEpoch();
  // Floor rounds toward minus infinity, which keeps nanos non-negative before 1970: -0.75 s
  // becomes seconds -1 and nanos 250000000.
  absl::Duration whole = absl::Floor(since, absl::Seconds(1));
  ts.set_seconds(absl::ToInt64Seconds(whole));
  ts.set_nanos(static_cast<int32_t>(absl::ToInt64Nanoseconds(since - whole)));
  return ts;
}

bool IsValidTimestamp(const google::protobuf::Timestamp* ts) {
  if (!ts) return false;
  if (!CheckTimestamp(*ts).empty()) return false;
  // The first instant of year 1 is refused here although it is in range and TimestampToTime
  // converts it.
  return !(ts->seconds() == kMinSeconds && ts->nanos() == 0);
}

}  // namespace dv::date
