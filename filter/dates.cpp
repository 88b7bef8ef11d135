#include "filter/dates.h"

#include <string>

#include "base/strings.h"
#include "timezone/timezone.h"

namespace dv::filter::dates {
namespace {

const absl::TimeZone& SaoPaulo() {
  static const absl::TimeZone zone = [] {
    absl::TimeZone z;
    if (!absl::LoadTimeZone("America/Sao_Paulo", &z)) z = absl::UTCTimeZone();
    return z;
  }();
  return zone;
}

struct Form {
  const char* layout;
  bool has_offset;
  bool date_only;
};

constexpr Form kForms[] = {
    {"%Y-%m-%d%ET%H:%M:%E*S%Ez", true, false},
    {"%Y-%m-%d%ET%H:%M:%E*S", false, false},
    {"%Y-%m-%d %H:%M:%E*S%Ez", true, false},
    {"%Y-%m-%d %H:%M:%S", false, false},
    {"%Y-%m-%d %H:%M", false, false},
    {"%Y-%m-%d", false, true},
    {"%d/%m/%Y %H:%M:%S", false, false},
    {"%d/%m/%Y %H:%M", false, false},
    {"%d/%m/%Y", false, true},
    {"%d/%m/%y", false, true},
    {"%d.%m.%Y", false, false},
};

// Offset in seconds of an RFC 3339 text ("Z", "+hh:mm" or "-hh:mm" at its end).
std::optional<int> TrailingOffset(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (s.back() == 'Z' || s.back() == 'z') return 0;
  if (s.size() < 6) return std::nullopt;
  std::string_view o = s.substr(s.size() - 6);
  if ((o[0] != '+' && o[0] != '-') || o[3] != ':') return std::nullopt;
  int h = (o[1] - '0') * 10 + (o[2] - '0');
  int m = (o[4] - '0') * 10 + (o[5] - '0');
  int secs = h * 3600 + m * 60;
  return o[0] == '-' ? -secs : secs;
}

// Digits of the year in a dd/mm/yyyy text (0 when it is not that shape).
size_t SlashYearDigits(std::string_view s) {
  size_t first = s.find('/');
  if (first == std::string_view::npos) return 0;
  size_t second = s.find('/', first + 1);
  if (second == std::string_view::npos) return 0;
  size_t n = 0;
  for (size_t i = second + 1; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) ++n;
  return n;
}

std::optional<std::pair<Zoned, bool>> Read(std::string_view text) {
  std::string input(text);
  if (auto pos = input.find(" m="); pos != std::string::npos) input.resize(pos);
  size_t year_digits = SlashYearDigits(input);
  for (const Form& f : kForms) {
    std::string_view layout(f.layout);
    if (layout.find("/%Y") != std::string_view::npos && year_digits != 4) continue;
    if (layout.find("/%y") != std::string_view::npos && year_digits != 2) continue;
    absl::Time t;
    std::string err;
    if (!absl::ParseTime(f.layout, input, SaoPaulo(), &t, &err)) continue;
    absl::TimeZone zone = SaoPaulo();
    if (f.has_offset) {
      auto off = TrailingOffset(input);
      if (off && SaoPaulo().At(t).offset != *off) {
        zone = *off == 0 ? absl::UTCTimeZone() : absl::FixedTimeZone(*off);
      }
    }
    return std::make_pair(Zoned{t, zone}, f.date_only);
  }
  return std::nullopt;
}

}  // namespace

absl::TimeZone BusinessZone() { return timezone::BusinessZone(); }

std::optional<Zoned> FromString(std::string_view text) {
  auto r = Read(text);
  if (!r) return std::nullopt;
  return r->first;
}

bool IsDateOnly(std::string_view text) {
  if (text.empty()) return false;
  auto r = Read(text);
  return r && r->second;
}

bool IsDateTime(std::string_view text) {
  if (text.empty()) return false;
  auto r = Read(text);
  return r && !r->second;
}

absl::Time StartOfDay(const Zoned& t) {
  absl::CivilDay day = absl::ToCivilDay(t.time, t.zone);
  return absl::FromCivil(absl::CivilSecond(day), BusinessZone());
}

absl::Time EndOfDay(const Zoned& t) {
  absl::CivilDay day = absl::ToCivilDay(t.time, t.zone);
  return absl::FromCivil(absl::CivilSecond(day.year(), day.month(), day.day(), 23, 59, 59), BusinessZone());
}

}  // namespace dv::filter::dates
