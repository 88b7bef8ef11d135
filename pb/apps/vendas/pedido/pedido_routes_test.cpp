// The sales-document service on the gateway: its route table as registered,
// and how each form of route builds the request (path, body, query, headers),
// over a stub that records what the operation received.
#include "pb/apps/vendas/pedido/testdata/pedido_routes.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "api/gateway.h"
#include "api/http.h"
#include "api/method_table.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "google/protobuf/util/json_util.h"
#include "grpc/plugins/service/crud_app.h"
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::pedido {
namespace {

using nlohmann::json;

// The service's routes in registration order, kept by hand.
using Row = pedido::testing::RouteRow;
const std::vector<Row>& kRoutes = pedido::testing::PedidoRoutes();

// What an operation received.
struct Call {
  std::string op;
  // The request in protobuf's JSON form, which leaves out fields at their default, so an expected
  // value lists just what the route set and an empty request equals json::object().
  json request;
  Metadata incoming;
  bool has_deadline = false;
};

// Keeps the latest call for the test to pick up after Serve returns. The lock covers a stub that
// runs on a thread other than the test's.
class Recorder {
 public:
  void Record(Call c) {
    std::lock_guard l(mu_);
    last_ = std::move(c);
  }
  std::optional<Call> Take() {
    std::lock_guard l(mu_);
    // Exchanging with nullopt empties the slot, where a plain move would leave the optional
    // engaged. Without that, a refused request would still show the call of the case before it.
    return std::exchange(last_, std::nullopt);
  }

 private:
  std::mutex mu_;
  std::optional<Call> last_;
};

struct Answer {
  int status = 0;
  json body;
};

// Runs one request through the mux with no socket: it fills the request by hand, lets the
// recording writer catch the answer, and returns the status and the parsed body.
Answer Serve(const api::Mux& mux, const std::string& method, const std::string& target,
             const std::string& body = "",
             std::vector<std::pair<std::string, std::string>> headers = {}) {
  api::HttpRequest r;
  r.method = method;
  r.SetTarget(target);
  r.body = body;
  r.headers = std::move(headers);
  // Host goes in after the caller's headers, so a test that gives none still has one.
  // HeadersBecomeCallMetadata relies on it for x-forwarded-host.
  r.headers.emplace_back("Host", "localhost:8081");
  r.remote_address = "127.0.0.1";
  api::RecordingResponseWriter w;
  mux.ServeHTTP(w, r);
  // With exceptions turned off, a body that is not JSON becomes a discarded value instead of
  // throwing, so the status can still be checked.
  return {w.status(), json::parse(w.body(), nullptr, false)};
}

// The terminal's registration (CRUD server, default answers, routes) binds
// exactly the service's routes, in the schema's order.
TEST(PedidoRoutes, TheServedTableIsTheServicesTable) {
  auto db = db::Sqlite::Open(":memory:");
  ASSERT_TRUE(db.ok());
  auto server = NewPedidoServer(
      dao::sqlitejson::NewSQLDataBase(*db, kColecaoPedido, ::pedido::Pedido::default_instance()));
  ASSERT_TRUE(server.ok()) << server.status();
  api::MethodTable table;
  api::Mux mux;
  ASSERT_TRUE(crud::RegisterService(server->shared(), table, mux).ok());
  std::vector<Row> served;
  for (const auto& r : mux.Routes()) {
    const std::string prefix = "/pedido.PedidoService/";
    // rfind from position 0 can match only at the start, so this is a starts-with test. It must
    // hold before substr cuts the prefix off: "/pedido.PedidoService/Get" becomes "Get".
    ASSERT_EQ(r.rpc.rfind(prefix, 0), 0u) << r.rpc;
    served.push_back({r.method, r.pattern, r.rpc.substr(prefix.size())});
  }
  ASSERT_EQ(served.size(), kRoutes.size());
  for (size_t i = 0; i < kRoutes.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(served[i].method, kRoutes[i].method);
    EXPECT_EQ(served[i].pattern, kRoutes[i].pattern);
    EXPECT_EQ(served[i].op, kRoutes[i].op);
  }
  // All 71 operations answer: five from the CRUD server, the rest by default.
  EXPECT_EQ(table.MethodsOf("pedido.PedidoService").size(), 71u);
  ::pedido::SalesAttributionRequest req;
  // SalesAttribution has no HTTP route, so it is invoked through the table by its full name.
  auto r = table.Invoke(Context(), "/pedido.PedidoService/SalesAttribution", req);
  EXPECT_EQ(r.status().code(), absl::StatusCode::kUnimplemented);
  EXPECT_EQ(r.status().message(), "method SalesAttribution not implemented");
}

// Puts one recording stub behind each method of the service, so a request passes through the mux
// and its decoding and stops at rec_. The stubs hold this, so table_ must not be called once the
// fixture is gone.
class PedidoDecoding : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* svc = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(
        "pedido.PedidoService");
    ASSERT_NE(svc, nullptr);
    for (int i = 0; i < svc->method_count(); ++i) {
      const auto* m = svc->method(i);
      std::string op = m->name();
      // The handler copies op because the local ends with its loop pass, while the handler lives
      // on in table_.
      ASSERT_TRUE(
          table_
              .Register(api::FullMethodName(m),
                        [this, op](Context& ctx,
                                   const api::Message& req) -> absl::StatusOr<api::MessagePtr> {
                          std::string text;
                          EXPECT_TRUE(google::protobuf::util::MessageToJsonString(req, &text).ok());
                          rec_.Record(
                              {op, json::parse(text), ctx.incoming(), ctx.deadline().has_value()});
                          // The stub answers with a null message and an OK status; the cases still
                          // expect 200 from the mux for it.
                          return api::MessagePtr();
                        })
              .ok());
    }
    ASSERT_TRUE(mux_.RegisterService(table_, "pedido.PedidoService").ok());
  }

  api::MethodTable table_;
  api::Mux mux_;
  Recorder rec_;
};

// A case is one request plus either the operation and request it must reach, or an empty op and a
// piece of the error text. For example, DELETE /api/pedidos/abc?hard=true&id=zzz must reach Delete
// with id "abc" from the path and hard true from the query; the query's id is dropped.
TEST_F(PedidoDecoding, EachFormBuildsItsRequest) {
  struct Case {
    std::string method, target, body;
    std::string op;  // empty: refused before any operation
    json request;    // or the error message
    std::vector<std::pair<std::string, std::string>> headers = {};
  } cases[] = {
      // Path beats body.
      {"PUT",
       "/api/pedidos/abc",
       R"({"id":"xyz","pedido":{"obs":"a"}})",
       "Update",
       {{"id", "abc"}, {"pedido", {{"obs", "a"}}}}},
      {"POST",
       "/api/pedidos/P1/produtos",
       R"({"parentId":"P2","productId":"L9"})",
       "AddProduct",
       {{"parentId", "P1"}, {"productId", "L9"}}},
      {"POST",
       "/api/public/pedidos/o1/d1/confirm-receipt",
       R"({"orgId":"o2","id":"d2","confirmerName":"Ana"})",
       "ConfirmPublicOrderReceipt",
       {{"orgId", "o1"}, {"id", "d1"}, {"confirmerName", "Ana"}}},
      // Output-only fields of write requests never come from outside.
      {"POST",
       "/api/pedidos/P1/produtos",
       R"({"product":{"id":"l1","recompraEm":"2030-01-01T00:00:00Z"}})",
       "AddProduct",
       {{"parentId", "P1"}, {"product", {{"id", "l1"}}}}},
      // Filters from outside are checked before the operation.
      {"POST", "/api/pedidos/export", R"({"filter":{"where":["1=1"]}})", "",
       "filtro com where não é aceito"},
      // An empty body is an empty request (plus the path).
      {"POST", "/api/pedidos", "", "Create", json::object()},
      {"POST", "/api/pedidos/payments", "", "AddPayment", json::object()},
      {"POST", "/api/pedidos/x/effectuate-payments", "", "EffectuatePayments", {{"parentId", "x"}}},
      // DELETE reads only what the path does not bind, from the query.
      {"DELETE",
       "/api/pedidos/abc?hard=true&id=zzz",
       "",
       "Delete",
       {{"id", "abc"}, {"hard", true}}},
      {"DELETE",
       "/api/pedidos/p1/servicos/s1?quantity=2.5&serviceId=s2",
       R"({"quantity":9})",
       "DeleteService",
       {{"parentId", "p1"}, {"serviceId", "s1"}, {"quantity", 2.5}}},
      {"DELETE",
       "/api/pedidos/p1/produtos/l1?productId=l2",
       "",
       "DeleteProduct",
       {{"parentId", "p1"}, {"productId", "l1"}}},
      {"DELETE", "/api/pedidos/p1/servicos/s1?quantity=1&quantity=2", "", "", "too many values"},
      {"DELETE", "/api/pedidos/p1/servicos/s1?quantity=muito", "", "", "quantity"},
      // Path routes read no query.
      {"GET", "/api/pedidos/abc?id=zzz", "", "Get", {{"id", "abc"}}},
      {"GET", "/api/vendas/dashboard/garantia?x=1", "nem json", "WarrantyDashboard",
       json::object()},
      // Query routes.
      {"GET",
       "/api/pedidos/quick-produtos?dias=30&limit=10",
       "",
       "GetQuickProdutos",
       {{"dias", 30}, {"limit", 10}}},
      {"GET", "/api/pedidos/quick-produtos", "", "GetQuickProdutos", json::object()},
      {"GET", "/api/pedidos/quick-produtos?dias=abc", "", "", "dias"},
      {"GET", "/api/pedidos/quick-produtos?dias=1&dias=2", "", "", "too many values"},
      {"GET",
       "/api/vendas/dashboard?mes=2024-13&documento=ped",
       "",
       "Dashboard",
       {{"mes", "2024-13"}, {"documento", "ped"}}},
      // Enums by name or declared number.
      {"GET",
       "/api/pedidos/x/dfe/danfe/nfce?format=DANFE_FORMAT_PDF&tipo=nfe",
       "",
       "DfeDanfe",
       {{"id", "x"}, {"tipo", "nfce"}, {"format", "DANFE_FORMAT_PDF"}}},
      {"GET",
       "/api/pedidos/x/dfe/danfe/nfce?format=3",
       "",
       "DfeDanfe",
       {{"id", "x"}, {"tipo", "nfce"}, {"format", "DANFE_FORMAT_HTML"}}},
      {"GET", "/api/pedidos/x/dfe/danfe/nfce?format=7", "", "", "format"},
      // Bodies that do not decode.
      {"POST", "/api/pedidos/recompras/adiar", R"({"days":"muitos"})", "", "days"},
      // Headers are read before anything is decoded.
      {"POST",
       "/api/pedidos",
       "{nem json",
       "",
       "invalid grpc-timeout: abc",
       {{"Grpc-Timeout", "abc"}}},
      {"POST",
       "/api/pedidos",
       "",
       "",
       "invalid grpc-timeout: 123456789S",
       {{"Grpc-Timeout", "123456789S"}}},
      {"POST",
       "/api/pedidos",
       "",
       "",
       "invalid binary header Grpc-Metadata-Chave-Bin: illegal base64 data at input byte 2",
       {{"grpc-metadata-chave-bin", "ab!d"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    Answer a = Serve(mux_, c.method, c.target, c.body, c.headers);
    // Taken before the branch, so a call that ran by mistake is reported in its own case and does
    // not leak into the next.
    auto call = rec_.Take();
    if (c.op.empty()) {
      EXPECT_EQ(a.status, 400);
      // 3 is gRPC's INVALID_ARGUMENT, which goes out as HTTP 400.
      EXPECT_EQ(a.body["code"], 3);
      // For a refused case request holds a string, and finding it anywhere in the message is
      // enough: "dias" passes as long as the text mentions that field.
      EXPECT_NE(a.body["message"].get<std::string>().find(c.request.get<std::string>()),
                std::string::npos)
          << a.body;
      EXPECT_FALSE(call.has_value()) << "the operation ran";
      continue;
    }
    EXPECT_EQ(a.status, 200) << a.body;
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->op, c.op);
    // Whole-object equality also catches extras: a value that slipped in from an ignored query or
    // body fails just as a missing one does.
    EXPECT_EQ(call->request, c.request);
  }
  // A known path with a method it does not bind is 405; a path that matches no pattern is 404.
  EXPECT_EQ(Serve(mux_, "PATCH", "/api/pedidos/abc").status, 405);
  EXPECT_EQ(Serve(mux_, "GET", "/api/pedidos/abc/nada").status, 404);
}

TEST_F(PedidoDecoding, HeadersBecomeCallMetadata) {
  Answer a = Serve(mux_, "GET", "/api/pedidos/abc", "",
                   {{"Authorization", "Bearer sessao"},
                    {"X-Forwarded-For", "10.0.0.9"},
                    {"Grpc-Timeout", "5S"},
                    {"Grpc-Metadata-Chave-Bin", "b2zDoQ"},
                    {"Grpc-Metadata-Nome", "ol\xc3\xa1"},
                    {"org", "org1"}});
  ASSERT_EQ(a.status, 200) << a.body;
  auto call = rec_.Take();
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->incoming.Get("authorization"), std::vector<std::string>{"Bearer sessao"});
  // The peer address set by Serve is appended to the list the caller sent, not put in its place.
  EXPECT_EQ(call->incoming.Get("x-forwarded-for"), std::vector<std::string>{"10.0.0.9, 127.0.0.1"});
  EXPECT_EQ(call->incoming.Get("x-forwarded-host"), std::vector<std::string>{"localhost:8081"});
  // Six Base64 characters carry 36 bits, which give the four bytes expected here with four bits
  // left over.
  EXPECT_EQ(call->incoming.Get("chave-bin"), std::vector<std::string>{"ol\xc3\xa1"})
      << "Base64 without padding";
  EXPECT_FALSE(call->incoming.Has("nome")) << "a value outside printable ASCII is skipped";
  EXPECT_FALSE(call->incoming.Has("org")) << "no caller names the organisation";
  EXPECT_TRUE(call->has_deadline);

  // AnnotateIncoming is called directly here, since Serve would fill in a peer address. It also
  // shows that a forwarded host sent by the caller wins over Host.
  api::HttpRequest r;
  r.headers = {{"X-Forwarded-Host", "caixa.loja"}, {"Host", "localhost"}};
  auto ctx = api::AnnotateIncoming(r, "/pedido.PedidoService/Get", "/api/pedidos/{id}");
  ASSERT_TRUE(ctx.ok());
  EXPECT_EQ(ctx->incoming().First("x-forwarded-host"), "caixa.loja");
  EXPECT_FALSE(ctx->incoming().Has("x-forwarded-for")) << "no peer address";
  EXPECT_EQ(*ctx->Value<std::string>(api::kPatternKey), "/api/pedidos/{id}");
  EXPECT_EQ(*ctx->Value<std::string>(api::kMethodKey), "/pedido.PedidoService/Get");
}

// The unit letter is case-sensitive: "5S" is five seconds, while "5s" is refused below.
TEST(GrpcTimeout, Notation) {
  EXPECT_EQ(*api::ParseGrpcTimeout("5S"), absl::Seconds(5));
  EXPECT_EQ(*api::ParseGrpcTimeout("250m"), absl::Milliseconds(250));
  EXPECT_EQ(*api::ParseGrpcTimeout("2H"), absl::Hours(2));
  EXPECT_EQ(*api::ParseGrpcTimeout("7n"), absl::Nanoseconds(7));
  // Refused in turn: empty text, no digits, no unit, a lower-case s, a sign, nine digits where
  // gRPC allows eight, and a space before the unit.
  for (const char* bad : {"", "S", "5", "5s", "-5S", "123456789S", "5 S"}) {
    EXPECT_FALSE(api::ParseGrpcTimeout(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace dv::pedido
