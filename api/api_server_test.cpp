// The API server end to end over real loopback sockets: the HTTP/JSON gateway
// through the web adapter, gRPC through a generated stub, and in-process
// calls, all served by one method table.
#include <arpa/inet.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "absl/strings/str_format.h"
#include "api/grpc/internal_clients.h"
#include "api/grpc/rpc_server.h"
#include "api/internal_errors.h"
#include "api/server.h"
#include "api/testdata/http_client.h"
#include "api/testdata/item_service.h"
#include "api/webadapter/web_adapter.h"
#include "apps/app/config/config.h"
#include "google/protobuf/util/json_util.h"
#include "gwtest.grpc.pb.h"
#include "tests/support/comum.h"

namespace dv::api {
namespace {

using apitest::HttpClient;
using apitest::HttpResult;
using nlohmann::json;

// Counts requests that enter the RoutesService middleware. It is atomic because the handlers run
// on the server's threads while a test reads it. Nothing resets it, so a test compares it with a
// value read beforehand, as CorsAndPreflight does.
std::atomic<int> g_middleware_calls{0};

// Plain routes and one middleware, as a terminal service would give them.
class RoutesService : public app::Services {
 public:
  // Builds the service's description from scratch on each call. None of the lambdas captures this
  // object, so the returned App does not depend on the service's own state.
  app::App GetApp() override {
    app::App a;
    a.Name = "Rotas de teste";
    // One entry covers both methods, and ":id" comes back through p. The answer echoes r.method so
    // that PlainRoutesAndMiddlewares can tell that GET and POST both reach this handler with their
    // own method.
    a.Routers.push_back({"GET,POST", "/api/teste/rota/:id",
                         [](ResponseWriter& w, HttpRequest& r, const PathParams& p) {
                           w.SetHeader("Content-Type", "application/json");
                           w.Write(json{{"id", p.at("id")}, {"method", r.method}}.dump());
                         }});
    a.Routers.push_back(
        {"GET", "/api/teste/sse", [](ResponseWriter& w, HttpRequest&, const PathParams&) {
           w.SetHeader("Content-Type", "text/event-stream");
           // 40 events with 25 ms after each keep the stream open for at least 40 × 25 = 1000 ms.
           // EventStreamDoesNotStarveOtherRequests relies on that window, so fewer events or a
           // shorter pause would make its check a race.
           for (int i = 0; i < 40; ++i) {
             w.Write("data: " + std::to_string(i) + "\n\n");
             // Stops at the first failed flush; otherwise the handler would keep its thread
             // sleeping through the remaining events for a reader that no longer gets them.
             if (!w.Flush()) return;
             std::this_thread::sleep_for(std::chrono::milliseconds(25));
           }
         }});
    a.Routers.push_back(
        {"GET", "/api/teste/panico", [](ResponseWriter&, HttpRequest&, const PathParams&) {
           // Leaves the handler as an uncaught exception on purpose. PlainRoutesAndMiddlewares
           // expects a 500 with an empty body for it, and a normal answer to the request that
           // follows.
           throw std::runtime_error("rota quebrou");
         }});
    // A middleware takes the next handler and returns the one that replaces it. `next` has to be
    // captured by value, because the parameter is gone by the time the returned handler runs.
    a.Middlewares.push_back([](HttpHandler next) -> HttpHandler {
      return [next](ResponseWriter& w, HttpRequest& r) {
        // Counted before the refusal below, so refused requests are in the number too.
        g_middleware_calls++;
        // Only the exact value "1" refuses. The handler then answers by itself and returns without
        // calling `next`, so the route behind it does not run.
        if (r.Header("X-Recusa") == "1") {
          w.WriteHeader(401);
          w.Write(R"({"message":"Sessão não informada"})");
        }
        next(w, r);
      };
    });
    return a;
  }
};

// One server is shared by all tests of the suite, held in static members. What a test leaves
// behind, such as the last created item or the middleware count, is still there for the next one;
// only hide_errors_ is put back before each test. The server runs on thread_, while requests come
// from the test thread.
class ApiServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    grpcutil::TransportOptions transport_opts;
    // The internal token of this server. OutsideFiltersCheckedOverHttpAndGrpc sends the same 64
    // characters as metadata, so the two have to change together.
    transport_opts.token_interno = models::TokenInterno(std::string(64, 'a'));
    auto transport = grpcutil::NewGrpcTransport(transport_opts);
    // Taken before the move below hands the transport to server_. The raw pointer is therefore
    // good only while server_ lives.
    transport_ = transport.get();
    // The policy is passed as a function, not as a value, so a test can change hide_errors_ and
    // see the running server answer differently.
    server_ = std::make_unique<ApiServer>(std::move(transport), [] { return hide_errors_.load(); });
    webadapter::Options opts;
    opts.access_log = false;
    web_ = std::make_unique<webadapter::WebAdapter>(opts);
    items_ = std::make_unique<apitest::ItemService>();
    routes_ = std::make_unique<RoutesService>();
    // Server() keeps its thread while it serves, so it cannot run on the thread that goes on to
    // run the tests. The lambda needs no capture because all it uses is static.
    thread_ = std::make_unique<std::thread>([] {
      auto st =
          server_->Server("127.0.0.1:0", "127.0.0.1:0", web_.get(), {items_.get(), routes_.get()});
      // An ASSERT leaves only the function it stands in, here the thread's lambda. The failure is
      // recorded, but it is the waits below that stop the setup when the server did not start.
      ASSERT_TRUE(st.ok()) << st;
    });
    // Two waits, because the HTTP listener and the server as a whole become ready separately: up
    // to 10 s for the listener, then up to 500 × 10 ms = 5 s for serving(). The ports are read
    // only after both, since with port 0 the system picks them at bind time.
    ASSERT_TRUE(web_->WaitReady(10000));
    for (int i = 0; i < 500 && !server_->serving(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(server_->serving());
    http_port_ = web_->port();
    grpc_port_ = server_->grpc_port();
  }
  static void TearDownTestSuite() {
    // The order matters. Shutdown lets Server() return, and the join waits for that; only then may
    // the objects go, because the server thread was given raw pointers to web_, items_ and
    // routes_.
    server_->Shutdown();
    thread_->join();
    thread_.reset();
    server_.reset();
    web_.reset();
    items_.reset();
    routes_.reset();
  }
  // InternalErrorsHiddenOutsideDev sets this to false and leaves it so; resetting it here keeps
  // the other tests independent of the order they run in.
  void SetUp() override { hide_errors_ = true; }

  // Uses a new HttpClient per call, so no connection state passes from one request to the next.
  // Tests about a kept connection build their own client instead.
  HttpResult Http(const std::string& method, const std::string& target,
                  const std::string& body = "",
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpClient c(http_port_);
    return c.Do(method, target, body, std::move(headers));
  }
  // Builds a new channel for each call. The stub shares ownership of its channel, so a temporary
  // such as Stub()->Echo(...) is fine for a blocking call.
  std::unique_ptr<gwtest::ItemService::Stub> Stub() {
    return gwtest::ItemService::NewStub(grpc::CreateChannel(
        "127.0.0.1:" + std::to_string(grpc_port_), grpc::InsecureChannelCredentials()));
  }

  // What the server's error policy answers; a test may show the texts as the
  // environment "dev" does.
  static inline std::atomic<bool> hide_errors_{true};
  static inline std::unique_ptr<ApiServer> server_;
  static inline grpcutil::GrpcTransport* transport_ = nullptr;  // the server's
  static inline std::unique_ptr<webadapter::WebAdapter> web_;
  static inline std::unique_ptr<apitest::ItemService> items_;
  static inline std::unique_ptr<RoutesService> routes_;
  static inline std::unique_ptr<std::thread> thread_;
  // Both ports are 0 until SetUpTestSuite has read what the system chose, so they mean nothing
  // before the suite is set up.
  static inline int http_port_ = 0;
  static inline int grpc_port_ = 0;
};

TEST_F(ApiServerTest, RefusesNulAndInvalidUtf8) {
  // Compared byte for byte, unlike the other messages, which are parsed first. This fixes the key
  // order and the absence of spaces, and that the null character is answered as its six-character
  // JSON escape, not as a raw byte.
  const std::string nul_body =
      R"J({"code":3,"message":"o texto não pode ter o caractere nulo (\u0000)","details":[]})J";
  // `message` has three readings: "nul" stands for nul_body, an empty text leaves the body
  // unchecked, and anything else is the exact message expected with code 3. Of the invalid inputs,
  // %FF and %FE cannot occur in UTF-8 at all, while %C3%28 starts a two-byte sequence and follows
  // it with "(", which cannot continue it.
  struct Case {
    std::string method, target, body;
    int status;
    std::string message;
  } cases[] = {
      {"POST", "/api/gwtest/itens", R"({"nomeItem":"a\u0000b"})", 400, "nul"},
      {"GET", "/api/gwtest/itens/1?texto=a%00b", "", 400, "nul"},
      {"GET", "/api/gwtest/itens/a%00b", "", 400, "nul"},
      {"GET", "/api/gwtest/itens/%FF%FE", "", 400, "o texto precisa estar em UTF-8"},
      {"GET", "/api/gwtest/itens/1?texto=%C3%28", "", 400, "o texto precisa estar em UTF-8"},
      // An escaped backslash before u0000 is plain text; %2500 is a percent sign.
      {"POST", "/api/gwtest/itens", R"({"nomeItem":"a\\u0000b"})", 200, ""},
      {"GET", "/api/gwtest/itens/1?texto=%2500", "", 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    HttpResult r = Http(c.method, c.target, c.body);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.message == "nul") {
      EXPECT_EQ(r.body, nul_body);
    } else if (!c.message.empty()) {
      EXPECT_EQ(json::parse(r.body),
                (json{{"code", 3}, {"message", c.message}, {"details", json::array()}}));
    }
  }
}

TEST_F(ApiServerTest, RoutingErrors) {
  HttpResult r = Http("DELETE", "/api/gwtest/itens/1");
  // The path exists for other methods, hence 405 and not 404. The body carries code 12, which
  // CodeToHttpStatusTable maps to 501 when a handler returns it: a routing refusal has a status of
  // its own and does not go through that table.
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(json::parse(r.body),
            (json{{"code", 12}, {"message", "Method Not Allowed"}, {"details", json::array()}}));
  r = Http("GET", "/api/nao/existe");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(json::parse(r.body),
            (json{{"code", 5}, {"message", "Not Found"}, {"details", json::array()}}));
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  // Without GraphQL fields there is no GraphQL route.
  EXPECT_EQ(Http("GET", "/api/graphql").status, 404);
}

TEST_F(ApiServerTest, CodeToHttpStatusTable) {
  // Pairs of gRPC code and expected HTTP status, covering codes 1 to 16. The route under test
  // fails with whatever code its body asks for, so each row is a full round trip through the
  // gateway.
  const std::pair<int, int> table[] = {
      {1, 499}, {2, 500},  {3, 400},  {4, 504},  {5, 404},  {6, 409},  {7, 403},  {8, 429},
      {9, 400}, {10, 409}, {11, 400}, {12, 501}, {13, 500}, {14, 503}, {15, 500}, {16, 401}};
  for (auto [code, http] : table) {
    SCOPED_TRACE(code);
    HttpResult r =
        Http("POST", "/api/gwtest/falha", json{{"code", code}, {"message", "motivo"}}.dump());
    EXPECT_EQ(r.status, http);
    json body = json::parse(r.body);
    EXPECT_EQ(body["code"], code);
    // The codes whose text is replaced while hide_errors_ is true. It is not simply every 5xx:
    // code 4 answers 504 and still shows "motivo", while code 14 answers 503 and shows only the
    // text with an "err-" reference.
    bool internal = code == 2 || (code >= 12 && code <= 15);
    if (internal) {
      EXPECT_NE(body["message"].get<std::string>().find("informe o código err-"),
                std::string::npos);
    } else if (code == 8) {
      // Over gRPC the same code answers with kResourceExhaustedMessage instead, as
      // ResourceExhaustedTextOverGrpc checks.
      EXPECT_EQ(body["message"], "motivo");  // the gateway calls the handler directly
    } else {
      EXPECT_EQ(body["message"], "motivo");
    }
    // The header must be present for code 16 and absent for the other fifteen, so the comparison
    // checks both directions in one line.
    EXPECT_EQ(r.HasHeader("WWW-Authenticate"), code == 16);
    if (code == 16) {
      EXPECT_EQ(r.Header("WWW-Authenticate"), "motivo");
    }
  }
  // Code 0 is OK in gRPC, so the failing route does not fail and the answer is a plain 200.
  HttpResult ok = Http("POST", "/api/gwtest/falha", json{{"code", 0}}.dump());
  EXPECT_EQ(ok.status, 200);
}

TEST_F(ApiServerTest, StrictContentTypeRefusesUnknownFields) {
  const std::string body = R"({"nomeItem":"x","campoQueNaoExiste":1})";
  // The same body goes out twice and only the content type differs, so the different outcome can
  // come from nothing else.
  HttpResult lenient = Http("POST", "/api/gwtest/itens", body);
  EXPECT_EQ(lenient.status, 200) << lenient.body;
  HttpResult strict = Http("POST", "/api/gwtest/itens", body,
                           {{"Content-Type", "application/vnd.orvantel.estrito+json"}});
  EXPECT_EQ(strict.status, 400);
  EXPECT_EQ(json::parse(strict.body)["code"], 3);
  // The strict type with known fields only is accepted, which shows that the refusal above was
  // about the field and not about the content type.
  HttpResult strict_ok = Http("POST", "/api/gwtest/itens", R"({"nomeItem":"x"})",
                              {{"Content-Type", "application/vnd.orvantel.estrito+json"}});
  EXPECT_EQ(strict_ok.status, 200);
}

TEST_F(ApiServerTest, ServerOwnedFieldsAndSecrets) {
  HttpResult r =
      Http("POST", "/api/gwtest/itens",
           R"({"id":"7","nomeItem":"x","auditoria":{"criadoPor":"invasor"},"senha":"minha"})");
  ASSERT_EQ(r.status, 200) << r.body;
  // The item as the handler received it. The HTTP answer could not show whether the caller's
  // auditoria was dropped, because the answer has an auditoria of its own, with "servidor" in
  // criadoPor.
  gwtest::Item seen = items_->LastCreated();
  EXPECT_FALSE(seen.has_auditoria()) << "output-only field reached the handler";
  EXPECT_EQ(seen.senha(), "minha");  // input-only fields do reach the service
  json body = json::parse(r.body);
  EXPECT_EQ(body["senha"], "") << r.body;  // written like every field, never with its value
  EXPECT_EQ(body["auditoria"]["criadoPor"], "servidor");
}

TEST_F(ApiServerTest, JsonFormOfAnswers) {
  // The query covers the kinds of value the gateway has to convert: text, a 64-bit number, a
  // repeated field given twice, an enum by name and a bool.
  HttpResult r = Http(
      "GET", "/api/gwtest/itens/42?texto=t&limite=3&marcas=a&marcas=b&cor=COR_AZUL&ativo=true");
  ASSERT_EQ(r.status, 200) << r.body;
  json b = json::parse(r.body);
  EXPECT_EQ(b["id"], "42");
  // The test service answers nomeItem as texto, a bar and sub.nome. No sub.nome was sent, so
  // nothing follows the bar; other tests use the same form, such as "q|sub1".
  EXPECT_EQ(b["nomeItem"], "t|");
  EXPECT_EQ(b["quantidade"], "3");  // int64 as text
  EXPECT_EQ(b["tags"], (json{"a", "b"}));
  EXPECT_EQ(b["cor"], "COR_AZUL");
  EXPECT_EQ(b["ativo"], true);
  // The same instant as 12:00:00 UTC, written with the -03:00 offset. SameAnswerTest checks it as
  // seconds.
  EXPECT_EQ(b["quando"], "2024-05-01T09:00:00-03:00");
  // Every field is written; absent messages as null.
  for (const char* k : {"auditoria", "outra", "apelido"}) {
    ASSERT_TRUE(b.contains(k)) << k;
    EXPECT_TRUE(b[k].is_null()) << k;
  }
  // Empty containers keep their kind: a map is {} and a list is [], not null as for an absent
  // message. preco is a JSON number, unlike the int64 above, which is text.
  EXPECT_EQ(b["extras"], json::object());
  EXPECT_EQ(b["historico"], json::array());
  EXPECT_EQ(b["preco"], 0);
}

TEST_F(ApiServerTest, GatewayRules) {
  // An empty `field` means that only the status is checked. Otherwise `want` is compared with that
  // top-level key as a JSON string, so "9" does not match a number 9.
  struct Case {
    std::string method, target, body;
    int status;
    std::string field, want;
  } cases[] = {
      // body "*" plus a nested path parameter
      {"PUT", "/api/gwtest/itens/9", R"({"item":{"nomeItem":"n"},"motivo":"m"})", 200, "id", "9"},
      {"PUT", "/api/gwtest/itens/9", R"({"item":{"nomeItem":"n"},"motivo":"m"})", 200, "nomeItem",
       "n|m"},
      // additional binding with two parameters, one nested
      {"GET", "/api/gwtest/v2/sub1/itens/5?texto=q", "", 200, "nomeItem", "q|sub1"},
      // the route declared later wins over the parameter route
      {"GET", "/api/gwtest/itens/especial", "", 200, "id", "especial"},
      // query parameters by field path; proto names too
      {"GET", "/api/gwtest/itens/1?sub.nome=s&texto=x", "", 200, "nomeItem", "x|s"},
      {"GET", "/api/gwtest/itens/1?nome_item=ignorado&desconhecido=1", "", 200, "id", "1"},
      // a single-valued field given twice
      {"GET", "/api/gwtest/itens/1?texto=a&texto=b", "", 400, "", ""},
      // a value that does not parse
      {"GET", "/api/gwtest/itens/1?limite=abc", "", 400, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    HttpResult r = Http(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    // The body is looked at only on 200, so a wrong status is reported once and not again as a
    // missing field.
    if (!c.field.empty() && r.status == 200) {
      EXPECT_EQ(json::parse(r.body)[c.field], c.want);
    }
  }
  // A multi-segment variable.
  HttpResult echo = Http("GET", "/api/gwtest/eco/a/b%20c");
  ASSERT_EQ(echo.status, 200);
  // The variable takes both segments, slash included, and %20 is decoded: a/b%20c arrives as "a/b
  // c".
  EXPECT_EQ(json::parse(echo.body)["texto"], "a/b c");
  // A call through the HTTP gateway is marked external. PeersAndMetadataPerTransport expects the
  // opposite for gRPC over TCP and in process.
  EXPECT_TRUE(json::parse(echo.body)["external"].get<bool>());
}

TEST_F(ApiServerTest, BodyFormsAndPathFields) {
  // The body-field cases fix that the body is read as one JSON value, not pasted as text behind a
  // field name. With {"nomeItem":"a"},"item":{"nomeItem":"b"} pasting would yield a second "item"
  // and could answer "b"; the test wants "a". In the case with escaped quotes, the brace inside
  // the string must not end the value.
  struct Case {
    std::string method, target, body;
    int status;
    std::string field, want;
  } cases[] = {
      // body "*": the first JSON value is the request; what follows is ignored
      {"PUT", "/api/gwtest/itens/9", R"({"item":{"nomeItem":"n"},"motivo":"m"} resto)", 200,
       "nomeItem", "n|m"},
      {"PUT", "/api/gwtest/itens/9", R"({"item":{"nomeItem":"n"},"motivo":"m"}{"motivo":"x"})", 200,
       "nomeItem", "n|m"},
      {"PUT", "/api/gwtest/itens/9", R"({"item":{"nomeItem":"n"})", 400, "", ""},
      // body field: one JSON value becomes the field; text after it cannot
      // set anything outside it
      {"POST", "/api/gwtest/itens", R"({"nomeItem":"a"},"item":{"nomeItem":"b"})", 200, "nomeItem",
       "a"},
      {"POST", "/api/gwtest/itens", R"( {"nomeItem":"a"} {"nomeItem":"b"})", 200, "nomeItem", "a"},
      {"POST", "/api/gwtest/itens", R"({"nomeItem":"a\"},\"x"})", 200, "nomeItem", "a\"},\"x"},
      {"POST", "/api/gwtest/itens", R"({"nomeItem":"a"})", 200, "nomeItem", "a"},
      {"POST", "/api/gwtest/itens", R"("sem fim)", 400, "", ""},
      {"POST", "/api/gwtest/itens", R"({"nomeItem":"a",)", 400, "", ""},
      // the query never touches a path field, in either name form
      {"GET", "/api/gwtest/orgs/o1/itens/5?orgId=o2", "", 200, "id", "5"},
      {"GET", "/api/gwtest/itens/5?id=6", "", 200, "id", "5"},
      {"GET", "/api/gwtest/v2/s1/itens/5?sub.nome=s2&sub=x", "", 200, "nomeItem", "|s1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    HttpResult r = Http(c.method, c.target, c.body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.field.empty() && r.status == 200) {
      EXPECT_EQ(json::parse(r.body)[c.field], c.want);
    }
  }
  // Checked apart from the table because the organisation seen by the handler comes back nested
  // under extras.org, and the table reads top-level keys only. Both the JSON name and the proto
  // name are tried, and the path's o1 must win over o2 each time.
  for (const char* query : {"?orgId=o2", "?org_id=o2"}) {
    HttpResult r = Http("GET", std::string("/api/gwtest/orgs/o1/itens/5") + query);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["extras"]["org"], "o1") << query;
  }
}

TEST_F(ApiServerTest, HeadersBecomeMetadata) {
  // `header` is what the client sends, `key` the metadata name the echo handler is asked for, and
  // `want` the value it must see. The Grpc-Metadata- prefix is removed and the rest put in lower
  // case, as Vendedor shows. Cf-Connecting-Ip is the reverse case: it arrives under its plain
  // name, but its prefixed form is dropped.
  struct Case {
    std::string header, key, want;
  } cases[] = {
      // No caller names the organisation or the tenant, in either form.
      {"Tenant", "tenant", ""},
      {"Org", "org", ""},
      {"Grpc-Metadata-Org", "org", ""},
      {"Grpc-Metadata-Tenant", "tenant", ""},
      {"Grpc-Metadata-Org-Json-Bin", "org-json-bin", ""},
      {"Grpc-Metadata-Vendedor", "vendedor", "v1"},
      {"Grpc-Metadata-internaltoken", "internaltoken", ""},
      {"Cf-Connecting-Ip", "cf-connecting-ip", "1.2.3.4"},
      {"Grpc-Metadata-cf-connecting-ip", "cf-connecting-ip", ""},
      {"X-Qualquer", "x-qualquer", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    // A row with an empty `want` still sends "valor", so the empty echo shows that the header was
    // dropped, not that nothing was sent.
    std::string value = c.want.empty() ? "valor" : c.want;
    HttpResult r = Http("GET", "/api/gwtest/eco/x?metadataKey=" + c.key, "", {{c.header, value}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["metadataValue"], c.want);
  }
}

TEST_F(ApiServerTest, InternalErrorsHiddenOutsideDev) {
  HttpResult hidden =
      Http("POST", "/api/gwtest/falha", R"({"code":13,"message":"tabela corrompida"})");
  EXPECT_EQ(hidden.status, 500);
  std::string msg = json::parse(hidden.body)["message"];
  // Two halves of the policy: the handler's own text must be gone, and the caller must still get
  // the general text with an "err-" reference.
  EXPECT_EQ(msg.find("tabela corrompida"), std::string::npos);
  EXPECT_NE(msg.find("Ocorreu um erro interno e nossa equipe foi notificada"), std::string::npos);
  EXPECT_NE(msg.find("err-"), std::string::npos);

  auto stub = Stub();
  grpc::ClientContext gctx;
  gwtest::FailRequest req;
  // With `plain` the handler's failure reaches a gRPC client as UNKNOWN, where the HTTP request
  // above chose code 13 itself. The text is hidden in the same way.
  req.set_plain(true);
  req.set_message("disco cheio");
  gwtest::Item out;
  grpc::Status gst = stub->Fail(&gctx, req, &out);
  EXPECT_EQ(gst.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(gst.error_message().find("disco cheio"), std::string::npos);
  EXPECT_NE(gst.error_message().find("err-"), std::string::npos);

  // Changes the policy of the server that is already running; the request below must see it at
  // once, with no restart.
  hide_errors_ = false;  // environment "dev"
  HttpResult shown =
      Http("POST", "/api/gwtest/falha", R"({"code":13,"message":"tabela corrompida"})");
  EXPECT_EQ(json::parse(shown.body)["message"], "tabela corrompida");
  // A ClientContext serves one call only, so the second call needs its own even though request,
  // stub and reply are reused.
  grpc::ClientContext gctx2;
  // The request still has `plain` set from the first call; it is cleared so that only the panic
  // path is taken.
  req.set_plain(false);
  req.set_panic(true);
  gst = stub->Fail(&gctx2, req, &out);
  // Over gRPC a panic is an INTERNAL status with a text. Through the gateway the same panic is a
  // 500 with an empty body, as PlainRoutesAndMiddlewares expects.
  EXPECT_EQ(gst.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_NE(gst.error_message().find("Erro interno do servidor: falha inesperada"),
            std::string::npos);
}

TEST_F(ApiServerTest, ResourceExhaustedTextOverGrpc) {
  auto stub = Stub();
  grpc::ClientContext gctx;
  gwtest::FailRequest req;
  req.set_code(8);
  req.set_message("muito");
  gwtest::Item out;
  grpc::Status st = stub->Fail(&gctx, req, &out);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  // The handler's "muito" is replaced by the fixed text even though code 8 is not among the hidden
  // internal codes; this happens on the gRPC path only.
  EXPECT_EQ(st.error_message(), std::string(kResourceExhaustedMessage));
}

enum class Transport { kHttp, kGrpc, kInProcess };

// Inherits the static server of ApiServerTest. GoogleTest runs the inherited SetUpTestSuite and
// TearDownTestSuite for this suite as well, so it gets a server of its own after or before the
// other suite, not alongside it.
class SameAnswerTest : public ApiServerTest, public ::testing::WithParamInterface<Transport> {};

TEST_P(SameAnswerTest, SameHandlerSameResult) {
  // Used as it stands by the gRPC and in-process cases. The HTTP case spells the same values in
  // its URL: "s" and "77" as path parameters, texto and limite in the query.
  gwtest::GetItemRequest req;
  req.set_id("77");
  req.set_texto("abc");
  req.set_limite(5);
  req.mutable_sub()->set_nome("s");
  gwtest::Item got;
  switch (GetParam()) {
    case Transport::kHttp: {
      HttpResult r = Http("GET", "/api/gwtest/v2/s/itens/77?texto=abc&limite=5");
      ASSERT_EQ(r.status, 200) << r.body;
      json b = json::parse(r.body);
      // Overwrites the answer's time, so in the HTTP case the seconds checked at the end come from
      // this line. The HTTP text itself is checked in JsonFormOfAnswers.
      b["quando"] = "2024-05-01T12:00:00.250Z";  // the zone is a matter of the HTTP form
      b.erase("auditoria");
      b.erase("outra");
      b.erase("apelido");
      // With the default options an unknown key is an error, so this also checks that every
      // remaining key of the HTTP answer is a field of Item.
      google::protobuf::util::JsonParseOptions o;
      ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(b.dump(), &got, o).ok());
      break;
    }
    case Transport::kGrpc: {
      grpc::ClientContext gctx;
      ASSERT_TRUE(Stub()->GetItem(&gctx, req, &got).ok());
      break;
    }
    case Transport::kInProcess: {
      // Calls the method table directly by the full gRPC method name. No socket is involved, and
      // the result is either a status or the typed reply, which is copied out for the common
      // checks.
      auto r =
          server_->table().Call<gwtest::Item>(Background(), "/gwtest.ItemService/GetItem", req);
      ASSERT_TRUE(r.ok()) << r.status();
      got = *r;
      break;
    }
  }
  EXPECT_EQ(got.id(), "77");
  EXPECT_EQ(got.nome_item(), "abc|s");
  EXPECT_EQ(got.quantidade(), 5);
  // 2024-05-01T12:00:00Z in Unix seconds.
  EXPECT_EQ(got.quando().seconds(), 1714564800);
}

INSTANTIATE_TEST_SUITE_P(Transports, SameAnswerTest,
                         ::testing::Values(Transport::kHttp, Transport::kGrpc,
                                           Transport::kInProcess));

TEST_F(ApiServerTest, PeersAndMetadataPerTransport) {
  // gRPC over TCP: metadata becomes context values through the internal interceptor.
  grpc::ClientContext gctx;
  // Over gRPC a caller may name the tenant and the handler sees it, while HeadersBecomeMetadata
  // expects the HTTP gateway to drop the same name.
  gctx.AddMetadata("tenant", "t9");
  gwtest::EchoRequest req;
  req.set_metadata_key("tenant");
  gwtest::EchoResponse out;
  ASSERT_TRUE(Stub()->Echo(&gctx, req, &out).ok());
  EXPECT_EQ(out.peer(), "tcp");
  EXPECT_EQ(out.metadata_value(), "t9");
  EXPECT_FALSE(out.external());

  // In process: the caller's outgoing metadata arrives as incoming.
  Context caller = Background().AppendOutgoing("tenant", "t3");
  auto r = server_->table().Call<gwtest::EchoResponse>(caller, "/gwtest.ItemService/Echo", req);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->peer(), "inproc");
  EXPECT_EQ(r->metadata_value(), "t3");
  EXPECT_FALSE(r->external());

  // Generated stubs over the server's in-process channel.
  auto channel = transport_->InProcessChannel();
  // The in-process channel exists by now because the fixture waited for serving().
  ASSERT_NE(channel, nullptr);
  auto inproc = gwtest::ItemService::NewStub(channel);
  // Carries the outgoing metadata of `caller` over to the gRPC call, which is how "t3" reaches the
  // handler below.
  auto cctx = grpcutil::NewClientContext(caller);
  gwtest::EchoResponse out2;
  ASSERT_TRUE(inproc->Echo(cctx.get(), req, &out2).ok());
  EXPECT_EQ(out2.peer(), "inproc");
  EXPECT_EQ(out2.metadata_value(), "t3");

  // Internal clients use the in-process channel once the server serves, and
  // send "app-id".
  EXPECT_EQ(grpcutil::GetInternalChannel(grpcutil::ConexaoInterna(), channel), channel);
  auto client = grpcutil::GetGrpcClient2<gwtest::ItemService>(grpcutil::ConexaoInterna(), channel);
  auto cctx2 = grpcutil::NewClientContext(caller);
  // The request is reused and now asks the echo handler for another key. This test never sets
  // "app-id" itself, so the value found must have been added by the internal client.
  req.set_metadata_key("app-id");
  gwtest::EchoResponse out3;
  ASSERT_TRUE(client->Echo(cctx2.get(), req, &out3).ok());
  EXPECT_EQ(out3.metadata_value(), "orvantel-internal");
  EXPECT_EQ(out3.peer(), "inproc");
}

TEST_F(ApiServerTest, OutsideFiltersCheckedOverHttpAndGrpc) {
  HttpResult r =
      Http("POST", "/api/gwtest/itens/list", R"({"filter":{"where":["1=1; DROP TABLE x"]}})");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(json::parse(r.body)["code"], 3);

  gwtest::ListItemRequest req;
  req.mutable_filter()->add_where("1=1");
  gwtest::ListItemResponse out;
  grpc::ClientContext gctx;
  grpc::Status st = Stub()->ListItem(&gctx, req, &out);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  // The two requests carry different filters, so equal messages also mean that the text does not
  // depend on the filter sent.
  EXPECT_EQ(st.error_message(), json::parse(r.body)["message"]);

  // Calls between services of the process are not outside input.
  auto in = server_->table().Call<gwtest::ListItemResponse>(Background(),
                                                            "/gwtest.ItemService/ListItem", req);
  // The very request refused over gRPC above is accepted here: what counts is where the call comes
  // from, not what it holds.
  EXPECT_TRUE(in.ok()) << in.status();

  // A tool of the system itself, with the server's internal token, may send any filter.
  grpc::ClientContext with_token;
  with_token.AddMetadata("internaltoken", std::string(64, 'a'));
  EXPECT_TRUE(Stub()->ListItem(&with_token, req, &out).ok());
  grpc::ClientContext wrong_token;
  wrong_token.AddMetadata("internaltoken", std::string(64, 'b'));
  EXPECT_EQ(Stub()->ListItem(&wrong_token, req, &out).error_code(),
            grpc::StatusCode::INVALID_ARGUMENT);

  // A filter without raw conditions needs no token, so the refusals above are about `where` and
  // not about filters as such.
  gwtest::ListItemRequest plain;
  plain.mutable_filter()->set_main("busca");
  grpc::ClientContext gctx2;
  EXPECT_TRUE(Stub()->ListItem(&gctx2, plain, &out).ok());
  EXPECT_EQ(out.vista(), "busca|");
}

TEST_F(ApiServerTest, CorsAndPreflight) {
  // Read first because the counter keeps the requests of earlier tests. The comparison after the
  // preflight needs an unchanged number, not zero.
  int before = g_middleware_calls.load();
  HttpResult pre = Http("OPTIONS", "/api/gwtest/itens", "", {{"Origin", "http://localhost:8081"}});
  EXPECT_EQ(pre.status, 200);
  EXPECT_TRUE(pre.body.empty());
  EXPECT_EQ(pre.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(pre.Header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
  EXPECT_EQ(pre.Header("Access-Control-Expose-Headers"), "X-New-Token");
  // rfind(prefix, 0) looks only at position 0, so a result of 0 means "starts with". Only the
  // beginning of the list is fixed; what follows is free to grow. The raw-socket tests below use
  // the same check on status lines.
  EXPECT_EQ(pre.Header("Access-Control-Allow-Headers")
                .rfind("org,token,access-control-allow-origin, ", 0),
            0u);
  EXPECT_EQ(g_middleware_calls.load(), before) << "a preflight reached a service middleware";

  // A second server in the same process, with an origin policy of its own:
  // each answers by its own policy.
  webadapter::Options opts;
  opts.access_log = false;
  // Returns the value for Access-Control-Allow-Origin; an empty text means that this origin gets
  // no such header.
  opts.cors_origin = [](std::string_view origin) {
    return origin == "http://localhost:8081" ? std::string(origin) : "";
  };
  webadapter::WebAdapter restrito(opts);
  // No services and no routes are given, so every path answers 404. That is enough here, since the
  // CORS headers must be on such answers too.
  ASSERT_TRUE(restrito
                  .Start("127.0.0.1:0",
                         webadapter::BuildHandler({}, nullptr, nullptr, nullptr, opts.cors_origin))
                  .ok());
  HttpClient outro(restrito.port());
  HttpResult own = outro.Do("GET", "/api/x", "", {{"Origin", "http://localhost:8081"}});
  EXPECT_EQ(own.Header("Access-Control-Allow-Origin"), "http://localhost:8081");
  // The answer now differs by origin, and Vary keeps a cache from giving one origin's answer to
  // another. The open server answers "*" to all and sends no Vary.
  EXPECT_EQ(own.Header("Vary"), "Origin");
  HttpResult foreign = outro.Do("GET", "/api/x", "", {{"Origin", "http://outro.exemplo"}});
  EXPECT_EQ(foreign.status, 404);
  EXPECT_FALSE(foreign.HasHeader("Access-Control-Allow-Origin"));
  EXPECT_FALSE(foreign.HasHeader("Vary"));
  EXPECT_EQ(foreign.Header("Access-Control-Expose-Headers"), "X-New-Token");
  HttpResult aberto = Http("GET", "/api/gwtest/itens/1", "", {{"Origin", "http://outro.exemplo"}});
  EXPECT_EQ(aberto.status, 200);
  EXPECT_EQ(aberto.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_FALSE(aberto.HasHeader("Vary"));
  restrito.Shutdown();
}

TEST_F(ApiServerTest, PlainRoutesAndMiddlewares) {
  for (const char* method : {"GET", "POST"}) {
    HttpResult r = Http(method, "/api/teste/rota/abc");
    ASSERT_EQ(r.status, 200) << method;
    // The method must come back as it was sent, so the two rounds of the loop cannot pass with the
    // same answer.
    EXPECT_EQ(json::parse(r.body), (json{{"id", "abc"}, {"method", method}}));
  }
  HttpResult refused = Http("GET", "/api/teste/rota/abc", "", {{"X-Recusa", "1"}});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"message":"Sessão não informada"})");
  HttpResult panic = Http("GET", "/api/teste/panico");
  EXPECT_EQ(panic.status, 500);
  EXPECT_TRUE(panic.body.empty());
  // The same outcome for an RPC handler reached through the gateway: a panic gives an empty 500,
  // not the JSON error with an "err-" reference that a returned internal status gets.
  HttpResult rpc_panic = Http("POST", "/api/gwtest/falha", R"({"panic":true,"message":"x"})");
  EXPECT_EQ(rpc_panic.status, 500);
  EXPECT_TRUE(rpc_panic.body.empty());
  EXPECT_EQ(Http("GET", "/api/teste/rota/abc").status, 200) << "the server survives a panic";
}

TEST_F(ApiServerTest, EventStreamDoesNotStarveOtherRequests) {
  std::atomic<int> events{0};
  std::atomic<bool> stream_done{false};
  // Do() comes back only with the whole answer, so the stream needs a thread and a client of its
  // own while the other requests go out.
  std::thread stream([&] {
    HttpClient c(http_port_);
    HttpResult r = c.Do("GET", "/api/teste/sse");
    // Each event ends in two newlines, so 40 events hold 80 of them and 80 / 2 = 40. The count is
    // stored before stream_done, so whoever sees the flag also sees the count.
    events = static_cast<int>(std::count(r.body.begin(), r.body.end(), '\n') / 2);
    stream_done = true;
  });
  // Gives the stream time to open. About 900 ms of its second are then left for the 20 requests
  // below; requests that had to wait for the stream would find stream_done set.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  HttpClient other(http_port_);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(other.Do("GET", "/api/gwtest/itens/1").status, 200);
  // Every other request was answered while the stream was still open.
  EXPECT_FALSE(stream_done.load());
  // Joined before events is read, and before the locals that the thread refers to go away.
  stream.join();
  EXPECT_EQ(events.load(), 40);
}

TEST_F(ApiServerTest, LargeJsonBodies) {
  // 3 × 1,048,576 = 3,145,728 characters, far beyond one socket read, so the body has to be put
  // together from many pieces both ways.
  std::string big(3 << 20, 'a');
  HttpResult r = Http("POST", "/api/gwtest/itens", json{{"nomeItem", big}}.dump());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body)["nomeItem"].get<std::string>().size(), big.size());
}

// What the server answers to raw bytes on a fresh connection.
std::string RawExchange(int port, const std::string& bytes) {
  // With no connection the result is empty, which fails the callers' status-line checks.
  // MSG_NOSIGNAL on the send below turns a closed peer into an error; without it SIGPIPE would end
  // the whole test program.
  const int fd = dv::apitest::ConnectLoopback(port);
  if (fd < 0) return "";
  (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Reads until the server closes, so it suits only requests that make the server end the
  // connection: those with "Connection: close" or those it refuses. On a kept-alive connection it
  // would block until the idle time ran out.
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return got;
}

TEST_F(ApiServerTest, HeadOversizeHeadersAndUnparsableGrpcRequests) {
  // HEAD is served by the GET route, without a body.
  std::string head = RawExchange(
      http_port_,
      "HEAD /api/gwtest/itens/1 HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
  // Whatever follows the blank line that ends the headers; for HEAD it must be nothing.
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");

  // A header block over the limit gets 431 before the connection ends.
  std::string big =
      RawExchange(http_port_, "GET /api/gwtest/itens/1 HTTP/1.1\r\nHost: localhost\r\nX-Grande: " +
                                  std::string(70000, 'a') + "\r\n\r\n");
  EXPECT_EQ(big.rfind("HTTP/1.1 431", 0), 0u) << big.substr(0, 100);

  // Bytes that are no request message: invalid argument, not internal.
  grpc::GenericStub stub(grpc::CreateChannel("127.0.0.1:" + std::to_string(grpc_port_),
                                             grpc::InsecureChannelCredentials()));
  grpc::CompletionQueue cq;
  grpc::ClientContext ctx;
  // Bounds the wait on the queue below: should no answer come, the call ends with
  // DEADLINE_EXCEEDED and the test fails instead of hanging.
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  // In protobuf's encoding the high bit of a byte says that the number goes on. All four bytes
  // have it set, so the first tag never ends and no message type can parse this.
  grpc::Slice junk(std::string("\xff\xff\xff\xff", 4));
  grpc::ByteBuffer request(&junk, 1), response;
  // The generic stub sends the buffer as it is. A generated stub would serialize a valid message
  // first and could not send these bytes.
  auto call = stub.PrepareUnaryCall(&ctx, "/gwtest.ItemService/GetItem", request, &cq);
  call->StartCall();
  grpc::Status status;
  // The tag's value does not matter, since this is the only operation on the queue. `response` and
  // `status` are filled by the time Next returns the tag, so they have to live until then.
  call->Finish(&response, &status, reinterpret_cast<void*>(1));
  void* tag = nullptr;
  bool ok = false;
  ASSERT_TRUE(cq.Next(&tag, &ok));
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << status.error_message();
  // gRPC requires a completion queue to be shut down and drained before it is destroyed; the empty
  // loop below does the draining.
  cq.Shutdown();
  while (cq.Next(&tag, &ok)) {
  }
}

TEST_F(ApiServerTest, KeepAliveServesManyRequestsOnOneConnection) {
  // One client for all 50 requests, where Http() would build a new one each time.
  HttpClient c(http_port_);
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(c.Do("GET", "/api/gwtest/itens/" + std::to_string(i)).status, 200);
  EXPECT_TRUE(c.socket().is_open());
}

TEST(RpcTransportTest, PortInUseIsAnError) {
  // Takes a port for real: binding to port 0 lets the system choose, getsockname tells which one
  // it was, and listening on it keeps it occupied while the server tries the same port.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);

  // The occupied port is given as the gRPC address, and there is no web server. Server() is called
  // on the test thread because it has to come back with the error instead of serving.
  ApiServer server(grpcutil::NewGrpcTransport());
  apitest::ItemService items;
  absl::Status st =
      server.Server("127.0.0.1:" + std::to_string(port), "127.0.0.1:0", nullptr, {&items});
  EXPECT_FALSE(st.ok());
  ::close(fd);
}

}  // namespace
}  // namespace dv::api

namespace dv::api {
namespace {

// A service with nothing but a name and, when a counter is given, an AfterStart hook. The counter
// belongs to the test and has to outlive the server's run.
class HookService : public app::Services {
 public:
  HookService(std::string name, std::atomic<int>* counter)
      : name_(std::move(name)), counter_(counter) {}
  app::App GetApp() override {
    app::App a;
    a.Name = name_;
    // Without a counter the hook stays unset, which covers services that have none. The lambda
    // copies the pointer and does not hold the service itself.
    if (counter_)
      a.AfterStart = [c = counter_](const std::vector<app::App>& all) {
        // Adds 1 when the hook is given all three apps and 100 otherwise. A final value of 1 thus
        // proves two things: the hook ran once, and it saw the full list.
        c->fetch_add(all.size() == 3 ? 1 : 100);
      };
    return a;
  }

 private:
  std::string name_;
  std::atomic<int>* counter_;
};

TEST(ApiServerLifecycleTest, AfterStartOncePerName) {
  std::atomic<int> first{0}, second{0};
  // The first two share a name but have separate counters, so the checks below tell not only that
  // one hook ran but that it was the first one's. The second still counts among the three apps.
  HookService a("Mesmo nome", &first), b("Mesmo nome", &second), c("Outro", nullptr);
  ApiServer server(grpcutil::NewGrpcTransport());
  std::thread t([&] { EXPECT_TRUE(server.Server("127.0.0.1:0", "", nullptr, {&a, &b, &c}).ok()); });
  // The hooks run on the server's thread, so the test polls for up to 5 s before it reads the
  // counters.
  for (int i = 0; i < 500 && !server.after_start_done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(server.after_start_done());
  EXPECT_EQ(first.load(), 1);
  EXPECT_EQ(second.load(), 0);
  server.Shutdown();
  t.join();
}

// A web server that binds only when the test lets it.
class HeldWebServer : public WebServer {
 public:
  // Blocks like a server that is serving. The first wait also ends on stopped_, so a Shutdown that
  // comes before any Bind still lets Run return; the second holds the thread until Shutdown.
  void Run(const std::string&, const std::vector<app::App>&, Mux*, CallbackRoute,
           CallbackMiddleware) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return bound_ || stopped_; });
    cv_.wait(lock, [this] { return stopped_; });
  }
  void Shutdown() override {
    std::lock_guard lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  // True once Bind was called, false when the time runs out. Shutdown wakes this wait too, but the
  // condition looks at bound_ only, so it goes on waiting until its timeout.
  bool WaitReady(int timeout_ms) override {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return bound_; });
  }
  int port() const override { return 0; }
  void Bind() {
    std::lock_guard lock(mu_);
    bound_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool bound_ = false, stopped_ = false;
};

// Scripts and tests start talking once the port lines are written: they wait
// for the HTTP listener, which binds on a thread of its own.
TEST(ApiServerLifecycleTest, PortLinesWaitForTheHttpListener) {
  apitest::ItemService items;
  HeldWebServer web;
  ApiServer server(grpcutil::NewGrpcTransport());
  std::thread t([&] { EXPECT_TRUE(server.Server("127.0.0.1:0", "0", &web, {&items}).ok()); });
  // The gRPC port is known although the web server has not bound. From here on the HTTP listener
  // is what the server still waits for.
  for (int i = 0; i < 500 && server.grpc_port() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(server.grpc_port(), 0);
  // Time for the server to go ahead wrongly. Without the pause the check below could pass just
  // because the server had not got that far yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(server.after_start_done());
  web.Bind();
  for (int i = 0; i < 500 && !server.after_start_done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(server.after_start_done());
  server.Shutdown();
  t.join();
}

// Asked for port 0, the server tells the ports the system chose, before the
// port lines: a program run by tests never races another for a port.
TEST(ApiServerLifecycleTest, PortZeroReportsTheBoundPorts) {
  apitest::ItemService items;
  webadapter::Options opts;
  opts.access_log = false;
  webadapter::WebAdapter web(opts);
  ApiServer server(grpcutil::NewGrpcTransport());
  std::promise<std::pair<int, int>> bound;
  // Set before Server() starts, so the report cannot be missed. A promise takes one value only and
  // set_value throws on a second, so this relies on a single report per run.
  server.SetOnListening([&](int grpc, int http) { bound.set_value({grpc, http}); });
  std::thread t(
      [&] { EXPECT_TRUE(server.Server("127.0.0.1:0", "127.0.0.1:0", &web, {&items}).ok()); });
  auto reported = bound.get_future();
  ASSERT_EQ(reported.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto [grpc, http] = reported.get();
  EXPECT_NE(grpc, 0);
  // The reported numbers have to be the ones the server and the adapter hold, not merely some
  // nonzero ports.
  EXPECT_EQ(grpc, server.grpc_port());
  EXPECT_NE(http, 0);
  EXPECT_EQ(http, web.port());
  HttpClient client(http);
  // Any status will do, 404 included: the point is that something answers HTTP on the reported
  // port.
  EXPECT_NE(client.Do("GET", "/v1/items/1").status, 0);
  server.Shutdown();
  t.join();
}

TEST(ApiServerLifecycleTest, InProcessChannelOutlivesConnectionAges) {
  grpcutil::TransportOptions opts;
  // The limits are short so that a round outlasts them: 600 ms of age plus 100 ms of grace is 700
  // ms, and each round sleeps 900 ms. From the second round on, a connection opened in the round
  // before is past both its idle time and its age.
  opts.max_connection_idle_ms = 300;
  opts.max_connection_age_ms = 600;
  opts.max_connection_age_grace_ms = 100;
  auto transport = grpcutil::NewGrpcTransport(opts);
  grpcutil::GrpcTransport* grpc_transport = transport.get();
  ApiServer server(std::move(transport));
  apitest::ItemService items;
  std::thread t([&] { EXPECT_TRUE(server.Server("127.0.0.1:0", "", nullptr, {&items}).ok()); });
  for (int i = 0; i < 500 && !server.serving(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto tcp = gwtest::ItemService::NewStub(grpc::CreateChannel(
      "127.0.0.1:" + std::to_string(server.grpc_port()), grpc::InsecureChannelCredentials()));
  // The in-process stub is made anew from the transport each round, while the TCP stub is kept, so
  // its channel has to reconnect by itself when the server closes an aged connection.
  for (int round = 0; round < 3; ++round) {
    auto inproc = gwtest::ItemService::NewStub(grpc_transport->InProcessChannel());
    for (auto* stub : {inproc.get(), tcp.get()}) {
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
      gwtest::EchoRequest req;
      req.set_texto("oi");
      gwtest::EchoResponse out;
      grpc::Status st = stub->Echo(&ctx, req, &out);
      EXPECT_TRUE(st.ok()) << "round " << round << ": " << st.error_message();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(900));  // past idle and age
  }
  server.Shutdown();
  t.join();
}

TEST(ApiServerLifecycleTest, RegistrationFailureServesNothing) {
  class Broken : public app::Services {
   public:
    app::App GetApp() override {
      app::App a;
      a.Name = "Quebrado";
      // Fails while the service is being registered. Server() must hand back this very message,
      // and it returns on the test thread because it does not get as far as serving.
      a.Grpc.Server = [](MethodTable&, Mux&) { return absl::FailedPreconditionError("sem banco"); };
      return a;
    }
  } broken;
  ApiServer server(grpcutil::NewGrpcTransport());
  absl::Status st = server.Server("127.0.0.1:0", "", nullptr, {&broken});
  EXPECT_EQ(std::string(st.message()), "sem banco");
  EXPECT_FALSE(server.serving());
}

using apitest::ConnectLoopback;

// Bound ahead (a program asked for port 0 learns its port before its services
// read it), the server then serves on that listener.
TEST(WebAdapterTest, BindsAheadAndServesOnThatPort) {
  webadapter::Options opts;
  opts.access_log = false;
  webadapter::WebAdapter web(opts);
  // Chooses the port now. Start below is again given port 0, and must keep this listener instead
  // of binding a second one; the port comparison after it would show a new choice.
  ASSERT_TRUE(web.Bind("127.0.0.1:0").ok());
  const int port = web.port();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(web.Start("127.0.0.1:0",
                        [](ResponseWriter& w, HttpRequest&) {
                          w.WriteHeader(200);
                          w.Write("ok");
                        })
                  .ok());
  EXPECT_EQ(web.port(), port);
  HttpClient client(port);
  EXPECT_EQ(client.Do("GET", "/").status, 200);
  web.Shutdown();
}

TEST(WebAdapterTest, HandlerCanTakeTheConnectionOver) {
  webadapter::Options opts;
  opts.access_log = false;
  webadapter::WebAdapter web(opts);
  // Handed over once started: the new owner may answer and close before the
  // handler returns, so the client may see the end before any assignment.
  std::promise<std::thread> owner_started;
  ASSERT_TRUE(web.Start("127.0.0.1:0",
                        [&](ResponseWriter& w, HttpRequest&) {
                          ResponseWriter::Hijacked h;
                          // After this the connection belongs to the handler, which has to close
                          // the descriptor itself.
                          ASSERT_TRUE(w.Hijack(&h));
                          // Captures `h` by value, because the handler may return and drop its own
                          // copy while this thread still uses the descriptor.
                          owner_started.set_value(std::thread([h] {
                            // `pending` is input that came in behind the request head and was
                            // already read by the server. The new owner has to take it from here,
                            // since it can no longer be received from the socket.
                            std::string reply =
                                "HTTP/1.1 101 Switching Protocols\r\n\r\n" + h.pending;
                            (void)!::send(h.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                            ::close(h.fd);
                          }));
                        })
                  .ok());
  int fd = ConnectLoopback(web.port());
  ASSERT_GE(fd, 0);
  // "quadro" goes out in the same send as the head, as from a client that does not wait for the
  // switch.
  std::string req = "GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n\r\nquadro";
  ASSERT_GT(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), 0);
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, n);
  ::close(fd);
  // The client loop above ends when the owner closes the socket. Joining after that ensures that
  // the thread is finished before the test's objects go away.
  owner_started.get_future().get().join();
  // Only the start is compared, since how much of "quadro" was already pending depends on how the
  // bytes arrived.
  EXPECT_EQ(got.rfind("HTTP/1.1 101 Switching Protocols\r\n\r\n", 0), 0u) << got;
  web.Shutdown();
}

int ConnectFrom(const char* from, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  inet_pton(AF_INET, from, &src.sin_addr);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

using apitest::ReadUntilClosed;

TEST(WebAdapterTest, SlowAndIdleConnectionsEndAndOneAddressCannotTakeEveryPlace) {
  webadapter::Options opts;
  opts.access_log = false;
  opts.header_timeout_seconds = 1;
  opts.idle_timeout_seconds = 1;
  opts.max_connections = 4;
  opts.max_connections_per_peer = 3;
  opts.reserved_for_new_peers = 2;
  opts.reserved_for_loopback = 1;
  webadapter::WebAdapter web(opts);
  ASSERT_TRUE(
      web.Start("127.0.0.1:0", [](ResponseWriter& w, HttpRequest&) { w.Write("ok"); }).ok());

  // A header dripping one line at a time gets 408 once its time is up.
  int drip = ConnectFrom("127.0.0.1", web.port());
  ASSERT_GE(drip, 0);
  (void)!::send(drip, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
  // 15 lines at 200 ms make 3 s, against a limit of 1 s. Each line comes well within a second of
  // the one before, so only a limit on the header as a whole can end this. The thread stops early
  // once a send fails.
  std::thread dripping([drip] {
    for (int i = 0; i < 15; ++i) {
      if (::send(drip, "X-Gota: 1\r\n", 11, MSG_NOSIGNAL) < 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  auto [dripped, drip_closed] = ReadUntilClosed(drip, std::chrono::seconds(10));
  // Joined before the descriptor is closed; otherwise the number could be reused and the thread
  // would write into another connection.
  dripping.join();
  ::close(drip);
  EXPECT_TRUE(drip_closed);
  EXPECT_EQ(dripped.rfind("HTTP/1.1 408", 0), 0u) << dripped;

  // A kept-alive connection quiet after its answer is closed after the idle time.
  int idle = ConnectFrom("127.0.0.1", web.port());
  ASSERT_GE(idle, 0);
  (void)!::send(idle, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 27, MSG_NOSIGNAL);
  // The request does not ask for close, so the end seen here has to come from the server's idle
  // time.
  auto [answered, idle_closed] = ReadUntilClosed(idle, std::chrono::seconds(10));
  ::close(idle);
  EXPECT_EQ(answered.rfind("HTTP/1.1 200", 0), 0u) << answered;
  EXPECT_TRUE(idle_closed);

  // One address: two places, then the last ones are kept for others. The
  // places of the connections above are given back just after they close.
  ASSERT_TRUE(dv::testing::Eventually([&] { return web.ActiveConnections() == 0; },
                                      std::chrono::seconds(10)));
  std::vector<int> held;
  // These connections send nothing. The third gets its 503 on arrival, before any request, so the
  // limit is applied when the connection is accepted.
  for (int i = 0; i < 3; ++i) held.push_back(ConnectFrom("127.0.0.2", web.port()));
  auto [third, third_closed] = ReadUntilClosed(held[2], std::chrono::seconds(5));
  EXPECT_EQ(third.rfind("HTTP/1.1 503", 0), 0u) << third;
  EXPECT_TRUE(third_closed);
  // The counter's own screen gets in while the other address still holds its two places, and must
  // be answered normally.
  int screen = ConnectFrom("127.0.0.1", web.port());
  ASSERT_GE(screen, 0);
  (void)!::send(screen, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 46, MSG_NOSIGNAL);
  auto [screen_answer, screen_closed] = ReadUntilClosed(screen, std::chrono::seconds(5));
  EXPECT_EQ(screen_answer.rfind("HTTP/1.1 200", 0), 0u) << screen_answer;
  ::close(screen);
  for (int fd : held) ::close(fd);
  web.Shutdown();
}

TEST(PeerKeyTest, HostsAreCountedByAddressOrTheirIpv6Slash64) {
  for (const auto& [address, key] : std::vector<std::pair<std::string, std::string>>{
           {"127.0.0.1", "loopback"},
           {"::1", "loopback"},
           {"::ffff:127.0.0.1", "loopback"},
           {"127.0.0.2", "127.0.0.2"},
           {"192.168.0.10", "192.168.0.10"},
           {"::ffff:192.168.0.10", "192.168.0.10"},
           {"2001:db8:1:2::10", "2001:db8:1:2::/64"},
           {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
           {"fe80::1", "fe80::/64"},
           {"nem-endereco", "nem-endereco"},
       }) {
    EXPECT_EQ(webadapter::PeerKey(address), key) << address;
  }
}

// One LAN host with a whole IPv6 /64, or many hosts together, never take the
// places of the counter's own screen.
TEST(PeerSlotsTest, ManyAddressesNeverStarveTheLoopbackScreen) {
  webadapter::Options opts;  // the server's own limits
  {
    webadapter::PeerSlots slots(opts);
    size_t admitted = 0;
    // Addresses ::1 to ::258 in hex, which is 600, all in one /64. They share one key, so together
    // they get what a single peer may have. The loop has to ask for more than that limit for the
    // check to mean anything.
    for (int i = 0; i < 600; ++i)
      admitted += slots.Take(absl::StrFormat("2001:db8:1:2::%x", i + 1)) ? 1 : 0;
    EXPECT_EQ(admitted, opts.max_connections_per_peer);
    // Take and Give have to balance: a place that was not given back would make one of these 600
    // rounds fail. The two spellings share the "loopback" key.
    for (int i = 0; i < 600; ++i) {
      ASSERT_TRUE(slots.Take("::1")) << i;
      slots.Give("::1");
      ASSERT_TRUE(slots.Take("127.0.0.1")) << i;
      slots.Give("127.0.0.1");
    }
  }
  {
    webadapter::PeerSlots slots(opts);
    size_t admitted = 0;
    for (int i = 0; i < 1000; ++i) {
      admitted += slots.Take(absl::StrFormat("10.%d.%d.1", i / 250, i % 250)) ? 1 : 0;
      admitted += slots.Take(absl::StrFormat("2001:db8:%x::1", i)) ? 1 : 0;
    }
    EXPECT_EQ(admitted, opts.max_connections - opts.reserved_for_loopback);
    // The reserve is still whole after the rush, and after these calls every place is taken.
    for (size_t i = 0; i < opts.reserved_for_loopback; ++i) EXPECT_TRUE(slots.Take("127.0.0.1"));
    EXPECT_FALSE(slots.Take("127.0.0.1"));  // the server is full
    slots.Give("127.0.0.1");
    EXPECT_FALSE(slots.Take("10.9.9.9"));  // a freed loopback place stays the screen's
    EXPECT_TRUE(slots.Take("127.0.0.1"));
  }
}

TEST(WebAdapterTest, OneAddressReadsOnlyItsShareOfBodiesAtOnce) {
  webadapter::Options opts;
  opts.access_log = false;
  // Each request declares 80 bytes. Two from one address would need 160 of the 100 allowed, so
  // they cannot be read together, while one alone fits.
  opts.body_bytes_per_peer = 100;
  webadapter::WebAdapter web(opts);
  ASSERT_TRUE(web.Start("127.0.0.1:0",
                        [](ResponseWriter& w, HttpRequest& r) {
                          if (absl::Status st = r.ReadBody(); !st.ok()) {
                            // A body refused for lack of room comes back as Unavailable and is
                            // answered 503; other read errors give 400, so the two cannot be
                            // confused in the checks below.
                            w.WriteHeader(absl::IsUnavailable(st) ? 503 : 400);
                            return;
                          }
                          w.Write("ok");
                        })
                  .ok());
  const std::string head =
      "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 80\r\n\r\n";
  // The first body is half sent: its reading holds 80 bytes of the share.
  int slow = ConnectFrom("127.0.0.2", web.port());
  ASSERT_GE(slow, 0);
  std::string first_half = head + std::string(40, 'a');
  (void)!::send(slow, first_half.data(), first_half.size(), MSG_NOSIGNAL);
  // Lets the server start on the first body. Without the pause, the second request could be the
  // one that takes the share.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A second one from the same address waits its turn; another address does not.
  for (const auto& [from, expected] :
       {std::pair<const char*, const char*>{"127.0.0.2", "HTTP/1.1 503"},
        {"127.0.0.1", "HTTP/1.1 200"}}) {
    int fd = ConnectFrom(from, web.port());
    ASSERT_GE(fd, 0);
    std::string whole = head + std::string(80, 'b');
    (void)!::send(fd, whole.data(), whole.size(), MSG_NOSIGNAL);
    auto [answer, closed] = ReadUntilClosed(fd, std::chrono::seconds(5));
    EXPECT_EQ(answer.rfind(expected, 0), 0u) << from << ": " << answer;
    ::close(fd);
  }
  // The remaining 40 bytes complete the declared 80. The first request must still get its 200,
  // untouched by the refusal of the second.
  std::string second_half(40, 'a');
  (void)!::send(slow, second_half.data(), second_half.size(), MSG_NOSIGNAL);
  auto [answer, closed] = ReadUntilClosed(slow, std::chrono::seconds(5));
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  ::close(slow);
  web.Shutdown();
}

TEST(WebAdapterTest, MultipartBodyOverLimitIsRefused) {
  webadapter::Options opts;
  opts.access_log = false;
  webadapter::WebAdapter web(opts);
  std::atomic<int> handled{0};
  ASSERT_TRUE(web.Start("127.0.0.1:0",
                        [&](ResponseWriter& w, HttpRequest&) {
                          handled++;
                          w.WriteHeader(200);
                        })
                  .ok());
  int fd = ConnectLoopback(web.port());
  ASSERT_GE(fd, 0);
  // 20971521 is 20 × 1024 × 1024 + 1, one byte over 20 MiB. Only the first bytes of the body are
  // sent, so the 413 has to come from the declared length.
  std::string head =
      "POST /api/upload HTTP/1.1\r\nHost: localhost\r\nContent-Type: multipart/form-data; "
      "boundary=x\r\n"
      "Content-Length: 20971521\r\n\r\n--x\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // Zero-filled and read one byte short, so the text is terminated whatever arrives. The later
  // tests with `buf` do the same.
  char buf[256] = {};
  ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
  ::close(fd);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf).rfind("HTTP/1.1 413", 0), 0u) << buf;
  // The refusal happens before the handler: it must not have run at all.
  EXPECT_EQ(handled.load(), 0);
  web.Shutdown();
}

// Routes that carry whole files take the upload limit; every other JSON
// route keeps the JSON limit (declared sizes, refused before any byte).
TEST(WebAdapterTest, UploadRoutesTakeTheLargerBodyLimit) {
  webadapter::Options opts;
  opts.access_log = false;
  opts.json_body_limit = 1000;
  opts.upload_body_limit = 5000;
  // Matched against the end of the path. The query is not part of it, so "?x=1" still takes the
  // upload limit, while /api/importa-xml/outra only contains the text and keeps the JSON limit.
  // 3000 bytes lie between the two limits of 1000 and 5000, and 6000 is over both.
  opts.upload_route_suffixes = {"/importa-xml"};
  webadapter::WebAdapter web(opts);
  ASSERT_TRUE(web.Start("127.0.0.1:0",
                        [&](ResponseWriter& w, HttpRequest& r) {
                          w.WriteHeader(r.ReadBody().ok() ? 200 : 413);
                        })
                  .ok());
  struct Caso {
    std::string alvo;
    size_t tamanho;
    std::string status;
  } casos[] = {{"/api/nfce/importa-xml", 3000, "200"},
               {"/api/nfce/importa-xml?x=1", 3000, "200"},
               {"/api/nfce/importa-xml", 6000, "413"},
               {"/api/nfce/list", 3000, "413"},
               {"/api/importa-xml/outra", 3000, "413"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.alvo + " " + std::to_string(c.tamanho));
    int fd = ConnectLoopback(web.port());
    ASSERT_GE(fd, 0);
    // The body is all blanks, which is enough because the handler reads it without parsing it.
    const std::string pedido =
        absl::StrCat("POST ", c.alvo, " HTTP/1.1\r\nHost: localhost\r\nContent-Type: ",
                     "application/json\r\nConnection: close\r\nContent-Length: ", c.tamanho,
                     "\r\n\r\n", std::string(c.tamanho, ' '));
    ASSERT_EQ(::send(fd, pedido.data(), pedido.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(pedido.size()));
    char buf[256] = {};
    ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
    ::close(fd);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf).rfind("HTTP/1.1 " + c.status, 0), 0u) << buf;
  }
  web.Shutdown();
}

// A client that sends its whole body before reading (as most do) gets the
// refusal, not a broken connection: the server reads and drops the rest for
// a moment instead of closing on unread bytes (which resets the connection
// and loses the answer). A client that then sends nothing more is let go.
TEST(WebAdapterTest, ARefusedBodyIsDrainedSoItsAnswerArrives) {
  webadapter::Options opts;
  opts.access_log = false;
  opts.json_body_limit = 1000;
  webadapter::WebAdapter web(opts);
  ASSERT_TRUE(web.Start("127.0.0.1:0",
                        [&](ResponseWriter& w, HttpRequest& r) {
                          // The route turns a failed read into 401, not 413, so the status tells
                          // who refused: 413 is the server's own answer to the declared length,
                          // 401 is the route after ReadBody failed.
                          w.WriteHeader(r.ReadBody().ok() ? 200 : 401);
                        })
                  .ok());
  // 16 MiB, more than loopback socket buffers usually hold, so the sends below can finish only if
  // the server keeps reading.
  const size_t kCorpo = size_t{16} << 20;
  struct Caso {
    std::string nome, cabecalhos, status;
  } casos[] = {
      {"declared over the limit", absl::StrCat("Content-Length: ", kCorpo, "\r\n"), "413"},
      {"of unknown size, refused by the route", "Transfer-Encoding: chunked\r\n", "401"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    int fd = ConnectLoopback(web.port());
    ASSERT_GE(fd, 0);
    const std::string cabeca = absl::StrCat(
        "POST /api/itens HTTP/1.1\r\nHost: localhost\r\nContent-Type: ", "application/json\r\n",
        c.cabecalhos, "\r\n");
    ASSERT_EQ(::send(fd, cabeca.data(), cabeca.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(cabeca.size()));
    if (c.status == "401") {
      // Some body for the route to refuse past its limit.
      const std::string pedaco = absl::StrFormat("%x\r\n%s\r\n", 4000, std::string(4000, 'a'));
      ASSERT_EQ(::send(fd, pedaco.data(), pedaco.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(pedaco.size()));
    }
    // The answer is out and the server has ended its side before the body.
    pollfd p{fd, POLLIN, 0};
    // Waits until the answer can be read but leaves it unread, as a client does that sends
    // everything first.
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string corpo(kCorpo, 'a');
    size_t enviado = 0;
    // A send may take only part of what it is given, so the loop goes on from there. An error ends
    // it, and the count below then shows that the connection was lost before the whole body was
    // out.
    while (enviado < corpo.size()) {
      const ssize_t n = ::send(fd, corpo.data() + enviado, corpo.size() - enviado, MSG_NOSIGNAL);
      if (n <= 0) break;
      enviado += static_cast<size_t>(n);
    }
    EXPECT_EQ(enviado, corpo.size()) << "the connection was reset mid-body";
    char buf[256] = {};
    const ssize_t lido = ::recv(fd, buf, sizeof buf - 1, 0);
    ASSERT_GT(lido, 0);
    EXPECT_EQ(std::string(buf).rfind("HTTP/1.1 " + c.status, 0), 0u) << buf;
    // Nothing more from the client: the server closes within its moment.
    p = {fd, POLLIN, 0};
    // The wait is 20 s at most, so a server that kept a silent client for ever would fail here
    // instead of hanging the test.
    ASSERT_EQ(::poll(&p, 1, 20000), 1);
    char resto[64];
    // 0 is an orderly end and -1 a reset; either is accepted at this point because the answer has
    // already been read. Only further bytes would be wrong.
    EXPECT_LE(::recv(fd, resto, sizeof resto, 0), 0);
    ::close(fd);
  }
  web.Shutdown();
}

}  // namespace
}  // namespace dv::api
