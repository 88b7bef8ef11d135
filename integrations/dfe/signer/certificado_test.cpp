#include "integrations/dfe/signer/certificado.h"

#include <openssl/ec.h>
#include <openssl/pem.h>

#include <filesystem>
#include <fstream>

#include "absl/strings/match.h"
#include "crypt/pfx/ber2der.h"
#include "crypt/pfx/testing/certgen.h"
#include "gtest/gtest.h"

namespace dv::signer {
namespace {

namespace fs = std::filesystem;
using pfx::testing::MakePfx;
using pfx::testing::PfxForm;
using pfx::testing::SharedPki;

constexpr std::string_view kSenha = "Segredo#2026";

class CertificadoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("dv-signer-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    EsqueceCertificados();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& data) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << data;
    return p.string();
  }

  fs::path dir_;
};

pfx::KeyPtr ReadKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  pfx::KeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return key;
}

TEST_F(CertificadoTest, EveryFormGivesTheSamePemsAndNoKeyFile) {
  struct Case {
    std::string name;
    std::string file;
  };
  std::string legacy = MakePfx(SharedPki(), kSenha, PfxForm::kLegacy);
  const Case cases[] = {
      {"aes", MakePfx(SharedPki(), kSenha, PfxForm::kAes)},
      {"legado", legacy},
      {"ber", pfx::testing::ToBer(legacy, kSenha)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Write("certificado-" + c.name + ".pfx", c.file);
    for (int load = 0; load < 2; ++load) {  // the second comes from memory
      auto got = GetCertAndKeyFromPfx(path, kSenha);
      ASSERT_TRUE(got.ok()) << got.status();
      EXPECT_EQ(got->certificado_pem, pfx::testing::CertPem(SharedPki().leaf.get()));
      EXPECT_EQ(got->cadeia_pem, pfx::testing::CertPem(SharedPki().ca.get()));
      EXPECT_TRUE(absl::StartsWith(got->chave_pem, "-----BEGIN RSA PRIVATE KEY-----\n"))
          << got->chave_pem.substr(0, 40);
      auto key = ReadKey(got->chave_pem);
      ASSERT_NE(key, nullptr);
      EXPECT_EQ(EVP_PKEY_eq(key.get(), SharedPki().leaf_key.get()), 1);
    }
    std::string crt = path.substr(0, path.size() - 4) + ".crt";
    std::ifstream in(crt);
    std::string cached((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(cached, pfx::testing::CertPem(SharedPki().leaf.get()));
  }
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_NE(entry.path().extension(), ".key") << entry.path();
  }
}

TEST_F(CertificadoTest, ErrorsAndTheirKinds) {
  std::string der = MakePfx(SharedPki(), kSenha, PfxForm::kLegacy);
  std::string ber = pfx::testing::ToBer(der, kSenha);
  auto mac = pfx::ReadPfxMac(ber);
  ASSERT_TRUE(mac.ok());
  std::string tampered = ber;
  tampered[tampered.find(mac->digest)] ^= 0x40;
  std::string ok_path = Write("certificado-ok.pfx", der);
  ASSERT_TRUE(GetCertAndKeyFromPfx(ok_path, kSenha).ok());  // memoised with the right password

  struct Case {
    std::string name;
    std::string path;
    std::string password;
    bool senha_invalida;
    std::string prefix;
  };
  const Case cases[] = {
      {"senha errada depois de carregar", ok_path, "senha-errada", true,
       "senha do certificado inválida: "},
      {"senha vazia", ok_path, "", true, "senha do certificado inválida: "},
      {"MAC adulterado", Write("certificado-adulterado.pfx", tampered), std::string(kSenha), true,
       "senha do certificado inválida: "},
      {"BER senha errada", Write("certificado-ber.pfx", ber), "errada", true,
       "senha do certificado inválida: "},
      {"arquivo ausente", (dir_ / "nao-existe.pfx").string(), std::string(kSenha), false,
       "erro ao ler arquivo PFX " + (dir_ / "nao-existe.pfx").string() + ": "},
      {"lixo", Write("certificado-lixo.pfx", "isto não é um PFX"), std::string(kSenha), false,
       "pkcs12: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = GetCertAndKeyFromPfx(c.path, c.password);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(Is(got.status(), ErrSenhaInvalida), c.senha_invalida) << got.status();
    if (c.senha_invalida) {
      EXPECT_EQ(got.status().code(), absl::StatusCode::kFailedPrecondition);
    }
    EXPECT_TRUE(absl::StartsWith(got.status().message(), c.prefix)) << got.status();
    if (!c.password.empty()) {
      EXPECT_FALSE(absl::StrContains(got.status().message(), c.password));
    }
    auto decoded = DecodePfx(c.path, c.password);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(Is(decoded.status(), ErrSenhaInvalida), c.senha_invalida);
  }
}

TEST_F(CertificadoTest, ReplacedFileUnderTheSameNameIsReadAgain) {
  std::string path = Write("certificado.pfx", MakePfx(SharedPki(), kSenha, PfxForm::kAes));
  auto first = GetCertAndKeyFromPfx(path, kSenha);
  ASSERT_TRUE(first.ok());
  auto other = pfx::testing::MakePki("OUTRA EMPRESA:98765432000198");
  Write("certificado.pfx", MakePfx(other, kSenha, PfxForm::kAes, false));
  auto second = GetCertAndKeyFromPfx(path, kSenha);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->certificado_pem, pfx::testing::CertPem(other.leaf.get()));
  EXPECT_EQ(second->cadeia_pem, "");
  auto leaf = GetCertificadoFromPfx(path, kSenha);
  ASSERT_TRUE(leaf.ok());
  EXPECT_EQ(X509_cmp(leaf->get(), other.leaf.get()), 0);
}

TEST(NormalizePfxErr, SortsByText) {
  struct Case {
    std::string text;
    int kind;  // 0 unchanged, 1 password, 2 expired
    std::string want;
  };
  const Case cases[] = {
      {"pkcs12: decryption password incorrect", 1,
       "senha do certificado inválida: pkcs12: decryption password incorrect"},
      {"PKCS12: Decryption Password Incorrect", 1,
       "senha do certificado inválida: PKCS12: Decryption Password Incorrect"},
      {"x509: certificate has expired", 2, "certificado vencido: x509: certificate has expired"},
      {"certificado expirado", 2, "certificado vencido: certificado expirado"},
      {"certificate is not yet valid", 2, "certificado vencido: certificate is not yet valid"},
      {"pkcs12: unknown digest algorithm", 0, "pkcs12: unknown digest algorithm"},
  };
  for (const Case& c : cases) {
    absl::Status got = NormalizePfxErr(Error(c.text));
    EXPECT_EQ(got.message(), c.want);
    EXPECT_EQ(Is(got, ErrSenhaInvalida), c.kind == 1);
    EXPECT_EQ(Is(got, ErrCertificadoVencido), c.kind == 2);
  }
  EXPECT_TRUE(NormalizePfxErr(absl::OkStatus()).ok());
}

TEST(PrivateKeyToPem, FormByKeyType) {
  pfx::KeyPtr ec(EVP_EC_gen("P-256"));
  pfx::KeyPtr ed(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  struct Case {
    EVP_PKEY* key;
    std::string header;
  };
  const Case cases[] = {
      {SharedPki().leaf_key.get(), "-----BEGIN RSA PRIVATE KEY-----"},
      {ec.get(), "-----BEGIN EC PRIVATE KEY-----"},
      {ed.get(), "-----BEGIN PRIVATE KEY-----"},
  };
  for (const Case& c : cases) {
    auto pem = PrivateKeyToPem(c.key);
    ASSERT_TRUE(pem.ok()) << pem.status();
    EXPECT_TRUE(absl::StartsWith(*pem, c.header)) << *pem;
    auto back = ReadKey(*pem);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(back.get(), c.key), 1);
  }
}

}  // namespace
}  // namespace dv::signer
