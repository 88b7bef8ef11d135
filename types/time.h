// A date-time value: one instant together with the zone it is shown in, the
// way dates travel through the system (day bounds, typed dates, reports).
//
// Besides the ordinary operations it has its own JSON form (zero value as
// null, RFC 3339 otherwise) and XML form (RFC 3339 or a bare date), used by
// the tax-authority records.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/civil_time.h"
#include "absl/time/time.h"

namespace dv::types {

class Time {
 public:
  // The zero instant: 0001-01-01T00:00:00Z.
  Time();
  explicit Time(absl::Time instant, absl::TimeZone zone = absl::UTCTimeZone());

  static Time Zero() { return Time(); }
  static Time Now(absl::TimeZone zone = absl::UTCTimeZone());
  // Wall-clock time in a zone (the zone's rules decide the instant).
  static Time FromCivil(absl::CivilSecond civil, absl::TimeZone zone,
                        absl::Duration fraction = absl::ZeroDuration());

  absl::Time instant() const { return instant_; }
  absl::TimeZone zone() const { return zone_; }
  bool IsZero() const;

  // Same instant, other zone.
  Time In(absl::TimeZone zone) const { return Time(instant_, zone); }
  absl::CivilSecond Civil() const { return absl::ToCivilSecond(instant_, zone_); }
  absl::CivilDay Day() const { return absl::CivilDay(Civil()); }
  absl::Weekday Weekday() const { return absl::GetWeekday(Civil()); }
  // Fraction of the current second.
  absl::Duration SubSecond() const;
  // Offset from UTC in seconds at this instant.
  int OffsetSeconds() const;

  Time Add(absl::Duration d) const { return Time(instant_ + d, zone_); }
  // Calendar arithmetic on the wall clock (months and days), keeping the time
  // of day, the way a date library normalises overflowing fields.
  Time AddDate(int years, int months, int days) const;

  // absl::FormatTime in the value's zone.
  std::string Format(std::string_view absl_format) const;
  // RFC 3339 with the fraction of seconds trimmed of trailing zeros.
  std::string RFC3339Nano() const;
  // RFC 3339 without fraction.
  std::string RFC3339() const;

  // JSON: the zero instant is null; other values are RFC 3339 text with
  // fraction, in the value's own zone. Years outside 0..9999 fail.
  absl::StatusOr<std::string> MarshalJSON() const;
  // Accepts null (no change), RFC 3339 (offset kept) or "yyyy-mm-dd hh:mi:ss"
  // read as UTC. Anything else sets the zero instant and fails.
  absl::Status UnmarshalJSON(std::string_view raw);
  // Element text: RFC 3339 (offset kept) or "yyyy-mm-dd" at 00:00 UTC.
  absl::Status UnmarshalXML(std::string_view text);

  friend bool operator==(const Time& a, const Time& b) { return a.instant_ == b.instant_; }
  friend bool operator!=(const Time& a, const Time& b) { return a.instant_ != b.instant_; }
  friend bool operator<(const Time& a, const Time& b) { return a.instant_ < b.instant_; }
  friend bool operator<=(const Time& a, const Time& b) { return a.instant_ <= b.instant_; }
  friend bool operator>(const Time& a, const Time& b) { return a.instant_ > b.instant_; }
  friend bool operator>=(const Time& a, const Time& b) { return a.instant_ >= b.instant_; }

 private:
  absl::Time instant_;
  absl::TimeZone zone_;
};

// The zero instant as an absl::Time.
absl::Time ZeroInstant();

// A date-time text read by ParseForm.
struct Parsed {
  absl::CivilSecond civil;
  absl::Duration fraction = absl::ZeroDuration();
  bool has_offset = false;  // the text carried "Z" or an offset
  int offset_seconds = 0;
};

// Reads the whole text against a form. Directives:
//   %Y four-digit year    %y two-digit year (69..99 = 19xx, 00..68 = 20xx)
//   %m two-digit month    %n month of one or two digits
//   %d two-digit day      %e day of one or two digits
//   %H hour, one or two digits           %k two-digit hour
//   %M two-digit minute
//   %S two-digit second, optionally followed by "." or "," and digits
//   %s two-digit second without fraction
//   %3 "." and exactly three digits
//   %Z "Z" or ±hh:mm      %z "Z" or ±hhmm    %h "Z" or ±hh
//   %o ±hh                %p ±hhmm           %a a zone abbreviation (ignored)
// Any other character must appear as it is. Fields are range-checked (day
// within its month, hour < 24, minute and second < 60).
std::optional<Parsed> ParseForm(std::string_view text, std::string_view form);

// The instant of a parsed text: its own offset when it has one, else the
// wall-clock time in `zone`.
absl::Time ToInstant(const Parsed& p, absl::TimeZone zone);

// RFC 3339 with an optional fraction and "Z" or ±hh:mm. The value keeps the
// text's offset (UTC for "Z").
std::optional<Time> ParseRFC3339(std::string_view text);

}  // namespace dv::types
