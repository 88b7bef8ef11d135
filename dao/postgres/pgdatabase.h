// The cloud edition's document store: one PostgreSQL table per collection,
// each record a jsonb document under (tenant_id, id), the organisation's
// rows only. The table is made on first write.
//
// Statements run on the transaction the context carries (of this database),
// else on a pooled connection; with row-level security on, each in a
// transaction of its own that carries the organisation's token
// (CadaComandoNaOrg). Filters are translated as by the SQLite store
// (dao/sql), in PostgreSQL's dialect.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dao/crud.h"
#include "dao/postgres/banco.h"
#include "dao/postgres/indices.h"
#include "dao/sql/documentos.h"
#include "dao/sql/traducao.h"
#include "dao/typed.h"

namespace dv::dao::postgres {

// PostgreSQL's side of the filter translation: jsonb members read with ->
// and ->>, numbers and dates cast only when the text reads as one (so a
// stray value matches nothing instead of failing the query), dates through
// imm_to_timestamptz, list members through jsonb_array_elements, and the
// cloud's own expressions ("doc ->> 'x'", "... is not null") as written.
const sql::Dialeto& DialetoPostgres();

struct Statement {
  std::string sql;
  std::vector<Value> args;
};

// The SELECT of List (exposed for benchmarks and tests); for_update locks
// the rows read until the transaction that reads them ends.
// With meta the row's organisation, deletion time (microseconds) and
// deleting user follow the document.
Statement ListStatement(std::string_view tabela, std::string_view tenant, const ::Filter& f,
                        bool for_update = false, bool meta = false);

// The statement of a collection's table.
std::string DocTableDDL(std::string_view tabela);

// The unique index of a key on a collection's table (ChaveUnica):
// "idx_<table>_<name>" on the organisation and the members' texts, partial
// on the live rows whose members hold non-empty texts.
IndexSpec IndiceDaChaveUnica(std::string_view tabela, const ChaveUnica& chave);

class PgDatabase : public sql::StoreDeDocumentos,
                   public SoftDeleteCrud,
                   public MetadataCrud,
                   public ChavesUnicas {
 public:
  PgDatabase(std::shared_ptr<Banco> banco, std::string collection, const Message& prototype);

  const std::string& collection() const { return tabela_; }

  absl::Status CommitTransactionContext(const Context& ctx) override;
  absl::StatusOr<int64_t> Count(const Context& ctx, const ::Filter& f) override;
  absl::StatusOr<std::vector<FacetCount>> CountBy(const Context& ctx, const ::Filter& f,
                                                  std::string_view field,
                                                  std::string_view label_field) override;
  std::shared_ptr<void> GetTransactionFromContext(const Context& ctx) override;
  bool HasTransaction(const Context& ctx) override;
  // With dao::ForUpdate on ctx the rows read are locked (SELECT … FOR
  // UPDATE) until the transaction ctx carries ends: a second reader for
  // update waits for it. Get reads through List and so locks as well.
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

  // The organisation's trashed records matching f, the latest deleted first,
  // with when and by whom; f's limit and page apply.
  absl::StatusOr<std::vector<RecordWithMeta>> ListDeleted(const Context& ctx,
                                                          const ::Filter& f) override;
  // List, Get and the first of a List, each record with its organisation
  // (every organisation's under TodasAsOrganizacoes) and deletion marks.
  absl::StatusOr<RecordWithMeta> GetWithMeta(const Context& ctx, std::string_view id) override;
  absl::StatusOr<std::vector<RecordWithMeta>> ListWithMeta(const Context& ctx,
                                                           const ::Filter& f) override;
  absl::StatusOr<RecordWithMeta> FindOneWithMeta(const Context& ctx, const ::Filter& f) override;
  // Brings a trashed record back; ErrRecordNotFound when the organisation
  // has no trashed record with the id.
  absl::Status Restore(const Context& ctx, std::string_view id) override;

  // Holds collection|key for this caller across processes (travas.h): a
  // waiter holds no pooled connection; the wait ends with the context's
  // deadline or cancellation, else when the lock is free.
  absl::StatusOr<Unlock> Lock(const Context& ctx, std::string_view key) override;

  // Makes the table (and protects it under row-level security) once; the
  // first write does it too. A table made here has its unique keys from
  // the start (made with it, in one transaction); one that already existed
  // gets them from PreparaChavesUnicas only, never inside a request.
  absl::Status GaranteTabela();

  absl::Status DeclaraChaveUnica(ChaveUnica chave) override;
  // The table, then each key's index where it is missing or left invalid:
  // built without blocking the table's writers, once no live rows of one
  // organisation repeat it (all organisations' rows are read for that).
  absl::Status PreparaChavesUnicas() override;

 private:
  absl::StatusOr<std::string> Organizacao(const Context& ctx) const;
  // Runs fn on the context's transaction, else through CadaComandoNaOrg.
  absl::Status Roda(const Context& ctx, const std::function<absl::Status(Executor&)>& fn);
  // Whether the table exists (remembered once it does).
  absl::StatusOr<bool> Existe(const Context& ctx, Executor& ex);
  absl::Status DeleteRow(const Context& ctx, std::string_view id, bool hard) override;
  // Rows of (doc, tenant_id, deleted_at in microseconds, deleted_by).
  absl::StatusOr<std::vector<RecordWithMeta>> ComMeta(const Resultado& r) const;
  // A SELECT on the collection's table; no rows while the table is not made.
  absl::StatusOr<Resultado> Consulta(const Context& ctx, const std::string& sql,
                                     const std::vector<Value>& args);

  std::shared_ptr<Banco> banco_;
  std::string tabela_;  // the collection, checked
  std::string nome_;    // quoted
  absl::Status nome_valido_;
  std::mutex criacao_mu_;
  std::atomic<bool> existe_{false};
  std::vector<ChaveUnica> chaves_;  // declared before the first use
};

std::shared_ptr<PgDatabase> NewPgDatabase(std::shared_ptr<Banco> banco, std::string collection,
                                          const Message& prototype);

template <typename T>
CrudOf<T> NewPgDatabaseOf(std::shared_ptr<Banco> banco, std::string collection) {
  return CrudOf<T>(NewPgDatabase(std::move(banco), std::move(collection), T::default_instance()));
}

// "nome de tabela inválido: %s" unless name matches ^[a-z_][a-z0-9_]*$.
absl::Status ConfereNomeDeTabela(std::string_view name);

}  // namespace dv::dao::postgres
