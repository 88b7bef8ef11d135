// The discount schema against its reference tables both ways, its routes as
// the gateway binds them (through a recording implementation), the default
// answers of the RPCs nobody implements, and the record's JSON form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/gateway.h"
#include "api/method_table.h"
#include "apps/vendas/desconto/desconto.pb.h"
#include "dao/sqlite/json/doc_codec.h"
#include "pb/testing/descriptor_table.h"
#include "pb/testing/json_text.h"
#include "pb/testing/route_recorder.h"

namespace {

using dv::schematest::SchemaData;
using nlohmann::json;

TEST(DescontoSchema, MatchesReferenceTablesBothWays) {
  const auto* file = desconto::Desconto::descriptor()->file();
  const std::string tables = SchemaData("vendas/desconto/testdata/desconto");
  // The schema is expected to have 30 messages, 5 enums and 10 methods; each difference found is
  // reported as a failure of its own.
  for (const auto& e :
       dv::schematest::CompareSchemaTables({file, tables, "desconto.DescontoService", 30, 5, 10}))
    ADD_FAILURE() << e;
  // The path is the name under which other schemas import this file and the pool finds it, so
  // moving the file is a visible change.
  EXPECT_EQ(file->name(), "apps/vendas/desconto/desconto.proto");
  EXPECT_EQ(file->package(), "desconto");
  // primeira_compra is the schema's only field with presence.
  int com_presenca = 0;
  // Submessage fields have presence by nature, so they are left out and only scalars and enums
  // that track it are counted. The walk covers top-level messages, not nested ones. Making another
  // scalar optional raises the count to 2 and fails the check.
  for (int i = 0; i < file->message_type_count(); ++i) {
    const auto* m = file->message_type(i);
    for (int f = 0; f < m->field_count(); ++f)
      com_presenca += m->field(f)->has_presence() && !m->field(f)->message_type();
  }
  EXPECT_EQ(com_presenca, 1);
}

// Which RPC each request reaches, and with what request.
TEST(DescontoSchema, RoutesReachTheRightMethods) {
  dv::api::MethodTable table;
  dv::schematest::RouteRecorder rec;
  dv::api::Mux mux;
  // Any message of the schema leads to its file, and from there to its service.
  const auto* svc = desconto::CreateRequest::descriptor()->file()->service(0);
  ASSERT_TRUE(rec.RegisterAll(table, svc).ok());
  ASSERT_TRUE(mux.RegisterService(table, "desconto.DescontoService").ok());
  // Ten routes for ten RPCs, so each binding found its place in the mux.
  EXPECT_EQ(mux.Routes().size(), 10u);

  struct Case {
    const char* verb;
    const char* target;
    const char* body;
    const char* method;  // "" when none is reached
    json request;
    // Rows that succeed leave this out and get 200; only the refused ones spell out a status.
    int status = 200;
  };
  // Update carries its id in the body, so PUT with an id in the path finds a path known only for
  // other verbs and answers 405, not 404. For DELETE the path's A1 wins over id=B2 in the query.
  // Broken JSON gives 400 on a route that exists.
  const std::vector<Case> cases = {
      {"POST",
       "/api/descontos",
       R"({"desconto":{"nome":"Verão"}})",
       "Create",
       {{"desconto", {{"nome", "Verão"}}}}},
      {"PUT",
       "/api/descontos",
       R"({"id":"A","desconto":{"id":"A"},"updateMask":{"paths":["nome"]}})",
       "Update",
       {{"id", "A"}, {"desconto", {{"id", "A"}}}, {"updateMask", {{"paths", {"nome"}}}}}},
      {"DELETE", "/api/descontos/A1?hard=true&id=B2", "", "Delete", {{"id", "A1"}, {"hard", true}}},
      {"GET", "/api/descontos/A1?hard=true", "", "Get", {{"id", "A1"}}},
      // The one-segment variable takes the literal words of the POST routes.
      {"GET", "/api/descontos/list", "", "Get", {{"id", "list"}}},
      {"DELETE", "/api/descontos/produtos", "", "Delete", {{"id", "produtos"}}},
      {"POST", "/api/descontos/list", R"({"ids":["a"]})", "List", {{"ids", {"a"}}}},
      {"POST", "/api/descontos/get-desconto", "", "GetDesconto", json::object()},
      {"POST",
       "/api/descontos/produtos",
       R"({"clienteId":"c"})",
       "GetDescontosProdutos",
       {{"clienteId", "c"}}},
      {"POST",
       "/api/descontos/validate-coupon",
       R"({"code":"X"})",
       "ValidateCoupon",
       {{"code", "X"}}},
      {"POST", "/api/descontos/validate-coupon", "{nao e json", "", json(), 400},
      {"POST", "/api/descontos/use-coupon", R"({"orderId":"p"})", "UseCoupon", {{"orderId", "p"}}},
      {"POST",
       "/api/descontos/release-coupon",
       R"({"code":"X"})",
       "ReleaseCoupon",
       {{"code", "X"}}},
      {"PUT", "/api/descontos/A", "{}", "", json(), 405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " " + c.target);
    std::string body;
    EXPECT_EQ(rec.Serve(mux, c.verb, c.target, c.body, &body), c.status) << body;
    // An empty method marks a row that must reach no handler. Only the 400 rows have their answer
    // body checked.
    if (*c.method == '\0') {
      EXPECT_TRUE(rec.calls.empty());
      if (c.status == 400) {
        EXPECT_EQ(json::parse(body)["code"], 3);
      }
      continue;
    }
    ASSERT_EQ(rec.calls.size(), 1u);
    // Rows give the short name; the recorder reports the full gRPC path, such as
    // /desconto.DescontoService/List.
    EXPECT_EQ(rec.calls[0].method, std::string("/desconto.DescontoService/") + c.method);
    EXPECT_EQ(json::parse(rec.calls[0].request_json), c.request);
  }
}

TEST(DescontoSchema, MethodsNobodyImplementsAnswerTheirOwnText) {
  dv::api::MethodTable table;
  dv::api::Mux mux;
  ASSERT_TRUE(dv::api::RegisterUnimplemented(table, "desconto.DescontoService").ok());
  ASSERT_TRUE(mux.RegisterService(table, "desconto.DescontoService").ok());
  const auto* svc = desconto::CreateRequest::descriptor()->file()->service(0);
  for (int i = 0; i < svc->method_count(); ++i) {
    const auto* m = svc->method(i);
    SCOPED_TRACE(m->name());
    // The loop knows the request types only through descriptors, so the generated factory supplies
    // the prototype and New makes a heap copy of that type, owned by the unique_ptr.
    std::unique_ptr<google::protobuf::Message> req(
        google::protobuf::MessageFactory::generated_factory()
            ->GetPrototype(m->input_type())
            ->New());
    auto r = table.Invoke(dv::Context(), dv::api::FullMethodName(m), *req);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), absl::StatusCode::kUnimplemented);
    // For UseCoupon the text is "method UseCoupon not implemented", so callers can see which RPC
    // is absent.
    EXPECT_EQ(r.status().message(), "method " + m->name() + " not implemented");
  }
  // Nothing is registered with this recorder; it only sends the HTTP request. The answer comes
  // from the default handlers, and 501 is the HTTP side of UNIMPLEMENTED.
  dv::schematest::RouteRecorder rec;
  EXPECT_EQ(rec.Serve(mux, "POST", "/api/descontos/use-coupon", "{}"), 501);
}

TEST(DescontoSchema, JsonFormOfTheRule) {
  desconto::Desconto d;
  // The decoder takes a field under its schema name as well as its JSON name: desconto_percentual
  // is read here and printed back as descontoPercentual. The unknown chaveNova is dropped and does
  // not return in the output.
  ASSERT_TRUE(dv::dao::sqlitejson::DecodeJson(
                  R"({"nome":"A","situacao":"SITUACAO_ATIVO","chaveNova":1,"desconto_percentual":10,
                      "canais":["CANAL_VENDA_LOJA_FISICA"]})",
                  &d)
                  .ok());
  EXPECT_EQ(d.nome(), "A");
  EXPECT_EQ(d.desconto_percentual(), 10);
  EXPECT_EQ(d.situacao(), desconto::SITUACAO_ATIVO);
  EXPECT_EQ(json::parse(dv::schematest::PrintJson(d)),
            json({{"nome", "A"},
                  {"situacao", "SITUACAO_ATIVO"},
                  {"descontoPercentual", 10},
                  {"canais", {"CANAL_VENDA_LOJA_FISICA"}}}));

  // Absent and false are different wishes of the caller.
  desconto::Criterio sem, falso;
  // Storing false still marks the field as present, since it tracks presence; a plain bool would
  // look untouched.
  falso.set_primeira_compra(false);
  EXPECT_FALSE(sem.has_primeira_compra());
  EXPECT_TRUE(falso.has_primeira_compra());
  // The difference has to survive the binary form too: the untouched message serializes to no
  // bytes, the other one carries the field with its false value.
  EXPECT_NE(sem.SerializeAsString(), falso.SerializeAsString());
  EXPECT_EQ(dv::schematest::PrintJson(sem), "{}");
  EXPECT_EQ(dv::schematest::PrintJson(falso), R"({"primeiraCompra":false})");
}

}  // namespace
