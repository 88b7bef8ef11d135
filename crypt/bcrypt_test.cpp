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
  for (std::string wrong : std::vector<std::string>{"", "Correta", "correta ", "corret",
                                                    std::string("correta\0x", 9)}) {
    EXPECT_FALSE(BcryptMatches(*h, wrong)) << wrong;
  }
  // Hashes of other schemes, empty or cut short never match.
  for (std::string bad : {std::string(""), std::string("*0"), std::string("$1$abc$def"),
                          h->substr(0, 40), std::string("correta")}) {
    EXPECT_FALSE(BcryptMatches(bad, "correta")) << bad;
  }
  EXPECT_FALSE(BcryptHash(std::string("a\0b", 3)).ok());
}

// Every byte of a password counts, also past bcrypt's 72; credentials of the
// older plain form still match until they are replaced.
TEST(PasswordHashTest, EveryByteCountsAndTheOlderFormStillMatches) {
  const std::string longa = std::string(72, 'a') + "-fim-1";
  auto stored = PasswordHash(longa, 4);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->rfind(std::string(kPreHashPrefix) + "$2b$04$", 0), 0u) << *stored;
  EXPECT_FALSE(IsLegacyPasswordHash(*stored));
  auto legacy = BcryptHash(longa, 4);
  ASSERT_TRUE(legacy.ok());
  EXPECT_TRUE(IsLegacyPasswordHash(*legacy));
  struct Case {
    std::string password;
    bool new_form, old_form;
  };
  const std::vector<Case> cases = {
      {longa, true, true},
      {std::string(72, 'a') + "-fim-2", false, true},  // the older form cannot tell them apart
      {std::string(72, 'a'), false, true},
      {std::string(71, 'a'), false, false},
      {"", false, false},
      {std::string("x\0y", 3), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PasswordMatches(*stored, c.password), c.new_form) << c.password;
    EXPECT_EQ(PasswordMatches(*legacy, c.password), c.old_form) << c.password;
  }
  // A password with a NUL byte hashes whole in the new form.
  auto with_nul = PasswordHash(std::string("a\0b", 3), 4);
  ASSERT_TRUE(with_nul.ok());
  EXPECT_TRUE(PasswordMatches(*with_nul, std::string("a\0b", 3)));
  EXPECT_FALSE(PasswordMatches(*with_nul, "a"));
}

}  // namespace
}  // namespace dv::crypt
