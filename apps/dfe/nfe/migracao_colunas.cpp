/*
 * Adds stored generated columns to the three note tables and then an index over them, sending SQL
 * through the functions of BancoDaMigracao. The engine is checked first, then the tables get their
 * columns, and only then are the indexes built, since these name the new columns. The first error
 * stops the run; what was already created stays and is confirmed by the next run.
 */
#include "apps/dfe/nfe/migracao_colunas.h"

#include <string>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/errors.h"
#include "base/log.h"
#include "re2/re2.h"

namespace dv::nfe {
namespace {

struct Coluna {
  const char* nome;
  const char* tipo;
  const char* expressao;
};

// Missing and empty fields end up as plain values: a total of '' becomes NULL through NULLIF and
// then 0, while casting '' to numeric would fail the whole ALTER. The date stays text because a
// generated column needs an immutable expression, which a cast to timestamptz is not.
constexpr Coluna kColunas[] = {
    {"emissao", "text", "doc->>'dataHoraEmissao'"},
    {"situacao", "text", "upper(COALESCE(doc->>'situacao', ''))"},
    {"total", "numeric", "COALESCE(NULLIF(doc->>'total', '')::numeric, 0)"},
    {"valor_icms", "numeric", "COALESCE(NULLIF(doc->>'valorIcms', '')::numeric, 0)"},
    {"valor_pis", "numeric", "COALESCE(NULLIF(doc->>'valorPis', '')::numeric, 0)"},
    {"valor_cofins", "numeric", "COALESCE(NULLIF(doc->>'valorCofins', '')::numeric, 0)"},
    {"finalidade", "text", "lower(trim(COALESCE(doc->>'finalidadeEmissao', '')))"},
};

constexpr const char* kTabelas[] = {"dfe_nfe", "dfe_nfce", "dfe_entrada"};

IndiceAgregacao IndiceDe(std::string_view tabela) {
  IndiceAgregacao i;
  i.nome = absl::StrFormat("idx_%s_agregacao", tabela);
  i.sufixo = "agregacao";
  // Tenant and date are the search keys; the included columns let a sum be answered from the
  // index.
  i.colunas =
      "(tenant_id, emissao) INCLUDE (situacao, total, valor_icms, valor_pis, valor_cofins, "
      "finalidade)";
  i.where = "deleted_at IS NULL";
  return i;
}

}  // namespace

::Migration MigracaoColunasAgregacao() {
  ::Migration m;
  m.set_id("nfe_006_colunas_agregacao");
  m.set_description(
      "Materializa em coluna indexada os campos que o painel de DF-e soma (emissao, situacao, "
      "total, ICMS, PIS, COFINS, finalidade). Reescreve dfe_nfe, dfe_nfce e dfe_entrada e trava "
      "escrita enquanto dura (13 GB): rodar em janela de baixo movimento");
  return m;
}

absl::Status CriaColunasAgregacao(const BancoDaMigracao& banco, std::string_view tabela) {
  // The name is pasted into the statement, as an identifier cannot be a bound parameter, so this
  // pattern must run before the SQL is built.
  static const re2::RE2 kNome("^[a-z_][a-z0-9_]*$");
  if (!re2::RE2::FullMatch(std::string(tabela), kNome))
    return absl::InvalidArgumentError(absl::StrFormat("nome de tabela inválido: %s", tabela));
  std::vector<std::string> clausulas;
  for (const Coluna& c : kColunas) {
    clausulas.push_back(
        absl::StrFormat("ADD COLUMN IF NOT EXISTS %s %s GENERATED ALWAYS AS (%s) STORED", c.nome,
                        c.tipo, c.expressao));
  }
  // One ALTER with all seven columns, so that the table is rewritten once and not once per column.
  auto st =
      banco.executa(absl::StrFormat("ALTER TABLE %s %s", tabela, absl::StrJoin(clausulas, ", ")));
  if (!st.ok())
    return Wrap(st, absl::StrFormat("erro ao criar colunas de agregação em %s", tabela));
  log::Info(absl::StrFormat("colunas de agregação de %s criadas/confirmadas", tabela));
  return absl::OkStatus();
}

absl::Status MigrationColunasAgregacao(const BancoDaMigracao& banco) {
  auto versao = banco.versao();
  if (!versao.ok()) return versao.status();
  if (absl::AsciiStrToLower(*versao).find("cockroach") != std::string::npos) {
    log::Info("colunas de agregação das notas - ignorado (engine não-PostgreSQL)");
    return absl::OkStatus();
  }
  for (const char* t : kTabelas) {
    if (auto st = CriaColunasAgregacao(banco, t); !st.ok()) return st;
  }
  for (const char* t : kTabelas) {
    if (auto st = banco.criaIndice(t, IndiceDe(t)); !st.ok()) return st;
    log::Info(absl::StrFormat("índice de agregação de %s criado/confirmado", t));
  }
  return absl::OkStatus();
}

}  // namespace dv::nfe
