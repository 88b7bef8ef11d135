/*
 * Answers the numbering calls from a SQLite table with one row per counter name.
 * NovoSequencialLocal creates the table first and then hands out the object, so the methods can
 * count on it being there. Reads and writes each run a single statement through the executor of
 * the caller's context. Both numbering calls end in Next and differ only in how soon their commit
 * is synced.
 */
#include "apps/pdv/sequencial_local.h"

#include <string>

#include "base/errors.h"
#include "grpc/status_errors.h"

namespace dv::pdv {
namespace {

// Keeps only the cause's message: the database's own status code is replaced by internal, so
// callers can't branch on it.
absl::Status Falha(std::string_view texto, const absl::Status& causa) {
  return grpcutil::ErrorInternal(std::string(texto) + std::string(causa.message()));
}

}  // namespace

absl::StatusOr<std::shared_ptr<SequencialLocal>> NovoSequencialLocal(
    const Context& ctx, std::shared_ptr<db::Sqlite> db) {
  // IF NOT EXISTS lets every start run this over a file that already holds counters. The primary
  // key is also what the ON CONFLICT(id) clauses below need.
  auto r = db::ExecutorFor(ctx, *db).Exec(
      "CREATE TABLE IF NOT EXISTS pdv_sequencial (id TEXT PRIMARY KEY, numero INTEGER NOT NULL)");
  if (!r.ok()) return Wrap(r.status(), "erro ao criar a tabela de numeração local");
  return std::make_shared<SequencialLocal>(std::move(db));
}

absl::StatusOr<::sequencial::GetResponse> SequencialLocal::Get(
    const Context& ctx, const ::sequencial::GetRequest& req) {
  auto rows = db::ExecutorFor(ctx, *db_).QueryAll("SELECT numero FROM pdv_sequencial WHERE id = ?",
                                                  {req.id()});
  if (!rows.ok()) return Falha("falha ao ler a numeração no dispositivo: ", rows.status());
  // Kept apart from Falha's internal error, so a caller can tell an unused name from a failed
  // read.
  if (rows->empty()) return grpcutil::ErrorNotFound(kSequencialNaoEncontrado);
  ::sequencial::GetResponse resp;
  resp.mutable_sequencial()->set_id(req.id());
  // The query selects one column, so the first value of the first row is the number. A value that
  // isn't an integer is answered as 0.
  const auto* n = std::get_if<int64_t>(&rows->front().front());
  resp.mutable_sequencial()->set_current_sequence(n ? static_cast<int32_t>(*n) : 0);
  return resp;
}

absl::StatusOr<::sequencial::CreateResponse> SequencialLocal::Create(
    const Context& ctx, const ::sequencial::CreateRequest& req) {
  const auto& s = req.sequencial();
  // With 12 stored, a Create of 50 leaves 12 and still succeeds; the response then echoes the 50
  // sent, not the stored number.
  auto r = db::ExecutorFor(ctx, *db_).Exec(
      "INSERT INTO pdv_sequencial (id, numero) VALUES (?, ?) ON CONFLICT(id) DO NOTHING",
      {s.id(), static_cast<int64_t>(s.current_sequence())});
  if (!r.ok()) return Falha("falha ao criar a numeração no dispositivo: ", r.status());
  ::sequencial::CreateResponse resp;
  if (req.has_sequencial()) *resp.mutable_sequencial() = s;
  return resp;
}

absl::StatusOr<::sequencial::UpdateResponse> SequencialLocal::Update(
    const Context& ctx, const ::sequencial::UpdateRequest& req) {
  // The row is keyed by the request's id, not by the id inside the record. An unused name is
  // created here too.
  auto r = db::ExecutorFor(ctx, *db_).Exec(
      "INSERT INTO pdv_sequencial (id, numero) VALUES (?, ?) "
      "ON CONFLICT(id) DO UPDATE SET numero = excluded.numero",
      {req.id(), static_cast<int64_t>(req.sequencial().current_sequence())});
  if (!r.ok()) return Falha("falha ao gravar a numeração no dispositivo: ", r.status());
  ::sequencial::UpdateResponse resp;
  if (req.has_sequencial()) *resp.mutable_sequencial() = req.sequencial();
  return resp;
}

absl::StatusOr<::sequencial::GetNextResponse> SequencialLocal::GetNext(
    const Context& ctx, const ::sequencial::GetNextRequest& req) {
  return Next(ctx, req, db::CommitSync::kDurable);
}

absl::StatusOr<::sequencial::GetNextResponse> SequencialLocal::GetNextForTheDocument(
    const Context& ctx, const ::sequencial::GetNextRequest& req) {
  return Next(ctx, req, db::CommitSync::kWithNextDurable);
}

absl::StatusOr<::sequencial::GetNextResponse> SequencialLocal::Next(
    const Context& ctx, const ::sequencial::GetNextRequest& req, db::CommitSync sync) {
  // Declared outside the lambda so the returned row is still there after the commit.
  absl::StatusOr<std::vector<std::vector<db::Value>>> rows;
  auto proximo = [&](const Context& tx) -> absl::Status {
    // Runs on tx rather than ctx, so it belongs to the transaction. With 12 stored it writes and
    // returns 13.
    rows = db::ExecutorFor(tx, *db_).QueryAll(
        "INSERT INTO pdv_sequencial (id, numero) VALUES (?, 1) "
        "ON CONFLICT(id) DO UPDATE SET numero = numero + 1 RETURNING numero",
        {req.id()});
    return rows.status();
  };
  // When the commit fails the number already in rows is not handed out.
  if (auto st = db::RunInTransaction(ctx, *db_, proximo, sync); !st.ok())
    return Falha("falha ao numerar o documento no dispositivo: ", st);
  ::sequencial::GetNextResponse resp;
  if (!rows->empty()) {
    if (const auto* n = std::get_if<int64_t>(&rows->front().front()))
      resp.set_number(static_cast<int32_t>(*n));
  }
  return resp;
}

absl::StatusOr<::sequencial::DeleteResponse> SequencialLocal::Delete(
    const Context&, const ::sequencial::DeleteRequest&) {
  return ::sequencial::DeleteResponse();
}

absl::StatusOr<::sequencial::ListResponse> SequencialLocal::List(const Context&,
                                                                 const ::sequencial::ListRequest&) {
  return ::sequencial::ListResponse();
}

}  // namespace dv::pdv
