#include "dao/postgres/pgdatabase.h"

#include <algorithm>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/strings.h"
#include "dao/postgres/indices.h"
#include "dao/postgres/rls.h"
#include "dao/postgres/travas.h"
#include "dao/sqlite/json/doc_codec.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "filter/dates.h"
#include "models/context_helpers.h"

namespace dv::dao::postgres {
namespace {

using sql::Args;

// Server code writes its own expressions of this dialect; outside filters
// carry plain paths only (filter::ValidateExternalInput).
bool Expressao(std::string_view p) {
  return absl::StrContains(ToAbsl(p), "->") || absl::StrContains(ToAbsl(p), "(");
}

// doc -> 'a' -> 'b' (jsonb), every key a quoted literal.
std::string Json(std::string_view base, std::string_view path) {
  std::string out(base);
  for (absl::string_view k : absl::StrSplit(ToAbsl(path), '.')) {
    absl::StrAppend(&out, " -> ", sql::Literal(ToStd(k)));
  }
  return out;
}

// The same path read as text (->> on the last key).
std::string Texto(std::string_view base, std::string_view path) {
  std::vector<absl::string_view> keys = absl::StrSplit(ToAbsl(path), '.');
  std::string out(base);
  for (size_t i = 0; i < keys.size(); ++i) {
    absl::StrAppend(&out, i + 1 == keys.size() ? " ->> " : " -> ", sql::Literal(ToStd(keys[i])));
  }
  return out;
}

constexpr char kNumero[] = "'^\\s*[-+]?(\\d+\\.?\\d*|\\.\\d+)([eE][-+]?\\d+)?\\s*$'";
constexpr char kData[] = "'^\\d{4}-\\d\\d-\\d\\d'";

bool PareceData(std::string_view v) {
  if (v.size() < 10) return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (v[i] < '0' || v[i] > '9') return false;
  }
  return v[4] == '-' && v[7] == '-';
}

class Dialeto : public sql::Dialeto {
 public:
  std::string Marcador(size_t n) const override { return absl::StrCat("$", n); }
  std::string Campo(std::string_view p) const override {
    if (p == "id") return "id";
    if (Expressao(p)) return std::string(p);
    return Texto("doc", p);
  }
  std::string TipoJson(std::string_view p) const override {
    if (Expressao(p)) return std::string(p);
    return absl::StrCat("(", Json("doc", p), ")::text");
  }
  std::string Numero(const std::string& e, ::FieldType t) const override {
    std::string n = absl::StrCat("(", e, ")::numeric");
    if (t == ::INT) n = absl::StrCat("trunc(", n, ")");
    return absl::StrCat("COALESCE(CASE WHEN (", e, ") ~ ", kNumero, " THEN ", n, " END, 0)");
  }
  std::string Instante(const std::string& e) const override {
    return absl::StrCat("(CASE WHEN (", e, ") ~ ", kData, " THEN imm_to_timestamptz(", e, ") END)");
  }
  std::string Dia(const std::string& e) const override {
    return absl::StrCat("(", Instante(e), " AT TIME ZONE ",
                        sql::Literal(filter::dates::BusinessZone().name()), ")::date");
  }
  std::string Like(const std::string& e, const std::string& m) const override {
    return absl::StrCat("LOWER((", e, ")::text) LIKE LOWER(", m, ") ESCAPE ''");
  }
  std::string ElementoDaLista(std::string_view rest) const override {
    if (rest.empty()) return "(je.value #>> '{}')";
    return Texto("je.value", rest);
  }
  std::string ExisteNaLista(std::string_view prefix, const std::string& cond) const override {
    std::string lista = Expressao(prefix) ? std::string(prefix) : Json("doc", prefix);
    return absl::StrCat("EXISTS (SELECT 1 FROM jsonb_array_elements(CASE WHEN jsonb_typeof(", lista,
                        ") = 'array' THEN ", lista, " ELSE '[]'::jsonb END) AS je(value) WHERE ",
                        cond, ")");
  }
  Value Confere(Value v, ::FieldType t) const override {
    const auto* s = std::get_if<std::string>(&v);
    if (s == nullptr) return v;
    switch (t) {
      case ::INT:
      case ::FLOAT:
        return std::monostate();  // not a number: Typed kept the text
      case ::DATE_TIME: {
        absl::Time when;
        std::string err;
        if (!absl::ParseTime(absl::RFC3339_full, *s, &when, &err)) return std::monostate();
        return v;
      }
      case ::DATE:
        return PareceData(*s) && s->size() == 10 ? v : Value(std::monostate());
      default:
        return v;
    }
  }
  std::string ChaveDeOrdem(std::string_view f) const override {
    if (f == "id") return "id";
    if (Expressao(f)) return std::string(f);
    return Json("doc", f);
  }
  std::string Direcao(bool desc) const override {
    // The order of the terminal's store: missing members first going up,
    // last going down.
    return desc ? " DESC NULLS LAST" : " ASC NULLS FIRST";
  }
  std::string OrdemPadrao() const override { return "doc -> 'createdAt' DESC NULLS LAST"; }
  bool NuloNaLista() const override { return true; }
};

std::string Aspas(std::string_view s) { return absl::StrCat("\"", ToAbsl(s), "\""); }

// The scope column of the where terms: none for an internal call without
// organisation, which reaches every organisation.
std::string_view Escopo(std::string_view org) { return org.empty() ? "" : "tenant_id"; }

// The rows of one organisation, or of all when org ($n) is empty.
std::string DaOrganizacao(int n) { return absl::StrCat("($", n, " = '' OR tenant_id = $", n, ")"); }

Value ValorDaColuna(const std::optional<std::string>& v, unsigned tipo) {
  if (!v) return std::monostate();
  switch (tipo) {
    case 16:  // bool
      return int64_t{*v == "t" ? 1 : 0};
    case 20:
    case 21:
    case 23: {
      int64_t n = 0;
      if (absl::SimpleAtoi(*v, &n)) return n;
      return *v;
    }
    case 700:
    case 701:
    case 1700: {
      double d = 0;
      if (absl::SimpleAtod(*v, &d)) return d;
      return *v;
    }
    default:
      return *v;
  }
}

double Real(const std::optional<std::string>& v) {
  double d = 0;
  if (v) (void)absl::SimpleAtod(*v, &d);
  return d;
}

int64_t Inteiro(const std::optional<std::string>& v) {
  int64_t n = 0;
  if (v) (void)absl::SimpleAtoi(*v, &n);
  return n;
}

// A unique violation other than the record's own key: the index's columns
// and the value taken, from the server's detail "Key (cols)=(vals) already
// exists.".
absl::Status ChaveUnica(const absl::Status& st) {
  std::string detalhe;
  if (auto p = st.GetPayload("dv.pg/detail")) detalhe = std::string(*p);
  std::string campo = Restricao(st), valor;
  size_t a = detalhe.find("Key (");
  size_t b = detalhe.find(")=(");
  size_t c = detalhe.rfind(") already exists");
  if (a != std::string::npos && b != std::string::npos && c != std::string::npos && b < c) {
    campo = detalhe.substr(a + 5, b - a - 5);
    valor = detalhe.substr(b + 3, c - b - 3);
  }
  return ViolationUniqKey(campo, valor);
}

}  // namespace

const sql::Dialeto& DialetoPostgres() {
  static const Dialeto d;
  return d;
}

absl::Status ConfereNomeDeTabela(std::string_view name) {
  bool ok = !name.empty() && ((name[0] >= 'a' && name[0] <= 'z') || name[0] == '_');
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) ok = false;
  }
  if (ok) return absl::OkStatus();
  return Errorf("nome de tabela inválido: %s", name);
}

std::string DocTableDDL(std::string_view tabela) {
  return absl::StrCat("CREATE TABLE IF NOT EXISTS ", Aspas(tabela),
                      " (\n  id text NOT NULL,\n  tenant_id text NOT NULL,\n  doc jsonb NOT NULL,\n"
                      "  created_at timestamptz NOT NULL DEFAULT now(),\n"
                      "  updated_at timestamptz NOT NULL DEFAULT now(),\n"
                      "  deleted_at timestamptz,\n  deleted_by text,\n"
                      "  PRIMARY KEY (tenant_id, id)\n)");
}

Statement ListStatement(std::string_view tabela, std::string_view tenant, const ::Filter& f,
                        bool for_update, bool meta) {
  const auto& d = DialetoPostgres();
  Statement st;
  std::string doc = "doc";
  for (const auto& path : f.excludefields()) {
    std::vector<std::string> keys;
    for (absl::string_view k : absl::StrSplit(path, '.')) keys.push_back(sql::Literal(ToStd(k)));
    doc = absl::StrCat("(", doc, " #- ARRAY[", absl::StrJoin(keys, ", "), "]::text[])");
  }
  std::string where = sql::Where(d, Escopo(tenant), std::string(tenant), f, &st.args);
  int64_t limit = 0;
  std::string order = sql::Ordem(d, f, &limit);
  if (f.limit() > 0) limit = f.limit();
  st.sql = absl::StrCat(
      "SELECT ", doc, " AS doc",
      meta ? ", tenant_id, (extract(epoch FROM deleted_at) * 1000000)::bigint, deleted_by" : "",
      " FROM ", Aspas(tabela), " WHERE ", where, " ORDER BY ", order);
  if (limit > 0) {
    absl::StrAppend(&st.sql, " LIMIT ", sql::Liga(d, &st.args, limit));
    if (f.limit() > 0 && f.page() > 1) {
      absl::StrAppend(&st.sql, " OFFSET ", sql::Liga(d, &st.args, (f.page() - 1) * f.limit()));
    }
  }
  // Rows are locked in the order they are returned, so two readers of the
  // same rows in the same order wait for each other instead of deadlocking.
  if (for_update) absl::StrAppend(&st.sql, " FOR UPDATE");
  return st;
}

PgDatabase::PgDatabase(std::shared_ptr<Banco> banco, std::string collection,
                       const Message& prototype)
    : StoreDeDocumentos(prototype),
      banco_(std::move(banco)),
      tabela_(std::move(collection)),
      nome_(Aspas(tabela_)),
      nome_valido_(tabela_.empty() ? Error("tableName is empty") : ConfereNomeDeTabela(tabela_)) {}

std::shared_ptr<PgDatabase> NewPgDatabase(std::shared_ptr<Banco> banco, std::string collection,
                                          const Message& prototype) {
  return std::make_shared<PgDatabase>(std::move(banco), std::move(collection), prototype);
}

absl::StatusOr<std::string> PgDatabase::Organizacao(const Context& ctx) const {
  if (!nome_valido_.ok()) return nome_valido_;
  auto org = GetTenantInfoFromContext(ctx, *banco_);
  if (!org.ok()) return org.status();
  // Empty only for work that walks every organisation on purpose.
  if (org->empty() && !models::AlcancaTodasAsOrganizacoes(ctx)) {
    return Error("tenantId was not found in the context");
  }
  return org;
}

absl::Status PgDatabase::Roda(const Context& ctx,
                              const std::function<absl::Status(Executor&)>& fn) {
  if (auto tx = TransacaoDoContexto(ctx); tx && tx->pool() == banco_->pool().get()) return fn(*tx);
  return CadaComandoNaOrg(ctx, banco_.get(), fn);
}

absl::Status PgDatabase::GaranteTabela() {
  if (existe_.load()) return absl::OkStatus();
  std::lock_guard l(criacao_mu_);
  if (existe_.load()) return absl::OkStatus();
  if (!nome_valido_.ok()) return nome_valido_;
  auto conn = banco_->pool()->Pega();
  if (!conn.ok()) return conn.status();
  if (auto st = CriaFuncaoDataDoDocumento(&**conn); !st.ok()) return st;
  std::string ddl = DocTableDDL(tabela_);
  if (!chaves_.empty()) {
    // A new table and its keys in one implicit transaction: no row is ever
    // written to it without them. An existing table is left to
    // PreparaChavesUnicas: an index built over its rows here could wait on
    // the transaction of the very request that asked.
    auto havia =
        (*conn)->Exec(Context(), "SELECT to_regclass($1) IS NOT NULL", {nome_}, Operacao::kRow);
    if (!havia.ok()) return havia.status();
    if (havia->Primeiro() != "t") {
      for (const auto& c : chaves_) {
        const IndexSpec i = IndiceDaChaveUnica(tabela_, c);
        absl::StrAppend(&ddl, ";\nCREATE UNIQUE INDEX IF NOT EXISTS ", i.Nome, " ON ", nome_, " ",
                        i.Colunas, " WHERE ", i.Where);
      }
    }
  }
  absl::Status criou = (*conn)->ExecScript(ddl);
  // Two processes making the same table: the loser's catalogue row is taken.
  if (!criou.ok() && SqlState(criou) != "42P07" && SqlState(criou) != "23505") return criou;
  if (banco_->RlsLigado()) {
    auto protege = (*conn)->Exec(Context(), "SELECT orvantel_rls_protege($1::regclass)", {nome_});
    if (!protege.ok()) return Wrapf(protege.status(), "falha ao proteger a tabela %s", tabela_);
  }
  existe_ = true;
  return absl::OkStatus();
}

absl::StatusOr<bool> PgDatabase::Existe(const Context& ctx, Executor& ex) {
  if (existe_.load()) return true;
  auto r = ex.Exec(ctx, "SELECT to_regclass($1) IS NOT NULL", {nome_}, Operacao::kRow);
  if (!r.ok()) return r.status();
  if (r->Primeiro() != "t") return false;
  existe_ = true;
  return true;
}

absl::StatusOr<std::vector<const Message*>> PgDatabase::Save(
    const Context& ctx, bool insert, const std::vector<const Message*>& records) {
  auto org = Organizacao(ctx);
  if (!org.ok()) return org.status();
  // A new row needs its organisation, even in an internal call.
  if (insert && org->empty()) return Error("tenantId was not found in the context");
  if (auto st = GaranteTabela(); !st.ok()) return st;
  const std::string sql =
      insert ? absl::StrCat("INSERT INTO ", nome_,
                            " (id, tenant_id, doc) VALUES ($1, $2, $3) ON CONFLICT (tenant_id, id) "
                            "DO NOTHING")
             : absl::StrCat("UPDATE ", nome_, " SET doc = $3, updated_at = now() WHERE ",
                            DaOrganizacao(2), " AND id = $1");
  std::vector<const Message*> written;
  written.reserve(records.size());
  absl::Status st = Roda(ctx, [&](Executor& ex) -> absl::Status {
    for (const Message* record : records) {
      std::string id = record ? sql::RecordId(*record) : std::string();
      if (id.empty()) return Error("field 'id' cannot be blank");
      std::string doc;
      if (auto enc = sqlitejson::EncodeJson(*record, &doc); !enc.ok()) return enc;
      auto r = ex.Exec(ctx, sql, {id, *org, std::move(doc)},
                       insert ? Operacao::kInsert : Operacao::kUpdate, tabela_);
      if (!r.ok()) {
        if (SqlState(r.status()) == "23505") return ChaveUnica(r.status());
        return r.status();
      }
      if (insert && r->afetadas == 0) return ErrRecordExists.Err();
      written.push_back(record);
    }
    return absl::OkStatus();
  });
  if (!st.ok()) return st;
  return written;
}

absl::Status PgDatabase::DeleteRow(const Context& ctx, std::string_view id, bool hard) {
  auto org = Organizacao(ctx);
  if (!org.ok()) return org.status();
  return Roda(ctx, [&](Executor& ex) -> absl::Status {
    auto existe = Existe(ctx, ex);
    if (!existe.ok()) return existe.status();
    if (!*existe) return ErrRecordNotFound.Err();
    auto r =
        hard ? ex.Exec(
                   ctx,
                   absl::StrCat("DELETE FROM ", nome_, " WHERE ", DaOrganizacao(1), " AND id = $2"),
                   {*org, std::string(id)}, Operacao::kDelete, tabela_)
             : ex.Exec(
                   ctx,
                   absl::StrCat("UPDATE ", nome_, " SET deleted_at = now(), deleted_by = $3 WHERE ",
                                DaOrganizacao(1), " AND id = $2"),
                   {*org, std::string(id), ctx.Text("userEmail")}, Operacao::kUpdate, tabela_);
    if (!r.ok()) return r.status();
    if (r->afetadas == 0) return ErrRecordNotFound.Err();
    return absl::OkStatus();
  });
}

absl::StatusOr<Resultado> PgDatabase::Consulta(const Context& ctx, const std::string& sql,
                                               const std::vector<Value>& args) {
  Resultado out;
  absl::Status st = Roda(ctx, [&](Executor& ex) -> absl::Status {
    auto existe = Existe(ctx, ex);
    if (!existe.ok() || !*existe) return existe.status();
    auto r = ex.Exec(ctx, sql, args, Operacao::kSelect, tabela_);
    if (!r.ok()) return r.status();
    out = *std::move(r);
    return absl::OkStatus();
  });
  if (!st.ok()) return st;
  return out;
}

absl::StatusOr<Records> PgDatabase::List(const Context& ctx, const ::Filter& f) {
  auto org = Organizacao(ctx);
  if (!org.ok()) return org.status();
  Statement stmt = ListStatement(tabela_, *org, f, IsForUpdate(ctx));
  auto r = Consulta(ctx, stmt.sql, stmt.args);
  if (!r.ok()) return r.status();
  Records out;
  out.reserve(r->linhas.size());
  for (const auto& linha : r->linhas) {
    RecordPtr rec(prototype_->New());
    if (auto dst = sqlitejson::DecodeJson(linha[0].value_or("{}"), rec.get()); !dst.ok()) {
      return dst;
    }
    out.push_back(std::move(rec));
  }
  return out;
}

absl::StatusOr<std::vector<RecordWithMeta>> PgDatabase::ComMeta(const Resultado& r) const {
  std::vector<RecordWithMeta> out;
  out.reserve(r.linhas.size());
  for (const auto& linha : r.linhas) {
    RecordPtr rec(prototype_->New());
    if (auto dst = sqlitejson::DecodeJson(linha[0].value_or("{}"), rec.get()); !dst.ok()) {
      return dst;
    }
    RecordWithMeta m;
    m.tenant_id = linha[1].value_or("");
    m.record = std::move(rec);
    if (linha[2]) m.deleted_at = absl::FromUnixMicros(Inteiro(linha[2]));
    m.deleted_by = linha[3].value_or("");
    out.push_back(std::move(m));
  }
  return out;
}

absl::StatusOr<std::vector<RecordWithMeta>> PgDatabase::ListWithMeta(const Context& ctx,
                                                                     const ::Filter& f) {
  auto org = Organizacao(ctx);
  if (!org.ok()) return org.status();
  Statement stmt = ListStatement(tabela_, *org, f, IsForUpdate(ctx), /*meta=*/true);
  auto r = Consulta(ctx, stmt.sql, stmt.args);
  if (!r.ok()) return r.status();
  return ComMeta(*r);
}

absl::StatusOr<RecordWithMeta> PgDatabase::GetWithMeta(const Context& ctx, std::string_view id) {
  ::Filter f;
  f.add_ids(std::string(id));
  return FindOneWithMeta(ctx, f);
}

absl::StatusOr<RecordWithMeta> PgDatabase::FindOneWithMeta(const Context& ctx, const ::Filter& f) {
  ::Filter um = f;
  um.set_limit(1);
  auto r = ListWithMeta(ctx, um);
  if (!r.ok()) return r.status();
  if (r->empty()) return ErrRecordNotFound.Err();
  return std::move(r->front());
}

absl::StatusOr<std::vector<RecordWithMeta>> PgDatabase::ListDeleted(const Context& ctx,
                                                                    const ::Filter& f) {
  auto org = Organizacao(ctx);
  if (!org.ok()) return org.status();
  ::Filter todos = f;
  todos.set_ignoresoftdelete(true);
  Args args;
  std::string sql = absl::StrCat(
      "SELECT doc, tenant_id, (extract(epoch FROM deleted_at) * 1000000)::bigint, deleted_by "
      "FROM ",
      nome_, " WHERE ", sql::Where(DialetoPostgres(), Escopo(*org), *org, todos, &args),
      " AND deleted_at IS NOT NULL ORDER BY deleted_at DESC, id");
  if (f.limit() > 0) {
    absl::StrAppend(&sql, " LIMIT ", sql::Liga(DialetoPostgres(), &args, f.limit()));
    if (f.page() > 1) {
      absl::StrAppend(&sql, " OFFSET ",
                      sql::Liga(DialetoPostgres(), &args, (f.page() - 1) * f.limit()));
    }
  }
  auto r = Consulta(ctx, sql, args);
  if (!r.ok()) return r.status();
  return ComMeta(*r);
}

absl::Status PgDatabase::Restore(const Context& ctx, std::string_view id) {
  auto org = Organizacao(ctx);
  if (!org.ok()) return org.status();
  return Roda(ctx, [&](Executor& ex) -> absl::Status {
    auto existe = Existe(ctx, ex);
    if (!existe.ok()) return existe.status();
    if (!*existe) return ErrRecordNotFound.Err();
    auto r = ex.Exec(ctx,
                     absl::StrCat("UPDATE ", nome_,
                                  " SET deleted_at = NULL, deleted_by = NULL, updated_at = now() "
                                  "WHERE ",
                                  DaOrganizacao(1), " AND id = $2 AND deleted_at IS NOT NULL"),
                     {*org, std::string(id)}, Operacao::kUpdate, tabela_);
    if (!r.ok()) return r.status();
    if (r->afetadas == 0) return ErrRecordNotFound.Err();
    return absl::OkStatus();
  });
}

absl::StatusOr<int64_t> PgDatabase::Count(const Context& ctx, const ::Filter& f) {
  auto org = Organizacao(ctx);
  if (!org.ok()) return org.status();
  Args args;
  std::string sql = absl::StrCat("SELECT count(*) FROM ", nome_, " WHERE ",
                                 sql::Where(DialetoPostgres(), Escopo(*org), *org, f, &args));
  auto r = Consulta(ctx, sql, args);
  if (!r.ok()) return r.status();
  return Inteiro(r->linhas.empty() ? std::nullopt : r->linhas[0][0]);
}

absl::StatusOr<std::vector<FacetCount>> PgDatabase::CountBy(const Context& ctx, const ::Filter& f,
                                                            std::string_view field,
                                                            std::string_view label_field) {
  if (auto st = sql::ConfereContagem(field, label_field); !st.ok()) return st;
  auto org = Organizacao(ctx);
  if (!org.ok()) return org.status();
  Args args;
  std::string label =
      label_field.empty() ? "''" : absl::StrCat("max(", Texto("doc", label_field), ")");
  std::string sql = absl::StrCat("SELECT COALESCE(", Texto("doc", field), ", '') AS value, ", label,
                                 " AS label, count(*) AS count FROM ", nome_, " WHERE ",
                                 sql::Where(DialetoPostgres(), Escopo(*org), *org, f, &args),
                                 " GROUP BY 1 ORDER BY count DESC LIMIT 100");
  auto r = Consulta(ctx, sql, args);
  if (!r.ok()) return r.status();
  std::vector<FacetCount> out;
  for (const auto& l : r->linhas) {
    out.push_back(FacetCount{l[0].value_or(""), l[1].value_or(""), Inteiro(l[2])});
  }
  return out;
}

absl::StatusOr<std::vector<SumRow>> PgDatabase::SumBy(
    const Context& ctx, const ::Filter& f, std::string_view value_field,
    const std::vector<std::string>& group_fields) {
  if (auto st = sql::ConfereSoma(value_field, group_fields); !st.ok()) return st;
  auto org = Organizacao(ctx);
  if (!org.ok()) return org.status();
  const auto& d = DialetoPostgres();
  std::string v = d.Numero(Texto("doc", value_field), ::FLOAT);
  std::vector<std::string> grupos;
  for (const auto& g : group_fields) grupos.push_back(Texto("doc", g));
  std::string group_by;
  std::string colunas = sql::ColunasDaSoma(grupos, v, &group_by);
  Args args;
  std::string sql =
      absl::StrCat("SELECT ", colunas, " FROM ", nome_, " WHERE ",
                   sql::Where(d, Escopo(*org), *org, f, &args), " GROUP BY ", group_by);
  auto r = Consulta(ctx, sql, args);
  if (!r.ok()) return r.status();
  std::vector<SumRow> out;
  for (const auto& l : r->linhas) {
    out.push_back(SumRow{l[0].value_or(""), l[1].value_or(""), l[2].value_or(""), Real(l[3]),
                         Real(l[4]), Real(l[5]), Inteiro(l[6])});
  }
  return out;
}

absl::Status PgDatabase::Raw(const Context& ctx, std::string_view statement, RawRows* dest,
                             bool query, const std::vector<Value>& args) {
  return Roda(ctx, [&](Executor& ex) -> absl::Status {
    auto r = ex.Exec(ctx, statement, args, query ? Operacao::kSelect : Operacao::kExec);
    if (!r.ok()) return r.status();
    if (!query || dest == nullptr) return absl::OkStatus();
    for (const auto& l : r->linhas) {
      RawRow row;
      row.columns = r->colunas;
      for (size_t i = 0; i < l.size(); ++i) row.values.push_back(ValorDaColuna(l[i], r->tipos[i]));
      dest->push_back(std::move(row));
    }
    return absl::OkStatus();
  });
}

// ---- transactions -------------------------------------------------------------------

absl::StatusOr<Context> PgDatabase::WithTransaction(const Context& ctx) {
  auto outer = TransacaoDoContexto(ctx);
  if (outer && outer->pool() == banco_->pool().get()) {
    // Joining: a savepoint of the transaction the caller holds.
    auto sp = outer->Savepoint();
    if (!sp.ok()) return sp.status();
    return ContextoComTransacao(ctx, *sp);
  }
  std::string token;
  if (banco_->RlsLigado()) {
    auto t = TokenDoContexto(ctx, *banco_);
    if (!t.ok()) return t.status();
    if (t->empty()) return Error(kSemOrganizacao);
    token = *t;
  }
  auto tx = Transacao::Begin(banco_->pool());
  if (!tx.ok()) return tx.status();
  if (!token.empty()) {
    if (auto st = DefineOrg(ctx, tx->get(), token); !st.ok()) {
      (void)(*tx)->Rollback();
      return st;
    }
  }
  return ContextoComTransacao(ctx, *tx);
}

absl::Status PgDatabase::RunInTransaction(const Context& ctx, const TxFunc& fn) {
  auto inner = WithTransaction(ctx);
  if (!inner.ok()) return inner.status();
  auto tx = TransacaoDoContexto(*inner);
  absl::Status st = fn(*inner);
  if (!st.ok()) {
    if (auto rb = tx->Rollback(); !rb.ok()) {
      log::Error("falha ao desfazer a transação", {log::Err(rb)});
    }
    return st;
  }
  return tx->Commit();
}

absl::Status PgDatabase::CommitTransactionContext(const Context& ctx) {
  auto tx = TransacaoDoContexto(ctx);
  if (!tx) return Error("nenhuma transação encontrada no contexto");
  return Wrap(tx->Commit(), "erro ao fazer commit da transação");
}

absl::Status PgDatabase::RollbackTransactionContext(const Context& ctx) {
  auto tx = TransacaoDoContexto(ctx);
  if (!tx) return Error("nenhuma transação encontrada no contexto");
  return Wrap(tx->Rollback(), "erro ao fazer rollback da transação");
}

bool PgDatabase::HasTransaction(const Context& ctx) { return TransacaoDoContexto(ctx) != nullptr; }

std::shared_ptr<void> PgDatabase::GetTransactionFromContext(const Context& ctx) {
  return TransacaoDoContexto(ctx);
}

// ---- unique keys ------------------------------------------------------------------

IndexSpec IndiceDaChaveUnica(std::string_view tabela, const dao::ChaveUnica& chave) {
  IndexSpec s;
  s.Nome = absl::StrCat("idx_", ToAbsl(tabela), "_", chave.nome);
  std::vector<std::string> colunas = {"tenant_id"}, onde = {"deleted_at IS NULL"};
  for (const auto& campo : chave.campos) {
    const std::string e = absl::StrCat("(", Texto("doc", campo), ")");
    colunas.push_back(absl::StrCat("(", e, ")"));
    onde.push_back(absl::StrCat(e, " <> ''"));
  }
  for (const auto& igual : chave.somente) {
    onde.push_back(absl::StrCat("(", Texto("doc", igual.campo), ") = ", sql::Literal(igual.valor)));
  }
  s.Colunas = absl::StrCat("(", absl::StrJoin(colunas, ", "), ")");
  s.Where = absl::StrJoin(onde, " AND ");
  s.Unico = true;
  return s;
}

absl::Status PgDatabase::DeclaraChaveUnica(dao::ChaveUnica chave) {
  if (auto st = ConfereChaveUnica(chave); !st.ok()) return st;
  // Declared again, the key takes its new form.
  chaves_.erase(std::remove_if(chaves_.begin(), chaves_.end(),
                               [&](const dao::ChaveUnica& c) { return c.nome == chave.nome; }),
                chaves_.end());
  chaves_.push_back(std::move(chave));
  return absl::OkStatus();
}

absl::Status PgDatabase::PreparaChavesUnicas() {
  if (chaves_.empty()) return absl::OkStatus();
  if (auto st = GaranteTabela(); !st.ok()) return st;
  Pool& p = *banco_->pool();
  // Every organisation's rows: the repeats are looked for across them all.
  const Context todas = models::TodasAsOrganizacoes(Background());
  std::vector<std::string> repetidas;
  for (const auto& c : chaves_) {
    const IndexSpec indice = IndiceDaChaveUnica(tabela_, c);
    auto valido =
        p.Exec(Context(), "SELECT indisvalid FROM pg_index WHERE indexrelid = to_regclass($1)",
               {indice.Nome}, Operacao::kRow);
    if (!valido.ok()) return Wrapf(valido.status(), "erro ao consultar o índice %s", indice.Nome);
    if (valido->Primeiro() == "t") continue;
    std::vector<std::string> termos;
    for (const auto& campo : c.campos)
      termos.push_back(absl::StrCat("(", Texto("doc", campo), ")"));
    const std::string consulta =
        absl::StrCat("SELECT tenant_id, ", absl::StrJoin(termos, " || ' / ' || "),
                     ", string_agg(id, ', ' ORDER BY id) FROM ", nome_, " WHERE ", indice.Where,
                     " GROUP BY tenant_id, ", absl::StrJoin(termos, ", "),
                     " HAVING count(*) > 1 ORDER BY 1, 2 LIMIT 10");
    std::vector<std::string> casos;
    absl::Status st = Roda(todas, [&](Executor& ex) -> absl::Status {
      auto r = ex.Exec(todas, consulta, {}, Operacao::kSelect, tabela_);
      if (!r.ok()) return r.status();
      for (const auto& l : r->linhas) {
        if (l.size() < 3) continue;
        casos.push_back(absl::StrCat("organização ", l[0].value_or(""), ", valor ",
                                     l[1].value_or(""), ", registros ", l[2].value_or("")));
      }
      return absl::OkStatus();
    });
    if (!st.ok()) return Wrapf(st, "erro ao conferir a chave única %s", indice.Nome);
    if (!casos.empty()) {
      repetidas.push_back(absl::StrCat(
          "a chave única ", indice.Nome, " não foi criada: registros gravados a repetem (",
          absl::StrJoin(casos, "; "),
          "); os registros ficam como estão: corrija ou exclua os repetidos e reinicie"));
      continue;
    }
    if (auto criou = CriaIndicesConcorrente(banco_.get(), tabela_, {indice}); !criou.ok())
      return criou;
  }
  if (repetidas.empty()) return absl::OkStatus();
  return Mark(absl::FailedPreconditionError(absl::StrJoin(repetidas, "\n")), ErrChaveUnicaRepetida);
}

// ---- record locks -----------------------------------------------------------------

absl::StatusOr<Unlock> PgDatabase::Lock(const Context& ctx, std::string_view key) {
  return banco_->Travas()->Trava(ctx, absl::StrCat(tabela_, "|", ToAbsl(key)));
}

}  // namespace dv::dao::postgres
