// The saved-filter CRUD server over a real SQLite store: Create stores the
// record under the id it carries (default filters and presets) or a new one,
// restamps the audit block, and Get returns it by that id.
#include "pb/apps/filter/filter_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "api/gateway.h"
#include "api/method_table.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "pb/testing/org_context.h"

namespace {

using dv::schematest::Org;
namespace fs = std::filesystem;
using ::filter::CreateRequest;
using ::filter::FilterData;
using ::filter::GetRequest;

// Gives each test a server over its own SQLite file in a fresh folder, kept until TearDown.
class FilterDataServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test programs running side by side out of each
    // other's folders.
    dir_ = fs::temp_directory_path() /
           ("dv_filterdata_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = dv::db::Sqlite::Open((dir_ / "dorvesta.db").string());
    // A fatal failure in SetUp makes GoogleTest skip the test body but still run TearDown, which
    // copes with pointers that were not set.
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    auto server = dv::filterdata::NewFilterDataServer(
        dv::dao::sqlitejson::NewSQLDataBase(db_, "filter_data", FilterData::default_instance()));
    ASSERT_TRUE(server.ok()) << server.status();
    server_ = std::make_unique<dv::filterdata::FilterDataServer>(*server);
  }
  void TearDown() override {
    // The server goes first because its store was built on the database; both are released before
    // the folder that holds the file is removed.
    server_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }

  fs::path dir_;
  std::shared_ptr<dv::db::Sqlite> db_;
  std::unique_ptr<dv::filterdata::FilterDataServer> server_;
};

TEST_F(FilterDataServerTest, CreateStoresUnderItsIdAndGetReturnsIt) {
  struct Case {
    const char* name;
    const char* id;      // given id ("" = none)
    bool caller_fields;  // caller sends its own audit block
  };
  const std::vector<Case> cases = {
      {"default filter under the module key", "pedido", false},
      {"preset under its slug id", "pedido-preset-sem-pagamento", true},
      {"no id: a new identifier", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CreateRequest req;
    FilterData& f = *req.mutable_filter_data();
    f.set_id(c.id);
    f.set_name("pedido");
    f.set_module("pedido");
    f.set_padrao_sistema(true);
    auto* cond = f.add_conditions();
    cond->set_field_name("statusPagamento");
    cond->set_pin(true);
    // A version of 9 and a creation time one second after the epoch could not come from the
    // server, so the checks below can tell whether they were replaced.
    if (c.caller_fields) {
      f.mutable_fields()->set_version(9);
      f.mutable_fields()->mutable_createdat()->set_seconds(1);
    }
    auto created = server_->Create(Org(), req);
    ASSERT_TRUE(created.ok()) << created.status();
    const FilterData& got = created->filter_data();
    if (*c.id) {
      EXPECT_EQ(got.id(), c.id);
    } else {
      // The new id cannot be known ahead, so only its length is checked.
      EXPECT_EQ(got.id().size(), 27u) << got.id();
    }
    // Version 1 and a later time are expected in every case: the caller's block is not taken over.
    EXPECT_EQ(got.fields().version(), 1);
    EXPECT_GT(got.fields().createdat().seconds(), 1);

    // Uses the id that came back, so the case without an id is read too.
    GetRequest get;
    get.set_id(got.id());
    auto stored = server_->Get(Org(), get);
    ASSERT_TRUE(stored.ok()) << stored.status();
    EXPECT_EQ(stored->filter_data().conditions(0).field_name(), "statusPagamento");
    EXPECT_TRUE(stored->filter_data().conditions(0).pin());
    EXPECT_TRUE(stored->filter_data().padrao_sistema());
  }
}

TEST_F(FilterDataServerTest, RefusalsAndTexts) {
  CreateRequest req;
  req.mutable_filter_data()->set_id("pedido");
  // This record must be stored for the two "same id" cases below to be refused.
  ASSERT_TRUE(server_->Create(Org(), req).ok());
  // The same request under this context, marked as an external call, gets the longer text that
  // points the caller to an update instead.
  const dv::Context outside = Org()
                                  .WithValue(std::string(dv::api::kExternalCallKey), true)
                                  .WithValue(std::string(dv::api::kMethodKey),
                                             std::string("/filter.FilterDataService/Create"));
  struct Case {
    const char* name;
    absl::Status got;
    absl::StatusCode code;
    const char* text;
  };
  GetRequest missing;
  missing.set_id("nada");
  // The calls run while this list is built, so each case holds a finished status and the loop only
  // compares. All of them are expected to be refused, so none should affect the next.
  const std::vector<Case> cases = {
      {"no record", server_->Create(Org(), CreateRequest()).status(),
       absl::StatusCode::kInvalidArgument, "Requisição sem os dados de FilterData"},
      {"same id in process", server_->Create(Org(), req).status(), absl::StatusCode::kAlreadyExists,
       "registro já cadastrado"},
      {"same id from outside", server_->Create(outside, req).status(),
       absl::StatusCode::kAlreadyExists,
       "já existe um registro com o id informado: para mudar o registro, use a alteração"},
      {"get without id", server_->Get(Org(), GetRequest()).status(),
       absl::StatusCode::kInvalidArgument, "Informe o id do registro para consultar"},
      {"get unknown id", server_->Get(Org(), missing).status(), absl::StatusCode::kNotFound,
       "Registro não encontrado"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.code(), c.code) << c.got;
    // A substring match, so the message may say more around the expected text.
    EXPECT_NE(std::string(c.got.message()).find(c.text), std::string::npos) << c.got;
  }
}

}  // namespace
