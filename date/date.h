// Dates: day and month bounds in the business zone, days between dates,
// national holidays and the next business day, dates typed as text (read in
// America/Sao_Paulo), protobuf timestamp conversions, month abbreviations and
// elapsed-time texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "google/protobuf/timestamp.pb.h"
#include "types/time.h"

namespace dv::date {

using dv::types::Time;

inline constexpr std::string_view kSaoPaulo = "America/Sao_Paulo";

// Name of the national holiday on t's calendar date (in t's own zone), or "".
std::string NomeDoFeriadoNacional(const Time& t);
// Easter Sunday of the year, 00:00 UTC.
Time Pascoa(int year);
// t, or the next day (same time of day and zone) that is neither a weekend
// nor a national holiday.
Time FirstBusinessDay(Time t);
// Now in America/Sao_Paulo (a fixed UTC-3 zone when the database lacks it).
Time NowSaoPaulo();
// The same instant in the named zone; UTC for an empty name, the machine's
// local zone when the name does not load.
Time GetDateFromTime(const Time& t, std::string_view zone_name);
// 00:00:00 / 23:59:59 of t's calendar date (read in t's zone) in the business zone.
Time GetStartOfTheDay(const Time& t);
Time GetEndOfTheDay(const Time& t);
// 00:00:00 of t's business-zone date.
Time GetStartOfTheLocalDay(const Time& t);
bool IsWeekend(const Time& t);
Time FirstDayOfMonth(const Time& t);
Time LastDayOfMonth(const Time& t);
// "mar", "ago" for pt-BR; English abbreviations otherwise.
std::string GetMonthName(const Time& t, std::string_view language);
// "03h05m", "1 dia, 02h00m", "2 dias".
std::string GetTempo(absl::Duration d);
// Reads a typed date (12 forms, day first); the zero instant when unreadable.
Time FromString(std::string_view text);
bool IsDateOnly(std::string_view text);
bool IsDateTime(std::string_view text);
// Whole days between the business-zone dates of from and to (signed).
int64_t GetDaysBetweenDates(const Time& from, const Time& to);

// A null timestamp gives the zero instant.
absl::StatusOr<Time> TimestampToTime(const google::protobuf::Timestamp* ts,
                                     std::string_view zone_name);
// nullopt when the zone (empty: São Paulo) does not load.
std::optional<google::protobuf::Timestamp> TimeToTimestamp(const Time& t,
                                                           std::string_view zone_name);
bool IsValidTimestamp(const google::protobuf::Timestamp* ts);

}  // namespace dv::date
