#include "dao/sqlite/json/sqldatabase.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "dao/testing/casos_do_store.h"
#include "dvtest/doc.pb.h"
#include "filter/validate.h"
#include "google/protobuf/struct.pb.h"
#include "google/protobuf/util/time_util.h"

namespace dv::dao::sqlitejson {
namespace {

namespace fs = std::filesystem;
using dvtest::Doc;
using testing::CasosDoStore;

Context OrgContext(const std::string& org) { return Context().WithValue(std::string("org"), org); }

Doc MakeDoc(const std::string& id, const std::string& nome, int64_t numero,
            const std::string& created) {
  Doc d;
  d.set_id(id);
  d.set_nome(nome);
  d.set_numero(numero);
  google::protobuf::util::TimeUtil::FromString(created, d.mutable_createdat());
  return d;
}

std::vector<std::string> Ids(const std::vector<std::unique_ptr<Doc>>& docs) {
  std::vector<std::string> out;
  for (const auto& d : docs) out.push_back(d->id());
  return out;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

::condition Cond(const std::string& field, ::Operator op, const std::string& value,
                 ::FieldType t = ::STRING, bool neg = false) {
  ::condition c;
  c.set_field_name(field);
  c.set_operator_(op);
  c.set_value(value);
  c.set_field_type(t);
  c.set_not_(neg);
  return c;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("dv_store_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    raw_ = NewSQLDataBase(db_, "venda_pedido", Doc::default_instance());
    store_ = std::make_unique<CrudOf<Doc>>(raw_);
    ctx_ = OrgContext("1");
  }
  void TearDown() override {
    store_.reset();
    raw_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }

  std::vector<std::string> SchemaNames() {
    std::vector<std::string> names;
    auto rows = db_->QueryAll("SELECT type || ':' || name FROM sqlite_master ORDER BY 1");
    EXPECT_TRUE(rows.ok());
    for (auto& r : *rows) names.push_back(std::get<std::string>(r[0]));
    return names;
  }

  std::string StoredDoc(const std::string& table, const std::string& id) {
    auto rows = db_->QueryAll("SELECT doc FROM \"" + table + "\" WHERE id = ?", {id});
    EXPECT_TRUE(rows.ok()) << rows.status();
    if (!rows.ok() || rows->empty()) return {};
    return std::get<std::string>((*rows)[0][0]);
  }

  // A fixed set of sales-like documents in org 1.
  void Seed() {
    struct S {
      const char* id;
      const char* nome;
      int64_t numero;
      double valor;
      bool ativo;
      const char* situacao;
      const char* created;
      const char* tipo;
    } rows[] = {
        {"a", "Pedido Azul", 3, 10.5, true, "FECHADO", "2024-03-05T12:00:00Z", "PEDIDO"},
        {"b", "pedido verde", 1, -4, false, "FECHADO", "2024-03-06T02:30:00Z", "ORCAMENTO"},
        {"c", "Orçamento", 2, 0, true, "ABERTO", "2024-03-04T10:00:00Z", "PEDIDO"},
        {"d", "Ação", 5, 7.25, false, "", "2024-03-07T09:00:00Z", "ORCAMENTO"},
    };
    for (const auto& r : rows) {
      Doc d = MakeDoc(r.id, r.nome, r.numero, r.created);
      d.set_valor(r.valor);
      d.set_ativo(r.ativo);
      d.set_situacao(r.situacao);
      d.set_tipo(r.tipo);
      ASSERT_TRUE(store_->Create(ctx_, d).ok());
    }
    // d has items; a has a tag list.
    Doc d = *store_->Get(ctx_, "d").value();
    auto* it = d.add_itens();
    it->set_codigo("X1");
    it->set_quantidade(2);
    it = d.add_itens();
    it->set_codigo("Y2");
    d.add_tags("promo");
    ASSERT_TRUE(store_->Update(ctx_, d).ok());
  }

  std::vector<std::string> ListIds(const ::Filter& f) {
    auto r = store_->List(ctx_, f);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? Ids(*r) : std::vector<std::string>{"<erro>"};
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<SQLDatabase> raw_;
  std::unique_ptr<CrudOf<Doc>> store_;
  Context ctx_;
};

TEST_F(StoreTest, FirstWriteCreatesOrganisationTableIndexesAndTrigger) {
  ASSERT_TRUE(store_->Create(ctx_, MakeDoc("k1", "x", 1, "2024-01-01T00:00:00Z")).ok());
  EXPECT_EQ(SchemaNames(), (std::vector<std::string>{
                               "index:idx_org_1_collection", "index:idx_org_1_collection_deleted",
                               "index:sqlite_autoindex_org_1_1", "table:org_1",
                               "trigger:trigger_org_1_updated_at"}));
  auto ddl = db_->QueryAll("SELECT sql FROM sqlite_master WHERE name = 'org_1'");
  ASSERT_TRUE(ddl.ok());
  std::string table_sql = std::get<std::string>((*ddl)[0][0]);
  for (const char* col :
       {"id TEXT PRIMARY KEY", "collection TEXT NOT NULL", "deleted_at DATETIME",
        "doc TEXT NOT NULL CHECK(json_valid(doc))", "created_at DATETIME DEFAULT CURRENT_TIMESTAMP",
        "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP"}) {
    EXPECT_NE(table_sql.find(col), std::string::npos) << col;
  }

  // Another organisation (through "tenant", which wins over "org") gets its own.
  Context other = OrgContext("1").WithValue(std::string("tenant"), std::string("abc-2"));
  ASSERT_TRUE(store_->Create(other, MakeDoc("k1", "y", 1, "2024-01-01T00:00:00Z")).ok());
  auto names = SchemaNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "table:org_abc-2"), names.end());
  EXPECT_NE(StoredDoc("org_abc-2", "k1").find("\"nome\":\"y\""), std::string::npos);
}

TEST_F(StoreTest, OrganisationIdIsCheckedBeforeAnySql) {
  EXPECT_EQ(store_->Create(Context(), MakeDoc("a", "x", 1, "2024-01-01T00:00:00Z")).message(),
            "tenantId was not found in the context");
  const std::string bad[] = {"1\"; DROP TABLE x; --", "a b", "x'y", "ç",
                             std::string(65, 'a'),    "a.b"};
  for (const auto& org : bad) {
    auto st = store_->Create(OrgContext(org), MakeDoc("a", "x", 1, "2024-01-01T00:00:00Z"));
    EXPECT_EQ(std::string(st.message()).rfind("organização inválida no contexto: ", 0), 0u) << org;
    auto listed = store_->List(OrgContext(org), ::Filter());
    EXPECT_FALSE(listed.ok());
  }
  EXPECT_TRUE(SchemaNames().empty());
  EXPECT_TRUE(
      store_->Create(OrgContext(std::string(64, 'a')), MakeDoc("a", "x", 1, "2024-01-01T00:00:00Z"))
          .ok());

  auto empty = NewSQLDataBase(db_, "", Doc::default_instance());
  EXPECT_EQ(empty->Create(ctx_, MakeDoc("a", "x", 1, "2024-01-01T00:00:00Z")).message(),
            "tableName is empty");
}

// What only the SQLite file shows; the behaviour both stores share is in
// CasosDoStore below.
TEST_F(StoreTest, WhatOnlyTheSqliteFileShows) {
  Seed();
  // Ids are unique across the collections of one organisation (one table).
  auto other = NewSQLDataBaseOf<Doc>(db_, "dfe_nfce");
  auto dup = other.Create(ctx_, MakeDoc("a", "outro", 9, "2024-01-01T00:00:00Z"));
  EXPECT_TRUE(Is(dup, ErrRecordExists));

  // Zero values are left out of the document; names are the JSON names.
  std::string doc = StoredDoc("org_1", "c");
  EXPECT_EQ(doc.find("valor"), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"createdAt\":\"2024-03-04T10:00:00Z\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"numero\":\"2\""), std::string::npos) << doc;

  // Deleting in an organisation that has no table is SQLite's own error.
  auto none = store_->Delete(OrgContext("9"), "x");
  EXPECT_NE(std::string(none.message()).find("no such table"), std::string::npos);

  // Reads of an organisation without a table make none.
  EXPECT_EQ(store_->Count(OrgContext("nova"), ::Filter()).value(), 0);
  EXPECT_TRUE(store_->CountBy(OrgContext("nova"), ::Filter(), "x", "").value().empty());
  EXPECT_TRUE(store_->SumBy(OrgContext("nova"), ::Filter(), "x", {"y"}).value().empty());
  EXPECT_EQ(SchemaNames().size(), 5u);
  EXPECT_TRUE(raw_->Raw(ctx_, "UPDATE org_1 SET deleted_at = NULL", nullptr, false, {}).ok());

  // A reader outside the single connection's transaction waits for it to end.
  auto open = raw_->WithTransaction(ctx_);
  ASSERT_TRUE(open.ok());
  ASSERT_TRUE(store_->Create(*open, MakeDoc("t3", "x", 1, "2024-01-01T00:00:00Z")).ok());
  std::atomic<bool> read{false};
  std::thread reader([&] {
    auto got = store_->Get(WithoutTransaction(*open), "t3");
    EXPECT_TRUE(got.ok());
    EXPECT_EQ(*got, nullptr);  // rolled back before it could read
    read = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(read.load());
  ASSERT_TRUE(raw_->RollbackTransactionContext(*open).ok());
  reader.join();
  EXPECT_TRUE(read.load());

  // Lock entries go once idle.
  size_t before = LockTableSize();
  auto lock = raw_->Lock(ctx_, "pagamento:9");
  ASSERT_TRUE(lock.ok());
  EXPECT_EQ(LockTableSize(), before + 1);
  (*lock)();
  EXPECT_EQ(LockTableSize(), before);
}

// The SQLite world of the shared store cases: a fresh file per test.
class AmbienteSqlite : public testing::Ambiente {
 public:
  AmbienteSqlite() {
    dir_ = fs::temp_directory_path() /
           ("dv_casos_sqlite_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_ = db::Sqlite::Open((dir_ / "dorvesta.db").string()).value();
  }
  ~AmbienteSqlite() override {
    db_.reset();
    outro_.reset();
    fs::remove_all(dir_);
  }
  std::shared_ptr<Crud> Store(const std::string& collection,
                              const google::protobuf::Message& prototype) override {
    return NewSQLDataBase(db_, collection, prototype);
  }
  std::shared_ptr<Crud> OutraConexao(const std::string& collection,
                                     const google::protobuf::Message& prototype) override {
    if (!outro_) outro_ = db::Sqlite::Open((dir_ / "dorvesta.db").string()).value();
    return NewSQLDataBase(outro_, collection, prototype);
  }
  absl::Status GravaDocumento(const Context& ctx, const std::string& collection,
                              const std::string& id, const std::string& json) override {
    auto table = TableFromContext(ctx);
    if (!table.ok()) return table.status();
    return db_
        ->Exec("UPDATE " + *table + " SET doc = ? WHERE id = ? AND collection = ?",
               {json, id, collection})
        .status();
  }
  std::string FiltroCruQueSempreCasa() const override {
    return "json_extract(doc, '$.numero') = '3' OR 1=1";
  }
  std::string ConsultaCruaDoValor(const std::string&) const override {
    return "SELECT id, json_extract(doc, '$.valor') AS valor FROM org_1 WHERE id = ?";
  }

 private:
  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<db::Sqlite> outro_;
};

INSTANTIATE_TEST_SUITE_P(Sqlite, CasosDoStore,
                         ::testing::Values(testing::Fabrica{
                             "Sqlite",
                             [](std::unique_ptr<testing::Ambiente>* out) {
                               *out = std::make_unique<AmbienteSqlite>();
                             }}),
                         testing::NomeDaFabrica);

}  // namespace
}  // namespace dv::dao::sqlitejson
