/*
 * Tells whether an instant falls within the sending hours and finds the next one that does: Next
 * moves day by day at the opening hour until Allows, the single test behind both answers, accepts
 * the candidate.
 */
#include "apps/sendwindow/sendwindow.h"

namespace dv::sendwindow {
namespace {

constexpr int kAbre = 8;
constexpr int kFecha = 20;

absl::TimeZone SaoPaulo() {
  absl::TimeZone z;
  if (absl::LoadTimeZone("America/Sao_Paulo", &z)) return z;
  return absl::FixedTimeZone(-3 * 60 * 60);
}

absl::Time OitoHoras(absl::CivilDay dia, absl::TimeZone zone) {
  return absl::FromCivil(absl::CivilSecond(dia.year(), dia.month(), dia.day(), kAbre, 0, 0), zone);
}

}  // namespace

bool Allows(absl::Time t, absl::TimeZone zone) {
  const absl::CivilSecond s = absl::ToCivilSecond(t, zone);
  if (absl::GetWeekday(absl::CivilDay(s)) == absl::Weekday::sunday) return false;
  return s.hour() >= kAbre && s.hour() < kFecha;
}

absl::Time Next(absl::Time t, absl::TimeZone zone) {
  if (Allows(t, zone)) return t;
  // Starts on t's own day, so Monday 07:30 gives Monday 08:00, while Saturday 21:00 passes over
  // Sunday to Monday.
  absl::CivilDay dia(absl::ToCivilSecond(t, zone));
  absl::Time candidato = OitoHoras(dia, zone);
  // A week holds six allowed days: the loop ends within two steps.
  while (!(t < candidato) || !Allows(candidato, zone)) {
    dia += 1;
    candidato = OitoHoras(dia, zone);
  }
  return candidato;
}

bool AllowsNow() { return Allows(absl::Now(), SaoPaulo()); }

}  // namespace dv::sendwindow
