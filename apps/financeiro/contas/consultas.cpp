#include "apps/financeiro/contas/consultas.h"

#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "apps/financeiro/contas/service.h"
#include "dao/linhas.h"
#include "dao/postgres/pgdatabase.h"
#include "dao/postgres/pool.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "timezone/timezone.h"

namespace dv::contas {
namespace {

std::string Rfc3339(absl::Time t) {
  return absl::FormatTime(absl::RFC3339_full, t, absl::UTCTimeZone());
}

// Before any real due date: a title without one stores the zero date.
absl::Time PrimeiraDataReal() {
  return absl::FromCivil(absl::CivilDay(1900, 1, 1), absl::UTCTimeZone());
}

using dao::InteiroDaLinha;
using dao::RealDaLinha;
using dao::TextoDaLinha;

std::vector<LinhaHojeAtrasada> LinhasHojeAtrasada(const dao::RawRows& linhas) {
  std::vector<LinhaHojeAtrasada> out;
  out.reserve(linhas.size());
  for (const auto& r : linhas) {
    LinhaHojeAtrasada l;
    l.tipo = TextoDaLinha(r, "tipo");
    l.pessoa_id = TextoDaLinha(r, "pessoa_id");
    l.pessoa_nome = TextoDaLinha(r, "pessoa_nome");
    l.hoje_qtd = InteiroDaLinha(r, "hoje_qtd");
    l.hoje_total = RealDaLinha(r, "hoje_total");
    l.atrasada_qtd = InteiroDaLinha(r, "atrasada_qtd");
    l.atrasada_total = RealDaLinha(r, "atrasada_total");
    l.pago_hoje_qtd = InteiroDaLinha(r, "pago_hoje_qtd");
    l.pago_hoje_total = RealDaLinha(r, "pago_hoje_total");
    out.push_back(std::move(l));
  }
  return out;
}

std::vector<LinhaMesAno> LinhasMesAno(const dao::RawRows& linhas) {
  std::vector<LinhaMesAno> out;
  out.reserve(linhas.size());
  for (const auto& r : linhas) {
    out.push_back({static_cast<int32_t>(InteiroDaLinha(r, "mes_int")), TextoDaLinha(r, "tipo"),
                   RealDaLinha(r, "total")});
  }
  return out;
}

std::vector<LinhaDia> LinhasDia(const dao::RawRows& linhas) {
  std::vector<LinhaDia> out;
  out.reserve(linhas.size());
  for (const auto& r : linhas)
    out.push_back({TextoDaLinha(r, "dia"), TextoDaLinha(r, "tipo"), RealDaLinha(r, "total")});
  return out;
}

std::vector<LinhaAtraso> LinhasAtraso(const dao::RawRows& linhas) {
  std::vector<LinhaAtraso> out;
  out.reserve(linhas.size());
  for (const auto& r : linhas) {
    out.push_back({TextoDaLinha(r, "id"), TextoDaLinha(r, "tipo"), TextoDaLinha(r, "pessoa_nome"),
                   TextoDaLinha(r, "descricao"), TextoDaLinha(r, "plano_conta_nome"),
                   TextoDaLinha(r, "vencimento"), RealDaLinha(r, "divida")});
  }
  return out;
}

std::vector<std::string> Ids(const dao::RawRows& linhas) {
  std::vector<std::string> out;
  out.reserve(linhas.size());
  for (const auto& r : linhas) out.push_back(TextoDaLinha(r, "pessoa_id"));
  return out;
}

// ---- PostgreSQL -------------------------------------------------------------

std::string PgTexto(const char* chave) {
  return absl::StrCat("COALESCE(doc ->> '", chave, "', '')");
}
std::string PgNumero(const char* chave) {
  return absl::StrCat("COALESCE(CASE WHEN jsonb_typeof(doc -> '", chave,
                      "') = 'number' THEN (doc ->> '", chave, "')::numeric END, 0)");
}

class ConsultasPostgres final : public ConsultasDasContas {
 public:
  explicit ConsultasPostgres(std::shared_ptr<dao::Crud> store) : store_(std::move(store)) {}

  absl::StatusOr<std::vector<LinhaHojeAtrasada>> ResumoHojeAtrasada(const Context& ctx,
                                                                    const std::string& org,
                                                                    absl::Time inicio,
                                                                    absl::Time fim) override {
    const std::string sql = absl::StrCat(
        "WITH t AS (SELECT doc ->> 'tipo' AS tipo, ", PgTexto("pessoaId"), " AS pessoa_id, ",
        PgTexto("pessoaNome"), " AS pessoa_nome, ", Venc(), " >= $2::timestamptz AS hoje, ",
        Divida(), " AS divida, ", PgNumero("totalPago"), " AS pago", Base(),
        " AND doc ->> 'situacao' IN ('PENDENTE', 'QUITADO') AND ", Venc(),
        " < $3::timestamptz) SELECT tipo, pessoa_id, pessoa_nome,"
        " count(*) FILTER (WHERE hoje AND divida > 0) AS hoje_qtd,"
        " COALESCE(sum(divida) FILTER (WHERE hoje AND divida > 0), 0) AS hoje_total,"
        " count(*) FILTER (WHERE NOT hoje AND divida > 0) AS atrasada_qtd,"
        " COALESCE(sum(divida) FILTER (WHERE NOT hoje AND divida > 0), 0) AS atrasada_total,"
        " count(*) FILTER (WHERE hoje AND pago > 0) AS pago_hoje_qtd,"
        " COALESCE(sum(pago) FILTER (WHERE hoje AND pago > 0), 0) AS pago_hoje_total"
        " FROM t GROUP BY tipo, pessoa_id, pessoa_nome"
        " HAVING count(*) FILTER (WHERE divida > 0 OR (hoje AND pago > 0)) > 0"
        " ORDER BY tipo, pessoa_id, pessoa_nome");
    auto linhas = Consulta(ctx, sql, {org, Rfc3339(inicio), Rfc3339(fim)});
    if (!linhas.ok()) return linhas.status();
    return LinhasHojeAtrasada(*linhas);
  }

  absl::StatusOr<std::vector<LinhaMesAno>> PagarReceberMesAno(const Context& ctx,
                                                              const std::string& org,
                                                              absl::Time inicio,
                                                              absl::Time fim) override {
    const std::string sql = absl::StrCat(
        "SELECT to_char(", Venc(), " AT TIME ZONE $4::text, 'YYYYMM')::int AS mes_int,",
        " doc ->> 'tipo' AS tipo, sum(", Divida(), ") AS total", Base(),
        " AND doc ->> 'situacao' = 'PENDENTE' AND ", Venc(), " >= $2::timestamptz AND ", Venc(),
        " < $3::timestamptz GROUP BY 1, 2 HAVING sum(", Divida(), ") > 0 ORDER BY 1, 2");
    auto linhas = Consulta(ctx, sql, {org, Rfc3339(inicio), Rfc3339(fim), Zona()});
    if (!linhas.ok()) return linhas.status();
    return LinhasMesAno(*linhas);
  }

  absl::StatusOr<std::vector<LinhaDia>> ProximosDias(const Context& ctx, const std::string& org,
                                                     absl::Time inicio, absl::Time fim) override {
    const std::string sql = absl::StrCat(
        "SELECT to_char(", Venc(), " AT TIME ZONE $4::text, 'YYYY-MM-DD') AS dia,",
        " doc ->> 'tipo' AS tipo, sum(", Divida(), ") AS total", Base(),
        " AND doc ->> 'situacao' = 'PENDENTE' AND ", Venc(), " >= $2::timestamptz AND ", Venc(),
        " < $3::timestamptz GROUP BY 1, 2 ORDER BY 1, 2");
    auto linhas = Consulta(ctx, sql, {org, Rfc3339(inicio), Rfc3339(fim), Zona()});
    if (!linhas.ok()) return linhas.status();
    return LinhasDia(*linhas);
  }

  absl::StatusOr<std::vector<LinhaAtraso>> MaioresAtrasos(const Context& ctx,
                                                          const std::string& org, absl::Time inicio,
                                                          int por_tipo) override {
    const std::string sql = absl::StrCat(
        "SELECT id, tipo, pessoa_nome, descricao, plano_conta_nome, vencimento, divida FROM"
        " (SELECT id, doc ->> 'tipo' AS tipo, ",
        PgTexto("pessoaNome"), " AS pessoa_nome, ", PgTexto("descricao"), " AS descricao, ",
        PgTexto("planoContaNome"), " AS plano_conta_nome, doc ->> 'vencimento' AS vencimento, ",
        Venc(), " AS instante, ", Divida(), " AS divida, row_number() OVER (PARTITION BY doc ->> ",
        "'tipo' ORDER BY ", Venc(), ", ", Divida(), " DESC, id) AS posicao", Base(),
        " AND doc ->> 'situacao' = 'PENDENTE' AND ", Divida(), " > 0 AND ", Venc(),
        " < $2::timestamptz AND ", Venc(),
        " >= $4::timestamptz) r WHERE posicao <= $3 ORDER BY tipo, instante, divida DESC, id");
    auto linhas =
        Consulta(ctx, sql, {org, Rfc3339(inicio), int64_t{por_tipo}, Rfc3339(PrimeiraDataReal())});
    if (!linhas.ok()) return linhas.status();
    return LinhasAtraso(*linhas);
  }

  absl::StatusOr<double> SaldoDevedor(const Context& ctx, const std::vector<std::string>& orgs,
                                      const std::string& tipo,
                                      const std::string& pessoa_id) override {
    if (orgs.empty()) return 0.0;
    std::vector<dao::Value> args;
    std::vector<std::string> marcas;
    for (const auto& o : orgs) {
      args.emplace_back(o);
      marcas.push_back(absl::StrCat("$", args.size()));
    }
    args.emplace_back(tipo);
    const size_t p_tipo = args.size();
    args.emplace_back(pessoa_id);
    const size_t p_pessoa = args.size();
    const std::string sql = absl::StrCat(
        "SELECT COALESCE(sum(", PgNumero("valor"), "), 0) - COALESCE(sum(", PgNumero("totalPago"),
        "), 0) AS saldo FROM \"", kColecaoContas, "\" WHERE tenant_id IN (",
        absl::StrJoin(marcas, ", "), ") AND deleted_at IS NULL AND doc ->> 'tipo' = $", p_tipo,
        " AND doc ->> 'situacao' = 'PENDENTE' AND doc ->> 'pessoaId' = $", p_pessoa);
    auto linhas = Consulta(ctx, sql, args);
    if (!linhas.ok()) return linhas.status();
    return linhas->empty() ? 0.0 : RealDaLinha(linhas->front(), "saldo");
  }

  absl::StatusOr<std::vector<std::string>> PessoasComContas(
      const Context& ctx, const std::string& org, const std::string& tipo,
      const std::vector<std::string>& situacoes, absl::Time de, absl::Time ate) override {
    if (situacoes.empty()) return std::vector<std::string>();
    std::vector<dao::Value> args = {org, tipo, Rfc3339(de), Rfc3339(ate)};
    std::vector<std::string> marcas;
    for (const auto& s : situacoes) {
      args.emplace_back(s);
      marcas.push_back(absl::StrCat("$", args.size()));
    }
    const std::string sql = absl::StrCat(
        "SELECT DISTINCT doc ->> 'pessoaId' AS pessoa_id FROM \"", kColecaoContas,
        "\" WHERE tenant_id = $1 AND deleted_at IS NULL AND doc ->> 'tipo' = $2 AND ",
        PgTexto("pessoaId"), " <> '' AND ", Venc(), " BETWEEN $3::timestamptz AND $4::timestamptz",
        " AND doc ->> 'situacao' IN (", absl::StrJoin(marcas, ", "), ") ORDER BY 1");
    auto linhas = Consulta(ctx, sql, args);
    if (!linhas.ok()) return linhas.status();
    return Ids(*linhas);
  }

  absl::Status RenomeiaPessoa(const Context& ctx, const std::string& org,
                              const std::string& pessoa_id, const std::string& nome) override {
    const std::string sql = absl::StrCat(
        "UPDATE \"", kColecaoContas,
        "\" SET doc = jsonb_set(doc, '{pessoaNome}', to_jsonb($1::text)) WHERE tenant_id = $2"
        " AND doc ->> 'pessoaId' = $3 AND doc ->> 'pessoaNome' IS DISTINCT FROM $1::text");
    absl::Status st = store_->Raw(ctx, sql, nullptr, false, {nome, org, pessoa_id});
    // No title was ever written: nobody to rename.
    if (dao::postgres::SqlState(st) == "42P01") return absl::OkStatus();
    return st;
  }

 private:
  static std::string Zona() { return std::string(timezone::BusinessZone().name()); }
  static std::string Venc() {
    return "(CASE WHEN doc ->> 'vencimento' ~ '^\\d{4}-\\d\\d-\\d\\d' THEN "
           "imm_to_timestamptz(doc ->> 'vencimento') END)";
  }
  static std::string Divida() {
    return absl::StrCat("(CASE WHEN doc ->> 'situacao' = 'PENDENTE' AND ", PgNumero("totalPago"),
                        " <= ", PgNumero("valor"), " THEN round(", PgNumero("valor"), " - ",
                        PgNumero("valor"), " * ", PgNumero("taxaAdm"), " / 100 - ",
                        PgNumero("taxaValorFixo"), " - ", PgNumero("totalPago"),
                        ", 2) ELSE 0 END)");
  }
  static std::string Base() {
    return absl::StrCat(" FROM \"", kColecaoContas,
                        "\" WHERE tenant_id = $1 AND deleted_at IS NULL AND doc ->> 'tipo' IN "
                        "('pag', 'rec')");
  }
  absl::StatusOr<dao::RawRows> Consulta(const Context& ctx, const std::string& sql,
                                        const std::vector<dao::Value>& args) {
    dao::RawRows linhas;
    absl::Status st = store_->Raw(ctx, sql, &linhas, true, args);
    // No title was ever written: the table is not made yet.
    if (dao::postgres::SqlState(st) == "42P01") return dao::RawRows();
    if (!st.ok()) return st;
    return linhas;
  }

  std::shared_ptr<dao::Crud> store_;
};

// ---- SQLite -----------------------------------------------------------------

std::string SqTexto(const char* chave) {
  return absl::StrCat("COALESCE(json_extract(doc, '$.", chave, "'), '')");
}
std::string SqNumero(const char* chave) {
  return absl::StrCat("(CASE WHEN json_type(doc, '$.", chave,
                      "') IN ('integer', 'real') THEN json_extract(doc, '$.", chave,
                      "') ELSE 0 END)");
}

class ConsultasSqlite final : public ConsultasDasContas {
 public:
  explicit ConsultasSqlite(std::shared_ptr<dao::Crud> store) : store_(std::move(store)) {}

  absl::StatusOr<std::vector<LinhaHojeAtrasada>> ResumoHojeAtrasada(const Context& ctx,
                                                                    const std::string& org,
                                                                    absl::Time inicio,
                                                                    absl::Time fim) override {
    auto tabela = Tabela(org);
    if (!tabela.ok()) return tabela.status();
    const std::string sql = absl::StrCat(
        "WITH t AS (SELECT json_extract(doc, '$.tipo') AS tipo, ", SqTexto("pessoaId"),
        " AS pessoa_id, ", SqTexto("pessoaNome"), " AS pessoa_nome, ", Venc(),
        " >= julianday(?2) AS hoje, ", Divida(), " AS divida, ", SqNumero("totalPago"), " AS pago",
        Base(*tabela), " AND json_extract(doc, '$.situacao') IN ('PENDENTE', 'QUITADO')", " AND ",
        Venc(),
        " < julianday(?3)) SELECT tipo, pessoa_id, pessoa_nome,"
        " sum(hoje AND divida > 0) AS hoje_qtd,"
        " COALESCE(sum(CASE WHEN hoje AND divida > 0 THEN divida END), 0) AS hoje_total,"
        " sum(NOT hoje AND divida > 0) AS atrasada_qtd,"
        " COALESCE(sum(CASE WHEN NOT hoje AND divida > 0 THEN divida END), 0) AS atrasada_total,"
        " sum(hoje AND pago > 0) AS pago_hoje_qtd,"
        " COALESCE(sum(CASE WHEN hoje AND pago > 0 THEN pago END), 0) AS pago_hoje_total"
        " FROM t GROUP BY tipo, pessoa_id, pessoa_nome"
        " HAVING sum(divida > 0 OR (hoje AND pago > 0)) > 0 ORDER BY tipo, pessoa_id, pessoa_nome");
    auto linhas = Consulta(ctx, sql, {kColecaoContas, Rfc3339(inicio), Rfc3339(fim)});
    if (!linhas.ok()) return linhas.status();
    return LinhasHojeAtrasada(*linhas);
  }

  absl::StatusOr<std::vector<LinhaMesAno>> PagarReceberMesAno(const Context& ctx,
                                                              const std::string& org,
                                                              absl::Time inicio,
                                                              absl::Time fim) override {
    auto tabela = Tabela(org);
    if (!tabela.ok()) return tabela.status();
    const std::string sql = absl::StrCat(
        "SELECT CAST(strftime('%Y%m', json_extract(doc, '$.vencimento'), ?4) AS INTEGER) AS "
        "mes_int, json_extract(doc, '$.tipo') AS tipo, sum(",
        Divida(), ") AS total", Base(*tabela),
        " AND json_extract(doc, '$.situacao') = 'PENDENTE' AND ", Venc(), " >= julianday(?2) AND ",
        Venc(), " < julianday(?3) GROUP BY 1, 2 HAVING sum(", Divida(), ") > 0 ORDER BY 1, 2");
    auto linhas =
        Consulta(ctx, sql, {kColecaoContas, Rfc3339(inicio), Rfc3339(fim), Deslocamento(inicio)});
    if (!linhas.ok()) return linhas.status();
    return LinhasMesAno(*linhas);
  }

  absl::StatusOr<std::vector<LinhaDia>> ProximosDias(const Context& ctx, const std::string& org,
                                                     absl::Time inicio, absl::Time fim) override {
    auto tabela = Tabela(org);
    if (!tabela.ok()) return tabela.status();
    const std::string sql = absl::StrCat(
        "SELECT date(json_extract(doc, '$.vencimento'), ?4) AS dia, json_extract(doc, '$.tipo') AS "
        "tipo, sum(",
        Divida(), ") AS total", Base(*tabela),
        " AND json_extract(doc, '$.situacao') = 'PENDENTE' AND ", Venc(), " >= julianday(?2) AND ",
        Venc(), " < julianday(?3) GROUP BY 1, 2 ORDER BY 1, 2");
    auto linhas =
        Consulta(ctx, sql, {kColecaoContas, Rfc3339(inicio), Rfc3339(fim), Deslocamento(inicio)});
    if (!linhas.ok()) return linhas.status();
    return LinhasDia(*linhas);
  }

  absl::StatusOr<std::vector<LinhaAtraso>> MaioresAtrasos(const Context& ctx,
                                                          const std::string& org, absl::Time inicio,
                                                          int por_tipo) override {
    auto tabela = Tabela(org);
    if (!tabela.ok()) return tabela.status();
    const std::string sql = absl::StrCat(
        "SELECT id, tipo, pessoa_nome, descricao, plano_conta_nome, vencimento, divida FROM"
        " (SELECT id, json_extract(doc, '$.tipo') AS tipo, ",
        SqTexto("pessoaNome"), " AS pessoa_nome, ", SqTexto("descricao"), " AS descricao, ",
        SqTexto("planoContaNome"),
        " AS plano_conta_nome, json_extract(doc, '$.vencimento') AS vencimento, ", Venc(),
        " AS instante, ", Divida(),
        " AS divida, row_number() OVER (PARTITION BY json_extract(doc, '$.tipo') ORDER BY ", Venc(),
        ", ", Divida(), " DESC, id) AS posicao", Base(*tabela),
        " AND json_extract(doc, '$.situacao') = 'PENDENTE' AND ", Divida(), " > 0 AND ", Venc(),
        " < julianday(?2) AND ", Venc(),
        " >= julianday(?4)) WHERE posicao <= ?3 ORDER BY tipo, instante, divida DESC, id");
    auto linhas =
        Consulta(ctx, sql,
                 {kColecaoContas, Rfc3339(inicio), int64_t{por_tipo}, Rfc3339(PrimeiraDataReal())});
    if (!linhas.ok()) return linhas.status();
    return LinhasAtraso(*linhas);
  }

  absl::StatusOr<double> SaldoDevedor(const Context& ctx, const std::vector<std::string>& orgs,
                                      const std::string& tipo,
                                      const std::string& pessoa_id) override {
    // One table per organisation: each one's sum in turn.
    double saldo = 0;
    for (const auto& org : orgs) {
      auto tabela = Tabela(org);
      if (!tabela.ok()) return tabela.status();
      const std::string sql = absl::StrCat(
          "SELECT COALESCE(sum(", SqNumero("valor"), "), 0) - COALESCE(sum(", SqNumero("totalPago"),
          "), 0) AS saldo FROM ", *tabela,
          " WHERE collection = ?1 AND deleted_at IS NULL AND json_extract(doc, '$.tipo') = ?2"
          " AND json_extract(doc, '$.situacao') = 'PENDENTE' AND json_extract(doc, '$.pessoaId') "
          "= ?3");
      auto linhas = Consulta(ctx, sql, {kColecaoContas, tipo, pessoa_id});
      if (!linhas.ok()) return linhas.status();
      if (!linhas->empty()) saldo += RealDaLinha(linhas->front(), "saldo");
    }
    return saldo;
  }

  absl::StatusOr<std::vector<std::string>> PessoasComContas(
      const Context& ctx, const std::string& org, const std::string& tipo,
      const std::vector<std::string>& situacoes, absl::Time de, absl::Time ate) override {
    if (situacoes.empty()) return std::vector<std::string>();
    auto tabela = Tabela(org);
    if (!tabela.ok()) return tabela.status();
    std::vector<dao::Value> args = {kColecaoContas, tipo, Rfc3339(de), Rfc3339(ate)};
    std::vector<std::string> marcas;
    for (const auto& s : situacoes) {
      args.emplace_back(s);
      marcas.push_back(absl::StrCat("?", args.size()));
    }
    const std::string sql = absl::StrCat(
        "SELECT DISTINCT json_extract(doc, '$.pessoaId') AS pessoa_id FROM ", *tabela,
        " WHERE collection = ?1 AND deleted_at IS NULL AND json_extract(doc, '$.tipo') = ?2 AND ",
        SqTexto("pessoaId"), " <> '' AND ", Venc(), " BETWEEN julianday(?3) AND julianday(?4)",
        " AND json_extract(doc, '$.situacao') IN (", absl::StrJoin(marcas, ", "), ") ORDER BY 1");
    auto linhas = Consulta(ctx, sql, args);
    if (!linhas.ok()) return linhas.status();
    return Ids(*linhas);
  }

  absl::Status RenomeiaPessoa(const Context& ctx, const std::string& org,
                              const std::string& pessoa_id, const std::string& nome) override {
    auto tabela = Tabela(org);
    if (!tabela.ok()) return tabela.status();
    const std::string sql =
        absl::StrCat("UPDATE ", *tabela,
                     " SET doc = json_set(doc, '$.pessoaNome', ?1) WHERE collection = ?2"
                     " AND json_extract(doc, '$.pessoaId') = ?3 AND json_extract(doc, "
                     "'$.pessoaNome') IS NOT ?1");
    absl::Status st = store_->Raw(ctx, sql, nullptr, false, {nome, kColecaoContas, pessoa_id});
    if (SemTabela(st)) return absl::OkStatus();
    return st;
  }

 private:
  // The organisation's table, by the store's own rule for its name.
  static absl::StatusOr<std::string> Tabela(const std::string& org) {
    return dao::sqlitejson::TableFromContext(Context().WithValue<std::string>("org", org));
  }
  static bool SemTabela(const absl::Status& st) {
    return !st.ok() && absl::StrContains(st.message(), "no such table");
  }
  // The business zone's offset as a date modifier ("-10800 seconds").
  static std::string Deslocamento(absl::Time em) {
    return absl::StrCat(timezone::BusinessZone().At(em).offset, " seconds");
  }
  static std::string Venc() { return "julianday(json_extract(doc, '$.vencimento'))"; }
  static std::string Divida() {
    return absl::StrCat("(CASE WHEN json_extract(doc, '$.situacao') = 'PENDENTE' AND ",
                        SqNumero("totalPago"), " <= ", SqNumero("valor"), " THEN round(",
                        SqNumero("valor"), " - ", SqNumero("valor"), " * ", SqNumero("taxaAdm"),
                        " / 100.0 - ", SqNumero("taxaValorFixo"), " - ", SqNumero("totalPago"),
                        ", 2) ELSE 0 END)");
  }
  static std::string Base(const std::string& tabela) {
    return absl::StrCat(" FROM ", tabela,
                        " WHERE collection = ?1 AND deleted_at IS NULL AND json_extract(doc, "
                        "'$.tipo') IN ('pag', 'rec')");
  }
  absl::StatusOr<dao::RawRows> Consulta(const Context& ctx, const std::string& sql,
                                        const std::vector<dao::Value>& args) {
    dao::RawRows linhas;
    absl::Status st = store_->Raw(ctx, sql, &linhas, true, args);
    // No title was ever written in the organisation: its table is not made.
    if (SemTabela(st)) return dao::RawRows();
    if (!st.ok()) return st;
    return linhas;
  }

  std::shared_ptr<dao::Crud> store_;
};

}  // namespace

std::shared_ptr<ConsultasDasContas> ConsultasNoPostgres(std::shared_ptr<dao::Crud> store) {
  return std::make_shared<ConsultasPostgres>(std::move(store));
}

std::shared_ptr<ConsultasDasContas> ConsultasNoSqlite(std::shared_ptr<dao::Crud> store) {
  return std::make_shared<ConsultasSqlite>(std::move(store));
}

std::shared_ptr<ConsultasDasContas> ConsultasDoStore(const std::shared_ptr<dao::Crud>& store) {
  if (std::dynamic_pointer_cast<dao::postgres::PgDatabase>(store)) {
    return ConsultasNoPostgres(store);
  }
  if (std::dynamic_pointer_cast<dao::sqlitejson::SQLDatabase>(store)) {
    return ConsultasNoSqlite(store);
  }
  return nullptr;
}

}  // namespace dv::contas
