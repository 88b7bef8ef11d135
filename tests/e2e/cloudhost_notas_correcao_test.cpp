// The note runs that go to the tax authority on the cloud test host, over
// HTTP on PostgreSQL against the mutual-TLS stand-in authority: a pending
// contingency NFC-e is authorised by the settling trigger; an NFC-e left in
// a numbering hole is sent by the correction trigger, and a free number of
// the hole is voided on the next run. Only the admin token starts them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "apps/dfe/dfecomponent/sefaz/testing/sefaz_simulada.h"
#include "crypt/pfx/testing/certgen.h"
#include "tests/e2e/cloudhost_emissao.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/smtp.h"

namespace dv::testing::notas_correcao_e2e {
namespace {

using cloudhost_e2e::CloudhostNotasEmissaoTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::kTokenAdmin;
using json = nlohmann::json;

constexpr char kAutoriza[] = "/api/dfe/autoriza_contingencia";
constexpr char kCorrige[] = "/api/dfe/corrige_saltos_numeracao";

std::string Carimbo(absl::Time t) {
  return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, absl::UTCTimeZone());
}

class CloudhostNotasCorrecaoTest : public CloudhostNotasEmissaoTest {
 protected:
  // The stand-in that authorises every note.
  void SetUp() override {
    CloudhostNotasEmissaoTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    servidor_ = pfx::testing::MakeServerCert(pki_);
    sefaz_ = std::make_unique<dfecomponent::testing::SefazSimulada>(
        dfecomponent::testing::SefazSimulada::Certificados{
            pfx::testing::CertPem(pki_.ca.get()), pfx::testing::CertPem(servidor_.cert.get()),
            pfx::testing::KeyPem(servidor_.key.get())});
    sefaz_->Responde(cloudhost_e2e::Autoriza);
  }
  void Abre(const std::string& log) { Prepara(log, smtp_, sefaz_.get(), &pki_); }
  // An NFC-e of the company, stored through the API.
  std::string Grava(int numero, const std::string& situacao, const std::string& forma,
                    absl::Time emissao) {
    const json item = {{"codigo", "7"},
                       {"produtoNome", "AGUA MINERAL"},
                       {"un", "UN"},
                       {"quantidade", 1},
                       {"valorUnitario", 10},
                       {"subtotal", 10},
                       {"total", 10},
                       {"ncm", "22021000"},
                       {"cfop", "5102"},
                       {"impostos",
                        {{"icms", {{"cst", "102"}, {"origem", "0"}}},
                         {"pis", {{"cst", "49"}}},
                         {"cofins", {{"cst", "49"}}}}}};
    json nota = {
        {"tipo", "nfce"},
        {"tipoAmbiente", "h"},
        {"tipoOperacao", "s"},
        {"formaEmissao", forma},
        {"finalidadeEmissao", "nor"},
        {"serie", 1},
        {"numero", numero},
        {"situacao", situacao},
        {"naturezaOperacao", "VENDA"},
        {"dataHoraEmissao", Carimbo(emissao)},
        {"dataHoraSaida", Carimbo(emissao)},
        {"produtos", {item}},
        {"pagamentos",
         {{{"formaPagamentoCodigo", "01"}, {"formaPagamentoNome", "DINHEIRO"}, {"valor", 10}}}}};
    if (forma == "cont") {
      nota["contingenciaDataHora"] = Carimbo(emissao);
      nota["contingenciaMotivo"] = "SEFAZ FORA DO AR";
    }
    Reply r = host_->Como("orgA", "POST", "/api/nfce/create", json{{"nfe", nota}});
    EXPECT_EQ(r.status, 200) << r.body;
    const json criada = Corpo(r);
    return criada.is_object() && criada.contains("nfe") ? criada["nfe"].value("id", "") : "";
  }
  json Le(const std::string& id) {
    Reply r = host_->Como("orgA", "GET", "/api/nfce/" + id);
    EXPECT_EQ(r.status, 200) << r.body;
    const json lida = Corpo(r);
    return lida.is_object() && lida.contains("nfe") ? lida["nfe"] : json();
  }
  // The company's NFC-e of that number, in any state.
  std::vector<json> DoNumero(int numero) {
    Reply r = host_->Como("orgA", "POST", "/api/nfce/list",
                          json{{"filter",
                                {{"selectFields", {"*"}},
                                 {"conditions",
                                  {{{"field", "numero"},
                                    {"operator", "EQUALS"},
                                    {"value", std::to_string(numero)},
                                    {"fieldType", "INT"}}}}}}});
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<json> out;
    for (const auto& n : Corpo(r).value("nfelist", json::array())) out.push_back(n);
    return out;
  }
  std::vector<json> Inutilizacoes() {
    Reply r = host_->Como("orgA", "POST", "/api/inutilizacoes/list",
                          json{{"filter", {{"selectFields", {"*"}}}}});
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<json> out;
    for (const auto& i : Corpo(r).value("inutilizacaolist", json::array())) out.push_back(i);
    return out;
  }
  Reply Gatilho(const std::string& rota, bool comToken = true) {
    std::vector<std::string> cabecalhos = {"X-Test-User: u1 Ana", "X-Test-Org: orgA"};
    if (comToken) cabecalhos.push_back(std::string("Token: ") + kTokenAdmin);
    return host_->Chama("POST", rota, nullptr, cabecalhos);
  }
  // The authorisation requests the stand-in received.
  size_t Autorizacoes() const {
    size_t n = 0;
    for (const auto& r : sefaz_->Recebidas())
      if (absl::StrContains(r.Cabecalho("SOAPAction"), "NFeAutorizacao")) ++n;
    return n;
  }

  SmtpScript roteiro_;
  SmtpStandIn smtp_{roteiro_};
  pfx::testing::Pki pki_ = pfx::testing::MakePki();
  pfx::testing::ServerCert servidor_;
  std::unique_ptr<dfecomponent::testing::SefazSimulada> sefaz_;
};

// Neither run starts without the admin token: not for a caller without it,
// nor for an organisation's admin; nothing reaches the authority.
TEST_F(CloudhostNotasCorrecaoTest, TheRunsRefuseACallerWithoutTheAdminToken) {
  Abre("notas-correcao-acesso.log");
  if (HasFatalFailure()) return;
  const std::string pendente = Grava(0, "DIGITADA", "cont", absl::Now());
  for (const char* rota : {kAutoriza, kCorrige}) {
    SCOPED_TRACE(rota);
    EXPECT_EQ(Gatilho(rota, /*comToken=*/false).status, 403);
    EXPECT_EQ(host_->Como("orgA", "POST", rota).status, 403);
  }
  EXPECT_EQ(Le(pendente).value("situacao", ""), "DIGITADA");
  EXPECT_EQ(Autorizacoes(), 0u);
}

// A contingency NFC-e still to send (typed, never numbered) goes to the
// authority in its company's settings and is stored authorised, with the
// protocol; a second run finds nothing pending.
TEST_F(CloudhostNotasCorrecaoTest, TheSettlingAuthorisesAPendingContingencyNfce) {
  Abre("notas-correcao-contingencia.log");
  if (HasFatalFailure()) return;
  const std::string id = Grava(0, "DIGITADA", "cont", absl::Now() - absl::Minutes(30));
  ASSERT_FALSE(id.empty());

  Reply r = Gatilho(kAutoriza);
  ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
  EXPECT_EQ(Corpo(r), "Processo de autorização de contingência concluído");
  const json nota = Le(id);
  EXPECT_EQ(nota.value("situacao", ""), "AUTORIZADA") << nota.dump() << host_->processo().Output();
  EXPECT_EQ(nota.value("protocolo", ""), "135260000000042");
  EXPECT_EQ(Autorizacoes(), 1u);

  ASSERT_EQ(Gatilho(kAutoriza).status, 200);
  EXPECT_EQ(Autorizacoes(), 1u) << "nothing left pending";
}

// Numbers 1 and 4 authorised 20 days ago; 2 is a typed note never sent, 3
// is held by no note. The first run sends note 2 and stops there (one note
// per run); the next one voids 3: a voiding record of that number and the
// voided-number note that fills the hole.
TEST_F(CloudhostNotasCorrecaoTest, TheCorrectionSendsTheHeldNumberThenVoidsTheFreeOne) {
  Abre("notas-correcao-saltos.log");
  if (HasFatalFailure()) return;
  const absl::Time emissao = absl::Now() - absl::Hours(24 * 20);
  ASSERT_FALSE(Grava(1, "AUTORIZADA", "nor", emissao).empty());
  ASSERT_FALSE(Grava(4, "AUTORIZADA", "nor", emissao).empty());
  const std::string digitada = Grava(2, "DIGITADA", "nor", emissao);
  ASSERT_FALSE(digitada.empty());

  Reply r = Gatilho(kCorrige);
  ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
  EXPECT_EQ(Corpo(r), "Processo de correção de saltos de numeração concluído");
  EXPECT_EQ(Le(digitada).value("situacao", ""), "AUTORIZADA") << host_->processo().Output();
  EXPECT_EQ(Autorizacoes(), 1u);
  EXPECT_TRUE(DoNumero(3).empty()) << "one note sent, the run ends";
  EXPECT_TRUE(Inutilizacoes().empty());

  ASSERT_EQ(Gatilho(kCorrige).status, 200);
  const std::vector<json> inutilizadas = Inutilizacoes();
  ASSERT_EQ(inutilizadas.size(), 1u) << host_->processo().Output();
  EXPECT_EQ(inutilizadas[0].value("numeroInicial", 0), 3);
  EXPECT_EQ(inutilizadas[0].value("numeroFinal", 0), 3);
  EXPECT_EQ(inutilizadas[0].value("tipo", ""), "c");
  EXPECT_EQ(inutilizadas[0].value("situacao", ""), "DIGITADA") << "sent by the voiding run";
  EXPECT_EQ(inutilizadas[0].value("justificativa", ""),
            "Nota cancelada no sistema antes do envio da mesma");
  const std::vector<json> tres = DoNumero(3);
  ASSERT_EQ(tres.size(), 1u);
  EXPECT_EQ(tres[0].value("situacao", ""), "INUTILIZADA");
}

}  // namespace
}  // namespace dv::testing::notas_correcao_e2e
