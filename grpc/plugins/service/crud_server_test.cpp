// The CRUD engine on two entities — the sales document (audit block, version,
// ignoreVersion fields) and the numbering sequence (none of them) — over a
// SQLite file on disk, behind a real API server on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "api/grpc/rpc_server.h"
#include "api/internal_errors.h"
#include "api/server.h"
#include "api/testdata/http_client.h"
#include "api/webadapter/web_adapter.h"
#include "apps/eventbus/eventbus.h"
#include "apps/observability/observability.h"
#include "base/strings.h"
#include "base/trace.h"
#include "dao/forwarding_crud.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "google/protobuf/util/json_util.h"
#include "grpc/plugins/service/crud_app.h"
#include "grpc/plugins/service/testing/recording_crud.h"
#include "pb/apps/estoque/produto/produto_server.h"
#include "pb/apps/person/person_server.h"
#include "pb/apps/sequencial/sequencial_server.h"
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::crud {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RecordingCrud;

// In-process calls carry organisation "1" from here. The raw SQL further down reads the table
// org_1, so a change of this value has to reach those queries and the context hook set in Reset as
// well.
Context Org() { return Context().WithValue(std::string("org"), std::string("1")); }

// Events as subscribers received them.
struct Seen {
  std::string name, data, before;
  // Tells an event without the "before_data" attribute from one whose attribute is an empty text;
  // before is empty in both cases.
  bool has_before = false;
};
// Guards g_events: the bus runs the handlers on a pool of its own while the test's thread reads
// the list.
std::mutex g_events_mu;
std::vector<Seen> g_events;
// The suite's bus, handed to every server it builds.
std::shared_ptr<eventbus::Service>& Bus() {
  static std::shared_ptr<eventbus::Service> bus = eventbus::NewLocalService();
  return bus;
}

// Waits for the bus to deliver what was published before it takes the list, so a test that counts
// events does not race its own handlers. The exchange leaves the list empty under the lock, which
// makes a call with its result ignored the way to discard earlier events.
std::vector<Seen> TakeEvents() {
  Bus()->WaitIdle();
  std::lock_guard l(g_events_mu);
  return std::exchange(g_events, {});
}

// Builds the method's own request type from its descriptor, which is the type the server's
// operations require, so one test body can run over several entities without naming generated
// classes. The prototype belongs to the factory; New() gives the caller a message it owns. A JSON
// name the schema does not have fails the parse, and the failure shows the body.
MessagePtr Request(std::string_view full_method, const std::string& body) {
  const auto* m = api::FindMethod(full_method);
  EXPECT_NE(m, nullptr) << full_method;
  MessagePtr req(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(m->input_type())->New());
  auto st = google::protobuf::util::JsonStringToMessage(body, req.get());
  EXPECT_TRUE(st.ok()) << st << " " << body;
  return req;
}

// The printer leaves out plain fields at their default and writes names in lowerCamelCase.
// Equality with a whole JSON object is therefore a strong check: it also proves that no other
// field was set. A key missing from the result means a default value.
json AsJson(const Message& m) {
  std::string out;
  EXPECT_TRUE(google::protobuf::util::MessageToJsonString(m, &out).ok());
  return json::parse(out);
}

// One entity under test: its server, its recording store and its names.
struct Entity {
  std::string name;     // "Pedido"
  std::string service;  // "pedido.PedidoService"
  std::string field;    // entity field of the requests ("pedido")
  std::string list;     // list field of the List response ("pedidoList")
  std::string route;    // "/api/pedidos"
  std::shared_ptr<CrudServer> server;
  // The same object the server writes through. A test can see the calls the server made on it, and
  // can also read or write records behind the server's back, without hooks, audit block or events.
  std::shared_ptr<RecordingCrud> store;
  bool basic = false;  // has the audit block
  std::string text;    // a plain text field of the record ("obs")

  // Full method name with its leading slash, the form the descriptor lookup takes: "Create" on the
  // sales document gives "/pedido.PedidoService/Create".
  std::string M(std::string_view op) const { return absl::StrCat("/", service, "/", ToAbsl(op)); }
  // Calls the server object directly and not over the gateway, so the checks on outside calls do
  // not apply unless ctx is marked as one. An op other than the first four names falls through to
  // List.
  absl::StatusOr<MessagePtr> Call(std::string_view op, const std::string& body,
                                  Context ctx = Org()) const {
    MessagePtr req = Request(M(op), body);
    if (op == "Create") return server->Create(ctx, *req);
    if (op == "Update") return server->Update(ctx, *req);
    if (op == "Delete") return server->Delete(ctx, *req);
    if (op == "Get") return server->Get(ctx, *req);
    return server->List(ctx, *req);
  }
  // Reads through the store and not the server, so output hooks cannot alter what is compared. A
  // failed read, a missing record and a trashed one all give JSON null, which is what the
  // comparisons with nullptr rely on.
  json Stored(const std::string& id) const {
    auto r = store->Get(Org(), id);
    if (!r.ok() || !*r) return nullptr;
    return AsJson(**r);
  }
  // Clears the hooks a test set.
  void Reset() const {
    CrudServer& s = *server;
    // The servers live for the whole suite and their hooks are plain members, so a hook left by
    // one test would run in the next. A hook kind that is not in this list, such as
    // OnBeforeDelete, stays set: a test that puts one on a shared server must clear it or add it
    // here.
    s.OnSetContext = nullptr;
    s.OnValidate = nullptr;
    s.OnBeforeCreate = nullptr;
    s.OnBeforeUpdate = nullptr;
    s.OnAfterCreate = nullptr;
    s.OnAfterUpdate = nullptr;
    s.OnAfterDelete = nullptr;
    s.OnBeforeList = nullptr;
    s.OnInputParse = nullptr;
    s.OnOutputParse = nullptr;
    s.AllowExternalHardDelete = false;
    // Requests from the gateway carry no organisation here (no session).
    s.OnSetContext = [](const Context& ctx, std::string_view) {
      // Adds to the incoming context and keeps what it already carries, so the outside-call marks
      // made by Marked still reach the server's checks.
      return ctx.WithValue(std::string("org"), std::string("1"));
    };
    // Forgets the recorded calls, not the records. Rows written by a test stay in the database
    // until the suite ends unless the test removes them, so tests need ids of their own.
    store->Clear();
  }
};

// Copies the request's record over the stored one (what services do).
absl::StatusOr<MessagePtr> CopyOver(const Entity& e, Message& stored, Message& req) {
  // Works by field name through reflection, so one function serves all entities: e.field picks the
  // record out of the request, while id and fields are looked up in the stored type.
  const auto* f = req.GetDescriptor()->FindFieldByName(e.field);
  const Message& incoming = req.GetReflection()->GetMessage(req, f);
  std::string keep_id =
      stored.GetReflection()->GetString(stored, stored.GetDescriptor()->FindFieldByName("id"));
  const auto* basic = stored.GetDescriptor()->FindFieldByName("fields");
  // The audit block is copied out first because GetMessage returns a reference into stored, which
  // the CopyFrom further down overwrites. It stays null for an entity without the block.
  MessagePtr fields;
  if (basic)
    fields.reset(stored.GetReflection()->GetMessage(stored, basic).New()),
        fields->CopyFrom(stored.GetReflection()->GetMessage(stored, basic));
  // CopyFrom clears its target first, so a field the request does not carry ends at its default.
  // With stored {id "x", obs "antes"} and incoming {obs "depois"}, the id would be lost without
  // the SetString that follows.
  stored.CopyFrom(incoming);
  stored.GetReflection()->SetString(&stored, stored.GetDescriptor()->FindFieldByName("id"),
                                    keep_id);
  if (basic) stored.GetReflection()->MutableMessage(&stored, basic)->CopyFrom(*fields);
  // A null response tells the server to go on with the changed record; a non-null one would be
  // answered at once.
  return MessagePtr();
}

class CrudServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps runs that go on at the same time apart. Leftovers of an
    // earlier process with the same id are removed before the directory is made again.
    dir_ = std::make_unique<fs::path>(fs::temp_directory_path() /
                                      ("dv_crud_test_" + std::to_string(::getpid())));
    fs::remove_all(*dir_);
    fs::create_directories(*dir_);
    auto db = db::Sqlite::Open((*dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;

    auto pedidos = std::make_shared<RecordingCrud>(
        dao::sqlitejson::NewSQLDataBase(db_, "venda_pedido", ::pedido::Pedido::default_instance()));
    auto ps = pedido::NewPedidoServer(pedidos, {.bus = Bus()});
    ASSERT_TRUE(ps.ok()) << ps.status();
    auto seqs = std::make_shared<RecordingCrud>(dao::sqlitejson::NewSQLDataBase(
        db_, "sequencial", ::sequencial::Sequencial::default_instance()));
    auto ss = sequencial::NewSequencialServer(seqs, {.bus = Bus()});
    ASSERT_TRUE(ss.ok()) << ss.status();
    // Filled by position, so the values must follow the order of Entity's members; two
    // neighbouring strings swapped would still compile. ps is local to this function, and the
    // shared pointer taken from it keeps the CrudServer alive afterwards.
    pedido_ =
        std::make_unique<Entity>(Entity{"Pedido", "pedido.PedidoService", "pedido", "pedidoList",
                                        "/api/pedidos", ps->shared(), pedidos, true, "obs"});
    seq_ = std::make_unique<Entity>(Entity{"Sequencial", "sequencial.SequencialService",
                                           "sequencial", "sequencialList", "/api/sequenciais",
                                           ss->shared(), seqs, false, "description"});
    auto produtos = std::make_shared<RecordingCrud>(
        dao::sqlitejson::NewSQLDataBase(db_, "produto", ::produto::Produto::default_instance()));
    auto prs = produto::NewProdutoServer(produtos, {.bus = Bus()});
    ASSERT_TRUE(prs.ok()) << prs.status();
    produto_ = std::make_unique<Entity>(Entity{"Produto", "produto.ProdutoService", "produto",
                                               "produtoList", "/api/produtos", prs->shared(),
                                               produtos, true, "nome"});
    auto pessoas = std::make_shared<RecordingCrud>(
        dao::sqlitejson::NewSQLDataBase(db_, "pessoa", ::person::Person::default_instance()));
    auto pes = person::NewPersonServer(pessoas, {.bus = Bus()});
    ASSERT_TRUE(pes.ok()) << pes.status();
    person_ =
        std::make_unique<Entity>(Entity{"Person", "person.PersonService", "person", "personList",
                                        "/api/pessoas", pes->shared(), pessoas, true, "obs"});

    for (const char* e :
         {"EVENT_PEDIDO_CREATE", "EVENT_PEDIDO_UPDATE", "EVENT_PEDIDO_DELETE",
          "EVENT_SEQUENCIAL_CREATE", "EVENT_SEQUENCIAL_UPDATE", "EVENT_SEQUENCIAL_DELETE",
          "EVENT_PRODUTO_CREATE", "EVENT_PRODUTO_UPDATE", "EVENT_PRODUTO_DELETE",
          "EVENT_PERSON_CREATE", "EVENT_PERSON_UPDATE", "EVENT_PERSON_DELETE"}) {
      // A copy for each subscription, captured by value, because the handler outlives this loop
      // and stamps the name on whatever it records.
      std::string name = e;
      ASSERT_TRUE(Bus()
                      ->Subscribe({name}, "crud_test", true,
                                  [name](const Context&, const eventbus::Message& m) {
                                    Seen s{name, m.Data, "", false};
                                    // Attrs can be null, hence the test before the lookup. When
                                    // the key is absent, has_before stays false, which is how a
                                    // test sees that an event carried no earlier state.
                                    if (const auto* a = m.Attrs(); a && a->count("before_data")) {
                                      s.has_before = true;
                                      s.before = a->at("before_data");
                                    }
                                    std::lock_guard l(g_events_mu);
                                    g_events.push_back(std::move(s));
                                    return absl::OkStatus();
                                  })
                      .ok());
    }

    // Owns the service wrappers. The API server gets raw pointers to them, so this list has to
    // outlive the serving thread.
    services_ = std::make_unique<std::vector<std::unique_ptr<app::Services>>>();
    services_->push_back(NewServices("Pedidos", pedido_->server));
    services_->push_back(NewServices("Sequenciais", seq_->server));
    services_->push_back(NewServices("Produtos", produto_->server));
    services_->push_back(NewServices("Pessoas", person_->server));
    server_ = std::make_unique<api::ApiServer>(grpcutil::NewGrpcTransport(), [] { return false; });
    webadapter::Options opts;
    opts.access_log = false;
    web_ = std::make_unique<webadapter::WebAdapter>(opts);
    // Server keeps running until Shutdown, so it needs a thread of its own. The lambda captures
    // nothing because what it uses is static, and list lives on this thread's stack for as long as
    // serving lasts. Port 0 lets the system pick free ports; Http asks web_ for the one it got.
    thread_ = std::make_unique<std::thread>([] {
      std::vector<app::Services*> list;
      for (auto& s : *services_) list.push_back(s.get());
      auto st = server_->Server("127.0.0.1:0", "127.0.0.1:0", web_.get(), list);
      ASSERT_TRUE(st.ok()) << st;
    });
    ASSERT_TRUE(web_->WaitReady(10000));
    // A ready gateway does not yet say that the API server is serving, so this polls for that too:
    // up to 500 times 10 ms, about 5 seconds, before the suite gives up.
    for (int i = 0; i < 500 && !server_->serving(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(server_->serving());
  }
  static void TearDownTestSuite() {
    // The order matters. Shutdown makes Server return; the join must come before the thread object
    // is destroyed, since destroying a joinable std::thread terminates the process; and the
    // objects the thread used through raw pointers may go after that. The database is released
    // before its directory is removed.
    server_->Shutdown();
    thread_->join();
    thread_.reset();
    server_.reset();
    web_.reset();
    services_.reset();
    pedido_.reset();
    seq_.reset();
    produto_.reset();
    person_.reset();
    db_.reset();
    fs::remove_all(*dir_);
    dir_.reset();
  }
  void SetUp() override {
    pedido_->Reset();
    seq_->Reset();
    produto_->Reset();
    person_->Reset();
    // Discards what the previous test published and did not collect, so event counts start from
    // zero.
    TakeEvents();
  }

  apitest::HttpResult Http(const std::string& method, const std::string& target,
                           const std::string& body = "") {
    // A new client for each call, aimed at the gateway's port. The call goes through routing, JSON
    // conversion and the checks on outside calls, none of which Entity::Call exercises.
    apitest::HttpClient c(web_->port());
    return c.Do(method, target, body);
  }

  static std::vector<const Entity*> All() {
    // Tests of the rules common to the entities loop over this list. A new entity joins them by
    // being added here, with its three events subscribed in SetUpTestSuite.
    return {pedido_.get(), seq_.get(), produto_.get(), person_.get()};
  }

  static inline std::unique_ptr<fs::path> dir_;
  static inline std::shared_ptr<db::Sqlite> db_;
  static inline std::unique_ptr<Entity> pedido_;
  static inline std::unique_ptr<Entity> seq_;
  static inline std::unique_ptr<Entity> produto_;
  static inline std::unique_ptr<Entity> person_;
  static inline std::unique_ptr<std::vector<std::unique_ptr<app::Services>>> services_;
  static inline std::unique_ptr<api::ApiServer> server_;
  static inline std::unique_ptr<webadapter::WebAdapter> web_;
  static inline std::unique_ptr<std::thread> thread_;
};

// Wraps a record under the request's entity field: Body(*pedido_, {{"obs", "a"}}) gives
// {"pedido":{"obs":"a"}}. With json::object() the field is present but empty, which the server
// takes as a record, whereas the body "{}" has no record at all and is refused.
std::string Body(const Entity& e, json record) { return json{{e.field, record}}.dump(); }

// The operations' refusals and store mappings, the same on every entity.
TEST_F(CrudServerTest, RefusalsAndStoreFailuresOfEveryEntity) {
  for (const Entity* e : All()) {
    SCOPED_TRACE(e->name);
    // Ids are unique in the organisation's table, across collections.
    const std::string taken = "existente-" + e->name;
    ASSERT_TRUE(e->Call("Create", Body(*e, {{"id", taken}})).ok());
    // The bodies also fix the order of the checks. An update with "{}" lacks both the record and
    // the id and is answered with the missing record, so the record is looked at before the id.
    // with_update_hook defaults to true; the one case that needs no hook turns it off.
    struct Case {
      std::string op, body;
      absl::StatusCode code;
      std::string message;
      bool with_update_hook = true;
    } cases[] = {
        {"Create", "{}", absl::StatusCode::kInvalidArgument,
         "Requisição sem os dados de " + e->name},
        {"Update", Body(*e, json::object()), absl::StatusCode::kInvalidArgument,
         "Informe o id do registro para atualizar"},
        {"Update", "{}", absl::StatusCode::kInvalidArgument,
         "Requisição sem os dados de " + e->name},
        // Without the hook nothing could apply the change, whether the id exists or not.
        {"Update", json{{"id", "nenhum"}, {e->field, json::object()}}.dump(),
         absl::StatusCode::kFailedPrecondition, "Atualização não implementada para este registro",
         false},
        {"Update", json{{"id", "nenhum"}, {e->field, json::object()}}.dump(),
         absl::StatusCode::kNotFound, "Registro não encontrado (id nenhum)"},
        {"Delete", "{}", absl::StatusCode::kInvalidArgument,
         "Informe o id do registro para excluir"},
        {"Delete", R"({"id":"nenhum"})", absl::StatusCode::kNotFound,
         "Registro não encontrado (id nenhum)"},
        {"Get", "{}", absl::StatusCode::kInvalidArgument,
         "Informe o id do registro para consultar"},
        {"Get", R"({"id":"nenhum"})", absl::StatusCode::kNotFound, "Registro não encontrado"},
        // In process, a caller-given id is not checked first: the store refuses it.
        {"Create", Body(*e, {{"id", taken}}), absl::StatusCode::kAlreadyExists,
         "registro já cadastrado"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.op + " " + c.body);
      // Cleared before each case because the hook lives on the shared server and would carry over.
      // The fourth and fifth cases send the same body: without the hook it fails as not
      // implemented, with it as not found.
      e->server->OnBeforeUpdate = nullptr;
      if (c.with_update_hook) {
        e->server->OnBeforeUpdate = [e](const Context&, Message& s, Message& r) {
          return CopyOver(*e, s, r);
        };
      }
      auto r = e->Call(c.op, c.body);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.status().code(), c.code);
      EXPECT_EQ(r.status().message(), c.message);
    }
    // Counted after all the cases, so one event in total shows that none of the refused calls
    // published anything.
    EXPECT_TRUE(TakeEvents().size() == 1) << "only the first create publishes";
  }
}

// Create fills what the entity has: a KSUID, and for the sales document a
// fresh audit block whatever the request carried.
TEST_F(CrudServerTest, CreateFillsIdsAndAuditBlock) {
  // The request tries to bring its own audit block, version 7 with one action; the nested braces
  // make a list that holds one object. The answer must show version 1 and no actions, so the block
  // is replaced and not merged.
  auto p = pedido_->Call(
      "Create",
      Body(*pedido_, {{"obs", "a"}, {"fields", {{"version", 7}, {"actions", {{{"id", "x"}}}}}}}));
  ASSERT_TRUE(p.ok()) << p.status();
  json stored = AsJson(**p)["pedido"];
  // A KSUID in its text form is 27 characters long.
  EXPECT_EQ(stored["id"].get<std::string>().size(), 27u);
  EXPECT_EQ(stored["fields"]["version"], 1);
  EXPECT_FALSE(stored["fields"].contains("actions"));
  EXPECT_TRUE(stored["fields"].contains("createdAt"));
  // Looks at the stored record too, since the answer alone would not show that the same block was
  // written.
  EXPECT_EQ(pedido_->Stored(stored["id"])["fields"]["version"], 1);

  auto s = seq_->Call("Create", Body(*seq_, {{"description", "notas"}}));
  ASSERT_TRUE(s.ok()) << s.status();
  json seq = AsJson(**s)["sequencial"];
  EXPECT_EQ(seq["id"].get<std::string>().size(), 27u);
  EXPECT_EQ(seq, (json{{"id", seq["id"]}, {"description", "notas"}})) << "nothing else is filled";

  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  // Keyed by name because the two deliveries can arrive in either order.
  std::map<std::string, json> by_name;
  for (auto& ev : events) by_name[ev.name] = json::parse(ev.data);
  EXPECT_EQ(by_name["EVENT_PEDIDO_CREATE"]["id"], stored["id"]);
  EXPECT_EQ(by_name["EVENT_SEQUENCIAL_CREATE"], seq);
}

// The version rule: lines and ignoreVersion totals never count, a real change
// (obs, custom fields) raises it by one; the mask gains "fields".
TEST_F(CrudServerTest, VersionRisesOnlyOnARealChange) {
  auto created = pedido_->Call(
      "Create", Body(*pedido_, {{"obs", "a"},
                                {"customFields", {{"cor", "azul"}, {"tam", "G"}, {"uso", "x"}}}}));
  ASSERT_TRUE(created.ok());
  const std::string id = AsJson(**created)["pedido"]["id"];
  // The audit block before any update, kept to show later that updatedAt did not move.
  const json fields0 = pedido_->Stored(id)["fields"];
  // The cases run in order on one record, so version is the running total and not the effect of a
  // single case: the first three leave it at 1, obs makes it 2 and the custom field 3. A counting
  // case put in the middle shifts the numbers after it.
  struct Case {
    std::string what;
    std::function<void(::pedido::Pedido&)> change;
    int version;
  } cases[] = {
      {"lines and totals",
       [](::pedido::Pedido& p) {
         p.add_produtos()->set_id("l1");
         p.set_valortotal(99.5);
         p.set_valortotalproduto(99.5);
         p.set_valorsubtotal(99.5);
         p.set_tempodecorrido("2 dias");
       },
       1},
      {"same obs again", [](::pedido::Pedido& p) { p.set_obs("a"); }, 1},
      {"same custom fields rebuilt",
       [](::pedido::Pedido& p) {
         // A copy by value, since the map is cleared next. Putting the same pairs back in another
         // order must not look like a change, so the server has to compare maps by content;
         // serialized bytes would not do, as protobuf does not fix the order of map entries.
         auto copy = p.custom_fields();
         p.mutable_custom_fields()->clear();
         for (const char* k : {"uso", "tam", "cor"}) (*p.mutable_custom_fields())[k] = copy.at(k);
       },
       1},
      {"obs", [](::pedido::Pedido& p) { p.set_obs("b"); }, 2},
      {"custom field", [](::pedido::Pedido& p) { (*p.mutable_custom_fields())["cor"] = "verde"; },
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Captures c by reference, so this hook must not run once the loop is over. It is replaced on
    // the next pass, and again below before the next update.
    pedido_->server->OnBeforeUpdate = [&](const Context&, Message& stored,
                                          Message&) -> absl::StatusOr<MessagePtr> {
      c.change(static_cast<::pedido::Pedido&>(stored));
      return MessagePtr();
    };
    // The record sent is empty; the change under test comes from the hook, which edits the stored
    // record in place.
    auto r = pedido_->Call("Update", json{{"id", id}, {"pedido", json::object()}}.dump());
    ASSERT_TRUE(r.ok()) << r.status();
    json stored = pedido_->Stored(id);
    EXPECT_EQ(stored["fields"]["version"], c.version);
    // When nothing real changed, the time of the last update must stay as well, not just the
    // version.
    if (c.version == 1) {
      EXPECT_EQ(stored["fields"]["updatedAt"], fields0["updatedAt"]);
    }
  }

  // A stored record without an audit block gets version 1 on a real change.
  ::pedido::Pedido bare;
  bare.set_id("sem-fields");
  // Written straight to the store, because a Create through the server would give the record an
  // audit block and so hide the case.
  ASSERT_TRUE(pedido_->store->Create(Org(), bare).ok());
  pedido_->server->OnBeforeUpdate = [](const Context&, Message& stored,
                                       Message&) -> absl::StatusOr<MessagePtr> {
    static_cast<::pedido::Pedido&>(stored).set_obs("novo");
    return MessagePtr();
  };
  ASSERT_TRUE(pedido_->Call("Update", R"({"id":"sem-fields","pedido":{}})").ok());
  EXPECT_EQ(pedido_->Stored("sem-fields")["fields"]["version"], 1);

  // Masks reach the store with the audit block's field; the entity without
  // one sends its mask as it is.
  pedido_->store->Clear();
  // Changes nothing but has to be set: without a before-update hook the server refuses the update.
  pedido_->server->OnBeforeUpdate = [](const Context&, Message&, Message&) { return MessagePtr(); };
  ASSERT_TRUE(
      pedido_
          ->Call("Update",
                 json{{"id", id}, {"pedido", json::object()}, {"updateMask", {{"paths", {"obs"}}}}}
                     .dump())
          .ok());
  // The same update without a mask. The store must then get an empty list with nothing added,
  // because a list of just "fields" would name the audit block alone.
  ASSERT_TRUE(pedido_->Call("Update", json{{"id", id}, {"pedido", json::object()}}.dump()).ok());
  EXPECT_EQ(pedido_->store->UpdatePaths(), (std::vector<dao::UpdateField>{{"obs", "fields"}, {}}));

  ASSERT_TRUE(seq_->Call("Create", Body(*seq_, {{"id", "s-mask"}})).ok());
  seq_->server->OnBeforeUpdate = [](const Context&, Message& s, Message&) {
    static_cast<::sequencial::Sequencial&>(s).set_current_sequence(5);
    return MessagePtr();
  };
  ASSERT_TRUE(
      seq_->Call("Update",
                 R"({"id":"s-mask","sequencial":{},"updateMask":{"paths":["currentSequence"]}})")
          .ok());
  // The path reaches the store spelled as it was sent, and "fields" is not added because the
  // sequence has no audit block.
  EXPECT_EQ(seq_->store->UpdatePaths(), (std::vector<dao::UpdateField>{{"currentSequence"}}));
  EXPECT_EQ(seq_->Stored("s-mask"), (json{{"id", "s-mask"}, {"currentSequence", 5}}));
}

// Update events carry the record as it was read; a failing after-hook keeps
// the write and publishes nothing.
TEST_F(CrudServerTest, EventsAndFailingAfterHooks) {
  for (const Entity* e : All()) {
    SCOPED_TRACE(e->name);
    const std::string id = "ev-" + e->name;
    const std::string& text_field = e->text;
    ASSERT_TRUE(e->Call("Create", Body(*e, {{"id", id}, {text_field, "antes"}})).ok());
    // Drops the event of the create, so the count after the update is the update's alone.
    TakeEvents();
    e->server->OnBeforeUpdate = [e](const Context&, Message& s, Message& r) {
      return CopyOver(*e, s, r);
    };
    ASSERT_TRUE(
        e->Call("Update", json{{"id", id}, {e->field, {{text_field, "depois"}}}}.dump()).ok());
    auto events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "EVENT_" + absl::AsciiStrToUpper(e->name) + "_UPDATE");
    ASSERT_TRUE(events[0].has_before);
    // The hook edits the stored record in place, so the old text can appear here only if the
    // server kept a copy from before the hook ran.
    EXPECT_EQ(json::parse(events[0].before)[text_field], "antes");
    EXPECT_EQ(json::parse(events[0].data)[text_field], "depois");

    // After-hooks that fail: the write stays, the hook's error is answered,
    // nothing is published.
    e->server->OnAfterUpdate = [](const Context&, Message&, Message&) {
      return absl::InternalError("estoque");
    };
    e->server->OnAfterCreate = [](const Context&, Message&, Message&) {
      return absl::FailedPreconditionError("caixa");
    };
    e->server->OnAfterDelete = [](const Context&, Message&, const Message&, const Message&) {
      return absl::InternalError("financeiro");
    };
    auto up = e->Call("Update", json{{"id", id}, {e->field, {{text_field, "terceiro"}}}}.dump());
    EXPECT_EQ(up.status().message(), "estoque");
    EXPECT_EQ(e->Stored(id)[text_field], "terceiro");
    auto cr = e->Call("Create", Body(*e, {{"id", id + "-novo"}}));
    EXPECT_EQ(cr.status().code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_NE(e->Stored(id + "-novo"), nullptr);
    // Comes after the failing update because it removes the record that the update and its check
    // need.
    auto del = e->Call("Delete", json{{"id", id}}.dump());
    EXPECT_EQ(del.status().message(), "financeiro");
    EXPECT_EQ(e->Stored(id), nullptr);
    EXPECT_TRUE(TakeEvents().empty());
    e->server->OnAfterUpdate = nullptr;
    e->server->OnAfterCreate = nullptr;
    e->server->OnAfterDelete = nullptr;
  }
}

// List: 50 by default, raised to the number of ids, newest id first unless an
// order is given.
TEST_F(CrudServerTest, ListLimitsAndOrder) {
  std::vector<std::string> ids120;
  for (int i = 0; i < 120; ++i) ids120.push_back("id" + std::to_string(i));
  // limit, ids and order are what the store must receive. No limit becomes 50; 120 ids raise that
  // to 120; 10 stays, being above the 3 ids; 1 rises to 2 for the two ids given inside the filter.
  // The last case brings its own order, which is kept.
  struct Case {
    std::string body;
    int64_t limit;
    size_t ids;
    std::string order;
  } cases[] = {
      {"{}", 50, 0, "id"},
      {json{{"ids", ids120}}.dump(), 120, 120, "id"},
      {json{{"ids", {"a", "b", "c"}}, {"filter", {{"limit", 10}}}}.dump(), 10, 3, "id"},
      {json{{"filter",
             {{"ids", {"x", "y"}}, {"limit", 1}, {"orderBy", {{{"fieldName", "numero"}}}}}}}
           .dump(),
       2, 2, "numero"},
  };
  for (const Entity* e : All()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(e->name + " " + c.body);
      // One List must leave exactly one recorded filter, so the calls of the previous case are
      // forgotten first.
      e->store->Clear();
      ASSERT_TRUE(e->Call("List", c.body).ok());
      auto filters = e->store->ListFilters();
      ASSERT_EQ(filters.size(), 1u);
      EXPECT_EQ(filters[0].limit(), c.limit);
      EXPECT_EQ(static_cast<size_t>(filters[0].ids_size()), c.ids);
      ASSERT_EQ(filters[0].orderby_size(), 1);
      EXPECT_EQ(filters[0].orderby(0).field_name(), c.order);
      if (c.order == "id") {
        EXPECT_EQ(filters[0].orderby(0).direction(), ::DESC);
      }
    }
  }
  // Newest first, in store order, each record output-parsed.
  ASSERT_TRUE(seq_->Call("Create", Body(*seq_, {{"id", "lista-1"}})).ok());
  ASSERT_TRUE(seq_->Call("Create", Body(*seq_, {{"id", "lista-2"}})).ok());
  // Sets a prefix that was not stored, so finding it in the answer proves that the hook ran on
  // both records.
  seq_->server->OnOutputParse = [](const Context&, Message& m) {
    static_cast<::sequencial::Sequencial&>(m).set_prefix("P");
  };
  auto r = seq_->Call("List", R"({"ids":["lista-1","lista-2"]})");
  ASSERT_TRUE(r.ok());
  // The ids are asked for as 1 then 2 and come back as 2 then 1: the order is by descending id and
  // not that of the request.
  EXPECT_EQ(AsJson(**r)["sequencialList"],
            (json{{{"id", "lista-2"}, {"prefix", "P"}}, {{"id", "lista-1"}, {"prefix", "P"}}}));
}

// Over the gateway: an outside create of an existing id and an outside hard
// delete are refused; a plain delete trashes the record.
TEST_F(CrudServerTest, OutsideCallsOverTheGateway) {
  ASSERT_TRUE(seq_->Call("Create", Body(*seq_, {{"id", "fora"}})).ok());
  auto dup = Http("POST", "/api/sequenciais", R"({"sequencial":{"id":"fora"}})");
  EXPECT_EQ(dup.status, 409);
  // This text belongs to the outside check. The store's own refusal of a taken id reads "registro
  // já cadastrado", so the message shows which of the two answered. Code 6 is ALREADY_EXISTS,
  // which the gateway turns into HTTP 409.
  EXPECT_EQ(
      json::parse(dup.body),
      (json{{"code", 6},
            {"message",
             "já existe um registro com o id informado: para mudar o registro, use a alteração"},
            {"details", json::array()}}));
  auto fresh = Http("POST", "/api/sequenciais", R"({"sequencial":{"id":"fora-novo"}})");
  EXPECT_EQ(fresh.status, 200) << fresh.body;

  for (const Entity* e : All()) {
    SCOPED_TRACE(e->name);
    auto created = e->Call("Create", Body(*e, json::object()));
    ASSERT_TRUE(created.ok());
    const std::string id = AsJson(**created)[e->field]["id"];
    TakeEvents();
    auto hard = Http("DELETE", e->route + "/" + id + "?hard=true");
    // The refusal is a FAILED_PRECONDITION, which the gateway answers as HTTP 400; the message
    // below is what tells it from a malformed request.
    EXPECT_EQ(hard.status, 400);
    EXPECT_EQ(json::parse(hard.body)["message"],
              "a exclusão pela API vai para a lixeira: a exclusão definitiva não é feita por aqui");
    EXPECT_NE(e->Stored(id), nullptr);

    auto del = Http("DELETE", e->route + "/" + id);
    EXPECT_EQ(del.status, 200) << del.body;
    // Empty unless OnAfterDelete fills it.
    EXPECT_EQ(json::parse(del.body).value("id", ""), "");
    auto get = Http("GET", e->route + "/" + id);
    EXPECT_EQ(get.status, 404);
    EXPECT_EQ(json::parse(get.body)["message"], "Registro não encontrado");
    // Straight SQL, because a read through the store hides trashed records. The row must still be
    // there with deleted_at set; a hard delete would leave no row to find.
    auto rows = db_->QueryAll("SELECT deleted_at IS NOT NULL FROM org_1 WHERE id = ?", {id});
    ASSERT_TRUE(rows.ok() && rows->size() == 1) << "trashed, not removed";
    EXPECT_EQ(std::get<int64_t>((*rows)[0][0]), 1);
    auto events = TakeEvents();
    // One event, from the plain delete: the refused hard delete before it published none.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(json::parse(events[0].data)["id"], id);
    if (!e->basic) {
      // The outside check does not see a trashed record; the store refuses it.
      auto trashed = Http("POST", e->route, Body(*e, {{"id", id}}));
      // The trashed row still holds its id. The text expected next is the store's, which shows
      // that the outside check let the call pass and the insert itself was refused.
      EXPECT_EQ(trashed.status, 409);
      EXPECT_EQ(json::parse(trashed.body)["message"], "registro já cadastrado");
    }

    // In process, or with the flag, a hard delete goes through.
    auto again = e->Call("Create", Body(*e, json::object()));
    const std::string id2 = AsJson(**again)[e->field]["id"];
    e->server->AllowExternalHardDelete = true;
    EXPECT_EQ(Http("DELETE", e->route + "/" + id2 + "?hard=true").status, 200);
    auto rows2 = db_->QueryAll("SELECT 1 FROM org_1 WHERE id = ?", {id2});
    // No row at all this time, unlike the plain delete above, which kept the row and marked it.
    EXPECT_TRUE(rows2.ok() && rows2->empty());
    e->server->AllowExternalHardDelete = false;
    TakeEvents();
  }
  // Every other method of the service answers the schema's default.
  auto next = Http("POST", "/api/sequenciais/next", R"({"id":"x"})");
  EXPECT_EQ(next.status, 501);
  EXPECT_EQ(json::parse(next.body)["message"], "method GetNext not implemented");
}

// Two updates of one document whose hooks each add a line: both lines stay.
TEST_F(CrudServerTest, ConcurrentUpdatesOfOneDocumentBothLand) {
  auto created = pedido_->Call("Create", Body(*pedido_, json::object()));
  ASSERT_TRUE(created.ok());
  const std::string id = AsJson(**created)["pedido"]["id"];
  pedido_->server->OnBeforeUpdate = [](const Context&, Message& stored,
                                       Message& req) -> absl::StatusOr<MessagePtr> {
    auto& p = static_cast<::pedido::Pedido&>(stored);
    const auto& in = static_cast<const ::pedido::UpdatePedidoRequest&>(req).pedido();
    // Read, think, write: without the record lock the later write would drop
    // the other thread's line.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    *p.add_produtos() = in.produtos(0);
    return MessagePtr();
  };
  std::vector<std::thread> threads;
  // Sized before the threads start: each thread writes its own element, so the vector needs no
  // lock. The index is captured by value because the loop goes on changing it.
  std::vector<absl::Status> results(2);
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      auto r = pedido_->Call(
          "Update",
          json{{"id", id}, {"pedido", {{"produtos", {{{"id", "linha-" + std::to_string(i)}}}}}}}
              .dump());
      results[i] = r.status();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& st : results) EXPECT_TRUE(st.ok()) << st;
  json lines = pedido_->Stored(id)["produtos"];
  // The update that gets the lock second reads the record after the first has written it, so the
  // document goes from no line to one to two. Which thread comes first is open, hence the
  // comparison as a set.
  ASSERT_EQ(lines.size(), 2u) << lines;
  std::set<std::string> got = {lines[0]["id"], lines[1]["id"]};
  EXPECT_EQ(got, (std::set<std::string>{"linha-0", "linha-1"}));
}

// A read-modify-write goes only under the record lock: over a store without
// record locks, or one whose lock cannot be taken, the update and the delete
// fail with that error and the stored record stays as it was, in either form
// of the server.
TEST_F(CrudServerTest, WritesWithoutTheRecordLockFail) {
  // Forwards to the real store but does not implement dao::Locker, so it plays the store that has
  // no record locks.
  struct SemTrava : dao::ForwardingCrud {
    using dao::ForwardingCrud::ForwardingCrud;
  };
  struct TravaQueFalha : dao::ForwardingCrud, dao::Locker {
    using dao::ForwardingCrud::ForwardingCrud;
    absl::StatusOr<dao::Unlock> Lock(const Context&, std::string_view) override {
      // This store has the lock interface, but taking the lock fails. The text must come back
      // unchanged as the answer of the update and of the delete.
      return absl::UnavailableError("trava indisponível");
    }
  };
  struct Caso {
    std::string nome;
    std::shared_ptr<dao::Crud> store;
    bool transacional;
    std::string erro;
  };
  // The wrappers sit on pedido_->store, so pedido_->Stored would see anything written through
  // them. Both forms of the server are tried because the transactional one takes its lock before a
  // further step, the start of the transaction.
  const std::vector<Caso> casos = {
      {"sem trava", std::make_shared<SemTrava>(pedido_->store), false,
       "o banco local não trava registro"},
      {"sem trava, transacional", std::make_shared<SemTrava>(pedido_->store), true,
       "o banco local não trava registro"},
      {"trava que falha", std::make_shared<TravaQueFalha>(pedido_->store), false,
       "trava indisponível"},
      {"trava que falha, transacional", std::make_shared<TravaQueFalha>(pedido_->store), true,
       "trava indisponível"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto created = pedido_->Call("Create", Body(*pedido_, {{"obs", "antes"}}));
    ASSERT_TRUE(created.ok()) << created.status();
    const std::string id = AsJson(**created)["pedido"]["id"];
    Options o;
    o.transactional = c.transacional;
    auto server = CrudServer::New("pedido.PedidoService", c.store, o);
    ASSERT_TRUE(server.ok()) << server.status();
    // Must still be false after the update: the lock is asked for before the hooks run, so a hook
    // with effects outside the record has not had them when the lock fails.
    bool hooked = false;
    (*server)->OnBeforeUpdate = [&](const Context&, Message&, Message&) {
      hooked = true;
      return absl::StatusOr<MessagePtr>(MessagePtr());
    };
    auto update = (*server)->Update(
        Org(), *Request(pedido_->M("Update"),
                        json{{"id", id}, {"pedido", {{"id", id}, {"obs", "depois"}}}}.dump()));
    ASSERT_FALSE(update.ok());
    EXPECT_EQ(update.status().message(), c.erro);
    EXPECT_FALSE(hooked);
    auto del = (*server)->Delete(Org(), *Request(pedido_->M("Delete"), json{{"id", id}}.dump()));
    ASSERT_FALSE(del.ok());
    EXPECT_EQ(del.status().message(), c.erro);
    EXPECT_EQ(pedido_->Stored(id)["obs"], "antes");
  }
}

// The hook after an update's lock is released runs once the update
// succeeded, in either form of the server: no record lock held, the record
// as before and as written; never for an update that failed.
TEST_F(CrudServerTest, TheReleasedHookRunsWithTheRecordFree) {
  // Counts the locks held at the moment: Lock adds one and the Unlock it returns takes one off. It
  // keeps nobody out, which is enough here because the updates run one after the other.
  struct ContaTravas : dao::ForwardingCrud, dao::Locker {
    using dao::ForwardingCrud::ForwardingCrud;
    absl::StatusOr<dao::Unlock> Lock(const Context&, std::string_view) override {
      ++presas;
      return dao::Unlock([this] { --presas; });
    }
    std::atomic<int> presas{0};
  };
  // A collection of its own. The record "solto" is removed for good at the start of each pass,
  // since a trashed row would still hold the id and make the second pass's Create fail.
  auto base = dao::sqlitejson::NewSQLDataBase(db_, "sequencial_solto",
                                              ::sequencial::Sequencial::default_instance());
  auto store = std::make_shared<ContaTravas>(base);
  for (bool transacional : {false, true}) {
    SCOPED_TRACE(transacional);
    (void)base->DeleteHard(Org(), "solto");
    Options o;
    o.transactional = transacional;
    auto made = CrudServer::New("sequencial.SequencialService", store, o);
    ASSERT_TRUE(made.ok()) << made.status();
    CrudServer& srv = **made;
    srv.OnBeforeUpdate = [](const Context&, Message& stored,
                            Message& req) -> absl::StatusOr<MessagePtr> {
      const auto& r = static_cast<const ::sequencial::UpdateRequest&>(req);
      // The refusal path: the second update of each pass ends here, and the released hook must
      // stay silent for it.
      if (r.sequencial().description() == "recusada") return absl::InvalidArgumentError("não");
      static_cast<::sequencial::Sequencial&>(stored).set_description(r.sequencial().description());
      return nullptr;
    };
    std::vector<std::string> vistos;
    srv.OnUpdateReleased = [&](const Context& ctx, const Message& antes, const Message& gravado) {
      // Reads through the base store with the context the hook was given. In the transactional
      // form, finding the new text here is what shows that the commit came before the hook.
      auto lido = base->Get(ctx, "solto");
      // One text for each call: locks held, the description before and as written, and the
      // description read back from the store.
      vistos.push_back(absl::StrCat(
          store->presas.load(), " ",
          static_cast<const ::sequencial::Sequencial&>(antes).description(), ">",
          static_cast<const ::sequencial::Sequencial&>(gravado).description(), " ",
          lido.ok() && *lido ? static_cast<const ::sequencial::Sequencial&>(**lido).description()
                             : "<nada>"));
    };
    ASSERT_TRUE(srv.Create(Org(), *Request("/sequencial.SequencialService/Create",
                                           R"({"sequencial":{"id":"solto","description":"um"}})"))
                    .ok());
    for (const char* desc : {"dois", "recusada"}) {
      (void)srv.Update(
          Org(),
          *Request("/sequencial.SequencialService/Update",
                   absl::StrCat(R"({"id":"solto","sequencial":{"description":")", desc, R"("}})")));
    }
    // Two updates, one entry: no lock held, "um" before, "dois" written and "dois" read back. The
    // refused update adds nothing.
    EXPECT_EQ(vistos, std::vector<std::string>{"0 um>dois dois"});
  }
}

// Save: new and changed records in one store transaction.
TEST_F(CrudServerTest, SaveWritesBothBatchesOrNothing) {
  // A typed face over the suite's own CrudServer and not a second server, so hooks set through
  // typed land on pedido_->server, where the next Reset clears them.
  pedido::PedidoServer typed(pedido_->server);
  auto empty = typed.Save(Org(), {});
  EXPECT_EQ(empty.status().message(), "list empty to save");

  ::pedido::Pedido existing;
  existing.set_id("salvo");
  existing.set_obs("antes");
  ASSERT_TRUE(pedido_->store->Create(Org(), existing).ok());

  ::pedido::Pedido novo, mudado;
  novo.set_obs("novo");
  mudado.set_id("salvo");
  mudado.set_obs("depois");
  // Without the update hook a record with an id is left out.
  auto without = typed.Save(Org(), {novo, mudado});
  ASSERT_TRUE(without.ok()) << without.status();
  // Two records went in and one came back without an error: the one with an id was skipped, not
  // refused.
  ASSERT_EQ(without->size(), 1u);
  EXPECT_EQ((*without)[0].id().size(), 27u);
  EXPECT_EQ(pedido_->Stored("salvo")["obs"], "antes");

  // The hook does nothing; that it is set is what lets changed records through Save. mudado is
  // then written as it was handed in, as the check for "depois" further down shows.
  typed.SetOnBeforeUpdate(
      [](const Context&, ::pedido::Pedido&, ::pedido::UpdatePedidoRequest&)
          -> absl::StatusOr<std::unique_ptr<::pedido::UpdatePedidoResponse>> { return nullptr; });
  typed.SetOnOutputParse(
      [](const Context&, ::pedido::Pedido& p) { p.set_tempodecorrido("parsed"); });
  // Counts rows by SQL, trashed ones included, so a half-done batch cannot hide. The -1 of a
  // failed query cannot be taken for a real count.
  auto count = [] {
    auto rows = db_->QueryAll("SELECT count(*) FROM org_1 WHERE collection = 'venda_pedido'");
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? std::get<int64_t>((*rows)[0][0]) : -1;
  };
  const int64_t before_count = count();
  ::pedido::Pedido novo2;
  novo2.set_obs("novo 2");
  // The store writes the first changed record, then fails: nothing stays.
  pedido_->store->fail_update_batch = true;
  // The braces copy the records, so an id given to novo2 during this failed attempt does not come
  // back here and the next Save still treats it as new. The failure flag serves one batch: nothing
  // resets it before the Save that succeeds.
  auto failed = typed.Save(Org(), {novo2, mudado});
  EXPECT_EQ(failed.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(failed.status().message(), "disco cheio");
  EXPECT_EQ(pedido_->Stored("salvo")["obs"], "antes") << "the update batch left nothing";
  // New and changed records share one transaction, so a failure among the changed ones takes the
  // new one away as well.
  EXPECT_EQ(count(), before_count) << "the create batch left nothing";

  auto ok = typed.Save(Org(), {novo2, mudado});
  ASSERT_TRUE(ok.ok()) << ok.status();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[1].id(), "salvo");
  EXPECT_EQ((*ok)[0].tempodecorrido(), "parsed");
  EXPECT_EQ(pedido_->Stored("salvo")["obs"], "depois");
  // One row more: novo2 adds it, while the change of "salvo" rewrites a row that was already
  // counted.
  EXPECT_EQ(count(), before_count + 1);
  EXPECT_TRUE(TakeEvents().empty()) << "Save publishes nothing";
}

// A service over part of a collection reads, changes and deletes only the
// records it owns: another's id reads as not found, and nothing of it moves.
TEST_F(CrudServerTest, RecordsTheServiceDoesNotOwnAreNotFound) {
  // A second server over the suite's sequence store, built with default options. The ownership
  // hook below narrows it to the records whose description is "nossa".
  auto parte = CrudServer::New("sequencial.SequencialService", seq_->store);
  ASSERT_TRUE(parte.ok()) << parte.status();
  (*parte)->OnOwnsRecord = [](const Context&, const Message& m) {
    return static_cast<const ::sequencial::Sequencial&>(m).description() == "nossa";
  };
  (*parte)->OnBeforeUpdate = [](const Context&, Message& gravado,
                                Message& pedido) -> absl::StatusOr<MessagePtr> {
    auto& g = static_cast<::sequencial::Sequencial&>(gravado);
    // Changes just the number. Copying the whole incoming record would clear description, and the
    // Delete that follows would then no longer take the record as this service's own.
    g.set_current_sequence(
        static_cast<::sequencial::UpdateRequest&>(pedido).sequencial().current_sequence());
    return nullptr;
  };
  for (const char* dono : {"nossa", "alheia"}) {
    ::sequencial::Sequencial s;
    s.set_id(dono);
    s.set_description(dono);
    s.set_current_sequence(1);
    // Put in through the store, so both records exist whatever this service would say of them,
    // each with the number 1 that a refused update must leave alone.
    ASSERT_TRUE(seq_->store->Create(Org(), s).ok());
  }
  struct Caso {
    std::string id;
    absl::StatusCode codigo;
  };
  for (const Caso& c : std::vector<Caso>{{"nossa", absl::StatusCode::kOk},
                                         {"alheia", absl::StatusCode::kNotFound}}) {
    SCOPED_TRACE(c.id);
    ::sequencial::GetRequest g;
    g.set_id(c.id);
    EXPECT_EQ((*parte)->Get(Org(), g).status().code(), c.codigo);
    ::sequencial::UpdateRequest u;
    u.set_id(c.id);
    u.mutable_sequencial()->set_current_sequence(7);
    EXPECT_EQ((*parte)->Update(Org(), u).status().code(), c.codigo);
    ::sequencial::DeleteRequest d;
    d.set_id(c.id);
    EXPECT_EQ((*parte)->Delete(Org(), d).status().code(), c.codigo);
  }
  auto alheia = seq_->store->Get(Org(), "alheia");
  // The store answers a missing record with OK and a null pointer, so both the status and the
  // pointer are checked before the record is used.
  ASSERT_TRUE(alheia.ok() && *alheia) << alheia.status();
  EXPECT_EQ(static_cast<const ::sequencial::Sequencial&>(**alheia).current_sequence(), 1);
  auto nossa = seq_->store->Get(Org(), "nossa");
  ASSERT_TRUE(nossa.ok());
  EXPECT_EQ(*nossa, nullptr) << "the one it owns was deleted";
}

}  // namespace
}  // namespace dv::crud

namespace dv::crud {
namespace {

Context Marked(std::string_view method) {
  // Imitates a gateway call in process by setting the external flag and the method name that the
  // outside checks look at. The name does not have to match the operation then called, and the
  // cases below make use of that.
  return Org()
      .WithValue(std::string(api::kExternalCallKey), true)
      .WithValue(std::string(api::kMethodKey), std::string(method));
}

// The outside names are a set (a service may answer for another's Create and
// Delete); the light form has no outside checks and publishes nothing.
TEST_F(CrudServerTest, OutsideNamesAndTheLightForm) {
  Options named;
  named.bus = Bus();
  // Names given here replace the default: for this server its own Create no longer counts as an
  // outside one, which is what the third case checks.
  named.outside_create = {"/pedido.PedidoService/CreateValidated"};
  // The same name stands in both sets, so one marked context exercises the check on a given id and
  // the refusal of hard deletes.
  named.outside_delete = {"/pedido.PedidoService/CreateValidated"};
  auto other = CrudServer::New("sequencial.SequencialService", seq_->store, named);
  ASSERT_TRUE(other.ok()) << other.status();
  Options light_opts;
  light_opts.light = true;
  light_opts.bus = Bus();
  auto light = CrudServer::New("sequencial.SequencialService", seq_->store, light_opts);
  ASSERT_TRUE(light.ok());

  ::sequencial::CreateRequest create;
  create.mutable_sequencial()->set_id("nomes");
  ASSERT_TRUE((*light)->Create(Org(), create).ok());
  // create_message tells who refused the taken id: the long text is the outside check, the short
  // one the store. A delete_code of kOk means the hard delete was let through; the test then
  // expects NOT_FOUND, because there is no record "nenhum".
  struct Case {
    std::shared_ptr<CrudServer> server;
    std::string method;
    std::string create_message;
    absl::StatusCode delete_code;
  } cases[] = {
      {seq_->server, "/sequencial.SequencialService/Create",
       "já existe um registro com o id informado: para mudar o registro, use a alteração",
       absl::StatusCode::kOk},
      {*other, "/pedido.PedidoService/CreateValidated",
       "já existe um registro com o id informado: para mudar o registro, use a alteração",
       absl::StatusCode::kFailedPrecondition},
      {*other, "/sequencial.SequencialService/Create", "registro já cadastrado",
       absl::StatusCode::kOk},
      {*light, "/sequencial.SequencialService/Create", "registro já cadastrado",
       absl::StatusCode::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    auto r = c.server->Create(Marked(c.method), create);
    EXPECT_EQ(r.status().code(), absl::StatusCode::kAlreadyExists);
    EXPECT_EQ(r.status().message(), c.create_message);
    ::sequencial::DeleteRequest del;
    del.set_id("nenhum");
    del.set_hard(true);
    auto d = c.server->Delete(Marked(c.method), del);
    // Refused before any read, or passed on to find nothing.
    EXPECT_EQ(d.status().code(),
              c.delete_code == absl::StatusCode::kOk ? absl::StatusCode::kNotFound : c.delete_code);
  }
  // The service's own Delete, marked, is refused on the default server only.
  ::sequencial::DeleteRequest del;
  // This time the record exists. The default server goes first and must leave it in place, because
  // the light one then has to find it and remove it.
  del.set_id("nomes");
  del.set_hard(true);
  EXPECT_EQ(
      seq_->server->Delete(Marked("/sequencial.SequencialService/Delete"), del).status().code(),
      absl::StatusCode::kFailedPrecondition);
  TakeEvents();
  EXPECT_TRUE((*light)->Delete(Marked("/sequencial.SequencialService/Delete"), del).ok());
  EXPECT_EQ(seq_->Stored("nomes"), nullptr);
  EXPECT_TRUE(TakeEvents().empty()) << "the light form publishes nothing";
}

}  // namespace
}  // namespace dv::crud

namespace dv::crud {
namespace {

// Every operation opens its span and ends it on every way out; OnSetContext
// hears each operation's name.
// With the transactional option a write, its hooks and whatever they wrote
// through the context commit as one: a failing after-hook undoes it all and
// publishes nothing; inside a caller's transaction the write follows the
// caller's commit or rollback.
TEST_F(CrudServerTest, TransactionalWritesCommitWithTheirHooks) {
  // A plain store over a collection of its own. The tests here need its transactions and no
  // recorded calls.
  auto store = dao::sqlitejson::NewSQLDataBase(db_, "sequencial_tx",
                                               ::sequencial::Sequencial::default_instance());
  Options o;
  o.transactional = true;
  o.bus = Bus();
  auto made = CrudServer::New("sequencial.SequencialService", store, o);
  ASSERT_TRUE(made.ok()) << made.status();
  CrudServer& srv = **made;
  srv.OnBeforeUpdate = [](const Context&, Message& stored,
                          Message& req) -> absl::StatusOr<MessagePtr> {
    const auto& r = static_cast<const ::sequencial::UpdateRequest&>(req);
    static_cast<::sequencial::Sequencial&>(stored).set_description(r.sequencial().description());
    return nullptr;
  };
  // Takes the context as an argument so that the same calls can also run inside a caller's
  // transaction. An op other than Create and Update goes to Delete.
  auto call = [&](std::string_view op, const std::string& body,
                  const Context& ctx) -> absl::StatusOr<MessagePtr> {
    MessagePtr req = Request(absl::StrCat("/sequencial.SequencialService/", ToAbsl(op)), body);
    if (op == "Create") return srv.Create(ctx, *req);
    if (op == "Update") return srv.Update(ctx, *req);
    return srv.Delete(ctx, *req);
  };
  // Reads with a context outside any transaction, so it shows what was committed. "<nada>" stands
  // for a record that is missing or could not be read.
  auto desc = [&](const std::string& id) -> std::string {
    auto r = store->Get(Org(), id);
    if (!r.ok() || !*r) return "<nada>";
    return static_cast<const ::sequencial::Sequencial&>(**r).description();
  };
  ASSERT_TRUE(call("Create", R"({"sequencial":{"id":"a","description":"um"}})", Org()).ok());
  EXPECT_EQ(TakeEvents().size(), 1u);

  // Every after-hook writes a side record through its context, then fails.
  auto side_then_fail = [&](const Context& ctx) {
    ::sequencial::Sequencial side;
    // The same id in all three cases. A taken id is refused, so the Create succeeding again in the
    // second and third case also shows that the side record of the case before was undone.
    side.set_id("lado");
    // Has to go through ctx, which carries the open transaction; written with Org() the side
    // record would not be part of it and would not follow its rollback.
    EXPECT_TRUE(store->Create(ctx, side).ok());
    return absl::InternalError("fila recusada");
  };
  srv.OnAfterCreate = [&](const Context& ctx, Message&, Message&) { return side_then_fail(ctx); };
  srv.OnAfterUpdate = [&](const Context& ctx, Message&, Message&) { return side_then_fail(ctx); };
  srv.OnAfterDelete = [&](const Context& ctx, Message&, const Message&, const Message&) {
    return side_then_fail(ctx);
  };
  struct Caso {
    const char* op;
    const char* body;
    const char* id;
    const char* want;  // the record's description afterwards
  };
  // want is the state from before the call: "b" never comes to exist, and "a" keeps "um" through a
  // failed update and a failed delete.
  for (const Caso& c : std::vector<Caso>{
           {"Create", R"({"sequencial":{"id":"b","description":"novo"}})", "b", "<nada>"},
           {"Update", R"({"id":"a","sequencial":{"description":"dois"}})", "a", "um"},
           {"Delete", R"({"id":"a"})", "a", "um"}}) {
    SCOPED_TRACE(c.op);
    auto r = call(c.op, c.body, Org());
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.status().message().find("fila recusada"), std::string::npos) << r.status();
    EXPECT_EQ(desc(c.id), c.want);
    EXPECT_EQ(desc("lado"), "<nada>");
    EXPECT_TRUE(TakeEvents().empty());
  }
  srv.OnAfterCreate = nullptr;
  srv.OnAfterUpdate = nullptr;
  srv.OnAfterDelete = nullptr;

  // Inside a caller's transaction: a savepoint that follows the caller.
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    // An error returned from the function rolls the transaction back even though the Create inside
    // it succeeded. Create suits this test because, unlike Update and Delete, it takes no record
    // lock inside the caller's transaction.
    auto st = store->RunInTransaction(Org(), [&](const Context& tx) -> absl::Status {
      auto r = call("Create", R"({"sequencial":{"id":"c","description":"dentro"}})", tx);
      if (!r.ok()) return r.status();
      return commit ? absl::OkStatus() : absl::AbortedError("desfaz");
    });
    EXPECT_EQ(st.ok(), commit) << st;
    EXPECT_EQ(desc("c"), commit ? "dentro" : "<nada>");
    // The event waits for the outer commit, not for the end of the inner savepoint, so the
    // rolled-back pass has nothing to deliver.
    EXPECT_EQ(TakeEvents().size(), commit ? 1u : 0u);
  }
}

// Each server traces with its own tracer: one built with a tracer beside the
// suite's untraced one over the same store.
TEST_F(CrudServerTest, SpansAndOperationNames) {
  std::mutex mu;
  std::vector<std::string> started, ops;
  int ended = 0;
  Options traced_options;
  traced_options.bus = Bus();
  // Records the name when a span opens and returns the function that counts its end, so a span
  // left open would show as ended falling short of the names.
  traced_options.tracer = [&](Context&, std::string_view name) -> SpanEnd {
    std::lock_guard l(mu);
    started.emplace_back(name);
    return [&] {
      std::lock_guard l2(mu);
      ++ended;
    };
  };
  auto server = CrudServer::New(pedido_->service, pedido_->store, traced_options);
  ASSERT_TRUE(server.ok()) << server.status();
  // A copy that shares the store but gets another server, so the hooks set on it below leave the
  // suite's own server alone.
  Entity traced = *pedido_;
  traced.server = *server;
  traced.server->OnSetContext = [&](const Context& ctx, std::string_view op) {
    ops.emplace_back(op);
    return ctx;
  };
  traced.server->OnBeforeUpdate = [](const Context&, Message&, Message&) { return MessagePtr(); };
  auto created = traced.Call("Create", Body(traced, json::object()));
  ASSERT_TRUE(created.ok());
  const std::string id = AsJson(**created)["pedido"]["id"];
  EXPECT_TRUE(pedido_->Call("Get", json{{"id", id}}.dump()).ok());  // the untraced one
  // Refused for lack of a record, yet its span opens and has to end. OnSetContext is not reached
  // on this path: ops lists one "create" where started lists two.
  EXPECT_FALSE(traced.Call("Create", "{}").ok());
  EXPECT_TRUE(traced.Call("Update", json{{"id", id}, {"pedido", json::object()}}.dump()).ok());
  EXPECT_TRUE(traced.Call("Get", json{{"id", id}}.dump()).ok());
  EXPECT_TRUE(pedido_->Call("List", "{}").ok());  // the untraced one
  EXPECT_TRUE(traced.Call("List", "{}").ok());
  EXPECT_TRUE(traced.Call("Delete", json{{"id", id}}.dump()).ok());
  pedido::PedidoServer typed(traced.server);
  ::pedido::Pedido novo;
  EXPECT_TRUE(typed.Save(Org(), {novo}).ok());
  const std::string p = "pb/plugins/service/Pedido/";
  EXPECT_EQ(started, (std::vector<std::string>{p + "Create", p + "Create", p + "Update", p + "Get",
                                               p + "List", p + "Delete"}))
      << "Save has no span";
  // Six spans opened, the refused Create's among them, and six ended.
  EXPECT_EQ(ended, 6);
  EXPECT_EQ(ops, (std::vector<std::string>{"create", "update", "get", "list", "delete", "save"}));
  TakeEvents();
}

// A server without a tracer of its own opens its spans through the process's
// tracer once a tracing set-up installs one, each a child of the caller's
// span; with none installed it records nothing.
TEST_F(CrudServerTest, SpansThroughTheInstalledTracer) {
  auto tracer = std::make_shared<trace::MemoryTracer>();
  EXPECT_TRUE(pedido_->Call("List", "{}").ok());
  // Installed for the whole process and not for one server, so it is taken out again before the
  // recorded spans are checked and later tests run untraced.
  observability::InstallTracer(tracer);
  trace::SpanContext caller;
  caller.trace_id[0] = 9;
  caller.span_id[0] = 8;
  // Puts the caller's span into the context handed to the server; the parent ids checked at the
  // end are compared with it.
  Context traced = trace::WithSpanContext(Org(), caller);
  auto created = pedido_->Call("Create", Body(*pedido_, json::object()), traced);
  ASSERT_TRUE(created.ok()) << created.status();
  const std::string id = AsJson(**created)["pedido"]["id"];
  auto got = pedido_->Call("Get", json{{"id", id}}.dump(), traced);
  observability::InstallTracer(nullptr);
  // Runs once the tracer is gone and, like the List from before it was installed, must leave no
  // span. The two expected ones come from Create and Get.
  EXPECT_TRUE(pedido_->Call("List", "{}").ok());
  ASSERT_TRUE(got.ok()) << got.status();
  auto spans = tracer->spans();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].name, "pb/plugins/service/Pedido/Create");
  EXPECT_EQ(spans[1].name, "pb/plugins/service/Pedido/Get");
  for (const auto& s : spans) EXPECT_EQ(s.parent.span_id, caller.span_id);
  TakeEvents();
}

}  // namespace
}  // namespace dv::crud

namespace dv::crud {
namespace {

// Products: media and composition are lists of records and never count; the
// name and the stock map do. Events carry the product's own names.
TEST_F(CrudServerTest, ProductVersionAndEvents) {
  produto::ProdutoServer typed(produto_->server);
  ::produto::CreateProdutoRequest create;
  create.mutable_produto()->set_nome("Queijo");
  (*create.mutable_produto()->mutable_estoques())["loja"].set_quantidade(3);
  auto created = typed.Create(Org(), create);
  ASSERT_TRUE(created.ok()) << created.status();
  const std::string id = created->produto().id();
  const json fields0 = produto_->Stored(id)["fields"];
  // Cumulative on one product, so version is again a running total: 1, 1, 2, 3, 4. The stock map
  // counts both when an entry changes and when one is added, while the two record lists leave
  // version and updatedAt alone.
  struct Case {
    std::string what;
    std::function<void(::produto::Produto&)> change;
    int version;
  } cases[] = {
      {"media", [](::produto::Produto& p) { p.add_media()->set_url("https://x/1.png"); }, 1},
      {"composicao",
       [](::produto::Produto& p) {
         auto* c = p.add_composicao();
         c->set_item_id("farinha");
         c->set_quantidade(2);
       },
       1},
      {"nome", [](::produto::Produto& p) { p.set_nome("Queijo Minas"); }, 2},
      {"estoques entry",
       [](::produto::Produto& p) { (*p.mutable_estoques())["loja"].set_quantidade(2); }, 3},
      {"new estoques entry",
       [](::produto::Produto& p) { (*p.mutable_estoques())["deposito"].set_quantidade(1); }, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    typed.SetOnBeforeUpdate(
        [&](const Context&, ::produto::Produto& stored, ::produto::UpdateProdutoRequest&)
            -> absl::StatusOr<std::unique_ptr<::produto::UpdateProdutoResponse>> {
          c.change(stored);
          return nullptr;
        });
    ::produto::UpdateProdutoRequest up;
    up.set_id(id);
    // Makes the record present though empty; without this call the request would be refused as
    // carrying no data.
    up.mutable_produto();
    auto r = typed.Update(Org(), up);
    ASSERT_TRUE(r.ok()) << r.status();
    json stored = produto_->Stored(id);
    EXPECT_EQ(stored["fields"]["version"], c.version);
    if (c.version == 1) {
      EXPECT_EQ(stored["fields"]["updatedAt"], fields0["updatedAt"]);
    }
  }
  ::produto::DeleteProdutoRequest del;
  del.set_id(id);
  ASSERT_TRUE(typed.Delete(Org(), del).ok());

  auto events = TakeEvents();
  std::vector<std::string> names;
  for (const auto& ev : events) names.push_back(ev.name);
  std::vector<std::string> want = {"EVENT_PRODUTO_CREATE"};
  // One for each case above, including the two that leave the version alone: an update publishes
  // even when nothing raised the version. Another case in the table means a higher number here.
  for (int i = 0; i < 5; ++i) want.push_back("EVENT_PRODUTO_UPDATE");
  want.push_back("EVENT_PRODUTO_DELETE");
  // The bus delivers each publish on a shared pool: one event per write,
  // in no promised order.
  std::sort(names.begin(), names.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
  ASSERT_EQ(events.size(), want.size());
  // Events are delivered after their commits, not necessarily in order: the
  // rename is the one update whose name changed.
  int renames = 0;
  for (const auto& ev : events) {
    if (ev.name != "EVENT_PRODUTO_UPDATE") continue;
    const json before = json::parse(ev.before), after = json::parse(ev.data);
    // Lets just the rename through: the other four updates have the same name before and after.
    if (before["nome"] == after["nome"]) continue;
    ++renames;
    EXPECT_EQ(before["nome"], "Queijo");
    EXPECT_EQ(after["nome"], "Queijo Minas");
  }
  EXPECT_EQ(renames, 1);
}

}  // namespace
}  // namespace dv::crud

namespace dv::crud {
namespace {

// People: addresses, contacts and tags are lists of records and never count;
// the name does. An empty body over the gateway reaches Create; a query id
// does not change the path's.
TEST_F(CrudServerTest, PersonVersionAndGateway) {
  person::PersonServer typed(person_->server);
  ::person::CreateRequest create;
  create.mutable_person()->set_name("ANA");
  auto created = typed.Create(Org(), create);
  ASSERT_TRUE(created.ok()) << created.status();
  const std::string id = created->person().id();
  // Run in order on one person: three additions to record lists leave the version at 1, and the
  // name then makes it 2.
  struct Case {
    std::string what;
    std::function<void(::person::Person&)> change;
    int version;
  } cases[] = {
      {"address", [](::person::Person& p) { p.add_address()->set_city("Fortaleza"); }, 1},
      {"contact", [](::person::Person& p) { p.add_contacts()->set_email("a@x.com"); }, 1},
      {"tag", [](::person::Person& p) { p.add_tags()->set_value("vip"); }, 1},
      {"name", [](::person::Person& p) { p.set_name("ANA MARIA"); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    typed.SetOnBeforeUpdate(
        [&](const Context&, ::person::Person& stored,
            ::person::UpdateRequest&) -> absl::StatusOr<std::unique_ptr<::person::UpdateResponse>> {
          c.change(stored);
          return nullptr;
        });
    ::person::UpdateRequest up;
    up.set_id(id);
    up.mutable_person();
    ASSERT_TRUE(typed.Update(Org(), up).ok());
    EXPECT_EQ(person_->Stored(id)["fields"]["version"], c.version);
  }
  auto empty = Http("POST", "/api/pessoas", "");
  // The empty body arrives at Create as an empty request, so the answer is the server's own about
  // missing data and not a JSON parse error.
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(json::parse(empty.body)["message"], "Requisição sem os dados de Person");
  auto hard = Http("DELETE", "/api/pessoas/" + id + "?hard=true&id=outro");
  EXPECT_EQ(hard.status, 400);
  EXPECT_EQ(json::parse(hard.body)["message"],
            "a exclusão pela API vai para a lixeira: a exclusão definitiva não é feita por aqui");
  auto del = Http("DELETE", "/api/pessoas/" + id + "?id=outro");
  EXPECT_EQ(del.status, 200) << del.body;
  // The record named in the path is the one that went, although the query said "outro".
  EXPECT_EQ(person_->Stored(id), nullptr);
  // The bus's pool delivers them in any order.
  std::set<std::string> names;
  // A set, because four updates give the same name and delivery order is open; what matters is
  // that the gateway's delete and the typed create both published.
  for (const Seen& e : TakeEvents()) names.insert(e.name);
  EXPECT_TRUE(names.count("EVENT_PERSON_CREATE"));
  EXPECT_TRUE(names.count("EVENT_PERSON_DELETE"));

  // A stored document with a field the schema does not know still reads.
  ASSERT_TRUE(db_->Exec("INSERT INTO org_1 (id, collection, doc) VALUES ('p-novo', 'pessoa', "
                        "'{\"id\":\"p-novo\",\"name\":\"ANA\",\"campoNovo\":{\"x\":1}}')")
                  .ok());
  ::person::GetRequest g;
  g.set_id("p-novo");
  auto read = typed.Get(Org(), g);
  ASSERT_TRUE(read.ok()) << read.status();
  // The unknown campoNovo is dropped on reading instead of failing it. Comparing the whole object
  // also shows that no audit block was made up for a record stored without one.
  EXPECT_EQ(AsJson(read->person()), (json{{"id", "p-novo"}, {"name", "ANA"}}));
}

}  // namespace
}  // namespace dv::crud

namespace dv::crud {
namespace {

// Read views word their own not-found answer, keep the store's order and
// register only the operations they provide, on the gateway only.
TEST_F(CrudServerTest, ReadViewOptions) {
  Options opts;
  // Answers both refusals of Get, where a server without this option has INVALID_ARGUMENT for a
  // missing id and a general text for an unknown one.
  opts.get_not_found = "Sequencial não encontrado neste dispositivo";
  opts.store_order = true;
  auto view = CrudServer::New("sequencial.SequencialService", seq_->store, opts);
  ASSERT_TRUE(view.ok()) << view.status();
  for (const char* id : {"", "nenhum"}) {
    ::sequencial::GetRequest g;
    g.set_id(id);
    auto r = (*view)->Get(Org(), g);
    EXPECT_EQ(r.status().code(), absl::StatusCode::kNotFound) << id;
    EXPECT_EQ(r.status().message(), "Sequencial não encontrado neste dispositivo") << id;
  }
  seq_->store->Clear();
  ASSERT_TRUE((*view)->List(Org(), ::sequencial::ListRequest()).ok());
  ASSERT_EQ(seq_->store->ListFilters().size(), 1u);
  // No "id" order was added to the request, while the default limit of 50 checked next still
  // applies: store_order turns off just the one default.
  EXPECT_EQ(seq_->store->ListFilters()[0].orderby_size(), 0);
  EXPECT_EQ(seq_->store->ListFilters()[0].limit(), 50);

  api::MethodTable table;
  ASSERT_TRUE((*view)->Register(table, api::Transports::kGatewayOnly, {"Get", "List"}).ok());
  EXPECT_NE(table.Find("/sequencial.SequencialService/Get"), nullptr);
  // Find sees the entry made for the gateway, while FindRpc must not find it, because the
  // registration was limited to the gateway.
  EXPECT_EQ(table.FindRpc("/sequencial.SequencialService/Get"), nullptr);
  EXPECT_NE(table.Find("/sequencial.SequencialService/List"), nullptr);
  // The service declares Create, but it is not among the provided names, so it stays out of the
  // table.
  EXPECT_EQ(table.Find("/sequencial.SequencialService/Create"), nullptr);
}

}  // namespace
}  // namespace dv::crud
