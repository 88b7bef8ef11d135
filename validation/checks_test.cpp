#include "validation/checks.h"

#include <gtest/gtest.h>

namespace dv::validation {
namespace {

TEST(IsCnpjValid, Table) {
  struct {
    const char* in;
    bool want;
  } cases[] = {
      {"11.222.333/0001-81", true},
      {"11222333000181", true},
      {"12ABC34501DE35", true},
      {"12abc34501de35", true},
      {"12.ABC.345/01DE-35", true},
      {"00000000000000", false},
      {"11222333000180", false},
      {"12ABC34501DE3A", false},
      {"12ABC34501DEA5", false},
      {"1122233300018", false},
      {"", false},
      {"12ABC34501DE36", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsCnpjValid(c.in), c.want) << c.in;
}

TEST(Cpf, PureAndCombined) {
  EXPECT_TRUE(IsCpf("52998224725"));
  EXPECT_TRUE(IsCpf("529.982.247-25"));
  EXPECT_FALSE(IsCpf("529.982.247-24"));
  EXPECT_FALSE(IsCpf("111.111.111-11"));
  EXPECT_FALSE(IsCpf("5299822472"));
  EXPECT_FALSE(IsCpf("529-982-247.25"));

  EXPECT_TRUE(IsCpfCnpjValid("52998224725"));
  EXPECT_TRUE(IsCpfCnpjValid("00052998224725"));
  EXPECT_FALSE(IsCpfCnpjValid("529.982.247-25"));  // last 11 bytes begin with "."
  EXPECT_TRUE(IsCpfCnpjValid("11.222.333/0001-81"));
}

TEST(IsCnpjRelated, SameRoot) {
  EXPECT_TRUE(IsCnpjRelated("11222333000181", "11.222.333/0002-62"));
  EXPECT_FALSE(IsCnpjRelated("11222333000181", "11222333000180"));
  EXPECT_FALSE(IsCnpjRelated("11222333000181", "12ABC34501DE35"));
}

TEST(IsValidEan, Table) {
  struct {
    const char* in;
    bool want;
  } cases[] = {
      {"", true},
      {"7891000315507", true},
      {"7891000315508", false},
      {"73513537", true},
      {"73513538", false},
      {"036000291452", true},
      {"036000291453", false},
      {"17891000315504", true},  // GTIN-14
      {"12345", false},
      {"78910003155O7", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidEan(c.in), c.want) << c.in;
  EXPECT_FALSE(IsValidEan12("03600029145"));
  EXPECT_TRUE(IsValidEan12("036000291452"));
}

TEST(IsBetween, TypedAndTextPaths) {
  EXPECT_TRUE(IsBetween(Any("5"), Any(1), Any(10)));
  EXPECT_TRUE(IsBetween(Any(5), Any(10), Any(1)));     // swapped on the typed path
  EXPECT_FALSE(IsBetween(Any("5"), Any(10), Any(1)));  // not on the text path
  EXPECT_FALSE(IsBetween(Any("abc"), Any(1), Any(10)));
  EXPECT_TRUE(IsBetween(Any(2.5), Any(1.0), Any(3.0)));
  EXPECT_TRUE(IsBetween(Any(2.5f), Any(3.0f), Any(1.0f)));
  EXPECT_TRUE(IsBetween(Any("2.5"), Any("1"), Any(3.0f)));
  EXPECT_FALSE(IsBetween(Any("2.5"), Any("x"), Any(3)));
  EXPECT_FALSE(IsBetween(Any(5LL), Any(1LL), Any(10LL)));  // sized integers are not handled
  EXPECT_FALSE(IsBetween(Any(5), Any(1.0), Any(10)));      // mixed kinds
}

TEST(IsCelularValid, Table) {
  EXPECT_TRUE(IsCelularValid("(11) 98765-4321"));
  EXPECT_TRUE(IsCelularValid("+55 11 98765-4321"));
  EXPECT_FALSE(IsCelularValid("(11) 8765-4321"));
  EXPECT_FALSE(IsCelularValid("(10) 98765-4321"));
  EXPECT_FALSE(IsCelularValid("(11) 38765-4321"));
}

TEST(IsInternalIP, Table) {
  struct {
    const char* ip;
    bool internal;
  } cases[] = {
      {"127.0.0.1", true},
      {"10.1.2.3", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.32.0.1", false},
      {"192.168.0.10", true},
      {"169.254.169.254", true},
      {"224.0.0.1", true},
      {"239.1.1.1", true},
      {"0.0.0.0", true},
      {"0.1.2.3", true},
      {"8.8.8.8", false},
      {"::1", true},
      {"::", true},
      {"fc00::1", true},
      {"fd12::1", true},
      {"fe80::1", true},
      {"ff02::1", true},
      {"ff05::1", true},
      {"2001:4860::8888", false},
      // IPv4-mapped IPv6 forms reach the same IPv4 host.
      {"::ffff:127.0.0.1", true},
      {"::ffff:10.0.0.1", true},
      {"::ffff:0.0.0.0", true},
      {"::ffff:169.254.169.254", true},
      {"::ffff:8.8.8.8", false},
  };
  for (const auto& c : cases) {
    auto raw = ParseIP(c.ip);
    ASSERT_TRUE(raw) << c.ip;
    EXPECT_EQ(IsInternalIP(*raw), c.internal) << c.ip;
  }
  EXPECT_FALSE(ParseIP("999.1.1.1"));
  EXPECT_FALSE(IsInternalIP("abc"));
}

TEST(DeceptiveLink, Table) {
  EXPECT_EQ(DeceptiveLink("veja https://banco.test@golpe.test/x"),
            "https://banco.test@golpe.test/x");
  EXPECT_EQ(DeceptiveLink("<a href=\"https&#58;//a@b\">x</a>"), "https://a@b");
  EXPECT_EQ(DeceptiveLink("https://golpe.test/a@b"), "");
  EXPECT_EQ(DeceptiveLink("HTTP:/x@y z"), "HTTP:/x@y");
  EXPECT_EQ(DeceptiveLink("sem link"), "");
}

TEST(ValueRules, Table) {
  EXPECT_TRUE(IsNumeric(""));
  EXPECT_TRUE(IsNumeric("0123"));
  EXPECT_FALSE(IsNumeric("-1"));
  EXPECT_FALSE(IsNumeric("1 2"));
  EXPECT_TRUE(IsObjectIdText("507f1f77bcf86cd799439011"));
  EXPECT_TRUE(IsObjectIdText("507F1F77BCF86CD799439011"));
  EXPECT_FALSE(IsObjectIdText("507f1f77bcf86cd79943901"));
  EXPECT_FALSE(IsObjectIdText("507f1f77bcf86cd79943901g"));
  EXPECT_TRUE(IsEmailFormat("a@b"));
  EXPECT_TRUE(IsEmailFormat("joao.silva+loja@mercado-x.com.br"));
  EXPECT_FALSE(IsEmailFormat("a b@c"));
  EXPECT_FALSE(IsEmailFormat("a@-b.com"));
  EXPECT_TRUE(IsUUIDText("9907db18-a387-5aa4-9733-8ec1c93fcc2e"));
  EXPECT_FALSE(IsUUIDText("9907DB18-a387-5aa4-9733-8ec1c93fcc2e"));
  EXPECT_TRUE(IsCreditCard("4111111111111111"));
  EXPECT_FALSE(IsCreditCard("411111111111"));  // 12 digits: no checksum computed
  EXPECT_FALSE(IsCreditCard("4111111111111112"));
  EXPECT_TRUE(IsIntText("-42"));
  EXPECT_TRUE(IsIntText("+42"));
  EXPECT_FALSE(IsIntText("4.2"));
  EXPECT_FALSE(IsIntText("99999999999999999999"));
  EXPECT_FALSE(IsIntText(""));
}

TEST(IsURL, Table) {
  struct {
    const char* in;
    bool want;
  } cases[] = {
      {"https://www.exemplo.com.br/caminho?x=1", true},
      {"exemplo.com", true},
      {"http://192.168.0.1:8080/a", true},
      {"ftp://user:pw@files.exemplo.org", true},
      {"https://café.com.br", true},
      {"http://[::1]:8081/api", true},
      {"", false},
      {"abc", false},
      {".exemplo.com", false},
      {"http://.exemplo.com", false},
      {"localhost", false},
      {"http://exemplo .com", false},
      {"http://255.1.1.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsURL(c.in), c.want) << c.in;
  EXPECT_FALSE(IsURL(std::string(2083, 'a')));
}

TEST(IsDateTimeText, Forms) {
  const char* good[] = {
      "05/03/2024",
      "05/03/2024 9:30",
      "05/03/2024 09:30:15.5",
      "2024/03/05",
      "2024/03/05 10:00",
      "2024/03/05 10:00:00",
      "20240305101500",
      "20240305",
      "202403",
      "3/5",
      "2024-03-05",
      "2024-03-05T10:00:00.123-03:00",
      "2024-03-05T10:00:00Z",
      "2024-03-05T10:00:00-0300",
      "2024-03-05T10:00:00-03",
      "2024-03-05T10:00:00",
      "2024-03-05T10:00:00.123",
      "20240305T101500-0300",
      "20240305T101500",
      "2024-03",
      "2024-03-05 10:00:00",
      "2024-03-05 10:00:00.5-03",
      "05:03:24 10:00",
  };
  for (const char* g : good) EXPECT_TRUE(IsDateTimeText(g)) << g;
  const char* bad[] = {"", "31/02/2024", "2024-13", "amanhã", "2024-03-05T25:00:00Z", "05-03-2024"};
  for (const char* b : bad) EXPECT_FALSE(IsDateTimeText(b)) << b;
}

TEST(States, TwentySevenUpperCaseCodes) {
  EXPECT_EQ(States().size(), 27u);
  EXPECT_EQ(States().at("SP"), "São Paulo");
  EXPECT_EQ(States().count("sp"), 0u);
}

}  // namespace
}  // namespace dv::validation
