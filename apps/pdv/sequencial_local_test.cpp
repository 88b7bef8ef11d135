// The local numbering over a SQLite file: counters start at 1, follow Update,
// ignore Create on an existing name, and never repeat a number under
// concurrent calls.
#include "apps/pdv/sequencial_local.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "absl/strings/match.h"
#include "grpc/status_errors.h"

namespace dv::pdv {
namespace {

namespace fs = std::filesystem;

// Gives each test a numbering over an empty database file and wraps the calls so that the tests
// deal in plain integers. The helpers also check what each response echoes.
class SequencialLocalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("dv_sequencial_" + std::to_string(::getpid()));
    // The directory is named by process id, which the system reuses: counters left by an
    // interrupted run would break the tests that expect 1 first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    auto s = NovoSequencialLocal(Background(), db_);
    ASSERT_TRUE(s.ok()) << s.status();
    seq_ = *s;
  }
  void TearDown() override {
    // The numbering shares ownership of the database, so both pointers are released before the
    // directory holding the file is removed.
    seq_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }
  int Next(const std::string& id) {
    ::sequencial::GetNextRequest req;
    req.set_id(id);
    req.set_quantity(5);  // ignored: one number at a time
    auto r = seq_->GetNext(Background(), req);
    EXPECT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(r->formatted(), "");
    return r.ok() ? r->number() : -1;
  }
  // Returns the error instead of failing the test, since some tests expect one.
  absl::StatusOr<int> Current(const std::string& id) {
    ::sequencial::GetRequest req;
    req.set_id(id);
    auto r = seq_->Get(Background(), req);
    if (!r.ok()) return r.status();
    EXPECT_EQ(r->sequencial().id(), id);
    return r->sequencial().current_sequence();
  }
  void Create(const std::string& id, int n) {
    ::sequencial::CreateRequest req;
    req.mutable_sequencial()->set_id(id);
    req.mutable_sequencial()->set_current_sequence(n);
    auto r = seq_->Create(Background(), req);
    ASSERT_TRUE(r.ok()) << r.status();
    // This is the echo of the request; it equals n even when the name existed and its counter did
    // not move.
    EXPECT_EQ(r->sequencial().current_sequence(), n);
  }
  void Update(const std::string& id, int n) {
    ::sequencial::UpdateRequest req;
    req.set_id(id);
    req.mutable_sequencial()->set_current_sequence(n);
    auto r = seq_->Update(Background(), req);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(r->sequencial().current_sequence(), n);
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<SequencialLocal> seq_;
};

TEST_F(SequencialLocalTest, CountersFollowNextCreateAndUpdate) {
  // Each step acts on one counter and states the number the next GetNext gives.
  struct Step {
    std::string op;  // "next", "create", "update"
    int value;       // Create/Update: the value sent; next: the number expected
  };
  // The steps share one counter, so their order matters: 12 after the Create of 50 is right only
  // because the step before it gave 11.
  const std::vector<Step> steps = {
      {"next", 1},    {"next", 2},  {"next", 3},  // a new name starts at 1
      {"update", 10}, {"next", 11},               // Update sets it
      {"create", 50}, {"next", 12},               // Create leaves an existing name alone
      {"update", 4},  {"next", 5},                // lower values too
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.op + " " + std::to_string(s.value));
    if (s.op == "next") {
      EXPECT_EQ(Next("financeiro_movimentocaixa"), s.value);
    } else if (s.op == "create") {
      Create("financeiro_movimentocaixa", s.value);
    } else {
      Update("financeiro_movimentocaixa", s.value);
    }
  }
  // Reading doesn't advance the counter: it is still 5 here, and the last call of this test gets
  // 6.
  EXPECT_EQ(Current("financeiro_movimentocaixa").value_or(-1), 5);
  // Other names keep their own counters.
  Create("nfce_2_1", 50);
  EXPECT_EQ(Current("nfce_2_1").value_or(-1), 50);
  // The value given to Create counts as already used, so 50 leads to 51.
  EXPECT_EQ(Next("nfce_2_1"), 51);
  EXPECT_EQ(Next("financeiro_movimentocaixa"), 6);
}

TEST_F(SequencialLocalTest, UnusedNameIsNotFoundUntilNumbered) {
  auto r = Current("sales_VENDA");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(grpcutil::ErrorIs(r.status(), absl::StatusCode::kNotFound)) << r.status();
  EXPECT_EQ(std::string(r.status().message()), kSequencialNaoEncontrado);
  // The failed read must not have left a row behind, or this would not be 1.
  EXPECT_EQ(Next("sales_VENDA"), 1);
  EXPECT_EQ(Current("sales_VENDA").value_or(-1), 1);
}

TEST_F(SequencialLocalTest, ConcurrentCallsNeverRepeatANumber) {
  std::mutex mu;
  // A multiset keeps repeated values, which a set would hide.
  std::multiset<int> got;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        // Called outside the lock so that the threads really compete for the counter; only the
        // insertion is serialised.
        int n = Next("pedido");
        std::lock_guard lock(mu);
        got.insert(n);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Eight threads take 25 numbers each. No repeats, a lowest of 1 and a highest equal to the 200
  // collected together mean there are no gaps either.
  for (int n : got) EXPECT_EQ(got.count(n), 1u) << "number " << n << " given twice";
  EXPECT_EQ(*got.begin(), 1);
  EXPECT_EQ(*got.rbegin(), static_cast<int>(got.size()));
}

TEST_F(SequencialLocalTest, TableSurvivesReopening) {
  EXPECT_EQ(Next("pedido"), 1);
  // A second numbering over the same database runs the table creation again; getting 2 below shows
  // that the counter was kept.
  auto again = NovoSequencialLocal(Background(), db_);
  ASSERT_TRUE(again.ok()) << again.status();
  ::sequencial::GetNextRequest req;
  req.set_id("pedido");
  EXPECT_EQ((*again)->GetNext(Background(), req)->number(), 2);
}

TEST_F(SequencialLocalTest, FailuresAreInternalWithTheirTexts) {
  // Without the table both the numbering and the reading statement fail, which exercises the two
  // error texts below.
  ASSERT_TRUE(db_->Exec("DROP TABLE pdv_sequencial").ok());
  ::sequencial::GetNextRequest req;
  req.set_id("pedido");
  auto r = seq_->GetNext(Background(), req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInternal);
  EXPECT_TRUE(
      absl::StartsWith(r.status().message(), "falha ao numerar o documento no dispositivo: "))
      << r.status();
  auto g = Current("pedido");
  ASSERT_FALSE(g.ok());
  EXPECT_TRUE(absl::StartsWith(g.status().message(), "falha ao ler a numeração no dispositivo: "))
      << g.status();
}

}  // namespace
}  // namespace dv::pdv
