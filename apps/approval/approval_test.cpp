/*
 * Checks how approvals are looked up, when they lapse, what value they grant, how approval types
 * are catalogued and which error asks for one. The lookup cases write records into a SQLite file
 * made anew for each test and read them back through Concedida, Pendente and Concedidas, so
 * filtering and ordering run against real storage. The rule cases need no store and work on
 * messages and catalogues built in memory.
 */
#include "apps/approval/approval.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "absl/time/clock.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "grpc/status_errors.h"

namespace dv::approval {
namespace {

namespace fs = std::filesystem;

// Add and the lookups use the same org value, so a query runs under the org its records were
// written with.
Context Ctx() { return Context().WithValue(std::string("org"), std::string("1")); }

// Keeps whole seconds only. Times taken from the clock can land up to a second early, which is why
// the cases keep their records minutes apart.
void Ts(google::protobuf::Timestamp* ts, absl::Time t) {
  ts->set_seconds(absl::ToUnixSeconds(t));
  ts->set_nanos(0);
}

// Approvals over a temporary SQLite store, as the approval service would keep them.
class Lookups : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. A directory left by an
    // earlier run with the same id is removed before use.
    dir_ = fs::temp_directory_path() / ("dv_approval_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    // Must stop here on failure, since the next line dereferences the result.
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    store_ =
        dao::sqlitejson::NewSQLDataBase(db_, "approval", ::approval::Approval::default_instance());
  }
  void TearDown() override {
    // The store was built over db_, so it goes first, then the connection closes, and only then is
    // the directory deleted. gtest runs TearDown even after a fatal failure in SetUp, hence the
    // check for a null db_.
    store_.reset();
    if (db_) (void)db_->Close();
    fs::remove_all(dir_);
  }
  // created: minutes before now; expires: minutes from now (nullopt: never).
  void Add(std::string id, std::string record, ::approval::Status status, int created,
           std::optional<int> expires, double percentual = 0,
           std::string type = "vendas.pedido.desconto") {
    ::approval::Approval a;
    a.set_id(id);
    a.set_type(type);
    a.set_record_id(record);
    a.set_status(status);
    Ts(a.mutable_created_at(), absl::Now() - absl::Minutes(created));
    // A negative number gives an approval that has already lapsed; nullopt leaves the field unset,
    // the form of an approval without expiry.
    if (expires) Ts(a.mutable_expires_at(), absl::Now() + absl::Minutes(*expires));
    // Zero leaves the whole scope unset rather than storing a 0 in it.
    if (percentual != 0)
      (*a.mutable_scope()->mutable_fields())["percentual"].set_number_value(percentual);
    // A fatal assertion in a helper returns from the helper only: the test is marked failed but
    // runs on.
    ASSERT_TRUE(store_->Create(Ctx(), a).ok());
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> store_;
};

TEST_F(Lookups, CurrentApprovalIsTheNewestNotExpiredOfItsState) {
  Add("a1", "p1", ::approval::STATUS_APPROVED, 30, std::nullopt, 12);
  Add("a2", "p1", ::approval::STATUS_APPROVED, 10, -1, 15);  // newer but expired
  Add("a3", "p1", ::approval::STATUS_PENDING, 5, std::nullopt);
  Add("a4", "p2", ::approval::STATUS_APPROVED, 1, std::nullopt);
  Add("a5", "p1", ::approval::STATUS_APPROVED, 1, std::nullopt, 0, "vendas.pedido.cancelamento");

  // Only a1 fits: a2 is newer but lapsed a minute ago, a3 is pending, a4 belongs to another record
  // and a5 to another type.
  auto c = Concedida(store_, Ctx(), "vendas.pedido.desconto", "p1");
  ASSERT_TRUE(c.ok()) << c.status();
  ASSERT_TRUE(c->has_value());
  EXPECT_EQ((*c)->id(), "a1");
  EXPECT_EQ(ValorConcedido(&**c, "percentual"), 12);

  auto p = Pendente(store_, Ctx(), "vendas.pedido.desconto", "p1");
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(p->has_value());
  EXPECT_EQ((*p)->id(), "a3");

  // An empty type or record must find nothing instead of acting as a wildcard, and p9 has no
  // approvals. None of the three is an error.
  for (auto [type, record] : std::vector<std::pair<std::string, std::string>>{
           {"", "p1"}, {"vendas.pedido.desconto", ""}, {"vendas.pedido.desconto", "p9"}}) {
    auto none = Concedida(store_, Ctx(), type, record);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value()) << type << "/" << record;
  }
}

TEST_F(Lookups, OnlyTheTenNewestAreExamined) {
  Add("velha", "p1", ::approval::STATUS_APPROVED, 100, std::nullopt);
  // Ten lapsed approvals, 50 down to 41 minutes old, stand in front of the valid one of 100
  // minutes. The search gives up after those ten, so "velha" is not found although it is still
  // valid.
  for (int i = 0; i < 10; ++i)
    Add("v" + std::to_string(i), "p1", ::approval::STATUS_APPROVED, 50 - i, -1);
  auto c = Concedida(store_, Ctx(), "vendas.pedido.desconto", "p1");
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(c->has_value());
}

TEST_F(Lookups, GrantedOfManyRecordsGivesEachItsNewestValidOnce) {
  Add("a1", "p1", ::approval::STATUS_APPROVED, 30, std::nullopt, 10);
  Add("a2", "p1", ::approval::STATUS_APPROVED, 10, std::nullopt, 20);
  Add("a3", "p2", ::approval::STATUS_APPROVED, 10, -5);
  Add("a4", "p2", ::approval::STATUS_APPROVED, 20, 60);
  Add("a5", "p3", ::approval::STATUS_REJECTED, 1, std::nullopt);
  // " p2 " is asked for with blanks around it and comes back under the trimmed key "p2".
  auto m = Concedidas(store_, Ctx(), "vendas.pedido.desconto", {"p1", " p2 ", "p3"});
  ASSERT_TRUE(m.ok()) << m.status();
  // p1 has two valid approvals and gives the newer, a2. For p2 the newer a3 lapsed five minutes
  // ago, so a4 stands. p3 has only a rejection and gets no entry.
  ASSERT_EQ(m->size(), 2u);
  EXPECT_EQ(m->at("p1").id(), "a2");
  EXPECT_EQ(m->at("p2").id(), "a4");
  auto vazio = Concedidas(store_, Ctx(), "vendas.pedido.desconto", {});
  ASSERT_TRUE(vazio.ok());
  EXPECT_TRUE(vazio->empty());
}

// A null store counts as having no approvals: both lookups answer OK with an empty result, so
// callers need no check of their own.
TEST(ApprovalLookups, NoStoreFindsNothingWithoutError) {
  auto c = Concedida(nullptr, Ctx(), "vendas.pedido.desconto", "p1");
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(c->has_value());
  auto m = Concedidas(nullptr, Ctx(), "vendas.pedido.desconto", {"p1"});
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(m->empty());
}

TEST(ApprovalRules, ExpiryAndGrantedValues) {
  // A fixed instant makes the boundary exact, which the running clock could not.
  const absl::Time now = absl::FromUnixSeconds(1'700'000'000);
  ::approval::Approval a;
  // Without an expiry date an approval does not lapse.
  EXPECT_FALSE(Venceu(a, now));
  Ts(a.mutable_expires_at(), now);
  EXPECT_TRUE(Venceu(a, now));  // equal to now counts as expired
  Ts(a.mutable_expires_at(), now + absl::Seconds(1));
  EXPECT_FALSE(Venceu(a, now));

  // Neither a null approval nor one without a scope is an error; both grant 0.
  EXPECT_EQ(ValorConcedido(nullptr, "percentual"), 0);
  EXPECT_EQ(ValorConcedido(&a, "percentual"), 0);
  auto& f = *a.mutable_scope()->mutable_fields();
  // Only a value stored as a number counts. The text "15" is not converted, and a list holding a
  // number grants 0 as well.
  f["texto"].set_string_value("15");
  f["lista"].mutable_list_value()->add_values()->set_number_value(1);
  f["percentual"].set_number_value(15.5);
  EXPECT_EQ(ValorConcedido(&a, "texto"), 0);
  EXPECT_EQ(ValorConcedido(&a, "lista"), 0);
  EXPECT_EQ(ValorConcedido(&a, "ausente"), 0);
  EXPECT_EQ(ValorConcedido(&a, "percentual"), 15.5);
}

TEST(ApprovalRules, CatalogueKeepsTheFirstEntryAndSkipsIncompleteTypes) {
  // A type without a permission is left out, while one without a name is kept. Of two entries with
  // the same code, the first wins.
  const Catalogo catalogo(
      {{"vendas.pedido.desconto", "Desconto acima do limite", "vendas.pedido.desconto_libera"},
       {"sem.permissao", "x", ""},
       {"sem.nome", "", "perm"},
       {"vendas.pedido.desconto", "Outro nome", "outra"}});
  const Type* t = catalogo.Tipo("vendas.pedido.desconto");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Name, "Desconto acima do limite");
  EXPECT_EQ(catalogo.Tipo("sem.permissao"), nullptr);
  EXPECT_NE(catalogo.Tipo("sem.nome"), nullptr);
  EXPECT_EQ(catalogo.Tipo("ausente"), nullptr);
}

TEST(ApprovalRules, TypesRegisteredAtStartJoinTheCatalogueOnce) {
  Catalogo catalogo;
  catalogo.RegisterTypes(
      {{"dfe.nfe.valor_maximo", "NF-e acima do valor máximo", "dfe.nfe.libera_valor_maximo"}});
  // The pointer is kept across the second registration to check that adding types does not move
  // the entries already there.
  const Type* antes = catalogo.Tipo("dfe.nfe.valor_maximo");
  ASSERT_NE(antes, nullptr);
  catalogo.RegisterTypes(
      {{"dfe.nfe.valor_maximo", "Outro nome", "outra"},
       {"dfe.nfce.valor_maximo", "NFC-e acima do valor máximo", "dfe.nfce.libera_valor_maximo"},
       {"incompleto", "x", ""}});
  // The first registration stays, at the same place.
  EXPECT_EQ(catalogo.Tipo("dfe.nfe.valor_maximo"), antes);
  EXPECT_EQ(antes->Name, "NF-e acima do valor máximo");
  ASSERT_NE(catalogo.Tipo("dfe.nfce.valor_maximo"), nullptr);
  EXPECT_EQ(catalogo.Tipo("dfe.nfce.valor_maximo")->PermissionCode, "dfe.nfce.libera_valor_maximo");
  EXPECT_EQ(catalogo.Tipo("incompleto"), nullptr);
}

TEST(ApprovalRules, ApprovalNeededErrorCarriesItsMetadata) {
  struct Case {
    const char* name;
    nlohmann::json scope;
    std::optional<std::string> escopo;
  };
  // The scope travels as JSON text, so its exact form matters: 10.0 becomes 10, and "limite" comes
  // before "percentual" although given after it.
  const std::vector<Case> cases = {
      {"empty scope: exactly three keys", nlohmann::json::object(), std::nullopt},
      {"numbers in their shortest form, keys sorted",
       {{"percentual", 10.01}, {"limite", 10.0}},
       R"({"limite":10,"percentual":10.01})"},
      {"nested lists and objects",
       {{"itens", {{{"id", "l1"}, {"servico", false}, {"valor", 2.5}}}}, {"documento", 0}},
       R"({"documento":0,"itens":[{"id":"l1","servico":false,"valor":2.5}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    absl::Status st = ErrorLiberacaoNecessaria(Ctx(), "O desconto passou", "vendas.pedido.desconto",
                                               "p1", c.scope, "Pedido nº 7");
    EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition);
    // The status message is a fixed code for programs to match; the sentence for people is the
    // detail's reason.
    EXPECT_EQ(st.message(), "LIBERACAO_NECESSARIA");
    auto det = grpcutil::ErrorDetails(st);
    ASSERT_EQ(det.size(), 1u);
    EXPECT_EQ(det[0].reason(), "O desconto passou");
    const auto& md = det[0].metadata();
    EXPECT_EQ(md.at("type"), "vendas.pedido.desconto");
    EXPECT_EQ(md.at("recordId"), "p1");
    EXPECT_EQ(md.at("recordLabel"), "Pedido nº 7");
    // An empty scope adds no "scope" key at all, leaving type, recordId and recordLabel.
    if (c.escopo) {
      EXPECT_EQ(md.size(), 4u);
      EXPECT_EQ(md.at("scope"), *c.escopo);
    } else {
      EXPECT_EQ(md.size(), 3u);
    }
  }
}

}  // namespace
}  // namespace dv::approval
