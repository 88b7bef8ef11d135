#include "db/sqlite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"

namespace dv::db {
namespace {

namespace fs = std::filesystem;

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("dv_db_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = Sqlite::Open((dir_ / "t.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    ASSERT_TRUE(db_->ExecScript("CREATE TABLE t (k TEXT PRIMARY KEY, v);").ok());
  }
  void TearDown() override {
    db_.reset();
    fs::remove_all(dir_);
  }
  int64_t Count() {
    auto rows = db_->QueryAll("SELECT count(*) FROM t");
    EXPECT_TRUE(rows.ok());
    return std::get<int64_t>((*rows)[0][0]);
  }

  fs::path dir_;
  std::shared_ptr<Sqlite> db_;
};

TEST_F(SqliteTest, WalAndBoundValuesStayValues) {
  auto mode = db_->QueryAll("PRAGMA journal_mode");
  ASSERT_TRUE(mode.ok());
  EXPECT_EQ(std::get<std::string>((*mode)[0][0]), "wal");

  std::string evil = "x'); DROP TABLE t; --";
  ASSERT_TRUE(db_->Exec("INSERT INTO t(k, v) VALUES (?, ?)", {evil, int64_t{7}}).ok());
  ASSERT_TRUE(db_->Exec("INSERT INTO t(k, v) VALUES (?, ?)", {std::string("n"), 2.5}).ok());
  ASSERT_TRUE(
      db_->Exec("INSERT INTO t(k, v) VALUES (?, ?)", {std::string("z"), std::monostate{}}).ok());
  std::vector<std::string> seen;
  auto st = db_->Query("SELECT k, v FROM t ORDER BY k", {}, [&](const Row& r) {
    seen.push_back(std::string(r.Text(0)) + "=" + r.DisplayText(1));
    return absl::OkStatus();
  });
  ASSERT_TRUE(st.ok()) << st;
  EXPECT_EQ(seen, (std::vector<std::string>{"n=2.5", evil + "=7", "z="}));

  auto dup = db_->Exec("INSERT INTO t(k, v) VALUES (?, ?)", {evil, int64_t{1}});
  EXPECT_NE(std::string(dup.status().message()).find("UNIQUE constraint failed"),
            std::string::npos);
  auto wrong = db_->Exec("INSERT INTO t(k, v) VALUES (?, ?)", {std::string("a")});
  EXPECT_FALSE(wrong.ok());
  auto changes = db_->Exec("DELETE FROM t WHERE k = ?", {std::string("n")});
  ASSERT_TRUE(changes.ok());
  EXPECT_EQ(changes->rows_affected, 1);
}

TEST_F(SqliteTest, TransactionHoldsConnectionOthersWait) {
  auto tx = db_->Begin();
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE((*tx)->Exec("INSERT INTO t(k) VALUES ('a')").ok());

  std::atomic<bool> outside_done{false};
  std::thread other([&] {
    auto r = db_->Exec("INSERT INTO t(k) VALUES ('b')");
    EXPECT_TRUE(r.ok());
    outside_done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(outside_done.load());  // waits for the transaction
  // The transaction sees its own write.
  auto rows = (*tx)->QueryAll("SELECT count(*) FROM t");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(std::get<int64_t>((*rows)[0][0]), 1);
  ASSERT_TRUE((*tx)->Rollback().ok());
  other.join();
  EXPECT_TRUE(outside_done.load());
  EXPECT_EQ(Count(), 1);  // only 'b'

  // Ended transaction: statements and a second end fail.
  auto after = (*tx)->Exec("INSERT INTO t(k) VALUES ('c')");
  EXPECT_EQ(std::string(after.status().message()), kTxDoneMessage);
  EXPECT_FALSE((*tx)->Commit().ok());
}

// A caller that finds the connection free goes ahead of those in line only
// while the first of them has waited less than the patience: past it (or
// with none), a thread that ends its transaction and begins the next at once
// (a background fill, a sync loop) finds the one waiting ahead of it,
// whether a transaction or a statement outside one.
TEST_F(SqliteTest, CallersPassTheGateInTheOrderTheyCame) {
  const struct {
    const char* nome;
    bool transacao;
    int paciencia_ms;
    int espera_ms;  // how long the other waits before the gate frees
  } casos[] = {
      {"a statement, no patience", false, 0, 0},
      {"a transaction, no patience", true, 0, 0},
      {"a statement that waited past the patience", false, 20, 40},
      {"a transaction that waited past the patience", true, 20, 40},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Sqlite::Options o;
    o.line_patience_ms = c.paciencia_ms;
    auto aberto = Sqlite::Open((dir_ / absl::StrCat("fila", n++, ".db")).string(), o);
    ASSERT_TRUE(aberto.ok()) << aberto.status();
    std::shared_ptr<Sqlite> db = *aberto;
    std::mutex mu;
    std::vector<std::string> ordem;
    auto anota = [&](const char* quem) {
      std::lock_guard l(mu);
      ordem.push_back(quem);
    };
    auto primeira = db->Begin();
    ASSERT_TRUE(primeira.ok());
    std::thread outro([&] {
      if (c.transacao) {
        auto tx = db->Begin();
        ASSERT_TRUE(tx.ok());
        anota("outro");
        ASSERT_TRUE((*tx)->Commit().ok());
        return;
      }
      // Noted while it holds the connection.
      ASSERT_TRUE(db->Query("SELECT 1", {}, [&](const Row&) {
                      anota("outro");
                      return absl::OkStatus();
                    }).ok());
    });
    while (db->WaitingAtGate() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(c.espera_ms));
    ASSERT_TRUE((*primeira)->Commit().ok());
    auto segunda = db->Begin();
    ASSERT_TRUE(segunda.ok());
    anota("segunda");
    ASSERT_TRUE((*segunda)->Commit().ok());
    outro.join();
    EXPECT_EQ(ordem, (std::vector<std::string>{"outro", "segunda"}));
    EXPECT_EQ(db->WaitingAtGate(), 0u);
  }
}

// The writer's counters tell the time a transaction held the connection
// from the part SQLite itself spent, and count what waited for it.
TEST_F(SqliteTest, StatsTellHeldTimeFromSqliteTimeAndWaits) {
  using std::chrono::milliseconds;
  const WriterStats antes = db_->stats();
  EXPECT_EQ(antes.transactions, 0u);
  EXPECT_GE(antes.outside_statements, 1u);  // the fixture's table

  // Held 40 ms, none of it inside SQLite: a sleep in the work and in a
  // row's callback. Another thread's Begin waits for it meanwhile.
  auto tx = db_->Begin();
  ASSERT_TRUE(tx.ok());
  std::atomic<bool> chegou{false};
  std::thread outro([&] {
    chegou = true;
    auto t2 = db_->Begin();
    ASSERT_TRUE(t2.ok());
    EXPECT_TRUE((*t2)->Rollback().ok());
  });
  while (!chegou) std::this_thread::yield();
  ASSERT_TRUE((*tx)->Exec("INSERT INTO t(k) VALUES ('a')").ok());
  std::this_thread::sleep_for(milliseconds(20));
  ASSERT_TRUE((*tx)
                  ->Query("SELECT k FROM t", {},
                          [](const Row&) {
                            std::this_thread::sleep_for(milliseconds(20));
                            return absl::OkStatus();
                          })
                  .ok());
  auto sp = (*tx)->Savepoint();
  ASSERT_TRUE(sp.ok());
  ASSERT_TRUE((*sp)->Commit().ok());
  ASSERT_TRUE((*tx)->Commit().ok());
  outro.join();

  const WriterStats depois = db_->stats();
  EXPECT_EQ(depois.transactions - antes.transactions, 2u);
  EXPECT_EQ(depois.commits - antes.commits, 1u);  // the other one rolled back
  const int64_t preso = depois.held_ns - antes.held_ns;
  const int64_t sql = depois.sql_ns - antes.sql_ns;
  const int64_t commit = depois.commit_ns - antes.commit_ns;
  EXPECT_GE(preso, 40'000'000);
  EXPECT_GT(commit, 0);
  EXPECT_LE(commit, sql);
  EXPECT_LE(sql + 40'000'000, preso);  // the sleeps are not SQLite's
  EXPECT_LT(depois.held_cpu_ns - antes.held_cpu_ns, preso - 30'000'000);
  EXPECT_GE(depois.wait_ns - antes.wait_ns, 10'000'000);
  EXPECT_EQ(depois.handoffs - antes.handoffs, 1u);  // the other Begin
  EXPECT_GE(depois.handoff_ns - antes.handoff_ns, 0);

  ASSERT_TRUE(db_->Exec("INSERT INTO t(k) VALUES ('b')").ok());
  const WriterStats fora = db_->stats();
  EXPECT_EQ(fora.outside_statements, depois.outside_statements + 1);
  EXPECT_GT(fora.outside_ns, depois.outside_ns);
  EXPECT_EQ(fora.held_ns, depois.held_ns);
}

TEST_F(SqliteTest, NestedBeginJoinsAsSavepointWithoutBlocking) {
  Context ctx;
  auto outer = BeginInContext(ctx, *db_);
  ASSERT_TRUE(outer.ok());
  auto& [octx, otx] = *outer;
  ASSERT_TRUE(ExecutorFor(octx, *db_).Exec("INSERT INTO t(k) VALUES ('outer')").ok());

  // Would wait forever on the single connection if it began anew.
  auto failed = RunInTransaction(octx, *db_, [&, otx = otx](const Context& inner) {
    EXPECT_NE(TransactionFromContext(inner), otx);
    EXPECT_TRUE(ExecutorFor(inner, *db_).Exec("INSERT INTO t(k) VALUES ('inner1')").ok());
    return absl::InternalError("falhou");
  });
  EXPECT_EQ(failed.message(), "falhou");
  auto ok = RunInTransaction(octx, *db_, [&](const Context& inner) {
    return ExecutorFor(inner, *db_).Exec("INSERT INTO t(k) VALUES ('inner2')").status();
  });
  EXPECT_TRUE(ok.ok()) << ok;
  ASSERT_TRUE(otx->Commit().ok());

  std::vector<std::string> keys;
  ASSERT_TRUE(db_->Query("SELECT k FROM t ORDER BY k", {},
                         [&](const Row& r) {
                           keys.emplace_back(r.Text(0));
                           return absl::OkStatus();
                         })
                  .ok());
  EXPECT_EQ(keys, (std::vector<std::string>{"inner2", "outer"}));

  // The context still carries the ended transaction: beginning in it fails
  // at once instead of waiting.
  auto again = BeginInContext(octx, *db_);
  EXPECT_EQ(std::string(again.status().message()), kTxDoneMessage);
  EXPECT_FALSE(ExecutorFor(octx, *db_).Exec("INSERT INTO t(k) VALUES ('x')").ok());
  // Without the transaction the context works on the connection again.
  EXPECT_TRUE(
      ExecutorFor(WithoutTransaction(octx), *db_).Exec("INSERT INTO t(k) VALUES ('x')").ok());
}

// Commit callbacks follow what is kept: they run once, after the outermost
// commit, and only for work that no rollback undid.
TEST_F(SqliteTest, CommitCallbacksRunOnlyForWorkThatWasKept) {
  struct Case {
    const char* name;
    bool inner_commits;
    bool outer_commits;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"both commit", true, true, {"outer", "inner", "after-inner"}},
      {"inner rolls back", false, true, {"outer"}},
      {"outer rolls back", true, false, {}},
      {"both roll back", false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ran;
    bool ran_while_open = false;
    auto outer = BeginInContext(Context(), *db_);
    ASSERT_TRUE(outer.ok());
    auto& [octx, otx] = *outer;
    auto note = [&](std::string what) {
      return [&, what] {
        // The connection is free by the time a callback runs.
        ran_while_open = ran_while_open || !db_->Exec("SELECT 1").ok();
        ran.push_back(what);
      };
    };
    otx->OnCommit(note("outer"));
    auto inner = BeginInContext(octx, *db_);
    ASSERT_TRUE(inner.ok());
    auto& [ictx, itx] = *inner;
    auto deeper = BeginInContext(ictx, *db_);
    ASSERT_TRUE(deeper.ok());
    deeper->second->OnCommit(note("inner"));
    ASSERT_TRUE(deeper->second->Commit().ok());
    ASSERT_TRUE((c.inner_commits ? itx->Commit() : itx->Rollback()).ok());
    itx->OnCommit(note("after-inner"));  // an ended savepoint: to its parent, or dropped
    EXPECT_TRUE(ran.empty());
    ASSERT_TRUE((c.outer_commits ? otx->Commit() : otx->Rollback()).ok());
    EXPECT_EQ(ran, c.want);
    EXPECT_FALSE(ran_while_open);
    // After the end: a committed transaction runs new callbacks at once, a
    // rolled-back one drops them.
    ran.clear();
    otx->OnCommit(note("late"));
    EXPECT_EQ(ran, c.outer_commits ? std::vector<std::string>{"late"} : std::vector<std::string>{});
  }
}

TEST_F(SqliteTest, SameThreadOutsideItsOpenTransactionFailsAtOnce) {
  auto tx = db_->Begin();
  ASSERT_TRUE(tx.ok());
  // The thread that holds the transaction would wait for itself.
  EXPECT_EQ(std::string(db_->Exec("INSERT INTO t(k) VALUES ('a')").status().message()),
            kSelfWaitMessage);
  EXPECT_EQ(std::string(db_->Begin().status().message()), kSelfWaitMessage);
  // Another thread still waits for the end, and then runs.
  std::thread other([&] { EXPECT_TRUE(db_->Exec("INSERT INTO t(k) VALUES ('b')").ok()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE((*tx)->Commit().ok());
  other.join();
  EXPECT_EQ(Count(), 1);
  EXPECT_TRUE(db_->Exec("INSERT INTO t(k) VALUES ('c')").ok());
}

TEST_F(SqliteTest, CancelRollsBackAndDroppedTransactionFreesConnection) {
  auto [cctx, token] = Context().WithCancel();
  auto begun = BeginInContext(cctx, *db_);
  ASSERT_TRUE(begun.ok());
  ASSERT_TRUE(ExecutorFor(begun->first, *db_).Exec("INSERT INTO t(k) VALUES ('a')").ok());
  token->Cancel();
  EXPECT_TRUE(begun->second->done());
  EXPECT_EQ(Count(), 0);

  {
    auto tx = db_->Begin();
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE((*tx)->Exec("INSERT INTO t(k) VALUES ('b')").ok());
  }  // dropped without an end: rolled back
  EXPECT_EQ(Count(), 0);
}

TEST_F(SqliteTest, ContextKeyIsTyped) {
  Context ctx = Context().WithValue(std::string(kTransactionKey), std::string("not a tx"));
  EXPECT_EQ(TransactionFromContext(ctx), nullptr);
  EXPECT_EQ(&ExecutorFor(ctx, *db_), db_.get());
  Context org = Context().WithValue(std::string("org"), std::string("1"));
  auto begun = BeginInContext(org, *db_);
  ASSERT_TRUE(begun.ok());
  Context without = WithoutTransaction(begun->first);
  EXPECT_EQ(TransactionFromContext(without), nullptr);
  EXPECT_EQ(without.Text("org"), "1");
  ASSERT_TRUE(begun->second->Commit().ok());
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A database file that fails the integrity check is refused at open, named in
// the error, and left byte for byte as it was.
TEST_F(SqliteTest, DamagedFilesAreRefusedAndLeftAlone) {
  // A file of a few hundred pages: a table with an index.
  const fs::path good = dir_ / "boa.db";
  {
    auto db = Sqlite::Open(good.string());
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(
        (*db)
            ->ExecScript(
                "CREATE TABLE v (id INTEGER PRIMARY KEY, doc TEXT); CREATE INDEX v_doc ON v(doc);")
            .ok());
    auto tx = (*db)->Begin();
    ASSERT_TRUE(tx.ok());
    for (int i = 0; i < 3000; ++i) {
      ASSERT_TRUE((*tx)
                      ->Exec("INSERT INTO v(doc) VALUES (?)",
                             {std::string(200, static_cast<char>('a' + i % 26))})
                      .ok());
    }
    ASSERT_TRUE((*tx)->Commit().ok());
    ASSERT_TRUE((*db)->Close().ok());
  }
  const std::string bytes = ReadFile(good);
  const size_t page = 4096;
  ASSERT_GT(bytes.size(), 20 * page);
  struct Case {
    std::string name;
    std::function<std::string(std::string)> damage;
  };
  const std::vector<Case> cases = {
      {"garbage last page",
       [&](std::string b) {
         for (size_t i = b.size() - page; i < b.size(); ++i) b[i] = static_cast<char>(i * 7 + 3);
         return b;
       }},
      {"bad interior page",
       [&](std::string b) {
         for (size_t i = 5 * page; i < 6 * page; ++i) b[i] = static_cast<char>(0xA5);
         return b;
       }},
      {"not a database", [](std::string) { return std::string(8192, 'x'); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path bad = dir_ / "ruim.db";
    {
      std::ofstream out(bad, std::ios::binary | std::ios::trunc);
      out << c.damage(bytes);
    }
    const std::string before = ReadFile(bad);
    auto db = Sqlite::Open(bad.string());
    ASSERT_FALSE(db.ok());
    EXPECT_TRUE(Is(db.status(), ErrBancoDanificado)) << db.status();
    EXPECT_NE(std::string(db.status().message()).find(bad.string()), std::string::npos)
        << db.status();
    EXPECT_EQ(ReadFile(bad), before);
    EXPECT_FALSE(fs::exists(bad.string() + "-wal"));
  }
  // The undamaged file opens.
  EXPECT_TRUE(Sqlite::Open(good.string()).ok());
}

// Close ends the connection for every holder and leaves the database file
// alone holding every committed write: nothing stays in the WAL.
TEST_F(SqliteTest, CloseCheckpointsTheWalForEveryHolder) {
  ASSERT_TRUE(db_->Exec("INSERT INTO t(k, v) VALUES ('a', 1)").ok());
  ASSERT_TRUE(RunInTransaction(Context(), *db_, [&](const Context& ctx) {
                return ExecutorFor(ctx, *db_).Exec("INSERT INTO t(k, v) VALUES ('b', 2)").status();
              }).ok());
  const fs::path file = dir_ / "t.db";
  ASSERT_GT(fs::file_size(file.string() + "-wal"), 0u);
  std::shared_ptr<Sqlite> other_holder = db_;
  ASSERT_TRUE(db_->Close().ok());
  EXPECT_TRUE(db_->Close().ok());
  EXPECT_TRUE(!fs::exists(file.string() + "-wal") || fs::file_size(file.string() + "-wal") == 0);
  EXPECT_EQ(std::string(other_holder->Exec("SELECT 1").status().message()), kClosedMessage);
  EXPECT_EQ(std::string(other_holder->Begin().status().message()), kClosedMessage);

  // The file copied alone, without its WAL, has both rows.
  const fs::path copy = dir_ / "copia.db";
  fs::copy_file(file, copy);
  auto reopened = Sqlite::Open(copy.string());
  ASSERT_TRUE(reopened.ok());
  auto rows = (*reopened)->QueryAll("SELECT k FROM t ORDER BY k");
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
}

// Kept with incremental auto-vacuum: a new file is made so, and a file made
// without it is rewritten once, whole, on its first open with the option;
// then the pages its deletes free go back to the disk.
TEST_F(SqliteTest, IncrementalVacuumForNewAndExistingFiles) {
  Sqlite::Options options;
  options.incremental_vacuum = true;
  auto mode = [](Sqlite& db) {
    return std::get<int64_t>((*db.QueryAll("PRAGMA auto_vacuum"))[0][0]);
  };
  auto fresh = Sqlite::Open((dir_ / "novo.db").string(), options);
  ASSERT_TRUE(fresh.ok()) << fresh.status();
  ASSERT_TRUE((*fresh)->ExecScript("CREATE TABLE t (k TEXT PRIMARY KEY, v);").ok());
  EXPECT_EQ(mode(**fresh), 2);

  // The fixture's file, made without the option, with rows in it.
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(db_->Exec("INSERT INTO t(k, v) VALUES (?, ?)",
                          {"k" + std::to_string(i), std::string(1000, 'x')})
                    .ok());
  }
  EXPECT_EQ(mode(*db_), 0);
  ASSERT_TRUE(db_->Close().ok());
  db_.reset();
  auto existing = Sqlite::Open((dir_ / "t.db").string(), options);
  ASSERT_TRUE(existing.ok()) << existing.status();
  db_ = *existing;
  EXPECT_EQ(mode(*db_), 2);
  EXPECT_EQ(Count(), 2000);
  EXPECT_EQ(std::get<std::string>((*db_->QueryAll("PRAGMA quick_check"))[0][0]), "ok");

  auto pages = [&] { return std::get<int64_t>((*db_->QueryAll("PRAGMA page_count"))[0][0]); };
  const int64_t before = pages();
  ASSERT_TRUE(db_->Exec("DELETE FROM t").ok());
  ASSERT_TRUE(db_->Exec("PRAGMA incremental_vacuum(100000)").ok());
  EXPECT_LT(pages(), before / 10);
  // Opened again, nothing is rewritten.
  ASSERT_TRUE(db_->Close().ok());
  auto again = Sqlite::Open((dir_ / "t.db").string(), options);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(mode(**again), 2);
}

}  // namespace
}  // namespace dv::db
