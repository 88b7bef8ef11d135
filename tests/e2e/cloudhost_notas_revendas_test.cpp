// The note runs over every organisation on the cloud test host, over HTTP
// on PostgreSQL with an SMTP stand-in: a reseller whose two client
// companies have numbering holes gets one e-mail with the generator's PDF of
// both; the monthly run e-mails each company's accountant last month's files
// and records the month; the triggers refuse a caller without the admin
// token.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "dao/postgres/pool.h"
#include "file/files.h"
#include "file/zip.h"
#include "requests/testing/test_server.h"
#include "tests/e2e/cloudhost_correio.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/smtp.h"

namespace dv::testing::notas_revendas_e2e {
namespace {
using cloudhost_e2e::Reply;

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::kTokenAdmin;
using cloudhost_e2e::PorDestinatario;
using json = nlohmann::json;

constexpr char kCnpjB[] = "12345678000195";
constexpr char kCnpjC[] = "11222333000181";

absl::TimeZone SaoPaulo() {
  absl::TimeZone tz;
  EXPECT_TRUE(absl::LoadTimeZone("America/Sao_Paulo", &tz));
  return tz;
}

std::string Chave(const std::string& cnpj, int numero) {
  const std::string k43 = absl::StrFormat("352612%s55001%09d1%08d", cnpj, numero, numero);
  return k43 + dfeutil::CalculaDigitoVerificadorChaveAcesso(k43);
}

// An authorised NF-e of the issuer, emitted at that time.
std::string Nota(const std::string& cnpj, int numero, absl::Time emissao) {
  const std::string chave = Chave(cnpj, numero);
  return absl::StrCat(
      R"(<nfeProc versao="4.00" xmlns="http://www.portalfiscal.inf.br/nfe"><NFe><infNFe Id="NFe)",
      chave, R"(" versao="4.00"><ide><cUF>35</cUF><natOp>VENDA</natOp><mod>55</mod>)",
      "<serie>1</serie><nNF>", numero, "</nNF><dhEmi>",
      absl::FormatTime("%Y-%m-%dT%H:%M:%S-03:00", emissao, absl::FixedTimeZone(-3 * 3600)),
      "</dhEmi><tpNF>1</tpNF><tpEmis>1</tpEmis><tpAmb>2</tpAmb></ide><emit><CNPJ>", cnpj,
      "</CNPJ><xNome>EMPRESA</xNome><enderEmit><xLgr>RUA A</xLgr><nro>10</nro>"
      "<xMun>SAO PAULO</xMun><UF>SP</UF></enderEmit><IE>1</IE></emit>"
      R"(<det nItem="1"><prod><cProd>P1</cProd><xProd>PARAFUSO</xProd><NCM>73181500</NCM>)"
      "<CFOP>5102</CFOP><uCom>UN</uCom><qCom>1</qCom><vUnCom>10</vUnCom><vProd>10</vProd></prod>"
      "<imposto><ICMS><ICMS00><orig>0</orig><CST>00</CST></ICMS00></ICMS></imposto></det>"
      "<total><ICMSTot><vNF>10</vNF></ICMSTot></total>"
      "<pag><detPag><tPag>01</tPag><vPag>10</vPag></detPag></pag></infNFe></NFe>"
      R"(<protNFe versao="4.00"><infProt><chNFe>)",
      chave,
      "</chNFe><nProt>135260000000042</nProt><cStat>100</cStat></infProt></protNFe></nfeProc>");
}

class CloudhostNotasRevendasTest : public CloudhostNuvemTest {
 protected:
  // An organisation (a reseller when revenda is empty) with its company
  // record, its own sending account on the stand-in and, when given, its
  // accountant.
  void Empresa(const std::string& org, const std::string& revenda, const std::string& cnpj,
               const std::string& email, const std::string& contador, const SmtpStandIn& smtp) {
    const std::string nome = absl::AsciiStrToUpper("EMPRESA " + org);
    json registro = {{"id", org}, {"name", nome}, {"status", "STATUS_ACTIVE"}};
    if (revenda.empty()) {
      registro["revendaAt"] = "2020-01-01T00:00:00Z";
    } else {
      registro["revendaId"] = revenda;
    }
    Reply r = host_->Como(org, "POST", "/api/orgs", json{{"org", registro}});
    ASSERT_EQ(r.status, 200) << r.body;
    json dfe = {{"regimeTributario", "NORMAL"},
                {"nfeConfig", {{"ambientePadrao", "h"}, {"seriePadrao", 1}}},
                {"nfceConfig", {{"ambientePadrao", "h"}, {"seriePadrao", 1}}}};
    if (!contador.empty()) dfe["contador"] = {{"nome", "Contábil " + org}, {"email", contador}};
    r = host_->Como(
        org, "POST", "/api/config",
        json{{"config", {{"nome", nome}, {"cpfCnpj", cnpj}, {"email", email}, {"dfe", dfe}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    r = host_->Como(org, "POST", "/api/integrations",
                    json{{"integration",
                          {{"name", "SMTP"},
                           {"service", "SMTP"},
                           {"channel", "CHANNEL_EMAIL"},
                           {"status", "INTEGRATION_STATUS_CONNECTED"},
                           {"connectionFieldValues", {{"from_email", org + "@exemplo.com.br"}}},
                           {"providerInfo",
                            {{"provider", "PROVIDER_SMTP"},
                             {"category", "PROVIDER_CATEGORY_COMMUNICATION"},
                             {"configSmtp", {{"host", "127.0.0.1"}, {"port", smtp.port()}}}}}}}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  void Importa(const std::string& org, const std::string& cnpj, const std::vector<int>& numeros,
               absl::Time emissao) {
    file::ZipFile z;
    for (int n : numeros)
      ASSERT_TRUE(z.AddFile(absl::StrCat(n, ".xml"), Nota(cnpj, n, emissao)).ok());
    auto bytes = z.Close();
    ASSERT_TRUE(bytes.ok());
    Reply r = host_->Como(org, "POST", "/api/nfe/importa-xml",
                          json{{"file", file::EncodeBase64(*bytes)}, {"extensao", "zip"}});
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(Corpo(r)["nfe"].size(), numeros.size()) << r.body;
  }
  Reply Gatilho(const std::string& rota, bool comToken = true) {
    std::vector<std::string> cabecalhos = {"X-Test-User: u1 Ana", "X-Test-Org: orgA"};
    if (comToken) cabecalhos.push_back(std::string("Token: ") + kTokenAdmin);
    return host_->Chama("POST", rota, nullptr, cabecalhos);
  }
};

// Two client companies with holes, one reseller: one e-mail, the PDF of
// both companies' holes attached.
TEST_F(CloudhostNotasRevendasTest, ResellerGetsOneMailWithTheHolesOfItsCompanies) {
  constexpr char kPdf[] = "%PDF-1.4 saltos de teste";
  std::mutex mu;
  std::vector<json> pedidos;
  requests::testing::TestServer gerador([&](const requests::testing::SeenRequest& r) {
    if (r.method != "POST" || r.target != "/api/reports/generate")
      return requests::testing::Answer{404, {}, ""};
    std::lock_guard l(mu);
    pedidos.push_back(json::parse(r.body, nullptr, false));
    return requests::testing::Answer{
        200,
        {{"Content-Type", "application/json"}},
        json{{"format", "pdf"}, {"result", file::EncodeBase64(kPdf)}}.dump()};
  });
  SmtpScript roteiro;
  SmtpStandIn smtp(roteiro);
  host_ = Inicia("notas-revendas-saltos.log", {},
                 {{"REPORT_GENERATOR_URL", gerador.Url("")},
                  {"REQUESTS_PERMITE_LOOPBACK", "true"},
                  {"ENV", "prod"}});
  ASSERT_TRUE(host_);
  Empresa("rev1", "", "", "revenda@exemplo.com", "", smtp);
  Empresa("orgB", "rev1", kCnpjB, "", "", smtp);
  Empresa("orgC", "rev1", kCnpjC, "", "", smtp);
  if (HasFatalFailure()) return;
  const absl::Time emissao = absl::Now() - absl::Hours(24 * 10);
  Importa("orgB", kCnpjB, {1, 2, 5}, emissao);
  Importa("orgC", kCnpjC, {10, 13}, emissao);
  if (HasFatalFailure()) return;

  const std::string rota = "/api/dfe/envia_relatorio_saltos_numeracao";
  EXPECT_EQ(Gatilho(rota, /*comToken=*/false).status, 403);
  EXPECT_EQ(host_->Como("orgA", "POST", rota).status, 403) << "an organisation's admin";
  Reply r = Gatilho(rota);
  ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
  EXPECT_EQ(Corpo(r), "Iniciado processo de analise e envio de email com saltos de numeração");

  auto mensagens = PorDestinatario(smtp.WaitForSessions(1, std::chrono::seconds(20)));
  ASSERT_EQ(mensagens.count("revenda@exemplo.com"), 1u) << host_->processo().Output();
  EXPECT_THAT(mensagens["revenda@exemplo.com"], ::testing::HasSubstr("rev1-dfe-saltos.pdf"));
  EXPECT_EQ(smtp.WaitForSessions(2, std::chrono::milliseconds(500)).size(), 1u)
      << "one e-mail for the reseller";
  std::lock_guard l(mu);
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].value("reportName", pedidos[0].value("report_name", "")),
            "saltosNumeracaoPorEmpresas")
      << pedidos[0].dump();
  const std::string dados = pedidos[0].dump();
  for (const char* trecho :
       {"Empresa: EMPRESA ORGB", "Empresa: EMPRESA ORGC", ") 3-4", ") 11-12", "rev1"})
    EXPECT_NE(dados.find(trecho), std::string::npos) << trecho << " in " << dados;
}

// Last month's files to each company's accountant, the month recorded.
TEST_F(CloudhostNotasRevendasTest, MonthlyRunMailsEachAccountantAndRecordsTheMonth) {
  SmtpScript roteiro;
  SmtpStandIn smtp(roteiro);
  host_ = Inicia("notas-revendas-contabilidade.log", {}, {{"ENV", "prod"}});
  ASSERT_TRUE(host_);
  Empresa("rev1", "", "", "revenda@exemplo.com", "", smtp);
  Empresa("orgB", "rev1", kCnpjB, "", "contador-b@exemplo.com", smtp);
  Empresa("orgC", "rev1", kCnpjC, "", "contador-c@exemplo.com", smtp);
  if (HasFatalFailure()) return;
  const absl::TimeZone tz = SaoPaulo();
  const absl::CivilMonth mesPassado = absl::CivilMonth(absl::ToCivilSecond(absl::Now(), tz)) - 1;
  const absl::Time meioDoMes =
      absl::FromCivil(absl::CivilSecond(absl::CivilDay(mesPassado) + 14), tz) + absl::Hours(10);
  Importa("orgB", kCnpjB, {1, 2}, meioDoMes);
  Importa("orgC", kCnpjC, {7}, meioDoMes);
  if (HasFatalFailure()) return;

  const std::string rota = "/api/dfe/envio_xml_contabilidade";
  EXPECT_EQ(Gatilho(rota, /*comToken=*/false).status, 403);
  Reply r = Gatilho(rota);
  ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
  EXPECT_EQ(Corpo(r), "O envio de XMLs foi iniciado com sucesso!");

  auto mensagens = PorDestinatario(smtp.WaitForSessions(2, std::chrono::seconds(20)));
  for (const char* contador : {"contador-b@exemplo.com", "contador-c@exemplo.com"}) {
    ASSERT_EQ(mensagens.count(contador), 1u) << contador << host_->processo().Output();
    EXPECT_THAT(mensagens[contador], ::testing::HasSubstr(".zip"));
  }
  const std::string competencia =
      absl::StrFormat("%04d-%02d", mesPassado.year(), mesPassado.month());
  auto pool = dao::postgres::Pool::Novo(srv_->Dsn(banco_));
  std::string meses;
  ASSERT_TRUE(Eventually(
      [&] {
        auto q = pool->Exec(Context(),
                            "SELECT string_agg(tenant_id || ' ' || (doc->>'competencia') || ' ' || "
                            "(doc->>'qtdeNfe'), ',' ORDER BY tenant_id) FROM dfe_envio_contabil");
        meses = q.ok() ? q->Primeiro() : "";
        return absl::StrContains(meses, "orgB") && absl::StrContains(meses, "orgC");
      },
      std::chrono::seconds(10)))
      << meses << host_->processo().Output();
  EXPECT_EQ(meses, absl::StrCat("orgB ", competencia, " 2,orgC ", competencia, " 1"));

  // The same run as the job of the host's job runner.
  Reply job =
      host_->Chama("POST", "/api/job-runner/run", json{{"name", "dfe_envio_xml_contabilidade"}},
                   {"X-Test-Org: orgA", std::string("Token: ") + kTokenAdmin});
  ASSERT_EQ(job.status, 200) << job.body;
  EXPECT_TRUE(Corpo(job).value("ok", false)) << job.body;
  EXPECT_EQ(smtp.WaitForSessions(4, std::chrono::seconds(20)).size(), 4u)
      << host_->processo().Output();
}

}  // namespace
}  // namespace dv::testing::notas_revendas_e2e
