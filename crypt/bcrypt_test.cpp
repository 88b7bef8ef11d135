#include "crypt/bcrypt.h"

#include <vector>

#include "gtest/gtest.h"

namespace dv::crypt {
namespace {

TEST(BcryptTest, HashesWithCost10AndFreshSalt) {
  auto a = BcryptHash("s3nha");
  auto b = BcryptHash("s3nha");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->rfind("$2b$10$", 0), 0u) << *a;
  EXPECT_EQ(a->size(), 60u);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(BcryptMatches(*a, "s3nha"));
  EXPECT_TRUE(BcryptMatches(*b, "s3nha"));
}

TEST(BcryptTest, RefusesWrongPasswordsAndBadHashes) {
  auto h = BcryptHash("correta", 4);
  ASSERT_TRUE(h.ok());
  EXPECT_TRUE(BcryptMatches(*h, "correta"));
  for (std::string wrong : std::vector<std::string>{"", "Correta", "correta ", "corret", std::string("correta\0x", 9)}) {
    EXPECT_FALSE(BcryptMatches(*h, wrong)) << wrong;
  }
  // Hashes of other schemes, empty or cut short never match.
  for (std::string bad : {std::string(""), std::string("*0"), std::string("$1$abc$def"), h->substr(0, 40),
                          std::string("correta")}) {
    EXPECT_FALSE(BcryptMatches(bad, "correta")) << bad;
  }
  EXPECT_FALSE(BcryptHash(std::string("a\0b", 3)).ok());
}

}  // namespace
}  // namespace dv::crypt
