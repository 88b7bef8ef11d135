#include "apps/pdv/login_stores.h"

#include "gtest/gtest.h"

namespace dv::pdv {
namespace {

const absl::Time t0 = absl::FromUnixSeconds(1'800'000'000);

TEST(LoginFailuresTest, FifthAttemptLocksAndLocksDoubleToTheCap) {
  LoginFailures f;
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(f.Attempt("ana", t0), absl::ZeroDuration()) << i;
  // The fifth is still compared, and sets a 30 s lock.
  EXPECT_EQ(f.Attempt("ana", t0), absl::ZeroDuration());
  EXPECT_EQ(f.Attempt("ana", t0 + absl::Seconds(10)), absl::Seconds(20));
  // A refused attempt is not counted: after 30 s the sixth locks for 60 s.
  absl::Time t = t0 + absl::Seconds(30);
  const int64_t want[] = {60, 120, 240, 480, 900, 900, 900};
  for (int64_t secs : want) {
    EXPECT_EQ(f.Attempt("ana", t), absl::ZeroDuration());
    EXPECT_EQ(f.Attempt("ana", t), absl::Seconds(secs)) << secs;
    t += absl::Seconds(secs);
  }
  // Names count apart; a reset lifts the lock.
  EXPECT_EQ(f.Attempt("bia", t0), absl::ZeroDuration());
  f.Reset("ana");
  EXPECT_EQ(f.Attempt("ana", t), absl::ZeroDuration());
  for (int i = 2; i <= 4; ++i) EXPECT_EQ(f.Attempt("ana", t), absl::ZeroDuration());
  EXPECT_EQ(f.Attempt("ana", t), absl::ZeroDuration());
  EXPECT_EQ(f.Attempt("ana", t), absl::Seconds(30));
}

TEST(LoginFailuresTest, RefusalText) {
  struct Case {
    absl::Duration wait;
    const char* tail;
  };
  for (const Case& c :
       {Case{absl::Seconds(20), "21 segundos"}, Case{absl::Milliseconds(119500), "120 segundos"},
        Case{absl::Seconds(120), "3 minutos"}, Case{absl::Seconds(900), "16 minutos"},
        Case{absl::Milliseconds(300), "1 segundos"}}) {
    EXPECT_EQ(
        MsgTooManyAttempts(c.wait),
        std::string("Muitas tentativas com senha errada neste computador. Tente de novo em ") +
            c.tail);
  }
}

TEST(PendingTwoFactorTest, KeepsFifteenMinutesFromTheLastKeep) {
  PendingTwoFactor p;
  EXPECT_FALSE(p.Get("ana", t0).has_value());
  p.Keep("ana", "pw", "org1", t0);
  auto got = p.Get("ana", t0 + absl::Minutes(15));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->password, "pw");
  EXPECT_EQ(got->org_id, "org1");
  // Renewed at minute 14: still there at minute 20.
  p.Keep("ana", "pw", "org1", t0 + absl::Minutes(14));
  EXPECT_TRUE(p.Get("ana", t0 + absl::Minutes(20)).has_value());
  // Past its time it is gone, also afterwards.
  EXPECT_FALSE(p.Get("ana", t0 + absl::Minutes(30)).has_value());
  EXPECT_FALSE(p.Get("ana", t0).has_value());
  p.Keep("bia", "x", "", t0);
  p.Forget("bia");
  EXPECT_FALSE(p.Get("bia", t0).has_value());
}

TEST(PendingTwoFactorTest, CodeFromErrorText) {
  EXPECT_EQ(TwoFactorCode(
                absl::UnknownError("a nuvem recusou /api/users/login (403): TWOFA_REQUIRED_TOTP")),
            "TWOFA_REQUIRED_TOTP");
  EXPECT_EQ(TwoFactorCode(absl::UnknownError("(403): TWOFA_REQUIRED")), "TWOFA_REQUIRED");
  EXPECT_EQ(TwoFactorCode(absl::UnknownError("(401): senha")), "");
}

}  // namespace
}  // namespace dv::pdv
