/*
 * Checks the lote builder, the technical contact taken from the settings, the loading of the
 * tax-authority component, and the XML of a single note. Two small builders give a complete
 * company and a minimal NFC-e, and each test then changes only the fields it is about. The
 * certificate tests share a fixture that writes a generated PFX into a folder of its own and
 * passes the code a loader bound to that folder, so success, a wrong password and an absent file
 * all go through real file access.
 */
#include "apps/dfe/nfe/lote.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "absl/strings/match.h"
#include "apps/dfe/dfecomponent/certificado.h"
#include "apps/dfe/dfecomponent/nfeproc.h"
#include "apps/dfe/nfe/testing/apoio.h"
#include "crypt/pfx/testing/certgen.h"
#include "google/protobuf/util/time_util.h"
#include "gtest/gtest.h"

namespace dv::nfe {
namespace {

namespace fs = std::filesystem;
using google::protobuf::util::TimeUtil;

using testing::kCsc;
using testing::kSenha;

::config::Config Empresa(const std::string& validade = "2099-01-01T00:00:00Z") {
  ::config::Config c;
  c.set_id("cfg");
  c.set_nome("Loja & Cia");
  c.set_cpf_cnpj("11222333000181");
  c.set_end_uf("SP");
  c.set_end_cidade_codigo("3550308");
  c.mutable_dfe()->set_regime_tributario("SIMPLES");
  auto* cert = c.mutable_dfe()->mutable_certificado();
  cert->set_arquivo_nome("empresa.pfx");
  cert->set_senha(kSenha);
  // The expiry compared is this stored field, not the date inside the PFX, so a test gets an
  // expired certificate by passing a past date and needs no second file.
  EXPECT_TRUE(TimeUtil::FromString(validade, cert->mutable_validade()));
  c.mutable_dfe()->mutable_nfce_config()->set_csc(kCsc);
  c.mutable_dfe()->mutable_nfce_config()->set_token(2);
  return c;
}

::nfe::Nfe Nfce(int numero) {
  ::nfe::Nfe n;
  n.set_tipo("nfce");
  n.set_tipo_ambiente("h");
  n.set_numero(numero);
  n.set_serie(1);
  // 15:00 UTC is midday in São Paulo, far from a change of day or month, so the local date that
  // goes into the access key is the same in either zone.
  EXPECT_TRUE(TimeUtil::FromString("2026-03-10T15:00:00Z", n.mutable_data_hora_emissao()));
  n.set_finalidade_emissao("nor");
  return n;
}

TEST(GeraLote, OneModelPerNoteAndTheMissingKeyFilled) {
  ::nfe::Nfe com = Nfce(1), sem = Nfce(2);
  // The key spells out note 1 of this company: state 35, year and month 2603, the CNPJ, model 65,
  // series 001, number 000000001, emission type 1, code 00000001 and check digit 7.
  const std::string chave = "35260311222333000181650010000000011000000017";
  com.set_chave(chave);
  // The notes go in as pointers because a generated key is written back into the note; the checks
  // on "sem" below depend on that.
  auto lote = GeraLote(Context(), Empresa(), {&com, &sem});
  ASSERT_TRUE(lote.ok()) << lote.status();
  EXPECT_EQ(lote->IdLote, "1522");
  EXPECT_EQ(lote->IndSinc, 1);
  ASSERT_EQ(lote->NFe.size(), 2u);
  EXPECT_EQ(lote->NFe[0].InfNFe.Ide.ChNFe, chave);
  EXPECT_EQ(com.chave(), chave);
  // The generated key is checked by its 44 digits and by its agreement with the model, not against
  // a fixed value.
  ASSERT_EQ(sem.chave().size(), 44u);
  EXPECT_EQ(lote->NFe[1].InfNFe.Ide.ChNFe, sem.chave());

  ::config::Config sem_config;
  // An empty configuration has no id, which the model builder treats as not loaded, so no lote
  // comes out.
  EXPECT_FALSE(GeraLote(Context(), sem_config, {&sem}).ok());
}

// The technical contact from the program's settings: the example values
// where a key is absent, punctuation of CNPJ and phone dropped, and a value
// the authority's layout refuses stops with a failed precondition naming
// its key.
TEST(ResponsavelTecnico, FromTheSettings) {
  struct Caso {
    // Only the last part of each key; the loop below puts the common prefix and a dot before it.
    std::map<std::string, std::string> chaves;
    std::string erro;  // the key named; empty: accepted
    dfecomponent::ResponsavelTecnico esperado;
  };
  const dfecomponent::ResponsavelTecnico exemplo = ResponsavelTecnicoDeExemplo();
  // The refused rows sit just past the limits: contacts of 1 and 61 characters, an e-mail of 5, a
  // phone of 5 digits. The CNPJ ending in 00 has 14 digits but wrong check digits. A key present
  // with empty text is refused and does not fall back to the example. The last phone has 11
  // digits, a good count, and fails for its letters.
  const Caso casos[] = {
      {{}, "", exemplo},
      {{{"cnpj", "11.444.777/0001-61"},
        {"contato", "Fiscal da Casa"},
        {"email", "nfe@casa.com.br"},
        {"fone", "(11) 3000-4000"}},
       "",
       {"11444777000161", "Fiscal da Casa", "nfe@casa.com.br", "1130004000"}},
      {{{"cnpj", "11222333000100"}}, "dfe.responsavel_tecnico.cnpj", {}},
      {{{"cnpj", ""}}, "dfe.responsavel_tecnico.cnpj", {}},
      {{{"contato", "X"}}, "dfe.responsavel_tecnico.contato", {}},
      {{{"contato", std::string(61, 'a')}}, "dfe.responsavel_tecnico.contato", {}},
      {{{"email", "a@b.c"}}, "dfe.responsavel_tecnico.email", {}},
      {{{"email", "sem-arroba.com.br"}}, "dfe.responsavel_tecnico.email", {}},
      {{{"fone", "12345"}}, "dfe.responsavel_tecnico.fone", {}},
      {{{"fone", "11 3000 4000 ramal 2"}}, "dfe.responsavel_tecnico.fone", {}},
  };
  for (const auto& c : casos) {
    // A new model for each row, so a key set by one case cannot reach the next.
    config::ConfigModel cfg;
    std::string rotulo;
    for (const auto& [k, v] : c.chaves) {
      std::string chave(kChaveResponsavelTecnico);
      chave.append(".").append(k);
      cfg.SetText(chave, v);
      rotulo += k + "=" + v + " ";
    }
    // The rows have no names, so the settings themselves identify the one that failed.
    SCOPED_TRACE(rotulo);
    auto r = ResponsavelTecnicoDasConfiguracoes(cfg);
    if (c.erro.empty()) {
      ASSERT_TRUE(r.ok()) << r.status();
      EXPECT_EQ(r->CNPJ, c.esperado.CNPJ);
      EXPECT_EQ(r->XContato, c.esperado.XContato);
      EXPECT_EQ(r->Email, c.esperado.Email);
      EXPECT_EQ(r->Fone, c.esperado.Fone);
    } else {
      EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition) << r.status();
      EXPECT_TRUE(absl::StrContains(r.status().message(), c.erro)) << r.status();
    }
  }
}

// Owns the folder with the certificate and the loader that reads from it; both are made anew for
// each test and the folder is removed afterwards.
class CarregaComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("dv-lote-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before a test can open it.
    std::ofstream(dir_ / "empresa.pfx", std::ios::binary)
        << pfx::testing::MakePfx(pfx::testing::SharedPki(), kSenha, pfx::testing::PfxForm::kLegacy);
    carrega_ = DaPasta(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The closure holds its own copy, so a test may go on changing its configuration without
  // touching what the reader returns.
  static LeConfig Config(::config::Config c) {
    return [c](const Context&) -> absl::StatusOr<::config::Config> { return c; };
  }
  // The certificate files of one folder, as the terminal's data folder gives them.
  static dfecomponent::CarregaCertificadoFn DaPasta(fs::path pasta) {
    // The folder is captured by value and the loader outlives the argument. It answers with the
    // path of the file, not with its bytes.
    return [pasta](const Context&, std::string_view nome) -> absl::StatusOr<std::string> {
      fs::path p = pasta / std::string(nome);
      if (!fs::exists(p))
        return absl::FailedPreconditionError("certificado não encontrado neste dispositivo");
      return p.string();
    };
  }
  fs::path dir_;
  dfecomponent::CarregaCertificadoFn carrega_;
};

TEST_F(CarregaComponentTest, LoadsCertificateAndCscOrSaysWhyNot) {
  auto c = CarregaComponent(Context(), Config(Empresa()), carrega_, "h", "dev");
  ASSERT_TRUE(c.ok()) << c.status();
  // Environment "h" becomes the layout's "2", and the state SP its code 35.
  EXPECT_EQ(c->Service.TpAmb, "2");
  EXPECT_EQ(c->Service.CUF, 35);
  EXPECT_TRUE(c->Service.IsCertificadoValido());
  EXPECT_EQ(c->Csc, kCsc);
  EXPECT_EQ(c->IdCsc, 2);

  // production only from a production program
  auto p = CarregaComponent(Context(), Config(Empresa()), carrega_, "p", "dev");
  EXPECT_EQ(p.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_TRUE(CarregaComponent(Context(), Config(Empresa()), carrega_, "p", "prod").ok());

  // expired: the check, before any file is read
  auto vencido =
      CarregaComponent(Context(), Config(Empresa("2020-01-01T00:00:00Z")), carrega_, "h", "dev");
  EXPECT_EQ(vencido.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(absl::StrContains(vencido.status().message(), "ERROR_VALIDATION"))
      << vencido.status();
  EXPECT_TRUE(absl::StrContains(vencido.status().message(), "Certificado expirado!"))
      << vencido.status();

  ::config::Config errada = Empresa();
  // The file is found and read; only the password does not open it, and that counts as a failed
  // precondition, not as a validation error.
  errada.mutable_dfe()->mutable_certificado()->set_senha("outra");
  auto s = CarregaComponent(Context(), Config(errada), carrega_, "h", "dev");
  EXPECT_EQ(s.status().code(), absl::StatusCode::kFailedPrecondition) << s.status();
  EXPECT_FALSE(absl::StrContains(s.status().message(), kSenha));

  ::config::Config ausente = Empresa();
  // The expiry is still good here, so the check passes and the failure comes from the loader.
  ausente.mutable_dfe()->mutable_certificado()->set_arquivo_nome("outro.pfx");
  EXPECT_EQ(CarregaComponent(Context(), Config(ausente), carrega_, "h", "dev").status().code(),
            absl::StatusCode::kFailedPrecondition);

  // The reader succeeds but gives an empty configuration, which has to count as none found.
  auto sem = CarregaComponent(Context(), Config(::config::Config()), carrega_, "h", "dev");
  EXPECT_EQ(sem.status().message(), "Configuração não econtrada");
  // no key file is left beside the certificate (the public ".crt" cache is)
  for (const auto& f : fs::directory_iterator(dir_))
    EXPECT_NE(f.path().extension(), ".key") << f.path();
}

TEST_F(CarregaComponentTest, EachCallerReadsThroughItsOwnLoader) {
  // Two terminals in one process: one whose folder holds the certificate, one
  // whose folder is empty, and a caller given no loader at all.
  const fs::path vazia = dir_ / "vazia";
  // Inside the fixture's folder, so TearDown removes it as well.
  fs::create_directories(vazia);
  auto daPasta = CarregaComponent(Context(), Config(Empresa()), carrega_, "h", "dev");
  auto daVazia = CarregaComponent(Context(), Config(Empresa()), DaPasta(vazia), "h", "dev");
  // A null loader becomes an empty function; it has to give an error status, as calling an empty
  // std::function would throw.
  auto semLoader = CarregaComponent(Context(), Config(Empresa()), nullptr, "h", "dev");
  ASSERT_TRUE(daPasta.ok()) << daPasta.status();
  EXPECT_TRUE(daPasta->Service.IsCertificadoValido());
  EXPECT_EQ(daVazia.status().message(), "certificado não encontrado neste dispositivo");
  EXPECT_EQ(semLoader.status().message(), "certificado digital não carregado");
  // Loading again after the other two shows that no loader is remembered between calls.
  EXPECT_TRUE(CarregaComponent(Context(), Config(Empresa()), carrega_, "h", "dev").ok())
      << "the first loader still reads its own folder";
}

TEST_F(CarregaComponentTest, SignedXmlOfOneNote) {
  ::nfe::Nfe n = Nfce(3);
  // Situation, form of emission, reason and time together make this a pending contingency note,
  // the one kind that takes the signed path.
  n.set_situacao("PENDENTE");
  n.set_forma_emissao("cont");
  n.set_contingencia_motivo("EMITIDA NO CAIXA SEM CONEXAO COM A NUVEM");
  *n.mutable_contingencia_data_hora() = n.data_hora_emissao();
  auto x = GetXmlByModel(Context(), Config(Empresa()), carrega_, n, "dev");
  ASSERT_TRUE(x.ok()) << x.status();
  EXPECT_TRUE(absl::StrContains(x->Xml, "<Signature"));
  EXPECT_TRUE(absl::StrContains(x->Xml, "<infNFeSupl><qrCode>"));
  // The company's name has an ampersand, so this fails if the text reaches the XML unescaped.
  EXPECT_TRUE(absl::StrContains(x->Xml, "<xNome>Loja &amp; Cia</xNome>"));
  EXPECT_TRUE(absl::StrContains(x->Xml, "<infRespTec><CNPJ>11222333000181</CNPJ>"))
      << "the example contact when none is given";
  EXPECT_EQ(x->Modelo.InfNFe.Ide.ChNFe, n.chave());
  // The CSC goes into the hash of the QR code, but must not be readable in the XML.
  EXPECT_FALSE(absl::StrContains(x->Xml, kCsc));
}

TEST_F(CarregaComponentTest, OtherNotesGiveAnUnsignedProcessedNote) {
  // a typed NFC-e, and an NF-e, need no certificate: the file is not even read
  for (const char* tipo : {"nfce", "nfe"}) {
    ::nfe::Nfe n = Nfce(4);
    n.set_tipo(tipo);
    n.set_situacao("DIGITADA");
    // With no loader, any attempt to reach the certificate would fail the call, so success proves
    // that this path does without it.
    auto x = GetXmlByModel(Context(), Config(Empresa()), nullptr, n, "dev");
    ASSERT_TRUE(x.ok()) << tipo << ": " << x.status();
    EXPECT_TRUE(absl::StartsWith(
        x->Xml, R"(<nfeProc versao="4.00" xmlns="http://www.portalfiscal.inf.br/nfe"><NFe>)"))
        << x->Xml.substr(0, 120);
    EXPECT_TRUE(absl::StrContains(x->Xml, "</NFe><protNFe versao=\"\"><infProt")) << tipo;
    EXPECT_TRUE(absl::EndsWith(x->Xml, "</protNFe></nfeProc>"));
    EXPECT_FALSE(absl::StrContains(x->Xml, "<Signature"));
    EXPECT_TRUE(
        absl::StrContains(x->Xml, "<infNFeSupl><qrCode></qrCode>"));  // no QR code of its own
    EXPECT_EQ(n.chave().size(), 44u);
    // and it reads back
    auto proc = dfecomponent::CarregaXml(x->Xml);
    // Reading the result back proves the empty protocol still parses, and that the key in the XML
    // is the one written into the note.
    ASSERT_TRUE(proc.ok()) << proc.status();
    EXPECT_EQ(proc->NFe.InfNFe.Ide.ChNFe, n.chave());
  }
}

}  // namespace
}  // namespace dv::nfe
