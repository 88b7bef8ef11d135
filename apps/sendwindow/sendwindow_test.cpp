#include "apps/sendwindow/sendwindow.h"

#include <gtest/gtest.h>

#include <string>

namespace dv::sendwindow {
namespace {

absl::TimeZone SaoPaulo() {
  absl::TimeZone z;
  EXPECT_TRUE(absl::LoadTimeZone("America/Sao_Paulo", &z));
  return z;
}

absl::Time Em(absl::TimeZone z, int y, int m, int d, int hh, int mm = 0, int ss = 0) {
  return absl::FromCivil(absl::CivilSecond(y, m, d, hh, mm, ss), z);
}

std::string Texto(absl::Time t, absl::TimeZone z) {
  return absl::FormatTime("%a %Y-%m-%d %H:%M:%E*S", t, z);
}

// 2026-12-26 is a Saturday, 2026-12-27 a Sunday, 2026-12-28 a Monday.
TEST(JanelaDeEnvio, AllowsByWeekdayAndHour) {
  const absl::TimeZone sp = SaoPaulo();
  struct Caso {
    absl::Time t;
    bool permite;
  } casos[] = {
      {Em(sp, 2026, 12, 26, 10), true},          // Saturday
      {Em(sp, 2026, 12, 27, 10), false},         // Sunday
      {Em(sp, 2026, 12, 28, 19, 59, 59), true},  // last second of the day
      {Em(sp, 2026, 12, 28, 20), false},
      {Em(sp, 2026, 12, 28, 7, 59, 59), false},
      {Em(sp, 2026, 12, 28, 8), true},
  };
  for (const auto& c : casos) EXPECT_EQ(Allows(c.t, sp), c.permite) << Texto(c.t, sp);
}

TEST(JanelaDeEnvio, NextAllowedTime) {
  const absl::TimeZone sp = SaoPaulo();
  struct Caso {
    absl::Time de, para;
  } casos[] = {
      {Em(sp, 2026, 12, 28, 7, 30), Em(sp, 2026, 12, 28, 8)},  // Monday 07:30
      {Em(sp, 2026, 12, 25, 20), Em(sp, 2026, 12, 26, 8)},     // Friday 20:00
      {Em(sp, 2026, 12, 26, 21), Em(sp, 2026, 12, 28, 8)},     // Saturday 21:00
      {Em(sp, 2026, 12, 27, 7), Em(sp, 2026, 12, 28, 8)},      // Sunday 07:00
      {Em(sp, 2026, 12, 27, 23, 59, 59), Em(sp, 2026, 12, 28, 8)},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(Next(c.de, sp), c.para) << Texto(c.de, sp) << " -> " << Texto(Next(c.de, sp), sp);
  }
  // An allowed time comes back exactly, fraction included.
  const absl::Time exato = Em(sp, 2026, 12, 28, 9, 15, 7) + absl::Nanoseconds(123456789);
  EXPECT_EQ(Next(exato, sp), exato);
}

TEST(JanelaDeEnvio, TheCallersZoneDecides) {
  const absl::TimeZone sp = SaoPaulo();
  // Monday 06:00 in São Paulo is 09:00 UTC: closed there, open in UTC.
  const absl::Time t = Em(sp, 2026, 12, 28, 6);
  EXPECT_FALSE(Allows(t, sp));
  EXPECT_TRUE(Allows(t, absl::UTCTimeZone()));
  EXPECT_EQ(Next(t, sp), Em(sp, 2026, 12, 28, 8));
  // Next of a UTC Sunday is the UTC Monday 08:00.
  const absl::TimeZone utc = absl::UTCTimeZone();
  EXPECT_EQ(Next(Em(utc, 2026, 12, 27, 12), utc), Em(utc, 2026, 12, 28, 8));
}

}  // namespace
}  // namespace dv::sendwindow
