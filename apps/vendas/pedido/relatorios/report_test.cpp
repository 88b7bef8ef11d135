/*
 * Checks the sales reports at two levels. The first tests hand small messages straight to the
 * helpers for titles, criteria text, cut-offs, JSON, the ABC curve and the billing period, and
 * compare exact results. The fixture tests go through Relatorio instead: Grava stores sales
 * written as JSON, Relata parses a JSON request and runs it, and the test reads the returned
 * status or the response text. The tests may change cfg_ and o_ after SetUp, because both are read
 * when a report runs.
 */
#include "apps/vendas/pedido/relatorios/report.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/banco.h"
#include "apps/vendas/pedido/testing/permissoes.h"
#include "google/protobuf/util/json_util.h"
#include "google/protobuf/util/time_util.h"
#include "nlohmann/json.hpp"
#include "timezone/timezone.h"

namespace dv::pedido::relatorio {
namespace {

TEST(TipoMovimentacaoDescricao, DescribesEveryStoredCode) {
  // The last four rows pin the fallback: a code without a description of its own, even an empty
  // one, reads as PEDIDO. The short code and the enum-style name are not interchangeable, since
  // "os" is a service order but "TIPO_OS" falls back.
  const std::pair<const char*, const char*> casos[] = {
      {"os", "ORDEM DE SERVICO"},
      {"aut", "AUTORIZACAO"},
      {"TIPO_AUTHORIZATION", "AUTORIZACAO"},
      {"orc", "ORCAMENTO"},
      {"ped", "PEDIDO"},
      {"TIPO_CONTRACT", "CONTRATO"},
      {"TIPO_CONTRACTSALES", "CONTRATO"},
      {"cart", "PEDIDO"},
      {"TIPO_RENT_CAR", "PEDIDO"},
      {"TIPO_OS", "PEDIDO"},
      {"", "PEDIDO"},
  };
  for (const auto& [codigo, descricao] : casos)
    EXPECT_EQ(tipo_movimentacao::Descricao(codigo), descricao) << codigo;
}

::condition Cond(const std::string& campo, const std::string& valor) {
  ::condition c;
  c.set_field_name(campo);
  c.set_value(valor);
  return c;
}

// The cut-offs travel as ordinary filter conditions and have to be removed once read, so that only
// real search conditions remain.
TEST(CortesDoFiltro, ReadTakeOutAndFallBack) {
  struct Caso {
    std::string a, b;
    double esperadoA, esperadoB;
  };
  // A decimal comma is accepted and values are rounded to two places: "96,125" gives 96.13. An
  // unreadable or out-of-range value takes its own default, 80 or 95. A pair in the wrong order
  // loses both values: 95 with 90 becomes 80 and 95, and so does 100 alone, because it lies above
  // the default 95.
  const Caso casos[] = {
      {"70,5", "90", 70.5, 90},     {"95", "90", 80, 95}, {"100", "", 80, 95},
      {"abc", "96,125", 80, 96.13}, {"", "", 80, 95},     {"-1", "101", 80, 95},
  };
  for (const auto& c : casos) {
    ::Filter f;
    *f.add_conditions() = Cond("situacao", "FECHADO");
    // An empty string in the table means the condition is not added at all, which is a different
    // case from a condition with unreadable text.
    if (!c.a.empty()) *f.add_conditions() = Cond("corteA", c.a);
    if (!c.b.empty()) *f.add_conditions() = Cond("corteB", c.b);
    const Cortes got = LoadCutoffsFromFilter(&f);
    EXPECT_DOUBLE_EQ(got.a, c.esperadoA) << c.a << "/" << c.b;
    EXPECT_DOUBLE_EQ(got.b, c.esperadoB) << c.a << "/" << c.b;
    // Stops here on a wrong count, because conditions(0) below needs an element to exist.
    ASSERT_EQ(f.conditions_size(), 1);
    EXPECT_EQ(f.conditions(0).field_name(), "situacao");
  }
}

TEST(TituloDoRelatorio, ListVariantsAndReportTypes) {
  EXPECT_EQ(TituloDaLista("VendasResumido"), "LISTA BASICA");
  EXPECT_EQ(TituloDaLista("PedidosProdMaisLucrativos"), "PRODUTOS MAIS LUCROTIVOS");
  // A report name without a list title gives an empty string, not an error.
  EXPECT_EQ(TituloDaLista("DashboardPorRegiaoHtml"), "");
  // The first and last rows show that a type without a suffix of its own keeps the bare title.
  const std::pair<::pedido::ReportType, const char*> casos[] = {
      {::pedido::REPORT_TYPE_UNSPECIFIED, "Relatório de VENDAS"},
      {::pedido::REPORT_TYPE_PAYMENT_BY_ACQUIRER_DETAIL,
       "Relatório de VENDAS - Pagamentos Agrupados por Adquirentes"},
      {::pedido::REPORT_TYPE_GROUP_BY_PAYMENT_METHOD_DETAIL,
       "Relatório de Vendas - Pedidos Agrupado por Forma de Pagamento Detalhado"},
      {::pedido::REPORT_TYPE_SALES_SUMMARY, "Relatório de VENDAS - Lista básica"},
      {::pedido::REPORT_TYPE_GROUP_BY_TECHNICAL_SERVICE,
       "Relatório de Serviços em Vendas - Agrupado por Técnico"},
      {::pedido::REPORT_TYPE_YEAR_MONTH, "Relatório de VENDAS - Agrupado por Ano/Mes"},
      {::pedido::REPORT_TYPE_ABC_CURVE_BY_PERSON, "Relatório de VENDAS"},
  };
  for (const auto& [tipo, titulo] : casos) EXPECT_EQ(TituloDoRelatorio("VENDAS", tipo), titulo);
}

// Uses EXPECT because googletest's ASSERT macros return without a value and so cannot be used in a
// function that returns one.
google::protobuf::Timestamp Ts(const std::string& rfc3339) {
  google::protobuf::Timestamp t;
  EXPECT_TRUE(google::protobuf::util::TimeUtil::FromString(rfc3339, &t));
  return t;
}

TEST(CriterioDoRelatorio, StatusesDatesInTheShopsZoneAndFallback) {
  ::pedido::ListPedidoRequest r;
  r.add_status("FECHADO");
  r.add_status("CANCELADO");
  // The doubled spaces are part of the expected text, which is compared character by character.
  EXPECT_EQ(CriterioDoRelatorio(r, {}, {}), "Critérios:  Situação:  FECHADO,  CANCELADO");

  // A period ending 31/01 23:59:59 at the shop reads 31/01, not the UTC day.
  ::pedido::ListPedidoRequest p;
  *p.mutable_created_at_gte() = Ts("2026-01-01T03:00:00Z");
  *p.mutable_created_at_lte() = Ts("2026-02-01T02:59:59Z");
  // Two names are passed but the request carries only a person id, so Ana appears as the customer
  // and Rui nowhere. The total is written with a dot for thousands and a comma for decimals:
  // 1234.5 becomes 1.234,50.
  p.set_person_id("c1");
  p.set_totalgte(1234.5);
  EXPECT_EQ(CriterioDoRelatorio(p, {"Ana", "Rui"}, {}),
            "Critérios: Data Emissão a partir de 01/01/2026, Cliente: Ana, Data Emissão até "
            "31/01/2026, Total maior que R$ 1.234,50");

  ::Filter rotulado;
  *rotulado.add_conditions() = Cond("situacao", "FECHADO");
  EXPECT_TRUE(absl::StartsWith(CriterioDoRelatorio({}, {}, rotulado), "Critérios: "));
  // With no criterion at all even the "Critérios:" prefix is dropped.
  EXPECT_EQ(CriterioDoRelatorio({}, {}, {}), "");
}

TEST(JsonDoOrderReport, SchemaNamesAndKeysAlwaysPresent) {
  OrderReport vazio;
  vazio.pedido.set_id("v1");
  // A total set to zero still leaves no key in the JSON, while the empty product list and the
  // person type must appear even when nothing filled them.
  vazio.pedido.set_valortotal(0);
  auto j = JsonDoOrderReport(vazio);
  ASSERT_TRUE(j.ok()) << j.status();
  EXPECT_EQ((*j)["produtos"], nlohmann::ordered_json::array());
  EXPECT_EQ((*j)["pessoaTipo"], "");
  // Asks with contains because operator[] on a non-const object would insert a null under the
  // missing key.
  EXPECT_FALSE(j->contains("valorTotal"));

  OrderReport r;
  r.pedido.set_id("v2");
  ProductReport p;
  p.produto.set_produtoid("p1");
  p.produto.set_comissao_manual(true);
  r.produtos.push_back(p);
  r.pessoaTipo = "Cliente";
  j = JsonDoOrderReport(r);
  ASSERT_TRUE(j.ok());
  const auto& linha = (*j)["produtos"][0];
  EXPECT_EQ(linha["produtoId"], "p1");
  EXPECT_EQ(linha["comissao_manual"], true);
  // The product has no category or brand, yet each key must be there with an empty string.
  for (const char* k : {"categoryId", "categoryName", "brandId", "brandName"})
    EXPECT_EQ(linha[k], "") << k;
  EXPECT_EQ((*j)["pessoaTipo"], "Cliente");
}

::pedido::Pedido Venda(const std::string& id, const std::string& pessoaId, const std::string& cpf,
                       const std::string& nome, double total) {
  ::pedido::Pedido d;
  d.set_id(id);
  // Calling mutable_pessoa marks the person as present, so it is touched only when some detail is
  // given. A sale with three empty details has no person at all.
  if (!pessoaId.empty() || !cpf.empty() || !nome.empty()) {
    d.mutable_pessoa()->set_id(pessoaId);
    d.mutable_pessoa()->set_cpfcnpj(cpf);
    d.mutable_pessoa()->set_nome(nome);
  }
  d.set_valortotal(total);
  return d;
}

// Customers are matched by id, CPF or name, and the first name seen is kept, so the two sales
// under 111 become one line for Ana. The curve totals 60 + 20 + 15 + 5 = 100, giving accumulated
// shares of 80, 95 and 100. Counting the two sales without a customer would raise the total to 250
// and change every class.
TEST(CurvaAbcClientes, GroupsByIdCpfOrNameAndClassifies) {
  CurvaAbcClientes c;
  c.Adiciona(Venda("1", "", "111", "Ana", 60));
  c.Adiciona(Venda("2", "", "111", "Ana S.", 20));  // same CPF: same customer
  c.Adiciona(Venda("3", "p2", "", "Bia", 15));
  c.Adiciona(Venda("4", "", "", "Caio", 5));
  c.Adiciona(Venda("5", "", "", "", 100));  // without customer: out of the curve
  ::pedido::Pedido semCliente;
  semCliente.set_valortotal(50);
  c.Adiciona(semCliente);
  const auto linhas = c.Linhas({80, 95});
  ASSERT_EQ(linhas.size(), 3u);
  EXPECT_EQ(linhas[0].personName, "Ana");
  EXPECT_EQ(linhas[0].orderCount, 2);
  EXPECT_DOUBLE_EQ(linhas[0].accumulatedPercentage, 80);
  EXPECT_EQ(linhas[0].classification, "A");  // exactly at the cut-off
  // Bia's share ends at exactly 95, so the second cut-off is inclusive too.
  EXPECT_EQ(linhas[1].classification, "B");
  EXPECT_DOUBLE_EQ(linhas[2].accumulatedPercentage, 100);
  EXPECT_EQ(linhas[2].classification, "C");

  // With a grand total of zero the shares must come out as 0 rather than the result of dividing by
  // zero, which leaves each customer in class A.
  CurvaAbcClientes gratis;
  gratis.Adiciona(Venda("1", "p1", "", "Ana", 0));
  gratis.Adiciona(Venda("2", "p2", "", "Bia", 0));
  for (const auto& l : gratis.Linhas({80, 95})) {
    EXPECT_EQ(l.classification, "A");
    EXPECT_DOUBLE_EQ(l.individualPercentage, 0);
  }
}

TEST(PeriodoDoFaturamento, AYearBackNarrowedByTheFilter) {
  const absl::Time agora = absl::FromUnixSeconds(1773150000);  // 2026-03-10 13:40 UTC
  auto p = PeriodoDoFaturamento({}, agora);
  ASSERT_TRUE(p.ok());
  const absl::TimeZone z = ::dv::timezone::BusinessZone();
  // The default period covers whole days in the shop's zone: it opens at midnight on the same date
  // a year earlier and closes at the last second of today, whatever the time in agora.
  EXPECT_EQ(absl::FormatTime("%Y-%m-%d %H:%M:%S", p->inicio, z), "2025-03-10 00:00:00");
  EXPECT_EQ(absl::FormatTime("%Y-%m-%d %H:%M:%S", p->fim, z), "2026-03-10 23:59:59");

  ::Filter invertido;
  auto c = Cond("createdAt", "2026-02-10");
  // Cond leaves the operator unset, so it is filled in here. The trailing underscore comes from
  // protobuf, as operator is a C++ keyword.
  c.set_operator_(::GTE);
  *invertido.add_conditions() = c;
  c = Cond("createdAt", "2026-02-01");
  c.set_operator_(::LTE);
  *invertido.add_conditions() = c;
  auto r = PeriodoDoFaturamento(invertido, agora);
  EXPECT_EQ(r.status(), absl::InvalidArgumentError(kPeriodoInvalido));
}

// The report over a real store with the sales list's own hook.
class RelatorioNoBanco : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = NewPedidoServer(banco_.store);
    ASSERT_TRUE(server.ok()) << server.status();
    // The lambda holds a copy of the shared pointer, not of the configuration, so what a test
    // writes through cfg_ after SetUp is seen by the next report.
    s_ = Service::New(
        {.PedidoServer = server->shared(),
         .configuracao = [cfg = cfg_](const Context&) -> absl::StatusOr<::config::Config> {
           return *cfg;
         },
         .antesDaLista = testing::ListaQueVeTudo()});
    o_.porPagina = 4;
  }
  void Grava(const std::vector<std::string>& docs) {
    // All the documents go in through one transaction, and the first Create that fails ends it
    // with that status.
    auto st = banco_.store->RunInTransaction(testing::Ctx(), [&](const Context& tx) {
      for (const auto& d : docs) {
        if (auto e = banco_.store->Create(tx, testing::Doc(d)); !e.ok()) return e;
      }
      return absl::OkStatus();
    });
    ASSERT_TRUE(st.ok()) << st;
  }
  // Returns the status instead of asserting on it, so a test can expect a refusal. The parser
  // takes both lowerCamelCase and original field names, hence the mix in the requests.
  absl::StatusOr<::pedido::ReportResponse> Relata(const std::string& json) {
    ::pedido::ReportRequest r;
    auto st = google::protobuf::util::JsonStringToMessage(json, &r);
    EXPECT_TRUE(st.ok()) << st;
    return Relatorio(*s_, o_, testing::Ctx(), r);
  }

  // Members are destroyed in reverse order, so the service in s_ goes before the store it works
  // on.
  testing::BancoDePedidos banco_{"vendas_relatorio"};
  std::shared_ptr<::config::Config> cfg_ = std::make_shared<::config::Config>();
  OpcoesDosRelatorios o_;
  std::shared_ptr<Service> s_;
};

// The id is padded to five digits so that text order follows i. The remainder by 3 spreads the
// sales over three customers: 4 gives v00004 and c1. At 15:00 UTC the sale falls on the same day
// in the shop's zone.
std::string VendaJson(int i, const std::string& tipo, const std::string& dia) {
  return absl::StrFormat(
      R"({"id":"v%05d","tipo":"%s","situacao":"FECHADO","numero":%d,"createdAt":"%sT15:00:00Z",
          "valorTotal":10,"pessoa":{"id":"c%d","nome":"Cliente %d"}})",
      i, tipo, i, dia, i % 3, i % 3);
}

// Covers March 2026 in the shop's zone, three hours behind UTC. It has no braces because the tests
// splice it into a listRequest object.
constexpr char kPeriodo[] =
    R"("created_at_gte":"2026-03-01T03:00:00Z","created_at_lte":"2026-04-01T02:59:59Z")";

TEST_F(RelatorioNoBanco, PeriodCheckEmptyPeriodAndSummaryData) {
  std::vector<std::string> docs;
  // Eight orders and one quote: the orders fill exactly two pages of 4, the case where a paging
  // loop could stop early or repeat.
  for (int i = 1; i <= 9; ++i) docs.push_back(VendaJson(i, i == 9 ? "orc" : "ped", "2026-03-05"));
  Grava(docs);

  // A start without an end is not a period, so the request is refused even though sales match it.
  auto so = Relata(R"({"tipoRelatorio":"VendasResumido",
      "listRequest":{"created_at_gte":"2026-03-01T03:00:00Z"}})");
  EXPECT_EQ(so.status(), absl::InvalidArgumentError(report::kPeriodoObrigatorio));

  auto vazio = Relata(R"({"tipoRelatorio":"VendasResumido","listRequest":{
      "created_at_gte":"2025-03-01T03:00:00Z","created_at_lte":"2025-04-01T02:59:59Z"}})");
  EXPECT_EQ(vazio.status(), absl::NotFoundError(kNenhumPedido));

  // Quotes stay out unless the filter names them; pages of 4 lose nothing.
  auto r = Relata(
      absl::StrCat(R"({"tipoRelatorio":"VendasResumido","listRequest":{)", kPeriodo,
                   R"(,"filter":{"conditions":[{"field_name":"corteA","value":"70,5"}]}}})"));
  ASSERT_TRUE(r.ok()) << r.status();
  auto j = nlohmann::ordered_json::parse(r->response().data());
  EXPECT_EQ(j["dadosRelatorio"]["titulo"], "Relatório de VENDAS - LISTA BASICA");
  EXPECT_EQ(j["dadosRelatorio"]["corteA"], 70.5);
  EXPECT_EQ(j["dadosRelatorio"]["corteB"], 95);
  // All eight orders come back although corteA was sent as a condition, so it sets the curve
  // without narrowing the list.
  ASSERT_EQ(j["data"].size(), 8u);
  EXPECT_EQ(j["data"][0]["id"], "v00001");
  EXPECT_EQ(j["data"][7]["id"], "v00008");
  EXPECT_EQ(j["data"][0]["produtos"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["abcCurveData"].size(), 3u);

  auto orc =
      Relata(absl::StrCat(R"({"tipoRelatorio":"VendasResumido","listRequest":{)", kPeriodo,
                          R"(,"filter":{"conditions":[{"field_name":"tipo","value":"orc"}]}}})"));
  ASSERT_TRUE(orc.ok()) << orc.status();
  j = nlohmann::ordered_json::parse(orc->response().data());
  ASSERT_EQ(j["data"].size(), 1u);
  EXPECT_EQ(j["data"][0]["id"], "v00009");
}

TEST_F(RelatorioNoBanco, CountsPastTheLimitBeforeAnyPage) {
  // o_ is passed on each call, so this takes effect without rebuilding the service.
  o_.porPagina = 1000;
  std::vector<std::string> docs;
  for (int i = 1; i <= 10001; ++i) docs.push_back(VendaJson(i, "ped", "2026-03-05"));
  Grava(docs);
  const std::string pedido =
      absl::StrCat(R"({"tipoRelatorio":"PedidosPorMes","listRequest":{)", kPeriodo, "}}");
  auto r = Relata(pedido);
  EXPECT_EQ(r.status(), absl::FailedPreconditionError(
                            "O relatório passa de 10.000 registros. Reduza o período ou combine "
                            "outro filtro para gerar em partes."));
  // Removing one document leaves exactly 10,000, which must pass: the limit itself is allowed and
  // only 10,001 is refused.
  auto st = banco_.store->Delete(testing::Ctx(), "v10001");
  ASSERT_TRUE(st.ok()) << st;
  r = Relata(pedido);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_TRUE(absl::StrContains(r->response().data(), "10000 pedidos"));
}

TEST_F(RelatorioNoBanco, OrderSummaryLeavesTheCompanysSecretsOut) {
  cfg_->mutable_dfe()->mutable_certificado()->set_arquivo_nome("a1.pfx");
  cfg_->mutable_dfe()->mutable_certificado()->set_senha("senha-do-pfx");
  cfg_->mutable_dfe()->mutable_certificado()->set_conteudo_upload("CONTEUDO-PFX");
  cfg_->mutable_dfe()->mutable_nfce_config()->set_csc("CSC-123456");
  cfg_->mutable_vendas()->set_impressao_info_adicional("Volte sempre");
  Grava({VendaJson(1, "ped", "2026-03-05")});
  auto r = Relata(R"({"reportType":"REPORT_TYPE_ORDER_SUMMARY","listRequest":{"ids":["v00001"]}})");
  ASSERT_TRUE(r.ok()) << r.status();
  // Refers into r, so it must not be used after r is assigned again below. Searching the raw text
  // finds a secret under whatever key it might appear.
  const std::string& data = r->response().data();
  for (const char* segredo : {"senha-do-pfx", "CONTEUDO-PFX", "CSC-123456"})
    EXPECT_FALSE(absl::StrContains(data, segredo)) << segredo;
  auto j = nlohmann::ordered_json::parse(data);
  EXPECT_EQ(j["Org"]["dfe"]["certificado"]["arquivoNome"], "a1.pfx");
  EXPECT_EQ(j["Data"][0]["pessoaNome"], "Cliente 1");
  EXPECT_EQ(j["InfoAdicional"], "Volte sempre");
  EXPECT_EQ(j["MostraComposicao"], true);

  // Unknown ids give a successful, empty response here, unlike the summary list, which answers
  // NotFound when nothing matches.
  r = Relata(R"({"reportType":"REPORT_TYPE_ORDER_SUMMARY","listRequest":{"ids":["sumiu"]}})");
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->response().data(), "");
}

// A request without a period gets as far as the cloud-only refusal, while an inverted one is
// refused as invalid, so the period check has to stay ahead of that refusal.
TEST_F(RelatorioNoBanco, BillingChecksThePeriodThenPointsToTheCloud) {
  auto r = Relata(R"({"tipoRelatorio":"VendasFaturamento"})");
  EXPECT_EQ(r.status(), absl::FailedPreconditionError(kPainelSoNaNuvem));
  r = Relata(R"({"tipoRelatorio":"VendasFaturamento","listRequest":{"filter":{"conditions":[
      {"field_name":"createdAt","operator":"GTE","value":"2026-02-10"},
      {"field_name":"createdAt","operator":"LTE","value":"2026-02-01"}]}}})");
  EXPECT_EQ(r.status(), absl::InvalidArgumentError(kPeriodoInvalido));
}

}  // namespace
}  // namespace dv::pedido::relatorio
