// Follow-up stages kept by the generic CRUD engine over a real SQLite store:
// Save (how defaults are restored) and the version rule of Update.
#include "pb/apps/vendas/acompanhamento/acompanhamento_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "pb/testing/org_context.h"

namespace {

using dv::schematest::Org;
namespace fs = std::filesystem;
using ::acompanhamento::Acompanhamento;

// An empty id makes Save treat the stage as new; any other id makes it an update.
Acompanhamento Stage(const std::string& id, const std::string& name, int order) {
  Acompanhamento a;
  a.set_id(id);
  a.set_name(name);
  a.set_type("ORDER");
  a.set_order(order);
  return a;
}

// Gives each test its own SQLite file and a server with no hooks set, so a test sees only the
// hooks it installs itself.
class AcompanhamentoServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and different tests out of each other's
    // files.
    dir_ = fs::temp_directory_path() /
           ("dv_acompanhamento_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that died before TearDown may have left a directory under the same name, and its
    // records would spoil the stored-name checks.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = dv::db::Sqlite::Open((dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    auto server = dv::acompanhamento::NewAcompanhamentoServer(dv::dao::sqlitejson::NewSQLDataBase(
        db_, "acompanhamento", Acompanhamento::default_instance()));
    ASSERT_TRUE(server.ok()) << server.status();
    server_ = std::make_unique<dv::acompanhamento::AcompanhamentoServer>(*server);
  }
  void TearDown() override {
    // The server and the database handle are released before the directory is removed, so the file
    // is not deleted under an open connection.
    server_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }
  // Reads back through List and joins each record as id:name, so one comparison checks the ids,
  // the names and how many records there are.
  std::vector<std::string> StoredNames() {
    auto r = server_->List(Org(), ::acompanhamento::ListRequest());
    EXPECT_TRUE(r.ok()) << r.status();
    std::vector<std::string> names;
    if (r.ok())
      for (const auto& a : r->acompanhamento_list()) names.push_back(a.id() + ":" + a.name());
    return names;
  }

  fs::path dir_;
  std::shared_ptr<dv::db::Sqlite> db_;
  std::unique_ptr<dv::acompanhamento::AcompanhamentoServer> server_;
};

TEST_F(AcompanhamentoServerTest, SaveCreatesNewOnesAndUpdatesOnlyThroughTheHook) {
  using V = std::vector<std::string>;
  // Empty list.
  auto empty = server_->Save(Org(), {});
  // Saving nothing is an error, not an empty success.
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(std::string(empty.status().message()), "list empty to save");

  // New records get ids before OnBeforeCreate runs; one it answers is skipped.
  std::vector<std::string> seen_ids;
  // A null response lets the create go on; a non-null one answers for the record, which is then
  // neither stored nor returned.
  server_->SetOnBeforeCreate(
      [&](const dv::Context&, ::acompanhamento::CreateRequest& r)
          -> absl::StatusOr<std::unique_ptr<::acompanhamento::CreateResponse>> {
        seen_ids.push_back(r.acompanhamento().id());
        if (r.acompanhamento().name() == "Pular")
          return std::make_unique<::acompanhamento::CreateResponse>();
        return std::unique_ptr<::acompanhamento::CreateResponse>();
      });
  auto saved = server_->Save(
      Org(), {Stage("", "Separação", 1), Stage("", "Pular", 2), Stage("x1", "Com id", 3)});
  ASSERT_TRUE(saved.ok()) << saved.status();
  // Three stages go in and one comes out: the hook answers "Pular", and "x1" has an id while no
  // update hook is set yet.
  ASSERT_EQ(saved->size(), 1u) << "the skipped one and the one with an id are not returned";
  const std::string id = (*saved)[0].id();
  EXPECT_FALSE(id.empty());
  // Only the two stages without an id reach the create hook; "x1" never does.
  EXPECT_EQ(seen_ids.size(), 2u);
  for (const auto& s : seen_ids) EXPECT_FALSE(s.empty());
  EXPECT_FALSE((*saved)[0].has_fields()) << "Save stamps no audit block";
  // Confirms in the store what the returned list said: neither "Pular" nor "x1" was written.
  EXPECT_EQ(StoredNames(), V{id + ":Separação"});

  // With OnBeforeUpdate set, a record with an id is written whole.
  server_->SetOnBeforeUpdate(
      [](const dv::Context&, Acompanhamento&, ::acompanhamento::UpdateRequest& r)
          -> absl::StatusOr<std::unique_ptr<::acompanhamento::UpdateResponse>> {
        // On this path the request carries neither id nor mask, so an update hook shared with
        // Update must not count on them to find the record.
        EXPECT_TRUE(r.id().empty());
        EXPECT_FALSE(r.has_update_mask());
        return std::unique_ptr<::acompanhamento::UpdateResponse>();
      });
  auto again = server_->Save(Org(), {Stage(id, "Em separação", 1)});
  ASSERT_TRUE(again.ok()) << again.status();
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ(StoredNames(), V{id + ":Em separação"});

  // A failing hook stops the call before anything is stored.
  server_->SetOnValidate(
      [](const dv::Context&, dv::validation::Validation&, const Acompanhamento& a) {
        return a.name() == "Ruim" ? absl::InvalidArgumentError("nome ruim") : absl::OkStatus();
      });
  // "Boa" comes first and passes validation, yet it must be missing from the store below: one bad
  // stage rejects the whole list.
  auto bad = server_->Save(Org(), {Stage("", "Boa", 4), Stage("", "Ruim", 5)});
  EXPECT_EQ(bad.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(StoredNames(), V{id + ":Em separação"});
}

TEST_F(AcompanhamentoServerTest, RuleChangesKeepTheVersion) {
  // The follow-up service's update: the request's stage over the stored one.
  server_->SetOnBeforeUpdate(
      [](const dv::Context&, Acompanhamento& stored, ::acompanhamento::UpdateRequest& r)
          -> absl::StatusOr<std::unique_ptr<::acompanhamento::UpdateResponse>> {
        // A copy, not a reference: the next line overwrites stored, and the audit block with its
        // version would be lost. Putting it back keeps the stored version whatever the request
        // carries.
        auto fields = stored.fields();
        stored = r.acompanhamento();
        *stored.mutable_fields() = fields;
        return std::unique_ptr<::acompanhamento::UpdateResponse>();
      });
  ::acompanhamento::CreateRequest create;
  *create.mutable_acompanhamento() = Stage("", "Aguardando", 1);
  auto created = server_->Create(Org(), create);
  ASSERT_TRUE(created.ok()) << created.status();
  const std::string id = created->acompanhamento().id();
  // Create starts the audit block at version 1, unlike Save, which stamps none.
  EXPECT_EQ(created->acompanhamento().fields().version(), 1);

  // One edit and the version expected after it. The version is the running total, not the
  // increase.
  struct Step {
    const char* what;
    std::function<void(Acompanhamento&)> change;
    int version;
  };
  // The order matters, as each step edits what the previous one stored: "a rule changed" needs the
  // rule added first. Rule edits leave the version alone while the name and the lock each raise it
  // by one, so it runs 1, 1, 2, 3, 3.
  const std::vector<Step> steps = {
      {"a rule added",
       [](Acompanhamento& a) {
         auto* r = a.add_rules();
         r->set_id("r1");
         r->set_trigger("STUCK_DAYS");
         r->set_days(3);
         r->add_actions()->set_type("TEAM_NOTICE");
       },
       1},
      {"a rule changed", [](Acompanhamento& a) { a.mutable_rules(0)->set_days(5); }, 1},
      {"the name changed", [](Acompanhamento& a) { a.set_name("Aguardando aprovação"); }, 2},
      {"locked", [](Acompanhamento& a) { a.set_locks_editing(true); }, 3},
      {"rules removed", [](Acompanhamento& a) { a.clear_rules(); }, 3},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    ::acompanhamento::GetRequest get;
    get.set_id(id);
    // Read again for every step, so the edit starts from the stored record and its current
    // version.
    auto cur = server_->Get(Org(), get);
    ASSERT_TRUE(cur.ok()) << cur.status();
    ::acompanhamento::UpdateRequest update;
    update.set_id(id);
    *update.mutable_acompanhamento() = cur->acompanhamento();
    s.change(*update.mutable_acompanhamento());
    auto updated = server_->Update(Org(), update);
    ASSERT_TRUE(updated.ok()) << updated.status();
    // The checks use a new read, not the answer of Update, to prove what reached the store.
    auto after = server_->Get(Org(), get);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->acompanhamento().fields().version(), s.version);
    Acompanhamento want = update.acompanhamento();
    // Without this, a rule edit that was silently dropped would also pass, since its version is
    // expected to stay the same.
    EXPECT_EQ(after->acompanhamento().rules_size(), want.rules_size()) << "the change is stored";
  }

  ::acompanhamento::CreateRequest none;
  // A create without its entity is refused as an invalid argument, and the message names the
  // entity type.
  auto missing = server_->Create(Org(), none);
  EXPECT_EQ(missing.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(std::string(missing.status().message()), "Requisição sem os dados de Acompanhamento");
}

}  // namespace
