#include "filter/dates.h"

#include <string>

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

std::optional<Periodo> PeriodoRelativo(std::string_view texto, absl::Time agora) {
  const absl::CivilDay hoje = absl::ToCivilDay(agora, BusinessZone());
  if (texto == "today") return Periodo{hoje, hoje};
  if (texto == "overdue") return Periodo{std::nullopt, hoje - 1};
  if (texto == "thisweek") {
    // Weeks start on Sunday, as the shop's calendar prints them.
    const int desde_domingo = (static_cast<int>(absl::GetWeekday(hoje)) + 1) % 7;
    const absl::CivilDay domingo = hoje - desde_domingo;
    return Periodo{domingo, domingo + 6};
  }
  if (texto == "currentmonth") {
    const absl::CivilMonth mes(hoje);
    return Periodo{absl::CivilDay(mes), absl::CivilDay(mes + 1) - 1};
  }
  for (int dias : {7, 15, 30}) {
    if (texto == "next" + std::to_string(dias) + "days") return Periodo{hoje, hoje + (dias - 1)};
  }
  return std::nullopt;
}

}  // namespace dv::filter::dates
