// The dashboard's summary in one statement over the PostgreSQL store's table
// of charges: the period's charges read once, each counted in the totals and
// in one group of each block.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "apps/vendas/billing/service.h"
#include "dao/linhas.h"
#include "dao/postgres/pgdatabase.h"
#include "dao/postgres/pool.h"

namespace dv::billing {
namespace {

// A document member as text, '' when absent.
std::string Membro(const char* caminho) { return absl::StrCat("COALESCE(", caminho, ", '')"); }

constexpr char kNumero[] = "'^\\s*[-+]?(\\d+\\.?\\d*|\\.\\d+)([eE][-+]?\\d+)?\\s*$'";
constexpr char kData[] = "'^\\d{4}-\\d\\d-\\d\\d'";

// The period's charges of the organisation ($1), created from $2 to $3, of
// the plan $4 when it is not ''; one row each with what the blocks group by.
std::string Cobrancas(const std::string& tabela) {
  const std::string criada = absl::StrCat("(CASE WHEN doc ->> 'createdAt' ~ ", kData,
                                          " THEN (doc ->> 'createdAt')::timestamptz END)");
  return absl::StrCat(
      "SELECT ", Membro("doc ->> 'channel'"), " AS canal, ", Membro("doc ->> 'status'"),
      " AS status, ", Membro("doc ->> 'billingPlanId'"), " AS plano, ",
      Membro("doc ->> 'billingPlanName'"), " AS plano_nome, ", Membro("doc ->> 'originType'"),
      " AS origem, ", Membro("doc ->> 'originId'"), " AS documento, ",
      Membro("doc -> 'contact' ->> 'id'"), " AS cliente, ", Membro("doc -> 'contact' ->> 'name'"),
      " AS cliente_nome, ", Membro("doc ->> 'trigger'"),
      " AS gatilho, COALESCE(CASE WHEN doc ->> 'value' ~ ", kNumero,
      " THEN (doc ->> 'value')::numeric END, 0) AS valor, to_char(", criada,
      " AT TIME ZONE 'America/Sao_Paulo', 'YYYY-MM-DD') AS dia FROM ", tabela,
      " WHERE tenant_id = $1 AND deleted_at IS NULL AND ", criada,
      " BETWEEN $2::timestamptz AND $3::timestamptz AND ($4 = '' OR doc ->> 'billingPlanId' = $4)");
}

// Each block's key and label over the charges; the total is one group.
std::string Blocos() {
  struct Bloco {
    const char* nome;
    const char* chave;
    const char* rotulo;
  };
  static const Bloco kBlocos[] = {
      {"total", "''", "''"},      {"canal", "canal", "''"},
      {"status", "status", "''"}, {"plano", "plano", "plano_nome"},
      {"origem", "origem", "''"}, {"cliente", "cliente", "cliente_nome"},
      {"dia", "dia", "''"},
  };
  std::string out;
  for (const Bloco& b : kBlocos) {
    if (!out.empty()) out += " UNION ALL ";
    absl::StrAppend(&out, "SELECT '", b.nome, "' AS bloco, ", b.chave, " AS chave, ", b.rotulo,
                    " AS rotulo, c.* FROM cobrancas c");
  }
  return out;
}

int32_t Contagem(const dao::RawRow& r, std::string_view col) {
  return static_cast<int32_t>(dao::RealDaLinha(r, col));
}

class ResumoPostgres : public AgregadorDashboard {
 public:
  explicit ResumoPostgres(std::shared_ptr<dao::postgres::PgDatabase> store)
      : store_(std::move(store)) {}

  absl::StatusOr<std::vector<LinhaDashboard>> ResumoDashboard(
      const Context& ctx, const std::string& org_id, absl::Time de, absl::Time ate,
      const std::string& billing_plan_id) override {
    // A checked name (lower-case letters, digits and "_") is the table.
    if (auto st = dao::postgres::ConfereNomeDeTabela(store_->collection()); !st.ok()) return st;
    const std::string sql = absl::StrCat(
        "WITH cobrancas AS (", Cobrancas(absl::StrCat("\"", store_->collection(), "\"")),
        ") SELECT bloco, chave, max(rotulo) AS rotulo, count(*) AS envios, count(DISTINCT "
        "NULLIF(documento, '')) AS documentos, count(DISTINCT NULLIF(cliente, '')) AS clientes, "
        "COALESCE(sum(valor), 0) AS valor, count(*) FILTER (WHERE status = "
        "'BILLING_STATUS_FAILED') AS falhas, count(*) FILTER (WHERE status = "
        "'BILLING_STATUS_READ') AS lidas, count(*) FILTER (WHERE status = "
        "'BILLING_STATUS_PAYMENT_CLAIMED') AS alegou, count(*) FILTER (WHERE gatilho = "
        "'BILLING_TRIGGER_AUTOMATIC') AS automaticas FROM (",
        Blocos(), ") b GROUP BY bloco, chave ORDER BY bloco, chave");
    dao::RawRows linhas;
    const std::vector<dao::Value> args = {
        org_id, absl::FormatTime(absl::RFC3339_full, de, absl::UTCTimeZone()),
        absl::FormatTime(absl::RFC3339_full, ate, absl::UTCTimeZone()), billing_plan_id};
    if (auto st = store_->Raw(ctx, sql, &linhas, true, args); !st.ok()) {
      // No charge was ever written: the table is not made yet.
      if (dao::postgres::SqlState(st) == "42P01") return std::vector<LinhaDashboard>{};
      return st;
    }
    std::vector<LinhaDashboard> out;
    for (const auto& r : linhas) {
      LinhaDashboard l;
      l.Bloco = dao::TextoDaLinha(r, "bloco");
      l.Chave = dao::TextoDaLinha(r, "chave");
      l.Rotulo = dao::TextoDaLinha(r, "rotulo");
      l.Envios = Contagem(r, "envios");
      l.Documentos = Contagem(r, "documentos");
      l.Clientes = Contagem(r, "clientes");
      l.Valor = dao::RealDaLinha(r, "valor");
      l.Falhas = Contagem(r, "falhas");
      l.Lidas = Contagem(r, "lidas");
      l.Alegou = Contagem(r, "alegou");
      l.Automaticas = Contagem(r, "automaticas");
      out.push_back(std::move(l));
    }
    return out;
  }

 private:
  std::shared_ptr<dao::postgres::PgDatabase> store_;
};

}  // namespace

std::shared_ptr<AgregadorDashboard> ResumoNoPostgres(
    std::shared_ptr<dao::postgres::PgDatabase> store) {
  return std::make_shared<ResumoPostgres>(std::move(store));
}

}  // namespace dv::billing
