/*
 * Checks token signing and verification against a fixed clock and key, so that each time rule can
 * be probed to the exact second. Accepted tokens come from SignHS256 or from Forge, which signs
 * whatever header and claims it is given. A refused token is a working one with a single thing
 * wrong, so its failure points at one rule. The later tests cover the encoding and comparison
 * helpers on their own.
 */
#include "crypt/jwt.h"

#include <vector>

#include "gtest/gtest.h"

namespace dv::crypt {
namespace {

// The claims below repeat this second as a plain number for "iat", and their "exp" and "nbf" are
// offsets from it. Change them together, or the time cases stop testing their boundary.
const absl::Time kNow = absl::FromUnixSeconds(1'800'000'000);
const std::string kKey = "segredo-de-teste-com-32-bytes-ok";

// A token with any header and claims, signed (or not) by hand.
std::string Forge(const nlohmann::json& header, const nlohmann::json& claims,
                  std::string_view key) {
  // The HMAC covers the encoded text "header.claims", not the JSON. A token with a wrong header or
  // wrong claims therefore still carries a matching signature, and only the rule under test can
  // refuse it.
  std::string signing = Base64UrlEncode(header.dump()) + "." + Base64UrlEncode(claims.dump());
  return signing + "." + Base64UrlEncode(HmacSha256(key, signing));
}

TEST(JwtTest, SignedTokenVerifiesAndKeepsClaims) {
  nlohmann::json claims = {{"userId", "u1"},
                           {"sessionId", "s1"},
                           {"iat", 1'800'000'000},
                           {"exp", 1'800'000'000 + 43200}};
  auto token = SignHS256(claims, kKey);
  ASSERT_TRUE(token.ok());
  auto got = VerifyHS256(*token, kKey, kNow);
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_EQ(*got, claims);
  // The header is the text before the first dot. It is compared as parsed JSON, so key order and
  // spacing do not matter.
  auto header = Base64UrlDecode(token->substr(0, token->find('.')));
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(nlohmann::json::parse(*header), (nlohmann::json{{"alg", "HS256"}, {"typ", "JWT"}}));
  auto unverified = DecodeClaimsUnverified(*token);
  ASSERT_TRUE(unverified.ok());
  EXPECT_EQ((*unverified)["sessionId"], "s1");
}

TEST(JwtTest, RefusesEveryForgeryAndTimeViolation) {
  const nlohmann::json hs = {{"alg", "HS256"}, {"typ", "JWT"}};
  const nlohmann::json ok = {{"userId", "u1"}, {"iat", 1'800'000'000}, {"exp", 1'800'000'100}};
  auto good = SignHS256(ok, kKey);
  ASSERT_TRUE(good.ok());
  std::string tampered = *good;
  // The third character of the claims part goes from 'J' to 'K' (0x4A to 0x4B). Both belong to the
  // URL alphabet, so the part still decodes and the refusal must come from the signature.
  tampered[tampered.find('.') + 3] ^= 1;

  struct Case {
    const char* name;
    std::string token;
    // Cases that leave this out run at kNow; only "expired" moves the clock.
    absl::Time now = kNow;
  };
  const Case cases[] = {
      {"other key", Forge(hs, ok, "outra-chave")},
      {"alg none", Base64UrlEncode(R"({"alg":"none"})") + "." + Base64UrlEncode(ok.dump()) + "."},
      {"alg HS512 named", Forge({{"alg", "HS512"}}, ok, kKey)},
      {"alg lower case", Forge({{"alg", "hs256"}}, ok, kKey)},
      {"no alg", Forge({{"typ", "JWT"}}, ok, kKey)},
      {"tampered claims", tampered},
      {"expired", Forge(hs, ok, kKey), kNow + absl::Seconds(100)},
      {"exp not a number", Forge(hs, {{"exp", "1900000000"}}, kKey)},
      {"issued in the future", Forge(hs, {{"iat", 1'800'000'005}, {"exp", 1'800'000'100}}, kKey)},
      {"not yet valid", Forge(hs, {{"nbf", 1'800'000'005}, {"exp", 1'800'000'100}}, kKey)},
      {"right key but no exp", Forge(hs, {{"userId", "u1"}, {"iat", 1'800'000'000}}, kKey)},
      {"two parts", "abc.def"},
      {"four parts", *good + ".x"},
      {"empty", ""},
      {"claims not an object", Forge(hs, nlohmann::json::array({1}), kKey)},
      {"padding in signature", *good + "="},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(VerifyHS256(c.token, kKey, c.now).ok()) << c.name;
  }
  // "exp" is 100 seconds after kNow: at +99 the token is still valid, while the "expired" case at
  // exactly +100 is refused. The second named by "exp" is already too late.
  EXPECT_TRUE(VerifyHS256(*good, kKey, kNow + absl::Seconds(99)).ok());
  EXPECT_FALSE(VerifyHS256(*good, "", kNow).ok());
}

// A credential that only a revocation ends: no "exp" is needed, every other
// check still holds, and an "exp" present still expires it.
TEST(JwtTest, OptionalExpiryKeepsEveryOtherCheck) {
  const nlohmann::json hs = {{"alg", "HS256"}, {"typ", "JWT"}};
  const nlohmann::json sem_exp = {{"agente", "a"}, {"iat", 1'800'000'000}};
  auto got = VerifyHS256(Forge(hs, sem_exp, kKey), kKey, kNow, Validade::kOpcional);
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_EQ(*got, sem_exp);
  // The same token was accepted just above; only the last argument differs.
  EXPECT_FALSE(VerifyHS256(Forge(hs, sem_exp, kKey), kKey, kNow, Validade::kExigida).ok());
  // "expired" has an "exp" equal to kNow, the same boundary as in the strict test. "alg none" ends
  // in a dot, so it has three parts with an empty signature.
  const std::pair<const char*, std::string> recusados[] = {
      {"other key", Forge(hs, sem_exp, "outra-chave")},
      {"issued in the future", Forge(hs, {{"iat", 1'800'000'005}}, kKey)},
      {"expired", Forge(hs, {{"iat", 1'800'000'000}, {"exp", 1'800'000'000}}, kKey)},
      {"alg none",
       Base64UrlEncode(R"({"alg":"none"})") + "." + Base64UrlEncode(sem_exp.dump()) + "."},
  };
  for (const auto& [nome, token] : recusados) {
    EXPECT_FALSE(VerifyHS256(token, kKey, kNow, Validade::kOpcional).ok()) << nome;
  }
}

TEST(JwtTest, SigningFailsWithoutKeyOrObject) {
  EXPECT_FALSE(SignHS256({{"a", 1}}, "").ok());
  EXPECT_FALSE(SignHS256(nlohmann::json::array(), kKey).ok());
}

TEST(JwtTest, Base64UrlRoundTripsAndRefusesOtherAlphabets) {
  // Lengths 0 to 6 cover each remainder modulo 3, hence each size of the final group. The binary
  // string needs its explicit length because it holds a zero byte.
  for (std::string s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar",
                                                std::string("\xff\xfe\x00\x01", 4)}) {
    auto back = Base64UrlDecode(Base64UrlEncode(s));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, s);
  }
  // The bits 111110 111111 1111(00) are the values 62, 63 and 60, so one input yields both
  // characters that differ from standard Base64. The next line is the same value in the standard
  // alphabet.
  EXPECT_EQ(Base64UrlEncode("\xfb\xff"), "-_8");
  EXPECT_FALSE(Base64UrlDecode("+/8").ok());
  EXPECT_FALSE(Base64UrlDecode("Zm9v=").ok());
  // 'Z' is 011001 and 'h' is 100001: eight bits make "f" and the remaining 0001 is not zero.
  // Accepting it would give "f" a second spelling besides "Zg".
  EXPECT_FALSE(Base64UrlDecode("Zh").ok());  // leftover bits set
}

TEST(JwtTest, ConstantTimeEquals) {
  EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abcd"));
}

}  // namespace
}  // namespace dv::crypt
