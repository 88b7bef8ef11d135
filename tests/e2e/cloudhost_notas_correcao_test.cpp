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
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/dfecomponent/sefaz/testing/sefaz_simulada.h"
#include "crypt/pfx/testing/certgen.h"
#include "file/files.h"
#include "file/zip.h"
#include "tests/e2e/cloudhost_emissao.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/smtp.h"

namespace dv::testing::notas_correcao_e2e {
namespace {
using cloudhost_e2e::Reply;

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
  // The stand-in that authorises every note and voids every number asked.
  void SetUp() override {
    CloudhostNotasEmissaoTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    servidor_ = pfx::testing::MakeServerCert(pki_);
    sefaz_ = std::make_unique<dfecomponent::testing::SefazSimulada>(
        dfecomponent::testing::SefazSimulada::Certificados{
            pfx::testing::CertPem(pki_.ca.get()), pfx::testing::CertPem(servidor_.cert.get()),
            pfx::testing::KeyPem(servidor_.key.get())});
    sefaz_->Responde([](const dfecomponent::testing::RequisicaoRecebida& r) {
      const std::string acao = r.Cabecalho("SOAPAction");
      if (!absl::StrContains(acao, "NFeInutilizacao")) return cloudhost_e2e::Autoriza(r);
      return dfecomponent::testing::RespostaSimulada{
          200, dfecomponent::testing::RespostaNfe(
                   acao.substr(acao.rfind('/') + 1),
                   absl::StrCat(R"(<retInutNFe xmlns="http://www.portalfiscal.inf.br/nfe")",
                                R"( versao="4.00"><infInut Id="ID135260000000077">)",
                                "<tpAmb>2</tpAmb><verAplic>SP</verAplic><cStat>102</cStat>",
                                "<xMotivo>Inutilizacao de numero homologado</xMotivo><cUF>35",
                                "</cUF><ano>26</ano><CNPJ>", cloudhost_e2e::kCnpj,
                                "</CNPJ><mod>65</mod><serie>1</serie><nNFIni>2</nNFIni>",
                                "<nNFFin>2</nNFFin><dhRecbto>2026-12-17T10:00:00-03:00",
                                "</dhRecbto><nProt>135260000000077</nProt></infInut>",
                                "</retInutNFe>"))};
    });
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
  // Authorised NFC-e of the company imported from their XML, emitted then.
  void Importa(const std::vector<int>& numeros, absl::Time emissao) {
    file::ZipFile z;
    for (int n : numeros) {
      const std::string k43 = absl::StrFormat("352612%s65001%09d1%08d", cloudhost_e2e::kCnpj, n, n);
      const std::string chave = k43 + dfeutil::CalculaDigitoVerificadorChaveAcesso(k43);
      const std::string xml = absl::StrCat(
          R"(<nfeProc versao="4.00" xmlns="http://www.portalfiscal.inf.br/nfe"><NFe><infNFe Id="NFe)",
          chave, R"(" versao="4.00"><ide><cUF>35</cUF><natOp>VENDA</natOp><mod>65</mod>)",
          "<serie>1</serie><nNF>", n, "</nNF><dhEmi>",
          absl::FormatTime("%Y-%m-%dT%H:%M:%S-03:00", emissao, absl::FixedTimeZone(-3 * 3600)),
          "</dhEmi><tpNF>1</tpNF><tpEmis>1</tpEmis><tpAmb>2</tpAmb></ide><emit><CNPJ>",
          cloudhost_e2e::kCnpj,
          "</CNPJ><xNome>EMPRESA A</xNome><enderEmit><xLgr>PRACA DA SE</xLgr><nro>100</nro>"
          "<xMun>SAO PAULO</xMun><UF>SP</UF></enderEmit><IE>110042490114</IE></emit>"
          R"(<det nItem="1"><prod><cProd>7</cProd><xProd>AGUA MINERAL</xProd><NCM>22021000</NCM>)"
          "<CFOP>5102</CFOP><uCom>UN</uCom><qCom>1</qCom><vUnCom>10</vUnCom><vProd>10</vProd>"
          "</prod><imposto><ICMS><ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102></ICMS>"
          "</imposto></det><total><ICMSTot><vNF>10</vNF></ICMSTot></total>"
          "<pag><detPag><tPag>01</tPag><vPag>10</vPag></detPag></pag></infNFe></NFe>"
          R"(<protNFe versao="4.00"><infProt><chNFe>)",
          chave,
          "</chNFe><nProt>135260000000042</nProt><cStat>100</cStat></infProt></protNFe>"
          "</nfeProc>");
      ASSERT_TRUE(z.AddFile(absl::StrCat(n, ".xml"), xml).ok());
    }
    auto bytes = z.Close();
    ASSERT_TRUE(bytes.ok());
    Reply r = host_->Como("orgA", "POST", "/api/nfce/importa-xml",
                          json{{"file", file::EncodeBase64(*bytes)}, {"extensao", "zip"}});
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(Corpo(r)["nfe"].size(), numeros.size()) << r.body;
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
                                {{"conditions",
                                  {{{"fieldName", "numero"},
                                    {"operator", "EQUALS"},
                                    {"value", std::to_string(numero)},
                                    {"fieldType", "INT"}}}}}}});
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<json> out;
    for (const auto& n : Corpo(r).value("nfeList", json::array())) out.push_back(n);
    return out;
  }
  std::vector<json> Inutilizacoes() {
    Reply r =
        host_->Como("orgA", "POST", "/api/inutilizacoes/list", json{{"filter", json::object()}});
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<json> out;
    for (const auto& i : Corpo(r).value("inutilizacaoList", json::array())) out.push_back(i);
    return out;
  }
  Reply Gatilho(const std::string& rota, bool comToken = true) {
    std::vector<std::string> cabecalhos = {"X-Test-User: u1 Ana", "X-Test-Org: orgA"};
    if (comToken) cabecalhos.push_back(std::string("Token: ") + kTokenAdmin);
    return host_->Chama("POST", rota, nullptr, cabecalhos);
  }
  // The requests of that service the stand-in received.
  size_t Recebidas(const std::string& servico) const {
    size_t n = 0;
    for (const auto& r : sefaz_->Recebidas())
      if (absl::StrContains(r.Cabecalho("SOAPAction"), servico)) ++n;
    return n;
  }
  size_t Autorizacoes() const { return Recebidas("NFeAutorizacao"); }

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

// Numbers 1 and 4 imported, authorised 20 days ago; 2 is held by no note
// and 3 by a typed note never sent. One run voids 2 (a voiding record of
// that number, and the voided-number note that fills the hole) and
// sends note 3, which the authority authorises.
TEST_F(CloudhostNotasCorrecaoTest, TheCorrectionVoidsAFreeNumberAndSendsTheHeldOne) {
  Abre("notas-correcao-saltos.log");
  if (HasFatalFailure()) return;
  const absl::Time emissao = absl::Now() - absl::Hours(24 * 20);
  ASSERT_NO_FATAL_FAILURE(Importa({1, 4}, emissao));
  const std::string digitada = Grava(3, "DIGITADA", "nor", emissao);
  ASSERT_FALSE(digitada.empty());

  Reply r = Gatilho(kCorrige);
  ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
  EXPECT_EQ(Corpo(r), "Processo de correção de saltos de numeração concluído");

  const std::vector<json> inutilizadas = Inutilizacoes();
  ASSERT_EQ(inutilizadas.size(), 1u) << host_->processo().Output();
  EXPECT_EQ(inutilizadas[0].value("numeroInicial", 0), 2);
  EXPECT_EQ(inutilizadas[0].value("numeroFinal", 0), 2);
  EXPECT_EQ(inutilizadas[0].value("tipo", ""), "c");
  EXPECT_EQ(inutilizadas[0].value("ambiente", ""), "h");
  EXPECT_EQ(inutilizadas[0].value("justificativa", ""),
            "Nota cancelada no sistema antes do envio da mesma");
  // Sent to the authority, which voided the number: only then the note.
  EXPECT_EQ(inutilizadas[0].value("situacao", ""), "AUTORIZADA") << inutilizadas[0];
  EXPECT_EQ(inutilizadas[0].value("protocolo", ""), "135260000000077") << inutilizadas[0];
  EXPECT_EQ(Recebidas("NFeInutilizacao"), 1u);
  const std::vector<json> dois = DoNumero(2);
  ASSERT_EQ(dois.size(), 1u);
  EXPECT_EQ(dois[0].value("situacao", ""), "INUTILIZADA");

  const json tres = Le(digitada);
  EXPECT_EQ(tres.value("situacao", ""), "AUTORIZADA") << host_->processo().Output();
  EXPECT_EQ(tres.value("protocolo", ""), "135260000000042");
  EXPECT_EQ(Autorizacoes(), 1u);
}

}  // namespace
}  // namespace dv::testing::notas_correcao_e2e
