// The terminal's document store: every record as a JSON document in the
// SQLite table of its organisation ("org_" + id), one store per collection.
//
// Statements run on the transaction the context carries, else on the shared
// connection (db/sqlite.h). Filter values are always bound parameters; field
// paths go in as quoted JSON-path literals. Outside filters must have passed
// filter::ValidateExternalInput, which refuses raw SQL parts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dao/crud.h"
#include "dao/sql/documentos.h"
#include "dao/typed.h"
#include "db/sqlite.h"

namespace dv::dao::sqlitejson {

struct Options {
  // Set by the terminal's stores; documents always use the JSON names.
  bool field_snake_case = false;
  // Not read: documents decode with the protobuf JSON mapping.
  std::function<absl::Status(std::string_view, Message*)> unmarshal_func;
  // Expression indexes kept beside the organisation table for this
  // collection's common lists, made by SQLDatabase::PreparaIndices (CREATE
  // INDEX IF NOT EXISTS, never inside a request). Each has a name and its terms
  // after `collection`: document paths, or expressions written exactly as the
  // store writes them for a condition (so the planner can match them). Each
  // is partial on the collection (the store's statements name it as a
  // literal, which the planner needs to use one): writes of the other
  // collections of the table never touch it. One made before it was partial
  // is made again.
  //
  // A unique one (`unico`) is a key of the collection instead: partial on
  // the collection, it refuses a second document with the same values with
  // ErrRecordExists ("registro já cadastrado"). It is made before the first
  // write of each table (inside that write's transaction, so it can never be
  // missing when a record is written), not by PreparaIndices, and lists are
  // never driven by it. `condicao` narrows a unique one further (SQL as
  // the store writes it, joined to the collection's by AND). One made
  // otherwise than declared is made again; one that the documents already
  // stored repeat is not made: the repeats are logged once and the writes
  // go on without it (see ChavesUnicas::PreparaChavesUnicas).
  struct Indice {
    std::string nome;
    std::vector<std::string> termos;
    bool unico = false;
    std::string condicao;
  };
  std::vector<Indice> indices;
  // Members of arrays whose values a side table of the organisation table
  // keeps ("produtos[*].codigo"), filled by triggers on every write to the
  // table (whoever writes it) and created with the indexes above. An
  // equality or IN condition on such a path, alone or in an OR group whose
  // other conditions an index above answers, then drives List and Count
  // from the indexes instead of reading every document of the collection,
  // while it selects at most a thousand documents (past that, walking the
  // index of the list's order finds its page as soon). The conditions
  // themselves still decide which documents match.
  std::vector<std::string> valores;
  // Text members ("pessoa.nome", "produtos[*].nome") whose trigrams a
  // full-text table beside the organisation table keeps, filled and kept as
  // the values above. A "contains" or "starts with" condition on such a
  // member whose pattern has three characters in a row (what a trigram index
  // can look up) drives List and Count the same way, alone or in an OR group
  // whose other conditions an index answers.
  std::vector<std::string> textos;
  // Each collection keeps its own ids in the organisation table (the table's
  // key is the id and the collection), as each has a table of its own on
  // PostgreSQL: the cloud's services on SQLite (the test host) store records
  // of different kinds under one id (a company's settings under the
  // company's id, a message's index entry under the message's). The
  // terminal's tables keep one id space for all. A table has the form of the
  // store that made it: every store of one file sets this alike.
  bool chave_por_colecao = false;
};

// The statements of the expression indexes of a table (see Options::indices),
// partial on collection.
std::string IndexesDDL(std::string_view quoted_table, const std::vector<Options::Indice>& indices,
                       std::string_view collection);

// The side table of the array values of a table (see Options::valores) and
// its triggers for one collection's paths, all IF NOT EXISTS.
std::string ValoresDDL(std::string_view quoted_table, std::string_view collection,
                       const std::vector<std::string>& paths);

// A statement with its bound values, in placeholder order.
struct Statement {
  std::string sql;
  std::vector<db::Value> args;
};

// The organisation table of ctx: "tenant" when non-empty, else "org". Ids are
// limited to [A-Za-z0-9_-], 1 to 64 characters. Returns the quoted name.
absl::StatusOr<std::string> TableFromContext(const Context& ctx);

// The statements of the organisation table, its two indexes and its trigger
// (keyed by id and collection with chave_por_colecao, see Options).
std::string DocTableDDL(std::string_view quoted_table, bool chave_por_colecao = false);

// The SELECT of List for a filter (exposed for benchmarks and tests). With
// options whose indexes exist, the statement may be driven by them (see
// Options::valores).
Statement ListStatement(std::string_view quoted_table, std::string_view collection,
                        const ::Filter& f, const Options* indexed = nullptr);

class SQLDatabase : public sql::StoreDeDocumentos, public EncodedWriter, public ChavesUnicas {
 public:
  SQLDatabase(std::shared_ptr<db::Sqlite> db, std::string collection, const Message& prototype);
  ~SQLDatabase() override;
  SQLDatabase(const SQLDatabase&) = delete;
  SQLDatabase& operator=(const SQLDatabase&) = delete;

  const std::string& collection() const { return table_name_; }

  absl::Status CommitTransactionContext(const Context& ctx) override;
  absl::StatusOr<int64_t> Count(const Context& ctx, const ::Filter& f) override;
  absl::StatusOr<std::vector<FacetCount>> CountBy(const Context& ctx, const ::Filter& f,
                                                  std::string_view field,
                                                  std::string_view label_field) override;
  std::shared_ptr<void> GetTransactionFromContext(const Context& ctx) override;
  bool HasTransaction(const Context& ctx) override;
  // The record with the id (null when none, or deleted): the answer of a List
  // of that one id, by one statement on the primary key.
  absl::StatusOr<RecordPtr> Get(const Context& ctx, std::string_view id) override;
  // Under models::TodasAsOrganizacoes and with no organisation in the
  // context, every organisation's records: one table after another (in the
  // tables' name order), each in the filter's order, the filter's limit and
  // page over the whole walk.
  absl::StatusOr<Records> List(const Context& ctx, const ::Filter& f) override;
  absl::Status Raw(const Context& ctx, std::string_view statement, RawRows* dest, bool query,
                   const std::vector<Value>& args) override;
  absl::Status RollbackTransactionContext(const Context& ctx) override;
  absl::Status RunInTransaction(const Context& ctx, const TxFunc& fn) override;
  absl::StatusOr<std::vector<const Message*>> Save(
      const Context& ctx, bool insert, const std::vector<const Message*>& records) override;
  absl::StatusOr<std::vector<SumRow>> SumBy(const Context& ctx, const ::Filter& f,
                                            std::string_view value_field,
                                            const std::vector<std::string>& group_fields) override;
  absl::StatusOr<Context> WithTransaction(const Context& ctx) override;

  absl::StatusOr<std::string> EncodeRecord(const Message& record) const override;
  absl::Status SaveEncoded(const Context& ctx, bool insert, const Message& record,
                           std::string doc) override;

  // Waits (without a time limit) until no other caller holds collection|key.
  absl::StatusOr<Unlock> Lock(const Context& ctx, std::string_view key) override;

  // The key as a unique index of option.indices named "<collection>_<nome>",
  // partial on the live documents whose members hold non-empty values.
  absl::Status DeclaraChaveUnica(ChaveUnica chave) override;
  // The unique indexes on every organisation table of the file.
  absl::Status PreparaChavesUnicas() override;

  // SQLite's plan for List(ctx, f), one step a line ("SEARCH … USING INDEX …",
  // "SCAN …"), as List would run it now: how tests make sure a search keeps
  // using its index (after PreparaIndices).
  absl::StatusOr<std::string> ListPlan(const Context& ctx, const ::Filter& f);

  // Makes option.indices, option.valores and option.textos on the table of
  // ctx and fills the side tables from the documents already stored, in
  // steps that each hold the connection briefly (one index, or one path's
  // rows for a batch of documents), so other requests run between them. A
  // fill cut short (a crash, the program closing) resumes where it stopped.
  // Runs outside ctx's transaction; waits for a preparation under way.
  absl::Status PreparaIndices(const Context& ctx);
  // The same on the store's own thread; returns at once. List and Count
  // start it for a table not yet prepared in this process, and until it is
  // done they answer by the plain statement (the side tables unused).
  void PreparaIndicesAoFundo(const Context& ctx);

  Options option;

 private:
  absl::StatusOr<std::string> CheckAndTable(const Context& ctx) const;
  // List over every organisation's table (see List).
  absl::StatusOr<Records> ListaEmTodas(const Context& ctx, const ::Filter& f);
  // The records of a List's documents (each text emptied once decoded).
  absl::StatusOr<Records> Decodifica(std::vector<std::string>& docs) const;
  // Runs fn; on "no such table" creates the table and runs it once more.
  absl::Status WithTable(db::SqlExecutor& ex, const std::string& table,
                         const std::function<absl::Status()>& fn);
  absl::Status DeleteRow(const Context& ctx, std::string_view id, bool hard) override;
  bool TemIndices() const;
  // The unique indexes of the collection on the table ex writes (see
  // Options::Indice::unico).
  absl::Status GaranteUnicos(db::SqlExecutor& ex, const std::string& table);
  // One of them; the repeats that keep it from being made as
  // ErrChaveUnicaRepetida (logged once per process).
  absl::Status GaranteUnico(db::SqlExecutor& ex, const std::string& table,
                            const Options::Indice& indice);
  // One row of Save: the record's id and its encoded document, by sql.
  absl::Status WriteDoc(db::SqlExecutor& ex, const std::string& table, const std::string& sql,
                        bool insert, std::string id, std::string doc);
  // Whether the table's preparation finished in this process; when not, it
  // is started in the background (once; again after a failure).
  bool IndicesProntos(const std::string& table);
  void PedePreparo(const std::string& table);
  void Trabalha();
  bool Parando();
  absl::Status PreparaTabela(const std::string& table);
  // The side tables and triggers of paths new to the table, with a mark per
  // path that its fill is pending, in one transaction.
  absl::Status CriaGatilhos(const std::string& table);
  // One batch of a pending fill, in its own transaction; true once the fill
  // is done (its mark gone).
  absl::StatusOr<bool> PreencheLote(const std::string& table, const std::string& tipo,
                                    const std::string& path);
  // The options List and Count build their statement with: ours when the
  // table is prepared and a key set of f (see Options::valores) is small
  // enough to drive it, else none.
  absl::StatusOr<const Options*> ComChaves(db::SqlExecutor& ex, const std::string& table,
                                           const ::Filter& f);

  UpdateField update_field_name_;  // kept for parity; not used
  std::string table_name_;         // the collection
  std::shared_ptr<db::Sqlite> db_;
  struct Preparo;
  std::unique_ptr<Preparo> preparo_;
};

std::shared_ptr<SQLDatabase> NewSQLDataBase(std::shared_ptr<db::Sqlite> db, std::string collection,
                                            const Message& prototype);

template <typename T>
CrudOf<T> NewSQLDataBaseOf(std::shared_ptr<db::Sqlite> db, std::string collection) {
  return CrudOf<T>(NewSQLDataBase(std::move(db), std::move(collection), T::default_instance()));
}

// Entries of the record-lock table now (idle entries are dropped).
size_t LockTableSize();

// The id of a record: its text field "id" (a Struct's "id" member).
using sql::RecordId;

}  // namespace dv::dao::sqlitejson
