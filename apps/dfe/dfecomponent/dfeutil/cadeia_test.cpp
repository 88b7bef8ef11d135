// The signer's certificate against the trusted authorities at the note's
// emission time, with certificates laid out as ICP-Brasil's: a root, an
// intermediate authority under it, end entities with the CNPJ in the
// otherNames and a company's key usages.
#include "apps/dfe/dfecomponent/dfeutil/cadeia.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "absl/strings/match.h"
#include "apps/dfe/dfecomponent/sefaz/testing/nota_assinada.h"
#include "crypt/pfx/testing/certgen.h"
#include "gtest/gtest.h"

namespace dv::dfeutil {
namespace {

namespace fs = std::filesystem;
using dfecomponent::testing::PerfilDoEmitente;
using pfx::testing::CertPem;
using pfx::testing::Issue;
using pfx::testing::Pki;
using pfx::testing::Profile;

constexpr char kCnpj[] = "11222333000181";
constexpr std::time_t k2019 = 1546300800;     // 2019-01-01
constexpr std::time_t k2025Fim = 1767225599;  // 2025-12-31 23:59:59
constexpr std::time_t k2027 = 1798761600;     // 2027-01-01
constexpr std::time_t k2041 = 2240611200;     // 2041-01-01

Profile Autoridade(const std::string& nome, std::time_t desde = k2019, std::time_t ate = k2041) {
  Profile p;
  p.common_name = nome;
  p.ca = true;
  p.not_before = desde;
  p.not_after = ate;
  return p;
}

Pki Sob(const Pki& emissora, const Profile& p) {
  return Issue(p, emissora.leaf.get(), emissora.leaf_key.get());
}

absl::Time Emissao() {
  absl::Time t;
  std::string erro;
  EXPECT_TRUE(absl::ParseTime(absl::RFC3339_full, "2026-12-16T10:30:00-03:00", &t, &erro));
  return t;
}

class CadeiaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    raiz_ = new Pki(Issue(Autoridade("AC RAIZ DE TESTE")));
    intermediaria_ = new Pki(Sob(*raiz_, Autoridade("AC INTERMEDIARIA DE TESTE")));
    // Trusted, but it expired before the notes were issued.
    vencida_ = new Pki(Sob(*raiz_, Autoridade("AC VENCIDA", k2019, k2025Fim)));
    auto a = AutoridadesConfiaveis::DosPems(
        {CertPem(raiz_->leaf.get()) + CertPem(intermediaria_->leaf.get()),
         CertPem(vencida_->leaf.get())});
    ASSERT_TRUE(a.ok()) << a.status();
    autoridades_ = new std::shared_ptr<const AutoridadesConfiaveis>(*a);
  }
  static Pki* raiz_;
  static Pki* intermediaria_;
  static Pki* vencida_;
  static std::shared_ptr<const AutoridadesConfiaveis>* autoridades_;
};
Pki* CadeiaTest::raiz_ = nullptr;
Pki* CadeiaTest::intermediaria_ = nullptr;
Pki* CadeiaTest::vencida_ = nullptr;
std::shared_ptr<const AutoridadesConfiaveis>* CadeiaTest::autoridades_ = nullptr;

TEST_F(CadeiaTest, OnlyASigningCertificateOfATrustedChainValidAtTheEmissionHolds) {
  const Pki& raiz = *raiz_;
  const Pki& intermediaria = *intermediaria_;
  const auto perfil = [](std::function<void(Profile&)> muda = nullptr) {
    Profile p = PerfilDoEmitente(kCnpj);
    if (muda) muda(p);
    return p;
  };
  struct Caso {
    std::string nome;
    std::function<Pki()> certificado;
    std::string recusa;  // empty: holds
  } casos[] = {
      {"issued by the intermediate authority", [&] { return Sob(intermediaria, perfil()); }, ""},
      {"issued by the root", [&] { return Sob(raiz, perfil()); }, ""},
      {"non-repudiation only",
       [&] {
         return Sob(intermediaria,
                    perfil([](Profile& p) { p.key_usage = "critical,nonRepudiation"; }));
       },
       ""},
      {"digital signature only",
       [&] {
         return Sob(intermediaria,
                    perfil([](Profile& p) { p.key_usage = "critical,digitalSignature"; }));
       },
       ""},
      {"self-signed, naming the issuer's CNPJ", [&] { return Issue(perfil()); },
       "não foi emitido por uma autoridade certificadora confiável (ICP-Brasil): ele diz ter sido "
       "emitido por \"EMITENTE DE TESTE:11222333000181\""},
      {"another authority", [&] { return Sob(Issue(Autoridade("AC DE OUTRA PESSOA")), perfil()); },
       "emitido por \"AC DE OUTRA PESSOA\""},
      // What a forger writes in its authority's name is shown cut short,
      // never half a character.
      {"an unknown authority of a long name",
       [&] { return Sob(Issue(Autoridade(std::string(79, 'A') + "ÇÃO E MAIS")), perfil()); },
       "emitido por \"" + std::string(79, 'A') + "\", e não há"},
      {"an unknown authority whose name ends in an accent",
       [&] { return Sob(Issue(Autoridade("AC DE SÃO JOSÉ")), perfil()); },
       "emitido por \"AC DE SÃO JOSÉ\""},
      {"a look-alike authority of the same name",
       [&] { return Sob(Issue(Autoridade("AC INTERMEDIARIA DE TESTE")), perfil()); },
       "não foi emitido por uma autoridade certificadora confiável"},
      {"an intermediate authority the settings do not carry",
       [&] { return Sob(Sob(raiz, Autoridade("AC NAO CONFIGURADA")), perfil()); },
       "emitido por \"AC NAO CONFIGURADA\""},
      {"expired before the emission",
       [&] {
         return Sob(intermediaria, perfil([](Profile& p) {
                      p.not_before = 1577880000;  // 2020-01-01 12:00
                      p.not_after = k2025Fim;
                    }));
       },
       "O certificado digital que assinou a NF-e não era válido na data de emissão da nota "
       "(16/12/2026): ele vale de 01/01/2020 a 31/12/2025."},
      {"valid only after the emission",
       [&] { return Sob(intermediaria, perfil([](Profile& p) { p.not_before = k2027; })); },
       "não era válido na data de emissão da nota (16/12/2026)"},
      {"its authority expired before the emission", [&] { return Sob(*vencida_, perfil()); },
       "A autoridade certificadora \"AC VENCIDA\", que emitiu o certificado digital da NF-e, não "
       "era válida na data de emissão da nota (16/12/2026)"},
      {"an authority's certificate",
       [&] {
         return Sob(intermediaria, perfil([](Profile& p) {
                      p.ca = true;
                      p.key_usage = "critical,keyCertSign,cRLSign,digitalSignature";
                    }));
       },
       "é de uma autoridade certificadora, não de um emitente"},
      {"a look-alike root of the same name", [&] { return Issue(Autoridade("AC RAIZ DE TESTE")); },
       "não foi emitido por uma autoridade certificadora confiável"},
      {"key encipherment only",
       [&] {
         return Sob(intermediaria,
                    perfil([](Profile& p) { p.key_usage = "critical,keyEncipherment"; }));
       },
       "não é um certificado de assinatura"},
  };
  for (const auto& c : casos) {
    const Pki pki = c.certificado();
    const absl::Status st =
        ConfereCertificadoDoEmitente(pki.leaf.get(), Emissao(), autoridades_->get());
    if (c.recusa.empty()) {
      EXPECT_TRUE(st.ok()) << c.nome << ": " << st;
      continue;
    }
    EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument) << c.nome << ": " << st;
    EXPECT_TRUE(absl::StrContains(st.message(), c.recusa)) << c.nome << ": " << st;
  }
  // The trusted root's own certificate, which chains to itself, signs no note.
  const absl::Status propria =
      ConfereCertificadoDoEmitente(raiz.leaf.get(), Emissao(), autoridades_->get());
  EXPECT_TRUE(absl::StrContains(propria.message(), "é de uma autoridade certificadora")) << propria;
}

// Without authorities nothing is trusted, and the refusal says it is the
// settings, not the note.
TEST_F(CadeiaTest, WithoutAuthoritiesEveryCertificateIsRefused) {
  const Pki pki = Sob(*raiz_, PerfilDoEmitente(kCnpj));
  auto vazia = AutoridadesConfiaveis::DosArquivos({});
  ASSERT_TRUE(vazia.ok()) << vazia.status();
  EXPECT_EQ((*vazia)->quantidade(), 0u);
  for (const AutoridadesConfiaveis* a :
       {static_cast<const AutoridadesConfiaveis*>(nullptr), vazia->get()}) {
    const absl::Status st = ConfereCertificadoDoEmitente(pki.leaf.get(), Emissao(), a);
    EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition) << st;
    EXPECT_TRUE(Is(st, ErrSemAutoridades)) << st;
  }
  auto vazia_st = ConfereCertificadoDoEmitente(pki.leaf.get(), Emissao(), vazia->get());
  EXPECT_TRUE(absl::StrContains(vazia_st.message(), "dfe.entrada.ca_files")) << vazia_st;
}

// The settings' files: a bundle of the chain's authorities in one file or in
// several; a file that cannot be read or holds no certificate is named.
TEST_F(CadeiaTest, AuthoritiesFromTheSettingsFiles) {
  const fs::path dir = fs::temp_directory_path() / ("dv-cadeia-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto escreve = [&](const std::string& nome, const std::string& texto) {
    std::ofstream(dir / nome, std::ios::trunc) << texto;
    return (dir / nome).string();
  };
  const std::string pacote =
      escreve("pacote.pem", CertPem(raiz_->leaf.get()) + CertPem(intermediaria_->leaf.get()));
  const std::string raiz = escreve("raiz.pem", CertPem(raiz_->leaf.get()));
  const std::string inter = escreve("intermediaria.pem", CertPem(intermediaria_->leaf.get()));
  const std::string vazio = escreve("vazio.pem", "sem certificados aqui\n");

  const Pki pki = Sob(*intermediaria_, PerfilDoEmitente(kCnpj));
  struct Caso {
    std::string nome;
    std::vector<std::string> arquivos;
    size_t quantidade;
    bool confere;
  } casos[] = {
      {"one bundle", {pacote}, 2, true},
      {"a file per authority", {raiz, inter}, 2, true},
      {"the root without its intermediate", {raiz}, 1, false},
  };
  for (const auto& c : casos) {
    auto a = AutoridadesConfiaveis::DosArquivos(c.arquivos);
    ASSERT_TRUE(a.ok()) << c.nome << ": " << a.status();
    EXPECT_EQ((*a)->quantidade(), c.quantidade) << c.nome;
    EXPECT_EQ(ConfereCertificadoDoEmitente(pki.leaf.get(), Emissao(), a->get()).ok(), c.confere)
        << c.nome;
  }
  for (const std::string& ruim : {vazio, (dir / "nao-existe.pem").string()}) {
    auto a = AutoridadesConfiaveis::DosArquivos({pacote, ruim});
    ASSERT_FALSE(a.ok()) << ruim;
    EXPECT_TRUE(absl::StrContains(a.status().message(), ruim)) << a.status();
    // Read leniently, the file is left out and named.
    std::vector<std::string> ignorados;
    auto leniente = AutoridadesConfiaveis::DosArquivos({ruim, pacote}, &ignorados);
    ASSERT_TRUE(leniente.ok()) << leniente.status();
    EXPECT_EQ((*leniente)->quantidade(), 2u);
    EXPECT_EQ(ignorados, std::vector<std::string>{ruim});
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace dv::dfeutil
