/*
 * Keeps the outgoing queue in SQLite: rows enter sync_queue as pending, GetPending reads them
 * oldest first, and UpdateStatus or Reject records how a send ended. Initialize must run before
 * the other calls, because it creates the tables they use and returns interrupted sends to
 * pending. Statements run on the executor that db::ExecutorFor picks for the context, and changes
 * that need several steps run inside db::RunInTransaction. Timestamps have one-second resolution,
 * so age is decided by created_at first and rowid second. An old row that a newer synced row of
 * the same record covers is closed as synced, which takes it out of the send path.
 */
#include "apps/sync/device/queue.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/strings.h"
#include "str/ids.h"

namespace dv::sync {
namespace {

// The text primary key leaves SQLite's implicit rowid in place, and the ordering queries depend on
// it to separate rows of the same second. Making this table WITHOUT ROWID would break them.
constexpr char kCreateQueue[] = R"(CREATE TABLE IF NOT EXISTS sync_queue (
  id TEXT PRIMARY KEY,
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  operation TEXT NOT NULL,
  payload TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending',
  retry_count INTEGER DEFAULT 0,
  error_message TEXT,
  created_at DATETIME DEFAULT (datetime('now')),
  updated_at DATETIME DEFAULT (datetime('now')),
  synced_at DATETIME
);
CREATE INDEX IF NOT EXISTS idx_sync_queue_status ON sync_queue(status);
CREATE INDEX IF NOT EXISTS idx_sync_queue_entity ON sync_queue(entity_type, entity_id);
)";

// One counter for each entity_type. The prefix column keeps the value of the call that created the
// row, since the upsert in NextSequence does not change it.
constexpr char kCreateSequence[] = R"(CREATE TABLE IF NOT EXISTS device_sequence (
  entity_type TEXT PRIMARY KEY,
  current_value INTEGER DEFAULT 0,
  prefix TEXT NOT NULL,
  updated_at DATETIME DEFAULT (datetime('now'))
);)";

constexpr char kCreateState[] = R"(CREATE TABLE IF NOT EXISTS sync_state (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at DATETIME DEFAULT (datetime('now'))
);)";

// The order is a contract with Select, which reads these columns by position, from id at 0 to
// synced_at at 10. A column added or moved here must be matched there.
constexpr char kColumns[] =
    "id, entity_type, entity_id, operation, payload, status, retry_count, error_message, "
    "created_at, "
    "updated_at, synced_at";

// Row `o` of sync_queue is older than row `n` of the same record: queued
// earlier, or in the same second and inserted before it.
constexpr char kOlderSameRecord[] =
    "n.entity_type = o.entity_type AND n.entity_id = o.entity_id AND (n.created_at > "
    "o.created_at OR (n.created_at = o.created_at AND n.rowid > o.rowid))";

// SQLite's datetime('now') text: "YYYY-MM-DD HH:MM:SS", UTC.
absl::Time ParseDbTime(std::string_view text) {
  absl::Time t;
  std::string err;
  // Tried first because it is the layout datetime('now') writes, which carries no zone and so has
  // to be read explicitly as UTC.
  if (absl::ParseTime("%Y-%m-%d %H:%M:%S", std::string(text), absl::UTCTimeZone(), &t, &err))
    return t;
  if (absl::ParseTime(absl::RFC3339_full, std::string(text), &t, &err)) return t;
  // Text in neither layout becomes the epoch instead of an error, so one odd timestamp does not
  // fail the whole read.
  return absl::UnixEpoch();
}

}  // namespace

std::string NewUuidV4() { return str::UuidV4(); }

absl::Status Queue::Initialize(const Context& ctx) {
  db::SqlExecutor& ex = db::ExecutorFor(ctx, *db_);
  // The tables come first because the steps below update sync_queue and read and write sync_state.
  if (auto st = ex.ExecScript(kCreateQueue); !st.ok())
    return Wrap(st, "erro ao criar tabela sync_queue");
  if (auto st = ex.ExecScript(kCreateSequence); !st.ok())
    return Wrap(st, "erro ao criar tabela device_sequence");
  if (auto st = ex.ExecScript(kCreateState); !st.ok())
    return Wrap(st, "erro ao criar tabela sync_state");
  // GetPending does not select syncing rows, so one left behind by an ended process would
  // otherwise stay unsent. The retry count is left alone: an interrupted send is not counted as a
  // failed one.
  auto r = ex.Exec(
      "UPDATE sync_queue SET status = 'pending', updated_at = datetime('now') WHERE status = "
      "'syncing'");
  if (!r.ok()) return Wrap(r.status(), "erro ao devolver à fila os envios interrompidos");
  if (auto st = RequeueRejectedBySendFailure(ctx); !st.ok())
    return Wrap(st, "erro ao devolver à fila os itens recusados por falha de envio");
  return absl::OkStatus();
}

// Earlier versions rejected a row on its third failed send, although the
// cloud had never refused it (often it had even taken it): such rows go back
// to pending, once per file, and those a newer synced row already covers are
// closed instead of sent.
absl::Status Queue::RequeueRejectedBySendFailure(const Context& ctx) {
  int64_t requeued = 0, superseded = 0;
  bool done = false;
  // The requeued rows and the flag commit together. If a step fails, neither is kept and the next
  // Initialize tries again; once the flag is stored, the work is not repeated.
  absl::Status st = db::RunInTransaction(ctx, *db_, [&](const Context& tx) -> absl::Status {
    // A key that was not written reads as empty text, which differs from "1" and lets the work go
    // ahead.
    auto flag = GetState(tx, kKeyRejectedBySendFailureRequeued);
    if (!flag.ok()) return flag.status();
    if (*flag == "1") {
      done = true;
      return absl::OkStatus();
    }
    auto r = db::ExecutorFor(tx, *db_).Exec(
        "UPDATE sync_queue SET status = 'pending', retry_count = 0, error_message = '', "
        "updated_at = datetime('now') WHERE status = 'rejected' AND instr(error_message, ?) = 1",
        {std::string(kMsgRejectedBySendFailure)});
    if (!r.ok()) return r.status();
    requeued = r->rows_affected;
    // This runs over the whole queue, not just the rows requeued above. Those rows are already in
    // the first count, so three requeued rows with one covered by a newer synced row are logged as
    // 3 and 1.
    auto closed = CloseSuperseded(tx);
    if (!closed.ok()) return closed.status();
    superseded = *closed;
    // Set even when no row matched, so a fresh file is also marked as done.
    return SetState(tx, kKeyRejectedBySendFailureRequeued, "1");
  });
  if (!st.ok() || done) return st;
  if (requeued > 0) {
    log::Info(absl::StrFormat(
                  "Fila de sincronização: %d itens recusados por falha de envio voltaram à fila",
                  requeued),
              {{"itens", requeued}, {"substituidos", superseded}});
  }
  return absl::OkStatus();
}

// Each call adds a row with a new id and does not merge with rows already queued for the record.
// Two edits of one record give two rows, whose order decides which is newer.
absl::Status Queue::Enqueue(const Context& ctx, std::string_view entity_type,
                            std::string_view entity_id, std::string_view operation,
                            std::string_view payload) {
  return db::ExecutorFor(ctx, *db_)
      .Exec(
          "INSERT INTO sync_queue (id, entity_type, entity_id, operation, payload, status) "
          "VALUES (?, ?, ?, ?, ?, 'pending')",
          {NewUuidV4(), std::string(entity_type), std::string(entity_id), std::string(operation),
           std::string(payload)})
      .status();
}

// The where_order text is pasted into the SQL as it stands, so it must be fixed text written in
// this class; values that vary go through args and its placeholders.
absl::StatusOr<std::vector<SyncQueueItem>> Queue::Select(const Context& ctx,
                                                         std::string_view where_order,
                                                         const std::vector<db::Value>& args) {
  std::vector<SyncQueueItem> out;
  auto st = db::ExecutorFor(ctx, *db_).Query(
      absl::StrCat("SELECT ", kColumns, " FROM sync_queue ", ToAbsl(where_order)), args,
      [&](const db::Row& row) {
        SyncQueueItem it;
        it.Id = row.Text(0);
        it.EntityType = row.Text(1);
        it.EntityId = row.Text(2);
        it.Operation = row.Text(3);
        it.Payload = row.Text(4);
        it.Status = row.Text(5);
        it.RetryCount = row.Int(6);
        // Null and empty text stay distinct: no value means no message was stored, while a
        // requeued row holds an empty one.
        if (!row.IsNull(7)) it.ErrorMessage = std::string(row.Text(7));
        it.CreatedAt = ParseDbTime(row.Text(8));
        it.UpdatedAt = ParseDbTime(row.Text(9));
        if (!row.IsNull(10)) it.SyncedAt = ParseDbTime(row.Text(10));
        out.push_back(std::move(it));
        return absl::OkStatus();
      });
  if (!st.ok()) return st;
  return out;
}

// Only reads: the rows keep their status, so a second call returns them again until UpdateStatus
// or Reject moves them on.
absl::StatusOr<std::vector<SyncQueueItem>> Queue::GetPending(const Context& ctx, int limit,
                                                             int max_retries) {
  if (max_retries <= 0) {
    return Select(ctx, "WHERE status IN ('pending', 'error') ORDER BY created_at, rowid LIMIT ?",
                  {int64_t{limit}});
  }
  // With max_retries 3, an error row with retry_count 2 is returned and one with 3 is not. A
  // pending row is returned whatever its count.
  return Select(ctx,
                "WHERE status = 'pending' OR (status = 'error' AND retry_count < ?) "
                "ORDER BY created_at, rowid LIMIT ?",
                {int64_t{max_retries}, int64_t{limit}});
}

// A rejected row does not count as unsent, because it waits for a decision and not for a send.
absl::StatusOr<bool> Queue::HasUnsent(const Context& ctx, std::string_view entity_type,
                                      std::string_view entity_id) {
  bool found = false;
  auto st = db::ExecutorFor(ctx, *db_).Query(
      "SELECT 1 FROM sync_queue WHERE entity_type = ? AND entity_id = ? AND status IN "
      "('pending', 'syncing', 'error') LIMIT 1",
      {std::string(entity_type), std::string(entity_id)}, [&](const db::Row&) {
        found = true;
        return absl::OkStatus();
      });
  if (!st.ok()) return st;
  return found;
}

absl::StatusOr<std::vector<SyncQueueItem>> Queue::All(const Context& ctx) {
  return Select(ctx, "ORDER BY created_at, rowid", {});
}

// The message is stored only for the error status; the other branches ignore it. An id that
// matches no row changes nothing and still returns OK.
absl::Status Queue::UpdateStatus(const Context& ctx, std::string_view id, std::string_view status,
                                 std::string_view message) {
  db::SqlExecutor& ex = db::ExecutorFor(ctx, *db_);
  if (status == kStatusSynced) {
    return ex
        .Exec(
            "UPDATE sync_queue SET status = ?, synced_at = datetime('now'), updated_at = "
            "datetime('now') "
            "WHERE id = ?",
            {std::string(status), std::string(id)})
        .status();
  }
  // The count is raised inside the statement, so no earlier read is needed. It is the number
  // GetPending compares with max_retries.
  if (status == kStatusError) {
    return ex
        .Exec(
            "UPDATE sync_queue SET status = ?, error_message = ?, retry_count = retry_count + 1, "
            "updated_at = datetime('now') WHERE id = ?",
            {std::string(status), std::string(message), std::string(id)})
        .status();
  }
  return ex
      .Exec("UPDATE sync_queue SET status = ?, updated_at = datetime('now') WHERE id = ?",
            {std::string(status), std::string(id)})
      .status();
}

// Leaves retry_count as it was. GetPending skips the row from here on, until Retry or Resend puts
// it back or CloseSuperseded closes it.
absl::Status Queue::Reject(const Context& ctx, std::string_view id, std::string_view message) {
  return db::ExecutorFor(ctx, *db_)
      .Exec(
          "UPDATE sync_queue SET status = 'rejected', error_message = ?, updated_at = "
          "datetime('now') "
          "WHERE id = ?",
          {std::string(message), std::string(id)})
      .status();
}

absl::StatusOr<std::vector<SyncQueueItem>> Queue::ListRejected(const Context& ctx) {
  return Select(ctx, "WHERE status = 'rejected' ORDER BY created_at DESC, rowid DESC", {});
}

namespace {
absl::StatusOr<int64_t> CountOf(db::SqlExecutor& ex, std::string_view sql) {
  int64_t n = 0;
  auto st = ex.Query(sql, {}, [&](const db::Row& row) {
    n = row.Int(0);
    return absl::OkStatus();
  });
  if (!st.ok()) return st;
  return n;
}
}  // namespace

absl::StatusOr<int64_t> Queue::CountRejected(const Context& ctx) {
  return CountOf(db::ExecutorFor(ctx, *db_),
                 "SELECT COUNT(*) FROM sync_queue WHERE status = 'rejected'");
}

// The status test sits in the UPDATE itself, so check and change are one step. Zero affected rows
// covers both an unknown id and a row in another status. Resetting retry_count gives the row its
// full number of attempts again.
absl::Status Queue::Retry(const Context& ctx, std::string_view id) {
  auto r = db::ExecutorFor(ctx, *db_).Exec(
      "UPDATE sync_queue SET status = 'pending', retry_count = 0, error_message = '', "
      "updated_at = datetime('now') WHERE id = ? AND status = 'rejected'",
      {std::string(id)});
  if (!r.ok()) return r.status();
  if (r->rows_affected == 0) return Errorf("item %s não está entre os recusados", std::string(id));
  return absl::OkStatus();
}

// Can be higher than what GetPending returns, since error rows that used up their retries still
// count here.
absl::StatusOr<int64_t> Queue::GetPendingCount(const Context& ctx) {
  return CountOf(db::ExecutorFor(ctx, *db_),
                 "SELECT COUNT(*) FROM sync_queue WHERE status IN ('pending', 'error')");
}

absl::StatusOr<int64_t> Queue::CountSending(const Context& ctx) {
  return CountOf(db::ExecutorFor(ctx, *db_),
                 "SELECT COUNT(*) FROM sync_queue WHERE status = 'syncing'");
}

absl::StatusOr<absl::Time> Queue::OldestPendingAt(const Context& ctx) {
  absl::Time t = absl::UnixEpoch();
  auto st = db::ExecutorFor(ctx, *db_).Query(
      "SELECT MIN(created_at) FROM sync_queue WHERE status IN ('pending', 'error')", {},
      [&](const db::Row& row) {
        // MIN over no rows yields one row holding NULL, so this test is what keeps the epoch as
        // the answer for an empty queue. The fixed-width text sorts in time order.
        if (!row.IsNull(0)) t = ParseDbTime(row.Text(0));
        return absl::OkStatus();
      });
  if (!st.ok()) return st;
  return t;
}

// Rows in syncing are left out because their send is still under way. For one record queued as
// rejected, error, pending, synced, pending, the first three are closed and the last stays, being
// newer than the synced row.
absl::StatusOr<int64_t> Queue::CloseSuperseded(const Context& ctx) {
  auto r = db::ExecutorFor(ctx, *db_).Exec(
      absl::StrCat("UPDATE sync_queue AS o SET status = 'synced', error_message = ?, synced_at = "
                   "datetime('now'), updated_at = datetime('now') WHERE o.status IN ('pending', "
                   "'error', 'rejected') AND EXISTS (SELECT 1 FROM sync_queue n WHERE ",
                   kOlderSameRecord, " AND n.status = 'synced')"),
      {std::string(kMsgSuperseded)});
  if (!r.ok()) return r.status();
  return r->rows_affected;
}

// The lookup, the closing of the old row and the queueing of its replacement share one
// transaction, so a failure halfway cannot leave the record closed with nothing queued for it.
absl::Status Queue::Resend(const Context& ctx, std::string_view id, const CurrentState& current) {
  return db::RunInTransaction(ctx, *db_, [&](const Context& tx) -> absl::Status {
    auto row = Select(tx, "WHERE id = ? AND status = 'rejected'", {std::string(id)});
    if (!row.ok()) return row.status();
    if (row->empty()) return Errorf("item %s não está entre os recusados", std::string(id));
    // Refers into the vector held by row, which must stay alive and unchanged until the end of the
    // lambda.
    const SyncQueueItem& old = row->front();
    // The outer table is n and the rejected row is o, as kOlderSameRecord expects. The descending
    // order with LIMIT 1 picks the newest of the newer rows.
    auto newest = Select(tx,
                         "AS n WHERE EXISTS (SELECT 1 FROM sync_queue o WHERE o.id = ? AND " +
                             std::string(kOlderSameRecord) +
                             ") ORDER BY n.created_at DESC, n.rowid DESC LIMIT 1",
                         {std::string(id)});
    if (!newest.ok()) return newest.status();
    db::SqlExecutor& ex = db::ExecutorFor(tx, *db_);
    auto close_old = [&]() -> absl::Status {
      return ex
          .Exec(
              "UPDATE sync_queue SET status = 'synced', error_message = ?, synced_at = "
              "datetime('now'), updated_at = datetime('now') WHERE id = ?",
              {std::string(kMsgSuperseded), old.Id})
          .status();
    };
    if (newest->empty()) {
      // The newest row left of the record: the record itself may have moved
      // on since (the rows that carried that were pruned).
      std::optional<std::string> state;
      // An empty std::function tests false, so without a callback the state stays unset and the
      // row is retried with its own payload.
      if (current) {
        auto got = current(tx, old);
        if (!got.ok()) return got.status();
        state = std::move(*got);
      }
      if (!state) return Retry(tx, id);
      if (auto st = close_old(); !st.ok()) return st;
      // Queued as an update whatever the rejected row's operation was, with a new id and a retry
      // count of zero.
      return Enqueue(tx, old.EntityType, old.EntityId, "update", *state);
    }
    const SyncQueueItem& last = newest->front();
    // A newer row exists in every case from here on, so the old copy is closed before deciding
    // what to do with the newest.
    if (auto st = close_old(); !st.ok()) return st;
    if (last.Status == kStatusRejected) return Retry(tx, last.Id);
    if (last.Status == kStatusSynced) {
      // The cloud took that state once; the operator asks for it again (a
      // stale copy may have overwritten it since).
      return Enqueue(tx, last.EntityType, last.EntityId, last.Operation, last.Payload);
    }
    return absl::OkStatus();  // the newest state is still on its way
  });
}

// With days 7 the modifier is "-7 days". A synced row whose synced_at is NULL fails the comparison
// and is kept.
absl::StatusOr<int64_t> Queue::CleanSynced(const Context& ctx, int days) {
  auto r = db::ExecutorFor(ctx, *db_).Exec(
      "DELETE FROM sync_queue WHERE status = 'synced' AND synced_at < datetime('now', ?)",
      {absl::StrFormat("-%d days", days)});
  if (!r.ok()) return r.status();
  return r->rows_affected;
}

// The cutoff is written in the same text layout as synced_at, so comparing text compares times.
// Fractions of a second are dropped and the test is strict, so a row synced in the cutoff's own
// second stays. A result below limit means no matching row was left.
absl::StatusOr<int64_t> Queue::RemoveSynced(const Context& ctx, absl::Time before, int limit) {
  // The status index walks synced rows in insertion order, oldest first, so
  // a batch stops early instead of sorting every synced row.
  auto r = db::ExecutorFor(ctx, *db_).Exec(
      "DELETE FROM sync_queue WHERE rowid IN (SELECT rowid FROM sync_queue WHERE status = "
      "'synced' AND synced_at < ? LIMIT ?)",
      {absl::FormatTime("%Y-%m-%d %H:%M:%S", before, absl::UTCTimeZone()), int64_t{limit}});
  if (!r.ok()) return r.status();
  return r->rows_affected;
}

absl::StatusOr<int64_t> Queue::ReleaseFreePages(const Context& ctx, int pages) {
  db::SqlExecutor& ex = db::ExecutorFor(ctx, *db_);
  // SQLite frees the whole free list when the argument is below 1, so the floor of 1 keeps a zero
  // or negative request small.
  if (auto r = ex.Exec(absl::StrFormat("PRAGMA incremental_vacuum(%d)", std::max(pages, 1)));
      !r.ok())
    return r.status();
  return CountOf(ex, "PRAGMA freelist_count");
}

// Computed from the synced rows still in the table; once pruning has removed them all, the answer
// is the epoch again.
absl::StatusOr<absl::Time> Queue::GetLastSyncTime(const Context& ctx) {
  absl::Time t = absl::UnixEpoch();
  bool found = false;
  auto st = db::ExecutorFor(ctx, *db_).Query(
      "SELECT MAX(synced_at) FROM sync_queue WHERE status = 'synced'", {}, [&](const db::Row& row) {
        if (!row.IsNull(0)) {
          t = ParseDbTime(row.Text(0));
          found = true;
        }
        return absl::OkStatus();
      });
  if (!st.ok()) return st;
  return found ? t : absl::UnixEpoch();
}

// A key stored with empty text and a key that does not exist give the same result.
absl::StatusOr<std::string> Queue::GetState(const Context& ctx, std::string_view key) {
  std::string value;
  auto st = db::ExecutorFor(ctx, *db_).Query("SELECT value FROM sync_state WHERE key = ?",
                                             {std::string(key)}, [&](const db::Row& row) {
                                               value = std::string(row.Text(0));
                                               return absl::OkStatus();
                                             });
  if (!st.ok()) return st;
  return value;
}

// The upsert keeps one row per key, so a second write replaces the value.
absl::Status Queue::SetState(const Context& ctx, std::string_view key, std::string_view value) {
  return db::ExecutorFor(ctx, *db_)
      .Exec(
          "INSERT INTO sync_state (key, value, updated_at) VALUES (?, ?, datetime('now')) "
          "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
          {std::string(key), std::string(value)})
      .status();
}

absl::StatusOr<std::string> Queue::NextSequence(const Context& ctx, std::string_view entity_type,
                                                std::string_view prefix) {
  int64_t value = 0;
  // Increment and read share one transaction, so no other writer can change the counter between
  // them. When the caller's own transaction rolls back, the increment goes with it and the same
  // number is handed out next time.
  auto proximo = [&](const Context& tx) -> absl::Status {
    db::SqlExecutor& ex = db::ExecutorFor(tx, *db_);
    // The first call for an entity_type inserts 1 and later calls add one. The counter ignores the
    // prefix: after A1-00003, a call with B7 gives B7-00004.
    auto r = ex.Exec(
        "INSERT INTO device_sequence (entity_type, current_value, prefix) VALUES (?, 1, ?) "
        "ON CONFLICT(entity_type) DO UPDATE SET current_value = current_value + 1, updated_at = "
        "datetime('now')",
        {std::string(entity_type), std::string(prefix)});
    if (!r.ok()) return r.status();
    return ex.Query("SELECT current_value FROM device_sequence WHERE entity_type = ?",
                    {std::string(entity_type)}, [&](const db::Row& row) {
                      value = row.Int(0);
                      return absl::OkStatus();
                    });
  };
  // The number is taken for the document written next, whose durable commit
  // syncs it too.
  absl::Status st = db::RunInTransaction(ctx, *db_, proximo, db::CommitSync::kWithNextDurable);
  if (!st.ok()) return st;
  // Five digits is a minimum width, not a cap: 7 becomes 00007, and the number after 99999 is
  // printed as 100000.
  return absl::StrFormat("%s-%05d", std::string(prefix), value);
}

}  // namespace dv::sync
