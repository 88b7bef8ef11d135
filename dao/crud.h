// Data-access interface: every service reaches the stored records of one
// entity type through one Crud, never the database itself.
//
// Crud is type-erased over protobuf messages so stores can be wrapped
// (hooks, local adapters) without templates; CrudOf<T> (typed.h) gives the
// typed view services use. Implementations: the SQLite document store
// (dao/sqlite/json), the no-op store (dao/dummy) and, for the cloud edition,
// PostgreSQL.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/context.h"
#include "base/errors.h"
#include "filter/filter.pb.h"
#include "google/protobuf/message.h"

namespace dv::dao {

using Message = google::protobuf::Message;
using RecordPtr = std::unique_ptr<Message>;
using Records = std::vector<RecordPtr>;
// Field paths of the record that an update changed (the request's mask).
using UpdateField = std::vector<std::string>;

// ---- shared errors (test with dv::Is, also through wrapping) ----------------
inline constexpr Sentinel ErrRecordNotFound{"dao.record_not_found", "registro não encontrado"};
inline constexpr Sentinel ErrRecordExists{"dao.record_exists", "registro já cadastrado"};
inline constexpr Sentinel ErrInvalidUpdateField{"dao.invalid_update_field",
                                                "campo inválido na alteração"};
inline constexpr Sentinel ErrIdTooLong{"dao.id_too_long", "id maior que o tamanho permitido"};
inline constexpr Sentinel ErrDuplicateKey{"dao.duplicate_key",
                                          "duplicate key constraint violation"};
// A unique key of the PostgreSQL store taken (also ErrRecordExists); never
// raised by the terminal's stores.
inline constexpr Sentinel ErrViolationUniqKey{"dao.violation_uniq_key",
                                              "Já existe um registro com o valor"};
// Records already stored repeat a unique key, which therefore is not built
// (ChavesUnicas::PreparaChavesUnicas).
inline constexpr Sentinel ErrChaveUnicaRepetida{"dao.chave_unica_repetida",
                                                "registros gravados repetem a chave única",
                                                absl::StatusCode::kFailedPrecondition};
inline constexpr Sentinel ErrAggregationUnsupported{"dao.aggregation_unsupported",
                                                    "agregação não suportada por este backend"};

// ---- result rows -----------------------------------------------------------
struct FacetCount {
  std::string value;
  std::string label;
  int64_t count = 0;
  bool operator==(const FacetCount&) const = default;
};

struct SumRow {
  std::string g1, g2, g3;
  double entrada = 0;  // sum of the positive values
  double saida = 0;    // sum of the negative values, as a positive number
  double total = 0;
  int64_t count = 0;
};

struct RecordWithMeta {
  std::string tenant_id;
  RecordPtr record;
  std::optional<absl::Time> deleted_at;
  std::string deleted_by;
};

// A value of a raw statement: NULL, integer, real or text.
using Value = std::variant<std::monostate, int64_t, double, std::string>;

// One row of a raw query, its values by column name.
struct RawRow {
  std::vector<std::string> columns;
  std::vector<Value> values;
  // The value of a column, or nullptr.
  const Value* Get(std::string_view column) const;
};
using RawRows = std::vector<RawRow>;

using TxFunc = std::function<absl::Status(const Context&)>;

// Operations take the request context first: it names the organisation and
// carries the transaction that calls must join.
class Crud {
 public:
  virtual ~Crud() = default;

  // The record type this store reads and writes.
  virtual const google::protobuf::Descriptor* record_type() const = 0;

  virtual absl::Status CommitTransactionContext(const Context& ctx) = 0;
  virtual absl::StatusOr<int64_t> Count(const Context& ctx, const ::Filter& f) = 0;
  // Groups by field (largest first); label_field may be empty.
  virtual absl::StatusOr<std::vector<FacetCount>> CountBy(const Context& ctx, const ::Filter& f,
                                                          std::string_view field,
                                                          std::string_view label_field) = 0;
  // Stores a new record under the id it carries; ErrRecordExists when taken.
  virtual absl::Status Create(const Context& ctx, const Message& record) = 0;
  // Soft delete; ErrRecordNotFound when the id is not stored.
  virtual absl::Status Delete(const Context& ctx, std::string_view id) = 0;
  virtual absl::Status DeleteHard(const Context& ctx, std::string_view id) = 0;
  virtual absl::StatusOr<int64_t> DeleteWhere(const Context& ctx, const ::Filter& f) = 0;
  // The record, or nullptr (and no error) when it is not stored or deleted.
  virtual absl::StatusOr<RecordPtr> Get(const Context& ctx, std::string_view id) = 0;
  // The transaction this store keeps in ctx, or nullptr.
  virtual std::shared_ptr<void> GetTransactionFromContext(const Context& ctx) = 0;
  virtual bool HasTransaction(const Context& ctx) = 0;
  virtual absl::StatusOr<Records> List(const Context& ctx, const ::Filter& f) = 0;
  // A statement in the store's own SQL dialect, run as written. With query,
  // dest (may be null) receives the rows.
  virtual absl::Status Raw(const Context& ctx, std::string_view statement, RawRows* dest,
                           bool query, const std::vector<Value>& args) = 0;
  virtual absl::Status RollbackTransactionContext(const Context& ctx) = 0;
  // fn runs once with a context carrying a transaction: committed when fn
  // succeeds, rolled back (and fn's error returned) when it fails.
  virtual absl::Status RunInTransaction(const Context& ctx, const TxFunc& fn) = 0;
  // insert: new records; else rewrites by id. Stops at the first failure.
  virtual absl::StatusOr<std::vector<const Message*>> Save(
      const Context& ctx, bool insert, const std::vector<const Message*>& records) = 0;
  virtual absl::StatusOr<std::vector<SumRow>> SumBy(
      const Context& ctx, const ::Filter& f, std::string_view value_field,
      const std::vector<std::string>& group_fields) = 0;
  virtual absl::Status Update(const Context& ctx, const Message& record,
                              const UpdateField& fields) = 0;
  // A context carrying a new transaction; end it with Commit/Rollback above.
  virtual absl::StatusOr<Context> WithTransaction(const Context& ctx) = 0;
};

// Releases a record lock; call it exactly once (later calls do nothing).
using Unlock = std::function<void()>;

// Serialises work on one record across the process.
class Locker {
 public:
  virtual ~Locker() = default;
  virtual absl::StatusOr<Unlock> Lock(const Context& ctx, std::string_view key) = 0;
};

// A store whose write of one record can be split: the record turned into the
// form the store keeps, then written. Encoding a large document costs more
// than its statement, and needs no transaction: a caller encodes first and
// holds the write transaction only for the write.
class EncodedWriter {
 public:
  virtual ~EncodedWriter() = default;
  // What Create or Update would write for record.
  virtual absl::StatusOr<std::string> EncodeRecord(const Message& record) const = 0;
  // Create (insert) or Update of record, doc being EncodeRecord(record).
  virtual absl::Status SaveEncoded(const Context& ctx, bool insert, const Message& record,
                                   std::string doc) = 0;
};

// A unique key of a collection, kept by the database in each organisation:
// no two live (not deleted) records hold the same non-empty values in all of
// `campos`; with `somente`, only records whose members hold those texts are
// bound by it. A write that would repeat a key is refused with
// ErrRecordExists, whatever the writer's own checks and locks saw.
struct ChaveUnica {
  struct Igual {
    std::string campo;
    std::string valor;
  };
  // [a-z0-9_]; the store names the key after its collection and this.
  std::string nome;
  // Document members by their JSON names ("chave", "pessoa.cpfCnpj").
  std::vector<std::string> campos;
  std::vector<Igual> somente;
};

// A store that keeps unique keys of its collection.
class ChavesUnicas {
 public:
  virtual ~ChavesUnicas() = default;
  // Before the store's first use; a name or member that the store cannot
  // take is refused (invalid argument) and nothing is declared.
  virtual absl::Status DeclaraChaveUnica(ChaveUnica chave) = 0;
  // The declared keys over the records already stored (a database made
  // before them), built where missing; run at start, outside any request.
  // Records that already repeat a key are left as they are and that key is
  // not built: failed precondition naming the organisations, values and
  // record ids, the other keys built all the same. The store then writes
  // without that key (its writers' locks still hold) until a later
  // preparation finds the repeats resolved.
  virtual absl::Status PreparaChavesUnicas() = 0;
};

// OK when a store can take the key: a name of 1 to 40 of [a-z0-9_], at
// least one member, and every member (of `campos` and `somente`) made of
// [A-Za-z0-9_] words joined by "."; else invalid argument.
absl::Status ConfereChaveUnica(const ChaveUnica& chave);

// Declares chave on store when the store keeps unique keys (false when it
// does not); a refused declaration is answered.
absl::StatusOr<bool> DeclaraChaveUnica(Crud& store, ChaveUnica chave);

class SoftDeleteCrud {
 public:
  virtual ~SoftDeleteCrud() = default;
  virtual absl::StatusOr<std::vector<RecordWithMeta>> ListDeleted(const Context& ctx,
                                                                  const ::Filter& f) = 0;
  virtual absl::Status Restore(const Context& ctx, std::string_view id) = 0;
};

class MetadataCrud {
 public:
  virtual ~MetadataCrud() = default;
  virtual absl::StatusOr<RecordWithMeta> GetWithMeta(const Context& ctx, std::string_view id) = 0;
  virtual absl::StatusOr<std::vector<RecordWithMeta>> ListWithMeta(const Context& ctx,
                                                                   const ::Filter& f) = 0;
  virtual absl::StatusOr<RecordWithMeta> FindOneWithMeta(const Context& ctx, const ::Filter& f) = 0;
};

// ---- context markers ---------------------------------------------------------

// ctx with every store transaction hidden; all other values, the deadline and
// cancellation pass through. Event-bus subscribers get such contexts.
Context WithoutTransaction(const Context& ctx);

// The context key of the PostgreSQL store's transaction (the SQLite one is
// db::kTransactionKey); WithoutTransaction hides both.
inline constexpr std::string_view kPgTransactionKey = "pg_std_tx";

// Marks the record lock of key in crud's collection as held by this request:
// code running under it (hooks, nested operations) that asks the same store
// for the same lock gets it at once instead of waiting for itself.
Context MarcaTravado(const Context& ctx, const Crud& crud, std::string_view key);
bool Travado(const Context& ctx, const Crud& crud, std::string_view key);

// Marks reads made with ctx as reads for update (stores that lock rows).
Context ForUpdate(const Context& ctx);
bool IsForUpdate(const Context& ctx);

// ---- text helpers shared by the stores and searches ---------------------------

// "!x..." (longer than one character) gives the rest and true; else s, false.
std::pair<std::string, bool> CutNegation(std::string_view s);

// The user's pattern ("*" wildcard) as an SQL LIKE pattern: "abc" → "%abc%",
// "abc*" → "abc%", "*abc" → "%abc%", "a*c" → "a%c". "%" and "_" are not escaped.
std::string WildcardLike(std::string_view pattern);

// Whether text matches the user's pattern, ignoring letter case.
bool WildcardMatch(std::string_view text, std::string_view pattern);

}  // namespace dv::dao
