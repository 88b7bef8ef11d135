// The terminal's one SQLite connection.
//
// Every SQL statement of the program goes through one Sqlite object: a single
// connection (WAL journal, busy timeout, cached prepared statements) behind a
// gate. A statement outside a transaction waits while a transaction is open;
// a transaction holds the connection from Begin until Commit or Rollback, and
// only statements made through it run meanwhile. So code that works inside a
// transaction must pass its Context along: the transaction travels in it (see
// the context helpers at the end) and nested begins become savepoints of it
// instead of waiting on the connection that their own caller holds.
//
// Values from outside always go in as bound parameters (Value), never as text
// of the statement.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/context.h"
#include "base/errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace dv::db {

// A bound value or a column value: NULL, INTEGER, REAL or TEXT.
using Value = std::variant<std::monostate, int64_t, double, std::string>;

// The current row of a query, valid only inside the row callback.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  int size() const;
  std::string_view name(int col) const;
  bool IsNull(int col) const;
  int64_t Int(int col) const;
  double Real(int col) const;
  // TEXT as stored; numbers in SQLite's text form; NULL as empty.
  std::string_view Text(int col) const;
  // Numbers in their shortest decimal text (10, 2.5), text as stored, NULL
  // as empty: the form group values and counts are shown in.
  std::string DisplayText(int col) const;
  Value Get(int col) const;

 private:
  sqlite3_stmt* stmt_;
};

using RowFn = std::function<absl::Status(const Row&)>;

struct ExecResult {
  int64_t rows_affected = 0;
  int64_t last_insert_id = 0;
};

// What a statement runs on: the connection itself or an open transaction.
class SqlExecutor {
 public:
  virtual ~SqlExecutor() = default;
  // One statement with bound values; rows it yields are skipped.
  virtual absl::StatusOr<ExecResult> Exec(std::string_view sql,
                                          const std::vector<Value>& args = {}) = 0;
  // One query; fn sees each row in turn and may stop the walk with an error,
  // which Query returns. fn must not run statements itself.
  virtual absl::Status Query(std::string_view sql, const std::vector<Value>& args,
                             const RowFn& fn) = 0;
  // Several statements without bound values (schema set-up).
  virtual absl::Status ExecScript(std::string_view sql) = 0;

  // Every row, each as its column values.
  absl::StatusOr<std::vector<std::vector<Value>>> QueryAll(std::string_view sql,
                                                           const std::vector<Value>& args = {});
};

class SqliteTx;

// How busy the connection has been since it opened: what bounds the writes
// of many operators at once is how long each transaction holds it. Plain
// counters of one connection, read by benchmarks and diagnostics; times in
// nanoseconds.
struct WriterStats {
  uint64_t transactions = 0;  // outer transactions ended (committed or not)
  uint64_t commits = 0;       // of which committed
  // Wall time the open transactions held the connection, from BEGIN to the
  // end of their COMMIT or ROLLBACK (so the durable sync included).
  int64_t held_ns = 0;
  // CPU time of the thread that held it over those spans (spans begun and
  // ended on one thread), whatever ran there: SQLite and the caller's work.
  int64_t held_cpu_ns = 0;
  // Of held_ns: wall time inside SQLite's own calls (statements, BEGIN,
  // savepoints, COMMIT), the rows' callbacks left out.
  int64_t sql_ns = 0;
  // Of sql_ns: wall time of the COMMITs, the write of the log and its sync.
  int64_t commit_ns = 0;
  // Wall time callers waited to begin while another transaction held it.
  int64_t wait_ns = 0;
  // Begins that had to wait, and the wall time from the end of the
  // transaction before to each of them holding the connection: time the
  // connection stood free while someone wanted it (waking the waiter).
  uint64_t handoffs = 0;
  int64_t handoff_ns = 0;
  // Statements outside any transaction, and the time they held it.
  uint64_t outside_statements = 0;
  int64_t outside_ns = 0;
};

class Sqlite : public SqlExecutor, public std::enable_shared_from_this<Sqlite> {
 public:
  struct Options {
    int busy_timeout_ms = 5000;
    bool wal = true;
    // Prepared statements kept; past this the cache starts over.
    size_t statement_cache = 512;
    // Runs PRAGMA quick_check before anything is written: a damaged file
    // fails the open (ErrBancoDanificado) and is left exactly as it was.
    bool quick_check = true;
    // While the first caller in line has waited less than this, whoever
    // finds the connection free takes it (a newcomer or any of those in
    // line); past it, only the first in line may. Taking it at once keeps
    // the connection busy under load (a given waiting thread takes a while
    // to wake); the bound keeps a thread that begins one transaction after
    // another (a background fill, a sync loop) from holding the others off.
    int line_patience_ms = 50;
    // Keeps the file in incremental auto-vacuum, so that pages freed by
    // deletes can be given back to the disk (PRAGMA incremental_vacuum): a
    // new file is made so; an existing one is rewritten once (VACUUM, which
    // leaves the file as it was when it fails), only while the disk has room
    // for a copy. A file left as it was is only logged: the open goes on.
    bool incremental_vacuum = false;
  };

  // Opens (creating) the file; ":memory:" for a private in-memory database.
  static absl::StatusOr<std::shared_ptr<Sqlite>> Open(const std::string& path, Options options);
  static absl::StatusOr<std::shared_ptr<Sqlite>> Open(const std::string& path) {
    return Open(path, Options());
  }
  ~Sqlite() override;
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;

  absl::StatusOr<ExecResult> Exec(std::string_view sql,
                                  const std::vector<Value>& args = {}) override;
  absl::Status Query(std::string_view sql, const std::vector<Value>& args,
                     const RowFn& fn) override;
  absl::Status ExecScript(std::string_view sql) override;

  // Begins a transaction (deferred). Waits while another one is open.
  absl::StatusOr<std::shared_ptr<SqliteTx>> Begin();

  // Ends the connection for everyone who still holds this object: waits a
  // little for an open transaction to end (one still open then is rolled
  // back), moves the whole WAL into the file and empties it
  // (wal_checkpoint(TRUNCATE)), and closes. Later statements fail with
  // kClosedMessage. Closing twice does nothing.
  absl::Status Close();

  const std::string& path() const { return path_; }

  WriterStats stats() const;
  // Callers waiting their turn at the gate now (transactions and outside
  // statements).
  uint64_t WaitingAtGate();

 private:
  friend class SqliteTx;
  Sqlite() = default;

  // Run with conn_mu_ held.
  absl::StatusOr<ExecResult> ExecLocked(std::string_view sql, const std::vector<Value>& args);
  // callbacks_ns, when given, gets the wall time spent in fn.
  absl::Status QueryLocked(std::string_view sql, const std::vector<Value>& args, const RowFn& fn,
                           int64_t* callbacks_ns = nullptr);
  absl::Status ScriptLocked(std::string_view sql);
  absl::StatusOr<sqlite3_stmt*> Prepare(std::string_view sql);
  absl::Status Bind(sqlite3_stmt* stmt, const std::vector<Value>& args);
  absl::Status LastError() const;
  absl::Status QuickCheck();
  // Options::incremental_vacuum, before anything else runs on the file.
  absl::Status UseIncrementalVacuum();

  // Outside a transaction: waits its turn until none is open, then holds the
  // connection. Fails at once when the open one was begun by this same
  // thread, which would otherwise wait for itself forever.
  absl::StatusOr<std::unique_lock<std::mutex>> AcquireOutside();
  // With gate_mu_ held: waits until the gate is free, and its turn in line
  // when it has to wait or the first in line has waited past
  // Options::line_patience_ms; `waited` tells which. False once closed.
  bool WaitTurn(std::unique_lock<std::mutex>& gate, bool* waited);
  void ReleaseGate();
  // With conn_mu_ held, as an open transaction ends: its spans into stats().
  void CountEnd(int64_t end_began_ns, bool commit, bool committed);

  sqlite3* conn_ = nullptr;
  std::string path_;
  Options options_;

  std::mutex gate_mu_;
  std::condition_variable gate_cv_;
  bool closed_ = false;  // guarded by gate_mu_
  bool tx_open_ = false;
  std::thread::id tx_thread_;         // the thread that began the open transaction
  int64_t released_at_ns_ = 0;        // when the last transaction let go of the gate
  uint64_t next_turn_ = 0;            // handed to each caller that waits in line
  std::map<uint64_t, int64_t> line_;  // the turns in line and when each came

  std::mutex conn_mu_;  // every call into the connection and the cache
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
  uint64_t savepoint_seq_ = 0;

  // Counters of stats(); the ones of a transaction are written by its
  // holder, every one read without a lock.
  struct Counters {
    std::atomic<uint64_t> transactions{0}, commits{0}, outside_statements{0}, handoffs{0};
    std::atomic<int64_t> held_ns{0}, held_cpu_ns{0}, sql_ns{0}, commit_ns{0}, wait_ns{0},
        outside_ns{0}, handoff_ns{0};
  };
  Counters counters_;
  // The open transaction's start (guarded by conn_mu_), and where its time
  // inside SQLite goes: sql_ns while one is open, outside_ns otherwise.
  int64_t held_since_ns_ = 0;
  int64_t held_since_cpu_ns_ = -1;  // -1: not known for this thread
  std::thread::id held_by_;
};

// An open transaction, or a savepoint inside one. Usable from any thread; it
// ends once, by Commit or Rollback (later calls fail).
class SqliteTx : public SqlExecutor, public std::enable_shared_from_this<SqliteTx> {
 public:
  ~SqliteTx() override;

  absl::StatusOr<ExecResult> Exec(std::string_view sql,
                                  const std::vector<Value>& args = {}) override;
  absl::Status Query(std::string_view sql, const std::vector<Value>& args,
                     const RowFn& fn) override;
  absl::Status ExecScript(std::string_view sql) override;

  absl::Status Commit();
  absl::Status Rollback();
  // A savepoint inside this transaction: its Commit releases it, its Rollback
  // undoes only what was done through it.
  absl::StatusOr<std::shared_ptr<SqliteTx>> Savepoint();

  bool done() const;
  bool is_savepoint() const { return root_ != nullptr; }

  // Runs fn once the outermost transaction has committed, after the
  // connection is free again; never when this transaction, a savepoint it
  // belongs to or the outer transaction rolls back. A savepoint that commits
  // hands its callbacks to the transaction it was opened in. On a transaction
  // already committed all the way out, fn runs at once; on a rolled-back one
  // it is dropped.
  void OnCommit(std::function<void()> fn);
  Sqlite* database() const { return db_.get(); }

  // Rolls back when the token is cancelled before the transaction ends.
  void RollbackOnCancel(const std::shared_ptr<CancelToken>& token);

 private:
  friend class Sqlite;
  SqliteTx(std::shared_ptr<Sqlite> db, std::shared_ptr<SqliteTx> root,
           std::shared_ptr<SqliteTx> parent, std::string savepoint)
      : db_(std::move(db)),
        root_(std::move(root)),
        parent_(std::move(parent)),
        savepoint_(std::move(savepoint)) {}
  // With conn_mu_ held: an error when this transaction (or its root) ended.
  absl::Status CheckOpenLocked() const;
  absl::Status Finish(bool commit);
  void DropCancelHook();

  std::shared_ptr<Sqlite> db_;
  std::shared_ptr<SqliteTx> root_;    // null for the outer transaction
  std::shared_ptr<SqliteTx> parent_;  // the transaction a savepoint was opened in
  std::string savepoint_;
  bool done_ = false;                             // guarded by db_->conn_mu_
  bool committed_ = false;                        // guarded by db_->conn_mu_
  std::vector<std::function<void()>> on_commit_;  // guarded by db_->conn_mu_
  std::mutex hook_mu_;
  std::weak_ptr<CancelToken> token_;
  uint64_t hook_id_ = 0;
};

// The error of a statement or begin outside the transaction that the same
// thread holds open (it would wait for itself).
inline constexpr std::string_view kSelfWaitMessage =
    "a transação aberta nesta mesma execução prende a conexão: use o contexto da transação";

// The error of statements on a closed database.
inline constexpr std::string_view kClosedMessage = "o banco de dados local já foi fechado";

// A database file that failed its integrity check at open.
inline constexpr Sentinel ErrBancoDanificado{"db/banco-danificado",
                                             "o banco de dados local está danificado"};

// The text of the error for statements on a transaction that already ended.
inline constexpr std::string_view kTxDoneMessage =
    "a transação já foi encerrada (commit ou rollback)";

// ---- transactions in the request context -----------------------------------

// The transaction carried by ctx (nullptr when none). The key is
// kTransactionKey; its value is typed, so no other value can pass for it.
inline constexpr std::string_view kTransactionKey = "sql_std_tx";
std::shared_ptr<SqliteTx> TransactionFromContext(const Context& ctx);
Context ContextWithTransaction(const Context& ctx, std::shared_ptr<SqliteTx> tx);
// ctx without the transaction, every other value kept.
Context WithoutTransaction(const Context& ctx);

// Where a statement of ctx runs: the context's transaction when it belongs to
// db (also when it has ended: its statements then fail), else db itself.
SqlExecutor& ExecutorFor(const Context& ctx, Sqlite& db);

// Begins work that commits or rolls back as one: a savepoint of the
// transaction ctx carries (of this db), else a new transaction, which is rolled
// back if ctx is cancelled first. A context whose transaction has already ended
// fails at once. Returns the context to pass on, carrying the new one.
absl::StatusOr<std::pair<Context, std::shared_ptr<SqliteTx>>> BeginInContext(const Context& ctx,
                                                                             Sqlite& db);

// Runs fn once inside BeginInContext's transaction: commits when fn succeeds,
// rolls back and returns fn's error when it fails (a rollback failure is only
// logged).
absl::Status RunInTransaction(const Context& ctx, Sqlite& db,
                              const std::function<absl::Status(const Context&)>& fn);

}  // namespace dv::db
