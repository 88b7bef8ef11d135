// The issued notes' reading side on the cloud test host over HTTP, on
// PostgreSQL: the list panels of the three note modules, the numbering-hole
// report with the voiding records the host serves, the annual chart and the
// note list over the kinds asked for.
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "file/files.h"
#include "file/zip.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/comum.h"

namespace dv::testing::notas_relatorios_e2e {
namespace {
using cloudhost_e2e::Reply;

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using json = nlohmann::json;

constexpr char kCnpj[] = "12345678000195";

std::string Chave(const std::string& modelo, int numero) {
  const std::string k43 = absl::StrFormat("352612%s%s001%09d1%08d", kCnpj, modelo, numero, numero);
  return k43 + dfeutil::CalculaDigitoVerificadorChaveAcesso(k43);
}

// An authorised note of the company, issued at that time (homologation).
std::string Nota(const std::string& modelo, int numero, absl::Time emissao) {
  const std::string chave = Chave(modelo, numero);
  return absl::StrCat(
      R"(<nfeProc versao="4.00" xmlns="http://www.portalfiscal.inf.br/nfe"><NFe><infNFe Id="NFe)",
      chave, R"(" versao="4.00"><ide><cUF>35</cUF><natOp>VENDA</natOp><mod>)", modelo,
      "</mod><serie>1</serie><nNF>", numero, "</nNF><dhEmi>",
      absl::FormatTime("%Y-%m-%dT%H:%M:%S-03:00", emissao, absl::FixedTimeZone(-3 * 3600)),
      "</dhEmi><tpNF>1</tpNF><tpEmis>1</tpEmis><tpAmb>2</tpAmb></ide><emit><CNPJ>", kCnpj,
      "</CNPJ><xNome>EMPRESA A</xNome><enderEmit><xLgr>RUA A</xLgr><nro>10</nro>"
      "<xMun>SAO PAULO</xMun><UF>SP</UF></enderEmit><IE>1</IE></emit>",
      R"(<det nItem="1"><prod><cProd>P1</cProd><xProd>PARAFUSO</xProd><NCM>73181500</NCM>)",
      "<CFOP>5102</CFOP><uCom>UN</uCom><qCom>10</qCom><vUnCom>2.5</vUnCom><vProd>25</vProd></prod>",
      "<imposto><ICMS><ICMS00><orig>0</orig><CST>00</CST></ICMS00></ICMS></imposto></det>",
      "<total><ICMSTot><vNF>25</vNF></ICMSTot></total>",
      "<pag><detPag><tPag>01</tPag><vPag>25</vPag></detPag></pag></infNFe></NFe>",
      R"(<protNFe versao="4.00"><infProt><chNFe>)", chave,
      "</chNFe><nProt>135260000000042</nProt><cStat>100</cStat></infProt></protNFe></nfeProc>");
}

class CloudhostNotasRelatoriosTest : public CloudhostNuvemTest {
 protected:
  void Configura() {
    Reply r =
        host_->Como("orgA", "POST", "/api/config",
                    json{{"config",
                          {{"nome", "EMPRESA A"},
                           {"cpfCnpj", kCnpj},
                           {"email", "loja@exemplo.com.br"},
                           {"dfe",
                            {{"regimeTributario", "NORMAL"},
                             {"nfeConfig", {{"ambientePadrao", "h"}, {"seriePadrao", 1}}},
                             {"nfceConfig", {{"ambientePadrao", "h"}, {"seriePadrao", 1}}}}}}}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  void Importa(const std::vector<std::pair<std::string, std::string>>& notas) {
    file::ZipFile z;
    for (const auto& [nome, texto] : notas) ASSERT_TRUE(z.AddFile(nome, texto).ok());
    auto bytes = z.Close();
    ASSERT_TRUE(bytes.ok());
    Reply r = host_->Como("orgA", "POST", "/api/nfce/importa-xml",
                          json{{"file", file::EncodeBase64(*bytes)}, {"extensao", "zip"}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // The report's answer: its data read as JSON.
  json Relatorio(const std::string& servico, json pedido, int status = 200) const {
    Reply r = host_->Como("orgA", "POST", "/api/" + servico + "/report", pedido);
    EXPECT_EQ(r.status, status) << r.body;
    if (r.status != 200) return Corpo(r);
    const json corpo = Corpo(r);
    return json::parse(corpo["response"].value("data", "null"), nullptr, false);
  }
};

TEST_F(CloudhostNotasRelatoriosTest, FilterPanelsOfTheThreeNoteModules) {
  host_ = Inicia("notas-filtros.log");
  json entrada;
  ASSERT_TRUE(Eventually(
      [&] {
        Reply r = host_->Como("orgA", "GET", "/api/filters/nfe_entrada");
        if (r.status != 200) return false;
        entrada = Corpo(r)["filterData"];
        return entrada.is_object();
      },
      std::chrono::seconds(30)));
  const json condicoes = entrada.value("conditions", json::array());
  ASSERT_EQ(condicoes.size(), 48u) << entrada.dump();
  EXPECT_EQ(entrada.value("mainLabel", ""),
            "Consulta por Número, Série, Chave, Protocolo, Nome ou Código do Produto");
  EXPECT_EQ(condicoes[15].value("label", ""), "Fornecedor");
  EXPECT_EQ(condicoes[16].value("label", ""), "CPF/CNPJ do fornecedor");
  EXPECT_EQ(condicoes[47].value("fieldName", ""), "entradaAlteracaoPreco");
  for (const auto& c : condicoes) EXPECT_NE(c.value("fieldName", "").rfind("emitente.", 0), 0u);

  struct Caso {
    std::string modulo;
    std::vector<std::string> presets;
  } casos[] = {
      {"nfe",
       {"Autorizadas este mês", "Autorizadas nos últimos 30 dias", "Pendentes / digitadas",
        "Rejeitadas / denegadas", "Canceladas no mês"}},
      {"nfce",
       {"Autorizadas hoje", "Autorizadas este mês", "Canceladas no mês", "Rejeitadas / denegadas"}},
      {"nfe_entrada",
       {"Pendentes (a processar)", "Entradas deste mês", "Entradas dos últimos 30 dias"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.modulo);
    Reply r = host_->Como("orgA", "POST", "/api/filters/list", json{{"module", c.modulo}});
    ASSERT_EQ(r.status, 200) << r.body;
    std::set<std::string> nomes, esperados(c.presets.begin(), c.presets.end());
    int catalogos = 0;
    for (const auto& d : Corpo(r).value("filterDataList", json::array())) {
      if (d.value("preset", false)) nomes.insert(d.value("name", ""));
      if (d.value("id", "") == c.modulo) {
        ++catalogos;
        EXPECT_EQ(d.value("conditions", json::array()).size(), 48u);
      }
    }
    EXPECT_EQ(nomes, esperados);
    EXPECT_EQ(catalogos, 1);
  }
}

TEST_F(CloudhostNotasRelatoriosTest, HolesAnnualChartAndListsOfTheNotes) {
  host_ = Inicia("notas-relatorios.log");
  Configura();
  const absl::Time emissao = absl::Now() - absl::Hours(24 * 20);
  std::vector<std::pair<std::string, std::string>> notas;
  for (int n : {1, 2, 5, 6, 9}) notas.emplace_back(absl::StrCat(n, ".xml"), Nota("65", n, emissao));
  Importa(notas);

  // NFC-e 1, 2, 5, 6 and 9: the holes 3-4 and 7-8.
  json saltos = Relatorio("nfce", json{{"tipoRelatorio", "NfeSaltosNumeracao"}});
  ASSERT_TRUE(saltos.is_object()) << saltos.dump();
  EXPECT_EQ(saltos.value("titulo", ""), "Saltos de numeração (últimos 60 dias)");
  const std::string texto = saltos.value("saltos", "");
  EXPECT_NE(texto.find("Saltos em NFC-e: 2\n"), std::string::npos) << texto;
  EXPECT_NE(texto.find(") 3-4\n"), std::string::npos) << texto;
  EXPECT_NE(texto.find(") 7-8\n"), std::string::npos) << texto;
  EXPECT_NE(texto.find("EMPRESA A (" + std::string(kCnpj) + ")"), std::string::npos) << texto;
  EXPECT_TRUE(saltos["org"].is_object()) << saltos.dump();

  // An authorised voiding of 7-8 recorded through the voiding records'
  // server leaves 3-4 only.
  Reply v = host_->Como("orgA", "POST", "/api/inutilizacoes/create",
                        json{{"inutilizacao",
                              {{"situacao", "AUTORIZADA"},
                               {"numeroInicial", 7},
                               {"numeroFinal", 8},
                               {"serie", 1},
                               {"tipo", "c"},
                               {"ambiente", "h"},
                               {"justificativa", "Numeros pulados"}}}});
  ASSERT_EQ(v.status, 200) << v.body;
  Reply lista = host_->Como("orgA", "POST", "/api/inutilizacoes/list", json::object());
  ASSERT_EQ(lista.status, 200) << lista.body;
  EXPECT_EQ(Corpo(lista)["inutilizacaoList"].size(), 1u) << lista.body;
  saltos = Relatorio("nfce", json{{"tipoRelatorio", "NfeSaltosNumeracao"}});
  const std::string depois = saltos.value("saltos", "");
  EXPECT_NE(depois.find("Saltos em NFC-e: 1\n"), std::string::npos) << depois;
  EXPECT_EQ(depois.find(") 7-8\n"), std::string::npos) << depois;

  // The annual chart counts the five NFC-e in their month.
  const json meses = Relatorio("nfe", json{{"tipoRelatorio", "NfeAnnualChartData"}});
  ASSERT_TRUE(meses.is_array()) << meses.dump();
  int nfce = 0;
  double valor = 0;
  for (const auto& m : meses) {
    nfce += m.value("nfceAutorizada", 0);
    valor += m.value("nfceAutorizadaValor", 0.0);
    EXPECT_FALSE(m.contains("Order"));
  }
  EXPECT_EQ(nfce, 5) << meses.dump();
  EXPECT_DOUBLE_EQ(valor, 125);

  // The note list over the kinds asked for, with its criteria line; a list
  // without a period is refused.
  const std::string de =
      absl::FormatTime(absl::RFC3339_sec, emissao - absl::Hours(24), absl::UTCTimeZone());
  const std::string ate = absl::FormatTime(absl::RFC3339_sec, absl::Now(), absl::UTCTimeZone());
  const json lista1 = Relatorio(
      "nfe",
      json{{"tipoRelatorio", "NfeListaSimples"},
           {"listRequest",
            {{"tipos", {"TIPO_NFCE"}}, {"dataHoraEmissaoGte", de}, {"dataHoraEmissaoLte", ate}}}});
  ASSERT_TRUE(lista1.is_object()) << lista1.dump();
  EXPECT_EQ(lista1["Dados"].size(), 5u);
  EXPECT_EQ(lista1.value("Criterio", "").rfind("Tipo: NFC-e, Data Emissão a partir de ", 0), 0u)
      << lista1.value("Criterio", "");
  const json soNfe = Relatorio(
      "nfe",
      json{{"tipoRelatorio", "NfeListaSimples"},
           {"listRequest",
            {{"tipos", {"TIPO_NFE"}}, {"dataHoraEmissaoGte", de}, {"dataHoraEmissaoLte", ate}}}},
      404);
  EXPECT_EQ(soNfe.value("message", ""), "Nenhuma nota fiscal encontrada") << soNfe.dump();
  const json semPeriodo = Relatorio("nfe", json{{"tipoRelatorio", "NfeListaSimples"}}, 400);
  EXPECT_EQ(semPeriodo.value("code", 0), 3) << semPeriodo.dump();
}

}  // namespace
}  // namespace dv::testing::notas_relatorios_e2e
