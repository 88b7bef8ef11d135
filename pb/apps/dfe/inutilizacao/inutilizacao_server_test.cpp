// The voiding records the fiscal service creates and lists in process, over a
// real SQLite store: the generic CRUD engine without an audit block.
#include "pb/apps/dfe/inutilizacao/inutilizacao_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>

#include "api/gateway.h"
#include "api/method_table.h"
#include "apps/eventbus/eventbus.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "pb/testing/org_context.h"

namespace {

using dv::schematest::Org;
namespace fs = std::filesystem;
using ::inutilizacao::CreateInutilizacaoRequest;
using ::inutilizacao::Inutilizacao;
using ::inutilizacao::ListInutilizacaoRequest;

// Guards g_created, which the bus appends to from its own threads while a test body reads it.
std::mutex g_mu;
std::vector<std::string> g_created;  // data published with EVENT_INUTILIZACAO_CREATE

// Each test gets its own bus, directory and database. Only g_created is shared between tests,
// which is why SetUp empties it.
class InutilizacaoServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Subscribed before the server exists, so the first Create already has a listener.
    ASSERT_TRUE(bus_->Subscribe({"EVENT_INUTILIZACAO_CREATE"}, "inutilizacao_test", true,
                                [](const dv::Context&, const dv::eventbus::Message& m) {
                                  std::lock_guard l(g_mu);
                                  g_created.push_back(m.Data);
                                  return absl::OkStatus();
                                })
                    .ok());
    // The process id and the test name keep runs side by side out of each other's database:
    // process 4711 gets dv_inutilizacao_4711_ followed by the test's name.
    dir_ = fs::temp_directory_path() /
           ("dv_inutilizacao_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left by an earlier process with the same id would bring its old records along,
    // and the id and count checks need an empty store.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = dv::db::Sqlite::Open((dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    auto server = dv::inutilizacao::NewInutilizacaoServer(
        dv::dao::sqlitejson::NewSQLDataBase(db_, "dfe_inutilizacao",
                                            Inutilizacao::default_instance()),
        {.bus = bus_});
    ASSERT_TRUE(server.ok()) << server.status();
    server_ = std::make_unique<dv::inutilizacao::InutilizacaoServer>(*server);
    std::lock_guard l(g_mu);
    g_created.clear();
  }

  void TearDown() override {
    // The server holds the store built on db_, so it goes first, then the fixture's own handle.
    // The files are removed only after both.
    server_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }

  std::shared_ptr<dv::eventbus::Service> bus_ = dv::eventbus::NewLocalService();
  fs::path dir_;
  std::shared_ptr<dv::db::Sqlite> db_;
  std::unique_ptr<dv::inutilizacao::InutilizacaoServer> server_;
};

TEST_F(InutilizacaoServerTest, CreateGivesAnIdPublishesAndStampsNothing) {
  struct Case {
    const char* name;
    std::function<void(Inutilizacao&)> fill;
  };
  const std::vector<Case> cases = {
      {"caller set no times", [](Inutilizacao& v) { v.set_justificativa("x"); }},
      {"caller's own times and user",
       [](Inutilizacao& v) {
         // A server that stamped records would replace this time and user. 1700000000 has to come
         // back from Create and from Get.
         v.mutable_createdat()->set_seconds(1700000000);
         v.set_userid("u1");
         v.set_justificativa("NUMERACAO PULADA POR FALHA DO SISTEMA");
       }},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CreateInutilizacaoRequest req;
    c.fill(*req.mutable_inutilizacao());
    req.mutable_inutilizacao()->set_numeroinicial(10);
    req.mutable_inutilizacao()->set_numerofinal(12);
    // Copied once the range 10 to 12 is set too, so it holds the whole record as sent.
    const Inutilizacao given = req.inutilizacao();
    auto created = server_->Create(Org(), req);
    ASSERT_TRUE(created.ok()) << created.status();
    const Inutilizacao& got = created->inutilizacao();
    // The request left the id empty, so this one was made by the server, 27 characters long.
    EXPECT_EQ(got.id().size(), 27u) << got.id();
    ids.push_back(got.id());
    // Nothing but the id was added: no audit block, no version, no times.
    Inutilizacao expected = given;
    // Taking over the generated id leaves it out of the comparison. A difference in another field
    // still changes the serialized bytes.
    expected.set_id(got.id());
    EXPECT_EQ(got.SerializeAsString(), expected.SerializeAsString());

    ::inutilizacao::GetInutilizacaoRequest get;
    get.set_id(got.id());
    auto stored = server_->Get(Org(), get);
    ASSERT_TRUE(stored.ok()) << stored.status();
    EXPECT_EQ(stored->inutilizacao().createdat().seconds(), given.createdat().seconds());
    // In the first case seconds() reads 0 for an absent time and for an empty one alike. Only the
    // presence check would notice an empty timestamp added by the store.
    EXPECT_EQ(stored->inutilizacao().has_createdat(), given.has_createdat());
    EXPECT_EQ(stored->inutilizacao().justificativa(), given.justificativa());
  }
  // Waits for the handlers before g_mu is taken. They need the same mutex, so waiting with it held
  // would block forever.
  bus_->WaitIdle();
  std::lock_guard l(g_mu);
  // Asynchronous subscribers may run in any order: each record is published once.
  ASSERT_EQ(g_created.size(), ids.size());
  // The size check alone would accept one record published twice and the other missing, so each id
  // has to occur in exactly one message.
  for (const std::string& id : ids) {
    EXPECT_EQ(std::count_if(
                  g_created.begin(), g_created.end(),
                  [&id](const std::string& data) { return data.find(id) != std::string::npos; }),
              1)
        << id;
  }
}

TEST_F(InutilizacaoServerTest, RefusalsSpansAndTheOutsideId) {
  std::vector<std::string> spans;
  dv::crud::Options options;
  // Records the name when a span opens; the returned function ends it and does nothing. The list
  // is captured by reference, so this server may be called only while the test body runs.
  options.tracer = [&spans](dv::Context&, std::string_view name) -> dv::crud::SpanEnd {
    spans.emplace_back(name);
    return [] {};
  };
  auto traced =
      dv::crud::CrudServer::New(dv::inutilizacao::kInutilizacaoService,
                                dv::dao::sqlitejson::NewSQLDataBase(
                                    db_, "dfe_inutilizacao", Inutilizacao::default_instance()),
                                options);
  ASSERT_TRUE(traced.ok()) << traced.status();
  // Replaces the fixture's server with one over the same database and collection.
  server_ = std::make_unique<dv::inutilizacao::InutilizacaoServer>(*traced);
  // The default request carries no record at all, which is refused before anything is stored.
  auto st = server_->Create(Org(), CreateInutilizacaoRequest()).status();
  EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(st.message(), "Requisição sem os dados de Inutilizacao");

  CreateInutilizacaoRequest req;
  req.mutable_inutilizacao()->set_id("i1");
  ASSERT_TRUE(server_->Create(Org(), req).ok());
  ASSERT_TRUE(server_->List(Org(), ListInutilizacaoRequest()).ok());
  // The refused Create opened a span too, hence two Creates before the List. This is compared
  // before the outside call below, which goes through the same tracer.
  EXPECT_EQ(spans, (std::vector<std::string>{"pb/plugins/service/Inutilizacao/Create",
                                             "pb/plugins/service/Inutilizacao/Create",
                                             "pb/plugins/service/Inutilizacao/List"}));

  // An id given from outside, through the service's own Create route, is looked up first.
  const dv::Context outside =
      Org()
          .WithValue(std::string(dv::api::kExternalCallKey), true)
          .WithValue(std::string(dv::api::kMethodKey),
                     std::string("/inutilizacao.InutilizacaoService/Create"));
  // The request still carries i1, stored above by the in-process call, so the lookup finds it and
  // refuses.
  st = server_->Create(outside, req).status();
  EXPECT_EQ(st.code(), absl::StatusCode::kAlreadyExists) << st;
}

TEST_F(InutilizacaoServerTest, ListReadsOnlyTheFilterAtMostFiftyHighestIdFirst) {
  for (int i = 1; i <= 55; ++i) {
    CreateInutilizacaoRequest req;
    Inutilizacao& v = *req.mutable_inutilizacao();
    // Padding to three digits makes text order follow number order: 7 gives i007 and 42 gives
    // i042. Unpadded, i9 would sort above i55.
    v.set_id((i < 10 ? "i00" : "i0") + std::to_string(i));
    v.set_numeroinicial(i);
    v.set_numerofinal(i);
    v.set_tipo(i % 2 ? "c" : "n");
    ASSERT_TRUE(server_->Create(Org(), req).ok()) << v.id();
  }

  struct Case {
    const char* name;
    std::function<void(ListInutilizacaoRequest&)> fill;
    size_t count;
    const char* first;
    const char* last;
  };
  const std::vector<Case> cases = {
      {"range, kind and state fields are not read",
       [](ListInutilizacaoRequest& r) {
         // No record starts at 9999 or has kind x, so reading either field would empty the list.
         // Ignoring them leaves the 50 highest of 55 ids, i055 down to i006.
         r.set_numero_inicial(9999);
         r.add_tipo("x");
         r.add_situacao("AUTORIZADA");
       },
       50, "i055", "i006"},
      {"ids raise the limit to their count",
       [](ListInutilizacaoRequest& r) {
         r.add_ids("i002");
         r.add_ids("i001");
       },
       2, "i002", "i001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListInutilizacaoRequest req;
    c.fill(req);
    auto listed = server_->List(Org(), req);
    ASSERT_TRUE(listed.ok()) << listed.status();
    // Stops here on a wrong count, because reading element 0 of an empty list is out of range.
    ASSERT_EQ(static_cast<size_t>(listed->inutilizacaolist_size()), c.count);
    EXPECT_EQ(listed->inutilizacaolist(0).id(), c.first);
    EXPECT_EQ(listed->inutilizacaolist(listed->inutilizacaolist_size() - 1).id(), c.last);
  }
}

}  // namespace
