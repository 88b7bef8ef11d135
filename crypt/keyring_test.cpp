/*
 * Checks key parsing, replacement of the ring and the digests against fixed values. The ring is
 * shared by the whole process, so the steps of the configuration test depend on their order: each
 * one looks at what the last successful call installed.
 */
#include "crypt/keyring.h"

#include <filesystem>
#include <fstream>

#include "gtest/gtest.h"

namespace dv::crypt {
namespace {

const std::string kKeyA(64, 'a');
const std::string kKeyB = std::string(62, '0') + "01";
// Mixes lower and upper case within one valid key.
const std::string kKeyC = std::string(32, 'c') + std::string(32, 'D');

TEST(KeyRingTest, ParsesHexKeysInEitherCaseWithTheSameId) {
  auto lower = ParseSecretKey(kKeyA);
  auto upper = ParseSecretKey("  " + std::string(64, 'A') + "\n");
  ASSERT_TRUE(lower.ok());
  ASSERT_TRUE(upper.ok());
  EXPECT_EQ(lower->id, upper->id);
  EXPECT_EQ(lower->id.size(), 8u);
  // One digit short, one too long, a non-hex character at the right length, and empty: all must
  // give the same message.
  for (std::string bad :
       {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g", std::string()}) {
    auto k = ParseSecretKey(bad);
    ASSERT_FALSE(k.ok()) << bad;
    EXPECT_EQ(k.status().message(), "precisa ter 64 caracteres hexadecimais (32 bytes)");
  }
}

TEST(KeyRingTest, ConfiguresAsAWholeOrNotAtAll) {
  // Starts from an empty ring, whatever was installed earlier in the process.
  ASSERT_TRUE(ConfigureSecretKeys("", {}).ok());
  EXPECT_EQ(SecretKeyCount(), 0u);
  EXPECT_FALSE(ActiveSecretKey().has_value());

  auto only_previous = ConfigureSecretKeys("", {kKeyB});
  EXPECT_EQ(only_previous.message(), "chaves anteriores informadas sem chave ativa");

  ASSERT_TRUE(ConfigureSecretKeys(kKeyA, {kKeyB, kKeyA}).ok());
  EXPECT_EQ(SecretKeyCount(), 2u);  // the active key listed again is kept once
  EXPECT_EQ(ActiveSecretKey()->id, ParseSecretKey(kKeyA)->id);

  // The new active key and the first previous key are valid, so parsing gets as far as "xyz"
  // before it fails. The message counts from 1, hence "chave anterior 2", and kKeyA must still be
  // active afterwards.
  auto bad = ConfigureSecretKeys(kKeyC, {kKeyB, "xyz", kKeyA});
  EXPECT_EQ(bad.message(), "chave anterior 2: precisa ter 64 caracteres hexadecimais (32 bytes)");
  EXPECT_EQ(ActiveSecretKey()->id, ParseSecretKey(kKeyA)->id);  // earlier ring stays
  EXPECT_EQ(ConfigureSecretKeys("zz", {}).message(),
            "chave ativa: precisa ter 64 caracteres hexadecimais (32 bytes)");
  EXPECT_TRUE(SecretKeyById(ParseSecretKey(kKeyB)->id).has_value());
}

TEST(DigestTest, FileHashAndCreateHashMatchKnownDigests) {
  // The process id keeps test processes running at the same time out of each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("dv-hash-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "empty").close();
  std::ofstream(dir / "abc") << "abc";
  EXPECT_EQ(*FileHash((dir / "empty").string()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(*FileHash((dir / "abc").string()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(FileHash((dir / "missing").string()).ok());
  std::filesystem::remove_all(dir);

  CryptUtil util;
  EXPECT_EQ(util.CreateHash(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(util.CreateHash("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace dv::crypt
