/*
 * Makes the host's stores on its SQLite file, one for each collection asked of the factory. A
 * collection normally gets the plain JSON store, which works under the organisation in the
 * caller's Context. One named in ColecoesDeTodas is wrapped in DeTodasAsOrganizacoes, whose
 * overrides swap that organisation for the shared table's name before forwarding the call.
 */
#include "tools/cloudhost/sqlite.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dao/forwarding_crud.h"
#include "dao/sqlite/json/sqldatabase.h"

namespace dv::cloudhost {
namespace {

// The message index: a tracking link names a message, not its organisation,
// so the index is read across organisations (PostgreSQL keeps one table of
// every organisation's entries; the SQLite file, one table per organisation).
const std::set<std::string, std::less<>>& ColecoesDeTodas() {
  // Built on first use and never freed, so it stays valid while other statics are destroyed at
  // exit. Adding a name here changes which table the collection uses, and nothing in this code
  // moves records already stored.
  static const auto* colecoes = new std::set<std::string, std::less<>>{"message_index"};
  return *colecoes;
}

// Every call of the store on the shared table, whichever organisation asks.
class DeTodasAsOrganizacoes final : public dao::ForwardingCrud {
 public:
  using dao::ForwardingCrud::ForwardingCrud;

  absl::Status CommitTransactionContext(const Context& ctx) override {
    return store()->CommitTransactionContext(Na(ctx));
  }
  absl::StatusOr<int64_t> Count(const Context& ctx, const ::Filter& f) override {
    return store()->Count(Na(ctx), f);
  }
  absl::StatusOr<std::vector<dao::FacetCount>> CountBy(const Context& ctx, const ::Filter& f,
                                                       std::string_view field,
                                                       std::string_view label_field) override {
    return store()->CountBy(Na(ctx), f, field, label_field);
  }
  absl::Status Create(const Context& ctx, const dao::Message& record) override {
    return store()->Create(Na(ctx), record);
  }
  absl::Status Delete(const Context& ctx, std::string_view id) override {
    return store()->Delete(Na(ctx), id);
  }
  absl::Status DeleteHard(const Context& ctx, std::string_view id) override {
    return store()->DeleteHard(Na(ctx), id);
  }
  absl::StatusOr<int64_t> DeleteWhere(const Context& ctx, const ::Filter& f) override {
    return store()->DeleteWhere(Na(ctx), f);
  }
  absl::StatusOr<dao::RecordPtr> Get(const Context& ctx, std::string_view id) override {
    return store()->Get(Na(ctx), id);
  }
  absl::StatusOr<dao::Records> List(const Context& ctx, const ::Filter& f) override {
    return store()->List(Na(ctx), f);
  }
  // Only the context changes; the statement and its arguments are forwarded as they came.
  absl::Status Raw(const Context& ctx, std::string_view statement, dao::RawRows* dest, bool query,
                   const std::vector<dao::Value>& args) override {
    return store()->Raw(Na(ctx), statement, dest, query, args);
  }
  absl::Status RollbackTransactionContext(const Context& ctx) override {
    return store()->RollbackTransactionContext(Na(ctx));
  }
  absl::Status RunInTransaction(const Context& ctx, const dao::TxFunc& fn) override {
    return store()->RunInTransaction(Na(ctx), fn);
  }
  absl::StatusOr<std::vector<const dao::Message*>> Save(
      const Context& ctx, bool insert, const std::vector<const dao::Message*>& records) override {
    return store()->Save(Na(ctx), insert, records);
  }
  absl::StatusOr<std::vector<dao::SumRow>> SumBy(
      const Context& ctx, const ::Filter& f, std::string_view value_field,
      const std::vector<std::string>& group_fields) override {
    return store()->SumBy(Na(ctx), f, value_field, group_fields);
  }
  absl::Status Update(const Context& ctx, const dao::Message& record,
                      const dao::UpdateField& fields) override {
    return store()->Update(Na(ctx), record, fields);
  }
  // Begins under the same substituted organisation that commit and rollback use, so the three
  // agree on where the transaction belongs.
  absl::StatusOr<Context> WithTransaction(const Context& ctx) override {
    return store()->WithTransaction(Na(ctx));
  }

 private:
  // Calls from organisations "A" and "B" both leave here as "-todas-". WithValue returns a new
  // Context, so the caller's own keeps its organisation. An override that forwarded ctx without
  // this step would work on the caller's organisation and miss the shared entries.
  static Context Na(const Context& ctx) {
    return ctx.WithValue<std::string>("org", kTabelaDeTodas)
        .WithValue<std::string>("tenant", kTabelaDeTodas);
  }
};

}  // namespace

FabricaDeStore FabricaNoSqlite(std::shared_ptr<db::Sqlite> banco) {
  // The factory shares ownership of the database, so it can be called after the caller has let go
  // of its own pointer.
  return [banco = std::move(banco)](
             const std::string& colecao,
             const google::protobuf::Message& prototipo) -> std::shared_ptr<dao::Crud> {
    auto store = dao::sqlitejson::NewSQLDataBase(banco, colecao, prototipo);
    // Set while store still has its concrete type, and before the wrapper below takes it over, so
    // shared and ordinary collections both get it.
    store->option.chave_por_colecao = true;
    if (ColecoesDeTodas().count(colecao) > 0) {
      return std::make_shared<DeTodasAsOrganizacoes>(std::move(store));
    }
    return store;
  };
}

}  // namespace dv::cloudhost
