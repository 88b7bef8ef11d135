/*
 * Registers the sales documents' reports and dashboards against an in-memory report service and
 * checks what arrives. The service files each definition under its module key in order of arrival,
 * and the tests read that map afterwards. The first test compares keys, report order, data source,
 * filter, framework and template; the second does the same for the dashboards, then repeats both
 * registrations without a service and counts the log lines. Several checks pick a report by
 * position, so they rest on the name order asserted before them.
 */
#include "apps/vendas/pedido/relatorios/registro_relatorios.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "absl/strings/str_split.h"
#include "apps/vendas/pedido/lista/definicoes.h"
#include "base/log.h"
#include "base/testing/log_capture.h"
#include "google/protobuf/util/message_differencer.h"
#include "nlohmann/json.hpp"

namespace dv::pedido::registro {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Keeps what the registry is handed.
class Gravados : public report::ServicoDeLayouts {
 public:
  // Answers OK with the same report it was given, so a registration made through this class cannot
  // fail and the callers' error path is not exercised here.
  absl::StatusOr<::report::CreateReportResponse> Create(
      const Context&, const ::report::CreateReportRequest& req) override {
    // The first report of a key creates its list; later ones go to the end, which is what lets the
    // tests compare registration order within a key.
    porModulo[req.report().modulo()].push_back(req.report());
    ::report::CreateReportResponse out;
    *out.mutable_report() = req.report();
    return out;
  }
  // The map iterates by key text, so the order in which the keys were registered is lost and only
  // the order inside each list survives.
  std::map<std::string, std::vector<::report::Report>> porModulo;
};

// One small layout under one key. It differs from the layouts the registry builds itself, so the
// test can tell that a given print is passed on under its own key.
std::map<std::string, std::vector<::report::Report>> Impressoes() {
  ::report::Report a4;
  a4.set_nome("Pedido");
  a4.set_descricao("A4");
  a4.set_template_("{\"ReportName\":\"Pedido\"}");
  return {{"pedido_impressao", {a4}}};
}

// The order is checked for the reports inside "pedido_relatorios"; the keys themselves are
// compared without order.
TEST(RegistroRelatoriosVendas, ListReportsInTableOrder) {
  Gravados servico;
  AddReports(&servico, Impressoes());
  std::vector<std::string> modulos;
  // The keys are gathered before the lookups below, because operator[] adds an empty list for a
  // key that was never registered and would hide its absence.
  for (const auto& [m, r] : servico.porModulo) modulos.push_back(m);
  // Eight keys: the one handed in by Impressoes and seven the registry adds.
  EXPECT_THAT(modulos, ::testing::UnorderedElementsAre("pedido_impressao", "os_recebimento",
                                                       "os_requisicao_pecas", "os_orcamento",
                                                       "pedido_termo_garantia", "pedido_otica_os",
                                                       "pedido_comprovantes", "pedido_relatorios"));
  const auto& lista = servico.porModulo["pedido_relatorios"];
  // This must stop the test, not just record a failure, since the checks below index up to
  // lista[38].
  ASSERT_EQ(lista.size(), 39u);
  // A report inserted or moved here shifts the positions used further down: 2 is
  // VendasGarantiaHtml, 6 OrcamentoConversao, 9 and 10 the pair sharing a layout, 38
  // LivroRegistroReceitas.
  const std::vector<std::string> esperados = {"VendasResumido",
                                              "VendasDetalhado",
                                              "VendasGarantiaHtml",
                                              "RastreabilidadeLotes",
                                              "VendasRecompraHtml",
                                              "VendasFaturamento",
                                              "OrcamentoConversao",
                                              "PedidosPorMes",
                                              "RepassePorProfissional",
                                              "ComissaoPorVendedor",
                                              "PedidosPorVendedor",
                                              "PedidosPorServicoTecnico",
                                              "VendasComissaoPorVendedorTecnico",
                                              "PedidosPorFormaPagamento",
                                              "PedidosPorFormaPagamentoDetalhado",
                                              "PedidosPorCliente",
                                              "PedidosPorTipoPessoa",
                                              "PedidosPorSituacao",
                                              "PedidosPorCidade",
                                              "PedidosProdServMaisVendidos",
                                              "PedidosProdMaisLucrativos",
                                              "pagamentosPorAdquirentesResumido",
                                              "pagamentosPorAdquirentesDetalhado",
                                              "PedidosPorData",
                                              "PedidosPorFechamento",
                                              "VendasPorProduto",
                                              "VendasPorProdutoDetalhado",
                                              "VendasPorClienteEProduto",
                                              "VendasPorServico",
                                              "VendasPorClienteEServico",
                                              "VendasPorCategoria",
                                              "VendasPorFabricante",
                                              "VendasParaEntrega",
                                              "VendasPorVendedorDiferencaValorUnitario",
                                              "CurvaABCClientes",
                                              "CurvaABCProdutos",
                                              "VendasPorDiaSemana",
                                              "VendasComparativoAnual",
                                              "LivroRegistroReceitas"};
  std::vector<std::string> nomes;
  for (const auto& r : lista) nomes.push_back(r.nome());
  EXPECT_THAT(nomes, ElementsAreArray(esperados));

  // Eleven of the 39 are HTML pages and the other 28 designer layouts. The name does not decide
  // it: PedidosPorMes is HTML without saying so.
  const std::set<std::string> html = {
      "VendasGarantiaHtml", "RastreabilidadeLotes",   "VendasRecompraHtml",     "VendasFaturamento",
      "OrcamentoConversao", "PedidosPorMes",          "RepassePorProfissional", "CurvaABCProdutos",
      "VendasPorDiaSemana", "VendasComparativoAnual", "LivroRegistroReceitas"};
  // These two take the period filter; the remaining 37 must carry the common one.
  const std::set<std::string> soPeriodo = {"VendasFaturamento", "LivroRegistroReceitas"};
  using google::protobuf::util::MessageDifferencer;
  for (const auto& r : lista) {
    // Names the report in a failure message, as the same checks run for 39 of them.
    SCOPED_TRACE(r.nome());
    EXPECT_TRUE(r.analytic());
    EXPECT_TRUE(r.padraosistema());
    EXPECT_EQ(r.datasource().url(), "/api/pedidos/report");
    // The placeholders stand without quotes, so whatever replaces them has to be JSON already. The
    // body is compared as plain text, spaces included.
    EXPECT_EQ(r.datasource().rest_config().body(),
              R"({"tipoRelatorio": ${tipoRelatorio}, "listRequest": {"filter" : ${filter}}})");
    EXPECT_EQ(r.datasource().rest_config().response_field(), "response.data");
    EXPECT_FALSE(r.template_().empty());
    if (html.count(r.nome())) {
      EXPECT_EQ(r.framework(), ::report::FRAMEWORK_TYPE_HTML);
      EXPECT_THAT(r.template_(), HasSubstr("<!DOCTYPE html>"));
    } else {
      EXPECT_EQ(r.framework(), ::report::FRAMEWORK_TYPE_STIMULSOFT);
      // A malformed layout makes parse throw, which fails the test. The "3" is a text key, so
      // DataSources has to be an object and not an array.
      const auto layout = nlohmann::json::parse(r.template_());
      EXPECT_EQ(layout["Dictionary"]["DataSources"]["3"]["Name"], "root_data");
      EXPECT_THAT(r.template_(), HasSubstr("Gerado por Orvantel"));
    }
    const ::Filter& filtro =
        soPeriodo.count(r.nome()) ? lista::FiltroPeriodoRelatorio() : lista::FiltroDosRelatorios();
    EXPECT_TRUE(MessageDifferencer::Equals(r.filter(), filtro));
  }
  // The book's category and the quotes' one.
  EXPECT_EQ(lista[38].categoria(), "Ótica");
  EXPECT_EQ(lista[38].category_priority(), 3);
  EXPECT_EQ(lista[6].categoria(), "Orçamentos");
  EXPECT_EQ(lista[2].template_().find("Nenhum produto ou serviço em garantia") != std::string::npos,
            true);
  // One layout, two definitions.
  const ::report::Report& comissao = lista[9];
  const ::report::Report& vendedor = lista[10];
  EXPECT_EQ(comissao.template_(), vendedor.template_());
  EXPECT_NE(comissao.descricao(), vendedor.descricao());
  EXPECT_NE(comissao.subtitle(), vendedor.subtitle());
  EXPECT_NE(comissao.priority(), vendedor.priority());
  EXPECT_THAT(comissao.template_(), HasSubstr("MÉDICO:"));

  // The prints: their own key each, flagged default, no data source.
  for (const char* chave : {"os_recebimento", "os_requisicao_pecas", "os_orcamento",
                            "pedido_termo_garantia", "pedido_otica_os"}) {
    // A key that was never registered yields an empty list here, so this check both reports the
    // absence and protects the [0] below.
    ASSERT_EQ(servico.porModulo[chave].size(), 1u) << chave;
    const auto& p = servico.porModulo[chave][0];
    EXPECT_TRUE(p.padrao()) << chave;
    EXPECT_FALSE(p.has_datasource()) << chave;
    EXPECT_FALSE(p.dadosexemplo().empty()) << chave;
    // accept only tells whether the sample data is valid JSON and does not throw, so the loop goes
    // on to the other keys after a failure.
    EXPECT_TRUE(nlohmann::json::accept(p.dadosexemplo())) << chave;
  }
  EXPECT_THAT(servico.porModulo["os_recebimento"][0].template_(),
              HasSubstr("Declaro que entreguei o equipamento"));
  const auto& comprovantes = servico.porModulo["pedido_comprovantes"];
  ASSERT_EQ(comprovantes.size(), 2u);
  EXPECT_EQ(comprovantes[0].nome(), "TefAdministrativo");
  EXPECT_EQ(comprovantes[1].descricao(), "TEF - Administrativo");
  EXPECT_EQ(servico.porModulo["pedido_impressao"][0].nome(), "Pedido");
}

TEST(RegistroRelatoriosVendas, DashboardsAndTheTerminalWithoutReportService) {
  Gravados servico;
  AddDashboards(&servico);
  // All the dashboards share one key, so registering them must create no other.
  ASSERT_EQ(servico.porModulo.size(), 1u);
  const auto& paineis = servico.porModulo["pedido_dashboard"];
  std::vector<std::string> nomes;
  for (const auto& p : paineis) {
    nomes.push_back(p.nome());
    EXPECT_EQ(p.tipo(), ::report::DASHBOARD);
    EXPECT_TRUE(p.autofilter());
    EXPECT_TRUE(p.analytic());
  }
  EXPECT_THAT(nomes, ElementsAreArray(
                         {"REPORT_TYPE_DASHBOARD_SALES_SUMMARY", "REPORT_TYPE_DASHBOARD_SALES_TOP5",
                          "REPORT_TYPE_DASHBOARD_SALES_BY_REGION",
                          "REPORT_TYPE_DASHBOARD_SALES_KPI", "DashboardPorRegiaoHtml"}));
  EXPECT_THAT(paineis[0].template_(), HasSubstr("data.situacao"));
  EXPECT_EQ(paineis[4].framework(), ::report::FRAMEWORK_TYPE_HTML);

  // No report service: each key logs once and nothing is registered.
  ::dv::testing::LogCapture log;
  // The null service is a supported case: the calls must return normally and leave only log lines
  // behind.
  AddReports(nullptr, Impressoes());
  AddDashboards(nullptr);
  const std::string texto = log.Text();
  size_t vezes = 0;
  // Counts the occurrences of the message; resuming one character after each match keeps the same
  // one from being found twice.
  for (size_t at = texto.find("Service ou Service.memory não inicializado");
       at != std::string::npos;
       at = texto.find("Service ou Service.memory não inicializado", at + 1))
    ++vezes;
  // Eight keys from AddReports plus the dashboards' one. The 39 sales reports count once, because
  // the message is per key and not per report.
  EXPECT_EQ(vezes, 9u) << texto;
}

}  // namespace
}  // namespace dv::pedido::registro
