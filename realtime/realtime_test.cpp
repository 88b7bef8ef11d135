/*
 * Exercises topic registration, connection tokens, publishing, the outside publisher and the HTTP
 * routes. The fixture gives each of its tests a fresh registry filled with one set of sample
 * topics, some of them made to fail only when resolved. Refusals are tables of inputs with the
 * exact text expected, so a changed message breaks them. The publisher tests talk to a local HTTP
 * server and poll for up to about five seconds, because delivery happens on other threads.
 */
#include "realtime/realtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "absl/time/clock.h"
#include "api/http.h"
#include "apps/org/org.pb.h"
#include "apps/user/user.pb.h"
#include "crypt/jwt.h"
#include "models/context_helpers.h"
#include "realtime/gateway.h"
#include "realtime/outside.h"
#include "requests/testing/test_server.h"
#include "router/router.h"

namespace dv::realtime {
namespace {

constexpr char kSegredo[] = "segredo-de-teste-do-tempo-real";

// Connect only copies the address into its answer, so nothing has to listen there. The last two
// fields serve publications, which the tests using these settings do not make.
Settings Configurado() { return {"ws://localhost:1/api/realtime/ws", kSegredo, "", ""}; }

// Captures its own copy of the name, so the function stays valid after the caller's string is
// gone, and answers that channel whatever the request holds.
auto CanalDoTeste(std::string canal) {
  return [canal](const SubscribeRequest&) -> absl::StatusOr<std::string> { return canal; };
}

// Topics of these tests.
void RegistraTopicosDeTeste(Feeds& feeds) {
  // The braces fill Topic by position: name, public flag, Channel, Authorize, then presence mode
  // and PresenceUser where given. Reordering the struct's fields would break these lists.
  feeds.RegisterTopic({"teste.mesas", false,
                       [](const SubscribeRequest& r) -> absl::StatusOr<std::string> {
                         return "mesas-update-" + r.OrgID;
                       },
                       AuthorizeOrg});
  feeds.RegisterTopic({"teste.pista", false,
                       [](const SubscribeRequest& r) -> absl::StatusOr<std::string> {
                         return "posto-pista-" + r.OrgID;
                       },
                       AuthorizeOrg});
  // The channel contains the user as well as the organisation, hence AuthorizeSession, which
  // demands both ids, where the topics above need only the organisation.
  feeds.RegisterTopic({"teste.avisos", false,
                       [](const SubscribeRequest& r) -> absl::StatusOr<std::string> {
                         return "notification-" + r.OrgID + "-" + r.UserID;
                       },
                       AuthorizeSession});
  // The public route passes no ids, so the organisation comes from the query and Authorize lets
  // everyone in. With org=B the channel is "vitrine-B"; without org it is "vitrine-".
  feeds.RegisterTopic({"teste.vitrine", true,
                       [](const SubscribeRequest& r) -> absl::StatusOr<std::string> {
                         auto it = r.Params.find("org");
                         return "vitrine-" + (it == r.Params.end() ? std::string() : it->second);
                       },
                       [](const Context&, const SubscribeRequest&) { return absl::OkStatus(); }});
  feeds.RegisterTopic({"teste.pedido", false,
                       [](const SubscribeRequest& r) -> absl::StatusOr<std::string> {
                         auto it = r.Params.find("pedidoId");
                         // Channel may refuse too. Its error is wrapped with the topic's name but
                         // not marked as not authorized, so the route answers 400 where a refusal
                         // by Authorize gives 403.
                         if (it == r.Params.end() || it->second.empty())
                           return Error("pedidoId e obrigatorio");
                         return "pedido-" + it->second;
                       },
                       AuthorizeOrg});
  // The valid presence topic: mode 1, a channel under the prefix, and a member equal to the
  // session's user, so the token's subject does not conflict.
  feeds.RegisterTopic({"teste.sala", false,
                       [](const SubscribeRequest& r) -> absl::StatusOr<std::string> {
                         return "presenca:sala-" + r.OrgID;
                       },
                       AuthorizeSession, 1, [](const SubscribeRequest& r) { return r.UserID; }});
  // Registration accepts this topic and the next two because it does not call Channel. Here mode 2
  // asks for presence on a channel without the prefix, which shows only when the topic is
  // resolved.
  feeds.RegisterTopic(
      {"teste.sem-prefixo", false,
       [](const SubscribeRequest&) -> absl::StatusOr<std::string> { return "sala-sem-prefixo"; },
       AuthorizeOrg, 2});
  // The opposite mismatch: the prefix is there but the mode is 0.
  feeds.RegisterTopic(
      {"teste.prefixo-sem-presenca", false,
       [](const SubscribeRequest&) -> absl::StatusOr<std::string> { return "presenca:sala"; },
       AuthorizeOrg, 0});
  // Refuses everyone with a text of its own, to show that the reason reaches the client after the
  // topic's name.
  feeds.RegisterTopic(
      {"teste.fechado", false, CanalDoTeste("fechado"),
       [](const Context&, const SubscribeRequest&) { return Error("so a gerencia acompanha"); }});
  feeds.RegisterTopic({"teste.vazio", false,
                       [](const SubscribeRequest&) -> absl::StatusOr<std::string> { return ""; },
                       AuthorizeOrg});
}

// GoogleTest builds a new fixture object for each test, so every test registers into an empty
// registry and topics added by one are not seen by another. The registry is held by shared_ptr
// because Gateway takes it that way.
class RealtimeTest : public ::testing::Test {
 protected:
  void SetUp() override { RegistraTopicosDeTeste(*feeds_); }
  const std::shared_ptr<Feeds> feeds_ = std::make_shared<Feeds>(Settings{});
};

TEST_F(RealtimeTest, RefusesInvalidAndRepeatedTopics) {
  const auto livre = [](const Context&, const SubscribeRequest&) { return absl::OkStatus(); };
  struct Caso {
    Topic topic;
    std::string erro;
  };
  // Each row breaks one rule, in the order in which Add checks them. The last is valid in itself
  // and fails only because SetUp has already taken its name; the public row reaches its check
  // because its mode is 1 and it has no PresenceUser.
  const std::vector<Caso> casos = {
      {{"", false, CanalDoTeste("c"), livre}, "topico sem nome"},
      {{"teste.sem-canal", false, nullptr, livre}, "topico \"teste.sem-canal\" sem Channel"},
      {{"teste.sem-auth", false, CanalDoTeste("c"), nullptr},
       "topico \"teste.sem-auth\" sem Authorize"},
      {{"teste.publico", true, CanalDoTeste("presenca:c"), livre, 1},
       "topico \"teste.publico\" publico com presenca sem PresenceUser"},
      {{"teste.mesas", false, CanalDoTeste("c"), livre},
       "topico \"teste.mesas\" registrado duas vezes"},
  };
  for (const auto& c : casos) {
    // AddTopic returns the error, where RegisterTopic would end the process at the first row.
    absl::Status st = feeds_->AddTopic(c.topic);
    EXPECT_EQ(st.message(), c.erro) << c.topic.Name;
  }
}

TEST_F(RealtimeTest, RegisteringATopicTwiceStopsTheProcess) {
  // The statement runs in a child process, so the exit does not end the test program. The text is
  // matched against what the child wrote to standard error.
  EXPECT_EXIT(feeds_->RegisterTopic(
                  {"teste.mesas", false, CanalDoTeste("c"),
                   [](const Context&, const SubscribeRequest&) { return absl::OkStatus(); }}),
              ::testing::ExitedWithCode(1), "realtime: topico invalido");
}

TEST_F(RealtimeTest, ConnectRefusals) {
  struct Caso {
    Settings settings;
    std::vector<std::string> topicos;
    bool publico;
    std::string org, user;
    std::map<std::string, std::string> params;
    std::string erro;
    const Sentinel* sentinela;
  };
  // Each row has one cause of refusal. The second puts a good topic before an unknown one to show
  // that the good one does not save the connection. The last two have a valid topic and lack the
  // address or the secret, the two settings Connect requires.
  const std::vector<Caso> casos = {
      {Configurado(), {}, false, "A", "u", {}, "nenhum topico informado", nullptr},
      {Configurado(),
       {"teste.mesas", "nao.existe"},
       false,
       "A",
       "u",
       {},
       "topico nao registrado: nao.existe",
       &ErrTopicNotRegistered},
      {Configurado(),
       {"teste.mesas"},
       true,
       "",
       "",
       {},
       "topico nao registrado: teste.mesas so atende no endpoint autenticado",
       &ErrTopicNotRegistered},
      {Configurado(),
       {"teste.vitrine"},
       false,
       "A",
       "u",
       {},
       "topico nao registrado: teste.vitrine so atende no endpoint publico",
       &ErrTopicNotRegistered},
      {Configurado(),
       {"teste.mesas"},
       false,
       "",
       "u",
       {},
       "assinatura nao autorizada: teste.mesas: organizacao nao identificada",
       &ErrNotAuthorized},
      {Configurado(),
       {"teste.avisos"},
       false,
       "A",
       "",
       {},
       "assinatura nao autorizada: teste.avisos: sessao nao identificada",
       &ErrNotAuthorized},
      {Configurado(),
       {"teste.pedido"},
       false,
       "A",
       "u",
       {},
       "topico teste.pedido: pedidoId e obrigatorio",
       nullptr},
      {Configurado(),
       {"teste.vazio"},
       false,
       "A",
       "u",
       {},
       "topico teste.vazio: canal vazio",
       nullptr},
      {Configurado(),
       {"teste.sem-prefixo"},
       false,
       "A",
       "u",
       {},
       "topico teste.sem-prefixo: so canal com presenca fica no namespace presenca",
       nullptr},
      {Configurado(),
       {"teste.prefixo-sem-presenca"},
       false,
       "A",
       "u",
       {},
       "topico teste.prefixo-sem-presenca: so canal com presenca fica no namespace presenca",
       nullptr},
      {{"", kSegredo, "", ""},
       {"teste.mesas"},
       false,
       "A",
       "u",
       {},
       "servico de tempo real nao configurado",
       &ErrNotConfigured},
      {{"ws://x", "", "", ""},
       {"teste.mesas"},
       false,
       "A",
       "u",
       {},
       "servico de tempo real nao configurado",
       &ErrNotConfigured},
  };
  for (const auto& c : casos) {
    auto conn =
        feeds_->Connect(Background(), c.settings, c.topicos, c.publico, c.org, c.user, c.params);
    ASSERT_FALSE(conn.ok()) << c.erro;
    EXPECT_EQ(conn.status().message(), c.erro);
    // A null pointer marks errors that carry no sentinel of this module; for those rows only the
    // text is checked.
    if (c.sentinela) {
      EXPECT_TRUE(Is(conn.status(), *c.sentinela)) << c.erro;
    }
  }
}

TEST_F(RealtimeTest, ConnectSignsTheGrantedChannels) {
  // Taken before the call so that it bounds the signing time from below; a second reading after
  // the call bounds it from above.
  const int64_t antes = absl::ToUnixSeconds(absl::Now());
  auto conn = feeds_->Connect(Background(), Configurado(), {"teste.mesas", "teste.pista"}, false,
                              "A", "u1", {});
  ASSERT_TRUE(conn.ok()) << conn.status();
  // Compares the text itself, not parsed JSON, which pins the order: url, token, channels, and the
  // channels in the order the topics were asked for.
  EXPECT_EQ(conn->Json().dump(),
            absl::StrCat("{\"url\":\"ws://localhost:1/api/realtime/ws\",\"token\":\"", conn->token,
                         "\",\"channels\":{\"mesas-update-A\":\"teste.mesas\",\"posto-pista-A\":"
                         "\"teste.pista\"}}"));
  auto claims = crypt::VerifyHS256(conn->token, kSegredo, absl::Now());
  ASSERT_TRUE(claims.ok()) << claims.status();
  EXPECT_EQ((*claims)["sub"], "u1");
  EXPECT_EQ((*claims)["subs"],
            nlohmann::json::parse(R"({"mesas-update-A":{},"posto-pista-A":{}})"));
  const int64_t exp = (*claims)["exp"].get<int64_t>();
  // The expiry is the signing time plus 3600 plus 0 to 599. Signed at second 1000 it lies between
  // 4600 and 5199, hence the strict bound of 4200 below.
  EXPECT_GE(exp, antes + 3600);
  EXPECT_LT(exp, absl::ToUnixSeconds(absl::Now()) + 4200);
  // Another key never verifies it.
  EXPECT_FALSE(crypt::VerifyHS256(conn->token, "outra-chave", absl::Now()).ok());
}

// Mode 1 turns on presence and join_leave and leaves the forced push off. PresenceUser returns u1,
// the session's own user, so Connect finds no conflict and keeps u1 as subject.
TEST_F(RealtimeTest, PresenceWritesItsOptionsAndTheMember) {
  auto conn = feeds_->Connect(Background(), Configurado(), {"teste.sala"}, false, "A", "u1", {});
  ASSERT_TRUE(conn.ok()) << conn.status();
  auto claims = crypt::VerifyHS256(conn->token, kSegredo, absl::Now());
  ASSERT_TRUE(claims.ok());
  EXPECT_EQ((*claims)["sub"], "u1");
  EXPECT_EQ((*claims)["subs"]["presenca:sala-A"],
            nlohmann::json::parse(R"({"override":{"presence":{"value":true},
              "join_leave":{"value":true},"force_push_join_leave":{"value":false}}})"));
}

TEST(RealtimeFeedsTest, PublishGoesToTheHookOnly) {
  std::vector<std::pair<std::string, std::string>> recebidos;
  // The hook runs inside Publish on the calling thread, so the list can be compared right away,
  // without waiting or locking.
  Feeds feeds([&](std::string_view canal, std::string_view dados) {
    recebidos.emplace_back(canal, dados);
  });
  feeds.Publish("mesas-update-A", nlohmann::json{{"mesa", 3}});
  feeds.Publish("mesas-update-A", nlohmann::json{{"mesa", 4}});
  feeds.Publish("mesas-update-A", nlohmann::json(std::string("\xff")));  // not encodable: dropped
  EXPECT_EQ(recebidos,
            (std::vector<std::pair<std::string, std::string>>{
                {"mesas-update-A", R"({"mesa":3})"}, {"mesas-update-A", R"({"mesa":4})"}}));
}

// Two programs in one process (two terminals of a test, say): each object
// keeps its own topics and its own road.
TEST(RealtimeFeedsTest, TwoObjectsKeepTheirTopicsAndEventsApart) {
  using Recebidos = std::vector<std::pair<std::string, std::string>>;
  Recebidos deUm, deOutro;
  Feeds um(
      [&](std::string_view canal, std::string_view dados) { deUm.emplace_back(canal, dados); });
  Feeds outro(
      [&](std::string_view canal, std::string_view dados) { deOutro.emplace_back(canal, dados); });
  // The same name in both is no repetition; each answers its own channel.
  um.RegisterTopic({"mesas", false, CanalDoTeste("canal-um"), AuthorizeOrg});
  outro.RegisterTopic({"mesas", false, CanalDoTeste("canal-outro"), AuthorizeOrg});
  outro.RegisterTopic({"so.do-outro", false, CanalDoTeste("exclusivo"), AuthorizeOrg});
  auto deste = um.ResolveSubscriptions(Background(), {"mesas"}, false, "A", "u", {});
  ASSERT_TRUE(deste.ok()) << deste.status();
  EXPECT_EQ(deste->at(0).Channel, "canal-um");
  auto daquele = outro.ResolveSubscriptions(Background(), {"mesas"}, false, "A", "u", {});
  ASSERT_TRUE(daquele.ok()) << daquele.status();
  EXPECT_EQ(daquele->at(0).Channel, "canal-outro");
  // Asked before um registers this name below; registering it in outro alone must not make it
  // known here.
  EXPECT_TRUE(
      Is(um.ResolveSubscriptions(Background(), {"so.do-outro"}, false, "A", "u", {}).status(),
         ErrTopicNotRegistered));
  // Registering once is per object too.
  um.RegisterTopicOnce({"so.do-outro", false, CanalDoTeste("agora-do-um"), AuthorizeOrg});
  // The name is already taken, so this call does nothing and the channel stays the one registered
  // first.
  um.RegisterTopicOnce({"so.do-outro", false, CanalDoTeste("ignorado"), AuthorizeOrg});
  auto unico = um.ResolveSubscriptions(Background(), {"so.do-outro"}, false, "A", "u", {});
  ASSERT_TRUE(unico.ok()) << unico.status();
  EXPECT_EQ(unico->at(0).Channel, "agora-do-um");

  um.Publish("canal-um", nlohmann::json{{"n", 1}});
  outro.Publish("canal-outro", nlohmann::json{{"n", 2}});
  // Goes through the ordered_json overload, which must reach the same hook as the plain one.
  um.Publish("canal-um", nlohmann::ordered_json{{"n", 3}});
  EXPECT_EQ(deUm, (Recebidos{{"canal-um", R"({"n":1})"}, {"canal-um", R"({"n":3})"}}));
  EXPECT_EQ(deOutro, (Recebidos{{"canal-outro", R"({"n":2})"}}));
}

TEST(RealtimeOutsideTest, ChannelHashIsFnv1a) {
  // No bytes means no rounds, so the starting value comes back unchanged. The second value is the
  // known FNV-1a result for "a"; it would differ if the multiplication came before the XOR.
  EXPECT_EQ(ChannelHash(""), 2166136261u);
  EXPECT_EQ(ChannelHash("a"), 0xe40c292cu);
}

TEST(RealtimeOutsideTest, OneChannelsEventsLeaveInOrderAndAFullQueueDrops) {
  // The server holds its first answer until released, so the queue fills.
  std::mutex mu;
  std::condition_variable cv;
  bool solto = false;
  requests::testing::TestServer servidor([&](const requests::testing::SeenRequest&) {
    std::unique_lock lock(mu);
    // Every request blocks here until solto is set, and waits on the predicate, so a request
    // arriving after the release passes straight through.
    cv.wait(lock, [&] { return solto; });
    return requests::testing::Answer{200, {}, R"({"result":{}})"};
  });
  OutsidePublisher::Options opts;
  opts.settings.api_url = absl::StrCat("http://127.0.0.1:", servidor.port());
  opts.settings.api_key = "chave-do-servidor";
  // With room for three and event 1 already held by the server, events 2, 3 and 4 fill the queue
  // and event 5 finds it full.
  opts.queue_capacity = 3;
  {
    OutsidePublisher pub(opts);
    ASSERT_TRUE(pub.Offer("canal-1", R"({"n":1})"));
    // The consumer takes the first; wait until the server holds it.
    for (int i = 0; i < 500 && servidor.connections() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // These need event 1 out of the queue. Were it still there, 1, 2 and 3 would take the three
    // places and event 4 would be refused.
    ASSERT_TRUE(pub.Offer("canal-1", R"({"n":2})"));
    ASSERT_TRUE(pub.Offer("canal-1", R"({"n":3})"));
    ASSERT_TRUE(pub.Offer("canal-1", R"({"n":4})"));
    EXPECT_FALSE(pub.Offer("canal-1", R"({"n":5})"));
    {
      std::lock_guard lock(mu);
      // Set under the mutex so that a handler between its check and its wait cannot miss the
      // change.
      solto = true;
    }
    cv.notify_all();
    // Events 2 to 4 go out one after another once the first is answered, so the test polls until
    // the server has seen four requests or about five seconds have passed.
    for (int i = 0; i < 500 && servidor.requests().size() < 4; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto perdas = pub.TakeLosses();
    // Only event 5 was lost, and it counts as dropped, not failed, because it never reached a
    // consumer.
    EXPECT_EQ(perdas.dropped, 1u);
    EXPECT_EQ(perdas.failed, 0u);
  }
  // Read after the block above has destroyed the publisher and joined its threads, so no further
  // request can arrive.
  auto vistos = servidor.requests();
  ASSERT_EQ(vistos.size(), 4u);
  // The position in the list gives the expected number, so this checks the order as well as the
  // content: request 0 must carry n 1 and request 3 must carry n 4.
  for (size_t i = 0; i < vistos.size(); ++i) {
    EXPECT_EQ(vistos[i].method, "POST");
    EXPECT_EQ(vistos[i].target, "/api/publish");
    EXPECT_EQ(vistos[i].Header("X-API-Key"), "chave-do-servidor");
    EXPECT_EQ(
        nlohmann::json::parse(vistos[i].body),
        nlohmann::json::parse(absl::StrCat(R"({"channel":"canal-1","data":{"n":)", i + 1, "}}")));
  }
}

TEST(RealtimeOutsideTest, CallApiFailures) {
  struct Caso {
    requests::testing::Answer resposta;
    std::string erro;
  };
  // One row for each stage of CallApi: a status other than 200, an error object inside a 200, and
  // a 200 whose body does not parse.
  const std::vector<Caso> casos = {
      {{500, {}, "quebrou"}, "status 500: quebrou"},
      {{200, {}, R"({"error":{"code":102,"message":"canal desconhecido"}})"},
       "erro 102: canal desconhecido"},
      {{200, {}, "não é json"}, "resposta invalida: JSON ilegível"},
  };
  requests::Client client({});
  for (const auto& c : casos) {
    // A new server for each row, answering every request with that row's response.
    requests::testing::TestServer servidor(
        [&](const requests::testing::SeenRequest&) { return c.resposta; });
    Settings s;
    s.api_url = absl::StrCat("http://127.0.0.1:", servidor.port());
    auto st = CallApi(Background(), client, s, "publish", {{"channel", "c"}}, nullptr, 4096);
    EXPECT_EQ(st.message(), c.erro);
  }
  // An empty api_url is refused before a request is built, so no server is needed here.
  EXPECT_TRUE(Is(CallApi(Background(), client, Settings{}, "publish", {}, nullptr, 4096),
                 ErrNotConfigured));
}

TEST(RealtimeOutsideTest, AFailedDeliveryIsCounted) {
  requests::testing::TestServer servidor([](const requests::testing::SeenRequest&) {
    // The publisher sees any status but 200 as a failed call and counts it once, with no second
    // attempt.
    return requests::testing::Answer{503, {}, ""};
  });
  OutsidePublisher::Options opts;
  opts.settings.api_url = absl::StrCat("http://127.0.0.1:", servidor.port());
  OutsidePublisher pub(opts);
  ASSERT_TRUE(pub.Offer("c", "{}"));
  uint64_t falhos = 0;
  for (int i = 0; i < 500 && falhos == 0; ++i) {
    // TakeLosses resets the counters on each call, so the readings are added up; the one failure
    // appears in a single reading. The reporter thread takes from the same counters, but its first
    // turn comes after 60 s, well past this loop.
    falhos += pub.TakeLosses().failed;
    if (falhos == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(falhos, 1u);
}

// ---- the connect routes ------------------------------------------------------------

Context Sessao(const std::string& org_id, const std::string& user_id) {
  Context ctx = Background();
  // An empty id leaves the entry out of the context altogether, which is how the tests build a
  // session without an organisation or without a user.
  if (!org_id.empty()) {
    org::Org o;
    o.set_id(org_id);
    ctx = models::SetOrgInContext(ctx, &o);
  }
  if (!user_id.empty()) {
    user::User u;
    u.set_id(user_id);
    ctx = ctx.WithValue<user::User>("user", u);
  }
  return ctx;
}

TEST_F(RealtimeTest, ConnectRoutesAnswerInPlainTextOrJson) {
  // The last argument is the function that decides whether internal error texts are hidden. It
  // matters only when the answer cannot be encoded, which no row here causes.
  Gateway gateway(feeds_, Configurado(), [] { return true; });
  struct Caso {
    bool publico;
    std::string alvo;
    std::string org, user;
    int status;
    std::string corpo;  // the plain text; empty: a success
    std::map<std::string, std::string> canais;
  };
  // Shows the query rules through the channels that come back: org=B is ignored on the session
  // route but used on the public one, the first pedidoId wins, and an empty one counts as absent.
  // A missing organisation gives 401, while a missing user still connects.
  const std::vector<Caso> casos = {
      {false, "/api/realtime/connect", "A", "u", 400, "nenhum topico informado\n", {}},
      {false,
       "/api/realtime/connect?topic=teste.mesas",
       "",
       "u",
       401,
       "sessao nao autenticada\n",
       {}},
      {false,
       "/api/realtime/connect?topic=teste.mesas",
       "A",
       "",
       200,
       "",
       {{"mesas-update-A", "teste.mesas"}}},
      {false,
       "/api/realtime/connect?topic=teste.mesas&org=B",
       "A",
       "u",
       200,
       "",
       {{"mesas-update-A", "teste.mesas"}}},
      {false,
       "/api/realtime/connect?topic=teste.pedido&pedidoId=P1&pedidoId=P2",
       "A",
       "u",
       200,
       "",
       {{"pedido-P1", "teste.pedido"}}},
      {false,
       "/api/realtime/connect?topic=teste.pedido&pedidoId=",
       "A",
       "u",
       400,
       "topico teste.pedido: pedidoId e obrigatorio\n",
       {}},
      {false,
       "/api/realtime/connect?topic=nao.existe",
       "A",
       "u",
       400,
       "topico nao registrado: nao.existe\n",
       {}},
      {true,
       "/api/realtime/connect/public?topic=teste.mesas",
       "",
       "",
       400,
       "topico nao registrado: teste.mesas so atende no endpoint autenticado\n",
       {}},
      {true,
       "/api/realtime/connect/public?topic=teste.vitrine&org=B",
       "",
       "",
       200,
       "",
       {{"vitrine-B", "teste.vitrine"}}},
  };
  for (const auto& c : casos) {
    api::HttpRequest r;
    r.method = "GET";
    r.SetTarget(c.alvo);
    r.ctx = Sessao(c.org, c.user);
    api::RecordingResponseWriter w;
    if (c.publico) {
      gateway.HandlePublicConnect(w, r);
    } else {
      gateway.HandleConnect(w, r);
    }
    EXPECT_EQ(w.status(), c.status) << c.alvo;
    // An expected text marks a refusal, which ends the row here; what follows holds for successes
    // only.
    if (!c.corpo.empty()) {
      EXPECT_EQ(w.body(), c.corpo) << c.alvo;
      EXPECT_EQ(w.GetHeader("Content-Type"), "text/plain; charset=utf-8");
      continue;
    }
    EXPECT_EQ(w.GetHeader("Content-Type"), "application/json") << c.alvo;
    EXPECT_EQ(w.GetHeader("Cache-Control"), "no-store");
    ASSERT_TRUE(w.body().ends_with("}\n")) << w.body();
    auto corpo = nlohmann::json::parse(w.body());
    EXPECT_EQ(corpo["url"], "ws://localhost:1/api/realtime/ws");
    // Read into a sorted map, so only the pairs count; the order of channels is pinned in another
    // test.
    const auto canais = corpo["channels"].get<std::map<std::string, std::string>>();
    EXPECT_EQ(canais, c.canais) << c.alvo;
  }
  // A session without a user connects as the system user.
  api::HttpRequest r;
  r.SetTarget("/api/realtime/connect?topic=teste.avisos");
  r.ctx = Sessao("A", "");
  api::RecordingResponseWriter w;
  gateway.HandleConnect(w, r);
  // The channel shows the id that stands in for the missing user; because it is not empty, both
  // the 401 check and AuthorizeSession let it through.
  EXPECT_EQ(nlohmann::json::parse(w.body())["channels"],
            nlohmann::json::parse(R"({"notification-A-SYSTEM":"teste.avisos"})"));
}

TEST_F(RealtimeTest, ConnectRoutesRefuseByCause) {
  // The topic and the session are valid, so the 503 comes from the empty settings alone. Connect
  // checks them before it looks at any topic.
  Gateway semConfiguracao(feeds_, Settings{}, [] { return true; });
  api::HttpRequest r;
  r.SetTarget("/api/realtime/connect?topic=teste.mesas");
  r.ctx = Sessao("A", "u");
  api::RecordingResponseWriter w;
  semConfiguracao.HandleConnect(w, r);
  EXPECT_EQ(w.status(), 503);
  EXPECT_EQ(w.body(), "servico de tempo real nao configurado\n");

  Gateway gateway(feeds_, Configurado(), [] { return true; });
  api::HttpRequest fechado;
  // Here the settings are complete and the topic exists, but its Authorize refuses, which is the
  // one cause that gives 403.
  fechado.SetTarget("/api/realtime/connect?topic=teste.fechado");
  fechado.ctx = Sessao("A", "u");
  api::RecordingResponseWriter w2;
  gateway.HandleConnect(w2, fechado);
  EXPECT_EQ(w2.status(), 403);
  EXPECT_EQ(w2.body(), "assinatura nao autorizada: teste.fechado: so a gerencia acompanha\n");

  // GetApp also announces the public path to the router, so the last check below depends on this
  // call.
  app::App a = gateway.GetApp();
  EXPECT_EQ(a.Name, "Realtime");
  ASSERT_EQ(a.Routers.size(), 2u);
  EXPECT_EQ(a.Routers[0].Path, "/api/realtime/connect");
  EXPECT_FALSE(a.Routers[0].Public);
  EXPECT_EQ(a.Routers[1].Path, "/api/realtime/connect/public");
  EXPECT_TRUE(a.Routers[1].Public);
  // The leading comma is part of the search, so the path must begin an entry of the list and not
  // merely appear inside a longer one.
  EXPECT_NE(router::PublicRoutes("GET").find(",/api/realtime/connect/public"), std::string::npos);
}

}  // namespace
}  // namespace dv::realtime
