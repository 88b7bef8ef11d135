// The outgoing queue: every record the terminal makes offline waits in
// sync_queue until the cloud has given its verdict on it. The same file keeps
// the local-number counters (device_sequence) and the sync subsystem's
// cursors and flags (sync_state).
//
// Every operation runs on the transaction the context carries, when it carries
// one: a service that saves a record and queues it in one transaction gets
// both or neither.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/context.h"
#include "db/sqlite.h"

namespace dv::sync {

inline constexpr std::string_view kStatusPending = "pending";
inline constexpr std::string_view kStatusSyncing = "syncing";
inline constexpr std::string_view kStatusSynced = "synced";
inline constexpr std::string_view kStatusError = "error";
inline constexpr std::string_view kStatusRejected = "rejected";

// The message of a row closed because a newer row of the same record reached
// the cloud (or will): its older copy is never sent.
inline constexpr std::string_view kMsgSuperseded =
    "substituído por uma versão mais nova do mesmo registro";
// The start of the message earlier versions wrote on a row they rejected
// after failed sends (no verdict of the cloud's own).
inline constexpr std::string_view kMsgRejectedBySendFailure = "sem resposta da nuvem após ";
// sync_state key: those rows were put back in the queue once.
inline constexpr std::string_view kKeyRejectedBySendFailureRequeued =
    "fila_recusas_por_falha_revistas";

// One row of sync_queue.
struct SyncQueueItem {
  std::string Id;
  std::string EntityType;
  std::string EntityId;
  std::string Operation;
  std::string Payload;
  std::string Status;
  int64_t RetryCount = 0;
  std::optional<std::string> ErrorMessage;
  absl::Time CreatedAt = absl::UnixEpoch();
  absl::Time UpdatedAt = absl::UnixEpoch();
  std::optional<absl::Time> SyncedAt;
};

// A random UUID, version 4 (36 characters with hyphens).
std::string NewUuidV4();

class Queue {
 public:
  explicit Queue(std::shared_ptr<db::Sqlite> db) : db_(std::move(db)) {}

  // Creates the three tables when missing and puts rows left in syncing by a
  // run that ended mid-send back to pending. Once per file, rows that an
  // earlier version rejected after failed sends go back to pending too (the
  // cloud never refused them).
  absl::Status Initialize(const Context& ctx);

  absl::Status Enqueue(const Context& ctx, std::string_view entity_type, std::string_view entity_id,
                       std::string_view operation, std::string_view payload);
  // Rows in pending, or in error below max_retries (every error row when
  // max_retries is 0 or less), oldest first; rows queued in the same second
  // keep the order they were queued in.
  absl::StatusOr<std::vector<SyncQueueItem>> GetPending(const Context& ctx, int limit,
                                                        int max_retries);
  absl::Status UpdateStatus(const Context& ctx, std::string_view id, std::string_view status,
                            std::string_view message);
  absl::Status Reject(const Context& ctx, std::string_view id, std::string_view message);
  absl::StatusOr<std::vector<SyncQueueItem>> ListRejected(const Context& ctx);
  absl::StatusOr<int64_t> CountRejected(const Context& ctx);
  // A rejected row goes back to pending; "item %s não está entre os recusados"
  // for any other.
  absl::Status Retry(const Context& ctx, std::string_view id);
  // The operator's re-send of a rejected row, which never sends a stale copy:
  // when a newer row of the same record exists, the rejected one is closed as
  // superseded and the newest state goes instead (a rejected newest row goes
  // back to pending, a synced one is queued again; one still waiting needs
  // nothing). The same refusal as Retry for a row that is not rejected.
  //
  // `current`, when given, is asked for the record's current state when the
  // queue holds no newer row of it (its rows may have been pruned): a payload
  // it returns is queued in place of the rejected row, which is closed as
  // superseded; nullopt keeps the rejected row's own payload.
  using CurrentState = std::function<absl::StatusOr<std::optional<std::string>>(
      const Context&, const SyncQueueItem& rejected)>;
  absl::Status Resend(const Context& ctx, std::string_view id,
                      const CurrentState& current = nullptr);
  // Closes as superseded (synced, kMsgSuperseded) every row in pending, error
  // or rejected that has a newer synced row of the same record; the number
  // closed.
  absl::StatusOr<int64_t> CloseSuperseded(const Context& ctx);
  // Rows in pending or error, whatever their retry count.
  absl::StatusOr<int64_t> GetPendingCount(const Context& ctx);
  // Rows out in a send right now (syncing): not yet taken by the cloud, and
  // back in error if the send fails.
  absl::StatusOr<int64_t> CountSending(const Context& ctx);
  // When the oldest row in pending or error was queued; the zero time (Unix
  // epoch) when none waits.
  absl::StatusOr<absl::Time> OldestPendingAt(const Context& ctx);
  // Whether a row of that entity is still to reach the cloud (pending,
  // syncing or in error).
  absl::StatusOr<bool> HasUnsent(const Context& ctx, std::string_view entity_type,
                                 std::string_view entity_id);
  absl::StatusOr<int64_t> CleanSynced(const Context& ctx, int days);
  // Removes at most `limit` rows synced before `before` (the oldest queued
  // first): the queue's small-batch pruning. No row in pending, syncing,
  // error or rejected is touched. The number removed.
  absl::StatusOr<int64_t> RemoveSynced(const Context& ctx, absl::Time before, int limit);
  // Gives back to the file system at most `pages` free pages of the file
  // (a file kept with incremental auto-vacuum; otherwise nothing happens);
  // the free pages left.
  absl::StatusOr<int64_t> ReleaseFreePages(const Context& ctx, int pages);
  absl::StatusOr<absl::Time> GetLastSyncTime(const Context& ctx);
  // Empty text when the key was never written.
  absl::StatusOr<std::string> GetState(const Context& ctx, std::string_view key);
  absl::Status SetState(const Context& ctx, std::string_view key, std::string_view value);
  // The next local number: prefix + "-" + at least five digits.
  absl::StatusOr<std::string> NextSequence(const Context& ctx, std::string_view entity_type,
                                           std::string_view prefix);

  // All rows, oldest first (tests and the crash checks).
  absl::StatusOr<std::vector<SyncQueueItem>> All(const Context& ctx);

  const std::shared_ptr<db::Sqlite>& db() const { return db_; }

 private:
  absl::Status RequeueRejectedBySendFailure(const Context& ctx);
  absl::StatusOr<std::vector<SyncQueueItem>> Select(const Context& ctx,
                                                    std::string_view where_order,
                                                    const std::vector<db::Value>& args);
  std::shared_ptr<db::Sqlite> db_;
};

}  // namespace dv::sync
