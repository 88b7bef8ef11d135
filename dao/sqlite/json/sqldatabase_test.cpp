#include "dao/sqlite/json/sqldatabase.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "dao/forwarding_crud.h"
#include "dao/testing/casos_do_store.h"
#include "dao/trava.h"
#include "dvtest/doc.pb.h"
#include "filter/validate.h"
#include "google/protobuf/struct.pb.h"
#include "google/protobuf/util/message_differencer.h"
#include "google/protobuf/util/time_util.h"
#include "models/context_helpers.h"

namespace dv::dao::sqlitejson {
namespace {

namespace fs = std::filesystem;
using dvtest::Doc;
using testing::CasosDoStore;

using testing::Cond;
using testing::Ids;
using testing::MakeDoc;
using testing::OrgContext;
using testing::Sorted;

// A filter of one condition.
::Filter one(::condition c) {
  ::Filter f;
  *f.add_conditions() = std::move(c);
  return f;
}

// A filter whose conditions are alternatives of one group.
::Filter either(std::vector<::condition> cs) {
  ::Filter f;
  cs.front().set_filter_operator("AND_GROUP");
  for (auto& c : cs) *f.add_or_conditions() = std::move(c);
  return f;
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
  void Seed() { testing::SemeiaPedidos(*store_, ctx_); }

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
// Work that walks every organisation (the jobs) lists each organisation's
// table in turn, one collection only, the limit and page over the whole
// walk; without that mark and without an organisation nothing is listed.
TEST_F(StoreTest, EveryOrganisationIsListedOnlyUnderItsMark) {
  auto outra = NewSQLDataBase(db_, "outra_colecao", Doc::default_instance());
  CrudOf<Doc> outras(outra);
  struct Org {
    std::string org;
    std::vector<std::string> ids;
  };
  const std::vector<Org> orgs = {{"b", {"b1", "b2"}}, {"a_x", {"a1"}}, {"c-1", {"c1", "c2"}}};
  for (const auto& o : orgs) {
    for (const auto& id : o.ids) {
      ASSERT_TRUE(
          store_->Create(OrgContext(o.org), MakeDoc(id, "x", 1, "2024-01-01T00:00:00Z")).ok());
    }
    ASSERT_TRUE(
        outras.Create(OrgContext(o.org), MakeDoc("o" + o.org, "x", 1, "2024-01-01T00:00:00Z"))
            .ok());
  }
  // A side table of an organisation is not one.
  ASSERT_TRUE(db_->QueryAll("CREATE TABLE \"org_b_valores\" (id TEXT, collection TEXT)").ok());
  const Context todas = models::TodasAsOrganizacoes(Context());
  ::Filter ordem;
  ordem.add_orderby()->set_field_name("id");
  struct Caso {
    std::string nome;
    int64_t limite, pagina;
    std::vector<std::string> ids;
  };
  const std::vector<Caso> casos = {
      {"todas", 0, 0, {"a1", "b1", "b2", "c1", "c2"}},
      {"limite", 2, 0, {"a1", "b1"}},
      {"segunda página", 2, 2, {"b2", "c1"}},
      {"última página", 2, 3, {"c2"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    ::Filter f = ordem;
    f.set_limit(c.limite);
    f.set_page(c.pagina);
    auto r = store_->List(todas, f);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(Ids(*r), c.ids);
  }
  // An organisation named wins over the mark; no mark, no organisation.
  auto de_b = store_->List(models::TodasAsOrganizacoes(OrgContext("b")), ordem);
  ASSERT_TRUE(de_b.ok()) << de_b.status();
  EXPECT_EQ(Ids(*de_b), (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ(store_->List(Context(), ordem).status().message(),
            "tenantId was not found in the context");
}

TEST_F(StoreTest, WhatOnlyTheSqliteFileShows) {
  Seed();
  // Ids are unique across the collections of one organisation (one table).
  auto other = NewSQLDataBaseOf<Doc>(db_, "dfe_nfce");
  auto dup = other.Create(ctx_, MakeDoc("a", "outro", 9, "2024-01-01T00:00:00Z"));
  EXPECT_TRUE(Is(dup, ErrRecordExists));

  // Zero values are left out of the document; names are the JSON names.
  std::string doc = StoredDoc("org_1", "c");
  EXPECT_EQ(doc.find("valor"), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"createdAt\":\"2024-03-04T10:00:00.250Z\""), std::string::npos) << doc;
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

// The read-modify-write helper always holds the store's lock: a store
// without locks and a lock that fails both refuse, and a lock the context
// already marks held is not waited for again.
TEST_F(StoreTest, ReadUnderTheRecordLock) {
  ASSERT_TRUE(store_->Create(ctx_, MakeDoc("a", "aberto", 3, "2024-03-04T10:00:00Z")).ok());
  const size_t before = LockTableSize();
  {
    auto lido = RegistroTravado::Le(*raw_, ctx_, "a");
    ASSERT_TRUE(lido.ok()) << lido.status();
    ASSERT_NE(lido->Como<Doc>(), nullptr);
    EXPECT_EQ(lido->Como<Doc>()->nome(), "aberto");
    EXPECT_EQ(LockTableSize(), before + 1);
    EXPECT_TRUE(Travado(lido->Ctx(), *raw_, "a"));
    // Nested under the same request: passes at once, and releasing it
    // leaves the outer lock held.
    {
      auto dentro = RegistroTravado::Le(*raw_, lido->Ctx(), "a");
      ASSERT_TRUE(dentro.ok()) << dentro.status();
    }
    EXPECT_EQ(LockTableSize(), before + 1);
    auto ausente = RegistroTravado::Le(*raw_, ctx_, "nenhum");
    ASSERT_TRUE(ausente.ok()) << ausente.status();
    EXPECT_EQ(ausente->Registro(), nullptr);
    EXPECT_EQ(LockTableSize(), before + 2);
  }
  EXPECT_EQ(LockTableSize(), before);

  struct SemTrava : ForwardingCrud {
    using ForwardingCrud::ForwardingCrud;
  };
  struct TravaQueFalha : ForwardingCrud, Locker {
    using ForwardingCrud::ForwardingCrud;
    absl::StatusOr<Unlock> Lock(const Context&, std::string_view) override {
      return absl::UnavailableError("trava indisponível");
    }
  };
  SemTrava sem(raw_);
  TravaQueFalha falha(raw_);
  auto recusada = RegistroTravado::Le(sem, ctx_, "a");
  EXPECT_TRUE(Is(recusada.status(), ErrSemTravaDeRegistro)) << recusada.status();
  EXPECT_EQ(recusada.status().message(), "o banco local não trava registro");
  auto falhou = RegistroTravado::Le(falha, ctx_, "a");
  EXPECT_TRUE(absl::IsUnavailable(falhou.status())) << falhou.status();
  EXPECT_EQ(falhou.status().message(), "trava indisponível");
  EXPECT_TRUE(absl::IsUnavailable(Trava::Toma(falha, ctx_, "a").status()));
}

// A write split into its encoding and its statement stores what Create and
// Update store, with their errors, and only the statement needs the
// connection: the encoding is done before any transaction.
TEST_F(StoreTest, EncodedWritesStoreWhatCreateAndUpdateStore) {
  Doc a = MakeDoc("a", "aberto", 3, "2024-03-04T10:00:00Z");
  Doc b = MakeDoc("b", "aberto", 3, "2024-03-04T10:00:00Z");
  ASSERT_TRUE(store_->Create(ctx_, a).ok());
  auto doc = raw_->EncodeRecord(b);
  ASSERT_TRUE(doc.ok()) << doc.status();
  const auto antes = db_->stats();
  ASSERT_TRUE(raw_->SaveEncoded(ctx_, true, b, *doc).ok());
  EXPECT_EQ(db_->stats().transactions, antes.transactions);  // one statement, no transaction
  EXPECT_EQ(StoredDoc("org_1", "b"), *doc);
  std::string sem_b = StoredDoc("org_1", "a");
  std::string::size_type at = sem_b.find("\"id\":\"a\"");
  ASSERT_NE(at, std::string::npos);
  sem_b.replace(at, 8, "\"id\":\"b\"");
  EXPECT_EQ(*doc, sem_b);  // the same form as Create's

  a.set_situacao("FECHADO");
  ASSERT_TRUE(store_->Update(ctx_, a, {}).ok());
  b.set_situacao("FECHADO");
  ASSERT_TRUE(raw_->SaveEncoded(ctx_, false, b, *raw_->EncodeRecord(b)).ok());
  auto lidos = store_->List(ctx_, one(Cond("situacao", ::EQUALS, "FECHADO")));
  ASSERT_TRUE(lidos.ok()) << lidos.status();
  EXPECT_EQ(Sorted(Ids(*lidos)), (std::vector<std::string>{"a", "b"}));

  // Create's errors: an id already stored, a blank id, an organisation of
  // the wrong form (before any statement).
  EXPECT_TRUE(Is(raw_->SaveEncoded(ctx_, true, b, *doc), ErrRecordExists));
  Doc sem_id = b;
  sem_id.set_id("");
  EXPECT_FALSE(raw_->SaveEncoded(ctx_, true, sem_id, *doc).ok());
  EXPECT_FALSE(raw_->SaveEncoded(OrgContext("1; DROP"), true, b, *doc).ok());
  // Into an organisation without a table: made, as Create makes it.
  ASSERT_TRUE(raw_->SaveEncoded(OrgContext("2"), true, b, *doc).ok());
  EXPECT_EQ(StoredDoc("org_2", "b"), *doc);
}

// A list of ids reads them by the primary key, however many it names: the
// collection's index would walk a whole catalogue to find twenty products.
TEST_F(StoreTest, IdsAreReadByThePrimaryKey) {
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i) {
    const std::string id = absl::StrFormat("p%02d", i);
    ASSERT_TRUE(store_->Create(ctx_, MakeDoc(id, "x", i, "2024-01-01T00:00:00Z")).ok());
    if (i % 2 == 0) ids.push_back(id);
  }
  ::Filter one_id;
  one_id.add_ids("p00");
  ::Filter many;
  for (const auto& id : ids) many.add_ids(id);
  ::Filter deleted_too = many;
  deleted_too.set_ignoresoftdelete(true);
  for (const ::Filter& f : {one_id, many, deleted_too}) {
    auto plan = raw_->ListPlan(ctx_, f);
    ASSERT_TRUE(plan.ok()) << plan.status();
    EXPECT_NE(plan->find("sqlite_autoindex_org_1_1 (id=?)"), std::string::npos) << *plan;
    EXPECT_EQ(plan->find("idx_org_1_collection"), std::string::npos) << *plan;
    EXPECT_EQ(Sorted(ListIds(f)).size(), static_cast<size_t>(f.ids_size()));
  }
  // The collection still scopes the list: another collection's id is not found.
  auto other = NewSQLDataBaseOf<Doc>(db_, "dfe_nfce");
  ASSERT_TRUE(other.Create(ctx_, MakeDoc("n1", "nota", 1, "2024-01-01T00:00:00Z")).ok());
  many.add_ids("n1");
  EXPECT_EQ(Sorted(ListIds(many)), ids);
}

// The terminal's table holds one id for all its collections; with
// chave_por_colecao each collection keeps its own: the same id in two
// collections are two records, each read, rewritten, deleted and looked up
// by the primary key on its own, and a second one in the same collection is
// refused.
TEST_F(StoreTest, EachCollectionKeepsItsOwnIdsWhenAskedTo) {
  auto outra = NewSQLDataBaseOf<Doc>(db_, "dfe_nfce");
  ASSERT_TRUE(store_->Create(ctx_, MakeDoc("o1", "venda", 1, "2024-01-01T00:00:00Z")).ok());
  EXPECT_TRUE(
      Is(outra.Create(ctx_, MakeDoc("o1", "nota", 2, "2024-01-01T00:00:00Z")), ErrRecordExists));

  auto banco = db::Sqlite::Open((dir_ / "nuvem.db").string());
  ASSERT_TRUE(banco.ok()) << banco.status();
  auto daVenda = NewSQLDataBase(*banco, "venda_pedido", Doc::default_instance());
  auto daNota = NewSQLDataBase(*banco, "dfe_nfce", Doc::default_instance());
  for (auto* s : {daVenda.get(), daNota.get()}) s->option.chave_por_colecao = true;
  CrudOf<Doc> vendas(daVenda), notas(daNota);
  ASSERT_TRUE(vendas.Create(ctx_, MakeDoc("o1", "venda", 1, "2024-01-01T00:00:00Z")).ok());
  ASSERT_TRUE(notas.Create(ctx_, MakeDoc("o1", "nota", 2, "2024-01-01T00:00:00Z")).ok());
  EXPECT_TRUE(
      Is(notas.Create(ctx_, MakeDoc("o1", "outra", 3, "2024-01-01T00:00:00Z")), ErrRecordExists));
  ASSERT_TRUE(notas.Update(ctx_, MakeDoc("o1", "nota alterada", 2, "2024-01-01T00:00:00Z")).ok());
  auto venda = vendas.Get(ctx_, "o1");
  ASSERT_TRUE(venda.ok() && *venda) << venda.status();
  EXPECT_EQ((*venda)->nome(), "venda");
  auto nota = notas.Get(ctx_, "o1");
  ASSERT_TRUE(nota.ok() && *nota) << nota.status();
  EXPECT_EQ((*nota)->nome(), "nota alterada");
  ::Filter pelo_id;
  pelo_id.add_ids("o1");
  auto plano = daVenda->ListPlan(ctx_, pelo_id);
  ASSERT_TRUE(plano.ok()) << plano.status();
  EXPECT_NE(plano->find("sqlite_autoindex_org_1_1 (id=?"), std::string::npos) << *plano;
  ASSERT_TRUE(notas.DeleteHard(ctx_, "o1").ok());
  venda = vendas.Get(ctx_, "o1");
  ASSERT_TRUE(venda.ok() && *venda) << venda.status();
  nota = notas.Get(ctx_, "o1");
  ASSERT_TRUE(nota.ok());
  EXPECT_EQ(*nota, nullptr);
}

// Get answers what a list of its one id answers: the record, or nothing for a
// deleted one, another collection's, an unknown id or an organisation
// without a table yet; inside a transaction it sees that transaction's writes.
TEST_F(StoreTest, GetAnswersAsAListOfItsOneId) {
  ASSERT_TRUE(store_->Create(ctx_, MakeDoc("v1", "primeira", 1, "2024-01-01T00:00:00Z")).ok());
  ASSERT_TRUE(store_->Create(ctx_, MakeDoc("o'x", "aspas", 2, "2024-01-02T00:00:00Z")).ok());
  ASSERT_TRUE(store_->Create(ctx_, MakeDoc("apagado", "x", 3, "2024-01-03T00:00:00Z")).ok());
  ASSERT_TRUE(raw_->Delete(ctx_, "apagado").ok());
  auto other = NewSQLDataBaseOf<Doc>(db_, "dfe_nfce");
  ASSERT_TRUE(other.Create(ctx_, MakeDoc("n1", "nota", 1, "2024-01-01T00:00:00Z")).ok());

  auto same = [&](const Context& ctx, const std::string& id) {
    auto got = raw_->Get(ctx, id);
    ASSERT_TRUE(got.ok()) << got.status();
    ::Filter f;
    f.add_ids(id);
    auto list = raw_->List(ctx, f);
    ASSERT_TRUE(list.ok()) << list.status();
    ASSERT_EQ(*got != nullptr, !list->empty()) << id;
    if (*got) {
      EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(**got, *list->front())) << id;
    }
  };
  for (const std::string id : {"v1", "o'x", "apagado", "n1", "nenhum", ""}) same(ctx_, id);
  EXPECT_EQ(store_->Get(ctx_, "v1").value()->nome(), "primeira");
  EXPECT_EQ(store_->Get(ctx_, "apagado").value(), nullptr);
  EXPECT_EQ(store_->Get(ctx_, "n1").value(), nullptr);
  same(OrgContext("2"), "v1");  // its table is made by the read

  // An update is read back at once.
  Doc v1 = *store_->Get(ctx_, "v1").value();
  v1.set_nome("mudada");
  ASSERT_TRUE(store_->Update(ctx_, v1).ok());
  EXPECT_EQ(store_->Get(ctx_, "v1").value()->nome(), "mudada");

  auto tx = raw_->WithTransaction(ctx_);
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(store_->Create(*tx, MakeDoc("t1", "na transação", 4, "2024-01-04T00:00:00Z")).ok());
  same(*tx, "t1");
  EXPECT_EQ(store_->Get(*tx, "t1").value()->nome(), "na transação");
  ASSERT_TRUE(raw_->RollbackTransactionContext(*tx).ok());
  EXPECT_EQ(store_->Get(ctx_, "t1").value(), nullptr);
}

// The table of array values: filled from what was stored before it existed,
// kept by every write (whichever store makes it, rolled back with it), and
// driving a search on an array member, alone or in an OR group with an
// indexed member, to the very documents and counts of the plain search.
TEST_F(StoreTest, ArrayValuesTableKeepsUpAndDrivesTheSearch) {
  Seed();
  auto indexed = NewSQLDataBase(db_, "venda_pedido", Doc::default_instance());
  indexed->option.indices = {
      {"doc_numero", {"COALESCE(CAST(json_extract(doc, '$.numero') AS INTEGER), 0)"}}};
  indexed->option.valores = {"itens[*].codigo", "tags[*]"};
  ASSERT_TRUE(indexed->PreparaIndices(ctx_).ok());
  CrudOf<Doc> idx(indexed);
  auto check = [&](const char* name, const ::Filter& f, std::vector<std::string> want) {
    SCOPED_TRACE(name);
    auto got = idx.List(ctx_, f);
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(Ids(*got), want);
    EXPECT_EQ(ListIds(f), want) << "plain store";
    auto n = idx.Count(ctx_, f);
    ASSERT_TRUE(n.ok()) << n.status();
    EXPECT_EQ(*n, static_cast<int64_t>(want.size()));
    auto plan = indexed->ListPlan(ctx_, f);
    ASSERT_TRUE(plan.ok()) << plan.status();
    EXPECT_NE(plan->find("org_1_valores"), std::string::npos) << *plan;
    EXPECT_EQ(plan->find("SCAN org_1\n"), std::string::npos) << *plan;
  };
  check("stored before", one(Cond("itens[*].codigo", ::EQUALS, "X1")), {"d"});
  check("element itself", one(Cond("tags[*]", ::EQUALS, "promo")), {"d"});
  check("IN list", one(Cond("itens[*].codigo", ::IN, "'Y2','nada'")), {"d"});
  check("IN list, two lines of one document", one(Cond("itens[*].codigo", ::IN, "'X1','Y2'")),
        {"d"});
  check("number or line code",
        either({Cond("numero", ::EQUALS, "3", ::INT), Cond("itens[*].codigo", ::EQUALS, "Y2")}),
        {"d", "a"});
  check("nobody's",
        either({Cond("numero", ::EQUALS, "99", ::INT), Cond("itens[*].codigo", ::EQUALS, "99")}),
        {});

  // A group with a condition no index answers is left to the plain terms.
  ::Filter mixed =
      either({Cond("nome", ::CONTAINS, "verde"), Cond("itens[*].codigo", ::EQUALS, "X1")});
  EXPECT_EQ(Ids(idx.List(ctx_, mixed).value()), (std::vector<std::string>{"d", "b"}));

  // Writes through the plain store are kept too.
  Doc e = MakeDoc("e", "novo", 9, "2024-03-08T00:00:00Z");
  e.add_itens()->set_codigo("Z9");
  ASSERT_TRUE(store_->Create(ctx_, e).ok());
  check("new", one(Cond("itens[*].codigo", ::EQUALS, "Z9")), {"e"});
  Doc d = *store_->Get(ctx_, "d").value();
  d.clear_itens();
  d.add_itens()->set_codigo("W1");
  ASSERT_TRUE(idx.Update(ctx_, d).ok());
  check("changed away", one(Cond("itens[*].codigo", ::EQUALS, "X1")), {});
  check("changed to", one(Cond("itens[*].codigo", ::EQUALS, "W1")), {"d"});
  ASSERT_TRUE(store_->Delete(ctx_, "d").ok());
  check("soft-deleted", one(Cond("itens[*].codigo", ::EQUALS, "W1")), {});
  ASSERT_TRUE(store_->DeleteHard(ctx_, "e").ok());
  check("deleted", one(Cond("itens[*].codigo", ::EQUALS, "Z9")), {});
  auto left = db_->QueryAll("SELECT count(*) FROM org_1_valores WHERE id = 'e'");
  ASSERT_TRUE(left.ok()) << left.status();
  EXPECT_EQ(std::get<int64_t>((*left)[0][0]), 0);

  // A write that rolls back takes its values with it.
  Doc f = MakeDoc("f", "desfeito", 10, "2024-03-09T00:00:00Z");
  f.add_itens()->set_codigo("Q1");
  auto st = idx.RunInTransaction(ctx_, [&](const Context& tx) -> absl::Status {
    if (auto c = idx.Create(tx, f); !c.ok()) return c;
    return absl::AbortedError("desfaz");
  });
  EXPECT_EQ(st.code(), absl::StatusCode::kAborted);
  check("rolled back", one(Cond("itens[*].codigo", ::EQUALS, "Q1")), {});
}

// The table of texts: filled from what was stored before it existed, kept by
// every write (rolled back with it), and narrowing "contains" and "starts
// with" searches to the very documents of the plain search, as long as the
// pattern has three characters in a row for the trigram index to look up.
TEST_F(StoreTest, TextTableKeepsUpAndDrivesNameSearches) {
  Seed();
  auto indexed = NewSQLDataBase(db_, "venda_pedido", Doc::default_instance());
  indexed->option.indices = {
      {"doc_numero", {"COALESCE(CAST(json_extract(doc, '$.numero') AS INTEGER), 0)"}}};
  indexed->option.textos = {"nome", "itens[*].descricao"};
  ASSERT_TRUE(indexed->PreparaIndices(ctx_).ok());
  CrudOf<Doc> idx(indexed);
  auto check = [&](const char* name, const ::Filter& f, std::vector<std::string> want,
                   bool by_text = true) {
    SCOPED_TRACE(name);
    auto got = idx.List(ctx_, f);
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(Ids(*got), want);
    EXPECT_EQ(ListIds(f), want) << "plain store";
    auto n = idx.Count(ctx_, f);
    ASSERT_TRUE(n.ok()) << n.status();
    EXPECT_EQ(*n, static_cast<int64_t>(want.size()));
    auto plan = indexed->ListPlan(ctx_, f);
    ASSERT_TRUE(plan.ok()) << plan.status();
    EXPECT_EQ(plan->find("org_1_textos_fts") != std::string::npos, by_text) << *plan;
    if (by_text) {
      EXPECT_EQ(plan->find("SCAN org_1\n"), std::string::npos) << *plan;
    }
  };
  check("stored before, any case", one(Cond("nome", ::CONTAINS, "PEDIDO")), {"b", "a"});
  check("start of the text", one(Cond("nome", ::STARTS, "pedido v")), {"b"});
  check("inside is not a start", one(Cond("nome", ::STARTS, "azul")), {});
  check("accented text", one(Cond("nome", ::CONTAINS, "ção")), {"d"});
  // The index folds accented capitals; LIKE does not, and decides.
  check("accented capitals", one(Cond("nome", ::CONTAINS, "ÇÃO")), {});
  check("longer than any name", one(Cond("nome", ::CONTAINS, "pedido azul pedido azul pedido")),
        {});
  check("wildcard between runs", one(Cond("nome", ::CONTAINS, "ped*zul")), {"a"});
  check("number or part of a name",
        either({Cond("numero", ::EQUALS, "2", ::INT), Cond("nome", ::CONTAINS, "verde")}),
        {"b", "c"});
  // Too short for a trigram, negated, or beside a condition no index answers:
  // the plain terms decide alone.
  check("two letters", one(Cond("nome", ::CONTAINS, "ul")), {"a"}, false);
  check("negated", one(Cond("nome", ::CONTAINS, "pedido", ::STRING, true)), {"d", "c"}, false);
  check("with an unindexed member",
        either({Cond("situacao", ::EQUALS, "ABERTO"), Cond("nome", ::CONTAINS, "azul")}),
        {"a", "c"}, false);

  // Writes through the plain store are kept too, lines included.
  Doc e = MakeDoc("e", "Feijão", 9, "2024-03-08T00:00:00Z");
  e.add_itens()->set_descricao("Arroz integral");
  e.add_itens()->set_descricao("arroz branco");
  ASSERT_TRUE(store_->Create(ctx_, e).ok());
  check("new line text, once per document", one(Cond("itens[*].descricao", ::CONTAINS, "arroz")),
        {"e"});
  // Long patterns are searched by a few of their trigrams, quotes included.
  Doc g = MakeDoc("g", "Tomates", 11, "2024-03-10T00:00:00Z");
  g.add_itens()->set_descricao("Tomate \"italiano\" caixa com doze quilos de primeira");
  ASSERT_TRUE(store_->Create(ctx_, g).ok());
  check("a quote in the pattern", one(Cond("itens[*].descricao", ::CONTAINS, "e \"ita")), {"g"});
  check("a long pattern",
        one(Cond("itens[*].descricao", ::CONTAINS, "italiano\" caixa com doze quilos de prim")),
        {"g"});
  check("a long pattern one letter off",
        one(Cond("itens[*].descricao", ::CONTAINS, "italiano\" caixa com doze quilos de prin")),
        {});
  ASSERT_TRUE(store_->DeleteHard(ctx_, "g").ok());
  e.set_nome("Lentilha");
  e.mutable_itens(0)->set_descricao("Milho");
  ASSERT_TRUE(idx.Update(ctx_, e).ok());
  check("changed away", one(Cond("nome", ::CONTAINS, "feij")), {});
  check("changed to", one(Cond("itens[*].descricao", ::CONTAINS, "milho")), {"e"});
  ASSERT_TRUE(store_->Delete(ctx_, "e").ok());
  check("soft-deleted", one(Cond("nome", ::CONTAINS, "lentilha")), {});
  ASSERT_TRUE(store_->DeleteHard(ctx_, "e").ok());
  auto left = db_->QueryAll("SELECT count(*) FROM org_1_textos WHERE id = 'e'");
  ASSERT_TRUE(left.ok()) << left.status();
  EXPECT_EQ(std::get<int64_t>((*left)[0][0]), 0);

  // A write that rolls back takes its texts with it.
  Doc f = MakeDoc("f", "desfeito", 10, "2024-03-09T00:00:00Z");
  auto st = idx.RunInTransaction(ctx_, [&](const Context& tx) -> absl::Status {
    if (auto c = idx.Create(tx, f); !c.ok()) return c;
    return absl::AbortedError("desfaz");
  });
  EXPECT_EQ(st.code(), absl::StatusCode::kAborted);
  check("rolled back", one(Cond("nome", ::CONTAINS, "desfeito")), {});

  // The full-text table agrees with the table it indexes.
  ASSERT_TRUE(db_->Exec("INSERT INTO org_1_textos_fts(org_1_textos_fts, rank) "
                        "VALUES ('integrity-check', 1)")
                  .ok());
}

// A side table's rows of a path are made again only by an update that
// changes the path (or moves the document): a sale paid or linked to its note
// keeps its lines' rows. A marker row that only a re-making deletes tells
// which happened. A file whose paths still have the former update trigger,
// which re-made them on every update, gets today's in its place.
TEST_F(StoreTest, SideRowsAreMadeAgainOnlyWhenTheirPathChanges) {
  auto indexed = NewSQLDataBase(db_, "venda_pedido", Doc::default_instance());
  indexed->option.valores = {"itens[*].codigo"};
  indexed->option.textos = {"nome", "itens[*].descricao"};
  ASSERT_TRUE(indexed->PreparaIndices(ctx_).ok());
  CrudOf<Doc> idx(indexed);
  Doc e = MakeDoc("e", "Feijão", 9, "2024-03-08T00:00:00Z");
  e.add_itens()->set_codigo("Z9");
  e.mutable_itens(0)->set_descricao("Arroz integral");
  ASSERT_TRUE(idx.Create(ctx_, e).ok());

  struct Lado {
    const char* tabela;
    const char* campo;
  };
  const Lado lados[] = {{"org_1_valores", "itens[*].codigo"},
                        {"org_1_textos", "itens[*].descricao"},
                        {"org_1_textos", "nome"}};
  auto marca = [&] {
    for (const Lado& l : lados) {
      ASSERT_TRUE(db_->Exec(absl::StrCat("INSERT INTO ", l.tabela,
                                         "(collection, campo, valor, id) VALUES "
                                         "('venda_pedido', ?, 'MARCA', 'e')"),
                            {std::string(l.campo)})
                      .ok());
    }
  };
  // Which paths still have their marker.
  auto marcados = [&] {
    std::vector<std::string> out;
    for (const Lado& l : lados) {
      auto n = db_->QueryAll(absl::StrCat("SELECT count(*) FROM ", l.tabela,
                                          " WHERE id = 'e' AND campo = ? AND valor = 'MARCA'"),
                             {std::string(l.campo)});
      EXPECT_TRUE(n.ok()) << n.status();
      if (n.ok() && std::get<int64_t>((*n)[0][0]) == 1) out.push_back(l.campo);
    }
    return out;
  };
  auto acha = [&](::condition c) { return Ids(idx.List(ctx_, one(std::move(c))).value()); };

  struct Caso {
    const char* nome;
    std::function<void(Doc&)> muda;
    std::vector<std::string> marcados;  // paths left alone
  };
  const Caso casos[] = {
      {"another member",
       [](Doc& d) { d.set_situacao("FECHADO"); },
       {"itens[*].codigo", "itens[*].descricao", "nome"}},
      {"nothing at all", [](Doc&) {}, {"itens[*].codigo", "itens[*].descricao", "nome"}},
      {"the name",
       [](Doc& d) { d.set_nome("Lentilha"); },
       {"itens[*].codigo", "itens[*].descricao"}},
      {"a line's quantity", [](Doc& d) { d.mutable_itens(0)->set_quantidade(2); }, {"nome"}},
      {"a line more", [](Doc& d) { d.add_itens()->set_codigo("W1"); }, {"nome"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    marca();
    c.muda(e);
    ASSERT_TRUE(idx.Update(ctx_, e).ok());
    EXPECT_EQ(marcados(), c.marcados);
    // Leave no marker for the next case.
    ASSERT_TRUE(db_->Exec("DELETE FROM org_1_valores WHERE valor = 'MARCA'").ok());
    ASSERT_TRUE(db_->Exec("DELETE FROM org_1_textos WHERE valor = 'MARCA'").ok());
  }
  EXPECT_EQ(acha(Cond("itens[*].codigo", ::EQUALS, "W1")), std::vector<std::string>{"e"});
  EXPECT_EQ(acha(Cond("nome", ::CONTAINS, "lentilha")), std::vector<std::string>{"e"});
  EXPECT_EQ(acha(Cond("itens[*].descricao", ::CONTAINS, "integral")),
            std::vector<std::string>{"e"});

  // The former trigger, which fired on every update, under its former name.
  auto gatilhos = [&] {
    std::vector<std::string> out;
    for (const auto& n : SchemaNames()) {
      if (absl::EndsWith(n, "_upd") || absl::EndsWith(n, "_upd_mudou")) out.push_back(n);
    }
    return out;
  };
  const std::vector<std::string> hoje = gatilhos();
  ASSERT_EQ(hoje.size(), 3u);
  for (const auto& n : hoje) {
    const std::string nome = n.substr(n.find(':') + 1);
    const std::string antigo = nome.substr(0, nome.size() - std::string("_mudou").size());
    auto sql = db_->QueryAll("SELECT sql FROM sqlite_master WHERE name = ?", {nome});
    ASSERT_TRUE(sql.ok() && !sql->empty());
    std::string ddl = std::get<std::string>((*sql)[0][0]);
    ddl.replace(ddl.find(nome), nome.size(), antigo);
    ddl = ddl.substr(0, ddl.find(" AND (OLD.id")) + ddl.substr(ddl.find("\nBEGIN"));
    ASSERT_TRUE(db_->Exec(absl::StrCat("DROP TRIGGER \"", nome, "\"")).ok());
    ASSERT_TRUE(db_->Exec(ddl).ok()) << ddl;
  }
  ASSERT_EQ(gatilhos().size(), 3u);
  EXPECT_TRUE(absl::EndsWith(gatilhos().front(), "_upd"));

  auto depois = NewSQLDataBase(db_, "venda_pedido", Doc::default_instance());
  depois->option = indexed->option;
  ASSERT_TRUE(depois->PreparaIndices(ctx_).ok());
  EXPECT_EQ(gatilhos(), hoje);
  marca();
  e.set_observacao("só a observação");
  ASSERT_TRUE(CrudOf<Doc>(depois).Update(ctx_, e).ok());
  EXPECT_EQ(marcados().size(), 3u) << "only today's trigger fires";
  e.set_nome("Ervilha");
  ASSERT_TRUE(CrudOf<Doc>(depois).Update(ctx_, e).ok());
  auto nomes = db_->QueryAll(
      "SELECT valor FROM org_1_textos WHERE id = 'e' AND campo = 'nome' ORDER BY valor");
  ASSERT_TRUE(nomes.ok()) << nomes.status();
  ASSERT_EQ(nomes->size(), 1u);
  EXPECT_EQ(std::get<std::string>((*nomes)[0][0]), "Ervilha");
}

// "Starts with" on a member whose lowered text an index leads with: the range
// of that index narrows the search, alone or in an OR group with other
// indexed members, to the very documents and counts of the plain search;
// a pattern without a literal start, or a negated one, is left to the plain
// terms.
TEST_F(StoreTest, LoweredTextIndexDrivesStartsWith) {
  Seed();
  auto indexed = NewSQLDataBase(db_, "venda_pedido", Doc::default_instance());
  indexed->option.indices = {
      {"doc_numero", {"COALESCE(CAST(json_extract(doc, '$.numero') AS INTEGER), 0)"}},
      {"doc_nome", {"LOWER(json_extract(doc, '$.nome'))"}}};
  ASSERT_TRUE(indexed->PreparaIndices(ctx_).ok());
  CrudOf<Doc> idx(indexed);
  struct Caso {
    const char* name;
    ::Filter filter;
    std::vector<std::string> want;
    bool by_index;
  };
  const Caso casos[] = {
      {"any case", one(Cond("nome", ::STARTS, "PEDIDO")), {"b", "a"}, true},
      {"past the first word", one(Cond("nome", ::STARTS, "pedido v")), {"b"}, true},
      {"inside is not a start", one(Cond("nome", ::STARTS, "azul")), {}, true},
      {"accented start", one(Cond("nome", ::STARTS, "orç")), {"c"}, true},
      {"accented letters keep their case", one(Cond("nome", ::STARTS, "AÇ")), {}, true},
      {"one-letter wildcard after the start", one(Cond("nome", ::STARTS, "ped_do a")), {"a"}, true},
      {"nobody's", one(Cond("nome", ::STARTS, "zz")), {}, true},
      {"number or start of a name",
       either({Cond("numero", ::EQUALS, "2", ::INT), Cond("nome", ::STARTS, "pedido")}),
       {"b", "a", "c"},
       true},
      {"no literal start", one(Cond("nome", ::STARTS, "%verde")), {"b"}, false},
      {"negated", one(Cond("nome", ::STARTS, "pedido", ::STRING, true)), {"d", "c"}, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    auto got = idx.List(ctx_, c.filter);
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(Ids(*got), c.want);
    EXPECT_EQ(ListIds(c.filter), c.want) << "plain store";
    auto n = idx.Count(ctx_, c.filter);
    ASSERT_TRUE(n.ok()) << n.status();
    EXPECT_EQ(*n, static_cast<int64_t>(c.want.size()));
    auto plan = indexed->ListPlan(ctx_, c.filter);
    ASSERT_TRUE(plan.ok()) << plan.status();
    EXPECT_EQ(plan->find("idx_org_1_doc_nome") != std::string::npos, c.by_index) << *plan;
    if (c.by_index) {
      EXPECT_EQ(plan->find("SCAN org_1\n"), std::string::npos) << *plan;
    }
  }
}

// The expression indexes hold only their collection's documents: a write of
// another collection of the table never touches them. One a file made before
// they were partial (over every document) is made again, and the lists keep
// being driven by it.
TEST_F(StoreTest, ExpressionIndexesArePartialOnTheirCollection) {
  Seed();
  auto produtos = NewSQLDataBase(db_, "produto", Doc::default_instance());
  ASSERT_TRUE(CrudOf<Doc>(produtos)
                  .Create(ctx_, MakeDoc("p1", "pedido de fora", 3, "2024-01-01T00:00:00Z"))
                  .ok());
  ASSERT_TRUE(db_->Exec("CREATE INDEX \"idx_org_1_doc_numero\" ON \"org_1\"(collection, "
                        "COALESCE(CAST(json_extract(doc, '$.numero') AS INTEGER), 0))")
                  .ok());
  auto indexed = NewSQLDataBase(db_, "venda_pedido", Doc::default_instance());
  indexed->option.indices = {
      {"doc_numero", {"COALESCE(CAST(json_extract(doc, '$.numero') AS INTEGER), 0)"}},
      {"doc_nome", {"LOWER(json_extract(doc, '$.nome'))"}}};
  ASSERT_TRUE(indexed->PreparaIndices(ctx_).ok());
  for (const char* nome : {"idx_org_1_doc_numero", "idx_org_1_doc_nome"}) {
    SCOPED_TRACE(nome);
    auto sql = db_->QueryAll("SELECT sql FROM sqlite_master WHERE name = ?", {std::string(nome)});
    ASSERT_TRUE(sql.ok() && sql->size() == 1);
    EXPECT_TRUE(
        absl::EndsWith(std::get<std::string>((*sql)[0][0]), ") WHERE collection = 'venda_pedido'"))
        << std::get<std::string>((*sql)[0][0]);
  }
  CrudOf<Doc> idx(indexed);
  const struct {
    const char* name;
    ::Filter filter;
    std::vector<std::string> want;
    const char* indice;
  } casos[] = {
      {"number", one(Cond("numero", ::EQUALS, "3", ::INT)), {"a"}, "idx_org_1_doc_numero"},
      {"start of a name", one(Cond("nome", ::STARTS, "pedido")), {"b", "a"}, "idx_org_1_doc_nome"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ids(idx.List(ctx_, c.filter).value()), c.want);
    EXPECT_EQ(idx.Count(ctx_, c.filter).value(), static_cast<int64_t>(c.want.size()));
    auto plan = indexed->ListPlan(ctx_, c.filter);
    ASSERT_TRUE(plan.ok()) << plan.status();
    EXPECT_NE(plan->find(c.indice), std::string::npos) << *plan;
  }
  // The other collection reads its own documents as before.
  EXPECT_EQ(
      Ids(CrudOf<Doc>(produtos).List(ctx_, one(Cond("numero", ::EQUALS, "3", ::INT))).value()),
      std::vector<std::string>{"p1"});
}

// Each list of a case, as the store answers it in ctx: the documents and the
// count, and whether its plan reads the side tables or the name index.
struct CasoDeLista {
  const char* name;
  ::Filter filter;
  std::vector<std::string> want;
};

void ConfereListas(const std::shared_ptr<SQLDatabase>& store, const Context& ctx,
                   const std::vector<CasoDeLista>& casos, bool pelos_indices) {
  CrudOf<Doc> typed(store);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    auto got = typed.List(ctx, c.filter);
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(Ids(*got), c.want);
    auto n = typed.Count(ctx, c.filter);
    ASSERT_TRUE(n.ok()) << n.status();
    EXPECT_EQ(*n, static_cast<int64_t>(c.want.size()));
    auto plan = store->ListPlan(ctx, c.filter);
    ASSERT_TRUE(plan.ok()) << plan.status();
    const bool indexado = plan->find("org_1_valores") != std::string::npos ||
                          plan->find("org_1_textos") != std::string::npos ||
                          plan->find("idx_org_1_doc_nome") != std::string::npos;
    EXPECT_EQ(indexado, pelos_indices) << *plan;
  }
}

::Filter Um(::condition c) {
  ::Filter f;
  *f.add_conditions() = std::move(c);
  return f;
}

// A list never makes the indexes itself. Before the store's own thread has
// made them (here it waits for the transaction the lists run in) a list
// answers by the plain statement, the same documents; once they are made
// the side tables and the index drive the same lists.
TEST_F(StoreTest, ListsBeforeTheIndexesAreMadeAnswerTheSame) {
  Seed();
  auto indexed = NewSQLDataBase(db_, "venda_pedido", Doc::default_instance());
  indexed->option.indices = {{"doc_nome", {"LOWER(json_extract(doc, '$.nome'))"}}};
  indexed->option.valores = {"itens[*].codigo"};
  indexed->option.textos = {"nome"};
  const std::vector<CasoDeLista> casos = {
      {"line code", Um(Cond("itens[*].codigo", ::EQUALS, "Y2")), {"d"}},
      {"start of a name", Um(Cond("nome", ::STARTS, "pedido")), {"b", "a"}},
      {"part of a name", Um(Cond("nome", ::CONTAINS, "verde")), {"b"}},
  };

  auto tx = db::BeginInContext(ctx_, *db_);
  ASSERT_TRUE(tx.ok()) << tx.status();
  ConfereListas(indexed, tx->first, casos, false);
  auto feitos = tx->second->QueryAll(
      "SELECT count(*) FROM sqlite_master WHERE name LIKE 'org_1_valores%' OR "
      "name LIKE 'org_1_textos%' OR name = 'idx_org_1_doc_nome'");
  ASSERT_TRUE(feitos.ok()) << feitos.status();
  EXPECT_EQ(std::get<int64_t>((*feitos)[0][0]), 0) << "made inside a list";
  ASSERT_TRUE(tx->second->Commit().ok());

  ASSERT_TRUE(indexed->PreparaIndices(ctx_).ok());
  ConfereListas(indexed, ctx_, casos, true);
}

// The side tables are filled in batches, and a fill cut short resumes where
// it stopped: the documents past the last batch get their rows, those written
// meanwhile keep the triggers' rows once, and until it is done the lists
// answer by the plain statement.
TEST_F(StoreTest, AnInterruptedFillResumesWhereItStopped) {
  constexpr int kDocs = 2100;  // more than two batches
  auto escritos = raw_->RunInTransaction(ctx_, [&](const Context& tx) -> absl::Status {
    for (int i = 0; i < kDocs; ++i) {
      Doc d = MakeDoc(absl::StrFormat("d%05d", i), "doc", i, "2024-03-05T12:00:00Z");
      auto* item = d.add_itens();
      item->set_codigo(absl::StrCat("C", i));
      item->set_descricao(absl::StrCat("linha ", i));
      if (auto st = store_->Create(tx, d); !st.ok()) return st;
    }
    return absl::OkStatus();
  });
  ASSERT_TRUE(escritos.ok()) << escritos;
  auto comOpcoes = [&] {
    auto s = NewSQLDataBase(db_, "venda_pedido", Doc::default_instance());
    s->option.valores = {"itens[*].codigo"};
    s->option.textos = {"itens[*].descricao"};
    return s;
  };
  auto conta = [&](const std::string& sql) -> int64_t {
    auto rows = db_->QueryAll(sql);
    EXPECT_TRUE(rows.ok()) << rows.status();
    return rows.ok() ? std::get<int64_t>((*rows)[0][0]) : -1;
  };
  ASSERT_TRUE(comOpcoes()->PreparaIndices(ctx_).ok());
  EXPECT_EQ(conta("SELECT count(*) FROM org_1_valores"), kDocs);
  EXPECT_EQ(conta("SELECT count(*) FROM org_1_textos"), kDocs);
  EXPECT_EQ(conta("SELECT count(*) FROM org_1_preparo"), 0);

  // Stopped after the batch that ended at d01000.
  ASSERT_TRUE(db_->ExecScript("DELETE FROM org_1_valores WHERE id > 'd01000';"
                              "DELETE FROM org_1_textos WHERE id > 'd01000';"
                              "INSERT INTO org_1_preparo VALUES "
                              "('venda_pedido', 'valores', 'itens[*].codigo', 'd01000'), "
                              "('venda_pedido', 'textos', 'itens[*].descricao', 'd01000');")
                  .ok());
  Doc novo = MakeDoc("d99999", "novo", 1, "2024-03-06T12:00:00Z");
  novo.add_itens()->set_codigo("NOVO");
  novo.mutable_itens(0)->set_descricao("linha nova");
  ASSERT_TRUE(store_->Create(ctx_, novo).ok());
  Doc mudado = *store_->Get(ctx_, "d02000").value();
  mudado.mutable_itens(0)->set_codigo("MUDADO");
  mudado.mutable_itens(0)->set_descricao("linha mudada");
  ASSERT_TRUE(store_->Update(ctx_, mudado).ok());

  const std::vector<CasoDeLista> casos = {
      {"before the stop", Um(Cond("itens[*].codigo", ::EQUALS, "C500")), {"d00500"}},
      {"after the stop", Um(Cond("itens[*].codigo", ::EQUALS, "C1500")), {"d01500"}},
      {"changed away", Um(Cond("itens[*].codigo", ::EQUALS, "C2000")), {}},
      {"changed to", Um(Cond("itens[*].codigo", ::EQUALS, "MUDADO")), {"d02000"}},
      {"written meanwhile", Um(Cond("itens[*].codigo", ::EQUALS, "NOVO")), {"d99999"}},
      {"text after the stop", Um(Cond("itens[*].descricao", ::CONTAINS, "linha 2050")), {"d02050"}},
      {"text changed to", Um(Cond("itens[*].descricao", ::CONTAINS, "mudada")), {"d02000"}},
  };
  auto retomado = comOpcoes();
  auto tx = db::BeginInContext(ctx_, *db_);
  ASSERT_TRUE(tx.ok()) << tx.status();
  ConfereListas(retomado, tx->first, casos, false);
  ASSERT_TRUE(tx->second->Commit().ok());

  ASSERT_TRUE(retomado->PreparaIndices(ctx_).ok());
  ConfereListas(retomado, ctx_, casos, true);
  EXPECT_EQ(conta("SELECT count(*) FROM org_1_valores"), kDocs + 1);
  EXPECT_EQ(conta("SELECT count(*) FROM org_1_textos"), kDocs + 1);
  EXPECT_EQ(conta("SELECT count(DISTINCT id) FROM org_1_textos"), kDocs + 1);
  EXPECT_EQ(conta("SELECT count(*) FROM org_1_preparo"), 0);
}

// The SQLite world of the shared store cases: a fresh file per test.
class AmbienteSqlite : public testing::Ambiente {
 public:
  AmbienteSqlite() {
    // A parameterised case's name holds a "/": one directory, not a nest
    // whose parent would be left behind.
    std::string caso = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(caso.begin(), caso.end(), '/', '_');
    dir_ =
        fs::temp_directory_path() / ("dv_casos_sqlite_" + std::to_string(::getpid()) + "_" + caso);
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

namespace dv::dao::sqlitejson {
namespace {

// A unique key of a collection: the second record with the same value is
// refused as "registro já cadastrado", in any write and whatever the first
// writes did with their transactions; other collections of the table and
// records without the member are not bound by it.
TEST_F(StoreTest, UniqueKeyOfACollection) {
  auto unico = NewSQLDataBase(db_, "venda_pedido", Doc::default_instance());
  unico->option.indices = {{"pedido_situacao", {"situacao"}, true}};
  auto outra = NewSQLDataBase(db_, "outra", Doc::default_instance());
  auto doc = [](const std::string& id, const std::string& situacao) {
    Doc d = MakeDoc(id, "n", 1, "2024-01-01T00:00:00Z");
    d.set_situacao(situacao);
    return d;
  };
  // The first write made the key inside a transaction that rolled back.
  absl::Status desfeito = unico->RunInTransaction(ctx_, [&](const Context& tx) {
    if (auto st = unico->Create(tx, doc("a", "x")); !st.ok()) return st;
    return absl::AbortedError("desfaz");
  });
  ASSERT_EQ(desfeito.code(), absl::StatusCode::kAborted);
  ASSERT_TRUE(unico->Create(ctx_, doc("a", "x")).ok());

  absl::Status repetido = unico->Create(ctx_, doc("b", "x"));
  EXPECT_TRUE(Is(repetido, ErrRecordExists)) << repetido;
  EXPECT_EQ(std::string(repetido.message()), "registro já cadastrado");
  ASSERT_TRUE(unico->Create(ctx_, doc("b", "y")).ok());
  absl::Status alterado = unico->Update(ctx_, doc("b", "x"), {});
  EXPECT_TRUE(Is(alterado, ErrRecordExists)) << alterado;
  // Without the member, and in another collection of the same table.
  EXPECT_TRUE(unico->Create(ctx_, MakeDoc("c", "n", 1, "2024-01-01T00:00:00Z")).ok());
  EXPECT_TRUE(unico->Create(ctx_, MakeDoc("d", "n", 1, "2024-01-01T00:00:00Z")).ok());
  EXPECT_TRUE(outra->Create(ctx_, doc("e", "x")).ok());
  EXPECT_TRUE(outra->Create(ctx_, doc("f", "x")).ok());
  // The key never drives a list.
  auto lista = unico->List(ctx_, one(Cond("situacao", ::IN, "'x','y'")));
  ASSERT_TRUE(lista.ok()) << lista.status();
  EXPECT_EQ(lista->size(), 2u);
}

// A key an earlier version made otherwise (over every document of the
// collection, the deleted ones too) takes its declared form at the next
// write, which the schema then keeps: a deleted document no longer holds
// its value.
TEST_F(StoreTest, UniqueKeyMadeOtherwiseIsMadeAgain) {
  auto doc = [](const std::string& id) {
    Doc d = MakeDoc(id, "n", 1, "2024-01-01T00:00:00Z");
    d.set_observacao("K1");
    return d;
  };
  auto antiga = NewSQLDataBase(db_, "dfe_entrada", Doc::default_instance());
  antiga->option.indices = {{"dfe_entrada_origem", {"observacao"}, true}};
  ASSERT_TRUE(antiga->Create(ctx_, doc("a")).ok());
  ASSERT_TRUE(antiga->Delete(ctx_, "a").ok());
  ASSERT_TRUE(Is(antiga->Create(ctx_, doc("b")), ErrRecordExists));

  auto nova = NewSQLDataBase(db_, "dfe_entrada", Doc::default_instance());
  ASSERT_TRUE(nova->DeclaraChaveUnica({.nome = "origem", .campos = {"observacao"}}).ok());
  EXPECT_TRUE(nova->Create(ctx_, doc("b")).ok());
  EXPECT_TRUE(Is(nova->Create(ctx_, doc("c")), ErrRecordExists));
  auto sql =
      db_->QueryAll("SELECT sql FROM sqlite_master WHERE name = 'idx_org_1_dfe_entrada_origem'");
  ASSERT_TRUE(sql.ok() && sql->size() == 1) << sql.status();
  EXPECT_EQ(std::get<std::string>((*sql)[0][0]),
            "CREATE UNIQUE INDEX \"idx_org_1_dfe_entrada_origem\" ON \"org_1\"(json_extract(doc, "
            "'$.observacao')) WHERE collection = 'dfe_entrada' AND deleted_at IS NULL AND "
            "json_extract(doc, '$.observacao') <> ''");
}

}  // namespace
}  // namespace dv::dao::sqlitejson
