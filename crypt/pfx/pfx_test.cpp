#include "crypt/pfx/pfx.h"

#include <openssl/x509.h>

#include <string>

#include "crypt/pfx/ber2der.h"
#include "crypt/pfx/testing/certgen.h"
#include "gtest/gtest.h"

namespace dv::pfx {
namespace {

using testing::MakePfx;
using testing::PfxForm;
using testing::SharedPki;
using testing::ToBer;

constexpr std::string_view kSenha = "s3nh@-teste";

void ExpectPair(const absl::StatusOr<Decoded>& got, bool with_ca) {
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_EQ(X509_cmp(got->certificado.get(), SharedPki().leaf.get()), 0);
  EXPECT_EQ(EVP_PKEY_eq(got->key.get(), SharedPki().leaf_key.get()), 1);
  if (with_ca) {
    ASSERT_EQ(got->cas.size(), 1u);
    EXPECT_EQ(X509_cmp(got->cas[0].get(), SharedPki().ca.get()), 0);
  } else {
    EXPECT_TRUE(got->cas.empty());
  }
}

TEST(Decode, EveryFormWithTheRightPassword) {
  struct Case {
    std::string name;
    PfxForm form;
    bool ber;
    bool with_ca;
  };
  const Case cases[] = {
      {"AES", PfxForm::kAes, false, true},
      {"AES sem CA", PfxForm::kAes, false, false},
      {"legado RC2/3DES", PfxForm::kLegacy, false, true},
      {"AES com MAC SHA-1", PfxForm::kAesSha1Mac, false, true},
      {"BER legado", PfxForm::kLegacy, true, true},
      {"BER AES", PfxForm::kAesSha1Mac, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = MakePfx(SharedPki(), kSenha, c.form, c.with_ca);
    if (c.ber) {
      file = ToBer(file, kSenha);
      ASSERT_TRUE(IsBer(file));
      // the repair road on its own gives the same result
      ExpectPair(DecodeBerPfx(file, kSenha), c.with_ca);
    }
    ExpectPair(Decode(file, kSenha), c.with_ca);
  }
}

TEST(Decode, WrongPasswordOrTamperedMacIsMacError) {
  std::string der = MakePfx(SharedPki(), kSenha, PfxForm::kLegacy);
  std::string ber = ToBer(der, kSenha);
  auto mac = ReadPfxMac(ber);
  ASSERT_TRUE(mac.ok()) << mac.status();
  ASSERT_EQ(mac->digest.size(), 20u);
  std::string tampered = ber;
  size_t at = tampered.find(mac->digest);
  ASSERT_NE(at, std::string::npos);
  tampered[at + 3] ^= 0x01;

  struct Case {
    std::string name;
    std::string file;
    std::string password;
    bool repair_only;
  };
  const Case cases[] = {
      {"DER senha errada", der, "errada", false},
      {"AES senha errada", MakePfx(SharedPki(), kSenha, PfxForm::kAes), "errada", false},
      {"BER senha errada", ber, "errada", false},
      {"BER senha errada na reparação", ber, "errada", true},
      {"BER MAC adulterado", tampered, std::string(kSenha), false},
      {"BER MAC adulterado na reparação", tampered, std::string(kSenha), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.repair_only ? DecodeBerPfx(c.file, c.password) : Decode(c.file, c.password);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(Is(got.status(), ErrMacInvalido)) << got.status();
    EXPECT_NE(got.status().message().find("decryption password incorrect"), std::string::npos);
  }
}

TEST(Decode, RepairErrors) {
  std::string sha256_mac = ToBer(MakePfx(SharedPki(), kSenha, PfxForm::kAes), kSenha);
  std::string cut = sha256_mac.substr(0, sha256_mac.size() - 2);
  struct Case {
    std::string name, file, password, want;
  };
  const Case cases[] = {
      {"MAC SHA-256", sha256_mac, std::string(kSenha),
       "erro ao recalcular MAC do PKCS12: algoritmo MAC não suportado: 2.16.840.1.101.3.4.2.1"},
      {"arquivo cortado", cut, std::string(kSenha),
       "erro na conversão BER→DER: ber2der: indefinite-length não terminado"},
      {"senha fora do BMP", ToBer(MakePfx(SharedPki(), kSenha, PfxForm::kLegacy), kSenha),
       "\xF0\x9F\x98\x80", "erro ao recalcular MAC do PKCS12: caractere fora do BMP: U+1F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeBerPfx(c.file, c.password);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(std::string(got.status().message()), c.want);
  }
  // a DER file never takes the repair road: the reader's own error comes back
  auto garbage = Decode(std::string("\x30\x03\x02\x01\x03", 5), "x");
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.status().message().rfind("pkcs12: ", 0), 0u) << garbage.status();
}

TEST(Decode, RepairRewritesTheMacOfConvertedContent) {
  std::string ber = ToBer(MakePfx(SharedPki(), kSenha, PfxForm::kLegacy), kSenha);
  auto der = Ber2Der(ber);
  ASSERT_TRUE(der.ok());
  auto before = ReadPfxMac(*der);
  auto repaired = RecomputePkcs12Mac(ber, *der, kSenha);
  ASSERT_TRUE(repaired.ok()) << repaired.status();
  auto after = ReadPfxMac(*repaired);
  ASSERT_TRUE(before.ok() && after.ok());
  // the AuthenticatedSafe was BER inside: its DER form changes the MAC
  EXPECT_NE(before->digest, after->digest);
  EXPECT_EQ(before->auth_safe, after->auth_safe);
  EXPECT_EQ(repaired->size(), der->size());
}

}  // namespace
}  // namespace dv::pfx
