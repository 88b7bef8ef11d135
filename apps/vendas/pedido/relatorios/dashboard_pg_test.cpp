// The dashboards' statements against the PostgreSQL of scripts/test-services.sh:
// a `venda_pedido` table with the aggregation columns the cloud's store
// derives from the document, a handful of documents, and the operations
// folding what the server grouped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "apps/vendas/pedido/relatorios/dashboard.h"
#include "dao/postgres/pool.h"
#include "dao/postgres/testing/servidor.h"
#include "google/protobuf/util/json_util.h"
#include "nlohmann/json.hpp"
#include "timezone/timezone.h"

namespace dv::pedido::painel {
namespace {

using json = nlohmann::json;

// The text and amount columns are NOT NULL without a default, so an insert has to give "" or 0
// where the document lacks the field; only `deleted_at` and `data_venda` may be null. Nothing here
// ties the columns to `doc`: whoever inserts must keep the two in step.
constexpr char kTabela[] =
    "CREATE TABLE venda_pedido (id text PRIMARY KEY, tenant_id text NOT NULL, created_at "
    "timestamptz NOT NULL DEFAULT now(), deleted_at timestamptz, doc jsonb NOT NULL, data_venda "
    "timestamptz, situacao text NOT NULL, tipo text NOT NULL, valor_total numeric NOT NULL, "
    "desconto_valor numeric NOT NULL, pessoa_id text NOT NULL, pessoa_nome text NOT NULL, "
    "pessoa_nome2 text NOT NULL, vendedor_id text NOT NULL, vendedor_nome text NOT NULL, "
    "vendedor_nome2 text NOT NULL)";

// Gives a test its own table, a fixed clock and a `vendas` that runs statements on the server, so
// the operations are called directly with `o_` and the real SQL is exercised. The table starts
// empty: a test stores its documents with Grava, picks the company with Org and compares the
// folded answer.
class PaineisNoPostgres : public dao::postgres::testing::ComBancoNovo {
 protected:
  void SetUp() override {
    ComBancoNovo::SetUp();
    // `pool_` and the options stay unset on this return, so every test repeats the check before it
    // touches them.
    if (Encerrado()) return;
    pool_ = dao::postgres::Pool::Novo(srv_->Dsn(nome_));
    ASSERT_TRUE(pool_->Exec(Context(), kTabela).ok());
    // Noon on 15 March 2026 in the business zone fixes what depends on today: the default period
    // runs from 15 March 2025 to 31 March 2026, the month used when the request names none is
    // March, and the ages of pending documents and the live warranties count from this day.
    o_.agora = [] {
      return absl::FromCivil(absl::CivilSecond(2026, 3, 15, 12, 0, 0), timezone::BusinessZone());
    };
    // Holds its own reference to the pool, so the function stays valid wherever the options are
    // copied. A dashboard may call it from several threads at once; it builds its rows in locals
    // and changes no fixture state.
    o_.vendas = [pool = pool_](const Context& c,
                               const Consulta& q) -> absl::StatusOr<dao::RawRows> {
      auto r = pool->Exec(c, q.sql, q.args, dao::postgres::Operacao::kSelect);
      // A failed statement goes back as its own status, so a mistake in the SQL shows up in the
      // test's message instead of as an empty result.
      if (!r.ok()) return r.status();
      dao::RawRows out;
      for (const auto& l : r->linhas) {
        dao::RawRow row;
        // Each row carries its own copy of the column names, because a RawRow holds names and
        // values together.
        row.columns = r->colunas;
        // A NULL becomes the empty alternative of the value and not an empty text, so a fold can
        // tell the two apart.
        for (const auto& v : l)
          row.values.push_back(v ? dao::Value(*v) : dao::Value(std::monostate()));
        out.push_back(std::move(row));
      }
      return out;
    };
  }

  // Stores a document with the columns the cloud's store derives from it.
  void Grava(const std::string& id, json doc, const std::string& org = "org1",
             bool apagado = false) {
    // An absent key gives "", which suits the NOT NULL columns. A key holding something other than
    // text throws, as the JSON library does not convert it.
    auto texto = [&](const json& j, const char* k) { return j.value(k, std::string()); };
    const json pessoa = doc.value("pessoa", json::object());
    const json vendedor = doc.value("vendedor", json::object());
    // The values are positional, so their order must follow the column list. `createdAt` is
    // required here: without it $5 is "", which the cast to timestamptz rejects. Amounts pass
    // through StrCat, which keeps six significant digits, so a larger figure such as 1234567 would
    // reach its column rounded while `doc` keeps it whole.
    auto r = pool_->Exec(
        Context(),
        "INSERT INTO venda_pedido (id, tenant_id, deleted_at, doc, data_venda, situacao, tipo, "
        "valor_total, desconto_valor, pessoa_id, pessoa_nome, pessoa_nome2, vendedor_id, "
        "vendedor_nome, vendedor_nome2) VALUES ($1, $2, CASE WHEN $3 = 'sim' THEN now() END, "
        "$4::jsonb, $5::timestamptz, $6, $7, $8::numeric, $9::numeric, $10, $11, $12, $13, $14, "
        "$15)",
        {id, org, std::string(apagado ? "sim" : "nao"), doc.dump(), texto(doc, "createdAt"),
         texto(doc, "situacao"), texto(doc, "tipo"), absl::StrCat(doc.value("valorTotal", 0.0)),
         absl::StrCat(doc.value("descontoValor", 0.0)), texto(pessoa, "id"), texto(pessoa, "nome"),
         texto(pessoa, "nome2"), texto(vendedor, "id"), texto(vendedor, "nome"),
         texto(vendedor, "nome2")});
    // Inside a helper the assertion ends only the helper; the test goes on without the row.
    ASSERT_TRUE(r.ok()) << r.status();
  }

  Context Org(const std::string& org = "org1") {
    // The operations take the company from this context value, and it has to match the `tenant_id`
    // the rows were stored with.
    return Context().WithValue<std::string>("org", org);
  }

  std::shared_ptr<dao::postgres::Pool> pool_;
  OpcoesDosPaineis o_;
  Service s_;
};

// Nine documents each aim at one rule of the statements, and their amounts differ so that a row
// counted in the wrong place shows in a sum.
TEST_F(PaineisNoPostgres, DashboardFoldsTheServersGroups) {
  if (Encerrado()) return;
  // The only closed sale that should count. The first item has a cost and the second has none,
  // which separates the two item counters and keeps the second out of the profit.
  Grava("d1", {{"tipo", "ped"},
               {"situacao", "FECHADO"},
               {"createdAt", "2026-03-10T13:00:00Z"},
               {"dataHoraFechamento", "2026-03-10T14:00:00Z"},
               {"valorTotal", 100},
               {"descontoValor", 10},
               {"vendedor", {{"id", "v1"}, {"nome", "ANA"}, {"nome2", "Ana"}}},
               {"pessoa", {{"id", "c1"}, {"nome", "CLIENTE UM"}}},
               {"produtos",
                {{{"produtoId", "p1"},
                  {"nome", "Caneta"},
                  {"quantidade", 2},
                  {"valorUnitario", 30},
                  {"custoUnitario", 10},
                  {"valorTotal", 60}},
                 {{"produtoId", "p2"},
                  {"nome", "Lapis"},
                  {"quantidade", 1},
                  {"valorUnitario", 40},
                  {"valorTotal", 40}}}},
               {"pagamentos",
                {{{"formaPagamentoId", "din"},
                  {"formaPagamentoNome", "Dinheiro"},
                  {"valorLiquido", 100}}}}});
  Grava("d2", {{"tipo", "ped"},
               {"situacao", "PENDENTE"},
               {"createdAt", "2026-03-12T13:00:00Z"},
               {"valorTotal", 50}});
  Grava("d3", {{"tipo", "os"},
               {"situacao", "CANCELADO"},
               {"createdAt", "2026-02-05T13:00:00Z"},
               {"valorTotal", 20}});
  Grava("d4",
        {{"tipo", "orc"}, {"situacao", "GEROU VENDA"}, {"createdAt", "2026-03-01T13:00:00Z"}});
  Grava("d5", {{"tipo", "cart"},
               {"situacao", "FECHADO"},
               {"createdAt", "2026-03-11T13:00:00Z"},
               {"valorTotal", 30}});
  // A cancelled contract counts nowhere; an open one in the month it is due.
  Grava("d6", {{"tipo", "TIPO_CONTRACT"},
               {"situacao", "PENDENTE"},
               {"createdAt", "2026-03-02T13:00:00Z"},
               {"valorTotal", 300},
               {"contract",
                {{"status", "CONTRACT_STATUS_CANCELED"}, {"dueDate", "2026-03-20T12:00:00Z"}}}});
  // Created before the default period begins on 15 March 2025, so it can reach the answer only
  // through its due date.
  Grava("d7", {{"tipo", "TIPO_CONTRACT"},
               {"situacao", "PENDENTE"},
               {"createdAt", "2025-01-01T13:00:00Z"},
               {"valorTotal", 70},
               {"contract", {{"dueDate", "2026-03-25T12:00:00Z"}}}});
  // This row and the next repeat the kind, status and day of d1, one for another company and one
  // deleted. Either leaking in would raise March's billed total from 100 to 1099 or 600.
  Grava("d8",
        {{"tipo", "ped"},
         {"situacao", "FECHADO"},
         {"createdAt", "2026-03-10T13:00:00Z"},
         {"valorTotal", 999}},
        "org2");
  Grava("d9",
        {{"tipo", "ped"},
         {"situacao", "FECHADO"},
         {"createdAt", "2026-03-10T13:00:00Z"},
         {"valorTotal", 500}},
        "org1", true);

  ::pedido::DashboardVendasRequest req;
  req.set_mes("2026-03");
  auto r = Dashboard(s_, o_, Org(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  std::string texto;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(*r, &texto).ok());
  const json j = json::parse(texto);
  // A month gets a record only when some group falls in it, so the thirteen months of the period
  // come back as two.
  ASSERT_EQ(j["meses"].size(), 2u) << texto;
  const json& fev = j["meses"][0];
  EXPECT_EQ(fev["mes"], "2026-02");
  EXPECT_EQ(fev["cancelado"]["total"], 20);
  const json& mar = j["meses"][1];
  EXPECT_EQ(mar["anoMes"], "mar/2026");
  // d1 alone: the closed cart of 30 is kept apart in `carrinhos`.
  EXPECT_EQ(mar["faturado"], json({{"nome", ""}, {"qtde", 1}, {"total", 100}}));
  // The gross figure puts the discount back: 100 + 10.
  EXPECT_EQ(mar["faturadoBruto"], 110);
  // d2 with 50 and the contract d7 with 70; the cancelled contract's 300 is left out.
  EXPECT_EQ(mar["pendente"], json({{"nome", ""}, {"qtde", 2}, {"total", 120}}));
  EXPECT_EQ(mar["carrinhos"]["total"], 30);
  EXPECT_EQ(mar["orcamentos"], json({{"total", 1}, {"aprovados", 1}}));
  // The seller shows as "Ana", from `nome2`, while the customer below has no `nome2` and falls
  // back to `nome`.
  EXPECT_EQ(mar["vendedores"], json::array({{{"nome", "Ana"}, {"qtde", 1}, {"total", 100}}}));
  EXPECT_EQ(mar["clientes"][0]["nome"], "CLIENTE UM");
  // Products come by descending total: 60 before 40.
  EXPECT_EQ(mar["produtos"][0]["nome"], "Caneta");
  EXPECT_EQ(mar["produtos"][1]["total"], 40);
  EXPECT_EQ(mar["formaPagamento"][0]["nome"], "Dinheiro");
  // Only the item with a cost enters: 2 × 10 = 20 of cost and 60 - 20 = 40 of profit. Taking the
  // missing cost as zero would have given a profit of 80.
  EXPECT_EQ(mar["custoTotal"], 20);
  EXPECT_EQ(mar["lucroBruto"], 40);
  EXPECT_EQ(mar["itensComCusto"], 1);
  EXPECT_EQ(mar["itensSemCusto"], 1);
  EXPECT_EQ(mar["melhorDia"], json({{"dia", "2026-03-10"}, {"qtde", 1}, {"total", 100}}));
  // d2 is three days old and d7 is not due until the 25th; both land in the youngest band.
  EXPECT_EQ(mar["pendentesPorIdade"],
            json::array({{{"faixa", "ate7"}, {"qtde", 2}, {"total", 120}}}));
  // A lone customer with the whole total lands in class C, not A. The cart's 30 is not part of the
  // curve.
  EXPECT_EQ(
      j["curvaAbc"],
      json::array({{{"classe", "C"}, {"clientes", 1}, {"total", 100}, {"participacao", 100}}}));

  // With the cart key the carts count like any kind.
  req.set_documento("carrinho");
  // The month is still set on the request. Only d5 passes the filter, so March is now the first
  // record.
  auto carrinhos = Dashboard(s_, o_, Org(), req);
  ASSERT_TRUE(carrinhos.ok()) << carrinhos.status();
  texto.clear();
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(*carrinhos, &texto).ok());
  const json c = json::parse(texto)["meses"][0];
  EXPECT_EQ(c["faturado"]["total"], 30) << texto;
  EXPECT_EQ(c["carrinhos"]["qtde"], 0);

  // A company without documents: empty lists, not a failure.
  auto vazio = Dashboard(s_, o_, Org("org3"), ::pedido::DashboardVendasRequest());
  // The request names no month here, so the fixed clock chooses it.
  ASSERT_TRUE(vazio.ok()) << vazio.status();
  texto.clear();
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(*vazio, &texto).ok());
  EXPECT_EQ(json::parse(texto), json({{"meses", json::array()}, {"curvaAbc", json::array()}}));
}

// Runs the same request by sale and then by payment, over documents whose sale and payment dates
// fall in different periods.
TEST_F(PaineisNoPostgres, SellerSummaryByDocumentAndByPayment) {
  if (Encerrado()) return;
  auto pagamento = [](double valor, std::string situacao, std::string quando) {
    return json{{"valorPago", valor}, {"situacao", situacao}, {"createdAt", quando}};
  };
  Grava("d1", {{"tipo", "ped"},
               {"situacao", "FECHADO"},
               {"createdAt", "2026-03-10T13:00:00Z"},
               {"valorTotal", 100},
               {"vendedor", {{"id", "v1"}}},
               {"pagamentos",
                {pagamento(60, "EFETIVADO", "2026-03-10T13:00:00Z"),
                 pagamento(40, "EFETIVADO", "2026-03-11T13:00:00Z"),
                 pagamento(5, "CANCELADO", "2026-03-11T13:00:00Z")}}});
  // Sold 700 and 800 days before the earliest range, paid inside it.
  Grava("d2", {{"tipo", "ped"},
               {"situacao", "PENDENTE"},
               {"createdAt", "2024-03-03T13:00:00Z"},
               {"valorTotal", 7},
               {"vendedor", {{"id", "v1"}}},
               {"pagamentos", {pagamento(7, "EFETIVADO", "2026-03-05T13:00:00Z")}}});
  Grava("d3", {{"tipo", "ped"},
               {"situacao", "PENDENTE"},
               {"createdAt", "2023-12-24T13:00:00Z"},
               {"valorTotal", 9},
               {"vendedor", {{"id", "v1"}}},
               {"pagamentos", {pagamento(9, "EFETIVADO", "2026-03-05T13:00:00Z")}}});
  // A contract counts in the range of its start.
  Grava("d4", {{"tipo", "TIPO_CONTRACT"},
               {"situacao", "FECHADO"},
               {"createdAt", "2025-06-01T13:00:00Z"},
               {"valorTotal", 70},
               {"vendedor", {{"id", "v2"}}},
               {"contract", {{"startDate", "2026-02-10T13:00:00Z"}}}});
  ::pedido::ResumoVendasPorVendedorRequest req;
  req.add_seller_ids("v1");
  req.add_seller_ids("v2");
  req.add_types("ped");
  req.add_types("TIPO_CONTRACT");
  // Adds to the shared request, so the ranges pile up in call order. Both bounds are whole
  // seconds.
  auto faixa = [&](std::string chave, int64_t de, int64_t ate) {
    auto* f = req.add_faixas();
    f->set_chave(chave);
    f->mutable_inicio()->set_seconds(de);
    f->mutable_fim()->set_seconds(ate);
  };
  // Midnight on 1 March to 23:59:59 on 31 March in São Paulo, three hours behind UTC; the February
  // range ends one second before it, at 1772333999.
  faixa("marco", 1772334000, 1775012399);
  faixa("fevereiro", 1769914800, 1772333999);
  // Reads `req` by reference, so a base set later applies to the next call. Keying by seller and
  // range makes the comparison independent of row order. The lambda returns a value, which rules
  // out ASSERT, hence the second check of the status.
  auto soma = [&]() {
    auto r = ResumoVendasPorVendedor(s_, o_, Org(), req);
    EXPECT_TRUE(r.ok()) << r.status();
    std::map<std::string, std::pair<double, int>> out;
    if (r.ok())
      for (const auto& t : r->totais())
        out[absl::StrCat(t.seller_id(), "/", t.chave())] = {t.valor(), t.quantidade()};
    return out;
  };
  using Somas = std::map<std::string, std::pair<double, int>>;
  // A seller with any matching row gets every range, with zeros where nothing fell.
  EXPECT_EQ(soma(), (Somas{{"v1/marco", {100, 1}},
                           {"v1/fevereiro", {0, 0}},
                           {"v2/marco", {0, 0}},
                           {"v2/fevereiro", {70, 1}}}));
  req.set_base(::pedido::BASE_APURACAO_PAGAMENTO);
  // Payments of 60, 40 and 7 make 107, while the quantity is 2 because it counts documents. The
  // cancelled 5 is out, and so is d3's 9: its payment is in March but its sale is too old. d2
  // counts although still pending. v2 has no payments and so no entries.
  EXPECT_EQ(soma(), (Somas{{"v1/marco", {107, 2}}, {"v1/fevereiro", {0, 0}}}));
}

// Before the migration that adds the aggregation columns, the sums read the
// stored document.
TEST_F(PaineisNoPostgres, SellerSummaryWithoutTheAggregationColumns) {
  if (Encerrado()) return;
  // The table must be replaced before the first summary, since that call is what looks up whether
  // the columns exist.
  ASSERT_TRUE(pool_->Exec(Context(), "DROP TABLE venda_pedido").ok());
  ASSERT_TRUE(pool_
                  ->Exec(Context(),
                         "CREATE TABLE venda_pedido (id text PRIMARY KEY, tenant_id text NOT "
                         "NULL, created_at timestamptz NOT NULL DEFAULT now(), deleted_at "
                         "timestamptz, doc jsonb NOT NULL)")
                  .ok());
  // Writes only the document, so seller, status, value and dates can come from nowhere but the
  // JSON.
  auto grava = [&](std::string id, json doc) {
    auto r = pool_->Exec(Context(),
                         "INSERT INTO venda_pedido (id, tenant_id, doc) VALUES ($1, 'org1', "
                         "$2::jsonb)",
                         {id, doc.dump()});
    ASSERT_TRUE(r.ok()) << r.status();
  };
  grava(
      "d1",
      {{"tipo", "ped"},
       {"situacao", "FECHADO"},
       {"createdAt", "2026-03-10T13:00:00Z"},
       {"valorTotal", 100},
       {"vendedor", {{"id", "v1"}}},
       {"pagamentos",
        {{{"valorPago", 60}, {"situacao", "EFETIVADO"}, {"createdAt", "2026-03-10T13:00:00Z"}}}}});
  grava(
      "d2",
      {{"tipo", "ped"}, {"situacao", "FECHADO"}, {"valorTotal", 5}, {"vendedor", {{"id", "v1"}}}});
  ::pedido::ResumoVendasPorVendedorRequest req;
  req.add_seller_ids("v1");
  auto* f = req.add_faixas();
  f->set_chave("marco");
  f->mutable_inicio()->set_seconds(1772334000);
  f->mutable_fim()->set_seconds(1775012399);
  // d2 has no createdAt: the row's creation time (now) is outside March.
  auto r = ResumoVendasPorVendedor(s_, o_, Org(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(r->totais_size(), 1);
  EXPECT_EQ(r->totais(0).valor(), 100);
  EXPECT_EQ(r->totais(0).quantidade(), 1);
  req.set_base(::pedido::BASE_APURACAO_PAGAMENTO);
  auto pagos = ResumoVendasPorVendedor(s_, o_, Org(), req);
  ASSERT_TRUE(pagos.ok()) << pagos.status();
  ASSERT_EQ(pagos->totais_size(), 1);
  // The amount paid, not the document's 100.
  EXPECT_EQ(pagos->totais(0).valor(), 60);
}

// Warranties count while still active on 15 March 2026, whatever the month of the sale.
TEST_F(PaineisNoPostgres, WarrantyDashboardByTheStoredMonth) {
  if (Encerrado()) return;
  auto garantia = [](std::string ate, int itens, double valor, std::string situacao) {
    return json{{"tipo", "ped"},
                {"situacao", situacao},
                {"createdAt", "2026-01-10T13:00:00Z"},
                {"warranty", {{"activeUntil", ate}, {"itemsCount", itens}, {"value", valor}}}};
  };
  // 22:00 on 31 March in São Paulo is April in the stored UTC text.
  Grava("d1", garantia("2026-04-01T01:00:00Z", 2, 100, "FECHADO"));
  // A cancelled document still counts: its item and its 20 are in the totals below.
  Grava("d2", garantia("2026-05-10T00:00:00Z", 1, 20, "CANCELADO"));
  // Expired before the clock's day, so its 9 items and 900 must be absent.
  Grava("d3", garantia("2026-01-01T00:00:00Z", 9, 900, "FECHADO"));
  Grava("d4", garantia("2026-12-01T00:00:00Z", 1, 5.004, "FECHADO"));
  auto r = WarrantyDashboard(s_, o_, Org(), ::pedido::WarrantyDashboardRequest());
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->totalpedidos(), 3);
  EXPECT_EQ(r->totalitens(), 4);
  // 100 + 20 + 5.004, rounded to cents.
  EXPECT_EQ(r->valortotal(), 125);
  // The breakdown looks less far ahead than the totals: d4, active until December, is in the three
  // orders above but has no month here.
  ASSERT_EQ(r->breakdownmensal_size(), 2);
  EXPECT_EQ(r->breakdownmensal(0).anomes(), "04/2026");
  EXPECT_EQ(r->breakdownmensal(0).itens(), 2);
  EXPECT_EQ(r->breakdownmensal(1).anomes(), "05/2026");
  EXPECT_EQ(r->breakdownmensal(1).valor(), 20);
}

}  // namespace
}  // namespace dv::pedido::painel
