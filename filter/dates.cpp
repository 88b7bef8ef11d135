#include "filter/dates.h"

#include "date/date.h"
#include "timezone/timezone.h"

namespace dv::filter::dates {

absl::TimeZone BusinessZone() { return timezone::BusinessZone(); }

std::optional<Zoned> FromString(std::string_view text) {
  date::Time t = date::FromString(text);
  if (t.IsZero()) return std::nullopt;
  return Zoned{t.instant(), t.zone()};
}

bool IsDateOnly(std::string_view text) { return date::IsDateOnly(text); }
bool IsDateTime(std::string_view text) { return date::IsDateTime(text); }

absl::Time StartOfDay(const Zoned& t) {
  return date::GetStartOfTheDay(date::Time(t.time, t.zone)).instant();
}
absl::Time EndOfDay(const Zoned& t) {
  return date::GetEndOfTheDay(date::Time(t.time, t.zone)).instant();
}

}  // namespace dv::filter::dates
