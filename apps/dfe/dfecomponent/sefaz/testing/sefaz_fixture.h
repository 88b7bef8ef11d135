// What the stand-in runs share: per test suite a CA, the stand-in's server
// certificate and the company's certificate as a PFX with password in a
// temporary folder; per test a stand-in on loopback, the settings that point
// every address at it and trust its CA (config_), and the company's client
// built with them and loaded from the PFX.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "absl/strings/str_format.h"
#include "apps/dfe/dfecomponent/dfeutil/xmldoc.h"
#include "apps/dfe/dfecomponent/sefaz/autorizacao.h"
#include "apps/dfe/dfecomponent/sefaz/testing/sefaz_simulada.h"
#include "base/log.h"
#include "crypt/pfx/testing/certgen.h"
#include "gtest/gtest.h"
#include "tests/support/process.h"

namespace dv::dfecomponent::testing {

inline constexpr char kSenhaDoCertificado[] = "senha do teste";
inline constexpr char kCnpjDaEmpresa[] = "12345678000195";
inline constexpr char kTitularDoCertificado[] = "EMPRESA TESTE LTDA:12345678000195";

// Log lines written while it lives.
class LinhasDeLog {
 public:
  LinhasDeLog()
      : arquivo_(std::filesystem::temp_directory_path() /
                 ("dv-sefaz-log-" + std::to_string(::getpid()) + ".log")) {
    std::filesystem::remove(arquivo_);
    log::SetFile(arquivo_.string());
  }
  ~LinhasDeLog() {
    log::SetFile("");
    std::filesystem::remove(arquivo_);
  }
  std::string Texto() const {
    log::Flush();
    std::ifstream in(arquivo_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::filesystem::path arquivo_;
};

// The body element's content (the message as the authority received it).
inline std::string MensagemDoEnvelope(const std::string& envelope) {
  const std::string abre = "<nfeDadosMsg";
  size_t ini = envelope.find(abre);
  if (ini == std::string::npos) return "";
  ini = envelope.find('>', ini) + 1;
  size_t fim = envelope.rfind("</nfeDadosMsg>");
  return fim == std::string::npos || fim < ini ? "" : envelope.substr(ini, fim - ini);
}

class SefazFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = std::make_unique<pfx::testing::Pki>(pfx::testing::MakePki(kTitularDoCertificado));
    servidor_ = std::make_unique<pfx::testing::ServerCert>(pfx::testing::MakeServerCert(*pki_));
    pasta_ = std::make_unique<::dv::testing::TempDir>();
    ca_ = pasta_->Write("ac-da-sefaz.pem", pfx::testing::CertPem(pki_->ca.get()));
    pfx_ = pasta_->Write(
        "certificado-empresa.pfx",
        pfx::testing::MakePfx(*pki_, kSenhaDoCertificado, pfx::testing::PfxForm::kAes));
  }
  static void TearDownTestSuite() {
    pasta_.reset();
    servidor_.reset();
    pki_.reset();
  }

  void SetUp() override {
    sefaz_ = std::make_unique<SefazSimulada>(SefazSimulada::Certificados{
        pfx::testing::CertPem(pki_->ca.get()), pfx::testing::CertPem(servidor_->cert.get()),
        pfx::testing::KeyPem(servidor_->key.get())});
    config_.host = sefaz_->Host();
    config_.raizes = {ca_};
    auto cliente = NewService("SP", "2", config_);
    ASSERT_TRUE(cliente.ok()) << cliente.status();
    cliente_ = *cliente;
    ASSERT_EQ(cliente_.Service.LoadCertificado(pfx_, kSenhaDoCertificado), absl::OkStatus());
    cliente_.Csc = "CSC-DE-TESTE-0123456789";
    cliente_.IdCsc = 1;
  }

  void TearDown() override { sefaz_.reset(); }

  std::string Url(const std::string& caminho) const {
    return "https://" + sefaz_->Host() + caminho;
  }

  static inline std::unique_ptr<pfx::testing::Pki> pki_;
  static inline std::unique_ptr<pfx::testing::ServerCert> servidor_;
  static inline std::unique_ptr<::dv::testing::TempDir> pasta_;
  static inline std::string ca_, pfx_;

  dfeutil::ConfiguracaoSefaz config_;
  std::unique_ptr<SefazSimulada> sefaz_;
  ClienteDfe cliente_;
};

}  // namespace dv::dfecomponent::testing
