/*
 * Drives the master-data cache through its public calls over a real SQLite database and checks the
 * results by exact text, count or list of ids. A shared fixture supplies a context that names no
 * organisation, a cache set to "org1", and the database handle both were built around. The tests
 * write entities first and then read, search or remove them. Where the public calls cannot produce
 * a state, such as an old row or the former tables, a test runs SQL on that same handle.
 */
#include "apps/sync/device/master_data.h"

#include "absl/strings/str_join.h"
#include "gtest/gtest.h"

namespace dv::sync {
namespace {

class MasterDataTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for every test and ":memory:" opens an empty database, so no test
  // sees rows left by another. The cache and db_ share one handle, which is what lets a test
  // change or inspect the cache's tables directly.
  void SetUp() override {
    db_ = *db::Sqlite::Open(":memory:");
    md_ = std::make_unique<MasterDataSync>(db_, "org1");
  }
  // Cuts the id out of the text without parsing it, keeping the result order. In {"id":"p9"} the
  // key is found at 1, the value starts at 1 + 6 = 7 and the closing quote is at 9, so 9 - 1 - 6 =
  // 2 characters are taken. Test documents must therefore write "id":" without blanks. A failed
  // status marks the test as failed and gives an empty list.
  std::vector<std::string> Ids(const absl::StatusOr<std::vector<std::string>>& docs) {
    std::vector<std::string> out;
    EXPECT_TRUE(docs.ok()) << docs.status();
    if (!docs.ok()) return out;
    for (const auto& d : *docs) {
      auto at = d.find("\"id\":\"");
      out.push_back(d.substr(at + 6, d.find('"', at + 6) - at - 6));
    }
    return out;
  }

  Context ctx_ = Background();
  std::shared_ptr<db::Sqlite> db_;
  std::unique_ptr<MasterDataSync> md_;
};

TEST_F(MasterDataTest, UpsertKeepsRawTextAndHidesDeleted) {
  // The number is above the int64 maximum of 9223372036854775807, so a parse and rewrite could
  // alter it. Comparing the whole string shows that the stored text comes back unchanged.
  const std::string raw = R"({"id":"p1","nome":"Café","preco":10,"grande":12345678901234567890})";
  EXPECT_EQ(*md_->GetEntity(ctx_, "produto", "p1"), "");
  ASSERT_TRUE(md_->UpsertEntity(ctx_, "produto", "p1", raw, false).ok());
  EXPECT_EQ(*md_->GetEntity(ctx_, "produto", "p1"), raw);
  ASSERT_TRUE(md_->UpsertEntity(ctx_, "produto", "p1", R"({"id":"p1","nome":"Chá"})", false).ok());
  EXPECT_EQ(*md_->GetEntity(ctx_, "produto", "p1"), R"({"id":"p1","nome":"Chá"})");
  EXPECT_EQ(*md_->GetEntityCount(ctx_, "produto"), 1);
  ASSERT_TRUE(md_->UpsertEntity(ctx_, "produto", "p1", R"({"id":"p1"})", true).ok());
  EXPECT_EQ(*md_->GetEntity(ctx_, "produto", "p1"), "");
  EXPECT_EQ(*md_->GetEntityCount(ctx_, "produto"), 0);
  // A failed write leaves the earlier copy in place.
  ASSERT_TRUE(md_->UpsertEntity(ctx_, "produto", "p2", R"({"id":"p2"})", false).ok());
  EXPECT_FALSE(md_->UpsertEntity(ctx_, "produto", "p2", "não é json", false).ok());
  EXPECT_EQ(*md_->GetEntity(ctx_, "produto", "p2"), R"({"id":"p2"})");
}

TEST_F(MasterDataTest, OrganisationIsCheckedBeforeSql) {
  // Neither ctx_ nor this cache names an organisation, so there is nothing to fall back on and the
  // read must fail with the exact message.
  MasterDataSync sem_org(db_, "");
  EXPECT_EQ(std::string(sem_org.GetEntity(ctx_, "produto", "x").status().message()),
            std::string(kSemOrganizacao));
  // The organisation becomes part of a table name, which SQL cannot take as a bound parameter.
  // Names like these must be refused on write, read and removal alike.
  for (std::string bad : {"x\"; DROP TABLE sync_queue; --", "a b", "org'1", "../x"}) {
    SCOPED_TRACE(bad);
    Context c = ctx_.WithValue<std::string>("org", bad);
    EXPECT_FALSE(md_->UpsertEntity(c, "produto", "p", "{}", false).ok());
    EXPECT_FALSE(md_->GetEntity(c, "produto", "p").ok());
    EXPECT_FALSE(md_->RemoveTypes(c, {"produto"}).ok());
  }
  // The context's organisation wins over the device's.
  ASSERT_TRUE(md_->UpsertEntity(ctx_.WithValue<std::string>("org", "org2"), "produto", "p9",
                                R"({"id":"p9"})", false)
                  .ok());
  // WithValue left ctx_ itself unchanged, so this read still goes to org1, where p9 was never
  // written.
  EXPECT_EQ(*md_->GetEntity(ctx_, "produto", "p9"), "");
  EXPECT_EQ(*md_->GetEntity(ctx_.WithValue<std::string>("org", "org2"), "produto", "p9"),
            R"({"id":"p9"})");
}

TEST_F(MasterDataTest, FreeTextSearch) {
  const char* docs[] = {
      R"({"id":"1","nome":"Arroz Tipo 1","codigo":"500"})",
      R"({"id":"2","nome":"Feijão preto","codigo":"50%"})",
      R"({"id":"3","nome":"arroz integral","codigo":"777"})",
      R"({"id":"4","nome":"Farinha de arroz","codigo":"501"})",
      R"({"id":"5","nome":"!exclamação","codigo":"=igual"})",
      R"({"id":"6","nome":"Óleo"})",
  };
  for (const char* d : docs) {
    std::string s(d);
    // Takes the one character after {"id":" as the id, so a document added above must begin with
    // its id and keep it to one digit.
    std::string id = s.substr(7, 1);
    ASSERT_TRUE(md_->UpsertEntity(ctx_, "produto", id, s, false).ok());
  }
  // The ids are compared in order, and the search sorts by id. For example, "50" on codigo matches
  // the beginnings of 500, 50% and 501, giving 1, 2 and 4, while "50%" gives just 2.
  struct Case {
    std::string term;
    std::vector<std::string> fields;
    std::vector<std::string> ids;
  } cases[] = {
      {"arroz", {"nome"}, {"1", "3"}},             // begins with
      {"!arroz", {"nome"}, {"2", "4", "5", "6"}},  // does not begin with
      {"=arroz", {"nome"}, {"1", "3", "4"}},       // contains
      {"=!arroz", {"nome"}, {"2", "5", "6"}},      // does not contain
      {"=far*arr", {"nome"}, {"4"}},               // begins with a, later b
      {"arroz*tipo", {"nome"}, {"1"}},             // contains both words
      {"arroz*!tipo", {"nome"}, {"3", "4"}},       // contains a, not b
      {"arroz tipo", {"nome"}, {"1"}},             // whole text, blank included
      {"50%", {"codigo"}, {"2"}},                  // % matches itself
      {"50", {"codigo"}, {"1", "2", "4"}},
      {"!", {"nome"}, {"5"}},                          // a lone "!" is literal
      {"=", {"codigo"}, {"5"}},                        // a lone "=" is literal
      {"777", {"nome", "codigo"}, {"3"}},              // any of the fields
      {"", {"nome"}, {"1", "2", "3", "4", "5", "6"}},  // blank: everything by id
      {"óleo", {"nome"}, {}},  // SQLite lower-cases only ASCII: the capital Ó stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    // Limit 0 stands for the default of 50, well above the six documents, so no expected id is cut
    // off.
    EXPECT_EQ(Ids(md_->SearchEntities(ctx_, "produto", c.fields, 0, c.term)), c.ids);
  }
  EXPECT_EQ(Ids(md_->SearchEntities(ctx_, "produto", {"nome"}, 2, "")),
            (std::vector<std::string>{"1", "2"}));
}

TEST_F(MasterDataTest, FindEntitiesAndUnsafeFields) {
  ASSERT_TRUE(
      md_->UpsertEntity(ctx_, "pessoa", "a", R"({"id":"a","doc":"111","x":{"y":"k"}})", false)
          .ok());
  ASSERT_TRUE(
      md_->UpsertEntity(ctx_, "pessoa", "b", R"({"id":"b","doc":"22'2","x":{"y":"k"}})", false)
          .ok());
  // An empty list of values matches nothing; it does not lift the condition.
  EXPECT_TRUE(md_->FindEntities(ctx_, "pessoa", "doc", {})->empty());
  EXPECT_EQ(Ids(md_->FindEntities(ctx_, "pessoa", "id", {"b", "zz"})),
            (std::vector<std::string>{"b"}));
  // The blanks around 111 must not prevent a match, and the quote inside 22'2 must survive being
  // embedded in the SQL.
  EXPECT_EQ(Ids(md_->FindEntities(ctx_, "pessoa", "doc", {" 111 ", "22'2"})).size(), 2u);
  EXPECT_EQ(Ids(md_->FindEntities(ctx_, "pessoa", "x.y", {"k"})).size(), 2u);
  for (std::string bad : {"a b", "doc'", "doc;drop", "doc)--", ""}) {
    SCOPED_TRACE(bad);
    auto r = md_->FindEntities(ctx_, "pessoa", bad, {"1"});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(std::string(r.status().message()).find("campo inválido na consulta de cadastro"),
              std::string::npos);
    EXPECT_FALSE(md_->SearchEntities(ctx_, "pessoa", {bad}, 0, "x").ok());
  }
}

TEST_F(MasterDataTest, RemovalsAndLegacyCache) {
  EXPECT_EQ(*md_->RemoveNaoRegravados(ctx_, {"produto"}, "2030-01-01 00:00:00"),
            0);  // no table yet
  ASSERT_TRUE(md_->UpsertEntity(ctx_, "produto", "velho", R"({"id":"velho"})", false).ok());
  ASSERT_TRUE(md_->UpsertEntity(ctx_, "config", "c", R"({"id":"c"})", false).ok());
  // Agora counts in whole seconds, so a row written just before the mark could carry the same time
  // as the mark. Moving this row back to 2020 makes it clearly older.
  ASSERT_TRUE(
      db_->Exec("UPDATE \"org_org1\" SET created_at = '2020-01-01 00:00:00' WHERE id = 'velho'")
          .ok());
  std::string mark = *md_->Agora(ctx_);
  ASSERT_TRUE(md_->UpsertEntity(ctx_, "produto", "novo", R"({"id":"novo"})", false).ok());
  // With no types named nothing goes, although "velho" is already old enough to be removed.
  EXPECT_EQ(*md_->RemoveNaoRegravados(ctx_, {}, mark), 0);
  // "novo" may have been written within the mark's own second and must stay, so a row equal to the
  // mark does not count as old.
  EXPECT_EQ(*md_->RemoveNaoRegravados(ctx_, {"produto"}, mark), 1);
  EXPECT_EQ(Ids(md_->ListEntities(ctx_, "produto")), (std::vector<std::string>{"novo"}));
  ASSERT_TRUE(md_->RemoveTypes(ctx_, {"config"}).ok());
  EXPECT_EQ(*md_->GetEntityCount(ctx_, "config"), 0);

  // Builds the former layout by hand, with two load marks beside an unrelated key. Initialize must
  // clear the marks and drop the old table but leave "outra" alone.
  ASSERT_TRUE(db_->ExecScript("CREATE TABLE sync_state (key TEXT PRIMARY KEY, value TEXT NOT NULL, "
                              "updated_at DATETIME);"
                              "INSERT INTO sync_state VALUES ('last_master_data_at', 'x', NULL), "
                              "('master_data_run', 'y', NULL), ('outra', 'z', NULL);"
                              "CREATE TABLE master_data (id TEXT);")
                  .ok());
  ASSERT_TRUE(md_->Initialize(ctx_).ok());
  auto left = db_->QueryAll("SELECT key FROM sync_state");
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(std::get<std::string>((*left)[0][0]), "outra");
  auto legacy = db_->QueryAll("SELECT name FROM sqlite_master WHERE name = 'master_data'");
  EXPECT_TRUE(legacy->empty());
  ASSERT_TRUE(md_->Initialize(ctx_).ok());  // nothing more to do
}

}  // namespace
}  // namespace dv::sync
