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
  EXPECT_EQ(*q_->CountSending(ctx_), 1);
  // Without a limit every error row is read, however often it failed.
  got.clear();
  // Held in a local: ranging over the dereferenced temporary would read freed rows.
  auto todos = q_->GetPending(ctx_, 100, 0);
  ASSERT_TRUE(todos.ok()) << todos.status();
  for (const auto& p : *todos) got.push_back(p.EntityId);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "g", "h"}));
}

// One record, several rows: once a newer row is synced the older ones still
// waiting or rejected are closed, never sent; other records are untouched.
TEST_F(QueueTest, NewerSyncedRowClosesTheOlderOnes) {
  struct Row {
    std::string entity, status, expected;
  } rows[] = {
      {"A1-1", "rejected", "synced"},   {"A1-1", "error", "synced"},
      {"A1-1", "pending", "synced"},    {"A1-1", "synced", "synced"},
      {"A1-1", "pending", "pending"},  // newer than the synced one
      {"A1-2", "rejected", "rejected"}, {"A1-2", "pending", "pending"},
  };
  std::vector<std::string> ids;
  for (const auto& r : rows) {
    ASSERT_TRUE(q_->Enqueue(ctx_, "pedido", r.entity, "update", "{}").ok());
    ids.push_back((*q_->All(ctx_)).back().Id);
    ASSERT_TRUE(db_->Exec("UPDATE sync_queue SET status = ?, error_message = 'x' WHERE id = ?",
                          {r.status, ids.back()})
                    .ok());
  }
  // Another kind with the same id is another record.
  ASSERT_TRUE(q_->Enqueue(ctx_, "nfe", "A1-2", "create", "{}").ok());
  ASSERT_TRUE(db_->Exec("UPDATE sync_queue SET status = 'synced' WHERE entity_type = 'nfe'").ok());
  // Same second for all: the order of queueing decides which is newer.
  ASSERT_TRUE(db_->Exec("UPDATE sync_queue SET created_at = '2030-01-01 00:00:00'").ok());
  EXPECT_EQ(*q_->CloseSuperseded(ctx_), 3);
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Status(ids[i]), rows[i].expected);
  }
  auto all = *q_->All(ctx_);
  EXPECT_EQ(all[0].ErrorMessage.value_or(""), kMsgSuperseded);
  EXPECT_TRUE(all[0].SyncedAt.has_value());
  EXPECT_EQ(all[3].ErrorMessage.value_or(""), "x");
  EXPECT_EQ(*q_->CloseSuperseded(ctx_), 0);
}

// Rows an earlier version rejected after failed sends go back to pending at
// start, once; the cloud's own refusals stay, and a row a newer synced one
// covers is closed instead.
TEST_F(QueueTest, RowsRejectedBySendFailureGoBackOnceAtStart) {
  const std::string failed = "sem resposta da nuvem após 3 tentativas: erro de conexão";
  struct Row {
    std::string entity, status, message, expected;
  } rows[] = {
      {"A1-1", "rejected", failed, "pending"},
      {"nf-1", "rejected", failed, "pending"},
      {"A1-2", "rejected", failed, "synced"},
      {"A1-2", "synced", "", "synced"},
      {"A1-3", "rejected", "CPF do cliente inválido", "rejected"},
  };
  std::vector<std::string> ids;
  for (const auto& r : rows) {
    ASSERT_TRUE(
        q_->Enqueue(ctx_, r.entity == "nf-1" ? "nfe" : "pedido", r.entity, "create", "{}").ok());
    ids.push_back((*q_->All(ctx_)).back().Id);
    ASSERT_TRUE(db_->Exec("UPDATE sync_queue SET status = ?, error_message = ?, retry_count = 3 "
                          "WHERE id = ?",
                          {r.status, r.message, ids.back()})
                    .ok());
  }
  // A file last opened by a version that did that.
  ASSERT_TRUE(db_->Exec("DELETE FROM sync_state").ok());
  Open();
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Status(ids[i]), rows[i].expected);
  }
  auto first = (*q_->All(ctx_))[0];
  EXPECT_EQ(first.RetryCount, 0);
  EXPECT_EQ(first.ErrorMessage.value_or("?"), "");
  EXPECT_EQ((*q_->All(ctx_))[2].ErrorMessage.value_or(""), kMsgSuperseded);
  EXPECT_EQ(*q_->GetState(ctx_, kKeyRejectedBySendFailureRequeued), "1");

  // Once: a later start leaves rejected rows as they are.
  ASSERT_TRUE(db_->Exec("UPDATE sync_queue SET status = 'rejected', error_message = ? WHERE id = ?",
                        {failed, ids[0]})
                  .ok());
  Open();
  EXPECT_EQ(Status(ids[0]), "rejected");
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
