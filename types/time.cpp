/*
 * Builds, shifts, prints and reads date-times held as an instant plus the zone it is shown in.
 * Text comes in through ParseForm, which walks a form and the text side by side with small digit
 * and offset readers and fills a Parsed; ToInstant turns that into an instant, and the JSON and
 * XML readers build on both. Output goes the other way: wall-clock fields in the zone, then the
 * fraction, then the offset. The small readers share one cursor, pos, which moves past what they
 * accept.
 */
#include "types/time.h"

#include <cctype>
#include <cstdio>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "base/errors.h"
#include "base/strings.h"

namespace dv::types {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly n digits at pos.
bool Fixed(std::string_view s, size_t& pos, int n, int* out) {
  // The cursor and the result change only once all n digits have passed, so a failed read leaves
  // both as they were.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (int i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (!IsDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  *out = v;
  return true;
}

// Reads one or two digits at pos.
bool OneOrTwo(std::string_view s, size_t& pos, int* out) {
  if (pos >= s.size() || !IsDigit(s[pos])) return false;
  int v = s[pos++] - '0';
  if (pos < s.size() && IsDigit(s[pos])) v = v * 10 + (s[pos++] - '0');
  *out = v;
  return true;
}

// Reads the digits after the separator as nanoseconds. Digits past the ninth are consumed but cut
// off, not rounded. A non-zero exact demands that many digits, and on failure the cursor goes back
// to the start.
bool Fraction(std::string_view s, size_t& pos, absl::Duration* out, int exact = 0) {
  size_t start = pos;
  int64_t nanos = 0;
  int digits = 0;
  while (pos < s.size() && IsDigit(s[pos])) {
    if (digits < 9) nanos = nanos * 10 + (s[pos] - '0');
    ++digits;
    ++pos;
  }
  if (digits == 0 || (exact && digits != exact)) {
    pos = start;
    return false;
  }
  // Scales short fractions up to nine digits: "25" becomes 25 and then, after seven more factors
  // of ten, 250000000 ns.
  for (int i = digits; i < 9; ++i) nanos *= 10;
  *out = absl::Nanoseconds(nanos);
  return true;
}

// Offsets: colon ':' for ±hh:mm, 'c' for ±hhmm, 'h' for ±hh. allow_z admits "Z".
bool Offset(std::string_view s, size_t& pos, char kind, bool allow_z, Parsed* p) {
  if (pos >= s.size()) return false;
  if (s[pos] == 'Z') {
    if (!allow_z) return false;
    ++pos;
    p->has_offset = true;
    p->offset_seconds = 0;
    return true;
  }
  if (s[pos] != '+' && s[pos] != '-') return false;
  int sign = s[pos] == '-' ? -1 : 1;
  ++pos;
  int hh = 0, mm = 0;
  if (!Fixed(s, pos, 2, &hh)) return false;
  if (kind == ':') {
    if (pos >= s.size() || s[pos] != ':') return false;
    ++pos;
    if (!Fixed(s, pos, 2, &mm)) return false;
  } else if (kind == 'c') {
    if (!Fixed(s, pos, 2, &mm)) return false;
  }
  if (hh > 23 || mm > 59) return false;
  p->has_offset = true;
  // The sign covers hours and minutes together: -03:30 gives -(10800 + 1800) = -12600.
  p->offset_seconds = sign * (hh * 3600 + mm * 60);
  return true;
}

// The month must already be in 1..12, since it indexes the table directly.
int DaysIn(int64_t year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2) {
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
  }
  return kDays[month - 1];
}

// The sign is taken before the offset is made positive, because the hour alone could not carry it:
// -1800 gives "-00:30". Seconds below a full minute are not printed.
std::string OffsetText(int offset, bool z_for_utc) {
  if (offset == 0 && z_for_utc) return "Z";
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, offset / 3600, (offset / 60) % 60);
  return buf;
}

}  // namespace

absl::Time ZeroInstant() {
  static const absl::Time zero =
      absl::FromCivil(absl::CivilSecond(1, 1, 1, 0, 0, 0), absl::UTCTimeZone());
  return zero;
}

Time::Time() : instant_(ZeroInstant()), zone_(absl::UTCTimeZone()) {}
Time::Time(absl::Time instant, absl::TimeZone zone) : instant_(instant), zone_(zone) {}

Time Time::Now(absl::TimeZone zone) { return Time(absl::Now(), zone); }

// When the zone's clock repeats a wall time, absl picks the earlier offset; when it skips one,
// absl returns the moment of the change.
Time Time::FromCivil(absl::CivilSecond civil, absl::TimeZone zone, absl::Duration fraction) {
  return Time(absl::FromCivil(civil, zone) + fraction, zone);
}

bool Time::IsZero() const { return instant_ == ZeroInstant(); }

// Flooring rounds toward the past, so the result stays in [0, 1 s) even before 1970: a quarter
// second before the epoch floors to -1 s and gives 0.75 s.
absl::Duration Time::SubSecond() const {
  absl::Duration since = instant_ - absl::UnixEpoch();
  absl::Duration rem = since - absl::Floor(since, absl::Seconds(1));
  return rem;
}

int Time::OffsetSeconds() const { return zone_.At(instant_).offset; }

// The sums go to CivilSecond unchecked, and it carries any overflow into the next larger field.
// Civil fields hold whole seconds only, so the fraction is added back at the end.
Time Time::AddDate(int years, int months, int days) const {
  absl::CivilSecond c = Civil();
  absl::CivilSecond n(c.year() + years, c.month() + months, c.day() + days, c.hour(), c.minute(),
                      c.second());
  return Time(absl::FromCivil(n, zone_) + SubSecond(), zone_);
}

std::string Time::Format(std::string_view absl_format) const {
  return absl::FormatTime(ToAbsl(absl_format), instant_, zone_);
}

std::string Time::RFC3339() const {
  absl::CivilSecond c = Civil();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d",
                static_cast<long long>(c.year()), c.month(), c.day(), c.hour(), c.minute(),
                c.second());
  return absl::StrCat(buf, OffsetText(OffsetSeconds(), true));
}

std::string Time::RFC3339Nano() const {
  absl::CivilSecond c = Civil();
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d",
                static_cast<long long>(c.year()), c.month(), c.day(), c.hour(), c.minute(),
                c.second());
  std::string out = buf;
  int64_t nanos = absl::ToInt64Nanoseconds(SubSecond());
  // With nanos above zero the nine digits hold a non-zero one, so trimming stops there and never
  // reaches the point: ".500000000" becomes ".5".
  if (nanos > 0) {
    char frac[32];
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + OffsetText(OffsetSeconds(), true);
}

absl::StatusOr<std::string> Time::MarshalJSON() const {
  if (IsZero()) return std::string("null");
  // The year is taken in the value's own zone, the same one that gets printed, so a value near the
  // turn of a year is judged by what the reader will see.
  int64_t year = Civil().year();
  if (year < 0 || year > 9999) {
    return dv::Error("Time.MarshalJSON: year outside of range [0,9999]");
  }
  return absl::StrCat("\"", RFC3339Nano(), "\"");
}

absl::Status Time::UnmarshalJSON(std::string_view raw) {
  if (raw == "null") return absl::OkStatus();
  // The length test keeps a lone quote from counting as both the opening and the closing one.
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    std::string_view inner = raw.substr(1, raw.size() - 2);
    if (auto t = ParseRFC3339(inner)) {
      *this = *t;
      return absl::OkStatus();
    }
    if (auto p = ParseForm(inner, "%Y-%m-%d %H:%M:%S")) {
      *this = Time(ToInstant(*p, absl::UTCTimeZone()), absl::UTCTimeZone());
      return absl::OkStatus();
    }
  }
  *this = Time();
  return dv::Errorf("parsing time %s: formato de data inválido", std::string(raw));
}

absl::Status Time::UnmarshalXML(std::string_view text) {
  if (auto t = ParseRFC3339(text)) {
    *this = *t;
    return absl::OkStatus();
  }
  if (auto p = ParseForm(text, "%Y-%m-%d")) {
    *this = Time(ToInstant(*p, absl::UTCTimeZone()), absl::UTCTimeZone());
    return absl::OkStatus();
  }
  *this = Time();
  return dv::Errorf("parsing time \"%s\": formato de data inválido", std::string(text));
}

// Each form character consumes its share of the text or ends the read with nullopt. Fields are
// collected first and range-checked together at the end, because the length of the month depends
// on a year that may come later in the text.
std::optional<Parsed> ParseForm(std::string_view s, std::string_view form) {
  Parsed p;
  // Defaults stand in for fields the form leaves out: "%Y%m" yields the first of the month at
  // midnight. Year 0 counts as a leap year, so a day and month without a year may be 29 February.
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  size_t pos = 0;
  for (size_t i = 0; i < form.size(); ++i) {
    char f = form[i];
    if (f != '%' || i + 1 >= form.size()) {
      if (pos >= s.size() || s[pos] != f) return std::nullopt;
      ++pos;
      continue;
    }
    char d = form[++i];
    bool ok = true;
    switch (d) {
      case 'Y':
        ok = Fixed(s, pos, 4, &year);
        break;
      case 'y': {
        int yy = 0;
        ok = Fixed(s, pos, 2, &yy);
        year = yy >= 69 ? 1900 + yy : 2000 + yy;
        break;
      }
      case 'm':
        ok = Fixed(s, pos, 2, &month);
        break;
      case 'n':
        ok = OneOrTwo(s, pos, &month);
        break;
      case 'd':
        ok = Fixed(s, pos, 2, &day);
        break;
      case 'e':
        ok = OneOrTwo(s, pos, &day);
        break;
      case 'H':
        ok = OneOrTwo(s, pos, &hour);
        break;
      case 'k':
        ok = Fixed(s, pos, 2, &hour);
        break;
      case 'M':
        ok = Fixed(s, pos, 2, &minute);
        break;
      case 'S':
      case 's':
        ok = Fixed(s, pos, 2, &second);
        // The separator is taken only when a digit follows it; otherwise it stays in the text for
        // the next form character to match.
        if (ok && d == 'S' && pos + 1 < s.size() && (s[pos] == '.' || s[pos] == ',') &&
            IsDigit(s[pos + 1])) {
          ++pos;
          ok = Fraction(s, pos, &p.fraction);
        }
        break;
      case '3':
        ok = pos < s.size() && s[pos] == '.';
        if (ok) {
          ++pos;
          ok = Fraction(s, pos, &p.fraction, 3);
        }
        break;
      case 'Z':
        ok = Offset(s, pos, ':', true, &p);
        break;
      case 'z':
        ok = Offset(s, pos, 'c', true, &p);
        break;
      case 'h':
        ok = Offset(s, pos, 'h', true, &p);
        break;
      case 'o':
        ok = Offset(s, pos, 'h', false, &p);
        break;
      case 'p':
        ok = Offset(s, pos, 'c', false, &p);
        break;
      case 'a': {
        size_t start = pos;
        while (pos < s.size() && (std::isalnum(static_cast<unsigned char>(s[pos])) ||
                                  s[pos] == '+' || s[pos] == '-')) {
          ++pos;
        }
        ok = pos > start;
        break;
      }
      default:
        ok = pos < s.size() && s[pos] == d;
        if (ok) ++pos;
    }
    if (!ok) return std::nullopt;
  }
  // Leftover text is a failure, which is what lets a caller try several forms in turn without a
  // short one accepting a longer text.
  if (pos != s.size()) return std::nullopt;
  // The month is checked before DaysIn runs, as its table lookup relies on it. These checks must
  // also come before CivilSecond, which would quietly turn 30 February into a day in March.
  if (month < 1 || month > 12 || day < 1 || day > DaysIn(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  p.civil = absl::CivilSecond(year, month, day, hour, minute, second);
  return p;
}

absl::Time ToInstant(const Parsed& p, absl::TimeZone zone) {
  if (p.has_offset) {
    // Subtracting the offset leads from local to UTC time: 14:30 at -03:00 is 14:30 + 3 h = 17:30
    // UTC. The zone argument plays no part here.
    return absl::FromCivil(p.civil, absl::UTCTimeZone()) - absl::Seconds(p.offset_seconds) +
           p.fraction;
  }
  return absl::FromCivil(p.civil, zone) + p.fraction;
}

// The form ends in %Z, so a successful read has an offset and the UTC passed to ToInstant is never
// used. Both "Z" and "+00:00" end up in the UTC zone.
std::optional<Time> ParseRFC3339(std::string_view text) {
  auto p = ParseForm(text, "%Y-%m-%dT%k:%M:%S%Z");
  if (!p) return std::nullopt;
  absl::TimeZone zone =
      p->offset_seconds == 0 ? absl::UTCTimeZone() : absl::FixedTimeZone(p->offset_seconds);
  return Time(ToInstant(*p, absl::UTCTimeZone()), zone);
}

}  // namespace dv::types
