// The forms the sales list writes for the cloud (PostgreSQL dialect: virtual
// fields, document expressions, the search outside the index's order), read
// by the cloud's store on a real server (DV_TEST_PG_DSN, scripts/test-services.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "apps/vendas/pedido/lista/filtros.h"
#include "apps/vendas/pedido/lista/gancho.h"
#include "dao/postgres/pgdatabase.h"
#include "dao/postgres/testing/servidor.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "google/protobuf/struct.pb.h"
#include "google/protobuf/util/json_util.h"
#include "tests/support/servico_de_teste.h"

namespace dv::pedido::lista {
namespace {

using dao::postgres::testing::Servidor;

// Each case lists the same three documents through one filter. The expected ids are in order, so a
// case checks the sequence as well as the selection: cases without an order of their own expect
// the newest first, s3 before s2.
TEST(ListaNaNuvem, ReadsTheFormsTheSalesListWritesForTheCloud) {
  std::string dsn;
  DV_EXIGE_SERVICO("DV_TEST_PG_DSN", dsn);
  Servidor srv(dsn);
  auto banco =
      std::make_shared<dao::postgres::Banco>(dao::postgres::Pool::Novo(srv.Dsn(srv.NovoBanco())));
  auto store = dao::postgres::NewPgDatabase(banco, "venda_pedido",
                                            google::protobuf::Struct::default_instance());
  Context ctx = Context().WithValue(std::string("org"), std::string("1"));
  // The documents differ in what they leave out. s1 is paid in full, merged and in USD; s2 has 40
  // of 100 paid and no tipoMoeda; s3 has no valorTotalPago at all, so "unpaid" has to be
  // recognised from an absent field.
  for (const char* json :
       {R"({"id":"s1","valorTotal":100,"valorTotalPago":100,"mesclagemId":"m","tipoMoeda":"USD",
            "pessoa":{"nome":"Maria Silva"},"createdAt":"2024-03-01T10:00:00Z"})",
        R"({"id":"s2","valorTotal":100,"valorTotalPago":40,"pessoa":{"nome":"João"},
            "createdAt":"2024-03-02T10:00:00Z"})",
        R"({"id":"s3","valorTotal":50,"tipoMoeda":"BRL","pessoa":{"nome":"Maria Souza"},
            "createdAt":"2024-03-03T10:00:00Z"})"}) {
    google::protobuf::Struct s;
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(json, &s).ok());
    ASSERT_TRUE(store->Create(ctx, s).ok());
  }
  // Returns the ids as the store orders them. A lambda that returns a value can't use ASSERT_*, so
  // a failed listing is recorded with EXPECT_TRUE and yields an empty list.
  auto ids = [&](const ::Filter& f) {
    std::vector<std::string> out;
    auto r = store->List(ctx, f);
    EXPECT_TRUE(r.ok()) << r.status();
    if (!r.ok()) return out;
    for (const auto& m : *r) {
      // The downcast holds because the store was created with Struct as its message type.
      out.push_back(
          static_cast<const google::protobuf::Struct&>(*m).fields().at("id").string_value());
    }
    return out;
  };
  // A filter with a single condition. The field name may be a whole document expression, and the
  // type stays STRING unless the case says otherwise, as the date one does.
  auto cond = [](const std::string& campo, ::Operator op, const std::string& v,
                 ::FieldType t = ::STRING) {
    ::Filter f;
    auto* c = f.add_conditions();
    c->set_field_name(campo);
    c->set_operator_(op);
    c->set_value(v);
    c->set_field_type(t);
    return f;
  };
  // No stored document has a statusPagamento, so the condition must be translated in place before
  // the filter reaches the store.
  auto status = [&](const std::string& v) {
    ::Filter f = cond("statusPagamento", ::IN, v);
    TraduzCamposVirtuais(&f, Dialeto::kNuvem);
    return f;
  };
  ::Filter busca;
  // The term is lower case while the names are "Maria Silva" and "Maria Souza", so the case also
  // needs a match that ignores case. João is left out.
  busca.add_where(BuscaWhere("maria"));
  auto* o = busca.add_orderby();
  o->set_field_name("createdAt");
  o->set_direction(::DESC);
  // Called last, once the filter already has both its search and its order.
  OrdemForaDoIndice(&busca);
  // Two cases to trace: 'BRL','is null' takes s3 by its value and s2 because it has no currency,
  // leaving out the USD one; the date bound, midnight of 2 March, keeps s2 (10:00 that day) and
  // s3.
  struct Caso {
    const char* nome;
    ::Filter f;
    std::vector<std::string> ids;
  } casos[] = {
      {"paid", status("PAGO"), {"s1"}},
      {"partly paid", status("PARCIAL"), {"s2"}},
      {"unpaid", status("SEM_PAGAMENTO"), {"s3"}},
      {"merged", cond("doc ->> 'mesclagemId' is not null", ::EQUALS, "YES"), {"s1"}},
      {"not merged", cond("doc ->> 'mesclagemId' is not null", ::EQUALS, "NO"), {"s3", "s2"}},
      {"BRL or none", cond("doc ->> 'tipoMoeda'", ::IN, "'BRL','is null'"), {"s3", "s2"}},
      {"person expression", cond("doc -> 'pessoa' ->> 'nome'", ::CONTAINS, "souza"), {"s3"}},
      {"date expression",
       cond("doc ->> 'createdAt'", ::GTE, "2024-03-02T00:00:00Z", ::DATE_TIME),
       {"s3", "s2"}},
      {"search, outside the index's order", busca, {"s3", "s1"}},
  };
  // EXPECT_EQ lets the remaining cases run after a failure, and the name tells which one it was.
  for (const auto& c : casos) EXPECT_EQ(ids(c.f), c.ids) << c.nome;
}

// A billing-status condition becomes the documents billed in those states,
// read the same by the terminal's SQLite store and the cloud's PostgreSQL
// one; without a billing client it is refused.
TEST(ListaNaNuvem, BillingStatusListsTheBilledDocumentsOnBothStores) {
  std::string dsn;
  DV_EXIGE_SERVICO("DV_TEST_PG_DSN", dsn);
  Servidor srv(dsn);
  auto banco =
      std::make_shared<dao::postgres::Banco>(dao::postgres::Pool::Novo(srv.Dsn(srv.NovoBanco())));
  auto sqlite = db::Sqlite::Open(":memory:");
  ASSERT_TRUE(sqlite.ok());
  const Context ctx = Context().WithValue(std::string("org"), std::string("1"));
  // Ties each store to the dialect its filters have to be written in.
  struct Loja {
    const char* nome;
    Dialeto dialeto;
    std::shared_ptr<dao::Crud> store;
  } lojas[] = {
      {"PostgreSQL", Dialeto::kNuvem,
       dao::postgres::NewPgDatabase(banco, "venda_pedido",
                                    google::protobuf::Struct::default_instance())},
      {"SQLite", Dialeto::kCaixa,
       dao::sqlitejson::NewSQLDataBase(*sqlite, "venda_pedido",
                                       google::protobuf::Struct::default_instance())},
  };
  // What the billing service holds: each billing's state and document.
  const std::vector<std::pair<std::string, std::string>> cobrancas = {
      {"BILLING_STATUS_SENT", "s1"},
      {"BILLING_STATUS_SENT", "s1"},
      {"BILLING_STATUS_READ", ""},
      {"BILLING_STATUS_READ", "s3"},
      {"BILLING_STATUS_FAILED", "s2"}};
  // Keeps a copy of each filter sent to the billing source, for the checks after the loop.
  std::vector<::Filter> pedidos;
  Lista l;
  // Stands in for the billing service and returns one origin per matching billing, repeats and
  // blanks included. SENT and READ together give "s1", "s1", "", "s3", from which the listing must
  // still come out as s1, s3.
  l.origens_das_cobrancas = [&](const Context&,
                                const ::Filter& f) -> absl::StatusOr<std::vector<std::string>> {
    pedidos.push_back(f);
    const std::vector<std::string> valores = CondicaoValores(&f, "status");
    std::vector<std::string> out;
    for (const auto& [situacao, origem] : cobrancas) {
      if (std::find(valores.begin(), valores.end(), situacao) != valores.end())
        out.push_back(origem);
    }
    return out;
  };
  // Ordering by id gives both stores one fixed sequence to be compared with.
  auto status = [](const std::string& valores) {
    ::Filter f;
    auto* c = f.add_conditions();
    c->set_field_name("statusCobranca");
    c->set_operator_(::IN);
    c->set_value(valores);
    auto* o = f.add_orderby();
    o->set_field_name("id");
    return f;
  };
  // The second case mixes a bare and a quoted value in one list; both must be understood. The
  // third must list nothing: a state without billings may not turn into a filter that lets every
  // document through.
  struct Caso {
    const char* nome;
    std::string valores;
    std::vector<std::string> ids;
  } casos[] = {
      {"sent: one document billed twice", "BILLING_STATUS_SENT", {"s1"}},
      {"two states, a billing without a document",
       "BILLING_STATUS_SENT,'BILLING_STATUS_READ'",
       {"s1", "s3"}},
      {"a state nobody is in", "BILLING_STATUS_DELIVERED", {}},
  };
  for (auto& loja : lojas) {
    // Set before the filter is applied, since the condition is rewritten for the store about to
    // read it.
    l.dialeto = loja.dialeto;
    // The documents hold only an id, so the billing state can come from nowhere but the source
    // above.
    for (const char* id : {"s1", "s2", "s3"}) {
      google::protobuf::Struct s;
      (*s.mutable_fields())["id"].set_string_value(id);
      ASSERT_TRUE(loja.store->Create(ctx, s).ok()) << loja.nome;
    }
    for (const auto& c : casos) {
      ::Filter f = status(c.valores);
      ASSERT_TRUE(AplicaFiltroStatusCobranca(l, ctx, &f).ok()) << loja.nome << ": " << c.nome;
      // The original condition has to be gone, because no stored document has a statusCobranca to
      // compare.
      EXPECT_TRUE(CondicaoValores(&f, "statusCobranca").empty());
      auto r = loja.store->List(ctx, f);
      ASSERT_TRUE(r.ok()) << loja.nome << ": " << r.status();
      std::vector<std::string> ids;
      for (const auto& m : *r) {
        ids.push_back(
            static_cast<const google::protobuf::Struct&>(*m).fields().at("id").string_value());
      }
      EXPECT_EQ(ids, c.ids) << loja.nome << ": " << c.nome;
    }
  }
  // The billings asked for: at most the limit, in the states given.
  ASSERT_FALSE(pedidos.empty());
  // Index 1 is the second case on the first store, the one with two states.
  EXPECT_EQ(pedidos[1].limit(), kCobrancasPorStatus);
  EXPECT_EQ(CondicaoValores(&pedidos[1], "status"),
            (std::vector<std::string>{"BILLING_STATUS_SENT", "BILLING_STATUS_READ"}));

  ::Filter f = status("BILLING_STATUS_SENT");
  // From here the source fails. Its UNAVAILABLE must come back as INTERNAL, with the source's text
  // after the prefix.
  l.origens_das_cobrancas = [](const Context&,
                               const ::Filter&) -> absl::StatusOr<std::vector<std::string>> {
    return absl::UnavailableError("fora do ar");
  };
  const absl::Status falha = AplicaFiltroStatusCobranca(l, ctx, &f);
  EXPECT_EQ(falha.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(falha.message(), "falha ao buscar as cobranças pelo status: fora do ar");
  // An empty function means there is no billing client.
  l.origens_das_cobrancas = nullptr;
  // Built afresh, so this call doesn't depend on what the failed one left in the filter.
  f = status("BILLING_STATUS_SENT");
  EXPECT_EQ(AplicaFiltroStatusCobranca(l, ctx, &f).message(), kStatusCobrancaIndisponivel);
}

}  // namespace
}  // namespace dv::pedido::lista
