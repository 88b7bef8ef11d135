#include "dao/sqlite/json/sqldatabase.h"

#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/strings.h"
#include "dao/sql/traducao.h"
#include "dao/sqlite/json/doc_codec.h"
#include "filter/dates.h"
#include "filter/search.h"
#include "google/protobuf/struct.pb.h"

namespace dv::dao::sqlitejson {
namespace {
using Args = std::vector<db::Value>;

constexpr std::string_view kDefaultOrder = "json_extract(doc, '$.createdAt') desc";

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

std::string JsonPath(std::string_view p) { return sql::Literal(absl::StrCat("$.", ToAbsl(p))); }

std::string DocExpr(std::string_view p) {
  return absl::StrCat("json_extract(doc, ", JsonPath(p), ")");
}

bool IsNoSuchTable(const absl::Status& st) {
  return Contains(ToStd(st.message()), "no such table");
}

// SQLite's side of the filter translation: JSON text read with json_extract,
// numbers by CAST, days with date() at the business zone's offset.
class DialetoSqlite : public sql::Dialeto {
 public:
  std::string Marcador(size_t) const override { return "?"; }
  std::string Campo(std::string_view p) const override {
    if (p == "id" || p == "collection") return std::string(p);
    if (Contains(p, "json_extract")) return std::string(p);
    return DocExpr(p);
  }
  std::string TipoJson(std::string_view p) const override {
    return absl::StrCat("json_type(doc, ", JsonPath(p), ")");
  }
  std::string Numero(const std::string& e, ::FieldType t) const override {
    return absl::StrCat("COALESCE(CAST(", e, t == ::INT ? " AS INTEGER), 0)" : " AS REAL), 0)");
  }
  std::string Instante(const std::string& e) const override { return e; }
  std::string Dia(const std::string& e) const override {
    int offset = filter::dates::BusinessZone().At(absl::Now()).offset;
    return absl::StrCat("date(", e, ", '", offset >= 0 ? "+" : "", offset, " seconds')");
  }
  std::string Like(const std::string& e, const std::string& m) const override {
    return absl::StrCat("LOWER(", e, ") LIKE LOWER(", m, ")");
  }
  std::string ElementoDaLista(std::string_view rest) const override {
    return rest.empty() ? "je.value" : absl::StrCat("json_extract(je.value, ", JsonPath(rest), ")");
  }
  std::string ExisteNaLista(std::string_view prefix, const std::string& cond) const override {
    return absl::StrCat("EXISTS (SELECT 1 FROM json_each(", Campo(prefix), ") je WHERE ", cond,
                        ")");
  }
  db::Value Confere(db::Value v, ::FieldType) const override { return v; }
  std::string ChaveDeOrdem(std::string_view f) const override {
    // The row id is the record's id: ordering by the column walks the
    // primary key and can stop at the limit instead of sorting every match.
    if (f == "id") return "id";
    if (Contains(f, "json_extract")) return std::string(f);
    return DocExpr(f);
  }
  std::string Direcao(bool desc) const override { return desc ? " DESC" : " ASC"; }
  std::string OrdemPadrao() const override { return std::string(kDefaultOrder); }
};

const DialetoSqlite& Sqlite() {
  static const DialetoSqlite d;
  return d;
}

// The where terms shared by List and the aggregates, joined by AND.
std::string WhereClause(std::string_view collection, const ::Filter& f, Args* args) {
  return sql::Where(Sqlite(), "collection", std::string(collection), f, args);
}

std::string OrderClause(const ::Filter& f, int64_t* limit) {
  return sql::Ordem(Sqlite(), f, limit);
}

// ---- record locks ---------------------------------------------------------------

class LockTable {
 public:
  Unlock Acquire(std::string key) {
    std::unique_lock lock(mu_);
    auto& slot = entries_[key];
    if (!slot) slot = std::make_unique<Entry>();
    Entry* e = slot.get();
    ++e->refs;
    e->cv.wait(lock, [e] { return !e->held; });
    e->held = true;
    auto released = std::make_shared<std::atomic<bool>>(false);
    return [this, key = std::move(key), e, released] {
      if (released->exchange(true)) return;
      std::lock_guard lock(mu_);
      e->held = false;
      if (--e->refs == 0) {
        entries_.erase(key);  // nobody waits: the entry goes
      } else {
        e->cv.notify_all();
      }
    };
  }
  size_t size() {
    std::lock_guard lock(mu_);
    return entries_.size();
  }

 private:
  struct Entry {
    bool held = false;
    int refs = 0;  // holder and waiters
    std::condition_variable cv;
  };
  std::mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;
};

LockTable& Locks() {
  static auto* table = new LockTable();
  return *table;
}

absl::Status DecodeDoc(std::string_view doc, Message* out) { return DecodeJson(doc, out); }

absl::StatusOr<std::string> EncodeDoc(const Message& record) {
  std::string out;
  if (auto st = EncodeJson(record, &out); !st.ok()) return st;
  return out;
}

}  // namespace

// ---- free functions ---------------------------------------------------------------

absl::StatusOr<std::string> TableFromContext(const Context& ctx) {
  std::string id = ctx.Text("tenant");
  if (id.empty()) id = ctx.Text("org");
  if (id.empty()) return Error("tenantId was not found in the context");
  bool ok = id.size() <= 64;
  for (char c : id) {
    if (!(absl::ascii_isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) ok = false;
  }
  if (!ok) return Errorf("organização inválida no contexto: %s", Quote(id));
  return absl::StrCat("\"org_", id, "\"");
}

std::string DocTableDDL(std::string_view quoted) {
  // The index and trigger names follow the table's.
  std::string q(quoted);
  std::string bare(quoted.substr(1, quoted.size() - 2));
  return absl::StrCat(
      "CREATE TABLE IF NOT EXISTS ", q,
      " (\n  id TEXT PRIMARY KEY,\n  collection TEXT NOT NULL,\n  deleted_at DATETIME,\n"
      "  doc TEXT NOT NULL CHECK(json_valid(doc)),\n  created_at DATETIME DEFAULT "
      "CURRENT_TIMESTAMP,\n"
      "  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP\n);\n",
      "CREATE INDEX IF NOT EXISTS \"idx_", bare, "_collection\" ON ", q, "(collection);\n",
      "CREATE INDEX IF NOT EXISTS \"idx_", bare, "_collection_deleted\" ON ", q,
      "(collection, deleted_at);\n", "CREATE TRIGGER IF NOT EXISTS \"trigger_", bare,
      "_updated_at\"\nAFTER UPDATE ON ", q, "\nFOR EACH ROW\nBEGIN\n  UPDATE ", q,
      " SET updated_at = CURRENT_TIMESTAMP WHERE id = NEW.id;\nEND;\n");
}

std::string IndexesDDL(std::string_view quoted, const std::vector<Options::Indice>& indices) {
  std::string bare(quoted.substr(1, quoted.size() - 2));
  std::string ddl;
  for (const auto& i : indices) {
    std::vector<std::string> termos = {"collection"};
    for (const auto& t : i.termos) termos.push_back(Contains(t, "(") ? t : DocExpr(t));
    absl::StrAppend(&ddl, "CREATE INDEX IF NOT EXISTS \"idx_", bare, "_", i.nome, "\" ON ",
                    ToAbsl(quoted), "(", absl::StrJoin(termos, ", "), ");\n");
  }
  return ddl;
}

Statement ListStatement(std::string_view table_name, std::string_view collection,
                        const ::Filter& f) {
  std::string table(table_name);
  Statement st;
  std::string doc = "doc";
  for (const auto& path : f.excludefields())
    doc = absl::StrCat("json_remove(", doc, ", ", JsonPath(path), ")");
  if (f.excludefields_size() > 0) doc += " as doc";
  std::string where = WhereClause(collection, f, &st.args);
  int64_t limit = 0;
  std::string order = OrderClause(f, &limit);
  if (f.limit() > 0) limit = f.limit();
  st.sql = absl::StrCat("SELECT id, collection, deleted_at, ", doc, " FROM ", table, " WHERE ",
                        where, " ORDER BY ", order);
  if (limit > 0) {
    st.sql += " LIMIT ?";
    st.args.emplace_back(limit);
    if (f.limit() > 0 && f.page() > 1) {
      st.sql += " OFFSET ?";
      st.args.emplace_back((f.page() - 1) * f.limit());
    }
  }
  return st;
}

size_t LockTableSize() { return Locks().size(); }

std::string RecordId(const Message& record) {
  if (const auto* s = dynamic_cast<const google::protobuf::Struct*>(&record)) {
    auto it = s->fields().find("id");
    if (it == s->fields().end()) return {};
    if (it->second.has_string_value()) return it->second.string_value();
    if (it->second.has_number_value()) {
      double d = it->second.number_value();
      return d == static_cast<double>(static_cast<int64_t>(d))
                 ? absl::StrCat(static_cast<int64_t>(d))
                 : absl::StrCat(d);
    }
    return {};
  }
  const auto* field = record.GetDescriptor()->FindFieldByName("id");
  if (field == nullptr || field->is_repeated()) return {};
  const auto* r = record.GetReflection();
  using FD = google::protobuf::FieldDescriptor;
  switch (field->cpp_type()) {
    case FD::CPPTYPE_STRING:
      return r->GetString(record, field);
    case FD::CPPTYPE_INT64:
      return r->GetInt64(record, field) ? absl::StrCat(r->GetInt64(record, field)) : "";
    case FD::CPPTYPE_INT32:
      return r->GetInt32(record, field) ? absl::StrCat(r->GetInt32(record, field)) : "";
    default:
      return {};
  }
}

// ---- SQLDatabase -----------------------------------------------------------------

SQLDatabase::SQLDatabase(std::shared_ptr<db::Sqlite> db, std::string collection,
                         const Message& prototype)
    : table_name_(std::move(collection)), db_(std::move(db)), prototype_(&prototype) {}

std::shared_ptr<SQLDatabase> NewSQLDataBase(std::shared_ptr<db::Sqlite> db, std::string collection,
                                            const Message& prototype) {
  return std::make_shared<SQLDatabase>(std::move(db), std::move(collection), prototype);
}

const google::protobuf::Descriptor* SQLDatabase::record_type() const {
  return prototype_->GetDescriptor();
}

absl::StatusOr<std::string> SQLDatabase::CheckAndTable(const Context& ctx) const {
  if (table_name_.empty()) return Error("tableName is empty");
  return TableFromContext(ctx);
}

absl::Status SQLDatabase::WithTable(db::SqlExecutor& ex, const std::string& table,
                                    const std::function<absl::Status()>& fn) {
  absl::Status st = fn();
  if (st.ok() || !IsNoSuchTable(st)) return st;
  if (auto created = ex.ExecScript(DocTableDDL(table)); !created.ok()) return created;
  return fn();
}

void SQLDatabase::GaranteIndices(db::SqlExecutor& ex, const std::string& table) {
  if (option.indices.empty()) return;
  std::lock_guard l(indices_mu_);
  for (const auto& t : indexados_) {
    if (t == table) return;
  }
  const std::string ddl = IndexesDDL(table, option.indices);
  absl::Status st = WithTable(ex, table, [&] { return ex.ExecScript(ddl); });
  if (!st.ok()) {
    log::Warn("índices da listagem não foram criados; as listas ficam lentas", {log::Err(st)});
    return;
  }
  indexados_.push_back(table);
}

absl::StatusOr<std::vector<const Message*>> SQLDatabase::Save(
    const Context& ctx, bool insert, const std::vector<const Message*>& records) {
  auto table = CheckAndTable(ctx);
  if (!table.ok()) return table.status();
  db::SqlExecutor& ex = db::ExecutorFor(ctx, *db_);
  const std::string sql =
      insert ? absl::StrCat("INSERT INTO ", *table, "(id, collection, doc) VALUES (?, ?, ?)")
             : absl::StrCat("UPDATE ", *table, " SET doc = ? WHERE id = ? AND collection = ?");
  std::vector<const Message*> written;
  written.reserve(records.size());
  for (const Message* record : records) {
    std::string id = record ? RecordId(*record) : std::string();
    if (id.empty()) return Error("field 'id' cannot be blank");
    auto doc = EncodeDoc(*record);
    if (!doc.ok()) return doc.status();
    Args args =
        insert ? Args{id, table_name_, std::move(*doc)} : Args{std::move(*doc), id, table_name_};
    absl::Status st = WithTable(ex, *table, [&] { return ex.Exec(sql, args).status(); });
    if (!st.ok()) {
      if (Contains(ToStd(st.message()), "UNIQUE constraint failed")) return ErrRecordExists.Err();
      return st;
    }
    written.push_back(record);
  }
  return written;
}

absl::Status SQLDatabase::Create(const Context& ctx, const Message& record) {
  return Save(ctx, true, {&record}).status();
}

absl::Status SQLDatabase::Update(const Context& ctx, const Message& record, const UpdateField&) {
  return Save(ctx, false, {&record}).status();
}

absl::Status SQLDatabase::DeleteRow(const Context& ctx, std::string_view id, bool hard) {
  auto table = CheckAndTable(ctx);
  if (!table.ok()) return table.status();
  std::string sql =
      hard ? absl::StrCat("DELETE FROM ", *table, " WHERE id = ? AND collection = ?")
           : absl::StrCat("UPDATE ", *table,
                          " SET deleted_at = datetime('now') WHERE id = ? AND collection = ?");
  auto r = db::ExecutorFor(ctx, *db_).Exec(sql, {std::string(id), table_name_});
  if (!r.ok()) return r.status();
  if (r->rows_affected == 0) return ErrRecordNotFound.Err();
  return absl::OkStatus();
}

absl::Status SQLDatabase::Delete(const Context& ctx, std::string_view id) {
  return DeleteRow(ctx, id, false);
}
absl::Status SQLDatabase::DeleteHard(const Context& ctx, std::string_view id) {
  return DeleteRow(ctx, id, true);
}

absl::StatusOr<int64_t> SQLDatabase::DeleteWhere(const Context& ctx, const ::Filter& f) {
  auto records = List(ctx, f);
  if (!records.ok()) return records.status();
  for (const auto& r : *records) {
    if (auto st = DeleteHard(ctx, RecordId(*r)); !st.ok()) return st;
  }
  return static_cast<int64_t>(records->size());
}

absl::StatusOr<Records> SQLDatabase::List(const Context& ctx, const ::Filter& f) {
  auto table = CheckAndTable(ctx);
  if (!table.ok()) return table.status();
  Statement stmt = ListStatement(*table, table_name_, f);
  db::SqlExecutor& ex = db::ExecutorFor(ctx, *db_);
  GaranteIndices(ex, *table);
  std::vector<std::string> docs;
  absl::Status st = WithTable(ex, *table, [&] {
    docs.clear();
    return ex.Query(stmt.sql, stmt.args, [&](const db::Row& row) {
      docs.emplace_back(row.Text(3));
      return absl::OkStatus();
    });
  });
  if (!st.ok()) return st;
  Records out;
  out.reserve(docs.size());
  for (const auto& doc : docs) {
    RecordPtr rec(prototype_->New());
    if (auto dst = DecodeDoc(doc, rec.get()); !dst.ok()) return dst;
    out.push_back(std::move(rec));
  }
  return out;
}

absl::StatusOr<RecordPtr> SQLDatabase::Get(const Context& ctx, std::string_view id) {
  ::Filter f;
  f.add_ids(std::string(id));
  auto list = List(ctx, f);
  if (!list.ok()) return list.status();
  if (list->empty()) return RecordPtr();
  return std::move(list->front());
}

absl::StatusOr<int64_t> SQLDatabase::Count(const Context& ctx, const ::Filter& f) {
  auto table = CheckAndTable(ctx);
  if (!table.ok()) return table.status();
  Args args;
  std::string sql =
      absl::StrCat("SELECT count(*) FROM ", *table, " WHERE ", WhereClause(table_name_, f, &args));
  int64_t count = 0;
  auto st = db::ExecutorFor(ctx, *db_).Query(sql, args, [&](const db::Row& row) {
    count = row.Int(0);
    return absl::OkStatus();
  });
  if (!st.ok()) return IsNoSuchTable(st) ? absl::StatusOr<int64_t>(0) : st;
  return count;
}

absl::StatusOr<std::vector<FacetCount>> SQLDatabase::CountBy(const Context& ctx, const ::Filter& f,
                                                             std::string_view field,
                                                             std::string_view label_field) {
  if (!sql::NomeDeAgregacao(field))
    return Errorf("campo não suportado para contagem: %s", Quote(field));
  if (!label_field.empty() && !sql::NomeDeAgregacao(label_field)) {
    return Errorf("campo de rótulo não suportado para contagem: %s", Quote(label_field));
  }
  auto table = CheckAndTable(ctx);
  if (!table.ok()) return table.status();
  Args args;
  std::string label = label_field.empty() ? "''" : absl::StrCat("max(", DocExpr(label_field), ")");
  std::string sql =
      absl::StrCat("SELECT COALESCE(", DocExpr(field), ", '') as value, ", label,
                   " as label, count(*) as count FROM ", *table, " WHERE ",
                   WhereClause(table_name_, f, &args), " GROUP BY 1 ORDER BY count DESC LIMIT 100");
  std::vector<FacetCount> out;
  auto st = db::ExecutorFor(ctx, *db_).Query(sql, args, [&](const db::Row& row) {
    out.push_back(FacetCount{row.DisplayText(0), row.DisplayText(1), row.Int(2)});
    return absl::OkStatus();
  });
  if (!st.ok()) {
    if (IsNoSuchTable(st)) return std::vector<FacetCount>{};
    return st;
  }
  return out;
}

absl::StatusOr<std::vector<SumRow>> SQLDatabase::SumBy(
    const Context& ctx, const ::Filter& f, std::string_view value_field,
    const std::vector<std::string>& group_fields) {
  constexpr int kMaxGroups = 3;
  if (!sql::NomeDeAgregacao(value_field)) {
    return Errorf("campo de valor não suportado para soma: %s", Quote(value_field));
  }
  if (group_fields.empty() || group_fields.size() > kMaxGroups) {
    return Errorf("SumBy requer de 1 a %d campos de agrupamento", kMaxGroups);
  }
  for (const auto& g : group_fields) {
    if (!sql::NomeDeAgregacao(g))
      return Errorf("campo de agrupamento não suportado para soma: %s", Quote(g));
  }
  auto table = CheckAndTable(ctx);
  if (!table.ok()) return table.status();
  std::string v = absl::StrCat("COALESCE(CAST(", DocExpr(value_field), " AS REAL), 0)");
  std::vector<std::string> select;
  std::vector<std::string> group_by;
  const char* names[] = {"g1", "g2", "g3"};
  for (int i = 0; i < kMaxGroups; ++i) {
    if (static_cast<size_t>(i) < group_fields.size()) {
      select.push_back(absl::StrCat("COALESCE(", DocExpr(group_fields[static_cast<size_t>(i)]),
                                    ", '') as ", names[i]));
      group_by.push_back(absl::StrCat(i + 1));
    } else {
      select.push_back(absl::StrCat("'' as ", names[i]));
    }
  }
  select.push_back(
      absl::StrCat("COALESCE(SUM(CASE WHEN ", v, " > 0 THEN ", v, " ELSE 0 END), 0) as entrada"));
  select.push_back(
      absl::StrCat("COALESCE(-SUM(CASE WHEN ", v, " < 0 THEN ", v, " ELSE 0 END), 0) as saida"));
  select.push_back(absl::StrCat("COALESCE(SUM(", v, "), 0) as total"));
  select.push_back("count(*) as count");
  Args args;
  std::string sql =
      absl::StrCat("SELECT ", absl::StrJoin(select, ", "), " FROM ", *table, " WHERE ",
                   WhereClause(table_name_, f, &args), " GROUP BY ", absl::StrJoin(group_by, ", "));
  std::vector<SumRow> out;
  auto st = db::ExecutorFor(ctx, *db_).Query(sql, args, [&](const db::Row& row) {
    out.push_back(SumRow{row.DisplayText(0), row.DisplayText(1), row.DisplayText(2), row.Real(3),
                         row.Real(4), row.Real(5), row.Int(6)});
    return absl::OkStatus();
  });
  if (!st.ok()) {
    if (IsNoSuchTable(st)) return std::vector<SumRow>{};
    return st;
  }
  return out;
}

absl::Status SQLDatabase::Raw(const Context& ctx, std::string_view statement, RawRows* dest,
                              bool query, const std::vector<Value>& args) {
  db::SqlExecutor& ex = db::ExecutorFor(ctx, *db_);
  if (!query) return ex.Exec(statement, args).status();
  return ex.Query(statement, args, [&](const db::Row& row) {
    if (dest == nullptr) return absl::OkStatus();
    RawRow r;
    for (int i = 0; i < row.size(); ++i) {
      r.columns.emplace_back(row.name(i));
      r.values.push_back(row.Get(i));
    }
    dest->push_back(std::move(r));
    return absl::OkStatus();
  });
}

// ---- transactions -------------------------------------------------------------------

absl::StatusOr<Context> SQLDatabase::WithTransaction(const Context& ctx) {
  auto begun = db::BeginInContext(ctx, *db_);
  if (!begun.ok()) return begun.status();
  return begun->first;
}

absl::Status SQLDatabase::RunInTransaction(const Context& ctx, const TxFunc& fn) {
  return db::RunInTransaction(ctx, *db_, fn);
}

absl::Status SQLDatabase::CommitTransactionContext(const Context& ctx) {
  auto tx = db::TransactionFromContext(ctx);
  if (!tx) return Error("nenhuma transação encontrada no contexto");
  return Wrap(tx->Commit(), "erro ao fazer commit da transação");
}

absl::Status SQLDatabase::RollbackTransactionContext(const Context& ctx) {
  auto tx = db::TransactionFromContext(ctx);
  if (!tx) return Error("nenhuma transação encontrada no contexto");
  return Wrap(tx->Rollback(), "erro ao fazer rollback da transação");
}

bool SQLDatabase::HasTransaction(const Context& ctx) {
  return db::TransactionFromContext(ctx) != nullptr;
}

std::shared_ptr<void> SQLDatabase::GetTransactionFromContext(const Context& ctx) {
  return db::TransactionFromContext(ctx);
}

absl::StatusOr<Unlock> SQLDatabase::Lock(const Context&, std::string_view key) {
  return Locks().Acquire(absl::StrCat(table_name_, "|", ToAbsl(key)));
}

}  // namespace dv::dao::sqlitejson
