// The latest movement of each product, in each store's dialect: the same
// selection (one record per product, the newest created up to a moment,
// deleted records left out), ordered by product id.
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "apps/estoque/produto/servico.h"
#include "dao/sqlite/json/doc_codec.h"
#include "dao/sqlite/json/sqldatabase.h"

namespace dv::produto {
namespace {

using ::movimentoestoque::MovimentoEstoque;

// UTC text with the fraction of a second kept, so that the upper bound handed to either database
// is not rounded to a whole second.
std::string Rfc3339(absl::Time t) {
  return absl::FormatTime(absl::RFC3339_full, t, absl::UTCTimeZone());
}

// The tenant is the fallback for a context without "org". The Postgres query filters by this
// value, while the SQLite one relies on the table chosen from the context.
std::string Organizacao(const Context& ctx) {
  std::string org = ctx.Text("org");
  return org.empty() ? ctx.Text("tenant") : org;
}

// Turns each row's "doc" text into a record, keeping the order of the query. A row whose "doc" is
// absent or not text is skipped, but one document that does not decode fails the whole call, so
// the caller gets no partial list.
absl::StatusOr<std::vector<MovimentoEstoque>> Decodifica(const dao::RawRows& linhas) {
  std::vector<MovimentoEstoque> out;
  out.reserve(linhas.size());
  for (const auto& l : linhas) {
    const auto* doc = l.Get("doc");
    const auto* texto = doc ? std::get_if<std::string>(doc) : nullptr;
    if (texto == nullptr) continue;
    MovimentoEstoque m;
    if (auto st = dao::sqlitejson::DecodeJson(*texto, &m); !st.ok()) return st;
    out.push_back(std::move(m));
  }
  return out;
}

// Whether the raw query's only row says true.
bool Verdade(const dao::RawRows& linhas) {
  if (linhas.empty() || linhas[0].values.empty()) return false;
  const auto& v = linhas[0].values[0];
  if (const auto* n = std::get_if<int64_t>(&v)) return *n != 0;
  if (const auto* s = std::get_if<std::string>(&v)) return *s == "t" || *s == "1";
  return false;
}

// Here a collection has a table of its own, shared by the tenants and filtered by tenant_id.
class UltimasPostgres final : public UltimasMovimentacoes {
 public:
  UltimasPostgres(std::shared_ptr<dao::Crud> store, std::string colecao)
      : store_(std::move(store)), colecao_(std::move(colecao)) {}

  absl::StatusOr<std::vector<MovimentoEstoque>> Ate(const Context& ctx, absl::Time ate) override {
    dao::RawRows existe;
    // The quotes inside the parameter keep the letter case of the name, which to_regclass would
    // otherwise fold to lower case. A missing table gives NULL, hence false, where selecting from
    // it would be an error.
    if (auto st = store_->Raw(ctx, "SELECT to_regclass($1) IS NOT NULL", &existe, true,
                              {absl::StrCat("\"", colecao_, "\"")});
        !st.ok()) {
      return st;
    }
    if (!Verdade(existe)) return std::vector<MovimentoEstoque>();
    dao::RawRows linhas;
    // DISTINCT ON keeps the first row of each product, so ORDER BY must start with the same
    // expression and then put the newest first. With movements at 9h, 11h and 15h and a limit of
    // 12h, the 15h one is filtered out and the 11h one is kept.
    const std::string sql =
        absl::StrCat("SELECT DISTINCT ON (doc ->> 'produtoId') doc::text AS doc FROM \"", colecao_,
                     "\" WHERE tenant_id = $1 AND deleted_at IS NULL"
                     " AND imm_to_timestamptz(doc ->> 'createdAt') <= $2::timestamptz"
                     " ORDER BY doc ->> 'produtoId', imm_to_timestamptz(doc ->> 'createdAt') DESC");
    if (auto st = store_->Raw(ctx, sql, &linhas, true, {Organizacao(ctx), Rfc3339(ate)});
        !st.ok()) {
      return st;
    }
    return Decodifica(linhas);
  }

 private:
  std::shared_ptr<dao::Crud> store_;
  std::string colecao_;
};

// Here one table can hold several collections, so the query filters by collection, and the table
// itself comes from the context.
class UltimasSqlite final : public UltimasMovimentacoes {
 public:
  UltimasSqlite(std::shared_ptr<dao::Crud> store, std::string colecao)
      : store_(std::move(store)), colecao_(std::move(colecao)) {}

  absl::StatusOr<std::vector<MovimentoEstoque>> Ate(const Context& ctx, absl::Time ate) override {
    auto tabela = dao::sqlitejson::TableFromContext(ctx);
    if (!tabela.ok()) return tabela.status();
    dao::RawRows existe;
    // The name comes quoted for use in SQL, but sqlite_master stores it bare: "mov" with its
    // quotes, five characters, becomes the three of mov.
    const std::string nome = tabela->substr(1, tabela->size() - 2);
    if (auto st =
            store_->Raw(ctx, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                        &existe, true, {nome});
        !st.ok()) {
      return st;
    }
    if (!Verdade(existe)) return std::vector<MovimentoEstoque>();
    dao::RawRows linhas;
    // SQLite has no DISTINCT ON, so the rows of each product are numbered from the newest and
    // number 1 is kept. julianday compares instants instead of text: 10:00-03:00 and 13:00+00:00
    // are equal. A document without createdAt yields NULL, fails the comparison and is left out.
    const std::string sql = absl::StrCat(
        "SELECT doc FROM (SELECT doc, json_extract(doc, '$.produtoId') AS produto,"
        " ROW_NUMBER() OVER (PARTITION BY json_extract(doc, '$.produtoId')"
        " ORDER BY julianday(json_extract(doc, '$.createdAt')) DESC) AS n FROM ",
        *tabela,
        " WHERE collection = ? AND deleted_at IS NULL"
        " AND julianday(json_extract(doc, '$.createdAt')) <= julianday(?))"
        " WHERE n = 1 ORDER BY produto");
    if (auto st = store_->Raw(ctx, sql, &linhas, true, {colecao_, Rfc3339(ate)}); !st.ok()) {
      return st;
    }
    return Decodifica(linhas);
  }

 private:
  std::shared_ptr<dao::Crud> store_;
  std::string colecao_;
};

}  // namespace

std::shared_ptr<UltimasMovimentacoes> UltimasNoPostgres(std::shared_ptr<dao::Crud> movimentos,
                                                        std::string colecao) {
  return std::make_shared<UltimasPostgres>(std::move(movimentos), std::move(colecao));
}

std::shared_ptr<UltimasMovimentacoes> UltimasNoSqlite(std::shared_ptr<dao::Crud> movimentos,
                                                      std::string colecao) {
  return std::make_shared<UltimasSqlite>(std::move(movimentos), std::move(colecao));
}

}  // namespace dv::produto
