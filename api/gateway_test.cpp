// Pieces of the gateway and the interceptor without sockets.
#include "api/gateway.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "absl/strings/str_join.h"
#include "api/internal_errors.h"
#include "api/marshaler.h"
#include "api/message_rules.h"
#include "base/log.h"
#include "gwtest.pb.h"

namespace dv::api {
namespace {

// A row's parameters are compared only when a match is expected, so the test says nothing about
// what a failed match leaves in the output map.
TEST(PathTemplateTest, Matching) {
  struct Case {
    std::string pattern, path;
    bool match;
    // Captures are expected decoded: "a%2Fb" under {id} gives "a/b", so an escaped slash stays
    // inside its segment, while the literal slash in "/api/itens/12/x" makes a second one and the
    // match fails.
    PathParams params;
  } cases[] = {
      {"/api/itens/{id}", "/api/itens/12", true, {{"id", "12"}}},
      {"/api/itens/{id}", "/api/itens/12/x", false, {}},
      {"/api/itens/{id}", "/api/itens/a%2Fb", true, {{"id", "a/b"}}},
      {"/api/v2/{sub.nome}/itens/{id}",
       "/api/v2/s/itens/5",
       true,
       {{"sub.nome", "s"}, {"id", "5"}}},
      {"/api/eco/{texto=**}", "/api/eco/a/b/c", true, {{"texto", "a/b/c"}}},
      {"/v1/{name=shelves/*}", "/v1/shelves/7", true, {{"name", "shelves/7"}}},
      {"/v1/{name=shelves/*}", "/v1/books/7", false, {}},
      {"/v1/itens/{id}:cancelar", "/v1/itens/3:cancelar", true, {{"id", "3"}}},
      {"/v1/itens/{id}:cancelar", "/v1/itens/3", false, {}},
      {"/**", "/", true, {}},
      {"/**", "/vendas/nova", true, {}},
      {"/api/**", "/api/pdv/device", true, {}},
      {"/api/x", "/api/x/", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " " + c.path);
    auto t = PathTemplate::Parse(c.pattern);
    ASSERT_TRUE(t.ok()) << t.status();
    // A fresh map for each row, so captures of one template cannot show up in the comparison of
    // the next.
    PathParams p;
    EXPECT_EQ(t->Match(c.path, &p), c.match);
    if (c.match) {
      EXPECT_EQ(p, c.params);
    }
  }
  // Two ways for a template to be refused at parse time: no leading slash, and a brace that is
  // never closed.
  EXPECT_FALSE(PathTemplate::Parse("sem/barra").ok());
  EXPECT_FALSE(PathTemplate::Parse("/a/{id").ok());
}

TEST(NullCharScannerTest, EscapeSplitAcrossReads) {
  struct Case {
    std::vector<std::string> chunks;
    bool ok;
  } cases[] = {
      {{R"({"a":"x\u0000"})"}, false},        {{R"({"a":"x\u00)", R"(00"})"}, false},
      {{R"({"a":"x\)", R"(u0000"})"}, false}, {{R"({"a":"x\\u0000"})"}, true},
      {{R"({"a":"x\\)", R"(u0000"})"}, true}, {{R"({"a":"\u0001"})"}, true},
      {{R"({"a":"\\\u0000"})"}, false},
  };
  for (const auto& c : cases) {
    // One scanner serves all chunks of a row; a new one per chunk would lose the half-read escape.
    NullCharScanner s;
    bool ok = true;
    // Once a chunk is refused the remaining ones are not fed, so a later harmless chunk cannot
    // turn the verdict back.
    for (const auto& chunk : c.chunks) ok = ok && s.Feed(chunk);
    EXPECT_EQ(ok, c.ok) << c.chunks[0];
  }
}

TEST(MarshalerTest, EveryFieldZoneAndStrictness) {
  gwtest::Item item;
  // These seconds are 2024-05-01T12:00:00Z. The answer is expected at 09:00:00 with offset -03:00,
  // and the 250 ms set below do not appear in it.
  item.mutable_quando()->set_seconds(1714564800);
  item.mutable_quando()->set_nanos(250000000);
  item.add_historico();  // an element with its own absent message
  JsonMarshaler m(false);
  auto out = m.Marshal(item);
  ASSERT_TRUE(out.ok());
  auto j = nlohmann::json::parse(*out);
  EXPECT_EQ(j["quando"], "2024-05-01T09:00:00-03:00");
  // Unset messages are written as null rather than left out, at the top level and inside list
  // elements, while unset strings come out empty and an unset enum by the name of its zero value.
  EXPECT_TRUE(j["auditoria"].is_null());
  EXPECT_EQ(j["historico"][0]["criadoPor"], "");
  EXPECT_TRUE(j["historico"][0]["criadoEm"].is_null());
  EXPECT_EQ(j["cor"], "COR_NENHUMA");

  gwtest::Item parsed;
  // The lenient marshaler skips the unknown key and still fills the known one; the strict one
  // below refuses the same text as an invalid argument.
  EXPECT_TRUE(m.Unmarshal(R"({"nomeItem":"a","naoExiste":1})", &parsed).ok());
  EXPECT_EQ(parsed.nome_item(), "a");
  JsonMarshaler strict(true);
  absl::Status st = strict.Unmarshal(R"({"nomeItem":"a","naoExiste":1})", &parsed);
  EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument);
  // Strictness concerns unknown names only: the proto spelling "nome_item" is taken as well as the
  // JSON spelling "nomeItem".
  EXPECT_TRUE(strict.Unmarshal(R"({"nome_item":"a","cor":"COR_AZUL"})", &parsed).ok());
  // An empty body counts as a message with nothing set, even in strict mode.
  EXPECT_TRUE(strict.Unmarshal("", &parsed).ok());
}

TEST(InterceptorTest, MetadataFirstValueAndSanitizing) {
  Metadata md;
  md.Append("tenant", "t1");
  // A repeated key: the handler must see the first value only, both as a context value and in what
  // it would send on to other services.
  md.Append("tenant", "t2");
  Context ctx = Background().WithIncoming(md);
  gwtest::Item req;
  CallInfo call{"/gwtest.ItemService/GetItem", nullptr};
  std::string seen_value, seen_out;
  UnaryInterceptor ic = InternalInterceptor();  // no policy counts as hidden
  auto r = ic(ctx, req, call, [&](Context& c, const Message&) -> absl::StatusOr<MessagePtr> {
    seen_value = c.Text("tenant");
    // Joining all outgoing values makes a second one visible: had both been forwarded, this would
    // read "t1,t2".
    seen_out = absl::StrJoin(c.outgoing().Get("tenant"), ",");
    return absl::NotFoundError("registro não encontrado");
  });
  EXPECT_EQ(seen_value, "t1");
  EXPECT_EQ(seen_out, "t1");
  // A not-found error is meant for the caller, so its text arrives unchanged. The unavailable
  // error below keeps its code but loses its text to a generic message.
  EXPECT_EQ(std::string(r.status().message()), "registro não encontrado");

  auto internal = ic(ctx, req, call, [](Context&, const Message&) -> absl::StatusOr<MessagePtr> {
    return absl::UnavailableError("banco fora");
  });
  EXPECT_EQ(internal.status().code(), absl::StatusCode::kUnavailable);
  // rfind with position 0 is a prefix test, which leaves whatever follows the fixed sentence
  // unchecked.
  EXPECT_EQ(std::string(internal.status().message()).rfind("Ocorreu um erro interno", 0), 0u);
}

TEST(InterceptorTest, CallLineNamesSizesOnlyAtDebugLevel) {
  // The process id in the name keeps test processes running at the same time from reading each
  // other's log.
  const std::string log_path =
      ::testing::TempDir() + "/interceptor-" + std::to_string(::getpid()) + ".log";
  // Lines left in a file of the same name could satisfy the searches below without this run having
  // logged anything.
  std::remove(log_path.c_str());
  log::SetFile(log_path);
  gwtest::Item req;
  req.set_nome_item("abc");  // {"nome_item":"abc"}: 19 bytes
  CallInfo call{"/gwtest.ItemService/GetItem", nullptr};
  UnaryInterceptor ic = InternalInterceptor();
  // Returning a copy of the request makes both sizes in the log line equal, 19 bytes each.
  auto echo = [](Context&, const Message& m) -> absl::StatusOr<MessagePtr> {
    MessagePtr copy(m.New());
    copy->CopyFrom(m);
    return copy;
  };
  Context ctx = Background();
  // The first call runs before the level is lowered to debug and the second after it, so one file
  // holds both forms of the line.
  ASSERT_TRUE(ic(ctx, req, call, echo).ok());
  log::SetLevel(log::Level::kDebug);
  ASSERT_TRUE(ic(ctx, req, call, echo).ok());
  // Level and file belong to the whole process, so they are changed back before the checks, where
  // a failure could otherwise affect later tests.
  log::SetLevel(log::Level::kInfo);
  log::SetFile("");

  std::ifstream in(log_path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The newline right after the method name is the point of this search: it shows that nothing was
  // appended to the line outside debug level.
  EXPECT_NE(text.find("GRPC call: /gwtest.ItemService/GetItem\n"), std::string::npos) << text;
  EXPECT_NE(text.find("GRPC call: /gwtest.ItemService/GetItem | Request: 19 B | Response: 19 B"),
            std::string::npos)
      << text;
  std::remove(log_path.c_str());
}

TEST(InterceptorTest, SizesAndTruncation) {
  // Units change at 1024, not 1000: 1023 stays in bytes, and 1536 / 1024 gives 1.50 KB with two
  // decimals.
  EXPECT_EQ(FormatSize(1023), "1023 B");
  EXPECT_EQ(FormatSize(1536), "1.50 KB");
  EXPECT_EQ(FormatSize(1048576), "1.00 MB");
  gwtest::Item big;
  big.set_nome_item(std::string(5000, 'x'));
  std::string t = TruncatedJSON(&big);
  // 5016 is the 5000 letters plus 16 bytes of JSON around them: 14 up to the opening quote of the
  // value and 2 to close it.
  const std::string note = "...<truncated, total 5016 bytes>";  // {"nome_item":"x…x"}
  // The limit applies to the JSON kept, not to the result: 4096 bytes stay and the note is added
  // after them.
  EXPECT_EQ(t.size(), 4096 + note.size());
  EXPECT_EQ(t.substr(4096), note);
  EXPECT_EQ(TruncatedJSON(nullptr), "");
  gwtest::Item secret;
  secret.set_nome_item("caneta");
  // The field is still listed, so a reader sees that it was sent, but its value is replaced by a
  // mask.
  secret.set_senha("minha-senha");
  EXPECT_EQ(TruncatedJSON(&secret), R"({"nome_item":"caneta","senha":"***"})");
  std::string id = NewErrorID();
  // Four characters of "err-" and sixteen that vary.
  EXPECT_EQ(id.size(), 20u);
  EXPECT_EQ(id.rfind("err-", 0), 0u);
}

// Two conditions must hold together: the call is marked as external and its method is the one
// asked about. The first check lacks the mark, the last one has the wrong method.
TEST(GatewayTest, Requested) {
  Context ctx = Background().WithValue(std::string(kMethodKey), std::string("/a.B/C"));
  EXPECT_FALSE(Requested(ctx, "/a.B/C"));
  ctx = ctx.WithValue(std::string(kExternalCallKey), true);
  EXPECT_TRUE(Requested(ctx, "/a.B/C"));
  EXPECT_FALSE(Requested(ctx, "/a.B/D"));
}

}  // namespace
}  // namespace dv::api

namespace dv::api {
namespace {

// Makes a handler that writes a fixed text and sets no status. The text is captured by value
// because the handler outlives this call inside the mux.
RouteHandler Answer(std::string text) {
  return [text](ResponseWriter& w, HttpRequest&, const PathParams&) { w.Write(text); };
}

TEST(MuxIndexTest, LaterRegistrationWinsAcrossIndexedAndLooseRoutes) {
  Mux mux;
  ASSERT_TRUE(mux.Handle("GET", "/api/itens/{id}", Answer("id")).ok());
  ASSERT_TRUE(mux.Handle("GET", "/{a}/itens/velho", Answer("solto-antigo")).ok());
  ASSERT_TRUE(mux.Handle("GET", "/api/itens/especial", Answer("especial")).ok());
  // Registered for GET alone, which is why unmatched paths of other methods end in 404 instead of
  // reaching it.
  ASSERT_TRUE(mux.Handle("GET", "/**", Answer("tudo")).ok());
  ASSERT_TRUE(mux.Handle("GET", "/api/itens/novo", Answer("novo")).ok());
  ASSERT_TRUE(mux.Handle("POST", "/api/x/{id}", Answer("post")).ok());
  ASSERT_TRUE(mux.Handle("POST", "/v1/{name=shelves/*}:get", Answer("verbo")).ok());
  struct Case {
    std::string method, path;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/api/itens/novo", 200, "novo"},      // indexed, registered last
      {"GET", "/api/itens/especial", 200, "tudo"},  // "/**" came after it
      {"GET", "/api/itens/1", 200, "tudo"},
      {"GET", "/qualquer", 200, "tudo"},
      {"HEAD", "/api/itens/novo", 200, "novo"},
      {"POST", "/api/x/1", 200, "post"},
      {"POST", "/v1/shelves/7:get", 200, "verbo"},
      {"PUT", "/api/x/1", 405, ""},  // a real route of POST serves the path
      {"POST", "/api/itens/1", 405, ""},
      // The catch-all is no route of another method: 404, not 405.
      {"POST", "/v1/shelves/7:put", 404, ""},
      {"DELETE", "/api/naoexiste", 404, ""},
      {"POST", "/qualquer", 404, ""},
      // A real route of another method comes before the catch-all's GET.
      {"GET", "/api/x/1", 405, ""},
      {"HEAD", "/api/x/1", 405, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    HttpRequest r;
    r.method = c.method;
    r.SetTarget(c.path);
    RecordingResponseWriter w;
    mux.ServeHTTP(w, r);
    // The recorder's status stays 0 when a handler only writes a body, which counts as 200 here.
    EXPECT_EQ(w.status() == 0 ? 200 : w.status(), c.status);
    // Bodies of error answers are left out of the comparison, so their text may change freely.
    if (c.status == 200) {
      EXPECT_EQ(w.body(), c.body);
    }
  }

  // Without a catch-all the two errors separate plainly: 405 when another method has a route for
  // the path, 404 when none has.
  Mux bare;
  ASSERT_TRUE(bare.Handle("POST", "/api/x/{id}", Answer("post")).ok());
  for (const auto& [method, path, status] :
       std::vector<std::tuple<std::string, std::string, int>>{{"GET", "/api/x/1", 405},
                                                              {"GET", "/api/y/1", 404},
                                                              {"GET", "/", 404},
                                                              {"POST", "/api/x/1/2", 404}}) {
    HttpRequest r;
    r.method = method;
    r.SetTarget(path);
    RecordingResponseWriter w;
    bare.ServeHTTP(w, r);
    // Compared without the 0-to-200 mapping used above, since every row here expects an error that
    // the mux must set itself.
    EXPECT_EQ(w.status(), status) << method << " " << path;
  }
}

}  // namespace
}  // namespace dv::api

#include <sstream>

#include "apps/vendas/pedido/pedido.pb.h"
#include "dao/sqlite/json/doc_codec.h"
#include "google/protobuf/util/json_util.h"
#include "google/protobuf/util/message_differencer.h"
#include "tests/support/paths.h"
#include "timezone/timezone.h"

namespace dv::api {
namespace {

// The answer writer (a mode of the store's reflection writer) against the
// library printer with the nulls added, byte for byte.
TEST(GatewayJsonTest, SameAnswerAsTheLibraryPrinter) {
  // The first item stays untouched to cover a message of defaults only; the second fills nearly
  // everything, and the last two cover number forms and sparse content.
  std::vector<gwtest::Item> items(4);
  items[1].set_id("1");
  // Characters on which two JSON writers may differ: HTML signs, quotes, a backslash, a newline, a
  // control character and letters outside ASCII.
  items[1].set_nome_item("Café <&> \"aspas\" \\ \n \x01 ü");
  items[1].set_quantidade(-7);
  items[1].set_cor(gwtest::COR_VERDE);
  items[1].mutable_quando()->set_seconds(1714564800);
  items[1].mutable_quando()->set_nanos(250000000);
  items[1].mutable_auditoria()->set_criado_por("x");
  items[1].set_senha("s");
  items[1].add_tags("a");
  // A plain string shaped like a timestamp. The zone conversion is given only the finished JSON
  // text, so such a value has to be covered as well.
  items[1].add_tags("2024-05-01T12:00:00Z");
  (*items[1].mutable_extras())["k"] = "v";
  // Doubles are where printers tend to disagree: a whole number here, then 0.1, which has no exact
  // binary form, and 1e21, large enough for an exponent.
  items[1].set_preco(10.0);
  items[1].set_ativo(true);
  items[1].mutable_apelido()->set_value("ap");
  items[1].add_historico()->set_criado_por("h");
  items[2].set_preco(0.1);
  items[2].mutable_outra();
  items[3].set_preco(1e21);
  items[3].add_historico();
  std::vector<const google::protobuf::Message*> messages;
  // The pointers refer to elements of items, so that vector must not grow from here on.
  for (const auto& item : items) messages.push_back(&item);
  // A full sales document, every field set, and one with nothing set.
  std::ifstream in(dv::testing::SourceDir() +
                   "/pb/apps/vendas/pedido/testdata/pedido_kitchen_sink.json");
  std::stringstream text;
  text << in.rdbuf();
  pedido::Pedido full, empty;
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(text.str(), &full).ok());
  messages.push_back(&full);
  messages.push_back(&empty);
  // The store's fast reader takes the document the way the library does.
  std::string stored;
  ASSERT_TRUE(dao::sqlitejson::EncodeJson(full, &stored).ok());
  pedido::Pedido fast, lib;
  ASSERT_TRUE(dao::sqlitejson::DecodeJson(stored, &fast).ok());
  ASSERT_TRUE(dao::sqlitejson::DecodeJsonWithLibrary(stored, &lib).ok());
  // Comparing the two readers shows where they differ; comparing with the source as well catches
  // something lost in encoding, which both readers would miss alike.
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(fast, lib));
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(fast, full));
  for (const auto* m : messages) {
    auto old = MessageToJsonWithNulls(*m);
    ASSERT_TRUE(old.ok());
    std::string fresh;
    ASSERT_TRUE(dao::sqlitejson::EncodeJsonEveryField(*m, &fresh));
    EXPECT_EQ(timezone::ConvertTimestamps(fresh), timezone::ConvertTimestamps(*old));
    // The answer: input-only fields written as cleared.
    MessagePtr holder;
    auto cleared = MessageToJsonWithNulls(WithoutInputOnly(*m, &holder));
    ASSERT_TRUE(cleared.ok());
    // Marshal receives the message with its input-only fields still set, so the texts agree only
    // if it clears them itself.
    auto answer = JsonMarshaler(false).Marshal(*m);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(*answer, timezone::ConvertTimestamps(*cleared));
  }
}

}  // namespace
}  // namespace dv::api
