/*
 * Checks the warranty listing and the prescription book of the sales documents against a fixed
 * clock. Small JSON texts become documents and go in through Adiciona; the tests then read the
 * folded data from Dados or the final text from Finaliza or Html. Expected dates are in the shop's
 * zone, three hours behind UTC, so an instant early in a UTC day belongs to the day before. The
 * warranty report is run in both of its modes, chosen by the constructor's html flag.
 */
#include "apps/vendas/pedido/relatorios/relatorio_garantia.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "apps/vendas/pedido/relatorios/livro_receitas.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "nlohmann/json.hpp"

namespace dv::pedido::paginas::testes_garantia {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The expected end dates and remaining days below derive from this instant, 10:40 on 10 March in
// the shop's zone, so moving it means recomputing them. Thirty days on is 9 April, sixty is 9 May
// and a hundred is 18 June.
const absl::Time kAgora = absl::FromUnixSeconds(1773150000);  // 2026-03-10 13:40 UTC

// Whole seconds in UTC with a literal Z, a form that protobuf's JSON parser reads as a timestamp.
std::string Rfc(absl::Time t) {
  return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, absl::UTCTimeZone());
}

// The second field is the title, which the page test expects to see replaced by the report's own.
// The tags in the name show escaping in the page, while the JSON test expects the same name
// untouched.
report::RelatorioModel Modelo() {
  report::RelatorioModel m;
  m.dados_relatorio = {"Critérios: teste", "ignorado"};
  m.org.set_name("Ótica <b>Exemplo</b>");
  m.org.set_cpfcnpj("11222333000181");
  return m;
}

// A document with one product and one service ending at the given instants
// (none: no end).
::pedido::Pedido Doc(int numero, std::string situacao, std::optional<absl::Time> fimProduto,
                     std::optional<absl::Time> fimServico, std::string extra = "") {
  // The fragment brings its own leading comma because it follows valorTotal or total inside an
  // object; without an end it is empty and the JSON stays valid.
  auto fim = [](std::optional<absl::Time> t) {
    return t ? absl::StrFormat(R"(,"dataFimGarantia":"%s")", Rfc(*t)) : std::string();
  };
  // The product's name has outer spaces and its value a third decimal, so trimming and rounding
  // show in the results; the empty service name must come out as a dash. The text in extra lands
  // at the document's top level and needs a leading comma of its own.
  return testing::Doc(absl::StrFormat(
      R"({"numero":%d,"situacao":"%s","dataHoraFechamento":"2026-03-01T15:00:00Z",
          "pessoa":{"nome":"Maria","cpfCnpj":"52998224725"},"vendedor":{"nome":"Ana"},
          "produtos":[{"nome":"  Armação  ","valorTotal":100.006%s}],
          "servicos":[{"servicoNome":"","total":50%s}]%s})",
      numero, situacao, fim(fimProduto), fim(fimServico), extra));
}

// Of the eight lines added three remain: both lines of the first document 2 and the product of the
// second. Values are rounded before they are added, 100.01 + 50 + 100.01 = 250.02; adding first
// would give 250.012 and show 250.01.
TEST(RelatorioGarantiaPagina, ItemRuleStatusAndSummary) {
  const absl::Time trinta = kAgora + absl::Hours(24 * 30);
  RelatorioGarantia g(kAgora, true);
  // Expired (equal to now) and absent ends are left out; 30 days ahead is
  // "A VENCER", one second later "VIGENTE".
  g.Adiciona(Doc(1, "FECHADO", kAgora, std::nullopt));
  g.Adiciona(Doc(2, "FECHADO", trinta, trinta + absl::Seconds(1)));
  // A cancelled document gives nothing.
  g.Adiciona(Doc(3, "CANCELADO", trinta, trinta));
  // Its number repeats: one document in the count.
  g.Adiciona(Doc(2, "PENDENTE", kAgora + absl::Hours(24 * 100), std::nullopt));
  // Dados is const and leaves the fold intact, so Finaliza can build the page from the same object
  // further down.
  const GarantiaDados d = g.Dados(Modelo());
  EXPECT_EQ(d.DadosRelatorio.Titulo, "Produtos e serviços em garantia");
  EXPECT_EQ(d.DadosRelatorio.Criterio, "Critérios: teste");
  ASSERT_EQ(d.Itens.size(), 3u);
  const GarantiaItem& produto = d.Itens[0];
  EXPECT_EQ(produto.ItemNome, "Armação");
  EXPECT_EQ(produto.Status, "A VENCER");
  EXPECT_EQ(produto.StatusClass, "venc");
  EXPECT_EQ(produto.TipoClass, "prod");
  EXPECT_EQ(produto.DiasRestantes, 30);
  EXPECT_EQ(produto.Fechamento, "01/03/2026");
  EXPECT_EQ(produto.DataFim, "09/04/2026");
  EXPECT_EQ(produto.Valor, 100.01);
  EXPECT_EQ(d.Itens[1].ItemNome, "—");
  EXPECT_EQ(d.Itens[1].Tipo, "Serviço");
  EXPECT_EQ(d.Itens[1].Status, "VIGENTE");
  EXPECT_EQ(d.Itens[2].Numero, 2);
  EXPECT_EQ(d.Resumo.TotalItens, 3);
  EXPECT_EQ(d.Resumo.QtdeProdutos, 2);
  EXPECT_EQ(d.Resumo.QtdeServicos, 1);
  EXPECT_EQ(d.Resumo.QtdePedidos, 1);
  EXPECT_EQ(d.Resumo.QtdeVigentes, 2);
  EXPECT_EQ(d.Resumo.QtdeAVencer, 1);
  EXPECT_EQ(d.Resumo.ValorTotal, 250.02);
  EXPECT_EQ(d.ValorCobertoReais, "250");
  EXPECT_EQ(d.ValorCobertoCents, "02");
  // April holds the two lines of document 2; June the last product.
  ASSERT_EQ(d.PorMes.size(), 2u);
  // Months are those in which a warranty ends, not the closing month, which is March for these
  // documents.
  EXPECT_EQ(d.PorMes[0].Label, "abr/26");
  EXPECT_EQ(d.PorMes[0].Total, 2);
  EXPECT_EQ(d.MaxMes, 2);
  // One product among April's two lines gives 50. MaxMes is also 2 here, so this value does not
  // tell which of the two is the divisor.
  EXPECT_EQ(d.PorMes[0].ProdutosPct, 50);
  EXPECT_EQ(d.PorMes[1].Label, "jun/26");
  EXPECT_EQ(d.PorMes[1].ServicosPct, 0);

  auto html = g.Finaliza(Modelo(), kAgora);
  ASSERT_TRUE(html.ok()) << html.status();
  // The tags of the company's name must reach the page as entities, and the customer's CPF, stored
  // as bare digits, must come out punctuated.
  for (const char* texto :
       {"Itens em garantia", "Valor coberto", "Vigentes", "A vencer", "Garantias a expirar por mês",
        "3 registros", "em 1 pedido", "Ótica &lt;b&gt;Exemplo&lt;/b&gt;", "529.982.247-25"})
    EXPECT_THAT(*html, HasSubstr(texto));
  EXPECT_THAT(*html, Not(HasSubstr("Nenhum produto ou serviço em garantia")));
}

// Document 7 gives both the days and the end date, so that end replaces the ends of its two lines.
// Document 8 gives the days alone: its service keeps its 48 hours and its product stays out. Items
// come sorted by end, so 8 leads with two days left although it was added last.
TEST(RelatorioGarantiaPagina, DocumentWarrantyReplacesItsLines) {
  const absl::Time fimDoDocumento = kAgora + absl::Hours(24 * 90);
  RelatorioGarantia g(kAgora, true);
  // Lines expired or without an end: the document's end covers both.
  g.Adiciona(
      Doc(7, "FECHADO", kAgora - absl::Hours(1), std::nullopt,
          absl::StrFormat(R"(,"diasGarantia":90,"dataFimGarantia":"%s")", Rfc(fimDoDocumento))));
  // Days without an end date: each line keeps its own.
  g.Adiciona(Doc(8, "FECHADO", std::nullopt, kAgora + absl::Hours(48), R"(,"diasGarantia":90)"));
  const GarantiaDados d = g.Dados(Modelo());
  ASSERT_EQ(d.Itens.size(), 3u);
  EXPECT_EQ(d.Itens[0].Numero, 8);
  EXPECT_EQ(d.Itens[1].DataFim, d.Itens[2].DataFim);
  EXPECT_EQ(d.Itens[1].DiasRestantes, 90);
}

// A line that ended a day ago and one without an end leave both modes empty. The page shows its
// message and drops the month chart; the JSON writes data as null, not as an empty array, and
// still carries the title.
TEST(RelatorioGarantiaPagina, NothingUnderWarranty) {
  RelatorioGarantia g(kAgora, true);
  g.Adiciona(Doc(1, "FECHADO", kAgora - absl::Hours(24), std::nullopt));
  auto html = g.Finaliza(Modelo(), kAgora);
  ASSERT_TRUE(html.ok()) << html.status();
  EXPECT_THAT(*html, HasSubstr("Nenhum produto ou serviço em garantia vigente no período."));
  EXPECT_THAT(*html, HasSubstr("0 registros"));
  EXPECT_THAT(*html, Not(HasSubstr("Garantias a expirar por mês")));
  const GarantiaDados d = g.Dados(Modelo());
  EXPECT_EQ(d.ValorCobertoReais, "0");
  EXPECT_EQ(d.ValorCobertoCents, "00");

  RelatorioGarantia json(kAgora, false);
  json.Adiciona(Doc(1, "FECHADO", kAgora - absl::Hours(24), std::nullopt));
  auto texto = json.Finaliza(Modelo(), kAgora);
  ASSERT_TRUE(texto.ok());
  const auto j = nlohmann::json::parse(*texto);
  EXPECT_TRUE(j["data"].is_null()) << *texto;
  EXPECT_EQ(j["dadosRelatorio"]["titulo"], "Produtos e serviços em garantia");
}

// Unlike the page's items, the JSON keeps the order of arrival: 9 stays ahead of 5 although its
// warranty ends later, in 60 days against 3. Document 4 has no line under warranty and is left
// out, and the expired service of 9 leaves an empty array.
TEST(RelatorioGarantiaPagina, OrdersJsonKeepsTheDocumentsInOrder) {
  RelatorioGarantia g(kAgora, false);
  g.Adiciona(Doc(9, "FECHADO", kAgora + absl::Hours(24 * 60), kAgora - absl::Hours(1)));
  g.Adiciona(Doc(4, "FECHADO", std::nullopt, std::nullopt));
  g.Adiciona(Doc(5, "FECHADO", std::nullopt, kAgora + absl::Hours(24 * 3)));
  auto texto = g.Finaliza(Modelo(), kAgora);
  ASSERT_TRUE(texto.ok());
  const auto j = nlohmann::json::parse(*texto);
  ASSERT_EQ(j["data"].size(), 2u) << *texto;
  EXPECT_EQ(j["data"][0]["numero"], 9);
  // The plain json type sorts the keys of its objects, so these comparisons do not depend on the
  // order in which the keys were written.
  EXPECT_EQ(j["data"][0]["pessoa"],
            nlohmann::json({{"nome", "Maria"}, {"cpfCnpj", "52998224725"}}));
  EXPECT_EQ(j["data"][0]["dataHoraFechamento"], "01/03/2026");
  EXPECT_EQ(j["data"][0]["produtos"][0], nlohmann::json({{"nome", "Armação"},
                                                         {"garantiaAte", "09/05/2026"},
                                                         {"garantiaDias", 60},
                                                         {"garantiaStatus", "VIGENTE"},
                                                         {"valor", 100.01}}));
  EXPECT_TRUE(j["data"][0]["servicos"].empty());
  EXPECT_EQ(j["data"][1]["numero"], 5);
  EXPECT_EQ(j["data"][1]["servicos"][0]["garantiaStatus"], "A VENCER");
  EXPECT_EQ(j["org"]["name"], "Ótica <b>Exemplo</b>");
}

// ---- Prescription book ------------------------------------------------------------

::pedido::Pedido Receita(int numero, const std::string& criado, const std::string& origem) {
  // The pair has a height for one eye alone, so the other must print as a dash.
  return testing::Doc(absl::StrFormat(
      R"({"numero":%d,"createdAt":"%s","pessoa":{"nome":"José","endEndereco":"Rua A",
          "endNumero":"10","endBairro":"Centro","endCidade":"Fortaleza","endUf":"CE",
          "endCep":"60000000"},
          "otica":{"receita":{"tipo":"OCULOS","medicoNome":"Dra. Lia","medicoRegistro":"CRM 1",
                   "origem":"%s","pedidoOrigemNumero":"77","data":"2026-02-20T15:00:00Z"},
                   "od":{"esferico":-1.25,"cilindro":-0.5,"eixo":90},"oe":{"esferico":0.5},
                   "pares":[{"uso":"LONGE","lenteDescricao":"Lente X","alturaOd":18}]}})",
      numero, criado, origem));
}

// Bounds come from the request's own fields or from the createdAt conditions of its filter, and
// are widened to whole days of the shop's zone: 2 March alone runs from 03:00 UTC on the 2nd to
// 02:59:59 UTC on the 3rd. A missing or earlier end is an invalid argument.
TEST(LivroReceitasPagina, PeriodRule) {
  auto pedido = [](std::string json) {
    ::pedido::ListPedidoRequest r;
    // Checked here so that a mistyped case is reported with its own JSON.
    EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, &r).ok()) << json;
    return r;
  };
  // An empty erro marks a case that must succeed; inicio and fim then hold the expected bounds in
  // UTC.
  struct Caso {
    std::string json, erro, inicio, fim;
  };
  const Caso casos[] = {
      {R"({"createdAtGte":"2026-03-02T15:00:00Z"})",
       "Informe o período do livro de registro de receitas: data inicial e data final.", "", ""},
      {R"({"createdAtGte":"2026-03-02T15:00:00Z","createdAtLte":"2026-03-01T15:00:00Z"})",
       "Período inválido: a data final é anterior à data inicial", "", ""},
      // One day covers the whole day.
      {R"({"createdAtGte":"2026-03-02T15:00:00Z","createdAtLte":"2026-03-02T15:00:00Z"})", "",
       "2026-03-02T03:00:00Z", "2026-03-03T02:59:59Z"},
      {R"({"filter":{"conditions":[{"fieldName":"createdAt","operator":"GTE","value":"01/03/2026"},
          {"fieldName":"createdAt","operator":"LTE","value":"05/03/2026"}]}})",
       "", "2026-03-01T03:00:00Z", "2026-03-06T02:59:59Z"},
  };
  for (const Caso& c : casos) {
    auto p = livro::PeriodoLivroReceitas(pedido(c.json));
    if (!c.erro.empty()) {
      ASSERT_FALSE(p.ok()) << c.json;
      EXPECT_EQ(p.status().code(), absl::StatusCode::kInvalidArgument);
      EXPECT_EQ(p.status().message(), c.erro);
      continue;
    }
    ASSERT_TRUE(p.ok()) << c.json << p.status();
    EXPECT_EQ(Rfc(p->inicio), c.inicio) << c.json;
    EXPECT_EQ(Rfc(p->fim), c.fim) << c.json;
  }
}

// Numbers run on from one day to the next instead of restarting. The period covers four days but
// two come out, since a day without records gets no entry.
TEST(LivroReceitasPagina, RecordsNumberedAcrossDays) {
  ::org::Org org;
  org.set_name("Ótica Boa");
  org.set_endendereco("Av. B");
  org.set_endnumero("5");
  org.set_endbairro("Aldeota");
  org.set_endcidade("Fortaleza");
  org.set_enduf("CE");
  ::config::OticaConfig otico;
  otico.set_otico_responsavel_nome("Rui");
  otico.set_otico_responsavel_registro("123");
  // The bounds are 03:00 UTC on 1 March and 02:59:59 UTC on 5 March, so the last local day is the
  // 4th, as the criterion below shows.
  livro::Livro l(org, otico, {absl::FromUnixSeconds(1772334000), absl::FromUnixSeconds(1772679599)},
                 kAgora);
  l.Adiciona(Receita(10, "2026-03-02T12:00:00Z", "RECEITA_MEDICA"));
  l.Adiciona(Receita(11, "2026-03-02T20:30:00Z", "REPOSICAO_MESMO_GRAU"));
  // 01:00 UTC is still the 3rd in Fortaleza.
  l.Adiciona(Receita(12, "2026-03-04T01:00:00Z", "EXAME_LOJA"));
  const auto& d = l.Dados();
  EXPECT_EQ(d.Registros, 3);
  EXPECT_EQ(d.DadosRelatorio.Criterio, "Período: 01/03/2026 a 04/03/2026");
  EXPECT_EQ(d.EnderecoEmpresa, "Av. B, 5 - Aldeota - Fortaleza/CE");
  EXPECT_EQ(d.LocalEData, "Fortaleza/CE, 10/03/2026");
  EXPECT_EQ(d.Otico, "Rui · 123");
  ASSERT_EQ(d.Dias.size(), 2u);
  EXPECT_EQ(d.Dias[0].Semana, "Segunda-feira");
  EXPECT_EQ(d.Dias[1].Data, "03/03/2026");
  std::vector<int64_t> ordens;
  for (const auto& dia : d.Dias)
    for (const auto& linha : dia.Linhas) ordens.push_back(linha.Ordem);
  EXPECT_THAT(ordens, ElementsAre(1, 2, 3));
  // Created at 20:30 UTC, hence shown at 17:30. Its origin sets the replacement mark and brings in
  // the number of the original order.
  const auto& reposicao = d.Dias[0].Linhas[1];
  EXPECT_EQ(reposicao.Hora, "17:30");
  EXPECT_TRUE(reposicao.Reposicao);
  EXPECT_EQ(reposicao.Origem, "Reposição do mesmo grau · pedido de origem 77");
  EXPECT_EQ(reposicao.Endereco, "Rua A, 10 - Centro - Fortaleza/CE - CEP 60000000");
  EXPECT_EQ(reposicao.Medico, "Dra. Lia · CRM 1");
  EXPECT_EQ(reposicao.TipoReceita, "Óculos");
  EXPECT_EQ(reposicao.DataReceita, "20/02/2026");
  EXPECT_EQ(reposicao.Od.Cilindro, "-0,50");
  ASSERT_EQ(reposicao.Pares.size(), 1u);
  EXPECT_EQ(reposicao.Pares[0].AlturaOe, "—");
  auto html = l.Html();
  ASSERT_TRUE(html.ok()) << html.status();
  for (const char* texto : {"Termo de abertura", "Termo de encerramento", "Registro nº",
                            "REPOSIÇÃO DO MESMO GRAU", "Responsável técnico: Rui · 123"})
    EXPECT_THAT(*html, HasSubstr(texto));

  // Without the optician and without prescriptions.
  livro::Livro vazio(org, ::config::OticaConfig(),
                     {absl::FromUnixSeconds(1772334000), absl::FromUnixSeconds(1772679599)},
                     kAgora);
  // An empty period still yields a whole page: a message stands in for the records, and the
  // missing optician is spelled out instead of left blank.
  auto pagina = vazio.Html();
  ASSERT_TRUE(pagina.ok());
  EXPECT_THAT(*pagina, HasSubstr("Nenhuma receita aviada no período."));
  EXPECT_THAT(*pagina, HasSubstr("não informado nas configurações de vendas"));
  EXPECT_THAT(*pagina, HasSubstr("Termo de encerramento"));
}

}  // namespace
}  // namespace dv::pedido::paginas::testes_garantia
