// The forms the sales list writes for the cloud (PostgreSQL dialect: virtual
// fields, document expressions, the search outside the index's order), read
// by the cloud's store on a real server (DV_TEST_PG_DSN, scripts/test-services.sh).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "apps/vendas/pedido/lista/filtros.h"
#include "dao/postgres/pgdatabase.h"
#include "dao/postgres/testing/servidor.h"
#include "google/protobuf/struct.pb.h"
#include "google/protobuf/util/json_util.h"
#include "tests/support/servico_de_teste.h"

namespace dv::pedido::lista {
namespace {

using dao::postgres::testing::Servidor;

TEST(ListaNaNuvem, ReadsTheFormsTheSalesListWritesForTheCloud) {
  std::string dsn;
  DV_EXIGE_SERVICO("DV_TEST_PG_DSN", dsn);
  Servidor srv(dsn);
  auto banco =
      std::make_shared<dao::postgres::Banco>(dao::postgres::Pool::Novo(srv.Dsn(srv.NovoBanco())));
  auto store = dao::postgres::NewPgDatabase(banco, "venda_pedido",
                                            google::protobuf::Struct::default_instance());
  Context ctx = Context().WithValue(std::string("org"), std::string("1"));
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
  auto ids = [&](const ::Filter& f) {
    std::vector<std::string> out;
    auto r = store->List(ctx, f);
    EXPECT_TRUE(r.ok()) << r.status();
    if (!r.ok()) return out;
    for (const auto& m : *r) {
      out.push_back(
          static_cast<const google::protobuf::Struct&>(*m).fields().at("id").string_value());
    }
    return out;
  };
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
  auto status = [&](const std::string& v) {
    ::Filter f = cond("statusPagamento", ::IN, v);
    TraduzCamposVirtuais(&f, Dialeto::kNuvem);
    return f;
  };
  ::Filter busca;
  busca.add_where(BuscaWhere("maria"));
  auto* o = busca.add_orderby();
  o->set_field_name("createdAt");
  o->set_direction(::DESC);
  OrdemForaDoIndice(&busca);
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
  for (const auto& c : casos) EXPECT_EQ(ids(c.f), c.ids) << c.nome;
}

}  // namespace
}  // namespace dv::pedido::lista
