/*
 * Checks the sales dashboards at two levels. The fold tests hand rows built with Linha and
 * Situacao straight to the functions that turn aggregates into JSON or protobuf replies, so
 * rounding, grouping and ordering are tested without a database. The SQL tests read the statement
 * text and its bound arguments without running them. The operation tests call the public entry
 * points with lambdas in place of the store, which record what they were asked and can fail on
 * demand, so they also show how far a request got before it stopped. Most cases sit in March 2026
 * in the business time zone, and the expected figures follow from that month.
 */
#include "apps/vendas/pedido/relatorios/dashboard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/time/civil_time.h"
#include "apps/observability/observability.h"
#include "base/trace.h"
#include "models/context_helpers.h"
#include "timezone/timezone.h"

namespace dv::pedido::painel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;

// Names and values go into two parallel lists, so index i of one belongs to index i of the other;
// both pushes must stay together. The list is taken by value, which lets the values be moved out
// of it.
dao::RawRow Linha(std::vector<std::pair<std::string, dao::Value>> cols) {
  dao::RawRow r;
  for (auto& [k, v] : cols) {
    r.columns.push_back(k);
    r.values.push_back(std::move(v));
  }
  return r;
}

// The column set of one status-total row. Other aggregations have columns of their own and build
// their rows with Linha directly.
dao::RawRow Situacao(std::string mes, std::string tipo, std::string situacao, int64_t qtde,
                     double total, double desconto = 0) {
  return Linha({{"mes", mes},
                {"tipo", tipo},
                {"situacao", situacao},
                {"qtde", qtde},
                {"total", total},
                {"desconto", desconto}});
}

// Returns a reference into `meses`, so the array must outlive the result. A month that is not
// there yields a null value, which is static so that this reference stays valid as well.
const Json& Mes(const Json& meses, const std::string& mes) {
  for (const auto& m : meses)
    if (m["mes"] == mes) return m;
  static const Json kNada;
  return kNada;
}

// Covers the text inputs that are turned into a period or an SQL condition, both the accepted
// forms and the refused ones with their exact messages.
TEST(DashboardVendasFold, MonthTextAndDocumentKeyAreCheckedFirst) {
  // A fixed instant in the middle of a month: the default periods below are derived from it, so
  // the expected texts do not depend on the day the test runs.
  const absl::Time agora =
      absl::FromCivil(absl::CivilSecond(2026, 3, 15, 10, 0, 0), timezone::BusinessZone());
  struct Caso {
    std::string mes;
    bool ok;
    std::string inicio, fim;
  };
  // Month ends are inclusive, at 23:59:59 of the last day. The refused texts each break the form
  // in another way: a one-digit month, a month 13, the order turned round, and a day added at the
  // end.
  const Caso casos[] = {
      {"2026-03", true, "2026-03-01 00:00:00-03:00", "2026-03-31 23:59:59-03:00"},
      {"", true, "2026-03-01 00:00:00-03:00", "2026-03-31 23:59:59-03:00"},
      {"2025-12", true, "2025-12-01 00:00:00-03:00", "2025-12-31 23:59:59-03:00"},
      {"2026-3", false, "", ""},
      {"2026-13", false, "", ""},
      {"03/2026", false, "", ""},
      {"2026-03-01", false, "", ""},
  };
  for (const Caso& c : casos) {
    auto p = MesDetalhe(c.mes, agora);
    ASSERT_EQ(p.ok(), c.ok) << c.mes;
    if (!c.ok) {
      EXPECT_EQ(p.status().code(), absl::StatusCode::kInvalidArgument);
      EXPECT_EQ(p.status().message(), kMesInvalido);
      // A refused month has no value, so the interval must not be read from it.
      continue;
    }
    EXPECT_EQ(p->inicio, c.inicio) << c.mes;
    EXPECT_EQ(p->fim, c.fim) << c.mes;
  }
  // The default period is not made of whole months at its start: from 15 March 2026 it goes back
  // to midnight of 15 March 2025, yet runs on to the end of the current month.
  const Intervalo padrao = PeriodoPadrao(agora);
  EXPECT_EQ(padrao.inicio, "2025-03-15 00:00:00-03:00");
  EXPECT_EQ(padrao.fim, "2026-03-31 23:59:59-03:00");

  struct Tipo {
    std::string chave, condicao;
  };
  // One key can stand for several stored kinds, as with contracts and authorisations. "outros" is
  // defined by exclusion, so a kind that gets a key of its own must be added to that exclusion
  // too, or it would be counted under both keys.
  const Tipo tipos[] = {
      {"", "tipo NOT IN ('orc', 'cart')"},
      {"pedido", "tipo IN ('ped')"},
      {"contrato", "tipo IN ('TIPO_CONTRACT', 'TIPO_CONTRACTSALES')"},
      {"autorizacao", "tipo IN ('aut', 'TIPO_AUTHORIZATION')"},
      {"carrinho", "tipo IN ('cart')"},
      {"outros",
       "tipo NOT IN ('orc', 'ped', 'os', 'TIPO_CONTRACT', 'TIPO_CONTRACTSALES', 'aut', "
       "'TIPO_AUTHORIZATION', 'TIPO_RENT_CAR', 'cart')"},
  };
  for (const Tipo& t : tipos) {
    auto c = CondicaoTipo(t.chave);
    ASSERT_TRUE(c.ok()) << t.chave;
    EXPECT_EQ(*c, t.condicao);
  }
  // An unknown key is an error that names the key; it does not fall back to "outros".
  auto xyz = CondicaoTipo("xyz");
  EXPECT_EQ(xyz.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(xyz.status().message(), "documento inválido: xyz");
  // Contracts count only while active or inactive; a missing status is active.
  EXPECT_THAT(CondicaoContrato(),
              HasSubstr("'CONTRACT_STATUS_ACTIVE') NOT IN ('CONTRACT_STATUS_ACTIVE', "
                        "'CONTRACT_STATUS_INACTIVE')"));
}

// The same month receives several kinds and statuses, so the test shows which rows add up together
// and which stay apart.
TEST(DashboardVendasFold, StatusTotalsByMonthAndKind) {
  Meses meses;
  const dao::RawRows linhas = {
      Situacao("2026-03", "ped", "FECHADO", 2, 100.006, 10),
      Situacao("2026-03", "os", "FECHADO", 1, 50, 0),
      Situacao("2026-03", "ped", "PENDENTE", 1, 30),
      Situacao("2026-03", "TIPO_CONTRACTSALES", "CANCELADO", 1, 20),
      Situacao("2026-03", "ped", "GEROU VENDA", 4, 999),
      Situacao("2026-02", "xpto", "FECHADO", 1, 5),
  };
  // The rows are folded into `meses` in place. Later aggregations can be folded into the same
  // object, which is how one month gathers figures from several queries.
  ASSERT_TRUE(DobraAgregacao(Agregacao::kSituacao, linhas, true, meses).ok());
  // February comes out first although its row was given last: the order is by month, not by
  // arrival.
  const Json j = JsonDosMeses(meses.Ordenados());
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["mes"], "2026-02");
  EXPECT_EQ(j[0]["anoMes"], "fev/2026");
  const Json& marco = j[1];
  // Closed orders and service orders add up: 2 + 1 = 3 documents and 100.006 + 50 = 150.006,
  // rounded to 150.01. The 999 of "GEROU VENDA" is in none of these totals. Objects of
  // ordered_json compare with their key order, so the expected keys must be written in the order
  // of the output; numbers compare by value, so 10 equals 10.0.
  EXPECT_EQ(marco["faturado"], Json({{"nome", ""}, {"qtde", 3}, {"total", 150.01}}));
  EXPECT_EQ(marco["faturadoDesconto"], 10);
  // Gross is the net total plus the discount, 150.006 + 10 = 160.006, shown as 160.01.
  EXPECT_EQ(marco["faturadoBruto"], 160.01);
  EXPECT_EQ(marco["pendente"]["total"], 30);
  EXPECT_EQ(marco["cancelado"]["qtde"], 1);
  // Four "ped" rows and statuses must not give repeated entries: each document key appears once
  // per month, and the sales contract shows up under "contrato".
  std::vector<std::string> chaves;
  for (const auto& d : marco["porDocumento"]) chaves.push_back(d["documento"]);
  EXPECT_THAT(chaves, ElementsAre("pedido", "os", "contrato"));
  // The unknown kind "xpto" is not lost; it lands in the "outros" group.
  EXPECT_EQ(Mes(j, "2026-02")["porDocumento"][0]["documento"], "outros");
  EXPECT_EQ(Mes(j, "2026-02")["porDocumento"][0]["nome"], "Outros");
}

// The same three cart rows are folded twice, and the flag alone decides where they count.
TEST(DashboardVendasFold, CartsWithAndWithoutDocumentKey) {
  const dao::RawRows linhas = {
      Situacao("2026-03", "cart", "FECHADO", 2, 40),
      Situacao("2026-03", "cart", "PENDENTE", 1, 15),
      Situacao("2026-03", "cart", "CANCELADO", 1, 5),
  };
  struct Caso {
    bool semChave;
    Json carrinhos, faturado, pendente, cancelado;
  };
  // Integer zeros suffice here, since the JSON comparison treats 0 and 0.0 as equal.
  const Json zero = {{"nome", ""}, {"qtde", 0}, {"total", 0}};
  // Without a document key, the 2 closed carts worth 40 go to their own block, and the pending and
  // cancelled ones reach none of the four. With a key, carts are treated like any other document:
  // 40 closed, 15 pending, 5 cancelled, and the cart block stays at zero.
  const Caso casos[] = {
      {true, {{"nome", ""}, {"qtde", 2}, {"total", 40}}, zero, zero, zero},
      {false,
       zero,
       {{"nome", ""}, {"qtde", 2}, {"total", 40}},
       {{"nome", ""}, {"qtde", 1}, {"total", 15}},
       {{"nome", ""}, {"qtde", 1}, {"total", 5}}},
  };
  for (const Caso& c : casos) {
    // A new accumulator for each case; with a shared one the second fold would add to the first.
    Meses meses;
    ASSERT_TRUE(DobraAgregacao(Agregacao::kSituacao, linhas, c.semChave, meses).ok());
    // Copies the month out, because the array it belongs to is a temporary that ends with this
    // statement.
    const Json m = JsonDosMeses(meses.Ordenados())[0];
    EXPECT_EQ(m["carrinhos"], c.carrinhos) << c.semChave;
    EXPECT_EQ(m["faturado"], c.faturado) << c.semChave;
    EXPECT_EQ(m["pendente"], c.pendente) << c.semChave;
    EXPECT_EQ(m["cancelado"], c.cancelado) << c.semChave;
    // With carts kept apart there is no document left to split by, and the list is null, not an
    // empty array.
    EXPECT_EQ(m["porDocumento"].is_null(), c.semChave) << m.dump();
  }
}

// February gets status rows alone, while every detail row names March. The two months then show
// how a month looks with and without detail.
TEST(DashboardVendasFold, OnlyTheDetailMonthCarriesItsLists) {
  Meses meses;
  ASSERT_TRUE(DobraAgregacao(Agregacao::kSituacao,
                             {Situacao("2026-02", "ped", "FECHADO", 1, 10),
                              Situacao("2026-03", "ped", "FECHADO", 7, 700)},
                             true, meses)
                  .ok());
  dao::RawRows vendedores;
  // Six sellers in rising order, from 10.004 to 60.004. The output must be the reverse and stop at
  // five, so V6 leads, V2 closes the list and V1 drops out.
  for (int i = 1; i <= 6; ++i)
    vendedores.push_back(Linha({{"mes", std::string("2026-03")},
                                {"nome", absl::StrCat("V", i)},
                                {"qtde", int64_t{1}},
                                {"total", 10.0 * i + 0.004}}));
  ASSERT_TRUE(DobraAgregacao(Agregacao::kVendedores, vendedores, true, meses).ok());
  // The cost and the profit are rounded to cents separately: 12.345 becomes 12.35 and 7.006
  // becomes 7.01.
  ASSERT_TRUE(DobraAgregacao(Agregacao::kLucroBruto,
                             {Linha({{"mes", std::string("2026-03")},
                                     {"custo", 12.345},
                                     {"lucro", 7.006},
                                     {"com_custo", int64_t{2}},
                                     {"sem_custo", int64_t{1}}})},
                             true, meses)
                  .ok());
  // Two days of the same month must end as a single best day: 9 March with 3 sales and 90, not a
  // list and not a sum of both.
  ASSERT_TRUE(DobraAgregacao(Agregacao::kMelhorDia,
                             {Linha({{"mes", std::string("2026-03")},
                                     {"dia", std::string("2026-03-02")},
                                     {"qtde", int64_t{1}},
                                     {"total", 5.0}}),
                              Linha({{"mes", std::string("2026-03")},
                                     {"dia", std::string("2026-03-09")},
                                     {"qtde", int64_t{3}},
                                     {"total", 90.0}})},
                             true, meses)
                  .ok());
  ASSERT_TRUE(DobraAgregacao(Agregacao::kPendentesPorIdade,
                             {Linha({{"mes", std::string("2026-03")},
                                     {"faixa", std::string("ate7")},
                                     {"qtde", int64_t{1}},
                                     {"total", 3.0}}),
                              Linha({{"mes", std::string("2026-03")},
                                     {"faixa", std::string("mais30")},
                                     {"qtde", int64_t{2}},
                                     {"total", 4.0}})},
                             true, meses)
                  .ok());
  const Json j = JsonDosMeses(meses.Ordenados());
  // "No data" has three shapes in a month without detail: the lists are null, the best day is
  // missing altogether, and the profit figures are 0. Readers of the JSON depend on that
  // difference.
  const Json& fev = Mes(j, "2026-02");
  for (const char* lista :
       {"vendedores", "clientes", "produtos", "servicos", "formaPagamento", "pendentesPorIdade"})
    EXPECT_TRUE(fev[lista].is_null()) << lista;
  // Tested with contains, since operator[] on a const JSON object must not be given a key that is
  // absent.
  EXPECT_FALSE(fev.contains("melhorDia"));
  EXPECT_EQ(fev["lucroBruto"], 0);
  EXPECT_EQ(fev["itensComCusto"], 0);

  const Json& mar = Mes(j, "2026-03");
  // Stops the test if the list is shorter, before elements 0 and 4 are read.
  ASSERT_EQ(mar["vendedores"].size(), 5u);
  EXPECT_EQ(mar["vendedores"][0]["nome"], "V6");
  EXPECT_EQ(mar["vendedores"][0]["total"], 60);
  EXPECT_EQ(mar["vendedores"][4]["nome"], "V2");
  EXPECT_EQ(mar["custoTotal"], 12.35);
  EXPECT_EQ(mar["lucroBruto"], 7.01);
  EXPECT_EQ(mar["itensSemCusto"], 1);
  EXPECT_EQ(mar["melhorDia"], Json({{"dia", "2026-03-09"}, {"qtde", 3}, {"total", 90}}));
  EXPECT_EQ(mar["pendentesPorIdade"].size(), 2u);
  EXPECT_EQ(mar["pendentesPorIdade"][1]["faixa"], "mais30");
}

// Customers are ranked by total and classed by the running share of the sum, counting the customer
// itself.
TEST(DashboardVendasFold, CustomerAbcCurve) {
  auto cliente = [](std::string id, double total) {
    return Linha({{"cliente", id}, {"total", total}});
  };
  struct Caso {
    std::string nome;
    dao::RawRows linhas;
    Json curva;
  };
  // In the last case the ranking is a 70, b 15, c 10, d 5, with running shares of 70, 85, 95 and
  // 100. So a is A, b and c are B, since 95 still belongs to B, and d is C. With 85 on the first
  // customer, nobody fits in A, and a class without customers has no entry at all. When the sum is
  // zero there is no share to compute; all customers go to C with a share of 0.
  const Caso casos[] = {
      {"no documents", {}, Json::array()},
      {"one customer over 80%",
       {cliente("a", 85), cliente("b", 10), cliente("c", 5)},
       Json::array({{{"classe", "B"}, {"clientes", 2}, {"total", 95}, {"participacao", 95}},
                    {{"classe", "C"}, {"clientes", 1}, {"total", 5}, {"participacao", 5}}})},
      {"all sums zero",
       {cliente("a", 0), cliente("sem-cliente", 0)},
       Json::array({{{"classe", "C"}, {"clientes", 2}, {"total", 0}, {"participacao", 0}}})},
      {"three classes, rows in any order",
       {cliente("c", 10), cliente("a", 70), cliente("b", 15), cliente("d", 5)},
       Json::array({{{"classe", "A"}, {"clientes", 1}, {"total", 70}, {"participacao", 70}},
                    {{"classe", "B"}, {"clientes", 2}, {"total", 25}, {"participacao", 25}},
                    {{"classe", "C"}, {"clientes", 1}, {"total", 5}, {"participacao", 5}}})},
  };
  for (const Caso& c : casos) EXPECT_EQ(JsonDaCurvaAbc(DobraCurvaAbc(c.linhas)), c.curva) << c.nome;
  // With no months the result is an empty array, not null, so a client can iterate over it
  // unchecked.
  EXPECT_EQ(JsonDosMeses(Meses().Ordenados()), Json::array());
}

// Walks the same table that lists the panel's aggregations, so an entry added there is held to
// these rules without a change here.
TEST(DashboardVendasFold, EveryAggregationHasItsStatementOverTheTable) {
  const Parametros p{"org1",
                     {"2026-03-01 00:00:00-03:00", "2026-03-31 23:59:59-03:00"},
                     "tipo NOT IN ('orc', 'cart')"};
  for (const auto& e : AgregacoesDoPainel()) {
    const Consulta c = SqlDaAgregacao(e.agregacao, p, true, absl::Now());
    EXPECT_THAT(c.sql, HasSubstr("FROM venda_pedido")) << e.nome;
    EXPECT_THAT(c.sql, HasSubstr("deleted_at IS NULL")) << e.nome;
    // The organisation and the bounds are bound, never written in.
    EXPECT_EQ(c.sql.find("org1"), std::string::npos) << e.nome;
    EXPECT_EQ(c.sql.find("2026-03-01"), std::string::npos) << e.nome;
    // The first argument is read next, which needs a list that is not empty.
    ASSERT_FALSE(c.args.empty()) << e.nome;
    // The pending-by-age statement binds today's date in the business zone as its first parameter;
    // the others start with the organisation. Changing the order of arguments in a statement
    // shifts its numbered placeholders too.
    EXPECT_EQ(std::get<std::string>(c.args[0]),
              e.agregacao == Agregacao::kPendentesPorIdade
                  ? std::string(absl::FormatTime("%Y-%m-%d", absl::Now(), timezone::BusinessZone()))
                  : std::string("org1"))
        << e.nome;
  }
}

// ---- Seller summary -------------------------------------------------------------

::pedido::ResumoVendasPorVendedorRequest PedidoDeResumo(::pedido::BaseApuracao base) {
  ::pedido::ResumoVendasPorVendedorRequest req;
  req.add_seller_ids("v1");
  req.add_seller_ids("v2");
  req.set_base(base);
  // Takes the bounds in Unix seconds, UTC. Both ends belong to the range.
  auto faixa = [&](std::string chave, int64_t de, int64_t ate) {
    auto* f = req.add_faixas();
    f->set_chave(chave);
    f->mutable_inicio()->set_seconds(de);
    f->mutable_fim()->set_seconds(ate);
  };
  // The later month is added first on purpose of the checks below: the overall start must be the
  // smallest of all starts and cannot be taken from the first range.
  faixa("marco", 1772334000, 1775012399);      // 2026-03-01T03:00:00Z .. 2026-04-01T02:59:59Z
  faixa("fevereiro", 1769914800, 1772333999);  // 2026-02-01T03:00:00Z .. 2026-03-01T02:59:59Z
  return req;
}

// std::get throws when the value holds another type, so this also proves that the arguments passed
// to it are all bound as text, timestamps included.
std::vector<std::string> Textos(const std::vector<dao::Value>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) out.push_back(std::get<std::string>(a));
  return out;
}

// Placeholders are numbered, so an argument out of place would still run but compare the wrong
// column. That is why the complete list is compared, for each base.
TEST(ResumoVendedoresSql, ParametersInTheOrderOfEachBase) {
  struct Caso {
    ::pedido::BaseApuracao base;
    std::vector<std::string> args;
  };
  // Each range adds three arguments, its start, end and key, in the order of the request and after
  // those of the base.
  const std::vector<std::string> faixas = {
      "2026-03-01T03:00:00Z", "2026-04-01T02:59:59Z", "marco",
      "2026-02-01T03:00:00Z", "2026-03-01T02:59:59Z", "fevereiro"};
  // Takes its list by value and appends to that copy, so `faixas` stays unchanged for the next
  // case.
  auto com = [&](std::vector<std::string> inicio) {
    inicio.insert(inicio.end(), faixas.begin(), faixas.end());
    return inicio;
  };
  // Both bases bind the kinds, the sellers and one outer period that spans all the ranges, here 1
  // February to the end of March in local time. The payment base moves the outer start back by a
  // fixed number of days, not two calendar years: those two years hold 29 February 2024 and so 731
  // days, and 730 days back from 1 February 2026 is 2 February 2024.
  const Caso casos[] = {
      {::pedido::BASE_APURACAO_DOCUMENTO,
       com({"TIPO_CONTRACT", "org1", "FECHADO", "ped", "os", "v1", "v2", "2026-02-01T03:00:00Z",
            "2026-04-01T02:59:59Z"})},
      // 730 days before the earliest start.
      {::pedido::BASE_APURACAO_PAGAMENTO,
       com({"org1", "CANCELADO", "ped", "os", "v1", "v2", "2024-02-02T03:00:00Z",
            "2026-04-01T02:59:59Z", "EFETIVADO"})},
  };
  for (const Caso& c : casos) {
    const Consulta q = SqlResumoVendedores(PedidoDeResumo(c.base), "org1", true);
    EXPECT_EQ(Textos(q.args), c.args) << q.sql;
    // Every value is a placeholder of the text, numbered in that order.
    for (size_t i = 1; i <= c.args.size(); ++i)
      EXPECT_THAT(q.sql, HasSubstr(absl::StrCat("$", i))) << i;
    // Each case has 9 + 6 = 15 arguments, so a "$16" in the text would be a placeholder with
    // nothing bound to it.
    EXPECT_EQ(q.sql.find(absl::StrCat("$", c.args.size() + 1)), std::string::npos);
    EXPECT_EQ(q.sql.find("org1"), std::string::npos);
    // One aggregate per range.
    EXPECT_EQ(std::vector<std::string>(absl::StrSplit(q.sql, " UNION ALL ")).size(), 2u);
  }
}

// Looks at the parts of the statement that vary: the kinds asked for, and whether fields come from
// table columns or from the stored JSON document.
TEST(ResumoVendedoresSql, ContractsByStartDateAndTheDocumentsExpressions) {
  auto req = PedidoDeResumo(::pedido::BASE_APURACAO_DOCUMENTO);
  req.add_types("TIPO_CONTRACT");
  const Consulta porColunas = SqlResumoVendedores(req, "org1", true);
  // The given kinds replace ped and os.
  EXPECT_EQ(Textos(porColunas.args)[3], "TIPO_CONTRACT");
  // With one kind in place of two, the first seller moves up from index 5 to 4, so positions after
  // the kinds depend on the request.
  EXPECT_EQ(Textos(porColunas.args)[4], "v1");
  EXPECT_THAT(porColunas.sql, HasSubstr("CASE WHEN tipo = $1 THEN "
                                        "COALESCE(NULLIF(doc->'contract'->>'startDate', "
                                        "'')::timestamptz, data_venda) ELSE data_venda END"));
  // A contract counts whatever its sale date; its range comes from its start.
  EXPECT_THAT(porColunas.sql, HasSubstr("AND (tipo = $1 OR data_venda BETWEEN"));

  // The last flag changes where the fields are read, not what is bound: the argument count is the
  // same, and the seller column disappears from the text.
  const Consulta doDocumento = SqlResumoVendedores(req, "org1", false);
  EXPECT_EQ(doDocumento.args.size(), porColunas.args.size());
  EXPECT_THAT(doDocumento.sql, HasSubstr("COALESCE(doc->'vendedor'->>'id', '')"));
  EXPECT_EQ(doDocumento.sql.find("vendedor_id"), std::string::npos);
  const Consulta pagamentos =
      SqlResumoVendedores(PedidoDeResumo(::pedido::BASE_APURACAO_PAGAMENTO), "org1", false);
  // One document can have several payments, so documents are counted as distinct; a plain count
  // would count an order once per payment.
  EXPECT_THAT(pagamentos.sql, HasSubstr("COALESCE(p.doc->'vendedor'->>'id', '')"));
  EXPECT_THAT(pagamentos.sql, HasSubstr("count(DISTINCT documento)"));

  // A range without an end uses the epoch for it.
  ::pedido::ResumoVendasPorVendedorRequest aberta;
  // No base is set in this request, and the arguments come out in the order of the document base.
  // With neither bound set, the epoch appears for both, in the outer period and in the range.
  aberta.add_seller_ids("v1");
  aberta.add_faixas()->set_chave("tudo");
  EXPECT_EQ(Textos(SqlResumoVendedores(aberta, "org1", true).args),
            std::vector<std::string>({"TIPO_CONTRACT", "org1", "FECHADO", "ped", "os", "v1",
                                      "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z",
                                      "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z", "tudo"}));

  // Numbers may arrive as numeric values or as text; the second row has "0" in both columns and
  // must still be read. The totals keep the order of the rows.
  const auto resposta = DobraResumoVendedores({Linha({{"seller_id", std::string("v1")},
                                                      {"chave", std::string("marco")},
                                                      {"valor", 10.005},
                                                      {"qtde", int64_t{2}}}),
                                               Linha({{"seller_id", std::string("v1")},
                                                      {"chave", std::string("fevereiro")},
                                                      {"valor", std::string("0")},
                                                      {"qtde", std::string("0")}})});
  ASSERT_EQ(resposta.totais_size(), 2);
  EXPECT_EQ(resposta.totais(0).valor(), 10.005);  // not rounded
  EXPECT_EQ(resposta.totais(0).quantidade(), 2);
  EXPECT_EQ(resposta.totais(1).chave(), "fevereiro");
}

// ---- Group of companies -----------------------------------------------------------

TEST(DashboardGrupoFold, TicketFromTheGroupsSums) {
  // The lambdas below build one company and its folded months, so the group's sums can be followed
  // by hand.
  auto org = [](std::string id, std::string nome) {
    ::org::Org o;
    o.set_id(id);
    o.set_name(nome);
    return o;
  };
  // Each company also gets a February row of 999, which would show up at once in a summary that
  // mixed the months.
  auto meses = [](int64_t faturados, double faturado, int64_t pendentes, double pendente,
                  double cancelado) {
    Meses m;
    (void)DobraAgregacao(Agregacao::kSituacao,
                         {Situacao("2026-02", "ped", "FECHADO", 9, 999),
                          Situacao("2026-03", "ped", "FECHADO", faturados, faturado),
                          Situacao("2026-03", "ped", "PENDENTE", pendentes, pendente),
                          Situacao("2026-03", "ped", "CANCELADO", 1, cancelado)},
                         true, m);
    return m.Ordenados();
  };
  // The average ticket is the closed value over the closed orders: 50 / 3 gives 16.67 for the
  // second company. The third has no closed orders, and its ticket is 0 instead of a division by
  // zero.
  const auto a = ResumoDaEmpresa(org("o1", "Loja A"), meses(1, 100.004, 2, 10, 1), "2026-03");
  const auto b = ResumoDaEmpresa(org("o2", "Loja B"), meses(3, 50, 0, 0, 2.5), "2026-03");
  const auto c = ResumoDaEmpresa(org("o3", "Loja C"), meses(0, 0, 1, 7, 0), "2026-03");
  EXPECT_EQ(a.faturado(), 100);
  EXPECT_EQ(a.ticket_medio(), 100);
  EXPECT_EQ(b.ticket_medio(), 16.67);
  EXPECT_EQ(c.ticket_medio(), 0);
  EXPECT_EQ(c.org_nome(), "Loja C");
  // A month outside the window: every figure 0.
  const auto velho = ResumoDaEmpresa(org("o1", "Loja A"), meses(1, 1, 1, 1, 1), "2024-01");
  // The sum is enough because no figure here can be negative; it is 0 just when all four are.
  EXPECT_EQ(velho.faturado() + velho.pendente() + velho.cancelado() + velho.ticket_medio(), 0);
  EXPECT_EQ(velho.org_id(), "o1");

  ::pedido::ResumoVendasEmpresa total;
  // The sums must be complete before FinalizaTotal is called, since the ticket depends on all of
  // them: (100 + 50 + 0) / (1 + 3 + 0) = 37.5.
  for (const auto* e : {&a, &b, &c}) SomaNoTotal(total, *e);
  FinalizaTotal(total);
  EXPECT_EQ(total.faturado(), 150);
  EXPECT_EQ(total.pedidos_faturados(), 4);
  EXPECT_EQ(total.pendente(), 17);
  EXPECT_EQ(total.pedidos_pendentes(), 3);
  EXPECT_EQ(total.cancelado(), 3.5);
  // Not the mean of the companies' tickets (38.89).
  EXPECT_EQ(total.ticket_medio(), 37.5);

  EXPECT_EQ(PermissaoDoGrupo(kTipoPedido), "vendas.pedido.consulta");
  EXPECT_EQ(PermissaoDoGrupo(kTipoOrcamento), "vendas.orcamento.consulta");
  EXPECT_EQ(PermissaoDoGrupo(kTipoOs), "vendas.os.consulta");
  EXPECT_EQ(PermissaoDoGrupo(kTipoContract), "");
}

// ---- Quotes -------------------------------------------------------------------------

TEST(DashboardOrcamentosFold, BlocksLabelsAndOrder) {
  // The numeric parameters go in pairs, count then value, first for all quotes and then for the
  // converted ones.
  auto linha = [](std::string bloco, std::string chave, std::string rotulo, int32_t orc,
                  double valor, int32_t conv, double valorConv) {
    LinhaOrcamentos l;
    l.bloco = bloco;
    l.chave = chave;
    l.rotulo = rotulo;
    l.orcamentos = orc;
    l.valor = valor;
    l.convertidos = conv;
    l.valorConvertido = valorConv;
    return l;
  };
  // With 1 of 3 converted, the rate is 33.33%, and 333.333 of 1000.006 gives the same by value.
  // The ticket is 1000.006 / 3 = 333.335..., shown as 333.34. Money and rates keep two decimals,
  // while the days keep one, so 4.26 becomes 4.3.
  LinhaOrcamentos total = linha("total", "", "", 3, 1000.006, 1, 333.333);
  total.diasConverter = 4.26;
  total.desconto = 1.234;
  // Rows of all blocks come mixed in one list and out of order. An age key that is not known,
  // "de90", is dropped, as is the unknown block "outro"; an unknown customer answer is kept under
  // a general label instead.
  const std::vector<LinhaOrcamentos> linhas = {
      linha("idade", "mais30", "", 1, 10, 0, 0),
      linha("idade", "de90", "", 9, 90, 0, 0),
      linha("idade", "ate7", "", 2, 20, 1, 5),
      linha("resposta", "RESPOSTA_CLIENTE_AJUSTE", "", 1, 5, 0, 0),
      linha("resposta", "RESPOSTA_CLIENTE_QUALQUER", "", 1, 50, 0, 0),
      linha("vendedor", "v2", "Bruno", 1, 100, 1, 100),
      linha("vendedor", "v1", "Ana", 1, 100, 1, 100),
      linha("vendedor", "v3", "", 1, 300, 1, 50),
      linha("vendedor", "v4", "Caio", 1, 900, 0, 0),
      linha("cliente", "c1", "", 1, 10, 0, 0),
      linha("periodo", "2026-03", "", 2, 20, 1, 10),
      linha("periodo", "2026-01", "", 1, 10, 0, 0),
      linha("outro", "x", "", 1, 1, 1, 1),
      linha("total", "", "", 99, 99, 99, 99),
      total,
  };
  const auto r = MontaDashboardOrcamentos(linhas);
  // The last total row wins.
  EXPECT_EQ(r.totais().orcamentos(), 3);
  EXPECT_EQ(r.totais().valor(), 1000.01);
  EXPECT_EQ(r.totais().taxa_conversao(), 33.33);
  EXPECT_EQ(r.totais().taxa_conversao_valor(), 33.33);
  EXPECT_EQ(r.totais().ticket_medio(), 333.34);
  EXPECT_EQ(r.totais().ticket_medio_convertido(), 333.33);
  EXPECT_EQ(r.totais().dias_ate_converter(), 4.3);
  EXPECT_EQ(r.totais().desconto(), 1.23);

  std::vector<std::string> idades, respostas, vendedores, periodos;
  for (const auto& g : r.idades()) idades.push_back(g.label());
  for (const auto& g : r.respostas()) respostas.push_back(g.label());
  // Ana and Bruno tie at 100 converted and 100 in value, so the label decides. The seller without
  // a name follows with 50 converted, ahead of Caio, whose 900 in quotes converted nothing.
  for (const auto& g : r.vendedores()) vendedores.push_back(g.label());
  for (const auto& p : r.periodos()) periodos.push_back(p.periodo());
  EXPECT_THAT(idades, ElementsAre("Até 7 dias", "Mais de 30 dias"));
  // The ages come out youngest first although "mais30" was given first, so index 0 is "ate7", with
  // 1 of 2 converted.
  EXPECT_EQ(r.idades(0).taxa_conversao(), 50);
  EXPECT_THAT(respostas, ElementsAre("Outra resposta", "Pediu ajuste"));
  // Converted value, then value, then label.
  EXPECT_THAT(vendedores, ElementsAre("Ana", "Bruno", "Sem vendedor", "Caio"));
  EXPECT_EQ(r.clientes(0).label(), "Sem nome");
  EXPECT_THAT(periodos, ElementsAre("2026-01", "2026-03"));

  // Even without rows the totals message is present and filled with zeros, so clients need no
  // special case for it.
  const auto vazio = MontaDashboardOrcamentos({});
  EXPECT_TRUE(vazio.has_totais());
  EXPECT_EQ(vazio.totais().orcamentos(), 0);
  EXPECT_EQ(vazio.vendedores_size(), 0);
}

}  // namespace
}  // namespace dv::pedido::painel

namespace dv::pedido::painel {
namespace {

TEST(DashboardOrcamentosFold, OperationChecksAndTheSellersOwnQuotes) {
  Service s;  // no permission service: nobody sees every seller's quotes
  const Context ctx = Context().WithValue<std::string>("org", "org1");
  // A zero leaves the timestamp unset instead of setting it to the epoch, which is how the request
  // without a start is made.
  auto pedido = [](int64_t de, int64_t ate, std::string vendedor = "") {
    ::pedido::DashboardOrcamentosRequest r;
    if (de) r.mutable_from()->set_seconds(de);
    if (ate) r.mutable_to()->set_seconds(ate);
    r.set_vendedor_id(vendedor);
    return r;
  };
  std::vector<ParametrosOrcamentos> pedidos;
  // Records what it is asked, so the length of `pedidos` tells whether a call got as far as the
  // database.
  AgregadorDeOrcamentos agregador = [&](const Context&, const ParametrosOrcamentos& p) {
    pedidos.push_back(p);
    LinhaOrcamentos total;
    total.bloco = "total";
    total.orcamentos = 4;
    return absl::StatusOr<std::vector<LinhaOrcamentos>>(std::vector<LinhaOrcamentos>{total});
  };
  // Two users: one linked to a person record, and one whose lookup succeeds but finds no person.
  PessoaDoUsuario ana = [](const Context&) { return absl::StatusOr<std::string>("p-ana"); };
  PessoaDoUsuario ninguem = [](const Context&) { return absl::StatusOr<std::string>(""); };
  const int64_t d = 86400;
  struct Erro {
    ::pedido::DashboardOrcamentosRequest req;
    Context ctx;
    bool comAgregador;
    absl::StatusCode code;
    std::string message;
  };
  // Each entry breaks one condition: the start is missing, the end comes before the start, the
  // context has no organisation, or there is no aggregator. The first two are the caller's mistake
  // and give kInvalidArgument; the others are internal errors.
  const Erro erros[] = {
      {pedido(0, 10 * d), ctx, true, absl::StatusCode::kInvalidArgument,
       "Informe o período do dashboard"},
      {pedido(10 * d, 5 * d), ctx, true, absl::StatusCode::kInvalidArgument,
       "O fim do período é anterior ao início"},
      {pedido(d, 5 * d), Context(), true, absl::StatusCode::kInternal,
       "org não encontrada no contexto"},
      {pedido(d, 5 * d), ctx, false, absl::StatusCode::kInternal,
       "o banco dos orçamentos não resume o dashboard"},
  };
  for (const Erro& e : erros) {
    auto r = DashboardOrcamentos(s, e.comAgregador ? agregador : nullptr, ana, e.ctx, e.req,
                                 absl::Now());
    EXPECT_EQ(r.status().code(), e.code) << e.message;
    EXPECT_EQ(r.status().message(), e.message);
  }
  // All four were refused before any quotes were asked for.
  EXPECT_TRUE(pedidos.empty());

  // His own quotes, per month past 92 days.
  auto proprio = DashboardOrcamentos(s, agregador, ana, ctx, pedido(d, 100 * d), absl::Now());
  ASSERT_TRUE(proprio.ok()) << proprio.status();
  EXPECT_EQ(proprio->totais().orcamentos(), 4);
  ASSERT_EQ(pedidos.size(), 1u);
  // The request named no seller. The filter was filled with the user's own person, because he may
  // not see the others' quotes.
  EXPECT_EQ(pedidos[0].vendedor, "p-ana");
  EXPECT_EQ(pedidos[0].org, "org1");
  EXPECT_TRUE(pedidos[0].porMes);
  // Day 1 to day 92 still gives the finer periods, while day 1 to day 100 above was grouped by
  // month.
  ASSERT_TRUE(DashboardOrcamentos(s, agregador, ana, ctx, pedido(d, 92 * d), absl::Now()).ok());
  EXPECT_FALSE(pedidos[1].porMes);
  // Another seller's, or no linked person: the empty dashboard.
  for (const auto& [quem, vendedor] :
       {std::pair{ana, std::string("p-bia")}, std::pair{ninguem, std::string()}}) {
    auto vazio =
        DashboardOrcamentos(s, agregador, quem, ctx, pedido(d, 5 * d, vendedor), absl::Now());
    // The call succeeds here; a user without access to the data gets zeros and no error.
    ASSERT_TRUE(vazio.ok());
    EXPECT_EQ(vazio->totais().orcamentos(), 0);
  }
  // Still the two calls from before: neither of the empty dashboards queried the aggregator, whose
  // answer would have been 4.
  EXPECT_EQ(pedidos.size(), 2u);
}

// Covers the fold of sales by traffic source first, then the order of the checks in the operation
// around it.
TEST(AtribuicaoDeVendasFold, ClosedByDayPendingAndPaymentTypes) {
  ResultadoAtribuicao r;
  // Closed rows make up the revenue, 100.004 + 50 = 150.004, shown as 150, and the 3 orders.
  // Pending ones have their own pair of figures, and the cancelled 999 is in neither. The days
  // listed are those of closed sales.
  r.porSituacaoDia = {{"FECHADO", "2026-03-01", 2, 100.004},
                      {"PENDENTE", "2026-03-01", 1, 30.006},
                      {"CANCELADO", "2026-03-02", 5, 999},
                      {"FECHADO", "2026-03-02", 1, 50}};
  r.porPagamento = {{"PIX", 2, 80.006}, {"DINHEIRO", 1, 70}};
  r.custoFechadas = 40.126;
  r.fontes = {"google", "instagram"};
  const auto a = MontaSalesAttribution(r);
  EXPECT_EQ(a.revenue(), 150);
  EXPECT_EQ(a.orders(), 3);
  EXPECT_EQ(a.pending_value(), 30.01);
  EXPECT_EQ(a.pending_orders(), 1);
  EXPECT_EQ(a.cost(), 40.13);
  ASSERT_EQ(a.by_day_size(), 2);
  EXPECT_EQ(a.by_day(0).revenue(), 100);
  EXPECT_EQ(a.by_day(1).date(), "2026-03-02");
  ASSERT_EQ(a.by_payment_type_size(), 2);
  EXPECT_EQ(a.by_payment_type(0).value(), 80.01);
  EXPECT_EQ(a.traffic_sources_size(), 2);

  // The period is checked first; then the cloud lacks the aggregation and
  // the terminal the table.
  Service s;
  const Context ctx = Context().WithValue<std::string>("org", "org1");
  auto pedido = [](std::string de, std::string ate) {
    ::pedido::SalesAttributionRequest q;
    q.set_date_from(de);
    q.set_date_to(ate);
    return q;
  };
  // Three setups, told apart by the callbacks they have: `terminal` has none, `nuvem` can query
  // sales but has no attribution callback, and `comAgregador` has that one.
  OpcoesDosPaineis terminal, nuvem, comAgregador;
  nuvem.vendas = [](const Context&, const Consulta&) { return absl::StatusOr<dao::RawRows>(); };
  std::vector<ParametrosAtribuicao> pedidos;
  comAgregador.atribuicao = [&](const Context&, const ParametrosAtribuicao& p) {
    pedidos.push_back(p);
    return absl::StatusOr<ResultadoAtribuicao>(r);
  };
  struct Caso {
    // Points at one of the option sets above, which must outlive the table.
    const OpcoesDosPaineis* o;
    ::pedido::SalesAttributionRequest req;
    absl::StatusCode code;
    std::string message;
  };
  // The bad dates are sent to `terminal`, which refuses even a good period. Getting
  // kInvalidArgument there, and not kFailedPrecondition, proves that the dates are checked before
  // the setup.
  const Caso casos[] = {
      {&terminal, pedido("", "2026-03-01"), absl::StatusCode::kInvalidArgument,
       "informe o período (date_from e date_to no formato AAAA-MM-DD)"},
      {&terminal, pedido("ontem", "2026-03-01"), absl::StatusCode::kInvalidArgument,
       "data inicial inválida: ontem"},
      {&terminal, pedido("2026-03-02", "2026-03-01"), absl::StatusCode::kInvalidArgument,
       "data final anterior à data inicial"},
      {&terminal, pedido("2026-03-01", "2026-03-01"), absl::StatusCode::kFailedPrecondition,
       "Painel de vendas disponível só na nuvem"},
      {&nuvem, pedido("2026-03-01", "2026-03-01"), absl::StatusCode::kInternal,
       "o armazenamento de pedidos não agrega vendas por período"},
  };
  for (const Caso& c : casos) {
    auto out = SalesAttribution(s, *c.o, ctx, c.req);
    EXPECT_EQ(out.status().code(), c.code) << c.message;
    EXPECT_EQ(out.status().message(), c.message);
  }
  // The spaces around the first date are trimmed, so it counts as the same day as the second and
  // passes the order check.
  auto dia = SalesAttribution(s, comAgregador, ctx, pedido(" 2026-03-01 ", "2026-03-01"));
  ASSERT_TRUE(dia.ok()) << dia.status();
  ASSERT_EQ(pedidos.size(), 1u);
  // One day is the whole day.
  EXPECT_EQ(pedidos[0].ate - pedidos[0].de, absl::Hours(24));
  EXPECT_EQ(dia->revenue(), 150);
}

}  // namespace
}  // namespace dv::pedido::painel

namespace dv::pedido::painel {
namespace {

// A store whose statements answer no rows, or fail from the one that names
// a column; the operation's spans recorded.
TEST(DashboardVendasFold, EveryQueryItsSpanAndTheFirstFailureEndsTheDashboard) {
  Service s;
  const Context ctx = Context().WithValue<std::string>("org", "org1");
  // A piece of SQL text; a statement that contains it fails. While it is empty, all statements
  // succeed.
  std::string falhaEm;
  std::vector<std::string> feitas;
  OpcoesDosPaineis o;
  o.concorrencia = 1;  // one after the other: the spans in table order
  o.vendas = [&](const Context&, const Consulta& c) -> absl::StatusOr<dao::RawRows> {
    feitas.push_back(c.sql);
    if (!falhaEm.empty() && c.sql.find(falhaEm) != std::string::npos)
      return absl::UnavailableError("banco fora");
    return dao::RawRows();
  };
  // The tracer is installed for the whole process. The test keeps its own pointer, so the spans
  // can still be read once the tracer has been taken out again.
  auto tracer = std::make_shared<trace::MemoryTracer>();
  observability::InstallTracer(tracer);
  ::pedido::DashboardVendasRequest req;
  req.set_mes("2026-03");
  auto vazio = Dashboard(s, o, ctx, req);
  ASSERT_TRUE(vazio.ok()) << vazio.status();
  // Ten aggregations from the table plus the customer curve.
  EXPECT_EQ(feitas.size(), 11u);
  // Best day: the only statement with DISTINCT ON.
  falhaEm = "DISTINCT ON";
  // Just the statements are cleared here. The tracer goes on collecting, so the spans of the
  // second run follow those of the first.
  feitas.clear();
  auto falha = Dashboard(s, o, ctx, req);
  observability::InstallTracer(nullptr);
  // The status code of the store is kept, and the message gains the name of the aggregation that
  // failed. That aggregation is ninth in the table, which gives the count of statements below.
  EXPECT_EQ(falha.status().code(), absl::StatusCode::kUnavailable);
  EXPECT_EQ(falha.status().message(), "erro ao agregar melhor dia: banco fora");
  // Nothing after the failure runs, not even the curve.
  EXPECT_EQ(feitas.size(), 9u);
  std::vector<std::string> nomes;
  for (const auto& sp : tracer->spans()) nomes.push_back(sp.name);
  // The first run left 12 spans: ten queries, then the dashboard itself at index 10, and last the
  // curve.
  const std::vector<std::string> primeira(nomes.begin(), nomes.begin() + 12);
  EXPECT_THAT(
      primeira,
      ElementsAre("dashboard/vendas/query/situacao", "dashboard/vendas/query/orcamentos",
                  "dashboard/vendas/query/vendedor", "dashboard/vendas/query/pessoa",
                  "dashboard/vendas/query/produtos", "dashboard/vendas/query/servicos",
                  "dashboard/vendas/query/formas_pagamento", "dashboard/vendas/query/lucroBruto",
                  "dashboard/vendas/query/melhorDia", "dashboard/vendas/query/pendentesPorIdade",
                  "dashboard/vendas/Dashboard", "dashboard/vendas/CurvaAbcClientes"));
  const auto spans = tracer->spans();
  EXPECT_EQ(std::get<std::string>(*spans[10].Attribute("org")), "org1");
  // The store returned no rows, so there are no months to count.
  EXPECT_EQ(std::get<int64_t>(*spans[10].Attribute("months")), 0);
  EXPECT_EQ(std::get<std::string>(*spans[0].Attribute("query")), "situacao");
  bool falhaNoSpan = false;
  // Starts after the first run, whose span of the same name had no error. The span holds the
  // store's own message, without the prefix added for the caller.
  for (size_t i = 12; i < spans.size(); ++i)
    if (spans[i].name == "dashboard/vendas/query/melhorDia")
      falhaNoSpan = spans[i].errors == std::vector<std::string>{"banco fora"};
  EXPECT_TRUE(falhaNoSpan);
}

}  // namespace
}  // namespace dv::pedido::painel

namespace dv::pedido::painel {
namespace {

// Leaves the concurrency setting untouched, so the limit of four is the default one.
TEST(DashboardVendasFold, AtMostFourAtOnceAndTheFirstFailureCancelsTheRest) {
  Service s;
  const Context ctx = Context().WithValue<std::string>("org", "org1");
  // The store callback runs on several threads at once, so whatever it counts must be atomic.
  std::atomic<int> correndo{0}, maximo{0}, feitas{0}, canceladas{0};
  std::atomic<bool> falha{false};
  OpcoesDosPaineis o;
  o.vendas = [&](const Context& c, const Consulta& q) -> absl::StatusOr<dao::RawRows> {
    const int agora = ++correndo;
    // Raises the maximum without a lock. A failed exchange reloads `m` with the current value, and
    // the loop ends once this thread has stored its count or another has stored one at least as
    // high.
    for (int m = maximo; agora > m && !maximo.compare_exchange_weak(m, agora);) {
    }
    ++feitas;
    // The status totals fail at once.
    if (falha && q.sql.find("GROUP BY mes, tipo, situacao") != std::string::npos) {
      // Each way out must lower the count again, or finished calls would still be taken for
      // running ones.
      --correndo;
      return absl::UnavailableError("banco fora");
    }
    // Waiting for the cancellation makes the outcome independent of timing: no other query can
    // finish before the failure has spread. The limit of 30 seconds keeps a cancellation that
    // never comes from hanging the test.
    if (falha) {
      // The others hold on until the failure has cancelled them.
      const absl::Time limite = absl::Now() + absl::Seconds(30);
      while (!c.cancelled() && absl::Now() < limite) absl::SleepFor(absl::Milliseconds(1));
    } else {
      // A short pause lets the calls overlap; if they returned at once, the maximum could stay low
      // whatever the limit was.
      absl::SleepFor(absl::Milliseconds(2));
    }
    // The failing query has returned before this point, so it does not count itself as cancelled.
    if (c.cancelled()) ++canceladas;
    --correndo;
    return dao::RawRows();
  };
  ::pedido::DashboardVendasRequest req;
  ASSERT_TRUE(Dashboard(s, o, ctx, req).ok());
  EXPECT_EQ(feitas, 11);
  EXPECT_LE(maximo, 4);

  falha = true;
  // `canceladas` is not reset: the successful run must have cancelled nothing, or the final
  // comparison would be off.
  feitas = 0;
  auto r = Dashboard(s, o, ctx, req);
  // The error reported is the one that caused the cancellation, not something from the queries it
  // stopped.
  EXPECT_EQ(r.status().message(), "erro ao agregar situacao: banco fora");
  // Only those already started when it failed ran; the curve never did.
  EXPECT_LE(feitas, 4);
  // All the started queries except the failing one saw the cancellation.
  EXPECT_EQ(canceladas, feitas - 1);
}

}  // namespace
}  // namespace dv::pedido::painel

namespace dv::pedido::painel {
namespace {

// The organisation service of a two-company group where the user is not a
// member of the other company.
class OrgsDoTeste : public grupoempresas::ServicoDeOrgs {
 public:
  // Gives the same two members for whichever group is asked for, and echoes the id.
  absl::StatusOr<::org::OrgGroup> GroupById(const Context&, const std::string& id) const override {
    ::org::OrgGroup g;
    g.set_id(id);
    g.add_org_ids("org1");
    g.add_org_ids("org2");
    return g;
  }
  absl::StatusOr<RegraDoGrupo> GroupSync(const Context&, const ::org::Org&,
                                         ::org::OrgGroupCollection) const override {
    return absl::UnimplementedError("sem regra");
  }
  // Answers in the order of the ids, one company for each; any id other than "org1" gets the
  // second name.
  absl::StatusOr<std::vector<::org::Org>> OrgsByIds(
      const Context&, const std::vector<std::string>& ids) const override {
    std::vector<::org::Org> out;
    for (const auto& id : ids) {
      ::org::Org o;
      o.set_id(id);
      o.set_name(id == "org1" ? "Loja Um" : "Loja Dois");
      out.push_back(o);
    }
    return out;
  }
};

TEST(DashboardGrupoFold, TheGroupsCompaniesEachByItsOwnDashboard) {
  Service s;
  ::org::Org atual;
  atual.set_id("org1");
  atual.set_name("Loja Um");
  // The group id on the current company is what leads from it to the other members.
  atual.set_group_id("g1");
  const Context ctx = models::SetOrgInContext(Context(), &atual);
  OpcoesDosPaineis o;
  // A fixed clock: the request below names no month, so the reply's "2026-03" comes from here, and
  // it matches the month of the rows.
  o.agora = [] {
    return absl::FromCivil(absl::CivilSecond(2026, 3, 15, 12, 0, 0), timezone::BusinessZone());
  };
  o.grupo =
      std::make_shared<grupoempresas::GrupoDeEmpresas>(std::make_shared<OrgsDoTeste>(), nullptr);
  std::string falha;
  o.vendas = [&](const Context& c, const Consulta& q) -> absl::StatusOr<dao::RawRows> {
    // The organisation is read from the context of the query, so rows come back only if the
    // dashboard was run under a context that names that company.
    if (q.sql.find("GROUP BY mes, tipo, situacao") == std::string::npos ||
        models::GetCtxValue(c, "org") != "org1")
      return dao::RawRows();
    // Only the status totals fail: with every query failing, whichever ran
    // first would name the error.
    if (!falha.empty()) return absl::UnavailableError(falha);
    // Closed 100 over 3 orders gives the ticket of 33.33, and the pending 20.004 is rounded to 20.
    return dao::RawRows{Situacao("2026-03", "ped", "FECHADO", 3, 100),
                        Situacao("2026-03", "ped", "PENDENTE", 1, 20.004)};
  };
  auto r = DashboardGrupo(s, o, ctx, ::pedido::DashboardGrupoRequest());
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->mes(), "2026-03");
  ASSERT_EQ(r->empresas_size(), 1);  // not a member of Loja Dois
  EXPECT_EQ(r->empresas(0).org_nome(), "Loja Um");
  EXPECT_EQ(r->empresas(0).faturado(), 100);
  EXPECT_EQ(r->empresas(0).ticket_medio(), 33.33);
  // The total is a summary like those of the companies, told apart by its label and by having no
  // organisation id.
  EXPECT_EQ(r->total().org_nome(), "Total do grupo");
  EXPECT_EQ(r->total().org_id(), "");
  EXPECT_EQ(r->total().pendente(), 20);

  falha = "banco fora";
  auto erro = DashboardGrupo(s, o, ctx, ::pedido::DashboardGrupoRequest());
  // The store failed with kUnavailable, but the group reports kInternal, unlike the dashboard of a
  // single company, which keeps the code. The message names the company first, then the
  // aggregation.
  EXPECT_EQ(erro.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(erro.status().message(), "resumo de Loja Um: erro ao agregar situacao: banco fora");
  // The month is read before any company is asked for.
  ::pedido::DashboardGrupoRequest mes;
  // `falha` is still set, so a month check made after the queries would show the database error
  // instead.
  mes.set_mes("2026-3");
  auto invalido = DashboardGrupo(s, o, ctx, mes);
  EXPECT_EQ(invalido.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(invalido.status().message(), "mês inválido: use o formato AAAA-MM");
}

}  // namespace
}  // namespace dv::pedido::painel
