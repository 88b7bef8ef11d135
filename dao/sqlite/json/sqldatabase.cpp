#include "dao/sqlite/json/sqldatabase.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <variant>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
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
#include "models/context_helpers.h"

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
  // Instants are compared as the stored text, which carries as many
  // decimals as its writer gave ("…:05Z", "…:05.800Z"). A lower bound
  // (and a strict upper one) is written without its "Z": a prefix sorts
  // before every text of its own second, whatever decimals follow, so
  // "from 10:00:05" takes 10:00:05.800 and "before 10:00:05" leaves it out.
  std::string Instante(const std::string& e) const override { return e; }
  std::string LimiteDeInstante(absl::Time t, ::Operator o) const override {
    std::string texto = sql::Dialeto::LimiteDeInstante(t, o);
    if ((o == ::GTE || o == ::LT) && !texto.empty() && texto.back() == 'Z') texto.pop_back();
    return texto;
  }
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
  // Ids are answered by the primary key. Past a few ids SQLite prefers the
  // collection's index, which walks every document of a large collection (a
  // catalogue of 100k products) to find twenty.
  const bool por_ids = f.ids_size() > 0 && f.rawfilter().empty();
  // The collection as a literal: the planner uses an index partial on it
  // only when the statement itself names it.
  std::string escopo =
      absl::StrCat(por_ids ? "+collection" : "collection", " = ", sql::Literal(collection));
  std::string resto = sql::Where(Sqlite(), "", db::Value(), f, args);
  if (resto == "true") return escopo;
  return absl::StrCat(escopo, " AND ", resto);
}

// "collection = '<literal>'", for the statements an index partial on the
// collection answers.
std::string DaColecao(std::string_view collection) {
  return absl::StrCat("collection = ", sql::Literal(collection));
}

// ---- key sets: conditions answered from indexes ---------------------------------

std::string Bare(std::string_view quoted) {
  return std::string(quoted.substr(1, quoted.size() - 2));
}

std::string ValoresTable(std::string_view quoted) {
  return absl::StrCat("\"", Bare(quoted), "_valores\"");
}

std::string NomeSeguro(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (!absl::ascii_isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return out;
}

// "produtos[*].codigo": the array's path and its member's ("" for the
// element itself); nullopt for a path the side table cannot keep.
struct CaminhoDeValores {
  std::string array;
  std::string membro;
};
std::optional<CaminhoDeValores> Divide(std::string_view path) {
  size_t pos = path.find("[*]");
  if (pos == std::string_view::npos) return std::nullopt;
  std::string array(absl::StripAsciiWhitespace(ToAbsl(path.substr(0, pos))));
  std::string_view rest = path.substr(pos + 3);
  if (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  if (array.empty() || Contains(rest, "[*]")) return std::nullopt;
  return CaminhoDeValores{array, std::string(rest)};
}

bool Declarado(const std::vector<std::string>& valores, std::string_view path) {
  for (const auto& v : valores) {
    if (v == path) return true;
  }
  return false;
}

// The rows (collection, campo, valor, id) of one document's array values:
// the value a condition on the path compares, as json_each gives it.
std::string LinhasDeValores(std::string_view path, const CaminhoDeValores& c, std::string_view doc,
                            std::string_view id, std::string_view collection,
                            std::string_view outra_tabela = "") {
  std::string valor =
      c.membro.empty() ? std::string("je.value")
                       : absl::StrCat("CASE WHEN je.type = 'object' THEN json_extract(je.value, ",
                                      JsonPath(c.membro), ") END");
  return absl::StrCat("SELECT ", ToAbsl(collection), ", ", sql::Literal(path), ", ", valor,
                      " AS valor, ", ToAbsl(id), " FROM ", ToAbsl(outra_tabela), "json_each(",
                      ToAbsl(doc), ", ", JsonPath(c.array), ") je");
}

// ---- the table of texts: trigrams of names for "contains" and "starts with" ----

std::string TextosTable(std::string_view quoted) {
  return absl::StrCat("\"", Bare(quoted), "_textos\"");
}
std::string TextosFts(std::string_view quoted) {
  return absl::StrCat("\"", Bare(quoted), "_textos_fts\"");
}

// The rows (collection, campo, valor, id) of one document's text at path: the
// member itself, or each member of an array's elements. `tabela` is the
// table the documents are read from ("" in a trigger, which reads NEW).
std::string LinhasDeTexto(std::string_view path, std::string_view doc, std::string_view id,
                          std::string_view collection, std::string_view tabela) {
  if (auto c = Divide(path)) {
    return LinhasDeValores(path, *c, doc, id, collection,
                           tabela.empty() ? "" : absl::StrCat(ToAbsl(tabela), " o, "));
  }
  return absl::StrCat("SELECT ", ToAbsl(collection), ", ", sql::Literal(path), ", json_extract(",
                      ToAbsl(doc), ", ", JsonPath(path), ") AS valor, ", ToAbsl(id),
                      tabela.empty() ? "" : absl::StrCat(" FROM ", ToAbsl(tabela), " o"));
}

// Whether a LIKE pattern holds three characters in a row that are not
// wildcards: what the trigram index needs to search instead of reading every
// text.
bool TemTrigrama(std::string_view pattern) {
  int seguidos = 0;
  for (unsigned char ch : pattern) {
    if (ch == '%' || ch == '_') {
      seguidos = 0;
    } else if ((ch & 0xC0) != 0x80 && ++seguidos >= 3) {  // continuation bytes don't count
      return true;
    }
  }
  return false;
}

// The distinct trigrams of a LIKE pattern's literal runs, in characters
// (not bytes), each quoted as a full-text string. A long pattern keeps a
// spread of them, its first and last included: any subset still finds every
// text that has the pattern. Fewer would be counted sooner, but the rare
// ones of a name (its digits) must stay among them.
std::vector<std::string> TrigramasDoPadrao(std::string_view pattern) {
  constexpr size_t kMaxTrigramas = 16;
  std::vector<std::string> todos;
  std::vector<size_t> inicios;  // byte offset of each character of the run
  auto fecha = [&](size_t fim) {
    for (size_t i = 0; i + 3 <= inicios.size(); ++i) {
      size_t ate = i + 3 < inicios.size() ? inicios[i + 3] : fim;
      std::string t(pattern.substr(inicios[i], ate - inicios[i]));
      std::string q = absl::StrCat("\"", absl::StrReplaceAll(t, {{"\"", "\"\""}}), "\"");
      if (std::find(todos.begin(), todos.end(), q) == todos.end()) todos.push_back(std::move(q));
    }
    inicios.clear();
  };
  for (size_t i = 0; i < pattern.size(); ++i) {
    unsigned char ch = static_cast<unsigned char>(pattern[i]);
    if (ch == '%' || ch == '_') {
      fecha(i);
    } else if ((ch & 0xC0) != 0x80) {
      inicios.push_back(i);
    }
  }
  fecha(pattern.size());
  if (todos.size() <= kMaxTrigramas) return todos;
  std::vector<std::string> alguns;
  for (size_t k = 0; k < kMaxTrigramas; ++k)
    alguns.push_back(todos[k * (todos.size() - 1) / (kMaxTrigramas - 1)]);
  return alguns;
}

// A "contains" or "starts with" condition on a text member the table keeps:
// the ids of the documents whose text has the condition's pattern, as the
// trigram index finds them; the condition itself is still checked on each
// document. Nullopt when the index cannot answer it.
//
// The index is searched for the two rarest of the pattern's trigrams, not
// all of them: a trigram in nearly every name ("pro" of "PRODUTO …") costs
// a read of its whole list, while the rare ones narrow the texts to a few
// that the LIKE then checks. Each trigram is counted only up to a bound, so
// picking them stays cheap however common they are.
constexpr int kContaTrigramaAte = 5001;

std::optional<std::string> ChaveDeTexto(const ::condition& c, std::string_view table,
                                        std::string_view collection, Args* args) {
  if (c.operator_() != ::CONTAINS && c.operator_() != ::STARTS) return std::nullopt;
  Args mine;
  auto term = sql::Termo(Sqlite(), c, &mine);
  if (!term || absl::StartsWith(*term, "NOT ") || mine.size() != 1) return std::nullopt;
  const auto* pattern = std::get_if<std::string>(&mine.front());
  if (!pattern || !TemTrigrama(*pattern)) return std::nullopt;
  std::vector<std::string> trigramas = TrigramasDoPadrao(*pattern);
  if (trigramas.empty()) return std::nullopt;
  const std::string fts = TextosFts(table);
  std::vector<std::string> linhas(trigramas.size(), "(?)");
  for (auto& t : trigramas) args->emplace_back(std::move(t));
  args->push_back(*pattern);
  args->emplace_back(std::string(collection));
  args->emplace_back(c.field_name());
  return absl::StrCat(
      "SELECT t.id AS chave_id FROM ", fts, " JOIN ", TextosTable(table), " t ON t.n = ", fts,
      ".rowid WHERE ", fts, " MATCH (SELECT group_concat(r.column1, ' AND ') FROM (SELECT column1 ",
      "FROM (VALUES ", absl::StrJoin(linhas, ", "), ") g ORDER BY (SELECT count(*) FROM (SELECT 1 ",
      "FROM ", fts, " WHERE ", fts, " MATCH g.column1 LIMIT ", kContaTrigramaAte,
      ")) LIMIT 2) r) AND t.valor LIKE ? ", "AND t.collection = ? AND t.campo = ?");
}

// Whether an index of o leads with the expression e.
bool IndiceComeca(const Options& o, std::string_view e) {
  for (const auto& i : o.indices) {
    if (i.termos.empty() || i.unico) continue;
    const std::string& t = i.termos.front();
    if ((Contains(t, "(") ? t : DocExpr(t)) == e) return true;
  }
  return false;
}

// A "starts with" condition on a member whose lowered text an index leads
// with (LOWER(json_extract(doc, …))): the range of lowered texts that begin
// with the pattern's literal start, read from that index. No valid UTF-8 text
// holds the byte 0xFF, so every text with that start sorts below the start
// followed by it. The condition itself is still checked on each document.
std::optional<std::string> ChaveDeInicio(const ::condition& c, std::string_view table,
                                         std::string_view collection, const Options& o,
                                         Args* args) {
  Args mine;
  auto term = sql::Termo(Sqlite(), c, &mine);
  const std::string e = absl::StrCat("LOWER(", Sqlite().Campo(c.field_name()), ")");
  if (!term || mine.size() != 1 || *term != Sqlite().Like(Sqlite().Campo(c.field_name()), "?") ||
      !IndiceComeca(o, e)) {
    return std::nullopt;
  }
  const auto* pattern = std::get_if<std::string>(&mine.front());
  if (pattern == nullptr) return std::nullopt;
  std::string inicio = pattern->substr(0, pattern->find_first_of("%_"));
  if (inicio.empty()) return std::nullopt;
  args->emplace_back(inicio);
  args->emplace_back(std::move(inicio));
  return absl::StrCat("SELECT id AS chave_id FROM ", ToAbsl(table), " WHERE ",
                      DaColecao(collection), " AND ", e, " >= LOWER(?) AND ", e,
                      " < LOWER(?) || CAST(x'FF' AS TEXT)");
}

// What a path's rows are made from: the member itself, or the array whose
// elements hold it.
std::string FonteDoCaminho(std::string_view path) {
  if (auto c = Divide(path)) return c->array;
  return std::string(path);
}

// The update trigger's name: the suffix changed when it learned to skip the
// updates that leave its path alone, so a file made before gets the new one.
std::string NomeDaAtualizacao(const std::string& nome) { return absl::StrCat(nome, "_upd_mudou"); }
std::string NomeDaAtualizacaoAntiga(const std::string& nome) { return absl::StrCat(nome, "_upd"); }

// The statements one path's triggers run on a side table: `apaga` its rows
// of OLD, `insere` those of NEW.
struct GatilhosDeUmCaminho {
  std::string col;  // the collection, a literal
  std::string nome;
  std::string path;
  std::string apaga;
  std::string insere;
};

// The update trigger of one path: its rows made again only when the document
// moved or the path's source changed (compared as JSON text, so a string is
// never taken for the array it spells). A sale paid or linked to its note
// keeps its lines, and their rows stay as they are.
std::string GatilhoDeAtualizacao(std::string_view quoted, const GatilhosDeUmCaminho& g) {
  const std::string fonte = JsonPath(FonteDoCaminho(g.path));
  return absl::StrCat("CREATE TRIGGER IF NOT EXISTS \"", NomeDaAtualizacao(g.nome),
                      "\" AFTER UPDATE OF id, collection, doc ON ", ToAbsl(quoted),
                      " WHEN (OLD.collection = ", g.col, " OR NEW.collection = ", g.col,
                      ") AND (OLD.id IS NOT NEW.id OR OLD.collection IS NOT NEW.collection OR "
                      "(OLD.doc -> ",
                      fonte, ") IS NOT (NEW.doc -> ", fonte, "))\nBEGIN\n", g.apaga, g.insere,
                      "END;\n");
}

// The triggers that keep a side table's rows of one path of one collection:
// insert on insert, replace on an update that changes the path, delete on
// delete.
std::string GatilhosDoCaminho(std::string_view quoted, const GatilhosDeUmCaminho& g) {
  return absl::StrCat("CREATE TRIGGER IF NOT EXISTS \"", g.nome, "_ins\" AFTER INSERT ON ",
                      ToAbsl(quoted), " WHEN NEW.collection = ", g.col, "\nBEGIN\n", g.insere,
                      "END;\n", GatilhoDeAtualizacao(quoted, g), "CREATE TRIGGER IF NOT EXISTS \"",
                      g.nome, "_del\" AFTER DELETE ON ", ToAbsl(quoted),
                      " WHEN OLD.collection = ", g.col, "\nBEGIN\n", g.apaga, "END;\n");
}

// A path whose triggers a file made before keeps: its former update trigger,
// which made the rows again on every update, replaced by today's.
std::string TrocaAtualizacao(std::string_view quoted, const GatilhosDeUmCaminho& g) {
  return absl::StrCat("DROP TRIGGER IF EXISTS \"", NomeDaAtualizacaoAntiga(g.nome), "\";\n",
                      GatilhoDeAtualizacao(quoted, g));
}

// nullopt for a path the side table of values cannot keep.
std::optional<GatilhosDeUmCaminho> GatilhosDeValores(std::string_view quoted,
                                                     std::string_view collection,
                                                     const std::string& path) {
  auto c = Divide(path);
  if (!c) return std::nullopt;
  const std::string v = ValoresTable(quoted);
  const std::string col = sql::Literal(collection);
  return GatilhosDeUmCaminho{
      col,
      absl::StrCat("trigger_", Bare(quoted), "_", NomeSeguro(collection), "_", NomeSeguro(path)),
      path,
      absl::StrCat("  DELETE FROM ", v, " WHERE id = OLD.id AND ",
                   "collection = OLD.collection AND campo = ", sql::Literal(path), ";\n"),
      absl::StrCat("  INSERT OR IGNORE INTO ", v, " SELECT * FROM (",
                   LinhasDeValores(path, *c, "NEW.doc", "NEW.id", "NEW.collection"),
                   ") WHERE valor IS NOT NULL AND NEW.collection = ", col, ";\n")};
}

GatilhosDeUmCaminho GatilhosDeTexto(std::string_view quoted, std::string_view collection,
                                    const std::string& path) {
  const std::string t = TextosTable(quoted);
  const std::string col = sql::Literal(collection);
  return GatilhosDeUmCaminho{
      col,
      absl::StrCat("trigger_", Bare(quoted), "_", NomeSeguro(collection), "_texto_",
                   NomeSeguro(path)),
      path,
      absl::StrCat("  DELETE FROM ", t, " WHERE id = OLD.id AND collection = OLD.collection",
                   " AND campo = ", sql::Literal(path), ";\n"),
      absl::StrCat("  INSERT INTO ", t, "(collection, campo, valor, id) SELECT * FROM (",
                   LinhasDeTexto(path, "NEW.doc", "NEW.id", "NEW.collection", ""),
                   ") WHERE valor IS NOT NULL AND NEW.collection = ", col, ";\n")};
}

// The table of texts (its own row number n, which the full-text table
// refers to and VACUUM keeps), its trigram full-text table kept by triggers on
// it, and the triggers of one collection's paths on the organisation table.
std::string TextosDDL(std::string_view quoted, std::string_view collection,
                      const std::vector<std::string>& paths) {
  const std::string bare = Bare(quoted);
  const std::string t = TextosTable(quoted);
  const std::string fts = TextosFts(quoted);
  std::string ddl = absl::StrCat(
      "CREATE TABLE IF NOT EXISTS ", t,
      " (\n  n INTEGER PRIMARY KEY,\n  collection TEXT NOT NULL,\n  campo TEXT NOT NULL,\n"
      "  valor TEXT NOT NULL,\n  id TEXT NOT NULL\n);\n",
      "CREATE INDEX IF NOT EXISTS \"idx_", bare, "_textos_id\" ON ", t,
      "(id, collection, campo);\n", "CREATE VIRTUAL TABLE IF NOT EXISTS ", fts,
      " USING fts5(valor, content=", sql::Literal(absl::StrCat(bare, "_textos")),
      ", content_rowid='n', tokenize='trigram');\n", "CREATE TRIGGER IF NOT EXISTS \"trigger_",
      bare, "_textos_ins\" AFTER INSERT ON ", t, "\nBEGIN\n  INSERT INTO ", fts,
      "(rowid, valor) VALUES (NEW.n, NEW.valor);\nEND;\n",
      "CREATE TRIGGER IF NOT EXISTS \"trigger_", bare, "_textos_del\" AFTER DELETE ON ", t,
      "\nBEGIN\n  INSERT INTO ", fts, "(", fts,
      ", rowid, valor) VALUES ('delete', OLD.n, OLD.valor);\nEND;\n");
  for (const auto& path : paths)
    absl::StrAppend(&ddl, GatilhosDoCaminho(quoted, GatilhosDeTexto(quoted, collection, path)));
  return ddl;
}

// Fills the table of texts for path from the documents with ids in (?, ?]
// that have none of its rows yet: those the triggers already kept are left.
std::string TextosFillSQL(std::string_view quoted, std::string_view collection,
                          std::string_view path) {
  const std::string t = TextosTable(quoted);
  return absl::StrCat(
      "INSERT INTO ", t, "(collection, campo, valor, id) SELECT * FROM (",
      LinhasDeTexto(path, "o.doc", "o.id", "o.collection", quoted),
      " WHERE o.id > ? AND o.id <= ? AND +o.collection = ", sql::Literal(collection),
      " AND NOT EXISTS (SELECT 1 FROM ", t,
      " x WHERE x.id = o.id AND x.collection = o.collection AND x.campo = ", sql::Literal(path),
      ")) WHERE valor IS NOT NULL");
}

// One condition answered by an index: ids of the documents it may match, as a
// SELECT, with its values in args; nullopt when no index answers it. `lado`
// tells whether a side table (array values, texts) answered it.
std::optional<std::string> ChaveDe(const ::condition& c, std::string_view table,
                                   std::string_view collection, const Options& o, Args* args,
                                   bool* lado) {
  if (c.not_()) return std::nullopt;
  const std::string& p = c.field_name();
  if (Declarado(o.textos, p) && (c.operator_() == ::CONTAINS || c.operator_() == ::STARTS)) {
    auto k = ChaveDeTexto(c, table, collection, args);
    if (k) *lado = true;
    return k;
  }
  if (Contains(p, "[*]")) {
    if (!Declarado(o.valores, p) || !Divide(p)) return std::nullopt;
    Args mine = {std::string(collection), p};
    std::string term;
    if (c.operator_() == ::EQUALS && !c.value().empty()) {
      term = "valor = ?";
      mine.push_back(c.value());
    } else if (c.operator_() == ::IN) {
      term = sql::InTerm(Sqlite(), "valor", c.value(), c.field_type(), &mine);
    } else {
      return std::nullopt;
    }
    *lado = true;
    for (auto& a : mine) args->push_back(std::move(a));
    return absl::StrCat("SELECT id AS chave_id FROM ", ValoresTable(table),
                        " WHERE collection = ? AND campo = ? AND ", term);
  }
  if (c.operator_() == ::STARTS) {
    // SQLite's own planner does not search an index for a LIKE on an
    // expression: like a side table, the range must drive the statement.
    auto k = ChaveDeInicio(c, table, collection, o, args);
    if (k) *lado = true;
    return k;
  }
  // A plain member: its term as the store writes it, when an index leads with
  // that very expression.
  if (c.operator_() != ::EQUALS && c.operator_() != ::IN) return std::nullopt;
  Args mine;
  auto term = sql::Termo(Sqlite(), c, &mine);
  if (!term || Contains(*term, "IS NULL")) return std::nullopt;
  for (const auto& i : o.indices) {
    if (i.termos.empty() || i.unico) continue;
    const std::string& t = i.termos.front();
    const std::string e = Contains(t, "(") ? t : DocExpr(t);
    if (*term == absl::StrCat(e, " = ?") || absl::StartsWith(*term, absl::StrCat(e, " IN ("))) {
      for (auto& a : mine) args->push_back(std::move(a));
      return absl::StrCat("SELECT id AS chave_id FROM ", ToAbsl(table), " WHERE ",
                          DaColecao(collection), " AND ", *term);
    }
  }
  return std::nullopt;
}

// One part of a key set: a SELECT of ids (chave_id) and its values.
struct ParteDaChave {
  std::string sql;
  Args args;
};

// The parts whose ids a filter can be narrowed to from the indexes before any
// document is read: one condition a side table answers (array values, texts),
// or an OR group whose every condition an index answers and one of them
// through a side table. Other conditions are left to SQLite's own choice of
// index. Empty when no index answers the filter.
std::vector<ParteDaChave> PartesDaChave(std::string_view table, std::string_view collection,
                                        const ::Filter& f, const Options& o) {
  if ((o.indices.empty() && o.valores.empty() && o.textos.empty()) || !f.rawfilter().empty() ||
      f.ids_size() > 0)
    return {};
  for (const auto& c : f.conditions()) {
    ParteDaChave p;
    bool lado = false;
    auto k = ChaveDe(c, table, collection, o, &p.args, &lado);
    if (k && lado) {
      p.sql = std::move(*k);
      std::vector<ParteDaChave> out;
      out.push_back(std::move(p));
      return out;
    }
  }
  for (const auto& group : filter::GroupOrConditions(f.or_conditions())) {
    bool lado = false;
    std::vector<ParteDaChave> partes;
    for (const ::condition* c : group) {
      ParteDaChave p;
      auto k = ChaveDe(*c, table, collection, o, &p.args, &lado);
      if (!k) {
        partes.clear();
        break;
      }
      p.sql = std::move(*k);
      partes.push_back(std::move(p));
    }
    if (!partes.empty() && lado) return partes;
  }
  return {};
}

// The ids of f's key set as one SELECT (see PartesDaChave), with its values in
// args; nullopt when no index answers f.
std::optional<std::string> KeySet(std::string_view table, std::string_view collection,
                                  const ::Filter& f, const Options& o, Args* args) {
  std::vector<ParteDaChave> partes = PartesDaChave(table, collection, f, o);
  if (partes.empty()) return std::nullopt;
  std::vector<std::string> sqls;
  for (auto& p : partes) {
    sqls.push_back(std::move(p.sql));
    for (auto& a : p.args) args->push_back(std::move(a));
  }
  // One document may have the value in several lines.
  if (sqls.size() == 1) return absl::StrCat("SELECT DISTINCT chave_id FROM (", sqls.front(), ")");
  return absl::StrJoin(sqls, " UNION ");
}

// Past this many ids a key set no longer drives the statement: so many
// matches are found as soon by walking the index of the statement's order,
// which stops at its limit, as by reading and sorting every one of them.
constexpr int64_t kMaxChaves = 1000;

// Whether f has a key set small enough to drive its statement. Each part is
// counted on its own and only up to what is left of the bound, so a part
// that matches half the collection (a common first name) stops at once.
absl::StatusOr<bool> UsaChaves(db::SqlExecutor& ex, std::string_view table,
                               std::string_view collection, const ::Filter& f, const Options& o) {
  std::vector<ParteDaChave> partes = PartesDaChave(table, collection, f, o);
  if (partes.empty()) return false;
  int64_t total = 0;
  for (auto& p : partes) {
    p.args.emplace_back(kMaxChaves + 1 - total);
    int64_t n = 0;
    auto st = ex.Query(absl::StrCat("SELECT count(*) FROM (", p.sql, " LIMIT ?)"), p.args,
                       [&](const db::Row& row) {
                         n = row.Int(0);
                         return absl::OkStatus();
                       });
    if (!st.ok()) return st;
    total += n;
    if (total > kMaxChaves) return false;
  }
  return true;
}

// FROM of a statement: the table, or the key set driving it (CROSS JOIN keeps
// SQLite from reading the table in another order first).
std::string From(std::string_view table, const std::optional<std::string>& keys) {
  if (!keys) return std::string(table);
  return absl::StrCat("(", *keys, ") AS chaves CROSS JOIN ", ToAbsl(table), " ON ", ToAbsl(table),
                      ".id = chaves.chave_id");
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

// Into a record just made from the prototype.
absl::Status DecodeDoc(std::string_view doc, Message* out) { return DecodeJsonIntoEmpty(doc, out); }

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

std::string DocTableDDL(std::string_view quoted, bool chave_por_colecao) {
  // The index and trigger names follow the table's.
  std::string q(quoted);
  std::string bare(quoted.substr(1, quoted.size() - 2));
  return absl::StrCat(
      "CREATE TABLE IF NOT EXISTS ", q, " (\n  id TEXT", chave_por_colecao ? "" : " PRIMARY KEY",
      ",\n  collection TEXT NOT NULL,\n  deleted_at DATETIME,\n"
      "  doc TEXT NOT NULL CHECK(json_valid(doc)),\n  created_at DATETIME DEFAULT "
      "CURRENT_TIMESTAMP,\n"
      "  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP",
      chave_por_colecao ? ",\n  PRIMARY KEY (id, collection)" : "", "\n);\n",
      "CREATE INDEX IF NOT EXISTS \"idx_", bare, "_collection\" ON ", q, "(collection);\n",
      "CREATE INDEX IF NOT EXISTS \"idx_", bare, "_collection_deleted\" ON ", q,
      "(collection, deleted_at);\n", "CREATE TRIGGER IF NOT EXISTS \"trigger_", bare,
      "_updated_at\"\nAFTER UPDATE ON ", q, "\nFOR EACH ROW\nBEGIN\n  UPDATE ", q,
      " SET updated_at = CURRENT_TIMESTAMP WHERE id = NEW.id",
      chave_por_colecao ? " AND collection = NEW.collection" : "", ";\nEND;\n");
}

namespace {

// How a partial index's statement ends, as the schema keeps it.
std::string ParcialNa(std::string_view collection) {
  return absl::StrCat(" WHERE ", DaColecao(collection));
}

}  // namespace

std::string IndexesDDL(std::string_view quoted, const std::vector<Options::Indice>& indices,
                       std::string_view collection) {
  std::string bare(quoted.substr(1, quoted.size() - 2));
  std::string ddl;
  for (const auto& i : indices) {
    std::vector<std::string> termos;
    if (!i.unico) termos.push_back("collection");
    for (const auto& t : i.termos) termos.push_back(Contains(t, "(") ? t : DocExpr(t));
    absl::StrAppend(&ddl, i.unico ? "CREATE UNIQUE INDEX" : "CREATE INDEX", " IF NOT EXISTS \"idx_",
                    bare, "_", i.nome, "\" ON ", ToAbsl(quoted), "(", absl::StrJoin(termos, ", "),
                    ")", ParcialNa(collection),
                    i.unico && !i.condicao.empty() ? absl::StrCat(" AND ", i.condicao) : "", ";\n");
  }
  return ddl;
}

std::string ValoresDDL(std::string_view quoted, std::string_view collection,
                       const std::vector<std::string>& paths) {
  const std::string bare = Bare(quoted);
  const std::string v = ValoresTable(quoted);
  std::string ddl = absl::StrCat(
      "CREATE TABLE IF NOT EXISTS ", v,
      " (\n  collection TEXT NOT NULL,\n  campo TEXT NOT NULL,\n  valor NOT NULL,\n"
      "  id TEXT NOT NULL,\n  PRIMARY KEY (collection, campo, valor, id)\n) WITHOUT ROWID;\n",
      "CREATE INDEX IF NOT EXISTS \"idx_", bare, "_valores_id\" ON ", v, "(id, collection);\n");
  for (const auto& path : paths) {
    if (auto g = GatilhosDeValores(quoted, collection, path))
      absl::StrAppend(&ddl, GatilhosDoCaminho(quoted, *g));
  }
  return ddl;
}

namespace {

// Fills the side table of array values for path from the documents with ids
// in (?, ?]; rows the triggers already kept are left as they are.
std::string ValoresFillSQL(std::string_view quoted, std::string_view collection,
                           std::string_view path, const CaminhoDeValores& c) {
  return absl::StrCat("INSERT OR IGNORE INTO ", ValoresTable(quoted), " SELECT * FROM (",
                      LinhasDeValores(path, c, "o.doc", "o.id", "o.collection",
                                      absl::StrCat(ToAbsl(quoted), " o, ")),
                      " WHERE o.id > ? AND o.id <= ? AND +o.collection = ",
                      sql::Literal(collection), ") WHERE valor IS NOT NULL");
}

}  // namespace

Statement ListStatement(std::string_view table_name, std::string_view collection, const ::Filter& f,
                        const Options* indexed) {
  std::string table(table_name);
  Statement st;
  std::string doc = "doc";
  for (const auto& path : f.excludefields())
    doc = absl::StrCat("json_remove(", doc, ", ", JsonPath(path), ")");
  std::optional<std::string> keys;
  if (indexed) keys = KeySet(table, collection, f, *indexed, &st.args);
  std::string where = WhereClause(collection, f, &st.args);
  int64_t limit = 0;
  std::string order = OrderClause(f, &limit);
  if (f.limit() > 0) limit = f.limit();
  // Fields are left out of the page's rows only: a sorted statement computes
  // its columns for every row it skips, and json_remove on each document of
  // a deep page costs more than the rest of the statement.
  const bool parcial = f.excludefields_size() > 0 && limit > 0;
  if (f.excludefields_size() > 0) doc += " as doc";
  st.sql = absl::StrCat("SELECT id, collection, deleted_at, ", parcial ? "doc" : doc, " FROM ",
                        From(table, keys), " WHERE ", where, " ORDER BY ", order);
  if (limit > 0) {
    st.sql += " LIMIT ?";
    st.args.emplace_back(limit);
    if (f.limit() > 0 && f.page() > 1) {
      st.sql += " OFFSET ?";
      st.args.emplace_back((f.page() - 1) * f.limit());
    }
  }
  // The page comes out of the inner statement in its order.
  if (parcial)
    st.sql = absl::StrCat("SELECT id, collection, deleted_at, ", doc, " FROM (", st.sql, ")");
  return st;
}

size_t LockTableSize() { return Locks().size(); }

// ---- SQLDatabase -----------------------------------------------------------------

SQLDatabase::SQLDatabase(std::shared_ptr<db::Sqlite> db, std::string collection,
                         const Message& prototype)
    : StoreDeDocumentos(prototype),
      table_name_(std::move(collection)),
      db_(std::move(db)),
      preparo_(std::make_unique<Preparo>()) {}

std::shared_ptr<SQLDatabase> NewSQLDataBase(std::shared_ptr<db::Sqlite> db, std::string collection,
                                            const Message& prototype) {
  return std::make_shared<SQLDatabase>(std::move(db), std::move(collection), prototype);
}

absl::StatusOr<std::string> SQLDatabase::CheckAndTable(const Context& ctx) const {
  if (table_name_.empty()) return Error("tableName is empty");
  return TableFromContext(ctx);
}

absl::Status SQLDatabase::WithTable(db::SqlExecutor& ex, const std::string& table,
                                    const std::function<absl::Status()>& fn) {
  absl::Status st = fn();
  if (st.ok() || !IsNoSuchTable(st)) return st;
  if (auto created = ex.ExecScript(DocTableDDL(table, option.chave_por_colecao)); !created.ok())
    return created;
  return fn();
}

absl::StatusOr<const Options*> SQLDatabase::ComChaves(db::SqlExecutor& ex, const std::string& table,
                                                      const ::Filter& f) {
  if (!TemIndices() || !IndicesProntos(table)) return nullptr;
  auto usa = UsaChaves(ex, table, table_name_, f, option);
  if (!usa.ok()) return usa.status();
  return *usa ? &option : nullptr;
}

// ---- preparing the indexes, off the requests' path -----------------------------

namespace {

// Documents a fill step reads: at 200k sales the whole fill of a path takes
// about a minute in one statement, a batch some tens of milliseconds.
constexpr int64_t kLoteDePreparo = 1000;

// Which side table a pending fill belongs to, as the preparation table keeps it.
constexpr std::string_view kTipoValores = "valores";
constexpr std::string_view kTipoTextos = "textos";

std::string PreparoTable(std::string_view quoted) {
  return absl::StrCat("\"", Bare(quoted), "_preparo\"");
}

absl::StatusOr<bool> Existe(db::SqlExecutor& ex, std::string_view tipo, const std::string& nome) {
  bool existe = false;
  auto st = ex.Query("SELECT 1 FROM sqlite_master WHERE type = ? AND name = ?",
                     {std::string(tipo), nome}, [&](const db::Row&) {
                       existe = true;
                       return absl::OkStatus();
                     });
  if (!st.ok()) return st;
  return existe;
}

bool Tem(const std::vector<std::string>& tabelas, const std::string& table) {
  return std::find(tabelas.begin(), tabelas.end(), table) != tabelas.end();
}

}  // namespace

struct SQLDatabase::Preparo {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> prontas;  // tables prepared in this process
  std::vector<std::string> pedidas;  // queued or under way in the background
  std::deque<std::string> fila;
  bool parar = false;
  std::thread trabalhador;
  std::mutex passos;  // one preparation at a time
  // "<table>|<index>" of the unique indexes that stored repeats keep from
  // being made: the writes no longer try them, a preparation does.
  std::set<std::string> repetidas;
};

SQLDatabase::~SQLDatabase() {
  {
    std::lock_guard l(preparo_->mu);
    preparo_->parar = true;
  }
  preparo_->cv.notify_all();
  if (preparo_->trabalhador.joinable()) preparo_->trabalhador.join();
}

bool SQLDatabase::TemIndices() const {
  return std::any_of(option.indices.begin(), option.indices.end(),
                     [](const Options::Indice& i) { return !i.unico; }) ||
         !option.valores.empty() || !option.textos.empty();
}

absl::Status SQLDatabase::GaranteUnicos(db::SqlExecutor& ex, const std::string& table) {
  // Every write asks: a key made in a transaction that rolled back is gone,
  // and asking costs a look-up in the schema.
  for (const auto& i : option.indices) {
    if (!i.unico) continue;
    {
      std::lock_guard l(preparo_->mu);
      if (preparo_->repetidas.count(absl::StrCat(table, "|", i.nome)) > 0) continue;
    }
    // A key the stored documents repeat is reported (once: later writes no
    // longer try it), and the write goes on as it did before the key.
    absl::Status st = GaranteUnico(ex, table, i);
    if (Is(st, ErrChaveUnicaRepetida)) {
      log::Error(std::string(st.message()));
    } else if (!st.ok()) {
      return st;
    }
  }
  return absl::OkStatus();
}

namespace {

// What the schema keeps of one index statement of IndexesDDL: SQLite drops
// the "IF NOT EXISTS" and the end of the statement.
std::string ComoGuardado(std::string_view ddl) {
  constexpr std::string_view kUnico = "CREATE UNIQUE INDEX IF NOT EXISTS ";
  if (ddl.substr(0, kUnico.size()) == kUnico) ddl.remove_prefix(kUnico.size());
  while (!ddl.empty() && (ddl.back() == '\n' || ddl.back() == ';')) ddl.remove_suffix(1);
  return absl::StrCat("CREATE UNIQUE INDEX ", ToAbsl(ddl));
}

// The organisation of a table's name ("org_x" → "x").
std::string_view OrganizacaoDaTabela(std::string_view bare) {
  if (bare.substr(0, 4) == "org_") bare.remove_prefix(4);
  return bare;
}

}  // namespace

absl::Status SQLDatabase::GaranteUnico(db::SqlExecutor& ex, const std::string& table,
                                       const Options::Indice& i) {
  const std::string bare = Bare(table);
  const std::string nome = absl::StrCat("idx_", bare, "_", i.nome);
  const std::string ddl = IndexesDDL(table, {i}, table_name_);
  auto feito =
      ex.QueryAll("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?", {nome});
  if (!feito.ok()) return feito.status();
  const std::string* sql = feito->empty() ? nullptr : std::get_if<std::string>(&(*feito)[0][0]);
  if (sql != nullptr && *sql == ComoGuardado(ddl)) return absl::OkStatus();
  // The documents already stored that the key would refuse: with any, the
  // key is not made (and one made otherwise stays as it is).
  std::vector<std::string> termos, presentes;
  for (const auto& t : i.termos) {
    termos.push_back(Contains(t, "(") ? t : DocExpr(t));
    presentes.push_back(absl::StrCat(termos.back(), " IS NOT NULL"));
  }
  const std::string repetidos =
      absl::StrCat("SELECT ", absl::StrJoin(termos, ", "), ", group_concat(id, ', ') FROM ", table,
                   " WHERE ", DaColecao(table_name_), " AND ", absl::StrJoin(presentes, " AND "),
                   i.condicao.empty() ? "" : absl::StrCat(" AND ", i.condicao), " GROUP BY ",
                   absl::StrJoin(termos, ", "), " HAVING count(*) > 1 LIMIT 10");
  std::vector<std::string> casos;
  absl::Status st = WithTable(ex, table, [&] {
    casos.clear();
    return ex.Query(repetidos, {}, [&](const db::Row& row) {
      std::vector<std::string> valores;
      for (int c = 0; c + 1 < row.size(); ++c) valores.push_back(row.DisplayText(c));
      casos.push_back(absl::StrCat("organização ", ToAbsl(OrganizacaoDaTabela(bare)), ", valor ",
                                   absl::StrJoin(valores, " / "), ", registros ",
                                   ToAbsl(row.Text(row.size() - 1))));
      return absl::OkStatus();
    });
  });
  if (!st.ok()) return st;
  const std::string marca = absl::StrCat(table, "|", i.nome);
  if (!casos.empty()) {
    const std::string texto =
        absl::StrCat("a chave única ", i.nome, " não foi criada: registros gravados a repetem (",
                     absl::StrJoin(casos, "; "),
                     "); os registros ficam como estão: corrija ou exclua os repetidos e reinicie");
    {
      std::lock_guard l(preparo_->mu);
      preparo_->repetidas.insert(marca);
    }
    return Mark(absl::FailedPreconditionError(texto), ErrChaveUnicaRepetida);
  }
  const std::string script =
      sql == nullptr ? ddl : absl::StrCat("DROP INDEX IF EXISTS \"", nome, "\";\n", ddl);
  if (auto criou = WithTable(ex, table, [&] { return ex.ExecScript(script); }); !criou.ok())
    return criou;
  std::lock_guard l(preparo_->mu);
  preparo_->repetidas.erase(marca);
  return absl::OkStatus();
}

absl::Status SQLDatabase::DeclaraChaveUnica(ChaveUnica chave) {
  if (auto st = ConfereChaveUnica(chave); !st.ok()) return st;
  Options::Indice i;
  i.nome = absl::StrCat(table_name_, "_", chave.nome);
  i.unico = true;
  std::vector<std::string> condicoes = {"deleted_at IS NULL"};
  for (const auto& c : chave.campos) {
    i.termos.push_back(c);
    condicoes.push_back(absl::StrCat(DocExpr(c), " <> ''"));
  }
  for (const auto& igual : chave.somente)
    condicoes.push_back(absl::StrCat(DocExpr(igual.campo), " = ", sql::Literal(igual.valor)));
  i.condicao = absl::StrJoin(condicoes, " AND ");
  // Declared again, the key takes its new form.
  option.indices.erase(std::remove_if(option.indices.begin(), option.indices.end(),
                                      [&](const Options::Indice& o) { return o.nome == i.nome; }),
                       option.indices.end());
  option.indices.push_back(std::move(i));
  return absl::OkStatus();
}

absl::Status SQLDatabase::PreparaChavesUnicas() {
  if (table_name_.empty()) return Error("tableName is empty");
  if (std::none_of(option.indices.begin(), option.indices.end(),
                   [](const Options::Indice& i) { return i.unico; })) {
    return absl::OkStatus();
  }
  auto tabelas = db_->QueryAll(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name GLOB 'org_*' AND EXISTS "
      "(SELECT 1 FROM pragma_table_info(sqlite_master.name) WHERE name = 'doc') ORDER BY name");
  if (!tabelas.ok()) return tabelas.status();
  std::vector<std::string> repetidas;
  for (const auto& linha : *tabelas) {
    const auto* nome = std::get_if<std::string>(&linha[0]);
    if (nome == nullptr) continue;
    const std::string table = absl::StrCat("\"", *nome, "\"");
    for (const auto& i : option.indices) {
      if (!i.unico) continue;
      absl::Status st = GaranteUnico(*db_, table, i);
      if (Is(st, ErrChaveUnicaRepetida)) {
        repetidas.emplace_back(st.message());
      } else if (!st.ok()) {
        return st;
      }
    }
  }
  if (repetidas.empty()) return absl::OkStatus();
  return Mark(absl::FailedPreconditionError(absl::StrJoin(repetidas, "\n")), ErrChaveUnicaRepetida);
}

bool SQLDatabase::IndicesProntos(const std::string& table) {
  {
    std::lock_guard l(preparo_->mu);
    if (Tem(preparo_->prontas, table)) return true;
  }
  PedePreparo(table);
  return false;
}

void SQLDatabase::PedePreparo(const std::string& table) {
  std::lock_guard l(preparo_->mu);
  Preparo& p = *preparo_;
  if (p.parar || Tem(p.prontas, table) || Tem(p.pedidas, table)) return;
  p.pedidas.push_back(table);
  p.fila.push_back(table);
  if (!p.trabalhador.joinable()) p.trabalhador = std::thread([this] { Trabalha(); });
  p.cv.notify_one();
}

void SQLDatabase::PreparaIndicesAoFundo(const Context& ctx) {
  if (!TemIndices()) return;
  auto table = CheckAndTable(ctx);
  if (table.ok()) PedePreparo(*table);
}

absl::Status SQLDatabase::PreparaIndices(const Context& ctx) {
  auto table = CheckAndTable(ctx);
  if (!table.ok()) return table.status();
  if (!TemIndices()) return absl::OkStatus();
  return PreparaTabela(*table);
}

void SQLDatabase::Trabalha() {
  Preparo& p = *preparo_;
  std::unique_lock l(p.mu);
  while (true) {
    p.cv.wait(l, [&] { return p.parar || !p.fila.empty(); });
    if (p.parar) return;
    std::string table = std::move(p.fila.front());
    p.fila.pop_front();
    l.unlock();
    absl::Status st = PreparaTabela(table);
    l.lock();
    // A later list asks again.
    p.pedidas.erase(std::remove(p.pedidas.begin(), p.pedidas.end(), table), p.pedidas.end());
    if (!st.ok() && !p.parar) {
      log::Warn("índices da listagem não foram preparados; as listas ficam lentas", {log::Err(st)});
    }
  }
}

bool SQLDatabase::Parando() {
  std::lock_guard l(preparo_->mu);
  return preparo_->parar;
}

absl::Status SQLDatabase::PreparaTabela(const std::string& table) {
  std::lock_guard passos(preparo_->passos);
  {
    std::lock_guard l(preparo_->mu);
    if (Tem(preparo_->prontas, table)) return absl::OkStatus();
  }
  const absl::Status parado = absl::CancelledError("o banco local está sendo fechado");
  db::Sqlite& db = *db_;
  if (auto st = db.ExecScript(DocTableDDL(table, option.chave_por_colecao)); !st.ok()) return st;
  // One index a step: each reads every document of the table once.
  const std::string bare = Bare(table);
  for (const auto& i : option.indices) {
    if (i.unico) continue;  // made by the writes
    if (Parando()) return parado;
    const std::string nome = absl::StrCat("idx_", bare, "_", i.nome);
    auto feito =
        db.QueryAll("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?", {nome});
    if (!feito.ok()) return feito.status();
    std::string ddl = IndexesDDL(table, {i}, table_name_);
    if (!feito->empty()) {
      const auto* sql = std::get_if<std::string>(&(*feito)[0][0]);
      if (sql != nullptr && absl::EndsWith(*sql, ParcialNa(table_name_))) continue;
      // Made before it was partial: every document of the table is in it.
      ddl = absl::StrCat("DROP INDEX IF EXISTS \"", nome, "\";\n", ddl);
    }
    if (auto st = db.ExecScript(ddl); !st.ok()) return st;
  }
  if (!option.valores.empty() || !option.textos.empty()) {
    if (auto st = CriaGatilhos(table); !st.ok()) return st;
    auto pendentes = db.QueryAll(
        absl::StrCat("SELECT tipo, campo FROM ", PreparoTable(table), " WHERE collection = ?"),
        {table_name_});
    if (!pendentes.ok()) return pendentes.status();
    for (const auto& row : *pendentes) {
      const auto& tipo = std::get<std::string>(row[0]);
      const auto& path = std::get<std::string>(row[1]);
      for (bool fim = false; !fim;) {
        if (Parando()) return parado;
        auto lote = PreencheLote(table, tipo, path);
        if (!lote.ok()) return lote.status();
        fim = *lote;
      }
    }
  }
  std::lock_guard l(preparo_->mu);
  preparo_->prontas.push_back(table);
  return absl::OkStatus();
}

absl::Status SQLDatabase::CriaGatilhos(const std::string& table) {
  return db::RunInTransaction(Context(), *db_, [&](const Context& tx) -> absl::Status {
    db::SqlExecutor& ex = db::ExecutorFor(tx, *db_);
    const std::string preparo = PreparoTable(table);
    if (auto st = ex.ExecScript(absl::StrCat(
            "CREATE TABLE IF NOT EXISTS ", preparo,
            " (\n  collection TEXT NOT NULL,\n  tipo TEXT NOT NULL,\n  campo TEXT NOT NULL,\n"
            "  ultimo_id TEXT NOT NULL,\n  PRIMARY KEY (collection, tipo, campo)\n) WITHOUT "
            "ROWID;"));
        !st.ok()) {
      return st;
    }
    // Paths without their triggers yet: the triggers keep every write from
    // now on, the pending mark has the documents stored before them filled.
    // A path whose triggers an earlier version made gets today's update
    // trigger: its rows are already right, only the trigger changes.
    std::string script;
    auto novos = [&](const std::vector<std::string>& paths,
                     auto gatilhos) -> absl::StatusOr<std::vector<std::string>> {
      std::vector<std::string> out;
      for (const auto& path : paths) {
        std::optional<GatilhosDeUmCaminho> g = gatilhos(path);
        if (!g) continue;
        auto existe = Existe(ex, "trigger", absl::StrCat(g->nome, "_ins"));
        if (!existe.ok()) return existe.status();
        if (!*existe) {
          out.push_back(path);
          continue;
        }
        auto atual = Existe(ex, "trigger", NomeDaAtualizacao(g->nome));
        if (!atual.ok()) return atual.status();
        if (!*atual) absl::StrAppend(&script, TrocaAtualizacao(table, *g));
      }
      return out;
    };
    auto valores = novos(option.valores, [&](const std::string& path) {
      return GatilhosDeValores(table, table_name_, path);
    });
    if (!valores.ok()) return valores.status();
    auto textos = novos(option.textos, [&](const std::string& path) {
      return std::optional<GatilhosDeUmCaminho>(GatilhosDeTexto(table, table_name_, path));
    });
    if (!textos.ok()) return textos.status();
    if (!valores->empty()) absl::StrAppend(&script, ValoresDDL(table, table_name_, *valores));
    if (!textos->empty()) absl::StrAppend(&script, TextosDDL(table, table_name_, *textos));
    if (script.empty()) return absl::OkStatus();
    if (auto st = ex.ExecScript(script); !st.ok()) return st;
    auto marca = [&](std::string_view tipo, const std::string& lado,
                     const std::string& path) -> absl::Status {
      // Rows left from an earlier set of paths are made again by the fill.
      auto apagou =
          ex.Exec(absl::StrCat("DELETE FROM ", lado, " WHERE collection = ? AND campo = ?"),
                  {table_name_, path});
      if (!apagou.ok()) return apagou.status();
      return ex
          .Exec(absl::StrCat("INSERT OR REPLACE INTO ", preparo,
                             "(collection, tipo, campo, ultimo_id) VALUES (?, ?, ?, '')"),
                {table_name_, std::string(tipo), path})
          .status();
    };
    for (const auto& path : *valores) {
      if (auto st = marca(kTipoValores, ValoresTable(table), path); !st.ok()) return st;
    }
    for (const auto& path : *textos) {
      if (auto st = marca(kTipoTextos, TextosTable(table), path); !st.ok()) return st;
    }
    return absl::OkStatus();
  });
}

absl::StatusOr<bool> SQLDatabase::PreencheLote(const std::string& table, const std::string& tipo,
                                               const std::string& path) {
  bool fim = false;
  auto st = db::RunInTransaction(Context(), *db_, [&](const Context& tx) -> absl::Status {
    db::SqlExecutor& ex = db::ExecutorFor(tx, *db_);
    const std::string preparo = PreparoTable(table);
    const Args chave = {table_name_, tipo, path};
    auto ultimo = ex.QueryAll(absl::StrCat("SELECT ultimo_id FROM ", preparo,
                                           " WHERE collection = ? AND tipo = ? AND campo = ?"),
                              chave);
    if (!ultimo.ok()) return ultimo.status();
    if (ultimo->empty()) {
      fim = true;
      return absl::OkStatus();
    }
    const Args desde = {(*ultimo)[0][0], table_name_, kLoteDePreparo};
    // The primary key's order: "+" keeps SQLite off the collection index,
    // which would sort the whole collection for every batch.
    auto ate = ex.QueryAll(absl::StrCat("SELECT max(id) FROM (SELECT id FROM ", table,
                                        " WHERE id > ? AND +collection = ? ORDER BY id LIMIT ?)"),
                           desde);
    if (!ate.ok()) return ate.status();
    const db::Value& fim_do_lote = (*ate)[0][0];
    if (std::holds_alternative<std::monostate>(fim_do_lote)) {
      fim = true;
      return ex
          .Exec(absl::StrCat("DELETE FROM ", preparo,
                             " WHERE collection = ? AND tipo = ? AND campo = ?"),
                chave)
          .status();
    }
    std::string fill;
    if (tipo == kTipoTextos) {
      fill = TextosFillSQL(table, table_name_, path);
    } else if (auto c = Divide(path); tipo == kTipoValores && c) {
      fill = ValoresFillSQL(table, table_name_, path, *c);
    } else {
      return Errorf("preparo de índice desconhecido: %s %s", Quote(tipo), Quote(path));
    }
    if (auto r = ex.Exec(fill, {(*ultimo)[0][0], fim_do_lote}); !r.ok()) return r.status();
    return ex
        .Exec(absl::StrCat("UPDATE ", preparo,
                           " SET ultimo_id = ? WHERE collection = ? AND tipo = ? AND campo = ?"),
              {fim_do_lote, table_name_, tipo, path})
        .status();
  });
  if (!st.ok()) return st;
  return fim;
}

namespace {
std::string SaveSQL(const std::string& table, bool insert) {
  return insert ? absl::StrCat("INSERT INTO ", table, "(id, collection, doc) VALUES (?, ?, ?)")
                : absl::StrCat("UPDATE ", table, " SET doc = ? WHERE id = ? AND collection = ?");
}
}  // namespace

absl::Status SQLDatabase::WriteDoc(db::SqlExecutor& ex, const std::string& table,
                                   const std::string& sql, bool insert, std::string id,
                                   std::string doc) {
  Args args = insert ? Args{std::move(id), table_name_, std::move(doc)}
                     : Args{std::move(doc), std::move(id), table_name_};
  absl::Status st = WithTable(ex, table, [&] { return ex.Exec(sql, args).status(); });
  if (!st.ok() && Contains(ToStd(st.message()), "UNIQUE constraint failed")) {
    return ErrRecordExists.Err();
  }
  return st;
}

absl::StatusOr<std::vector<const Message*>> SQLDatabase::Save(
    const Context& ctx, bool insert, const std::vector<const Message*>& records) {
  auto table = CheckAndTable(ctx);
  if (!table.ok()) return table.status();
  db::SqlExecutor& ex = db::ExecutorFor(ctx, *db_);
  if (auto st = GaranteUnicos(ex, *table); !st.ok()) return st;
  const std::string sql = SaveSQL(*table, insert);
  std::vector<const Message*> written;
  written.reserve(records.size());
  for (const Message* record : records) {
    std::string id = record ? RecordId(*record) : std::string();
    if (id.empty()) return Error("field 'id' cannot be blank");
    auto doc = EncodeDoc(*record);
    if (!doc.ok()) return doc.status();
    if (auto st = WriteDoc(ex, *table, sql, insert, std::move(id), *std::move(doc)); !st.ok())
      return st;
    written.push_back(record);
  }
  return written;
}

absl::StatusOr<std::string> SQLDatabase::EncodeRecord(const Message& record) const {
  return EncodeDoc(record);
}

absl::Status SQLDatabase::SaveEncoded(const Context& ctx, bool insert, const Message& record,
                                      std::string doc) {
  auto table = CheckAndTable(ctx);
  if (!table.ok()) return table.status();
  db::SqlExecutor& ex = db::ExecutorFor(ctx, *db_);
  if (auto st = GaranteUnicos(ex, *table); !st.ok()) return st;
  std::string id = RecordId(record);
  if (id.empty()) return Error("field 'id' cannot be blank");
  return WriteDoc(ex, *table, SaveSQL(*table, insert), insert, std::move(id), std::move(doc));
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

absl::StatusOr<RecordPtr> SQLDatabase::Get(const Context& ctx, std::string_view id) {
  auto table = CheckAndTable(ctx);
  if (!table.ok()) return table.status();
  // A read of the table starts its preparation, as List does.
  if (TemIndices()) IndicesProntos(*table);
  db::SqlExecutor& ex = db::ExecutorFor(ctx, *db_);
  const std::string sql = absl::StrCat("SELECT doc FROM ", *table,
                                       " WHERE id = ? AND +collection = ? AND deleted_at is null");
  const Args args = {std::string(id), table_name_};
  std::string doc;
  bool found = false;
  absl::Status st = WithTable(ex, *table, [&] {
    found = false;
    return ex.Query(sql, args, [&](const db::Row& row) {
      doc.assign(row.Text(0));
      found = true;
      return absl::OkStatus();
    });
  });
  if (!st.ok()) return st;
  if (!found) return RecordPtr();
  // Decoded outside the connection's lock, as List's pages are.
  RecordPtr rec(prototype_->New());
  if (auto dst = DecodeDoc(doc, rec.get()); !dst.ok()) return dst;
  return rec;
}

absl::StatusOr<Records> SQLDatabase::List(const Context& ctx, const ::Filter& f) {
  if (ctx.Text("tenant").empty() && ctx.Text("org").empty() &&
      models::AlcancaTodasAsOrganizacoes(ctx)) {
    return ListaEmTodas(ctx, f);
  }
  auto table = CheckAndTable(ctx);
  if (!table.ok()) return table.status();
  db::SqlExecutor& ex = db::ExecutorFor(ctx, *db_);
  auto chaves = ComChaves(ex, *table, f);
  if (!chaves.ok()) return chaves.status();
  Statement stmt = ListStatement(*table, table_name_, f, *chaves);
  std::vector<std::string> docs;
  absl::Status st = WithTable(ex, *table, [&] {
    docs.clear();
    return ex.Query(stmt.sql, stmt.args, [&](const db::Row& row) {
      docs.emplace_back(row.Text(3));
      return absl::OkStatus();
    });
  });
  if (!st.ok()) return st;
  return Decodifica(docs);
}

absl::StatusOr<Records> SQLDatabase::ListaEmTodas(const Context& ctx, const ::Filter& f) {
  if (table_name_.empty()) return Error("tableName is empty");
  db::SqlExecutor& ex = db::ExecutorFor(ctx, *db_);
  // The organisations' document tables (their side tables have no doc).
  std::vector<std::string> tabelas;
  absl::Status st = ex.Query(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name GLOB 'org_*' AND EXISTS "
      "(SELECT 1 FROM pragma_table_info(sqlite_master.name) WHERE name = 'doc') ORDER BY name",
      {}, [&](const db::Row& row) {
        tabelas.emplace_back(row.Text(0));
        return absl::OkStatus();
      });
  if (!st.ok()) return st;
  // The walk's page: what the filter skips, then at most its limit.
  const int64_t limite = f.limit() > 0 ? f.limit() : 0;
  int64_t pular = limite > 0 && f.page() > 1 ? (f.page() - 1) * limite : 0;
  ::Filter daTabela = f;
  daTabela.set_page(0);
  std::vector<std::string> docs;
  for (const std::string& nome : tabelas) {
    if (limite > 0 && static_cast<int64_t>(docs.size()) >= limite) break;
    // Only names the store itself makes reach a statement.
    bool valido = true;
    for (char c : nome) {
      valido =
          valido && (absl::ascii_isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-');
    }
    if (!valido) continue;
    if (limite > 0) daTabela.set_limit(pular + limite - static_cast<int64_t>(docs.size()));
    const Statement stmt =
        ListStatement(absl::StrCat("\"", nome, "\""), table_name_, daTabela, nullptr);
    st = ex.Query(stmt.sql, stmt.args, [&](const db::Row& row) {
      if (pular > 0) {
        --pular;
      } else {
        docs.emplace_back(row.Text(3));
      }
      return absl::OkStatus();
    });
    if (!st.ok()) return st;
  }
  return Decodifica(docs);
}

absl::StatusOr<Records> SQLDatabase::Decodifica(std::vector<std::string>& docs) const {
  // Decoded outside the connection's lock; each text is freed once decoded,
  // so a page's texts and its records are never all held at once.
  Records out;
  out.reserve(docs.size());
  for (auto& doc : docs) {
    RecordPtr rec(prototype_->New());
    if (auto dst = DecodeDoc(doc, rec.get()); !dst.ok()) return dst;
    std::string().swap(doc);
    out.push_back(std::move(rec));
  }
  return out;
}

absl::StatusOr<std::string> SQLDatabase::ListPlan(const Context& ctx, const ::Filter& f) {
  auto table = CheckAndTable(ctx);
  if (!table.ok()) return table.status();
  db::SqlExecutor& ex = db::ExecutorFor(ctx, *db_);
  auto chaves = ComChaves(ex, *table, f);
  if (!chaves.ok()) return chaves.status();
  Statement stmt = ListStatement(*table, table_name_, f, *chaves);
  std::string plan;
  absl::Status st = WithTable(ex, *table, [&] {
    plan.clear();
    return ex.Query(absl::StrCat("EXPLAIN QUERY PLAN ", stmt.sql), stmt.args,
                    [&](const db::Row& row) {
                      absl::StrAppend(&plan, ToAbsl(row.Text(3)), "\n");
                      return absl::OkStatus();
                    });
  });
  if (!st.ok()) return st;
  return plan;
}

absl::StatusOr<int64_t> SQLDatabase::Count(const Context& ctx, const ::Filter& f) {
  auto table = CheckAndTable(ctx);
  if (!table.ok()) return table.status();
  db::SqlExecutor& ex = db::ExecutorFor(ctx, *db_);
  auto chaves = ComChaves(ex, *table, f);
  if (!chaves.ok())
    return IsNoSuchTable(chaves.status()) ? absl::StatusOr<int64_t>(0) : chaves.status();
  Args args;
  std::optional<std::string> keys;
  if (*chaves) keys = KeySet(*table, table_name_, f, option, &args);
  std::string sql = absl::StrCat("SELECT count(*) FROM ", From(*table, keys), " WHERE ",
                                 WhereClause(table_name_, f, &args));
  int64_t count = 0;
  auto st = ex.Query(sql, args, [&](const db::Row& row) {
    count = row.Int(0);
    return absl::OkStatus();
  });
  if (!st.ok()) return IsNoSuchTable(st) ? absl::StatusOr<int64_t>(0) : st;
  return count;
}

absl::StatusOr<std::vector<FacetCount>> SQLDatabase::CountBy(const Context& ctx, const ::Filter& f,
                                                             std::string_view field,
                                                             std::string_view label_field) {
  if (auto st = sql::ConfereContagem(field, label_field); !st.ok()) return st;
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
  if (auto st = sql::ConfereSoma(value_field, group_fields); !st.ok()) return st;
  auto table = CheckAndTable(ctx);
  if (!table.ok()) return table.status();
  std::string v = absl::StrCat("COALESCE(CAST(", DocExpr(value_field), " AS REAL), 0)");
  std::vector<std::string> grupos;
  for (const auto& g : group_fields) grupos.push_back(DocExpr(g));
  std::string group_by;
  std::string colunas = sql::ColunasDaSoma(grupos, v, &group_by);
  Args args;
  std::string sql = absl::StrCat("SELECT ", colunas, " FROM ", *table, " WHERE ",
                                 WhereClause(table_name_, f, &args), " GROUP BY ", group_by);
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
