// The terminal's numbering: named counters in the table pdv_sequencial of the
// one SQLite file, served through the numbering client's interface. A counter
// never hands out a number twice: the next number is taken and read in one
// statement. Not routed; the terminal's services call it in process.
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "base/context.h"
#include "db/sqlite.h"
#include "pb/apps/sequencial/sequencial_client.h"

namespace dv::pdv {

inline constexpr std::string_view kSequencialNaoEncontrado =
    "Sequencial não encontrado neste dispositivo";

class SequencialLocal : public sequencial::SequencialServiceClient {
 public:
  explicit SequencialLocal(std::shared_ptr<db::Sqlite> db) : db_(std::move(db)) {}

  // The counter's current number; not found when the name was never used.
  absl::StatusOr<::sequencial::GetResponse> Get(const Context& ctx,
                                                const ::sequencial::GetRequest& req) override;
  // Starts a counter at the record's current_sequence; an existing one is left as it is.
  absl::StatusOr<::sequencial::CreateResponse> Create(
      const Context& ctx, const ::sequencial::CreateRequest& req) override;
  // Sets the counter to the record's current_sequence, lower values included.
  absl::StatusOr<::sequencial::UpdateResponse> Update(
      const Context& ctx, const ::sequencial::UpdateRequest& req) override;
  // One more number (quantity is ignored); a new counter starts at 1.
  absl::StatusOr<::sequencial::GetNextResponse> GetNext(
      const Context& ctx, const ::sequencial::GetNextRequest& req) override;
  // The same for the document written next, whose durable commit syncs the
  // counter's too (db::CommitSync::kWithNextDurable): a sale's number.
  absl::StatusOr<::sequencial::GetNextResponse> GetNextForTheDocument(
      const Context& ctx, const ::sequencial::GetNextRequest& req);
  // Counters are neither listed nor removed on the terminal: List answers
  // an empty list, Delete succeeds without effect.
  absl::StatusOr<::sequencial::DeleteResponse> Delete(
      const Context& ctx, const ::sequencial::DeleteRequest& req) override;
  absl::StatusOr<::sequencial::ListResponse> List(const Context& ctx,
                                                  const ::sequencial::ListRequest& req) override;

 private:
  absl::StatusOr<::sequencial::GetNextResponse> Next(const Context& ctx,
                                                     const ::sequencial::GetNextRequest& req,
                                                     db::CommitSync sync);

  std::shared_ptr<db::Sqlite> db_;
};

// Creates pdv_sequencial when missing and returns the numbering over it.
absl::StatusOr<std::shared_ptr<SequencialLocal>> NovoSequencialLocal(
    const Context& ctx, std::shared_ptr<db::Sqlite> db);

}  // namespace dv::pdv
