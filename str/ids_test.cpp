#include "str/ids.h"

#include <gtest/gtest.h>

#include <set>

#include "absl/time/clock.h"

namespace dv::str {
namespace {

bool AllBase62(const std::string& s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

TEST(Uuid, IsKsuidOfNow) {
  absl::Time before = absl::FromUnixSeconds(absl::ToUnixSeconds(absl::Now()));
  std::string id = Uuid();
  ASSERT_EQ(id.size(), 27u);
  EXPECT_TRUE(AllBase62(id)) << id;
  auto raw = ksuid::Decode(id);
  ASSERT_TRUE(raw);
  absl::Time t = ksuid::TimeOf(*raw);
  EXPECT_GE(t, before);
  EXPECT_LE(t, absl::Now());
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(Uuid()).second);
}

TEST(Ksuid, KnownEncodingsAndRoundTrip) {
  ksuid::Bytes zero{};
  EXPECT_EQ(ksuid::Encode(zero), "000000000000000000000000000");
  ksuid::Bytes max;
  max.fill(0xff);
  EXPECT_EQ(ksuid::Encode(max), "aWgEPTl1tmebfsQzFP4bxwgy80V");
  for (int i = 0; i < 200; ++i) {
    std::string id = Uuid();
    auto raw = ksuid::Decode(id);
    ASSERT_TRUE(raw);
    EXPECT_EQ(ksuid::Encode(*raw), id);
  }
  EXPECT_FALSE(ksuid::Decode("aWgEPTl1tmebfsQzFP4bxwgy80W"));  // past 160 bits
  EXPECT_FALSE(ksuid::Decode("short"));
  EXPECT_FALSE(ksuid::Decode("00000000000000000000000000-"));
}

TEST(Ksuid, LaterSecondSortsAfter) {
  std::array<uint8_t, 16> high;
  high.fill(0xff);
  std::array<uint8_t, 16> low{};
  absl::Time t = absl::FromUnixSeconds(1700000000);
  // Largest payload of one second against smallest payload of the next.
  std::string a = ksuid::Encode(ksuid::Make(t, high));
  std::string b = ksuid::Encode(ksuid::Make(t + absl::Seconds(1), low));
  EXPECT_LT(a, b);
  EXPECT_EQ(ksuid::TimeOf(*ksuid::Decode(b)), t + absl::Seconds(1));
}

TEST(UuidFrom, StableVersion5) {
  EXPECT_EQ(UuidFrom("relatorios/Fechamento de caixa"), "9907db18-a387-5aa4-9733-8ec1c93fcc2e");
  EXPECT_EQ(UuidFrom("relatorios/Fechamento de caixa"), UuidFrom("relatorios/Fechamento de caixa"));
  std::string empty = UuidFrom("");
  EXPECT_EQ(empty, "0a68eb57-c88a-5f34-9e9d-27f85e68af4f");
  EXPECT_EQ(empty.size(), 36u);
  EXPECT_EQ(empty[14], '5');
}

TEST(RandString, CountsAndAlphabet) {
  EXPECT_EQ(RandString(0, "0123456789"), "");
  EXPECT_EQ(RandString(-3, "0123456789"), "");
  EXPECT_EQ(RandString(1000, "ab").size(), 250u);
  std::string code = RandString(200, "0123456789");
  ASSERT_EQ(code.size(), 200u);
  for (char c : code) EXPECT_TRUE(c >= '0' && c <= '9');
  // Every symbol of a small alphabet shows up in a long draw.
  std::set<char> seen(code.begin(), code.end());
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_NE(RandString(20, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
            RandString(20, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
}

TEST(IdentificadorEquipamento, Table) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {{" 000-12ab ", "12AB"}, {"sn-0012", "SN0012"}, {"000", "0"}, {"--", ""}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(IdentificadorEquipamento(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace dv::str
