/*
 * Stores an organisation's records as JSON documents in a SQLite table on the device, and turns
 * search terms into SQL conditions over fields of those documents. Operations on documents first
 * settle the organisation in the context, and the table name is then derived from that context.
 * Reads pass a filter through Consulta to QueryDocs, while removals share DeleteTypes. The table
 * is created by the first write that finds it absent, so until then reads give empty results and
 * removals count zero. The default organisation is the state guarded by the mutex.
 */
#include "apps/sync/device/master_data.h"

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/strings.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "filter/search.h"
#include "str/strings.h"

namespace dv::sync {
namespace {

// Recognised by SQLite's message text, so a wrapper that rewrites the message would turn the
// "table not created yet" case into a real error for the callers.
bool IsNoSuchTable(const absl::Status& st) {
  return std::string(st.message()).find("no such table") != std::string::npos;
}

absl::Status CampoInvalido(std::string_view field) {
  return Errorf("campo inválido na consulta de cadastro: %s", Quote(field));
}

// Makes LIKE's special characters literal: "50%_a" becomes "50\%\_a". Backslash must go first, or
// the backslashes added for % and _ would be doubled themselves. The "*" is left alone for
// WildcardLike to translate.
std::string EscapaLike(std::string_view text) {
  std::string s = absl::StrReplaceAll(ToAbsl(text), {{"\\", "\\\\"}});
  s = absl::StrReplaceAll(s, {{"%", "\\%"}});
  return absl::StrReplaceAll(s, {{"_", "\\_"}});
}

// "*" is the wildcard; without one the word is looked for anywhere.
std::string WildcardLike(std::string_view escaped) {
  if (escaped.find('*') == std::string_view::npos) return absl::StrCat("%", ToAbsl(escaped), "%");
  std::string p = absl::StrReplaceAll(ToAbsl(escaped), {{"*", "%"}});
  // A leading star also opens the end: "*silva" gives "%silva%", while "jo*" stays "jo%" and "a*b"
  // stays "a%b". A literal percent at the front can't trigger this, since escaping puts a
  // backslash before it.
  if (!p.empty() && p.front() == '%' && p.back() != '%') p += "%";
  return p;
}

// Returns the LIKE pattern and whether the word was negated by a leading "!". A lone "!" is kept
// as literal text. The exact flag matters only for inner stars: "a*b" yields "a%b%" instead of
// "a%b", while a word without stars is "%word%" either way.
std::pair<std::string, bool> PadraoDoTermo(std::string_view word, bool exact) {
  bool negated = false;
  if (word.size() > 1 && word.front() == '!') {
    word.remove_prefix(1);
    negated = true;
  }
  if (word.empty()) return {"", negated};
  std::string p = WildcardLike(EscapaLike(word));
  if (exact && (p.empty() || p.back() != '%')) p += "%";
  return {p, negated};
}

// True when at least one field matches; negated, when no field does, because NOT covers the whole
// OR group. Field names go into the SQL text as they are, so they must have passed CampoSeguro,
// and the list must not be empty or the group would be "()".
std::string GrupoLike(const std::vector<std::string>& fields, std::string_view pattern,
                      bool negated) {
  // The pattern is embedded in a quoted literal rather than bound, so each single quote has to be
  // doubled.
  std::string lower = absl::StrReplaceAll(str::ToLower(pattern), {{"'", "''"}});
  std::vector<std::string> tests;
  for (const auto& f : fields) {
    // COALESCE turns an absent field into ''. Without it the test would be NULL, and NOT NULL is
    // still NULL, so a negated search would drop documents that lack the field.
    tests.push_back(absl::StrCat("LOWER(COALESCE(json_extract(doc, '$.", f, "'), '')) LIKE '",
                                 lower, "' ESCAPE '\\'"));
  }
  std::string group = absl::StrCat("(", absl::StrJoin(tests, " OR "), ")");
  return negated ? absl::StrCat("NOT ", group) : group;
}

absl::StatusOr<std::vector<std::string>> QueryDocs(db::SqlExecutor& ex, const std::string& sql,
                                                   const std::vector<db::Value>& args, int col) {
  std::vector<std::string> out;
  auto st = ex.Query(sql, args, [&](const db::Row& row) {
    out.emplace_back(row.Text(col));
    return absl::OkStatus();
  });
  if (!st.ok()) {
    // A table not created yet counts as having no rows, not as a failure.
    if (IsNoSuchTable(st)) return std::vector<std::string>{};
    return st;
  }
  return out;
}

}  // namespace

// Accepts ASCII letters, digits, underscore and dot, the dot allowing nested JSON paths such as
// "a.b". Quotes and spaces are refused because the name is pasted into SQL text.
bool CampoSeguro(std::string_view field) {
  if (field.empty()) return false;
  for (char c : field) {
    if (!(absl::ascii_isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
  }
  return true;
}

// Builds one condition in one of three ways. With "=" in front, the rest stays a single pattern,
// spaces included: "=ana lima" looks for '%ana lima%'. Without any star the whole term is a
// prefix: "ana lima" gives 'ana lima%' and "!ana" negates 'ana%'. With a star the term is split
// into words that must all hold, so the words "jo*" and "!lima" give 'jo%' AND NOT '%lima%'. An
// empty result means no restriction.
absl::StatusOr<std::string> CondicaoDaBusca(const std::vector<std::string>& fields,
                                            std::string_view term) {
  for (const auto& f : fields) {
    if (!CampoSeguro(f)) return CampoInvalido(f);
  }
  if (term.size() >= 2 && term.front() == '=') {
    auto [p, neg] = PadraoDoTermo(term.substr(1), true);
    return GrupoLike(fields, p, neg);
  }
  if (term.find('*') == std::string_view::npos) {
    bool neg = false;
    if (term.size() > 1 && term.front() == '!') {
      term.remove_prefix(1);
      neg = true;
    }
    return GrupoLike(fields, absl::StrCat(EscapaLike(term), "%"), neg);
  }
  std::vector<std::string> parts;
  for (const auto& word : filter::SplitMainTokens(term)) {
    if (word.empty() || word == "!") continue;
    auto [p, neg] = PadraoDoTermo(word, false);
    if (p.empty()) continue;
    parts.push_back(GrupoLike(fields, p, neg));
  }
  if (parts.empty()) return std::string();
  return absl::StrCat("(", absl::StrJoin(parts, " AND "), ")");
}

MasterDataSync::MasterDataSync(std::shared_ptr<db::Sqlite> db, std::string org_id)
    : db_(std::move(db)), org_id_(std::move(org_id)) {}

void MasterDataSync::DefineOrganizacao(std::string org_id) {
  std::lock_guard lock(mu_);
  org_id_ = std::move(org_id);
}

// An organisation or tenant already in the context wins over the stored default. The lock covers
// just the copy of the default, which DefineOrganizacao may replace from another thread.
absl::StatusOr<Context> MasterDataSync::CtxDaOrganizacao(const Context& ctx) const {
  if (!ctx.Text("org").empty() || !ctx.Text("tenant").empty()) return ctx;
  std::string org;
  {
    std::lock_guard lock(mu_);
    org = org_id_;
  }
  if (org.empty()) return Error(kSemOrganizacao);
  return ctx.WithValue<std::string>("org", org);
}

// Drops the old-format table if it exists and clears the load marks with it, since marks that
// outlived the dropped rows would describe data no longer held. Once the table is gone, later
// calls return early.
absl::Status MasterDataSync::Initialize(const Context& ctx) {
  db::SqlExecutor& ex = db::ExecutorFor(ctx, *db_);
  bool legacy = false;
  auto st = ex.Query("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'master_data'",
                     {}, [&](const db::Row&) {
                       legacy = true;
                       return absl::OkStatus();
                     });
  if (!st.ok()) return Wrap(st, "erro ao conferir o cache de cadastros");
  if (!legacy) return absl::OkStatus();
  if (auto r = ex.Exec("DROP TABLE master_data"); !r.ok()) {
    return Wrap(r.status(), "erro ao descartar o cache antigo de cadastros");
  }
  auto r = ex.Exec("DELETE FROM sync_state WHERE key IN (?, ?)",
                   {std::string("last_master_data_at"), std::string("master_data_run")});
  // A database without sync_state has no marks to clear, so that error is ignored.
  if (!r.ok() && !IsNoSuchTable(r.status()))
    return Wrap(r.status(), "erro ao zerar a marca da carga de cadastros");
  log::Info("Cache de cadastros refeito no formato novo: a próxima carga é completa");
  return absl::OkStatus();
}

// Replaces the row by delete and insert instead of updating it. The insert omits created_at, so
// the column takes its table default anew, and DeleteTypes relies on that column to tell old rows
// from rewritten ones. A deleted entity is kept as a row with deleted_at filled in.
absl::Status MasterDataSync::UpsertEntity(const Context& ctx, std::string_view type,
                                          std::string_view id, std::string_view json,
                                          bool deleted) {
  auto octx = CtxDaOrganizacao(ctx);
  if (!octx.ok()) return octx.status();
  auto table = dao::sqlitejson::TableFromContext(*octx);
  if (!table.ok()) return table.status();
  if (id.empty()) return Error("field 'id' cannot be blank");
  // Delete and insert commit together: a reader never misses the entity and
  // a crash never drops it.
  return db::RunInTransaction(*octx, *db_, [&](const Context& tx) -> absl::Status {
    db::SqlExecutor& ex = db::ExecutorFor(tx, *db_);
    auto del = ex.Exec(absl::StrCat("DELETE FROM ", *table, " WHERE id = ? AND collection = ?"),
                       {std::string(id), std::string(type)});
    if (!del.ok()) {
      if (!IsNoSuchTable(del.status())) return del.status();
      // Nothing needed deleting in a table that didn't exist, so after creating it the insert can
      // go ahead in the same transaction.
      if (auto c = ex.ExecScript(dao::sqlitejson::DocTableDDL(*table)); !c.ok()) return c;
    }
    auto ins = ex.Exec(
        absl::StrCat("INSERT INTO ", *table, "(id, collection, doc, deleted_at) VALUES (?, ?, ?, ",
                     deleted ? "datetime('now')" : "NULL", ")"),
        {std::string(id), std::string(type), std::string(json)});
    if (!ins.ok()) {
      // The delete matched both id and collection, so a row with this id under another collection
      // survives it; a uniqueness failure is reported as that clash.
      if (std::string(ins.status().message()).find("UNIQUE constraint failed") !=
          std::string::npos) {
        return Errorf("registro já cadastrado: %s já existe em outro tipo de cadastro",
                      std::string(id));
      }
      return ins.status();
    }
    return absl::OkStatus();
  });
}

absl::StatusOr<std::vector<std::string>> MasterDataSync::Consulta(const Context& ctx,
                                                                  std::string_view type,
                                                                  const ::Filter& f) {
  auto octx = CtxDaOrganizacao(ctx);
  if (!octx.ok()) return octx.status();
  auto table = dao::sqlitejson::TableFromContext(*octx);
  if (!table.ok()) return table.status();
  auto stmt = dao::sqlitejson::ListStatement(*table, type, f);
  // Column 3 must remain the position of the document in the columns ListStatement selects.
  return QueryDocs(db::ExecutorFor(*octx, *db_), stmt.sql, stmt.args, 3);
}

absl::StatusOr<std::string> MasterDataSync::GetEntity(const Context& ctx, std::string_view type,
                                                      std::string_view id) {
  ::Filter f;
  f.add_ids(std::string(id));
  f.set_limit(1);
  auto docs = Consulta(ctx, type, f);
  if (!docs.ok()) return docs.status();
  // Not found is an OK status with an empty string, so callers must test for emptiness.
  return docs->empty() ? std::string() : std::move(docs->front());
}

absl::StatusOr<std::vector<std::string>> MasterDataSync::ListEntities(const Context& ctx,
                                                                      std::string_view type) {
  return Consulta(ctx, type, ::Filter());
}

absl::StatusOr<int64_t> MasterDataSync::GetEntityCount(const Context& ctx, std::string_view type) {
  auto octx = CtxDaOrganizacao(ctx);
  if (!octx.ok()) return octx.status();
  auto table = dao::sqlitejson::TableFromContext(*octx);
  if (!table.ok()) return table.status();
  auto n = QueryDocs(
      db::ExecutorFor(*octx, *db_),
      absl::StrCat("SELECT COUNT(*) FROM ", *table, " WHERE collection = ? AND deleted_at IS NULL"),
      {std::string(type)}, 0);
  if (!n.ok()) return n.status();
  // COUNT(*) yields a row even for zero matches, so an empty list here means the table doesn't
  // exist yet.
  return n->empty() ? 0 : std::stoll(n->front());
}

absl::StatusOr<std::vector<std::string>> MasterDataSync::FindEntities(
    const Context& ctx, std::string_view type, std::string_view field,
    const std::vector<std::string>& values) {
  // No values means no matches, answered before the context or the database is touched.
  if (values.empty()) return std::vector<std::string>{};
  ::Filter f;
  if (field == "id") {
    for (const auto& v : values) f.add_ids(v);
  } else {
    if (!CampoSeguro(field)) return CampoInvalido(field);
    auto* c = f.add_conditions();
    c->set_field_name(std::string(field));
    c->set_operator_(::IN);
    c->set_value(str::QuoteList(",", std::vector<std::string_view>(values.begin(), values.end())));
  }
  return Consulta(ctx, type, f);
}

// A blank term or an empty field list leaves the filter unchanged, so the search then lists
// records without a text restriction. Field names are not checked in that case.
absl::Status MasterDataSync::AplicaBuscaPrincipal(::Filter* f,
                                                  const std::vector<std::string>& fields,
                                                  std::string_view term) {
  std::string t = str::TrimSpace(term);
  if (t.empty() || fields.empty()) return absl::OkStatus();
  auto cond = CondicaoDaBusca(fields, t);
  if (!cond.ok()) return cond.status();
  if (!cond->empty()) f->add_where(*cond);
  return absl::OkStatus();
}

absl::StatusOr<std::vector<std::string>> MasterDataSync::SearchEntities(
    const Context& ctx, std::string_view type, const std::vector<std::string>& fields, int limit,
    std::string_view term) {
  ::Filter f;
  if (auto st = AplicaBuscaPrincipal(&f, fields, term); !st.ok()) return st;
  // Zero or a negative limit falls back to 50; ordering by id keeps the cut-off repeatable.
  f.set_limit(limit > 0 ? limit : 50);
  auto* o = f.add_orderby();
  o->set_field_name("id");
  o->set_direction(::ASC);
  return Consulta(ctx, type, f);
}

// Reads the database's clock as UTC text like "2024-01-31 08:05:09", which sorts in time order but
// has one-second steps.
absl::StatusOr<std::string> MasterDataSync::Agora(const Context& ctx) {
  auto r = QueryDocs(db::ExecutorFor(ctx, *db_), "SELECT CURRENT_TIMESTAMP", {}, 0);
  if (!r.ok() || r->empty()) {
    return Wrap(r.ok() ? Error("sem resposta") : r.status(), "erro ao ler a hora do banco local");
  }
  return r->front();
}

// Removes rows physically, including those already marked deleted, and returns how many went. Two
// types and a mark give "IN (?,?) AND created_at < ?", so the arguments must keep that order:
// types first, mark last. The comparison is strict, so a row created in the same second as the
// mark stays. An empty mark leaves out the age test.
absl::StatusOr<int64_t> MasterDataSync::DeleteTypes(const Context& ctx,
                                                    const std::vector<std::string>& types,
                                                    std::string_view mark) {
  auto octx = CtxDaOrganizacao(ctx);
  if (!octx.ok()) return octx.status();
  auto table = dao::sqlitejson::TableFromContext(*octx);
  if (!table.ok()) return table.status();
  std::vector<db::Value> args;
  std::vector<std::string> marks;
  for (const auto& t : types) {
    marks.push_back("?");
    args.emplace_back(t);
  }
  std::string sql = absl::StrCat("DELETE FROM ", *table, " WHERE collection IN (",
                                 absl::StrJoin(marks, ","), ")");
  if (!mark.empty()) {
    sql += " AND created_at < ?";
    args.emplace_back(std::string(mark));
  }
  auto r = db::ExecutorFor(*octx, *db_).Exec(sql, args);
  if (!r.ok()) {
    if (IsNoSuchTable(r.status())) return 0;
    return Wrap(r.status(), "erro ao remover cadastros do dispositivo");
  }
  return r->rows_affected;
}

absl::Status MasterDataSync::RemoveTypes(const Context& ctx,
                                         const std::vector<std::string>& types) {
  return DeleteTypes(ctx, types, "").status();
}

// Meant for use after a reload: rows of these types older than the mark were not written again and
// go. The mark must not be empty, as DeleteTypes would then remove every row of the types.
absl::StatusOr<int64_t> MasterDataSync::RemoveNaoRegravados(const Context& ctx,
                                                            const std::vector<std::string>& types,
                                                            std::string_view mark) {
  return DeleteTypes(ctx, types, mark);
}

}  // namespace dv::sync
