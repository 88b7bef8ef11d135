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

// The statements both engines share, written with the pieces each engine
// spells its own way. Parameter 1 is always the organisation's scope (see
// Escopo); times travel as RFC 3339 texts.
class ConsultasSql : public ConsultasDasContas {
 public:
  explicit ConsultasSql(std::shared_ptr<dao::Crud> store) : store_(std::move(store)) {}

  absl::StatusOr<std::vector<LinhaHojeAtrasada>> ResumoHojeAtrasada(const Context& ctx,
                                                                    const std::string& org,
                                                                    absl::Time inicio,
                                                                    absl::Time fim) override {
    auto base = Base(org);
    if (!base.ok()) return base.status();
    auto conta = [](const char* condicao) {
      return absl::StrCat("sum(CASE WHEN ", condicao, " THEN 1 ELSE 0 END)");
    };
    auto soma = [](const char* condicao, const char* valor) {
      return absl::StrCat("COALESCE(sum(CASE WHEN ", condicao, " THEN ", valor, " END), 0)");
    };
    const std::string sql = absl::StrCat(
        "WITH t AS (SELECT ", Texto("tipo"), " AS tipo, ", Texto("pessoaId"), " AS pessoa_id, ",
        Texto("pessoaNome"), " AS pessoa_nome, CASE WHEN ", Vencimento(), " >= ", Instante(2),
        " THEN 1 ELSE 0 END AS hoje, ", Divida(), " AS divida, ", Numero("totalPago"), " AS pago",
        *base, " AND ", Texto("situacao"), " IN ('PENDENTE', 'QUITADO') AND ", Vencimento(), " < ",
        Instante(3), ") SELECT tipo, pessoa_id, pessoa_nome, ", conta("hoje = 1 AND divida > 0"),
        " AS hoje_qtd, ", soma("hoje = 1 AND divida > 0", "divida"), " AS hoje_total, ",
        conta("hoje = 0 AND divida > 0"), " AS atrasada_qtd, ",
        soma("hoje = 0 AND divida > 0", "divida"), " AS atrasada_total, ",
        conta("hoje = 1 AND pago > 0"), " AS pago_hoje_qtd, ",
        soma("hoje = 1 AND pago > 0", "pago"),
        " AS pago_hoje_total FROM t GROUP BY tipo, pessoa_id, pessoa_nome HAVING ",
        conta("divida > 0 OR (hoje = 1 AND pago > 0)"),
        " > 0 ORDER BY tipo, pessoa_id, pessoa_nome");
    auto linhas = Consulta(ctx, sql, {Escopo(org), Rfc3339(inicio), Rfc3339(fim)});
    if (!linhas.ok()) return linhas.status();
    return LinhasHojeAtrasada(*linhas);
  }

  absl::StatusOr<std::vector<LinhaMesAno>> PagarReceberMesAno(const Context& ctx,
                                                              const std::string& org,
                                                              absl::Time inicio,
                                                              absl::Time fim) override {
    auto linhas = PorPeriodo(ctx, org, inicio, fim, MesLocal(4), "mes_int", true);
    if (!linhas.ok()) return linhas.status();
    return LinhasMesAno(*linhas);
  }

  absl::StatusOr<std::vector<LinhaDia>> ProximosDias(const Context& ctx, const std::string& org,
                                                     absl::Time inicio, absl::Time fim) override {
    auto linhas = PorPeriodo(ctx, org, inicio, fim, DiaLocal(4), "dia", false);
    if (!linhas.ok()) return linhas.status();
    return LinhasDia(*linhas);
  }

  absl::StatusOr<std::vector<LinhaAtraso>> MaioresAtrasos(const Context& ctx,
                                                          const std::string& org, absl::Time inicio,
                                                          int por_tipo) override {
    auto base = Base(org);
    if (!base.ok()) return base.status();
    const std::string sql = absl::StrCat(
        "SELECT id, tipo, pessoa_nome, descricao, plano_conta_nome, vencimento, divida FROM"
        " (SELECT id, ",
        Texto("tipo"), " AS tipo, ", Texto("pessoaNome"), " AS pessoa_nome, ", Texto("descricao"),
        " AS descricao, ", Texto("planoContaNome"), " AS plano_conta_nome, ", Texto("vencimento"),
        " AS vencimento, ", Vencimento(), " AS instante, ", Divida(),
        " AS divida, row_number() OVER (PARTITION BY ", Texto("tipo"), " ORDER BY ", Vencimento(),
        ", ", Divida(), " DESC, id) AS posicao", *base, " AND ", Texto("situacao"),
        " = 'PENDENTE' AND ", Divida(), " > 0 AND ", Vencimento(), " < ", Instante(2), " AND ",
        Vencimento(), " >= ", Instante(4), ") r WHERE posicao <= ", Parametro(3),
        " ORDER BY tipo, instante, divida DESC, id");
    auto linhas = Consulta(
        ctx, sql, {Escopo(org), Rfc3339(inicio), int64_t{por_tipo}, Rfc3339(PrimeiraDataReal())});
    if (!linhas.ok()) return linhas.status();
    return LinhasAtraso(*linhas);
  }

  absl::StatusOr<std::vector<std::string>> PessoasComContas(
      const Context& ctx, const std::string& org, const std::string& tipo,
      const std::vector<std::string>& situacoes, absl::Time de, absl::Time ate) override {
    if (situacoes.empty()) return std::vector<std::string>();
    auto base = Base(org);
    if (!base.ok()) return base.status();
    std::vector<dao::Value> args = {Escopo(org), tipo, Rfc3339(de), Rfc3339(ate)};
    std::vector<std::string> marcas;
    for (const auto& s : situacoes) {
      args.emplace_back(s);
      marcas.push_back(Parametro(static_cast<int>(args.size())));
    }
    const std::string sql =
        absl::StrCat("SELECT DISTINCT ", Texto("pessoaId"), " AS pessoa_id", *base, " AND ",
                     Texto("tipo"), " = ", Parametro(2), " AND ", Texto("pessoaId"), " <> '' AND ",
                     Vencimento(), " BETWEEN ", Instante(3), " AND ", Instante(4), " AND ",
                     Texto("situacao"), " IN (", absl::StrJoin(marcas, ", "), ") ORDER BY 1");
    auto linhas = Consulta(ctx, sql, args);
    if (!linhas.ok()) return linhas.status();
    return Ids(*linhas);
  }

 protected:
  // "FROM <the organisation's table> WHERE <its rows>", the second part by
  // parameter 1, whose value Escopo gives.
  virtual absl::StatusOr<std::string> Origem(const std::string& org) const = 0;
  virtual dao::Value Escopo(const std::string& org) const = 0;
  virtual std::string Parametro(int n) const = 0;
  // Parameter n as an instant, comparable with Vencimento().
  virtual std::string Instante(int n) const = 0;
  // A member of the document: a text ('' when absent), a number (0 when it
  // is not one).
  virtual std::string Texto(const char* chave) const = 0;
  virtual std::string Numero(const char* chave) const = 0;
  // The due date as an instant; NULL when it reads as none.
  virtual std::string Vencimento() const = 0;
  // The due date's day (YYYY-MM-DD) and month (YYYYMM, a whole number) in
  // the zone parameter n names, whose value Zona gives.
  virtual std::string DiaLocal(int n) const = 0;
  virtual std::string MesLocal(int n) const = 0;
  virtual dao::Value Zona(absl::Time em) const = 0;
  // The statement's table was never made: no title was ever written.
  virtual bool SemTabela(const absl::Status& st) const = 0;

  absl::StatusOr<dao::RawRows> Consulta(const Context& ctx, const std::string& sql,
                                        const std::vector<dao::Value>& args) {
    dao::RawRows linhas;
    absl::Status st = store_->Raw(ctx, sql, &linhas, true, args);
    if (SemTabela(st)) return dao::RawRows();
    if (!st.ok()) return st;
    return linhas;
  }
  absl::Status Executa(const Context& ctx, const std::string& sql,
                       const std::vector<dao::Value>& args) {
    absl::Status st = store_->Raw(ctx, sql, nullptr, false, args);
    return SemTabela(st) ? absl::OkStatus() : st;
  }

 private:
  // The open amount of the row.
  std::string Divida() const {
    const std::string valor = Numero("valor"), pago = Numero("totalPago");
    return absl::StrCat("(CASE WHEN ", Texto("situacao"), " = 'PENDENTE' AND ", pago, " <= ", valor,
                        " THEN round(", valor, " - ", valor, " * ", Numero("taxaAdm"),
                        " / 100.0 - ", Numero("taxaValorFixo"), " - ", pago, ", 2) ELSE 0 END)");
  }
  // The organisation's live titles of both kinds.
  absl::StatusOr<std::string> Base(const std::string& org) const {
    auto origem = Origem(org);
    if (!origem.ok()) return origem.status();
    return absl::StrCat(" ", *origem, " AND deleted_at IS NULL AND ", Texto("tipo"),
                        " IN ('pag', 'rec')");
  }
  // Open amounts of pending titles due from `inicio` to before `fim`, per
  // `grupo` (as column `nome`) and kind; only the positive ones when asked.
  absl::StatusOr<dao::RawRows> PorPeriodo(const Context& ctx, const std::string& org,
                                          absl::Time inicio, absl::Time fim,
                                          const std::string& grupo, const char* nome,
                                          bool positivos) {
    auto base = Base(org);
    if (!base.ok()) return base.status();
    const std::string sql = absl::StrCat(
        "SELECT ", grupo, " AS ", nome, ", ", Texto("tipo"), " AS tipo, sum(", Divida(),
        ") AS total", *base, " AND ", Texto("situacao"), " = 'PENDENTE' AND ", Vencimento(),
        " >= ", Instante(2), " AND ", Vencimento(), " < ", Instante(3), " GROUP BY 1, 2",
        positivos ? absl::StrCat(" HAVING sum(", Divida(), ") > 0") : "", " ORDER BY 1, 2");
    return Consulta(ctx, sql, {Escopo(org), Rfc3339(inicio), Rfc3339(fim), Zona(inicio)});
  }

  std::shared_ptr<dao::Crud> store_;
};

// ---- PostgreSQL: the collection's table, rows by tenant_id ---------------------

class ConsultasPostgres final : public ConsultasSql {
 public:
  using ConsultasSql::ConsultasSql;

  absl::StatusOr<double> SaldoDevedor(const Context& ctx, const std::vector<std::string>& orgs,
                                      const std::string& tipo,
                                      const std::string& pessoa_id) override {
    if (orgs.empty()) return 0.0;
    std::vector<dao::Value> args;
    std::vector<std::string> marcas;
    for (const auto& o : orgs) {
      args.emplace_back(o);
      marcas.push_back(Parametro(static_cast<int>(args.size())));
    }
    args.emplace_back(tipo);
    const int p_tipo = static_cast<int>(args.size());
    args.emplace_back(pessoa_id);
    const int p_pessoa = static_cast<int>(args.size());
    // Exact decimals: the difference is taken before it becomes a real.
    const std::string sql = absl::StrCat(
        "SELECT COALESCE(sum(", Numero("valor"), "), 0) - COALESCE(sum(", Numero("totalPago"),
        "), 0) AS saldo FROM \"", kColecaoContas, "\" WHERE tenant_id IN (",
        absl::StrJoin(marcas, ", "), ") AND deleted_at IS NULL AND ", Texto("tipo"), " = ",
        Parametro(p_tipo), " AND ", Texto("situacao"), " = 'PENDENTE' AND ", Texto("pessoaId"),
        " = ", Parametro(p_pessoa));
    auto linhas = Consulta(ctx, sql, args);
    if (!linhas.ok()) return linhas.status();
    return linhas->empty() ? 0.0 : RealDaLinha(linhas->front(), "saldo");
  }

  absl::Status RenomeiaPessoa(const Context& ctx, const std::string& org,
                              const std::string& pessoa_id, const std::string& nome) override {
    return Executa(ctx,
                   absl::StrCat("UPDATE \"", kColecaoContas,
                                "\" SET doc = jsonb_set(doc, '{pessoaNome}', to_jsonb($1::text))"
                                " WHERE tenant_id = $2 AND doc ->> 'pessoaId' = $3"
                                " AND doc ->> 'pessoaNome' IS DISTINCT FROM $1::text"),
                   {nome, org, pessoa_id});
  }

 protected:
  absl::StatusOr<std::string> Origem(const std::string&) const override {
    return absl::StrCat("FROM \"", kColecaoContas, "\" WHERE tenant_id = $1");
  }
  dao::Value Escopo(const std::string& org) const override { return org; }
  std::string Parametro(int n) const override { return absl::StrCat("$", n); }
  std::string Instante(int n) const override { return absl::StrCat("$", n, "::timestamptz"); }
  std::string Texto(const char* chave) const override {
    return absl::StrCat("COALESCE(doc ->> '", chave, "', '')");
  }
  std::string Numero(const char* chave) const override {
    return absl::StrCat("COALESCE(CASE WHEN jsonb_typeof(doc -> '", chave,
                        "') = 'number' THEN (doc ->> '", chave, "')::numeric END, 0)");
  }
  std::string Vencimento() const override {
    return "(CASE WHEN doc ->> 'vencimento' ~ '^\\d{4}-\\d\\d-\\d\\d' THEN "
           "imm_to_timestamptz(doc ->> 'vencimento') END)";
  }
  std::string DiaLocal(int n) const override {
    return absl::StrCat("to_char(", Vencimento(), " AT TIME ZONE $", n, "::text, 'YYYY-MM-DD')");
  }
  std::string MesLocal(int n) const override {
    return absl::StrCat("to_char(", Vencimento(), " AT TIME ZONE $", n, "::text, 'YYYYMM')::int");
  }
  dao::Value Zona(absl::Time) const override {
    return std::string(timezone::BusinessZone().name());
  }
  bool SemTabela(const absl::Status& st) const override {
    return dao::postgres::SqlState(st) == "42P01";
  }
};

// ---- SQLite: the organisation's table, rows by collection ------------------------

class ConsultasSqlite final : public ConsultasSql {
 public:
  using ConsultasSql::ConsultasSql;

  absl::StatusOr<double> SaldoDevedor(const Context& ctx, const std::vector<std::string>& orgs,
                                      const std::string& tipo,
                                      const std::string& pessoa_id) override {
    // One table per organisation: each one's sum in turn.
    double saldo = 0;
    for (const auto& org : orgs) {
      auto origem = Origem(org);
      if (!origem.ok()) return origem.status();
      const std::string sql = absl::StrCat(
          "SELECT COALESCE(sum(", Numero("valor"), "), 0) - COALESCE(sum(", Numero("totalPago"),
          "), 0) AS saldo ", *origem, " AND deleted_at IS NULL AND ", Texto("tipo"), " = ?2 AND ",
          Texto("situacao"), " = 'PENDENTE' AND ", Texto("pessoaId"), " = ?3");
      auto linhas = Consulta(ctx, sql, {Escopo(org), tipo, pessoa_id});
      if (!linhas.ok()) return linhas.status();
      if (!linhas->empty()) saldo += RealDaLinha(linhas->front(), "saldo");
    }
    return saldo;
  }

  absl::Status RenomeiaPessoa(const Context& ctx, const std::string& org,
                              const std::string& pessoa_id, const std::string& nome) override {
    auto tabela = Tabela(org);
    if (!tabela.ok()) return tabela.status();
    return Executa(ctx,
                   absl::StrCat("UPDATE ", *tabela,
                                " SET doc = json_set(doc, '$.pessoaNome', ?1) WHERE collection = ?2"
                                " AND json_extract(doc, '$.pessoaId') = ?3"
                                " AND json_extract(doc, '$.pessoaNome') IS NOT ?1"),
                   {nome, kColecaoContas, pessoa_id});
  }

 protected:
  absl::StatusOr<std::string> Origem(const std::string& org) const override {
    auto tabela = Tabela(org);
    if (!tabela.ok()) return tabela.status();
    return absl::StrCat("FROM ", *tabela, " WHERE collection = ?1");
  }
  dao::Value Escopo(const std::string&) const override { return std::string(kColecaoContas); }
  std::string Parametro(int n) const override { return absl::StrCat("?", n); }
  std::string Instante(int n) const override { return absl::StrCat("julianday(?", n, ")"); }
  std::string Texto(const char* chave) const override {
    return absl::StrCat("COALESCE(json_extract(doc, '$.", chave, "'), '')");
  }
  std::string Numero(const char* chave) const override {
    return absl::StrCat("(CASE WHEN json_type(doc, '$.", chave,
                        "') IN ('integer', 'real') THEN json_extract(doc, '$.", chave,
                        "') ELSE 0 END)");
  }
  std::string Vencimento() const override { return "julianday(json_extract(doc, '$.vencimento'))"; }
  std::string DiaLocal(int n) const override {
    return absl::StrCat("date(json_extract(doc, '$.vencimento'), ?", n, ")");
  }
  std::string MesLocal(int n) const override {
    return absl::StrCat("CAST(strftime('%Y%m', json_extract(doc, '$.vencimento'), ?", n,
                        ") AS INTEGER)");
  }
  // The business zone's offset then, as a date modifier ("-10800 seconds").
  dao::Value Zona(absl::Time em) const override {
    return absl::StrCat(timezone::BusinessZone().At(em).offset, " seconds");
  }
  bool SemTabela(const absl::Status& st) const override {
    return !st.ok() && absl::StrContains(st.message(), "no such table");
  }

 private:
  // The organisation's table, by the store's own rule for its name.
  static absl::StatusOr<std::string> Tabela(const std::string& org) {
    return dao::sqlitejson::TableFromContext(Context().WithValue<std::string>("org", org));
  }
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
