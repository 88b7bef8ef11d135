/*
 * Table-tests the sales report pages by folding small in-memory documents into a builder and
 * checking the resulting page data, with rendered HTML checked where wording or escaping matters.
 * Documents come from JSON literals or are built field by field, then pass through Adiciona before
 * Dados or Finaliza reads the totals. A shared fixed clock and a shared report model keep results
 * independent of the day the tests run. The billing page takes another path: it starts from
 * ready-made period aggregates and goes through MontaFaturamento to PaginaDeFaturamento.
 */
#include "apps/vendas/pedido/relatorios/report_paginas.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "apps/vendas/pedido/recompra.h"
#include "apps/vendas/pedido/testing/apoio.h"

namespace dv::pedido::paginas {
namespace {

// Expired quotes, overdue reminders and the seven-day reminder window are all judged against this
// instant. Moving it shifts those expectations, so the dates in the documents must move with it.
const absl::Time kAgora = absl::FromUnixSeconds(1773150000);  // 2026-03-10 13:40 UTC

::pedido::Pedido Doc(const std::string& json) { return testing::Doc(json); }

// Returns a fresh model on each call, so a test may change its own copy, as the escaping test does
// with the criteria, without touching the others.
report::RelatorioModel Modelo() {
  report::RelatorioModel m;
  m.dados_relatorio = {"Critérios: teste", "Relatório de VENDAS"};
  m.org.set_name("Loja <b>Exemplo</b>");
  return m;
}

// Revenue is 80 + 10 + 10 + 0 = 100. The running share is 80 after Arroz, 90 after Cafe and 100
// after Feijao, which gives classes A, B and C with the cuts at 80 and 95. The upper cut belongs
// to the class, so exactly 80 is still A.
TEST(CurvaAbcProdutosPagina, CostlessLinesSharesAndClasses) {
  CurvaAbcProdutos c;
  // The two lines with id "c" fold into one product. "Avulso" has no id but keeps its own row
  // through its name, while the last line has neither id nor name and its 99 must not reach the
  // revenue.
  c.Adiciona(Doc(R"({"produtos":[
      {"produtoId":"a","nome":" Arroz ","codigo":"1","quantidade":1,"valorTotal":80,"custoUnitario":50},
      {"produtoId":"b","nome":"Feijao","quantidade":1,"valorTotal":10,"custoUnitario":4},
      {"produtoId":"c","nome":"Cafe","quantidade":1,"valorTotal":5},
      {"produtoId":"c","nome":"Cafe","quantidade":2,"valorTotal":5,"custoUnitario":1},
      {"nome":"Avulso","quantidade":1,"valorTotal":0},
      {"quantidade":1,"valorTotal":99}]})"));
  // A document with mesclagemId was merged into another, so counting it would double sales. Its
  // 1000 would raise Arroz to 1080 of 1100 and break the 80 checked below.
  c.Adiciona(Doc(R"({"mesclagemId":"x","produtos":[{"produtoId":"a","valorTotal":1000}]})"));
  const auto d = c.Dados(Modelo(), kAgora);
  ASSERT_EQ(d.Produtos.size(), 4u);
  EXPECT_EQ(d.Produtos[0].Nome, "Arroz");
  EXPECT_DOUBLE_EQ(d.Produtos[0].AcumuladoPercentual, 80);
  EXPECT_EQ(d.Produtos[0].Classificacao, "A");  // exactly 80.00
  EXPECT_EQ(d.Produtos[1].Nome, "Cafe");        // ties Feijao on revenue: by name
  EXPECT_EQ(d.Produtos[1].Classificacao, "B");  // 90.00
  // One line without a cost marks the whole product, even though Cafe's other line has one. That
  // keeps Cafe out of the profit and out of the least profitable list.
  EXPECT_TRUE(d.Produtos[1].SemCusto);
  EXPECT_EQ(d.Produtos[2].Classificacao, "C");
  EXPECT_EQ(d.ItensSemCusto, 2);  // Cafe's line without cost and "Avulso"
  EXPECT_DOUBLE_EQ(d.Faturamento, 100);
  EXPECT_DOUBLE_EQ(d.Lucro, 36);  // Arroz 30 + Feijao 6; Cafe not counted
  ASSERT_EQ(d.MenosLucrativos.size(), 2u);
  // The ranking follows profit in money, not margin: Feijao earns 6 at 60%, Arroz earns 30 at
  // 37.5%, and Feijao still comes first.
  EXPECT_EQ(d.MenosLucrativos[0].Nome, "Feijao");
}

TEST(PorDiaSemanaPagina, SaturdayIsTheBestDayAndZoneDecides) {
  PorDiaSemana p;
  // 14 March appears twice on purpose. Three sales on two distinct dates give 300 / 2 = 150 per
  // day, where dividing by the number of sales would give 100.
  for (const char* dia : {"2026-03-07", "2026-03-14", "2026-03-14"})
    p.Adiciona(
        Doc(absl::StrFormat(R"({"dataHoraRegistro":"%sT15:00:00Z","valorTotal":100})", dia)));
  // 01:30 UTC on a Monday is still Sunday in São Paulo.
  p.Adiciona(Doc(R"({"dataHoraRegistro":"2026-03-09T01:30:00Z","valorTotal":50})"));
  p.Adiciona(Doc(R"({"valorTotal":999})"));  // no date: left out
  const auto d = p.Dados(Modelo(), kAgora);
  // All seven weekdays are present even without sales, indexed from Sunday at 0 to Saturday at 6.
  ASSERT_EQ(d.Dias.size(), 7u);
  EXPECT_EQ(d.MelhorDia, "Sábado");
  EXPECT_EQ(d.Dias[6].BarPct, 100);
  EXPECT_EQ(d.Dias[6].Datas, 2);
  EXPECT_DOUBLE_EQ(d.Dias[6].MediaPorDia, 150);
  EXPECT_EQ(d.Dias[0].Pedidos, 1);
  EXPECT_EQ(d.Dias[1].Pedidos, 0);
  EXPECT_EQ(d.Pedidos, 4);

  // Sunday and Wednesday tie on 10, and the later weekday wins. With no sales at all the best day
  // is an empty string instead of a weekday with zero revenue.
  PorDiaSemana empate;
  empate.Adiciona(Doc(R"({"dataHoraRegistro":"2026-03-08T15:00:00Z","valorTotal":10})"));
  empate.Adiciona(Doc(R"({"dataHoraRegistro":"2026-03-11T15:00:00Z","valorTotal":10})"));
  EXPECT_EQ(empate.Dados(Modelo(), kAgora).MelhorDia, "Quarta-feira");
  EXPECT_EQ(PorDiaSemana().Dados(Modelo(), kAgora).MelhorDia, "");
}

// There is no 2024 here, so 2025 is compared with 2023, the previous year that has data. February
// goes from 100 to 150, a variation of 50%.
TEST(ComparativoAnualPagina, ComparesTheLastYearWithThePreviousPresent) {
  ComparativoAnual c;
  c.Adiciona(Doc(R"({"createdAt":"2023-02-10T15:00:00Z","valorTotal":100})"));
  c.Adiciona(Doc(R"({"createdAt":"2025-02-10T15:00:00Z","valorTotal":150})"));
  c.Adiciona(Doc(R"({"createdAt":"2025-03-10T15:00:00Z","valorTotal":10})"));
  auto d = c.Dados(Modelo(), kAgora);
  ASSERT_EQ(d.Anos.size(), 2u);
  EXPECT_EQ(d.Anos[1].Ano, 2025);
  ASSERT_EQ(d.Variacoes.size(), 12u);
  EXPECT_TRUE(d.Variacoes[1].TemBase);
  EXPECT_DOUBLE_EQ(d.Variacoes[1].Variacao, 50);
  // March has 10 in 2025 and nothing in 2023. A percentage over zero is undefined, so the month is
  // flagged as having no base.
  EXPECT_FALSE(d.Variacoes[2].TemBase);

  // With a single year there is nothing to compare, and the variations are left empty instead of
  // holding twelve rows without a base.
  ComparativoAnual um;
  um.Adiciona(Doc(R"({"createdAt":"2025-02-10T15:00:00Z","valorTotal":150})"));
  EXPECT_TRUE(um.Dados(Modelo(), kAgora).Variacoes.empty());
}

TEST(PorMesPagina, MonthsOrderedAndMergedDocumentsLeftOut) {
  PorMes p;
  p.Adiciona(Doc(R"({"numero":7,"dataHoraRegistro":"2025-01-10T15:00:00Z","valorTotal":20,
      "valorSubtotal":22,"descontoValor":2,"situacao":"FECHADO","pessoa":{"nome":"  "}})"));
  p.Adiciona(Doc(R"({"numero":3,"dataHoraRegistro":"2025-01-10T15:00:00Z","valorTotal":10})"));
  p.Adiciona(Doc(R"({"numero":1,"createdAt":"2024-12-31T15:00:00Z","valorTotal":30})"));
  p.Adiciona(Doc(R"({"numero":9,"mesclagemId":"m","createdAt":"2025-01-01T15:00:00Z"})"));
  const auto d = p.Dados(Modelo(), kAgora);
  ASSERT_EQ(d.Meses.size(), 2u);
  EXPECT_EQ(d.Meses[0].AnoMes, "dez/2024");
  // The bar is relative to the strongest month: December's 30 equals January's 20 + 10, so
  // December fills it.
  EXPECT_EQ(d.Meses[0].BarPct, 100);
  EXPECT_EQ(d.Meses[1].AnoMes, "jan/2025");
  ASSERT_EQ(d.Meses[1].Pedidos.size(), 2u);
  EXPECT_EQ(d.Meses[1].Pedidos[0].Numero, 3);  // same instant: by number
  // A customer name made only of spaces counts as missing and shows the dash.
  EXPECT_EQ(d.Meses[1].Pedidos[1].Cliente, "—");
  EXPECT_EQ(d.Total.Qtde, 3);
  EXPECT_DOUBLE_EQ(d.Total.Total, 60);

  // The only document is dropped as merged, so the page must render its empty message and not a
  // month with zero sales.
  PorMes soMescladas;
  soMescladas.Adiciona(Doc(R"({"mesclagemId":"m","createdAt":"2025-01-01T15:00:00Z"})"));
  auto html = soMescladas.Finaliza(Modelo(), kAgora);
  ASSERT_TRUE(html.ok()) << html.status();
  EXPECT_TRUE(absl::StrContains(*html, "Nenhum pedido no período e nos filtros informados."));
}

std::string ComCliente(const std::string& uf, const std::string& cidade, const std::string& id,
                       double valor) {
  return absl::StrFormat(
      R"({"valorTotal":%f,"pessoa":{"id":"%s","endUf":"%s","endCidade":"%s","endBairro":"Centro"}})",
      valor, id, uf, cidade);
}

// Places are compared after trimming and upper-casing, so " ce " and "CE" are one state. A city is
// identified together with its state: FORTALEZA in CE sums two documents and the one in PI stays a
// separate row.
TEST(PorRegiaoPagina, NormalisesPlacesFoldsTheTailAndReportsMissingStates) {
  PorRegiao p;
  p.Adiciona(Doc(ComCliente(" ce ", "fortaleza", "c1", 100)));
  p.Adiciona(Doc(ComCliente("CE", "FORTALEZA", "c2", 100)));
  p.Adiciona(Doc(ComCliente("PI", "FORTALEZA", "c3", 50)));
  p.Adiciona(Doc(ComCliente("XX", "Lugar", "c4", 50)));
  p.Adiciona(Doc(ComCliente("", "", "c5", 25)));
  auto d = p.Dados(Modelo(), kAgora);
  EXPECT_EQ(d.Resumo.Documentos, 5);
  // CE, PI and the unknown "XX" count as states. The document without a state is still among the 5
  // documents but is reported apart.
  EXPECT_EQ(d.Resumo.Estados, 3);
  EXPECT_EQ(d.Resumo.SemEnderecoQtd, 1);
  EXPECT_EQ(d.Resumo.LiderUf, "CE");
  ASSERT_EQ(d.Cidades.size(), 3u);
  EXPECT_EQ(d.Cidades[0].Titulo, "FORTALEZA");
  EXPECT_EQ(d.Cidades[0].Qtde, 2);
  EXPECT_EQ(d.Cidades[0].Detalhe, "CE");
  // The map has a tile for each of the 26 states and the Federal District, with or without sales,
  // and the leading state gets level 4.
  EXPECT_EQ(d.Mapa.size(), 27u);
  const auto ce = std::find_if(d.Mapa.begin(), d.Mapa.end(), [](auto& t) { return t.Uf == "CE"; });
  EXPECT_EQ(ce->Nivel, 4);
  bool outros = false;
  for (const auto& r : d.Regioes) outros |= r.Titulo == "Outros";
  EXPECT_TRUE(outros);
  for (const auto& e : d.Estados) {
    // An unknown state code has no name to look up, so the code itself is shown and its sales go
    // to the "Outros" region.
    if (e.Uf == "XX") {
      EXPECT_EQ(e.Nome, "XX");
    }
  }
  auto html = p.Finaliza(Modelo(), kAgora);
  ASSERT_TRUE(html.ok()) << html.status();
  EXPECT_TRUE(absl::StrContains(*html, "1 documento(s) sem estado no cadastro do cliente"));

  // Falling values from 100 to 56 fix the order of the cities. The first 30 keep their rows and
  // the other 15 fold into "Demais (15)", while the region's detail still counts all 45.
  PorRegiao muitas;
  for (int i = 0; i < 45; ++i)
    muitas.Adiciona(Doc(ComCliente("SP", absl::StrFormat("Cidade %02d", i), "c", 100 - i)));
  d = muitas.Dados(Modelo(), kAgora);
  ASSERT_EQ(d.Cidades.size(), 31u);
  EXPECT_EQ(d.Cidades[30].Titulo, "Demais (15)");
  EXPECT_EQ(d.Cidades[30].Qtde, 15);
  EXPECT_EQ(d.Regioes[0].Detalhe, "1 estado · 45 cidades");

  // A zero grand total must give a zero share and not a division by zero.
  PorRegiao gratis;
  gratis.Adiciona(Doc(ComCliente("CE", "Crato", "c1", 0)));
  EXPECT_EQ(gratis.Dados(Modelo(), kAgora).Estados[0].PctLabel, "0,0%");
}

TEST(RastreabilidadeLotesPagina, FilteredBatchOfClosedSalesOnly) {
  ::Filter f;
  auto* c = f.add_conditions();
  c->set_field_name("produtos[*].batch.batchNumber");
  // Lower case on purpose: the filter value must match the stored "L-01".
  c->set_value("l-01");
  auto venda = Doc(R"({"id":"v1","numero":10,"situacao":"FECHADO","nfeNumero":10,"nfceNumero":5,
      "pessoa":{"id":"c1","nome":"Ana","cpfCnpj":"52998224725"},"produtos":[
      {"produtoId":"p","nome":"Vacina","quantidade":2,"batch":{"batchNumber":"L-01"}},
      {"produtoId":"p","nome":"Vacina","quantidade":1,"batch":{"batchNumber":"L-02"}},
      {"produtoId":"q","nome":"Seringa","quantidade":1}]})");
  auto pendente = Doc(R"({"id":"v2","situacao":"ABERTO","produtos":[
      {"produtoId":"p","nome":"Vacina","quantidade":5,"batch":{"batchNumber":"L-01"}}]})");
  // Copied before the filter runs, so the copy is filtered on its own. It needs its own id because
  // sales are counted by distinct id, while the shared customer still counts once.
  auto segunda = venda;
  segunda.set_id("v3");
  // Pointers make the filter edit the documents themselves. The loop that feeds the page copies
  // them, so filtering has to come first.
  for (auto* d : {&venda, &pendente, &segunda}) KeepOnlyFilteredLots("RastreabilidadeLotes", f, *d);
  EXPECT_EQ(venda.produtos_size(), 1);
  RastreabilidadeLotes r;
  for (const auto& d : {venda, pendente, segunda}) r.Adiciona(d);
  const auto d = r.Dados(Modelo(), kAgora);
  ASSERT_EQ(d.Lots.size(), 1u);
  EXPECT_EQ(d.Lots[0].Lot, "L-01");
  EXPECT_EQ(d.Lots[0].Rows.size(), 2u);
  EXPECT_EQ(d.Lots[0].Customers, 1);
  EXPECT_EQ(d.Lots[0].Rows[0].Invoice, "NF-e 10, NFC-e 5");
  EXPECT_EQ(d.Sales, 2);
  // Two closed sales with 2 units each of L-01. The open sale's 5 units are left out although its
  // batch matches the filter.
  EXPECT_DOUBLE_EQ(d.Quantity, 4);

  auto outra = Doc(R"({"produtos":[{"batch":{"batchNumber":"L-01"}}]})");
  KeepOnlyFilteredLots("VendasResumido", f, outra);
  EXPECT_EQ(outra.produtos_size(), 1);
}

TEST(OrcamentoConversaoPagina, ClassesReasonsAndRates) {
  OrcamentoConversao o(kAgora);
  // A linked order makes the quote converted even though it was cancelled, so it adds no loss
  // reason.
  o.Adiciona(Doc(R"({"tipo":"orc","situacao":"CANCELADO","pedidosVinculados":[{"id":"x"}],
      "valorTotal":100,"vendedor":{"nome":"Rui"}})"));
  o.Adiciona(
      Doc(R"({"tipo":"orc","situacao":"RECUSADO","valorTotal":50,"vendedor":{"nome":"Rui"}})"));
  // Its validity ended the day before kAgora, so it counts as expired. The next quote has no
  // validity and stays open.
  o.Adiciona(Doc(
      R"({"tipo":"orc","situacao":"ABERTO","validade":"2026-03-09T12:00:00Z","valorTotal":30})"));
  o.Adiciona(Doc(R"({"tipo":"orc","situacao":"ABERTO","valorTotal":20})"));
  // Orders that are not quotes are ignored, otherwise this 999 would distort the totals.
  o.Adiciona(Doc(R"({"tipo":"ped","situacao":"FECHADO","valorTotal":999})"));
  const auto d = o.Dados(Modelo(), kAgora);
  ASSERT_EQ(d.Vendedores.size(), 2u);
  EXPECT_EQ(d.Vendedores[0].Vendedor, "Rui");
  EXPECT_EQ(d.Vendedores[0].ConvertidosQtd, 1);
  EXPECT_DOUBLE_EQ(d.Vendedores[0].TaxaQtd, 50);
  // The bar is not the rate itself: Rui converts one of two quotes, a rate of 50%, yet gets the
  // full bar.
  EXPECT_EQ(d.Vendedores[0].BarPct, 100);
  EXPECT_EQ(d.Vendedores[1].Vendedor, "Sem vendedor");
  EXPECT_EQ(d.Vendedores[1].VencidosQtd, 1);
  EXPECT_EQ(d.Vendedores[1].AbertosQtd, 1);
  EXPECT_EQ(d.Vendedores[1].BarPct, 0);
  ASSERT_EQ(d.Motivos.size(), 1u);
  EXPECT_EQ(d.Motivos[0].Motivo, "Sem motivo informado");
  EXPECT_EQ(d.Total.Qtde, 4);
  EXPECT_EQ(d.Total.NaoConvertidasQtd, 2);
  EXPECT_EQ(d.Total.Vendedor, "Total do período");
}

TEST(OrcamentoConversaoPagina, ARefusalsReasonIsTheCustomersLastAnswer) {
  OrcamentoConversao o(kAgora);
  // Adds a refused quote with the given events, in order, and an optional cancel reason. The order
  // matters because the last customer answer decides the reason.
  const auto recusado = [&o](const std::string& eventos, const std::string& motivo = "") {
    o.Adiciona(Doc(R"({"tipo":"orc","situacao":"RECUSADO","valorTotal":10,)"
                   R"("cancelamentoMotivo":")" +
                   motivo + R"(","events":[)" + eventos + "]}"));
  };
  // The details field is a string that itself holds JSON, hence the escaped inner quotes.
  const std::string pelo_preco =
      R"({"type":"PEDIDO_EVENT_TYPE_CUSTOMER_RESPONSE",)"
      R"("details":"{\"resposta\":\"RESPOSTA_CLIENTE_RECUSADO\",\"opcao\":\"Preço\"}"})";
  const std::string mais_prazo =
      R"({"type":"PEDIDO_EVENT_TYPE_CUSTOMER_RESPONSE",)"
      R"("details":"{\"resposta\":\"RESPOSTA_CLIENTE_MAIS_PRAZO\",\"opcao\":\"Semana\"}"})";
  recusado(pelo_preco);
  recusado(mais_prazo + "," + pelo_preco);
  // The last answer is not a refusal: no reason, whatever the cancel reason.
  recusado(pelo_preco + "," + mais_prazo, "desistiu");
  // A cancelled quote keeps its cancel reason.
  o.Adiciona(Doc(R"({"tipo":"orc","situacao":"CANCELADO","cancelamentoMotivo":"Duplicado",)"
                 R"("valorTotal":5,"events":[)" +
                 pelo_preco + "]}"));
  const auto d = o.Dados(Modelo(), kAgora);
  std::map<std::string, int> motivos;
  // Keyed by reason so the comparison does not depend on the order of the page's rows.
  for (const auto& m : d.Motivos) motivos[m.Motivo] = m.Qtde;
  EXPECT_EQ(motivos, (std::map<std::string, int>{
                         {"Preço", 2}, {"Sem motivo informado", 1}, {"Duplicado", 1}}));
}

TEST(RepassePorProfissionalPagina, ProfessionalsAndCancelledLeftOut) {
  RepassePorProfissional r;
  // The second service names its own professional, which takes precedence over the document's
  // partner. Document "a" therefore appears under both Dra. Ana and Bruno.
  r.Adiciona(Doc(R"({"id":"a","partnership":{"professionalName":" Dra. Ana "},"servicos":[
      {"total":100,"comissaoValor":40,"quantidade":1},
      {"tecnicoNome":"Bruno","total":50,"comissaoValor":10,"quantidade":2}]})"));
  r.Adiciona(Doc(R"({"id":"b","servicos":[{"total":30,"quantidade":1}]})"));
  r.Adiciona(
      Doc(R"({"id":"c","situacao":"CANCELADO","servicos":[{"tecnicoNome":"Bruno","total":999}]})"));
  const auto d = r.Dados(Modelo(), kAgora);
  ASSERT_EQ(d.Profissionais.size(), 3u);
  EXPECT_EQ(d.Profissionais[0].Profissional, "Dra. Ana");
  EXPECT_DOUBLE_EQ(d.Profissionais[0].Margem, 60);
  EXPECT_EQ(d.Profissionais[2].Profissional, "Sem profissional");
  // Documents are counted by distinct id, so "a" counts once in the total although two
  // professionals share it. The profit is (100 - 40) + (50 - 10) + 30 = 130.
  EXPECT_EQ(d.Total.Documentos, 2);
  EXPECT_DOUBLE_EQ(d.Total.Lucro, 130);

  auto vazio = RepassePorProfissional().Finaliza(Modelo(), kAgora);
  ASSERT_TRUE(vazio.ok());
  EXPECT_TRUE(absl::StrContains(*vazio, "Nenhum serviço no período e nos filtros escolhidos."));
}

TEST(PaginasDeVendas, EveryPageEscapesWhatItShows) {
  // One document has to feed every page in the list, so it is a quote, closed, dated, and carries
  // a batch and a service, with markup in the texts it can show.
  const std::string doc = R"({"id":"v1","tipo":"orc","numero":1,"situacao":"FECHADO",
      "dataHoraRegistro":"2026-03-07T15:00:00Z","dataHoraFechamento":"2026-03-07T15:00:00Z",
      "valorTotal":10,"pessoa":{"id":"c1","nome":"<script>alert(1)</script>","endUf":"CE",
      "endCidade":"<script>","endBairro":"<script>"},"vendedor":{"nome":"<script>"},
      "produtos":[{"produtoId":"p","nome":"<script>","codigo":"<script>","quantidade":1,
        "valorTotal":10,"custoUnitario":1,"batch":{"batchNumber":"<script>"}}],
      "servicos":[{"tecnicoNome":"<script>","total":10,"quantidade":1}]})";
  for (const char* nome :
       {"PedidosPorMes", "CurvaABCProdutos", "VendasPorDiaSemana", "VendasComparativoAnual",
        "OrcamentoConversao", "VendasRecompraHtml", "RastreabilidadeLotes",
        "RepassePorProfissional", "DashboardPorRegiaoHtml"}) {
    auto p = PaginaDoRelatorio(nome, kAgora);
    ASSERT_NE(p, nullptr) << nome;
    p->Adiciona(Doc(doc));
    auto m = Modelo();
    // The criteria are in the header of each page, so the escaped form appears even where the
    // document adds no row, as on the repurchase page.
    m.dados_relatorio.criterio = "<script>";
    auto html = p->Finaliza(m, kAgora);
    ASSERT_TRUE(html.ok()) << nome << ": " << html.status();
    EXPECT_FALSE(absl::StrContains(*html, "<script>")) << nome;
    EXPECT_TRUE(absl::StrContains(*html, "&lt;script&gt;")) << nome;
    EXPECT_TRUE(absl::StrContains(*html, "Gerado em")) << nome;
  }
  EXPECT_EQ(PaginaDoRelatorio("VendasResumido", kAgora), nullptr);
  auto recompra = PaginaDoRelatorio("VendasRecompraHtml", kAgora)->Finaliza(Modelo(), kAgora);
  EXPECT_TRUE(absl::StrContains(
      *recompra, "Nenhum item com lembrete de recompra a enviar nas vendas do filtro."));
}

TEST(RecompraPagina, PendingLinesByDateWithOverdueAndNextDays) {
  // kAgora is 10 March: one line overdue, one due in 3 days, one in 20,
  // one dismissed (left out).
  Recompra pagina;
  // Builds a closed sale. The closing date matters because the reminder falls that many days after
  // it.
  auto venda = [](int numero, const std::string& cliente, const std::string& fechamento) {
    ::pedido::Pedido d;
    d.set_tipo("ped");
    d.set_situacao("FECHADO");
    d.set_numero(numero);
    d.mutable_pessoa()->set_id(cliente);
    d.mutable_pessoa()->set_nome("Cliente " + cliente);
    absl::Time t;
    std::string erro;
    // EXPECT and not ASSERT, since gtest's ASSERT macros need a function returning void and this
    // lambda returns the document.
    EXPECT_TRUE(absl::ParseTime(absl::RFC3339_full, fechamento, &t, &erro));
    d.mutable_datahorafechamento()->set_seconds(absl::ToUnixSeconds(t));
    return d;
  };
  ::pedido::Pedido a = venda(1, "c1", "2026-02-01T12:00:00Z");
  for (const auto& [id, nome, dias, total] :
       std::vector<std::tuple<std::string, std::string, int, double>>{
           {"l1", "Ração", 30, 100}, {"l2", "Areia", 40, 20}, {"l3", "Coleira", 60, 50}}) {
    auto* p = a.add_produtos();
    p->set_id(id);
    p->set_nome(nome);
    p->set_recompra_dias(dias);
    p->set_quantidade(1);
    p->set_valortotal(total);
  }
  ::pedido::Pedido b = venda(2, "c2", "2026-02-20T12:00:00Z");
  auto* sv = b.add_servicos();
  sv->set_id("s1");
  sv->set_serviconome("Banho");
  sv->set_recompra_dias(21);
  sv->set_total(35);
  // Runs before the documents reach the page, which lists only lines that carry a reminder date.
  AplicaRecompra(a);
  AplicaRecompra(b);
  DetalheRecompra dispensa;
  // The dismissal names a line by its id, which is why the lines above are given ids. Areia would
  // be due on 13 March and is removed only by this event.
  dispensa.dispensadoIds = {"l2"};
  auto* ev = a.add_events();
  ev->set_type(::pedido::PEDIDO_EVENT_TYPE_REPURCHASE_REMINDER);
  ev->set_details(DetalheRecompraJson(dispensa));
  pagina.Adiciona(a);
  pagina.Adiciona(b);
  const RecompraDados d = pagina.Dados(Modelo(), kAgora);
  ASSERT_EQ(d.Itens.size(), 3u);
  EXPECT_EQ(d.Itens[0].Item, "Ração");  // 3 March
  EXPECT_TRUE(d.Itens[0].Atrasado);
  EXPECT_EQ(d.Itens[0].LembreteEm, "03/03/2026");
  EXPECT_EQ(d.Itens[1].Item, "Banho");  // 13 March
  EXPECT_TRUE(d.Itens[1].Servico);
  EXPECT_FALSE(d.Itens[1].Atrasado);
  EXPECT_EQ(d.Itens[2].Item, "Coleira");  // 2 April
  EXPECT_EQ(d.Atrasados, 1);
  // Only Banho, due on 13 March, falls within the seven days ahead. The overdue line is counted
  // apart, and the value adds all three: 100 + 35 + 50 = 185.
  EXPECT_EQ(d.ProximosDias, 1);
  EXPECT_EQ(d.Clientes, 2);
  EXPECT_DOUBLE_EQ(d.Valor, 185);
}

TEST(FaturamentoPagina, KpisGrowthAndInsights) {
  Agregados a;
  // Filled by position, in the struct's field order: month, count and net total, discount, gross,
  // best day. Swapping the numeric fields in the struct would still compile and change what these
  // values mean.
  a.meses = {{"jan/2026", {10, 10000}, 100, 10100, MelhorDiaDoMes{"2026-01-15", 3, 900}},
             {"fev/2026", {0, 0}, 0, 0, std::nullopt},
             {"mar/2026", {5, 5000}, 0, 5000, std::nullopt}};
  a.curvaAbc = {{"A", 3, 12000, 80}};
  a.vendedores = {{"<b>Rui</b>", 15, 15000}};
  const absl::Time inicio = absl::FromUnixSeconds(1767236400);  // 2026-01-01 03:00 UTC
  const auto d = MontaFaturamento(a, inicio, kAgora + absl::Hours(240), kAgora);
  // The eighth card is the best day and needs a month that has one; the empty period below yields
  // seven.
  ASSERT_EQ(d.Kpis.size(), 8u);
  EXPECT_EQ(d.Kpis[0].Valor, "R$ 15.000,00");
  EXPECT_EQ(d.Kpis[1].Nota, "2 meses com faturamento");
  EXPECT_EQ(d.Kpis[7].Nota, "15/01/2026 • 3 vendas");
  EXPECT_EQ(d.Meses[0].Crescimento, "");
  // February falls from 10000 to 0, a drop of 100%. March then has a zero base, so its growth
  // stays blank, as it does for the first month, which has no predecessor.
  EXPECT_EQ(d.Meses[1].Crescimento, "-100.00%");
  EXPECT_EQ(d.Meses[2].Crescimento, "");  // after a month without sales
  EXPECT_EQ(d.TopVendedores[0].Participacao, "100.00%");
  ASSERT_EQ(d.Insights.size(), 4u);
  EXPECT_EQ(d.Insights[3], "Na curva ABC, 3 clientes classe A concentram 80.00% do faturamento.");
  auto html = PaginaDeFaturamento(d);
  ASSERT_TRUE(html.ok()) << html.status();
  EXPECT_FALSE(absl::StrContains(*html, "<b>Rui"));

  const auto vazio = MontaFaturamento({}, inicio, kAgora, kAgora);
  ASSERT_EQ(vazio.Kpis.size(), 7u);
  ASSERT_EQ(vazio.Insights.size(), 1u);
  EXPECT_EQ(vazio.Insights[0], "Sem vendas fechadas no período dos últimos 12 meses.");
  EXPECT_EQ(FormatDiaBr("2026-03-09"), "09/03/2026");
  EXPECT_EQ(FormatDiaBr("ontem"), "ontem");
}

}  // namespace
}  // namespace dv::pedido::paginas
