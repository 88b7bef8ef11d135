// The note reports on the cloud test host over HTTP, on PostgreSQL: the
// layouts the note service registers at start, listed through the report
// service's routes (the same after a second start), and a note list
// rendered to PDF by the report generator at report.generator_url.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "file/files.h"
#include "requests/testing/test_server.h"
#include "tests/e2e/cloudhost_correio.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/comum.h"
#include "tests/support/smtp.h"

namespace dv::testing::notas_layouts_e2e {
namespace {
using cloudhost_e2e::Reply;

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using json = nlohmann::json;

constexpr char kCnpj[] = "12345678000195";
constexpr char kPdf[] = "%PDF-1.4 lista de notas";

const std::vector<std::string> kListas = {"NfeListaSimples",
                                          "NfeListaTotalTributos",
                                          "NfePorCfop",
                                          "NfeAlteracaoPreco",
                                          "NfePorDestinatario",
                                          "NfePorNatureza",
                                          "NfeAgrupadoPorFormaPagamento",
                                          "NfeAgrupadoPorEmissao",
                                          "NfePorProdutoNota",
                                          "NfeAgrupadoPorCategoria",
                                          "NfeAgrupadoPorCategoriaTributos",
                                          "NfeDocumentosFiscaisContabil",
                                          "NfeSaltosNumeracao"};

// An authorised NFC-e of the company issued now (homologation).
std::string Nfce(int numero) {
  const std::string k43 = absl::StrFormat("352612%s65001%09d1%08d", kCnpj, numero, numero);
  const std::string chave = k43 + dfeutil::CalculaDigitoVerificadorChaveAcesso(k43);
  return absl::StrCat(
      R"(<nfeProc versao="4.00" xmlns="http://www.portalfiscal.inf.br/nfe"><NFe><infNFe Id="NFe)",
      chave, R"(" versao="4.00"><ide><cUF>35</cUF><natOp>VENDA</natOp><mod>65</mod>)",
      "<serie>1</serie><nNF>", numero, "</nNF><dhEmi>",
      absl::FormatTime("%Y-%m-%dT%H:%M:%S-03:00", absl::Now(), absl::FixedTimeZone(-3 * 3600)),
      "</dhEmi><tpNF>1</tpNF><tpEmis>1</tpEmis><tpAmb>2</tpAmb></ide><emit><CNPJ>", kCnpj,
      "</CNPJ><xNome>EMPRESA A</xNome><enderEmit><xLgr>RUA A</xLgr><nro>10</nro>"
      "<xMun>SAO PAULO</xMun><UF>SP</UF></enderEmit><IE>1</IE></emit>",
      R"(<det nItem="1"><prod><cProd>P1</cProd><xProd>PARAFUSO</xProd><NCM>73181500</NCM>)",
      "<CFOP>5102</CFOP><uCom>UN</uCom><qCom>4</qCom><vUnCom>2.5</vUnCom><vProd>10</vProd></prod>",
      "<imposto><ICMS><ICMS00><orig>0</orig><CST>00</CST></ICMS00></ICMS></imposto></det>",
      "<total><ICMSTot><vNF>10</vNF></ICMSTot></total>",
      "<pag><detPag><tPag>01</tPag><vPag>10</vPag></detPag></pag></infNFe></NFe>",
      R"(<protNFe versao="4.00"><infProt><chNFe>)", chave,
      "</chNFe><nProt>135260000000042</nProt><cStat>100</cStat></infProt></protNFe></nfeProc>");
}

// The report generator's stand-in: every request it saw, each answered
// with the same PDF.
class Gerador {
 public:
  Gerador()
      : servidor_([this](const requests::testing::SeenRequest& r) {
          if (r.method != "POST" || r.target != "/api/reports/generate")
            return requests::testing::Answer{404, {}, ""};
          std::lock_guard l(mu_);
          pedidos_.push_back(json::parse(r.body, nullptr, false));
          return requests::testing::Answer{
              200,
              {{"Content-Type", "application/json"}},
              json{{"format", "pdf"}, {"result", file::EncodeBase64(kPdf)}}.dump()};
        }) {}
  std::map<std::string, std::string> Ambiente() const {
    return {{"REPORT_GENERATOR_URL", servidor_.Url("")}, {"REQUESTS_PERMITE_LOOPBACK", "true"}};
  }
  std::vector<json> Pedidos() const {
    std::lock_guard l(mu_);
    return pedidos_;
  }
  // The layout names asked for, in order.
  std::vector<std::string> Nomes() const {
    std::vector<std::string> out;
    for (const auto& p : Pedidos())
      out.push_back(p.value("reportName", p.value("report_name", "")));
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<json> pedidos_;
  requests::testing::TestServer servidor_;
};

class CloudhostNotasLayoutsTest : public CloudhostNuvemTest {
 protected:
  std::vector<json> Lista(const std::string& modulo) const {
    Reply r = host_->Como("orgA", "POST", "/api/reports/list", json{{"modulo", modulo}});
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<json> out;
    for (const auto& x : Corpo(r).value("reportList", json::array())) out.push_back(x);
    return out;
  }
  // The company (with its e-mail account when an SMTP stand-in is given)
  // and one NFC-e of it issued now.
  void Prepara(const SmtpStandIn* smtp = nullptr) {
    Reply r = host_->Como(
        "orgA", "POST", "/api/config",
        json{{"config",
              {{"nome", "EMPRESA A"},
               {"cpfCnpj", kCnpj},
               {"email", "loja@exemplo.com.br"},
               {"dfe", {{"nfceConfig", {{"ambientePadrao", "h"}, {"seriePadrao", 1}}}}}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    if (smtp != nullptr) {
      ASSERT_NO_FATAL_FAILURE(cloudhost_e2e::ContaSmtpDaLoja(*host_, smtp->port()));
    }
    r = host_->Como("orgA", "POST", "/api/nfce/importa-xml",
                    json{{"file", file::EncodeBase64(Nfce(7))}, {"extensao", "xml"}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // Two days either side of now, as the list request bounds a period.
  static json DestaSemana() {
    return {
        {"dataHoraEmissaoGte", absl::FormatTime("%Y-%m-%dT00:00:00Z", absl::Now() - absl::Hours(48),
                                                absl::UTCTimeZone())},
        {"dataHoraEmissaoLte", absl::FormatTime("%Y-%m-%dT23:59:59Z", absl::Now() + absl::Hours(48),
                                                absl::UTCTimeZone())}};
  }
  // The start hooks run once the host serves; the host logs its summary
  // after the last one.
  void EsperaOsGanchos() const {
    EXPECT_TRUE(Eventually(
        [&] { return host_->processo().Output().find("Summary by service") != std::string::npos; },
        std::chrono::seconds(30)))
        << host_->processo().Output();
  }
  std::vector<std::string> Nomes(const std::vector<json>& lista) const {
    std::vector<std::string> out;
    for (const auto& x : lista) out.push_back(x.value("nome", ""));
    return out;
  }
};

// The start hook registers the note reports under their module keys; a
// second start over the same database lists the same records once.
TEST_F(CloudhostNotasLayoutsTest, RegisteredReportsListedInOrderAfterEachStart) {
  host_ = Inicia("notas-layouts.log");
  EsperaOsGanchos();
  std::vector<json> listas = Lista("nfe_relatorio");
  ASSERT_EQ(Nomes(listas), kListas) << host_->processo().Output();
  for (size_t i = 0; i < listas.size(); ++i) {
    const json& x = listas[i];
    EXPECT_EQ(x.value("modulo", ""), "nfe_relatorio");
    EXPECT_EQ(x.value("categoria", ""), "NFE");
    EXPECT_EQ(x.value("priority", 0), static_cast<int>(i + 1));
    EXPECT_TRUE(x.value("padraoSistema", false));
    const json layout = json::parse(x.value("template", ""), nullptr, false);
    EXPECT_EQ(layout.value("ReportName", ""), kListas[i]);
  }
  EXPECT_TRUE(listas[0].value("analytic", false));
  EXPECT_EQ(listas[0]["datasource"].value("url", ""), "/api/nfe/report");
  EXPECT_FALSE(listas[12].value("analytic", false));
  EXPECT_TRUE(listas[12].value("datasource", json()).is_null()) << listas[12].dump();
  const struct {
    const char* modulo;
    const char* nome;
    const char* layout;
  } kImpressoes[] = {{"nfe_impressao_danfe", "danfeNfe", "DANFENFe"},
                     {"nfce_impressao_danfe", "danfeNfce", "DANFENFCe"},
                     {"nfe_inconsistencia", "nfceInconsistencias", "nfceInconsistencias"}};
  for (const auto& c : kImpressoes) {
    std::vector<json> l = Lista(c.modulo);
    ASSERT_EQ(l.size(), 1u) << c.modulo;
    EXPECT_EQ(l[0].value("nome", ""), c.nome);
    EXPECT_NE(l[0].value("template", "").find(c.layout), std::string::npos) << c.modulo;
  }
  // A layout by name, as the print asks for it.
  Reply danfce = host_->Como("orgA", "GET", "/api/reports/x?reportName=danfeNfce");
  ASSERT_EQ(danfce.status, 200) << danfce.body;
  EXPECT_EQ(Corpo(danfce)["report"].value("modulo", ""), "nfce_impressao_danfe");

  // An organisation's own layout is listed after the built-in ones, and only
  // in its organisation; no one writes a built-in one.
  Reply proprio = host_->Como(
      "orgA", "POST", "/api/reports",
      json{{"report",
            {{"nome", "MinhaLista"}, {"descricao", "Minha lista"}, {"modulo", "nfe_relatorio"}}}});
  ASSERT_EQ(proprio.status, 200) << proprio.body;
  EXPECT_FALSE(Corpo(proprio)["report"].value("padraoSistema", true));
  EXPECT_EQ(Nomes(Lista("nfe_relatorio")).back(), "MinhaLista");
  Reply outra = host_->Como("orgB", "POST", "/api/reports/list", json{{"modulo", "nfe_relatorio"}});
  ASSERT_EQ(outra.status, 200) << outra.body;
  EXPECT_EQ(Corpo(outra)["reportList"].size(), kListas.size());
  Reply altera = host_->Como("orgA", "PUT", "/api/reports",
                             json{{"id", listas[0].value("id", "")},
                                  {"report", {{"nome", "Trocado"}, {"descricao", "Trocado"}}}});
  EXPECT_NE(altera.status, 200) << altera.body;

  host_.reset();
  host_ = Inicia("notas-layouts-2.log");
  EsperaOsGanchos();
  // Registered again over the stored records, without a failure.
  EXPECT_EQ(host_->processo().Output().find("erro ao adicionar relatório padrão"),
            std::string::npos)
      << host_->processo().Output();
  std::vector<json> depois = Lista("nfe_relatorio");
  ASSERT_EQ(depois.size(), kListas.size() + 1);
  for (size_t i = 0; i < kListas.size(); ++i) {
    EXPECT_EQ(depois[i].value("nome", ""), kListas[i]);
    EXPECT_EQ(depois[i].value("id", ""), listas[i].value("id", ""));
  }
}

// A note list's data from the note service, rendered to PDF by the report
// generator under the list's name; the caller never names the output file.
TEST_F(CloudhostNotasLayoutsTest, PdfOfANoteListThroughTheReportGenerator) {
  Gerador gerador;
  host_ = Inicia("notas-layouts-pdf.log", {}, gerador.Ambiente());
  Prepara();
  if (HasFatalFailure()) return;
  Reply relatorio = host_->Como("orgA", "POST", "/api/nfce/report",
                                json{{"tipoRelatorio", ""}, {"listRequest", DestaSemana()}});
  ASSERT_EQ(relatorio.status, 200) << relatorio.body;
  const std::string dados = Corpo(relatorio)["response"].value("data", "");
  ASSERT_NE(dados.find("\"Dados\""), std::string::npos) << dados;

  Reply pdf = host_->Como("orgA", "POST", "/api/reports/generate",
                          json{{"reportName", "NfeListaSimples"},
                               {"data", dados},
                               {"outputFile", "/etc/escolhido-pelo-cliente.pdf"}});
  ASSERT_EQ(pdf.status, 200) << pdf.body << host_->processo().Output();
  std::string bytes;
  ASSERT_TRUE(absl::Base64Unescape(Corpo(pdf).value("result", ""), &bytes)) << pdf.body;
  EXPECT_EQ(bytes, kPdf);
  const std::vector<json> pedidos = gerador.Pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(gerador.Nomes(), std::vector<std::string>{"NfeListaSimples"});
  EXPECT_EQ(pedidos[0].value("data", ""), dados);
  EXPECT_FALSE(pedidos[0].contains("outputFile") || pedidos[0].contains("output_file"))
      << pedidos[0].dump();
  Reply semNome = host_->Como("orgA", "POST", "/api/reports/generate", json{{"data", dados}});
  EXPECT_EQ(semNome.status, 400) << semNome.body;
}

// A report asked by e-mail goes out with the PDF of its layout, and the
// accountant's period files carry the fiscal reports' PDFs.
TEST_F(CloudhostNotasLayoutsTest, MailedReportAndPeriodFilesCarryTheGeneratorsPdf) {
  Gerador gerador;
  SmtpScript roteiro;
  SmtpStandIn smtp(roteiro);
  auto env = gerador.Ambiente();
  env["ENV"] = "prod";
  host_ = Inicia("notas-layouts-email.log", {}, env);
  Prepara(&smtp);
  if (HasFatalFailure()) return;

  Reply r = host_->Como("orgA", "POST", "/api/nfce/report",
                        json{{"tipoRelatorio", "NfeListaSimples"},
                             {"listRequest", DestaSemana()},
                             {"mail", "gerente@exemplo.com"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Corpo(r)["response"].value("htmlContent", ""), "OK");
  auto sessoes = smtp.WaitForSessions(1, std::chrono::seconds(10));
  ASSERT_EQ(sessoes.size(), 1u) << host_->processo().Output();
  ASSERT_FALSE(sessoes[0].messages.empty());
  const std::string email = sessoes[0].messages[0];
  EXPECT_NE(email.find("NfeListaSimples.pdf"), std::string::npos) << email;
  EXPECT_NE(email.find(file::EncodeBase64(kPdf)), std::string::npos) << email;
  EXPECT_EQ(gerador.Nomes(), std::vector<std::string>{"NfeListaSimples"});

  const json periodo = DestaSemana();
  r = host_->Como("orgA", "POST", "/api/nfce/envia-xmls-periodo",
                  json{{"email", "contador@exemplo.com"},
                       {"dataInicial", periodo["dataHoraEmissaoGte"]},
                       {"dataFinal", periodo["dataHoraEmissaoLte"]}});
  ASSERT_EQ(r.status, 200) << r.body;
  sessoes = smtp.WaitForSessions(2, std::chrono::seconds(10));
  ASSERT_EQ(sessoes.size(), 2u) << host_->processo().Output();
  ASSERT_FALSE(sessoes[1].messages.empty());
  const std::string arquivos = sessoes[1].messages[0];
  EXPECT_NE(arquivos.find(".zip"), std::string::npos);
  EXPECT_NE(arquivos.find("relatorio-fiscal.pdf"), std::string::npos) << arquivos;
  const std::vector<std::string> nomes = gerador.Nomes();
  ASSERT_GE(nomes.size(), 2u);
  EXPECT_EQ(nomes[1], "NfeDocumentosFiscaisContabil");
}

// The customer note reports' send types are in the host's template
// catalogue, their sample previewing in the template editor.
TEST_F(CloudhostNotasLayoutsTest, CustomerReportSendTypesInTheTemplateCatalogue) {
  host_ = Inicia("notas-layouts-modelos.log");
  Reply tipos = host_->Como("orgA", "POST", "/api/message/templates/event-types", json::object());
  ASSERT_EQ(tipos.status, 200) << tipos.body;
  std::map<std::string, json> porChave;
  const json corpo = Corpo(tipos);
  for (const auto& t : corpo["eventTypeList"]) porChave[t.value("key", "")] = t;
  const struct {
    const char* chave;
    const char* nome;
    const char* titulo;
  } kTipos[] = {
      {"dfe.relatorio_cliente_nfe", "Relatório de notas fiscais do cliente", "Suas notas fiscais"},
      {"dfe.relatorio_cliente_nfce", "Relatório de cupons fiscais do cliente",
       "Seus cupons fiscais"},
  };
  for (const auto& c : kTipos) {
    ASSERT_EQ(porChave.count(c.chave), 1u) << c.chave << ": " << tipos.body;
    const json& t = porChave[c.chave];
    EXPECT_EQ(t.value("name", ""), c.nome);
    EXPECT_EQ(t.value("category", ""), "Documentos fiscais");
    EXPECT_EQ(t["channels"], json::array({"CHANNEL_EMAIL", "CHANNEL_WHATSAPP"}));
    Reply previa = host_->Como(
        "orgA", "POST", "/api/message/templates/preview",
        json{{"eventType", c.chave},
             {"channel", "CHANNEL_WHATSAPP"},
             {"content", "{{ .Titulo }}:{{ range _, n := .Resumo }} {{ n.Numero }}{{ end }}"}});
    ASSERT_EQ(previa.status, 200) << previa.body;
    EXPECT_EQ(Corpo(previa).value("text", ""), absl::StrCat(c.titulo, ": 1024 1030"));
  }
}

}  // namespace
}  // namespace dv::testing::notas_layouts_e2e
