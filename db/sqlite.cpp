/*
 * Runs SQL on one SQLite connection shared by threads, with transactions, nested savepoints and
 * callbacks that wait for the commit. Two locks do the ordering: the gate (gate_mu_ with tx_open_
 * and line_) decides whose turn it is, and conn_mu_ guards the connection itself. A statement
 * outside a transaction passes the gate and holds conn_mu_ while it runs; a transaction keeps the
 * gate shut from Begin until its root finishes and takes conn_mu_ per statement. Where both locks
 * are held, gate_mu_ is taken first. The context functions at the end carry the open transaction,
 * so nested work on the same database joins it through a savepoint instead of waiting for itself.
 */
#include "db/sqlite.h"

#include <sqlite3.h>
#include <time.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/errors.h"
#include "base/log.h"

namespace dv::db {

// ---- Row --------------------------------------------------------------------

int Row::size() const { return sqlite3_column_count(stmt_); }
std::string_view Row::name(int col) const {
  const char* n = sqlite3_column_name(stmt_, col);
  return n ? std::string_view(n) : std::string_view();
}
bool Row::IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int64_t Row::Int(int col) const { return sqlite3_column_int64(stmt_, col); }
double Row::Real(int col) const { return sqlite3_column_double(stmt_, col); }
// The text pointer is fetched before the byte count, because that call may convert the value and
// change its length. The view belongs to the statement and is valid until the next step, reset or
// conversion of the column. SQL NULL and empty text both come back empty; use IsNull to tell them
// apart.
std::string_view Row::Text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (p == nullptr) return {};
  return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

namespace {
std::string ShortestDouble(double d) {
  // Whole numbers below 1e15 print as integers, so 3.0 gives "3"; the limit also keeps the cast
  // within int64_t. Other values get the shortest text that reads back as the same double, such as
  // "0.1".
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) {
    return absl::StrCat(static_cast<int64_t>(d));
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, res.ptr);
}
}  // namespace

std::string Row::DisplayText(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_NULL:
      return {};
    case SQLITE_INTEGER:
      return absl::StrCat(Int(col));
    case SQLITE_FLOAT:
      return ShortestDouble(Real(col));
    default:
      return std::string(Text(col));
  }
}

// Text is copied, so the Value outlives the row. A blob takes the default branch too and arrives
// as a string of its bytes.
Value Row::Get(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_NULL:
      return std::monostate{};
    case SQLITE_INTEGER:
      return Int(col);
    case SQLITE_FLOAT:
      return Real(col);
    default:
      return std::string(Text(col));
  }
}

absl::StatusOr<std::vector<std::vector<Value>>> SqlExecutor::QueryAll(
    std::string_view sql, const std::vector<Value>& args) {
  std::vector<std::vector<Value>> rows;
  // Rows are copied as they arrive, since the Row is only a view of the current step. If a later
  // step fails, the rows already gathered are dropped and the error is returned.
  auto st = Query(sql, args, [&](const Row& row) {
    std::vector<Value> r;
    r.reserve(row.size());
    for (int i = 0; i < row.size(); ++i) r.push_back(row.Get(i));
    rows.push_back(std::move(r));
    return absl::OkStatus();
  });
  if (!st.ok()) return st;
  return rows;
}

// ---- Sqlite -----------------------------------------------------------------

namespace {

int64_t AgoraNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// CPU time of the calling thread; -1 where the clock is missing.
int64_t CpuDaThreadNs() {
  timespec ts{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return -1;
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Adds the wall time since it was made to a counter, on every way out.
struct Cronometro {
  // Held by reference, so the counter must outlive this object. The clock starts where the object
  // is declared, which is why callers declare it after taking the lock when waiting must not
  // count.
  std::atomic<int64_t>& total;
  int64_t desde = AgoraNs();
  ~Cronometro() { total.fetch_add(AgoraNs() - desde, std::memory_order_relaxed); }
};

// A statement inside a transaction keeps the pages it changes in a statement
// journal, for undoing that statement alone. By default one over 64 KiB goes
// to a temporary file: a sale's update (its document, side tables and
// indexes) crossed that and wrote a file it never reads. Up to 16 MiB stays
// in memory. The journal is never needed after a crash, so durability is
// unchanged. Takes effect only before the library's first use.
void JournalDeInstrucaoEmMemoria() {
  static std::once_flag feito;
  std::call_once(feito, [] { sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, 16 << 20); });
}

}  // namespace

absl::StatusOr<std::shared_ptr<Sqlite>> Sqlite::Open(const std::string& path, Options options) {
  JournalDeInstrucaoEmMemoria();
  std::shared_ptr<Sqlite> db(new Sqlite());
  db->path_ = path;
  db->options_ = options;
  // NOMUTEX turns off SQLite's own lock on the connection, so conn_mu_ has to be held around its
  // use. Open calls the Locked methods without it because no other thread can have the object yet.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db->conn_, flags, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails; it carries the message, and the
    // destructor closes it. The handle is null when there was no memory for one.
    std::string msg = db->conn_ ? sqlite3_errmsg(db->conn_) : "sem memória";
    return Error(msg);
  }
  sqlite3_extended_result_codes(db->conn_, 0);
  sqlite3_busy_timeout(db->conn_, options.busy_timeout_ms);
  const bool on_disk = path != ":memory:" && !path.empty();
  // The check comes before the steps that may write, so a damaged file is refused before the
  // vacuum or the journal mode can touch it.
  if (options.quick_check && on_disk) {
    if (auto st = db->QuickCheck(); !st.ok()) return st;
  }
  if (options.incremental_vacuum && on_disk) {
    // A failure here is a warning and the database still opens, unlike a failed check or a failed
    // switch to WAL.
    if (auto st = db->UseIncrementalVacuum(); !st.ok()) {
      log::Warn(
          "o banco local segue sem devolver o espaço livre ao disco; a próxima partida tenta "
          "de novo",
          {log::Err(st), {"arquivo", path}});
    }
  }
  if (options.wal && path != ":memory:" && !path.empty()) {
    if (auto st = db->ScriptLocked("PRAGMA journal_mode=WAL;"); !st.ok()) return st;
  }
  return db;
}

absl::Status Sqlite::UseIncrementalVacuum() {
  // Reads the first column of a one-row answer; no row at all gives 0.
  auto number = [this](std::string_view sql) -> absl::StatusOr<int64_t> {
    int64_t n = 0;
    auto st = QueryLocked(sql, {}, [&](const Row& r) {
      n = r.Int(0);
      return absl::OkStatus();
    });
    if (!st.ok()) return st;
    return n;
  };
  auto mode = number("PRAGMA auto_vacuum");
  if (!mode.ok()) return mode.status();
  if (*mode == 2) return absl::OkStatus();  // INCREMENTAL already
  auto tables = number("SELECT count(*) FROM sqlite_master");
  if (!tables.ok()) return tables.status();
  // A new file: the mode holds from its first table on.
  if (*tables == 0) return ScriptLocked("PRAGMA auto_vacuum = INCREMENTAL;");
  // An existing one changes mode only by being rewritten: a copy of its
  // pages in use is made aside and written back through the journal, so the
  // disk must hold the file twice over. A rewrite that fails (a full disk, a
  // kill) leaves the file as it was.
  std::error_code ec;
  const auto size = std::filesystem::file_size(path_, ec);
  if (ec) return Errorf("tamanho do banco %s não foi lido: %s", path_, ec.message());
  // A bare file name has an empty parent path, so the path is made absolute before its folder is
  // asked for free space.
  const std::filesystem::path folder = std::filesystem::absolute(path_, ec).parent_path();
  const auto space = std::filesystem::space(folder, ec);
  if (ec) return Errorf("espaço livre da pasta %s não foi lido: %s", folder.string(), ec.message());
  constexpr uintmax_t kFolga = uintmax_t{64} << 20;
  // A 100 MB file needs 2*100+64 = 264 MB free to go on.
  if (space.available < 2 * size + kFolga) {
    return Errorf("o disco não tem espaço para reescrever o banco (%d MB livres, %d MB precisos)",
                  space.available >> 20, (2 * size + kFolga) >> 20);
  }
  log::Info(absl::StrFormat(
      "Banco local %s reescrito uma vez para devolver ao disco o espaço que ficar livre (%d MB)",
      path_, size >> 20));
  if (auto st = ScriptLocked("PRAGMA auto_vacuum = INCREMENTAL;"); !st.ok()) return st;
  return ScriptLocked("VACUUM;");
}

Sqlite::~Sqlite() {
  // Prepared statements go before the connection: sqlite3_close_v2 would otherwise put off the
  // real close until they were finalized. After Close() the cache is empty and conn_ is null, so
  // nothing is freed twice.
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  if (conn_) sqlite3_close_v2(conn_);
}

absl::Status Sqlite::QuickCheck() {
  // Reads only: the file of a failed check is left as it was found, for
  // whoever has to rescue it.
  std::vector<std::string> problems;
  char* err = nullptr;
  auto collect = [](void* out, int n, char** values, char**) -> int {
    auto* list = static_cast<std::vector<std::string>*>(out);
    for (int i = 0; i < n; ++i) {
      if (values[i] && std::string_view(values[i]) != "ok" && list->size() < 3)
        list->emplace_back(values[i]);
    }
    return 0;
  };
  int rc = sqlite3_exec(conn_, "PRAGMA quick_check", collect, &problems, &err);
  if (rc != SQLITE_OK) {
    // A check that cannot run counts as damage too, so a file SQLite cannot read gets the same
    // error as one with bad pages.
    problems.emplace_back(err ? err : sqlite3_errmsg(conn_));
  }
  sqlite3_free(err);
  if (problems.empty()) return absl::OkStatus();
  return Mark(
      Errorf("o banco de dados local %s está danificado (%s); o PDV não o usa nem o altera: "
             "guarde uma cópia do arquivo e chame o suporte",
             path_, absl::StrJoin(problems, "; ")),
      ErrBancoDanificado);
}

absl::Status Sqlite::Close() {
  {
    std::unique_lock gate(gate_mu_);
    if (closed_) return absl::OkStatus();
    // A transaction still running gets a moment to end; past that it is
    // rolled back by the close.
    gate_cv_.wait_for(gate, std::chrono::seconds(5), [&] { return !tx_open_; });
    closed_ = true;
  }
  gate_cv_.notify_all();
  // Waits for a statement that is already running. With two callers in Close at once, the second
  // finds conn_ null here and returns OK.
  std::lock_guard conn(conn_mu_);
  if (conn_ == nullptr) return absl::OkStatus();
  // Finalizing first leaves no statement holding the connection open when the checkpoint and the
  // close run.
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  absl::Status st;
  if (sqlite3_wal_checkpoint_v2(conn_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) !=
          SQLITE_OK &&
      sqlite3_errcode(conn_) != SQLITE_OK) {
    st = Wrap(LastError(), "erro ao gravar o diário (WAL) no banco");
  }
  // The close error is reported only if the checkpoint gave none, so the first failure is the one
  // returned.
  if (sqlite3_close_v2(conn_) != SQLITE_OK && st.ok()) st = LastError();
  // From here on Prepare and ScriptLocked answer kClosedMessage, also for transactions that are
  // still referenced.
  conn_ = nullptr;
  return st;
}

// Reads the latest error on the connection, so it must run under conn_mu_ and before another
// SQLite call replaces the message.
absl::Status Sqlite::LastError() const { return Error(sqlite3_errmsg(conn_)); }

// Returns a statement owned by cache_, keyed by the exact SQL text; callers reset it and must not
// finalize it. Values belong in args and not in the text, or each one would compile and cache its
// own statement.
absl::StatusOr<sqlite3_stmt*> Sqlite::Prepare(std::string_view sql) {
  if (conn_ == nullptr) return Error(kClosedMessage);
  std::string key(sql);
  auto it = cache_.find(key);
  if (it != cache_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v3(conn_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt, &tail) != SQLITE_OK) {
    return LastError();
  }
  // Text that is blank or just a comment compiles without error into no statement.
  if (stmt == nullptr) return Error("comando SQL vazio");
  // A full cache is emptied whole, not entry by entry. This relies on no cached statement being
  // mid-step, which holds because conn_mu_ stays locked for the entire run of a statement.
  if (cache_.size() >= options_.statement_cache) {
    for (auto& [s, old] : cache_) sqlite3_finalize(old);
    cache_.clear();
  }
  cache_.emplace(std::move(key), stmt);
  return stmt;
}

absl::Status Sqlite::Bind(sqlite3_stmt* stmt, const std::vector<Value>& args) {
  int want = sqlite3_bind_parameter_count(stmt);
  // SQLite would treat a missing value as NULL without complaint, so the count must match exactly.
  if (want != static_cast<int>(args.size())) {
    return Errorf("o comando SQL espera %d valores, recebeu %d", want, args.size());
  }
  for (int i = 0; i < want; ++i) {
    const Value& v = args[static_cast<size_t>(i)];
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(v)) {
      rc = sqlite3_bind_null(stmt, i + 1);
    } else if (const auto* n = std::get_if<int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt, i + 1, *n);
    } else if (const auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(stmt, i + 1, *d);
    } else {
      const auto& s = std::get<std::string>(v);
      // SQLITE_STATIC means SQLite keeps the pointer and makes no copy: args must live until
      // StmtReset clears the bindings. Parameters count from 1, hence i + 1.
      rc = sqlite3_bind_text64(stmt, i + 1, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return LastError();
  }
  return absl::OkStatus();
}

namespace {
// Resets a cached statement on every way out.
struct StmtReset {
  sqlite3_stmt* stmt;
  ~StmtReset() {
    // The reset ends the statement's hold on the database so it can be used again; clearing the
    // bindings then drops pointers into the caller's args.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};
}  // namespace

absl::StatusOr<ExecResult> Sqlite::ExecLocked(std::string_view sql,
                                              const std::vector<Value>& args) {
  auto stmt = Prepare(sql);
  if (!stmt.ok()) return stmt.status();
  // Declared before Bind so that a bind failing halfway is cleared as well.
  StmtReset reset{*stmt};
  if (auto st = Bind(*stmt, args); !st.ok()) return st;
  int rc;
  // Rows are stepped through and ignored, so a statement that returns some still runs to its end.
  while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) {
  }
  // The message is copied into the status before StmtReset runs, as locals are destroyed after the
  // return value is built.
  if (rc != SQLITE_DONE) return LastError();
  // Both figures belong to the connection, not to this statement: after a BEGIN they still
  // describe the last change. Reading them under conn_mu_ keeps other threads' writes out.
  return ExecResult{sqlite3_changes64(conn_), sqlite3_last_insert_rowid(conn_)};
}

// Calls fn for each row with conn_mu_ held. That mutex is not recursive, so fn must not use this
// database or its transactions. A status other than OK from fn stops the query and is returned
// unchanged. When callbacks_ns is given, the time spent in fn is added to it.
absl::Status Sqlite::QueryLocked(std::string_view sql, const std::vector<Value>& args,
                                 const RowFn& fn, int64_t* callbacks_ns) {
  auto stmt = Prepare(sql);
  if (!stmt.ok()) return stmt.status();
  StmtReset reset{*stmt};
  if (auto st = Bind(*stmt, args); !st.ok()) return st;
  Row row(*stmt);
  int rc;
  while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) {
    if (callbacks_ns == nullptr) {
      if (auto st = fn(row); !st.ok()) return st;
      continue;
    }
    const int64_t antes = AgoraNs();
    absl::Status st = fn(row);
    *callbacks_ns += AgoraNs() - antes;
    if (!st.ok()) return st;
  }
  if (rc != SQLITE_DONE) return LastError();
  return absl::OkStatus();
}

absl::Status Sqlite::ScriptLocked(std::string_view sql) {
  if (conn_ == nullptr) return Error(kClosedMessage);
  // sqlite3_exec needs a terminated string, which a string_view does not promise. The script
  // bypasses the statement cache, and if a statement fails, those before it have already run.
  std::string text(sql);
  char* err = nullptr;
  if (sqlite3_exec(conn_, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(conn_);
    sqlite3_free(err);
    return Error(msg);
  }
  return absl::OkStatus();
}

// Waits, with gate held by the caller, until the gate may be passed; false means the database was
// closed. It does not set tx_open_: the caller does what its kind of work needs before letting go
// of the gate.
bool Sqlite::WaitTurn(std::unique_lock<std::mutex>& gate, bool* waited) {
  *waited = false;
  if (closed_) return false;
  const int64_t paciencia = int64_t{options_.line_patience_ms} * 1'000'000;
  // Whether `turn` (none: a newcomer) may take the free gate now.
  auto pode = [&](std::optional<uint64_t> turn) {
    if (tx_open_) return false;
    if (line_.empty()) return true;
    const auto& [primeiro, desde] = *line_.begin();
    // The first in line may go whenever the gate is free. Others may overtake it until it has
    // waited line_patience_ms; with 50 ms, a newcomer at 40 ms passes and one at 60 ms joins the
    // line. This avoids a thread switch in short bursts yet bounds the overtaking.
    return turn == primeiro || AgoraNs() - desde < paciencia;
  };
  if (pode(std::nullopt)) return true;
  *waited = true;
  const uint64_t turn = next_turn_++;
  // Turn numbers only grow, so the lowest one left in the line is the one that has waited longest.
  line_.emplace(turn, AgoraNs());
  // Sleeps without a timeout, so whoever frees the gate or leaves the line must notify. The turn
  // is erased even on close, or it would block those behind it.
  gate_cv_.wait(gate, [&] { return closed_ || pode(turn); });
  line_.erase(turn);
  return !closed_;
}

absl::StatusOr<std::unique_lock<std::mutex>> Sqlite::AcquireOutside() {
  std::unique_lock gate(gate_mu_);
  // This thread's own open transaction keeps the gate shut, so waiting here would last forever; an
  // error is returned instead.
  if (tx_open_ && tx_thread_ == std::this_thread::get_id()) return Error(kSelfWaitMessage);
  bool waited = false;
  if (!WaitTurn(gate, &waited)) return Error(kClosedMessage);
  // conn_mu_ is taken while the gate is still held, so no transaction can begin between the two.
  std::unique_lock conn(conn_mu_);
  const bool em_fila = !line_.empty();
  gate.unlock();
  // The next in line may pass the gate now; it waits for conn_mu_.
  if (em_fila) gate_cv_.notify_all();
  return conn;
}

void Sqlite::CountEnd(int64_t end_began_ns, bool commit, bool committed) {
  constexpr auto r = std::memory_order_relaxed;
  const int64_t fim = AgoraNs();
  counters_.sql_ns.fetch_add(fim - end_began_ns, r);
  if (commit) counters_.commit_ns.fetch_add(fim - end_began_ns, r);
  counters_.held_ns.fetch_add(fim - held_since_ns_, r);
  // The CPU clock belongs to a thread, so the difference means something only when the transaction
  // ends on the thread that began it. A cancel may end it on another, and then no CPU time is
  // added.
  if (held_since_cpu_ns_ >= 0 && held_by_ == std::this_thread::get_id()) {
    if (int64_t cpu = CpuDaThreadNs(); cpu >= 0)
      counters_.held_cpu_ns.fetch_add(cpu - held_since_cpu_ns_, r);
  }
  counters_.transactions.fetch_add(1, r);
  if (committed) counters_.commits.fetch_add(1, r);
}

void Sqlite::ReleaseGate() {
  {
    std::lock_guard gate(gate_mu_);
    tx_open_ = false;
    tx_thread_ = std::thread::id();
    released_at_ns_ = AgoraNs();
  }
  // Wakes all waiters, because a single one chosen by the system might not be the one whose turn
  // it is.
  gate_cv_.notify_all();
}

absl::StatusOr<ExecResult> Sqlite::Exec(std::string_view sql, const std::vector<Value>& args) {
  auto lock = AcquireOutside();
  if (!lock.ok()) return lock.status();
  counters_.outside_statements.fetch_add(1, std::memory_order_relaxed);
  // Starts after the lock is held, so time spent waiting at the gate is not in outside_ns.
  Cronometro tempo{counters_.outside_ns};
  return ExecLocked(sql, args);
}

absl::Status Sqlite::Query(std::string_view sql, const std::vector<Value>& args, const RowFn& fn) {
  auto lock = AcquireOutside();
  if (!lock.ok()) return lock.status();
  counters_.outside_statements.fetch_add(1, std::memory_order_relaxed);
  // Time spent in fn counts here, whereas SqliteTx::Query subtracts it.
  Cronometro tempo{counters_.outside_ns};
  return QueryLocked(sql, args, fn);
}

absl::Status Sqlite::ExecScript(std::string_view sql) {
  auto lock = AcquireOutside();
  if (!lock.ok()) return lock.status();
  counters_.outside_statements.fetch_add(1, std::memory_order_relaxed);
  Cronometro tempo{counters_.outside_ns};
  return ScriptLocked(sql);
}

uint64_t Sqlite::WaitingAtGate() {
  std::lock_guard gate(gate_mu_);
  return line_.size();
}

WriterStats Sqlite::stats() const {
  // The counters are loaded one by one, so while others work the figures may come from slightly
  // different moments.
  constexpr auto r = std::memory_order_relaxed;
  WriterStats out;
  out.transactions = counters_.transactions.load(r);
  out.commits = counters_.commits.load(r);
  out.held_ns = counters_.held_ns.load(r);
  out.held_cpu_ns = counters_.held_cpu_ns.load(r);
  out.sql_ns = counters_.sql_ns.load(r);
  out.commit_ns = counters_.commit_ns.load(r);
  out.wait_ns = counters_.wait_ns.load(r);
  out.handoffs = counters_.handoffs.load(r);
  out.handoff_ns = counters_.handoff_ns.load(r);
  out.outside_statements = counters_.outside_statements.load(r);
  out.outside_ns = counters_.outside_ns.load(r);
  return out;
}

// Shuts the gate first and takes the connection second, so an outside statement that already
// passed may finish before BEGIN runs. The wait counted covers both.
absl::StatusOr<std::shared_ptr<SqliteTx>> Sqlite::Begin() {
  const int64_t chegou = AgoraNs();
  bool esperou = false;
  int64_t livre_desde = 0;
  {
    std::unique_lock gate(gate_mu_);
    if (tx_open_ && tx_thread_ == std::this_thread::get_id()) return Error(kSelfWaitMessage);
    if (!WaitTurn(gate, &esperou)) return Error(kClosedMessage);
    tx_open_ = true;
    tx_thread_ = std::this_thread::get_id();
    livre_desde = released_at_ns_;
  }
  absl::Status st;
  {
    std::lock_guard conn(conn_mu_);
    held_since_ns_ = AgoraNs();
    held_since_cpu_ns_ = CpuDaThreadNs();
    held_by_ = std::this_thread::get_id();
    counters_.wait_ns.fetch_add(held_since_ns_ - chegou, std::memory_order_relaxed);
    if (esperou) {
      counters_.handoffs.fetch_add(1, std::memory_order_relaxed);
      // Time from the last release of the gate to this start, counted only for a transaction that
      // had to queue.
      counters_.handoff_ns.fetch_add(held_since_ns_ - livre_desde, std::memory_order_relaxed);
    }
    Cronometro tempo{counters_.sql_ns};
    st = ExecLocked("BEGIN", {}).status();
  }
  if (!st.ok()) {
    // Runs after conn_mu_ is released. Without it a failed BEGIN would leave the gate shut for
    // everyone.
    ReleaseGate();
    return st;
  }
  // The transaction holds a shared pointer to the database, so the database outlives it. The null
  // root and parent mark it as the outermost one.
  return std::shared_ptr<SqliteTx>(new SqliteTx(shared_from_this(), nullptr, nullptr, ""));
}

// ---- SqliteTx ---------------------------------------------------------------

SqliteTx::~SqliteTx() {
  // A transaction dropped without an end must not hold the connection forever.
  bool open;
  {
    std::lock_guard conn(db_->conn_mu_);
    // The flag is copied and the lock dropped first, because Finish takes the same mutex.
    open = !done_;
  }
  if (open) {
    auto st = Finish(false);
    // A failed rollback of a savepoint goes unlogged: its outer transaction may have ended first,
    // which already settled it.
    if (!st.ok() && root_ == nullptr) {
      log::Error("Erro ao fazer rollback da transação abandonada", {log::Err(st)});
    }
  }
  DropCancelHook();
}

// A savepoint also counts as ended once its parent or root has, since SQLite removes nested
// savepoints along with the outer one. Call with conn_mu_ held.
absl::Status SqliteTx::CheckOpenLocked() const {
  if (done_ || (root_ && root_->done_) || (parent_ && parent_->done_)) return Error(kTxDoneMessage);
  return absl::OkStatus();
}

absl::StatusOr<ExecResult> SqliteTx::Exec(std::string_view sql, const std::vector<Value>& args) {
  // The gate is not consulted: this transaction already owns it, and tx_open_ keeps others out
  // between its statements.
  std::lock_guard conn(db_->conn_mu_);
  if (auto st = CheckOpenLocked(); !st.ok()) return st;
  Cronometro tempo{db_->counters_.sql_ns};
  return db_->ExecLocked(sql, args);
}

absl::Status SqliteTx::Query(std::string_view sql, const std::vector<Value>& args,
                             const RowFn& fn) {
  std::lock_guard conn(db_->conn_mu_);
  if (auto st = CheckOpenLocked(); !st.ok()) return st;
  const int64_t antes = AgoraNs();
  int64_t nas_linhas = 0;
  absl::Status st = db_->QueryLocked(sql, args, fn, &nas_linhas);
  // With 10 ms in total and 7 ms inside fn, sql_ns grows by 3 ms.
  db_->counters_.sql_ns.fetch_add(AgoraNs() - antes - nas_linhas, std::memory_order_relaxed);
  return st;
}

absl::Status SqliteTx::ExecScript(std::string_view sql) {
  std::lock_guard conn(db_->conn_mu_);
  if (auto st = CheckOpenLocked(); !st.ok()) return st;
  Cronometro tempo{db_->counters_.sql_ns};
  return db_->ScriptLocked(sql);
}

bool SqliteTx::done() const {
  std::lock_guard conn(db_->conn_mu_);
  return done_ || (root_ && root_->done_);
}

absl::StatusOr<std::shared_ptr<SqliteTx>> SqliteTx::Savepoint() {
  std::lock_guard conn(db_->conn_mu_);
  if (auto st = CheckOpenLocked(); !st.ok()) return st;
  // The number comes from the database object, so no two savepoints on the connection share a name
  // and RELEASE cannot hit the wrong one.
  std::string name = absl::StrCat("dv_sp_", ++db_->savepoint_seq_);
  Cronometro tempo{db_->counters_.sql_ns};
  if (auto st = db_->ExecLocked(absl::StrCat("SAVEPOINT ", name), {}); !st.ok()) return st.status();
  // The savepoint keeps its root and parent alive, so neither can be destroyed, and thereby rolled
  // back, while it is still referenced.
  auto root = root_ ? root_ : shared_from_this();
  return std::shared_ptr<SqliteTx>(
      new SqliteTx(db_, std::move(root), shared_from_this(), std::move(name)));
}

absl::Status SqliteTx::Commit() { return Finish(true); }
absl::Status SqliteTx::Rollback() { return Finish(false); }

absl::Status SqliteTx::Finish(bool commit) {
  absl::Status st;
  bool release_gate = false;
  std::vector<std::function<void()>> run_now;
  {
    std::lock_guard conn(db_->conn_mu_);
    if (auto open = CheckOpenLocked(); !open.ok()) return open;
    // Set under the lock and before the SQL runs, so of a commit, a rollback and a cancel arriving
    // together one proceeds and the rest get kTxDoneMessage. It stays set even if the SQL fails.
    done_ = true;
    const int64_t inicio = AgoraNs();
    if (root_ != nullptr) {
      if (commit) {
        st = db_->ExecLocked(absl::StrCat("RELEASE SAVEPOINT ", savepoint_), {}).status();
      } else {
        // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack; the RELEASE
        // after it takes it off.
        st = db_->ExecLocked(absl::StrCat("ROLLBACK TO SAVEPOINT ", savepoint_), {}).status();
        if (st.ok())
          st = db_->ExecLocked(absl::StrCat("RELEASE SAVEPOINT ", savepoint_), {}).status();
      }
      // What a released savepoint did now belongs to the transaction around
      // it, and so do its callbacks.
      committed_ = commit && st.ok();
      if (committed_) {
        for (auto& fn : on_commit_) parent_->on_commit_.push_back(std::move(fn));
      }
      on_commit_.clear();
    } else {
      release_gate = true;
      st = db_->ExecLocked(commit ? "COMMIT" : "ROLLBACK", {}).status();
      // A failed COMMIT may leave the transaction open: end it so the
      // connection is free again.
      if (!st.ok() && !sqlite3_get_autocommit(db_->conn_)) {
        (void)db_->ExecLocked("ROLLBACK", {});
      }
      committed_ = commit && st.ok();
      // Moved out here and run further down, once the locks are free. After a rollback or a failed
      // commit the callbacks are discarded.
      if (committed_) run_now.swap(on_commit_);
      on_commit_.clear();
      // Must come before the gate opens, because the next Begin overwrites the held_since values
      // it reads.
      db_->CountEnd(inicio, commit, committed_);
    }
    if (root_ != nullptr) {
      db_->counters_.sql_ns.fetch_add(AgoraNs() - inicio, std::memory_order_relaxed);
    }
  }
  if (release_gate) {
    DropCancelHook();
    db_->ReleaseGate();
  }
  // With conn_mu_ and the gate released, a callback may use the database again and even begin a
  // new transaction.
  for (auto& fn : run_now) fn();
  return st;
}

void SqliteTx::OnCommit(std::function<void()> fn) {
  SqliteTx* at = this;
  {
    std::lock_guard conn(db_->conn_mu_);
    // Climb past savepoints that were already released into their parents.
    while (at->done_ && at->committed_ && at->parent_ != nullptr) at = at->parent_.get();
    if (!at->done_) {
      at->on_commit_.push_back(std::move(fn));
      return;
    }
    if (!at->committed_) return;  // rolled back: the change never happened
  }
  fn();  // the outer transaction already committed
}

void SqliteTx::RollbackOnCancel(const std::shared_ptr<CancelToken>& token) {
  if (!token) return;
  // A weak pointer, so the token does not keep an abandoned transaction alive and stop its
  // destructor from rolling back. If the transaction has already ended, Rollback just returns an
  // error, which is ignored.
  std::weak_ptr<SqliteTx> weak = shared_from_this();
  uint64_t id = token->OnCancel([weak] {
    if (auto tx = weak.lock()) (void)tx->Rollback();
  });
  std::lock_guard lock(hook_mu_);
  token_ = token;
  hook_id_ = id;
}

void SqliteTx::DropCancelHook() {
  std::shared_ptr<CancelToken> token;
  uint64_t id;
  {
    std::lock_guard lock(hook_mu_);
    // The hook is taken and cleared under hook_mu_ but removed outside it, so that lock is not
    // held while calling into the token. A second call finds id 0 and does nothing.
    token = token_.lock();
    id = hook_id_;
    hook_id_ = 0;
    token_.reset();
  }
  if (token && id != 0) token->RemoveCallback(id);
}

// ---- context ------------------------------------------------------------------

namespace {
struct TxSlot {
  std::shared_ptr<SqliteTx> tx;
};
}  // namespace

std::shared_ptr<SqliteTx> TransactionFromContext(const Context& ctx) {
  const auto* slot = ctx.Value<TxSlot>(kTransactionKey);
  return slot ? slot->tx : nullptr;
}

Context ContextWithTransaction(const Context& ctx, std::shared_ptr<SqliteTx> tx) {
  return ctx.WithValue(std::string(kTransactionKey), TxSlot{std::move(tx)});
}

Context WithoutTransaction(const Context& ctx) {
  if (!ctx.Value<TxSlot>(kTransactionKey)) return ctx;
  return ctx.WithoutValue(std::string(kTransactionKey));
}

SqlExecutor& ExecutorFor(const Context& ctx, Sqlite& db) {
  const auto* slot = ctx.Value<TxSlot>(kTransactionKey);
  // Compares addresses: a transaction on another database in the same context is passed over, and
  // the statement then runs outside it. The reference returned is valid while the context's
  // transaction lives.
  if (slot && slot->tx && slot->tx->database() == &db) return *slot->tx;
  return db;
}

absl::StatusOr<std::pair<Context, std::shared_ptr<SqliteTx>>> BeginInContext(const Context& ctx,
                                                                             Sqlite& db) {
  auto outer = TransactionFromContext(ctx);
  std::shared_ptr<SqliteTx> tx;
  if (outer && outer->database() == &db) {
    // Joining: the outer transaction holds the connection, so a new BEGIN
    // would wait for it forever.
    auto sp = outer->Savepoint();
    if (!sp.ok()) return sp.status();
    tx = *std::move(sp);
  } else {
    auto begun = db.Begin();
    if (!begun.ok()) return begun.status();
    tx = *std::move(begun);
    // Only an outermost transaction gets the cancel hook; rolling it back takes its savepoints
    // with it.
    tx->RollbackOnCancel(ctx.cancel_token());
  }
  return std::make_pair(ContextWithTransaction(ctx, tx), tx);
}

// fn must use the context it receives. With the original one, a statement on the same thread would
// miss the new transaction and get the self-wait error or, when nested, run outside the savepoint.
absl::Status RunInTransaction(const Context& ctx, Sqlite& db,
                              const std::function<absl::Status(const Context&)>& fn) {
  auto begun = BeginInContext(ctx, db);
  if (!begun.ok()) return begun.status();
  auto& [inner, tx] = *begun;
  absl::Status st = fn(inner);
  if (!st.ok()) {
    if (auto rb = tx->Rollback(); !rb.ok()) {
      log::Error(absl::StrCat("Erro ao fazer rollback da transação: ", rb.message()));
    }
    // The error from fn is what the caller gets; a failed rollback is just logged.
    return st;
  }
  // If a cancel rolled the transaction back while fn ran, Commit returns kTxDoneMessage, so
  // success is not reported for lost work.
  return tx->Commit();
}

}  // namespace dv::db
