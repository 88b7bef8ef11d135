#include "apps/sync/device/queue.h"

#include <filesystem>

#include "apps/vendas/pedido/pedido.pb.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "gtest/gtest.h"

namespace dv::sync {
namespace {

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() /
             ("queue-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db"))
                .string();
    std::filesystem::remove(path_);
    Open();
  }
  void TearDown() override {
    q_.reset();
    db_.reset();
    std::filesystem::remove(path_);
    std::filesystem::remove(path_ + "-wal");
    std::filesystem::remove(path_ + "-shm");
  }
  void Open() {
    q_.reset();
    db_.reset();
    db_ = *db::Sqlite::Open(path_);
    q_ = std::make_unique<Queue>(db_);
    ASSERT_TRUE(q_->Initialize(ctx_).ok());
  }
  std::string Status(const std::string& id) {
    auto rows = db_->QueryAll("SELECT status FROM sync_queue WHERE id = ?", {id});
    return rows->empty() ? "" : std::get<std::string>((*rows)[0][0]);
  }

  std::string path_;
  Context ctx_ = Background().WithValue<std::string>("org", "org1");
  std::shared_ptr<db::Sqlite> db_;
  std::unique_ptr<Queue> q_;
};

// A record and its queue row commit or roll back together.
TEST_F(QueueTest, EnqueueJoinsTheCallersTransaction) {
  auto store =
      dao::sqlitejson::NewSQLDataBase(db_, "venda_pedido", ::pedido::Pedido::default_instance());
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    ::pedido::Pedido p;
    p.set_id(commit ? "p-commit" : "p-rollback");
    p.set_local_id(commit ? "A1-00002" : "A1-00001");
    absl::Status st = db::RunInTransaction(ctx_, *db_, [&](const Context& tx) -> absl::Status {
      if (auto s = store->Create(tx, p); !s.ok()) return s;
      if (auto s = q_->Enqueue(tx, "pedido", p.local_id(), "create", "{}"); !s.ok()) return s;
      return commit ? absl::OkStatus()
                    : absl::InternalError("falha simulada depois do enfileiramento");
    });
    EXPECT_EQ(st.ok(), commit);
    auto stored = store->Get(ctx_, p.id());
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(*stored != nullptr, commit);
    auto rows =
        db_->QueryAll("SELECT COUNT(*) FROM sync_queue WHERE entity_id = ?", {p.local_id()});
    EXPECT_EQ(std::get<int64_t>((*rows)[0][0]), commit ? 1 : 0);
  }
}

TEST_F(QueueTest, PendingSelectionAndOrder) {
  // Same second for every row: the order of queueing must hold.
  struct Row {
    std::string entity, status;
    int retries;
    bool expected;
  } rows[] = {
      {"a", "pending", 0, true}, {"b", "error", 2, true},    {"c", "error", 3, false},
      {"d", "synced", 0, false}, {"e", "syncing", 0, false}, {"f", "rejected", 0, false},
      {"g", "pending", 0, true}, {"h", "error", 0, true},
  };
  for (const auto& r : rows)
    ASSERT_TRUE(q_->Enqueue(ctx_, "pedido", r.entity, "create", "{}").ok());
  ASSERT_TRUE(db_->Exec("UPDATE sync_queue SET created_at = '2030-01-01 00:00:00'").ok());
  for (const auto& r : rows) {
    ASSERT_TRUE(db_->Exec("UPDATE sync_queue SET status = ?, retry_count = ? WHERE entity_id = ?",
                          {r.status, int64_t{r.retries}, r.entity})
                    .ok());
  }
  auto pending = q_->GetPending(ctx_, 100, 3);
  ASSERT_TRUE(pending.ok());
  std::vector<std::string> got;
  for (const auto& p : *pending) got.push_back(p.EntityId);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "g", "h"}));
  auto limited = q_->GetPending(ctx_, 2, 3);
  ASSERT_EQ(limited->size(), 2u);
  EXPECT_EQ((*limited)[1].EntityId, "b");
  // Pending and error rows count whatever their retries.
  EXPECT_EQ(*q_->GetPendingCount(ctx_), 5);
}

TEST_F(QueueTest, StatusTransitions) {
  ASSERT_TRUE(q_->Enqueue(ctx_, "nfe", "n1", "create", "{}").ok());
  std::string id = (*q_->All(ctx_))[0].Id;
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');

  // Only a rejected row can be re-sent.
  struct Case {
    std::string status;
    bool ok;
  } cases[] = {{"pending", false},
               {"synced", false},
               {"syncing", false},
               {"error", false},
               {"rejected", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ASSERT_TRUE(db_->Exec("UPDATE sync_queue SET status = ?, retry_count = 3, error_message = 'x' "
                          "WHERE id = ?",
                          {c.status, id})
                    .ok());
    absl::Status st = q_->Retry(ctx_, id);
    EXPECT_EQ(st.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(std::string(st.message()), "item " + id + " não está entre os recusados");
      EXPECT_EQ(Status(id), c.status);
    } else {
      auto row = (*q_->All(ctx_))[0];
      EXPECT_EQ(row.Status, "pending");
      EXPECT_EQ(row.RetryCount, 0);
      ASSERT_TRUE(row.ErrorMessage.has_value());
      EXPECT_EQ(*row.ErrorMessage, "");
    }
  }
  EXPECT_EQ(std::string(q_->Retry(ctx_, "nao-existe").message()),
            "item nao-existe não está entre os recusados");

  ASSERT_TRUE(q_->UpdateStatus(ctx_, id, "error", "falhou").ok());
  auto row = (*q_->All(ctx_))[0];
  EXPECT_EQ(row.RetryCount, 1);
  EXPECT_EQ(*row.ErrorMessage, "falhou");
  ASSERT_TRUE(q_->UpdateStatus(ctx_, id, "synced", "").ok());
  EXPECT_TRUE((*q_->All(ctx_))[0].SyncedAt.has_value());

  // A send interrupted by the end of the process goes back to pending.
  ASSERT_TRUE(q_->UpdateStatus(ctx_, id, "syncing", "").ok());
  Open();
  EXPECT_EQ(Status(id), "pending");
}

TEST_F(QueueTest, LocalNumbersSurviveRestartsAndGrowPastFiveDigits) {
  EXPECT_EQ(*q_->NextSequence(ctx_, "pedido", "A1"), "A1-00001");
  EXPECT_EQ(*q_->NextSequence(ctx_, "pedido", "A1"), "A1-00002");
  Open();
  EXPECT_EQ(*q_->NextSequence(ctx_, "pedido", "A1"), "A1-00003");
  // The number carries the prefix of the call.
  EXPECT_EQ(*q_->NextSequence(ctx_, "pedido", "B7"), "B7-00004");
  ASSERT_TRUE(db_->Exec("UPDATE device_sequence SET current_value = 99999").ok());
  EXPECT_EQ(*q_->NextSequence(ctx_, "pedido", "A1"), "A1-100000");
  // Inside a caller's transaction that rolls back, the number is not spent.
  auto st = db::RunInTransaction(ctx_, *db_, [&](const Context& tx) -> absl::Status {
    EXPECT_EQ(*q_->NextSequence(tx, "pedido", "A1"), "A1-100001");
    return absl::InternalError("desfaz");
  });
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(*q_->NextSequence(ctx_, "pedido", "A1"), "A1-100001");
}

TEST_F(QueueTest, StateKeys) {
  EXPECT_EQ(*q_->GetState(ctx_, "nunca"), "");
  ASSERT_TRUE(q_->SetState(ctx_, "k", "1").ok());
  ASSERT_TRUE(q_->SetState(ctx_, "k", "2").ok());
  EXPECT_EQ(*q_->GetState(ctx_, "k"), "2");
  auto n = db_->QueryAll("SELECT COUNT(*) FROM sync_state WHERE key = 'k'");
  EXPECT_EQ(std::get<int64_t>((*n)[0][0]), 1);
}

}  // namespace
}  // namespace dv::sync
