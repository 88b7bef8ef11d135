// Date reading for filters and the document store: a thin view of the shared
// date package (date/), in the terms the filter code needs.
#pragma once

#include <optional>
#include <string_view>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"

namespace dv::filter::dates {

// An instant with the zone it was read in (its calendar fields live there).
struct Zoned {
  absl::Time time;
  absl::TimeZone zone;
};

// The shop's zone: day bounds and DATE comparisons are taken in it.
absl::TimeZone BusinessZone();

// Reads a typed date or date-time (date::FromString: day first, texts without
// an offset in São Paulo time); nullopt when no form reads it.
std::optional<Zoned> FromString(std::string_view text);

// A date without time (yyyy-mm-dd, dd/mm/yyyy, d/m/yyyy, dd/mm/yy).
bool IsDateOnly(std::string_view text);
// Reads as a date-time and is not a date alone.
bool IsDateTime(std::string_view text);

// 00:00:00 and 23:59:59 of the calendar date of t (read in t's zone) in the
// business zone.
absl::Time StartOfDay(const Zoned& t);
absl::Time EndOfDay(const Zoned& t);

// The days a relative period of a saved filter's preset covers, as of `agora`
// in the business zone, first and last included: "today"; "thisweek" (Sunday
// to Saturday); "currentmonth"; "next7days", "next15days" and "next30days"
// (today and the days after it, that many in all); "overdue" (every day
// before today: no first day). Any other text is none.
struct Periodo {
  std::optional<absl::CivilDay> primeiro;
  absl::CivilDay ultimo;
};
std::optional<Periodo> PeriodoRelativo(std::string_view texto, absl::Time agora);

}  // namespace dv::filter::dates
