/*
 * Renders a time as text from a layout that spells out a sample date, such as "2006-01-02", in the
 * manner of Go. The formatter repeatedly asks a scanner for the leftmost token, copies the literal
 * text before it, prints the matching field, then goes on with the rest until no token is left.
 * All fields come from one civil-time lookup in the time's own zone, so date, clock and offset
 * agree. Nothing is shared between calls apart from constant name tables. Text that matches no
 * token is output unchanged.
 */
#include "types/golayout.h"

#include <cstdint>
#include <cstdlib>

#include "absl/time/civil_time.h"

namespace dv::types {
namespace {

// Tokens a layout can hold. In the date and clock names, Zero forms pad with zeros and Under forms
// with spaces. ISO8601 zone forms print Z at offset zero, where the Num forms print a signed
// offset.
enum Std {
  kNone,
  kLongMonth,
  kMonth,
  kNumMonth,
  kZeroMonth,
  kLongWeekDay,
  kWeekDay,
  kDay,
  kUnderDay,
  kZeroDay,
  kUnderYearDay,
  kZeroYearDay,
  kHour,
  kHour12,
  kZeroHour12,
  kMinute,
  kZeroMinute,
  kSecond,
  kZeroSecond,
  kLongYear,
  kYear,
  kPM,
  kpm,
  kTZ,
  kISO8601TZ,
  kISO8601SecondsTZ,
  kISO8601ShortTZ,
  kISO8601ColonTZ,
  kISO8601ColonSecondsTZ,
  kNumTZ,
  kNumSecondsTz,
  kNumShortTZ,
  kNumColonTZ,
  kNumColonSecondsTZ,
  kFracSecond0,
  kFracSecond9,
};

// One scanning step: literal text, the token after it, and what is still to be scanned. The views
// point into the caller's layout, which must outlive the chunk. The frac fields matter only for
// the two fraction tokens.
struct Chunk {
  std::string_view prefix;
  Std std = kNone;
  int frac_digits = 0;
  char frac_sep = '.';
  std::string_view suffix;
};

bool StartsLower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }
bool Has(std::string_view s, size_t i, std::string_view what) {
  return s.substr(i, what.size()) == what;
}

// Tries each position from the left and returns at the first match. Where one token begins
// another, the longer is tested first. With no match the whole layout becomes the prefix, with
// kNone and an empty suffix.
Chunk Next(std::string_view layout) {
  auto cut = [&](size_t i, size_t len, Std std) {
    return Chunk{layout.substr(0, i), std, 0, '.', layout.substr(i + len)};
  };
  for (size_t i = 0; i < layout.size(); ++i) {
    char c = layout[i];
    switch (c) {
      case 'J':
        if (Has(layout, i, "Jan")) {
          if (Has(layout, i, "January")) return cut(i, 7, kLongMonth);
          // A lowercase letter after the short name means an ordinary word, so "Janeiro" stays
          // literal while "Jan 2" has a month.
          if (!StartsLower(layout.substr(i + 3))) return cut(i, 3, kMonth);
        }
        break;
      case 'M':
        if (Has(layout, i, "Mon")) {
          if (Has(layout, i, "Monday")) return cut(i, 6, kLongWeekDay);
          if (!StartsLower(layout.substr(i + 3))) return cut(i, 3, kWeekDay);
        }
        if (Has(layout, i, "MST")) return cut(i, 3, kTZ);
        break;
      case '0':
        if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
          // Indexed by the second digit less one: "05" gives index 4, kZeroSecond.
          static constexpr Std k0x[] = {kZeroMonth,  kZeroDay,    kZeroHour12,
                                        kZeroMinute, kZeroSecond, kYear};
          return cut(i, 2, k0x[layout[i + 1] - '1']);
        }
        if (Has(layout, i, "002")) return cut(i, 3, kZeroYearDay);
        break;
      case '1':
        // Must precede the single digit, or "15" would read as a month followed by a literal 5.
        // "2006" and "2" below are ordered for the same reason.
        if (Has(layout, i, "15")) return cut(i, 2, kHour);
        return cut(i, 1, kNumMonth);
      case '2':
        if (Has(layout, i, "2006")) return cut(i, 4, kLongYear);
        return cut(i, 1, kDay);
      case '_':
        if (Has(layout, i, "_2")) {
          // In "_2006" the underscore is literal and goes into the prefix, hence the cut at i + 1;
          // otherwise this would read as a padded day followed by "006".
          if (Has(layout, i + 1, "2006")) return cut(i + 1, 4, kLongYear);
          return cut(i, 2, kUnderDay);
        }
        if (Has(layout, i, "__2")) return cut(i, 3, kUnderYearDay);
        break;
      case '3':
        return cut(i, 1, kHour12);
      case '4':
        return cut(i, 1, kMinute);
      case '5':
        return cut(i, 1, kSecond);
      case 'P':
        if (Has(layout, i, "PM")) return cut(i, 2, kPM);
        break;
      case 'p':
        if (Has(layout, i, "pm")) return cut(i, 2, kpm);
        break;
      case '-':
        // Longest first: testing "-0700" earlier would match the start of "-070000" and leave "00"
        // as literal text. The Z forms follow the same order.
        if (Has(layout, i, "-070000")) return cut(i, 7, kNumSecondsTz);
        if (Has(layout, i, "-07:00:00")) return cut(i, 9, kNumColonSecondsTZ);
        if (Has(layout, i, "-0700")) return cut(i, 5, kNumTZ);
        if (Has(layout, i, "-07:00")) return cut(i, 6, kNumColonTZ);
        if (Has(layout, i, "-07")) return cut(i, 3, kNumShortTZ);
        break;
      case 'Z':
        if (Has(layout, i, "Z070000")) return cut(i, 7, kISO8601SecondsTZ);
        if (Has(layout, i, "Z07:00:00")) return cut(i, 9, kISO8601ColonSecondsTZ);
        if (Has(layout, i, "Z0700")) return cut(i, 5, kISO8601TZ);
        if (Has(layout, i, "Z07:00")) return cut(i, 6, kISO8601ColonTZ);
        if (Has(layout, i, "Z07")) return cut(i, 3, kISO8601ShortTZ);
        break;
      case '.':
      case ',':
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          char ch = layout[i + 1];
          size_t j = i + 1;
          while (j < layout.size() && layout[j] == ch) ++j;
          // Only a fraction when the run of digits ends here.
          if (!(j < layout.size() && layout[j] >= '0' && layout[j] <= '9')) {
            Chunk chunk = cut(i, j - i, ch == '0' ? kFracSecond0 : kFracSecond9);
            chunk.frac_digits = static_cast<int>(j - (i + 1));
            chunk.frac_sep = c;
            return chunk;
          }
        }
        break;
      default:
        break;
    }
  }
  return Chunk{layout, kNone, 0, '.', ""};
}

// Width is a minimum that excludes the sign, and longer numbers are never cut: 7 at width 2 gives
// "07", -5 at width 4 gives "-0005".
void AppendInt(std::string& out, int64_t v, int width, char pad = '0') {
  if (v < 0) {
    out.push_back('-');
    v = -v;
  }
  std::string digits = std::to_string(v);
  for (int k = static_cast<int>(digits.size()); k < width; ++k) out.push_back(pad);
  out += digits;
}

constexpr const char* kLongMonths[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};
constexpr const char* kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// The name table starts on Sunday but absl's enumerators start on Monday, so casting the
// enumerator would pick the wrong name.
int WeekdayIndex(absl::Weekday w) {
  switch (w) {
    case absl::Weekday::sunday:
      return 0;
    case absl::Weekday::monday:
      return 1;
    case absl::Weekday::tuesday:
      return 2;
    case absl::Weekday::wednesday:
      return 3;
    case absl::Weekday::thursday:
      return 4;
    case absl::Weekday::friday:
      return 5;
    case absl::Weekday::saturday:
      return 6;
  }
  return 0;
}

}  // namespace

std::string FormatLayout(const Time& t, std::string_view layout) {
  absl::TimeZone::CivilInfo info = t.zone().At(t.instant());
  absl::CivilSecond cs = info.cs;
  int64_t nanos = absl::ToInt64Nanoseconds(info.subsecond);
  int offset = info.offset;
  std::string abbr = info.zone_abbr ? info.zone_abbr : "";
  int yday = absl::GetYearDay(absl::CivilDay(cs));
  std::string out;
  while (!layout.empty()) {
    Chunk ch = Next(layout);
    out += ch.prefix;
    // The prefix is already written at this point, so trailing literal text is not lost.
    if (ch.std == kNone) break;
    layout = ch.suffix;
    switch (ch.std) {
      case kYear:
        // The remainder of a negative year is negative in C++; adding 100 brings it into 0 to 99,
        // so -1 gives 99 and 2024 gives 24.
        AppendInt(out, ((cs.year() % 100) + 100) % 100, 2);
        break;
      case kLongYear:
        AppendInt(out, cs.year(), 4);
        break;
      case kMonth:
        out += std::string(kLongMonths[cs.month() - 1]).substr(0, 3);
        break;
      case kLongMonth:
        out += kLongMonths[cs.month() - 1];
        break;
      case kNumMonth:
        AppendInt(out, cs.month(), 0);
        break;
      case kZeroMonth:
        AppendInt(out, cs.month(), 2);
        break;
      case kWeekDay:
        out += std::string(kLongDays[WeekdayIndex(absl::GetWeekday(cs))]).substr(0, 3);
        break;
      case kLongWeekDay:
        out += kLongDays[WeekdayIndex(absl::GetWeekday(cs))];
        break;
      case kDay:
        AppendInt(out, cs.day(), 0);
        break;
      case kUnderDay:
        AppendInt(out, cs.day(), 2, ' ');
        break;
      case kZeroDay:
        AppendInt(out, cs.day(), 2);
        break;
      case kUnderYearDay:
        AppendInt(out, yday, 3, ' ');
        break;
      case kZeroYearDay:
        AppendInt(out, yday, 3);
        break;
      case kHour:
        AppendInt(out, cs.hour(), 2);
        break;
      case kHour12:
        // Hours 0 and 12 both print as 12, and 13 prints as 1.
        AppendInt(out, cs.hour() % 12 == 0 ? 12 : cs.hour() % 12, 0);
        break;
      case kZeroHour12:
        AppendInt(out, cs.hour() % 12 == 0 ? 12 : cs.hour() % 12, 2);
        break;
      case kMinute:
        AppendInt(out, cs.minute(), 0);
        break;
      case kZeroMinute:
        AppendInt(out, cs.minute(), 2);
        break;
      case kSecond:
        AppendInt(out, cs.second(), 0);
        break;
      case kZeroSecond:
        AppendInt(out, cs.second(), 2);
        break;
      case kPM:
        out += cs.hour() >= 12 ? "PM" : "AM";
        break;
      case kpm:
        out += cs.hour() >= 12 ? "pm" : "am";
        break;
      case kISO8601TZ:
      case kISO8601ColonTZ:
      case kISO8601SecondsTZ:
      case kISO8601ShortTZ:
      case kISO8601ColonSecondsTZ:
      case kNumTZ:
      case kNumColonTZ:
      case kNumSecondsTz:
      case kNumShortTZ:
      case kNumColonSecondsTZ: {
        bool iso = ch.std == kISO8601TZ || ch.std == kISO8601ColonTZ ||
                   ch.std == kISO8601SecondsTZ || ch.std == kISO8601ShortTZ ||
                   ch.std == kISO8601ColonSecondsTZ;
        if (iso && offset == 0) {
          out.push_back('Z');
          break;
        }
        // Whole minutes east of UTC. For -10800 seconds, zone is -180: the sign is written first,
        // then 180 splits into "03" and "00". Seconds appear only in the forms that ask for them.
        int zone = offset / 60;
        int absoffset = offset;
        if (zone < 0) {
          out.push_back('-');
          zone = -zone;
          absoffset = -absoffset;
        } else {
          out.push_back('+');
        }
        AppendInt(out, zone / 60, 2);
        bool colon = ch.std == kISO8601ColonTZ || ch.std == kNumColonTZ ||
                     ch.std == kISO8601ColonSecondsTZ || ch.std == kNumColonSecondsTZ;
        if (colon) out.push_back(':');
        if (ch.std != kNumShortTZ && ch.std != kISO8601ShortTZ) AppendInt(out, zone % 60, 2);
        if (ch.std == kISO8601SecondsTZ || ch.std == kNumSecondsTz ||
            ch.std == kNumColonSecondsTZ || ch.std == kISO8601ColonSecondsTZ) {
          if (colon) out.push_back(':');
          AppendInt(out, absoffset % 60, 2);
        }
        break;
      }
      case kTZ:
        // A zone without an abbreviation prints as a signed offset instead, such as "-0300".
        if (!abbr.empty()) {
          out += abbr;
        } else {
          int zone = offset / 60;
          if (zone < 0) {
            out.push_back('-');
            zone = -zone;
          } else {
            out.push_back('+');
          }
          AppendInt(out, zone / 60, 2);
          AppendInt(out, zone % 60, 2);
        }
        break;
      case kFracSecond0:
      case kFracSecond9: {
        std::string digits = std::to_string(nanos);
        // Leading zeros restore the place value: 5000000 ns becomes "005000000", so three digits
        // give "005". The pad count relies on nanos being under one second, hence at most nine
        // digits. Extra digits are cut, not rounded.
        digits = std::string(9 - digits.size(), '0') + digits;
        digits = digits.substr(0, static_cast<size_t>(ch.frac_digits));
        if (ch.std == kFracSecond9) {
          while (!digits.empty() && digits.back() == '0') digits.pop_back();
          // Leaves the switch before the separator is written, so with nines a whole second shows
          // no dangling point. At 120 ms, ".999" gives ".12" while ".000" gives ".120".
          if (digits.empty()) break;
        }
        out.push_back(ch.frac_sep);
        out += digits;
        break;
      }
      case kNone:
        break;
    }
  }
  return out;
}

// The nines keep up to nanosecond precision without trailing zeros, so a whole second prints as
// "15:04:05" directly followed by the offset.
std::string DefaultText(const Time& t) {
  return FormatLayout(t, "2006-01-02 15:04:05.999999999 -0700 MST");
}

}  // namespace dv::types
