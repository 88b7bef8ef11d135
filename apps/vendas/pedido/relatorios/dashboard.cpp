/*
 * Computes the sales dashboards: it builds SQL over venda_pedido, runs it through the hooks of
 * OpcoesDosPaineis and folds the rows into months, totals and response messages. Builders collect
 * their values in Binds, which yields a Consulta of text and arguments; the Sql functions and the
 * folds don't touch the database, so they can be checked apart. For the main dashboard a few
 * threads share one Meses, each aggregation filling fields of its own, and the months are read
 * after the threads are joined. ParteDosPaineis registers the five operations and hands them the
 * same options.
 */
#include "apps/vendas/pedido/relatorios/dashboard.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/time/civil_time.h"
#include "apps/observability/observability.h"
#include "apps/report/report.h"
#include "apps/vendas/pedido/alteracao.h"
#include "apps/vendas/pedido/operacoes_extras.h"
#include "apps/vendas/pedido/relatorios/report.h"
#include "base/log.h"
#include "date/date.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "obj/obj.h"
#include "timezone/timezone.h"
#include "types/time.h"

namespace dv::pedido::painel {
namespace {

using Json = nlohmann::ordered_json;
using number::R2;

const absl::TimeZone& SaoPaulo() {
  // Loaded once, on first use. If the zone database can't supply the zone, a fixed offset of three
  // hours behind UTC stands in, so the month names still work.
  static const absl::TimeZone z =
      timezone::LoadZone("America/Sao_Paulo").value_or(absl::FixedTimeZone(-3 * 60 * 60));
  return z;
}

// ---- Reading rows -----------------------------------------------------------------

std::string Texto(const dao::RawRow& r, absl::string_view col) {
  // A missing column, or a value that is neither text nor a number, reads as the empty string;
  // numbers are written out in decimal.
  const dao::Value* v = r.Get(std::string_view(col.data(), col.size()));
  if (!v) return "";
  if (const auto* s = std::get_if<std::string>(v)) return *s;
  if (const auto* i = std::get_if<int64_t>(v)) return absl::StrCat(*i);
  if (const auto* d = std::get_if<double>(v)) return absl::StrCat(*d);
  return "";
}

// Accepts numbers that arrive as text. A missing column or text that doesn't parse counts as 0, so
// a fold can't tell it from a real zero.
double Real(const dao::RawRow& r, absl::string_view col) {
  const dao::Value* v = r.Get(std::string_view(col.data(), col.size()));
  if (!v) return 0;
  if (const auto* d = std::get_if<double>(v)) return *d;
  if (const auto* i = std::get_if<int64_t>(v)) return static_cast<double>(*i);
  if (const auto* s = std::get_if<std::string>(v)) {
    double out = 0;
    return absl::SimpleAtod(*s, &out) ? out : 0;
  }
  return 0;
}

// A double is cut towards zero, 3.9 giving 3, while the text "3.0" is no integer and gives 0.
int64_t Inteiro(const dao::RawRow& r, absl::string_view col) {
  const dao::Value* v = r.Get(std::string_view(col.data(), col.size()));
  if (!v) return 0;
  if (const auto* i = std::get_if<int64_t>(v)) return *i;
  if (const auto* d = std::get_if<double>(v)) return static_cast<int64_t>(*d);
  if (const auto* s = std::get_if<std::string>(v)) {
    int64_t out = 0;
    return absl::SimpleAtoi(*s, &out) ? out : 0;
  }
  return 0;
}

// ---- SQL pieces ----------------------------------------------------------------------

std::string Lista(const std::vector<std::string>& literais) {
  // Puts the values between quotes as they are, without escaping. Pass fixed names from the code
  // here, as the callers do; values from a request belong in Binds.
  std::vector<std::string> q;
  for (const auto& l : literais) q.push_back(absl::StrCat("'", l, "'"));
  return absl::StrJoin(q, ", ");
}

// The closing date the cloud's store indexes for closed documents.
constexpr char kFechamento[] =
    "COALESCE(NULLIF(doc->>'dataHoraFechamento', '')::timestamptz, data_venda)";
// An empty due date becomes NULL instead of breaking the cast. A NULL fails the BETWEEN of the
// queries, so a contract without a due date drops out of the branches that use it.
constexpr char kVencimento[] = "NULLIF(doc->'contract'->>'dueDate', '')::timestamptz";

// The month is that of the wall clock in São Paulo: 2025-03-01 02:30 UTC belongs to '2025-02'.
std::string MesDe(absl::string_view data) {
  return absl::StrCat("to_char((", data, ") AT TIME ZONE 'America/Sao_Paulo', 'YYYY-MM')");
}
// Same conversion as MesDe, so a day falls in the month under which its row is grouped.
std::string DiaDe(absl::string_view data) {
  return absl::StrCat("to_char((", data, ") AT TIME ZONE 'America/Sao_Paulo', 'YYYY-MM-DD')");
}

// Values of a statement: each call answers a mark for its value; Numera then
// numbers the marks $1, $2 … in the order the text shows them (a value used
// twice keeps its number), whatever order the pieces were built in.
class Binds {
 public:
  // The mark is the value's index between two control characters, for instance 0 for the first
  // value. The builders call this inside the arguments of StrCat, whose evaluation order C++
  // leaves open, which is why the final number can't be given here.
  std::string operator()(dao::Value v) {
    valores_.push_back(std::move(v));
    return absl::StrCat("\x01", valores_.size() - 1, "\x02");
  }
  // One mark per value. An empty list gives an empty text and with it "IN ()", which PostgreSQL
  // rejects, so callers must supply at least one value.
  std::string Lista(const std::vector<std::string>& vs) {
    std::vector<std::string> out;
    for (const auto& v : vs) out.push_back((*this)(v));
    return absl::StrJoin(out, ", ");
  }
  // Suppose A was bound first and B second, but the text shows B's mark before A's: B becomes $1,
  // A becomes $2, and the arguments are {B, A}. A value whose mark isn't in the text is left out
  // of the arguments. The text must hold the marks exactly as they were handed out.
  Consulta Numera(const std::string& texto) {
    Consulta c;
    std::map<size_t, size_t> numeros;
    for (size_t i = 0; i < texto.size(); ++i) {
      if (texto[i] != '\x01') {
        c.sql += texto[i];
        continue;
      }
      const size_t fim = texto.find('\x02', i);
      size_t k = 0;
      (void)absl::SimpleAtoi(absl::string_view(texto).substr(i + 1, fim - i - 1), &k);
      // The next free number is taken only if this index is new; a repeated mark finds its old
      // number and adds no argument.
      auto [it, novo] = numeros.try_emplace(k, c.args.size() + 1);
      if (novo) c.args.push_back(valores_[k]);
      absl::StrAppend(&c.sql, "$", it->second);
      // Jumps to the closing character, which the loop's increment then steps over.
      i = fim;
    }
    return c;
  }

 private:
  std::vector<dao::Value> valores_;
};

// Closed documents of the period meeting the condition.
std::string FechadosNoPeriodo(Binds& b, const Parametros& p) {
  // Expects the month limits as text with an offset. BETWEEN includes both ends, so the period has
  // to end one second before the next month begins. The condition is pasted as SQL inside
  // parentheses, which keeps an OR in it from escaping the tenant and date filters.
  return absl::StrCat("tenant_id = ", b(p.org),
                      " AND deleted_at IS NULL AND situacao = 'FECHADO' AND ", kFechamento,
                      " BETWEEN ", b(p.periodo.inicio), "::timestamptz AND ", b(p.periodo.fim),
                      "::timestamptz AND (", p.condicao, ")");
}

// The top of each month: groups ranked by their sum, the first n kept.
std::string TopPorMes(absl::string_view grupos, int n) {
  // The inner query must supply mes, nome, qtde and total. The rank is computed one level further
  // in because a WHERE can't refer to a window function of its own SELECT. On equal sums
  // row_number still numbers the rows apart, so a month has at most n of them.
  return absl::StrCat(
      "SELECT mes, nome, qtde, total FROM (SELECT mes, nome, qtde, total, row_number() OVER "
      "(PARTITION BY mes ORDER BY total DESC) AS posicao FROM (",
      grupos, ") g) r WHERE posicao <= ", n, " ORDER BY mes, total DESC");
}

// Counts and sums documents by month, kind and state. The date that places a document depends on
// its state: a sale made in January and closed in February counts in February, an open one in the
// month of the sale, an open contract in the month it falls due.
Consulta SqlSituacao(const Parametros& p, bool carrinhos) {
  Binds b;
  std::string sql;
  // With carts wanted, the wider condition replaces the caller's, which would leave them out.
  // DobraAgregacao later keeps the cart rows apart from the month's totals.
  const std::string cond =
      carrinhos ? absl::StrCat("tipo <> 'orc' AND ", CondicaoContrato()) : p.condicao;
  // Each call binds the organization and the limits again, so the three branches carry nine
  // arguments. Their filters exclude one another, and that is what lets UNION ALL join them
  // without counting a document twice.
  auto ramo = [&](absl::string_view data, absl::string_view filtro) {
    return absl::StrCat("SELECT ", MesDe(data),
                        " AS mes, tipo, situacao, valor_total, desconto_valor FROM venda_pedido "
                        "WHERE tenant_id = ",
                        b(p.org), " AND deleted_at IS NULL AND ", filtro, " AND ", data,
                        " BETWEEN ", b(p.periodo.inicio), "::timestamptz AND ", b(p.periodo.fim),
                        "::timestamptz AND (", cond, ")");
  };
  sql = absl::StrCat(
      "SELECT mes, tipo, situacao, count(*) AS qtde, COALESCE(sum(valor_total), 0) AS total, "
      "COALESCE(sum(desconto_valor), 0) AS desconto FROM (",
      ramo(kFechamento, "situacao = 'FECHADO'"), " UNION ALL ",
      ramo("data_venda", "situacao <> 'FECHADO' AND tipo <> 'TIPO_CONTRACT'"), " UNION ALL ",
      ramo(kVencimento, "tipo = 'TIPO_CONTRACT' AND situacao <> 'FECHADO'"),
      ") r GROUP BY mes, tipo, situacao ORDER BY mes, tipo, situacao");
  return b.Numera(sql);
}

// Quotes follow their own rule: p.condicao isn't used, so the kind chosen for the dashboard
// doesn't change these counts. The total covers the quotes of the period in whatever state; the
// approved ones are those that became a sale.
Consulta SqlOrcamentos(const Parametros& p) {
  Binds b;
  std::string sql;
  sql = absl::StrCat("SELECT ", MesDe("data_venda"),
                     " AS mes, count(*) AS total, count(*) FILTER (WHERE situacao = 'GEROU "
                     "VENDA') AS aprovados FROM venda_pedido WHERE tenant_id = ",
                     b(p.org), " AND deleted_at IS NULL AND tipo = 'orc' AND data_venda BETWEEN ",
                     b(p.periodo.inicio), "::timestamptz AND ", b(p.periodo.fim),
                     "::timestamptz GROUP BY 1 ORDER BY 1");
  return b.Numera(sql);
}

// tipo is the prefix of the columns, "vendedor" or "pessoa", and goes into the SQL as text, so it
// must be a fixed name.
Consulta SqlTopPessoa(const Parametros& p, absl::string_view tipo) {
  Binds b;
  std::string sql;
  const std::string id = absl::StrCat(tipo, "_id");
  // Grouping is by month and id, so someone whose name changed between sales stays one entry. The
  // name shown is the greatest non-empty one of the second name column, else of the first.
  // Documents without an id are left out.
  sql = TopPorMes(
      absl::StrCat("SELECT ", MesDe(kFechamento), " AS mes, ", id, ", COALESCE(NULLIF(max(", tipo,
                   "_nome2), ''), NULLIF(max(", tipo,
                   "_nome), ''), '') AS nome, count(*) AS qtde, COALESCE(sum(valor_total), 0) AS "
                   "total FROM venda_pedido WHERE ",
                   FechadosNoPeriodo(b, p), " AND ", id, " <> '' GROUP BY 1, 2"),
      5);
  return b.Numera(sql);
}

// Lines (or payments) of the closed documents grouped by their key.
Consulta SqlTopDeLinhas(const Parametros& p, absl::string_view lista, absl::string_view chave,
                        absl::string_view nome, absl::string_view valor, absl::string_view extra,
                        int n) {
  // The list and field names are pasted into the SQL and must be constants.
  Binds b;
  std::string sql;
  // Unfolds the JSON list into one row per element; a document without the list adds none. The
  // count is therefore of lines, not of units sold: one line with quantity 12 counts 1. Lines
  // without a key form a group of their own under '', unless extra filters them out, as it does
  // for payments.
  sql = TopPorMes(
      absl::StrCat("SELECT ", MesDe(kFechamento), " AS mes, COALESCE(e->>'", chave,
                   "', '') AS chave, COALESCE(max(e->>'", nome,
                   "'), '') AS nome, count(*) AS qtde, COALESCE(sum(NULLIF(e->>'", valor,
                   "', '')::numeric), 0) AS total FROM venda_pedido, jsonb_array_elements(COALESCE("
                   "doc->'",
                   lista, "', '[]'::jsonb)) AS e WHERE ", FechadosNoPeriodo(b, p), extra,
                   " GROUP BY 1, 2"),
      n);
  return b.Numera(sql);
}

// Cost and profit come from the same lines, those with a cost above 0. A line with cost 6, price
// 10 and quantity 2 adds 12 to the cost and 8 to the profit. A line without a cost is merely
// counted in sem_custo, since its whole price would otherwise pass for profit.
Consulta SqlLucroBruto(const Parametros& p) {
  Binds b;
  std::string sql;
  const std::string custo = "COALESCE(NULLIF(e->>'custoUnitario', '')::numeric, 0)";
  const std::string qtde = "COALESCE(NULLIF(e->>'quantidade', '')::numeric, 0)";
  const std::string unit = "COALESCE(NULLIF(e->>'valorUnitario', '')::numeric, 0)";
  sql = absl::StrCat(
      "SELECT ", MesDe(kFechamento), " AS mes, COALESCE(sum(", custo, " * ", qtde,
      ") FILTER (WHERE ", custo, " > 0), 0) AS custo, COALESCE(sum((", unit, " - ", custo, ") * ",
      qtde, ") FILTER (WHERE ", custo, " > 0), 0) AS lucro, count(*) FILTER (WHERE ", custo,
      " > 0) AS com_custo, count(*) FILTER (WHERE NOT ", custo,
      " > 0) AS sem_custo FROM venda_pedido, jsonb_array_elements(COALESCE(doc->'produtos', "
      "'[]'::jsonb)) AS e WHERE ",
      FechadosNoPeriodo(b, p), " GROUP BY 1 ORDER BY 1");
  return b.Numera(sql);
}

// Sums the sales by day first, then DISTINCT ON keeps the first row of each month. The ORDER BY
// has to begin with mes for that, and the falling total behind it makes the first row the best
// day.
Consulta SqlMelhorDia(const Parametros& p) {
  Binds b;
  std::string sql;
  sql = absl::StrCat(
      "SELECT DISTINCT ON (mes) mes, dia, qtde, total FROM (SELECT ", MesDe(kFechamento),
      " AS mes, ", DiaDe(kFechamento),
      " AS dia, count(*) AS qtde, COALESCE(sum(valor_total), 0) AS total FROM venda_pedido WHERE ",
      FechadosNoPeriodo(b, p), " GROUP BY 1, 2) d ORDER BY mes, total DESC");
  return b.Numera(sql);
}

// Groups the pending documents by their age in calendar days, counted from the sale or, for
// contracts, from the due date.
Consulta SqlPendentesPorIdade(const Parametros& p, absl::Time agora) {
  Binds b;
  std::string sql;
  // Today as a plain date in the business zone, so that the subtraction gives whole days whatever
  // the time of day.
  const std::string hoje = absl::FormatTime("%Y-%m-%d", agora, timezone::BusinessZone());
  auto ramo = [&](absl::string_view data, absl::string_view filtro) {
    return absl::StrCat("SELECT ", MesDe(data), " AS mes, (", b(hoje), "::date - ((", data,
                        ") AT TIME ZONE 'America/Sao_Paulo')::date) AS idade, valor_total FROM "
                        "venda_pedido WHERE tenant_id = ",
                        b(p.org), " AND deleted_at IS NULL AND situacao = 'PENDENTE' AND ", filtro,
                        " AND ", data, " BETWEEN ", b(p.periodo.inicio), "::timestamptz AND ",
                        b(p.periodo.fim), "::timestamptz AND (", p.condicao, ")");
  };
  // The limits belong to the lower band: 7 days is 'ate7', 8 is 'de8a15', 30 is 'de16a30' and 31
  // is 'mais30'. A contract not yet due has a negative age and lands in 'ate7'. The column ordem
  // exists because the band names don't sort by age: 'de16a30' comes before 'de8a15' in the
  // alphabet.
  sql = absl::StrCat(
      "SELECT mes, faixa, count(*) AS qtde, COALESCE(sum(valor_total), 0) AS total FROM (SELECT "
      "mes, CASE WHEN idade <= 7 THEN 'ate7' WHEN idade <= 15 THEN 'de8a15' WHEN idade <= 30 "
      "THEN 'de16a30' ELSE 'mais30' END AS faixa, CASE WHEN idade <= 7 THEN 1 WHEN idade <= 15 "
      "THEN 2 WHEN idade <= 30 THEN 3 ELSE 4 END AS ordem, valor_total FROM (",
      ramo("data_venda", "tipo <> 'TIPO_CONTRACT'"), " UNION ALL ",
      ramo(kVencimento, "tipo = 'TIPO_CONTRACT'"),
      ") d) r GROUP BY mes, faixa, ordem ORDER BY mes, ordem");
  return b.Numera(sql);
}

// ---- Folds -----------------------------------------------------------------------------

std::vector<Totais> TopsDoMes(const std::vector<const dao::RawRow*>& linhas) {
  std::vector<Totais> out;
  for (const auto* l : linhas) {
    Totais t;
    t.nome = Texto(*l, "nome");
    t.qtde = Inteiro(*l, "qtde");
    // Keeps the unrounded sum for the sorting below, so two sums that differ by less than a cent
    // still rank correctly.
    t.ordem = Real(*l, "total");
    t.total = R2(t.ordem);
    out.push_back(std::move(t));
  }
  // A stable sort leaves equal sums in the order the query gave them.
  std::stable_sort(out.begin(), out.end(),
                   [](const Totais& a, const Totais& b) { return a.ordem > b.ordem; });
  return out;
}

// Rows grouped by month, in the order they came.
std::map<std::string, std::vector<const dao::RawRow*>> PorMes(const dao::RawRows& linhas) {
  // Holds pointers into linhas, so the rows must outlive the map and must not be moved meanwhile.
  // A month appears here only with at least one row.
  std::map<std::string, std::vector<const dao::RawRow*>> out;
  for (const auto& l : linhas) out[Texto(l, "mes")].push_back(&l);
  return out;
}

Json TotaisJson(const Totais& t) {
  return Json{{"nome", t.nome}, {"qtde", t.qtde}, {"total", report::Numero(t.total)}};
}

Json ListaJson(const std::optional<std::vector<Totais>>& l) {
  // An aggregation that didn't reach this month and one that found nothing look the same to the
  // client: null, not an empty array.
  if (!l || l->empty()) return nullptr;
  Json out = Json::array();
  for (const auto& t : *l) out.push_back(TotaisJson(t));
  return out;
}

}  // namespace

// ---- Periods ----------------------------------------------------------------------------

std::string TextoDoLimite(absl::Time t) {
  // Writes limits such as "2025-03-01 00:00:00-03:00". The explicit offset makes the cast to
  // timestamptz independent of the time zone of the database session.
  return absl::FormatTime("%Y-%m-%d %H:%M:%S%Ez", t, timezone::BusinessZone());
}

// From the same day a year ago to the end of the current month. On 2025-03-15 that is 2024-03-15
// 00:00:00 to 2025-03-31 23:59:59, so the first month is usually partial.
Intervalo PeriodoPadrao(absl::Time agora) {
  const absl::TimeZone& z = timezone::BusinessZone();
  const absl::CivilDay hoje = absl::ToCivilDay(agora, z);
  // The civil day corrects itself: seen from 2024-02-29, the 29th of February 2023 becomes March
  // 1.
  const absl::CivilDay anoAntes(hoje.year() - 1, hoje.month(), hoje.day());
  const absl::CivilMonth proximo = absl::CivilMonth(hoje) + 1;
  return {TextoDoLimite(absl::FromCivil(anoAntes, z)),
          TextoDoLimite(absl::FromCivil(absl::CivilSecond(proximo), z) - absl::Seconds(1))};
}

// The limits of one month, given as YYYY-MM; an empty text means the current month in the business
// zone.
absl::StatusOr<Intervalo> MesDetalhe(absl::string_view mes, absl::Time agora) {
  const absl::TimeZone& z = timezone::BusinessZone();
  absl::CivilMonth m = absl::CivilMonth(absl::ToCivilDay(agora, z));
  if (!mes.empty()) {
    int ano = 0, numero = 0;
    // The length is tested first, which makes the indexed reads valid. The digits are tested one
    // by one because SimpleAtoi would also take signs and spaces. "2025-3" fails here and
    // "2025-13" at the range check below.
    const bool forma = mes.size() == 7 && mes[4] == '-' &&
                       std::all_of(mes.begin(), mes.begin() + 4, absl::ascii_isdigit) &&
                       absl::ascii_isdigit(mes[5]) && absl::ascii_isdigit(mes[6]);
    if (!forma || !absl::SimpleAtoi(mes.substr(0, 4), &ano) ||
        !absl::SimpleAtoi(mes.substr(5, 2), &numero) || numero < 1 || numero > 12)
      return grpcutil::ErrorInvalidArgument(kMesInvalido);
    m = absl::CivilMonth(ano, numero);
  }
  // Month arithmetic carries over the year, so December ends one second before January 1.
  return Intervalo{TextoDoLimite(absl::FromCivil(absl::CivilSecond(m), z)),
                   TextoDoLimite(absl::FromCivil(absl::CivilSecond(m + 1), z) - absl::Seconds(1))};
}

// ---- Document kinds -----------------------------------------------------------------------

const std::vector<TipoDoPainel>& TiposDoPainel() {
  // The first text is the key a request uses and the last list holds the stored values of tipo.
  // Both the SQL conditions and the grouping by kind read this table, so a kind added here appears
  // in both and leaves "outros".
  static const std::vector<TipoDoPainel> kTipos = {
      {"pedido", "Pedidos", {"ped"}},
      {"os", "Ordens de serviço", {"os"}},
      {"contrato",
       "Contratos",
       {::pedido::TipoMovimentacao_Name(::pedido::TIPO_CONTRACT),
        ::pedido::TipoMovimentacao_Name(::pedido::TIPO_CONTRACTSALES)}},
      {"autorizacao",
       "Autorizações",
       {"aut", ::pedido::TipoMovimentacao_Name(::pedido::TIPO_AUTHORIZATION)}},
      {"locacao", "Locações", {::pedido::TipoMovimentacao_Name(::pedido::TIPO_RENT_CAR)}},
      {"carrinho", "Carrinhos", {"cart"}},
  };
  return kTipos;
}

// Returns a reference into static data, valid for the life of the program. A stored value not in
// the table, quotes included, falls under "outros".
const TipoDoPainel& TipoDoDocumento(absl::string_view tipo) {
  static const TipoDoPainel kOutros{"outros", "Outros", {}};
  for (const auto& t : TiposDoPainel())
    if (std::find(t.tipos.begin(), t.tipos.end(), tipo) != t.tipos.end()) return t;
  return kOutros;
}

// Turns the kind asked for into SQL. No kind means sales of every sort without quotes and carts;
// "contrato" gives "tipo IN ('TIPO_CONTRACT', 'TIPO_CONTRACTSALES')". The request's text is
// compared with the table and isn't pasted into the SQL; an unknown key is an InvalidArgument.
absl::StatusOr<std::string> CondicaoTipo(absl::string_view documento) {
  if (documento.empty()) return std::string("tipo NOT IN ('orc', 'cart')");
  if (documento == "outros") {
    // The quote type is in no entry of the table, so it is excluded by hand; without it quotes
    // would show up as other sales.
    std::vector<std::string> todos = {"orc"};
    for (const auto& t : TiposDoPainel()) todos.insert(todos.end(), t.tipos.begin(), t.tipos.end());
    return absl::StrCat("tipo NOT IN (", Lista(todos), ")");
  }
  for (const auto& t : TiposDoPainel())
    if (t.chave == documento) return absl::StrCat("tipo IN (", Lista(t.tipos), ")");
  return grpcutil::ErrorInvalidArgument(absl::StrCat(kDocumentoInvalido, documento));
}

// Lets documents other than contracts through, and of the contracts those active or inactive. A
// contract with a missing or empty status counts as active; the COALESCE also keeps a NULL from
// making the whole test unknown and dropping the row.
std::string CondicaoContrato() {
  return absl::StrCat(
      "NOT (tipo IN ('TIPO_CONTRACT', 'TIPO_CONTRACTSALES') AND "
      "COALESCE(NULLIF(doc->'contract'->>'status', ''), 'CONTRACT_STATUS_ACTIVE') NOT IN (",
      Lista({::pedido::ContractStatus_Name(::pedido::CONTRACT_STATUS_ACTIVE),
             ::pedido::ContractStatus_Name(::pedido::CONTRACT_STATUS_INACTIVE)}),
      "))");
}

// ---- Month records -------------------------------------------------------------------------

void Totais::Soma(int64_t q, double t) {
  qtde += q;
  // Rounded after each addition, so the running total stays at whole cents and tiny binary errors
  // don't build up.
  total = R2(total + t);
}

// Finds the month's entry for the kind or appends a zeroed one; the entries stand in the order the
// kinds were first seen. Use the reference at once, as the folds do, because a later append may
// move the entries.
ResumoDocumento& AnoMes::Documento(absl::string_view tipo) {
  const TipoDoPainel& t = TipoDoDocumento(tipo);
  for (auto& d : porDocumento)
    if (d.documento == t.chave) return d;
  porDocumento.push_back({t.chave, t.nome, {}, {}, {}});
  return porDocumento.back();
}

// The lock covers finding or creating the month, not what the caller writes through the reference.
// Aggregations running at the same time must therefore write different fields of a month, as the
// cases of DobraAgregacao do.
AnoMes& Meses::Do(const std::string& mes) {
  std::lock_guard<std::mutex> l(mu_);
  auto [it, novo] = meses_.try_emplace(mes);
  if (novo) {
    AnoMes& m = it->second;
    m.mes = mes;
    int ano = 0, numero = 0;
    // "2025-03" gives the sort key 202503 and a label with the month's name and the year. Any
    // other shape of key leaves both at their defaults but the record still exists.
    if (mes.size() == 7 && absl::SimpleAtoi(mes.substr(0, 4), &ano) &&
        absl::SimpleAtoi(mes.substr(5, 2), &numero)) {
      m.anoMesOrdem = ano * 100 + numero;
      const absl::Time primeiro = absl::FromCivil(absl::CivilDay(ano, numero, 1), SaoPaulo());
      m.anoMes =
          absl::StrCat(date::GetMonthName(types::Time(primeiro, SaoPaulo()), "pt-BR"), "/", ano);
    }
  }
  return it->second;
}

// Returns copies, sorted by the numeric key. The lock doesn't protect fields being filled, so call
// it when the workers are done.
std::vector<AnoMes> Meses::Ordenados() const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<AnoMes> out;
  for (const auto& [k, m] : meses_) out.push_back(m);
  std::stable_sort(out.begin(), out.end(),
                   [](const AnoMes& a, const AnoMes& b) { return a.anoMesOrdem < b.anoMesOrdem; });
  return out;
}

// ---- The ten aggregations ----------------------------------------------------------------------

const std::vector<EntradaDoPainel>& AgregacoesDoPainel() {
  // The flag picks the range: false runs over the default period of about a year, true over the
  // one month of detail. The state counts and the quotes thus cover the whole period, while
  // rankings, profit, best day and ages fill just the month asked for.
  static const std::vector<EntradaDoPainel> kTabela = {
      {Agregacao::kSituacao, "situacao", false, "situacao"},
      {Agregacao::kOrcamentos, "orcamentos", false, "orcamentos"},
      {Agregacao::kVendedores, "vendedores", true, "vendedor"},
      {Agregacao::kClientes, "clientes", true, "pessoa"},
      {Agregacao::kProdutos, "produtos", true, "produtos"},
      {Agregacao::kServicos, "servicos", true, "servicos"},
      {Agregacao::kFormasPagamento, "formas de pagamento", true, "formas_pagamento"},
      {Agregacao::kLucroBruto, "lucro bruto", true, "lucroBruto"},
      {Agregacao::kMelhorDia, "melhor dia", true, "melhorDia"},
      {Agregacao::kPendentesPorIdade, "pendentes por idade", true, "pendentesPorIdade"},
  };
  return kTabela;
}

// Builds the statement without running it. carrinhos matters to the state counts alone, and agora
// to the ages alone.
Consulta SqlDaAgregacao(Agregacao a, const Parametros& p, bool carrinhos, absl::Time agora) {
  switch (a) {
    case Agregacao::kSituacao:
      return SqlSituacao(p, carrinhos);
    case Agregacao::kOrcamentos:
      return SqlOrcamentos(p);
    case Agregacao::kVendedores:
      return SqlTopPessoa(p, "vendedor");
    case Agregacao::kClientes:
      return SqlTopPessoa(p, "pessoa");
    case Agregacao::kProdutos:
      return SqlTopDeLinhas(p, "produtos", "produtoId", "nome", "valorTotal", "", 5);
    case Agregacao::kServicos:
      return SqlTopDeLinhas(p, "servicos", "servicoId", "servicoNome", "total", "", 5);
    case Agregacao::kFormasPagamento:
      // Payments without a method are filtered out by the extra condition, and ten are kept
      // instead of five. DobraAgregacao repeats these limits, so change both together.
      return SqlTopDeLinhas(p, "pagamentos", "formaPagamentoId", "formaPagamentoNome",
                            "valorLiquido", " AND COALESCE(e->>'formaPagamentoId', '') <> ''", 10);
    case Agregacao::kLucroBruto:
      return SqlLucroBruto(p);
    case Agregacao::kMelhorDia:
      return SqlMelhorDia(p);
    case Agregacao::kPendentesPorIdade:
      return SqlPendentesPorIdade(p, agora);
  }
  // For a value outside the enum: an empty statement.
  return {};
}

// Adds the rows of one aggregation to the months. Several aggregations may be folded at once into
// the same Meses, so a new case has to write fields that no other case touches.
absl::Status DobraAgregacao(Agregacao a, const dao::RawRows& linhas, bool carrinhos, Meses& meses) {
  switch (a) {
    case Agregacao::kSituacao:
      for (const auto& l : linhas) {
        AnoMes& m = meses.Do(Texto(l, "mes"));
        const std::string tipo = Texto(l, "tipo"), situacao = Texto(l, "situacao");
        const int64_t q = Inteiro(l, "qtde");
        const double total = Real(l, "total"), desconto = Real(l, "desconto");
        // Carts came along through the wider condition. The closed ones go into their own total,
        // and the continue keeps them all out of the month's figures and of the grouping by kind.
        if (carrinhos && tipo == "cart") {
          if (situacao == "FECHADO") m.carrinhos.Soma(q, total);
          continue;
        }
        if (situacao == "PENDENTE") {
          m.pendente.Soma(q, total);
          m.Documento(tipo).pendente.Soma(q, total);
        } else if (situacao == "FECHADO") {
          // The stored total is already net of the discount, so the gross is the two together: a
          // total of 90 with a discount of 10 gives 90 invoiced and 100 gross.
          m.faturadoDesconto = R2(m.faturadoDesconto + desconto);
          m.faturadoBruto = R2(m.faturadoBruto + total + desconto);
          m.faturado.Soma(q, total);
          m.Documento(tipo).faturado.Soma(q, total);
        } else if (situacao == "CANCELADO") {
          m.cancelado.Soma(q, total);
          m.Documento(tipo).cancelado.Soma(q, total);
        }
      }
      return absl::OkStatus();
    case Agregacao::kOrcamentos:
      for (const auto& l : linhas) {
        AnoMes& m = meses.Do(Texto(l, "mes"));
        // Plain assignment suffices, as the query returns one row per month.
        m.orcamentos.total = Inteiro(l, "total");
        m.orcamentos.aprovados = Inteiro(l, "aprovados");
      }
      return absl::OkStatus();
    case Agregacao::kVendedores:
    case Agregacao::kClientes:
    case Agregacao::kProdutos:
    case Agregacao::kServicos:
    case Agregacao::kFormasPagamento: {
      // The same limits as in the SQL, applied once more so the fold holds for rows that come
      // unranked or in excess.
      const size_t n = a == Agregacao::kFormasPagamento ? 10 : 5;
      for (const auto& [mes, doMes] : PorMes(linhas)) {
        std::vector<Totais> top = TopsDoMes(doMes);
        if (top.size() > n) top.resize(n);
        AnoMes& m = meses.Do(mes);
        // The five rankings share their row shape and differ in the field they fill. The final
        // branch stands for payment methods, so a ranking added to the cases above needs its own
        // branch here.
        auto& destino = a == Agregacao::kVendedores ? m.vendedores
                        : a == Agregacao::kClientes ? m.clientes
                        : a == Agregacao::kProdutos ? m.produtos
                        : a == Agregacao::kServicos ? m.servicos
                                                    : m.formaPagamento;
        destino = std::move(top);
      }
      return absl::OkStatus();
    }
    case Agregacao::kLucroBruto:
      for (const auto& l : linhas) {
        AnoMes& m = meses.Do(Texto(l, "mes"));
        m.custoTotal = R2(Real(l, "custo"));
        m.lucroBruto = R2(Real(l, "lucro"));
        // The line counts go with the profit: they tell how much of the month's sales the figure
        // rests on.
        m.itensComCusto = Inteiro(l, "com_custo");
        m.itensSemCusto = Inteiro(l, "sem_custo");
      }
      return absl::OkStatus();
    case Agregacao::kMelhorDia:
      for (const auto& [mes, doMes] : PorMes(linhas)) {
        // Picks the best day again instead of relying on a single row. The first row wins a tie,
        // and melhor can't stay null because PorMes lists no month without rows.
        const dao::RawRow* melhor = nullptr;
        for (const auto* l : doMes)
          if (!melhor || Real(*l, "total") > Real(*melhor, "total")) melhor = l;
        meses.Do(mes).melhorDia = ResumoMelhorDia{Texto(*melhor, "dia"), Inteiro(*melhor, "qtde"),
                                                  R2(Real(*melhor, "total"))};
      }
      return absl::OkStatus();
    case Agregacao::kPendentesPorIdade:
      for (const auto& l : linhas) {
        AnoMes& m = meses.Do(Texto(l, "mes"));
        // Created with the first row, so a month without pending documents keeps no list at all.
        // The rows arrive youngest band first and are kept in that order.
        if (!m.pendentesPorIdade) m.pendentesPorIdade.emplace();
        m.pendentesPorIdade->push_back(
            {Texto(l, "faixa"), Inteiro(l, "qtde"), R2(Real(l, "total"))});
      }
      return absl::OkStatus();
  }
  return absl::OkStatus();
}

Consulta SqlCurvaAbc(const Parametros& p) {
  Binds b;
  std::string sql;
  // One row per customer with the sum of the period. Sales without a customer are gathered under
  // 'sem-cliente', which then ranks like one customer.
  sql = absl::StrCat(
      "SELECT COALESCE(NULLIF(pessoa_id, ''), 'sem-cliente') AS cliente, "
      "COALESCE(sum(valor_total), "
      "0) AS total FROM venda_pedido WHERE ",
      FechadosNoPeriodo(b, p), " GROUP BY 1 ORDER BY 2 DESC");
  return b.Numera(sql);
}

// Sorts customers by value and classes them by the accumulated share, their own sum included: up
// to 80% is A, up to 95% is B, the rest C. Sums of 50, 30, 15 and 5 reach 50%, 80%, 95% and 100%,
// which gives A two customers with 80, B one with 15 and C one with 5.
std::vector<ResumoAbcClasse> DobraCurvaAbc(const dao::RawRows& linhas) {
  std::vector<double> somas;
  double t = 0;
  for (const auto& l : linhas) {
    somas.push_back(Real(l, "total"));
    t += somas.back();
  }
  // The shares below need falling sums, so the order isn't left to the query.
  std::stable_sort(somas.begin(), somas.end(), std::greater<>());
  std::map<std::string, ResumoAbcClasse> classes;
  double r = 0;
  for (double s : somas) {
    r += s;
    // With a total of zero or less no share can be computed, and the customers all go to C.
    const std::string classe = t > 0 && r / t <= 0.8 ? "A" : t > 0 && r / t <= 0.95 ? "B" : "C";
    ResumoAbcClasse& c = classes[classe];
    c.classe = classe;
    c.clientes += 1;
    c.total = R2(c.total + s);
  }
  std::vector<ResumoAbcClasse> out;
  // The map's order yields A, B, C. A class without customers has no entry, so the result may have
  // fewer than three.
  for (auto& [k, c] : classes) {
    c.participacao = t > 0 ? R2(c.total / t * 100) : 0;
    out.push_back(c);
  }
  return out;
}

Json JsonDosMeses(const std::vector<AnoMes>& meses) {
  Json out = Json::array();
  for (const auto& m : meses) {
    // Starts as null and becomes an array with the first entry, so a month without documents by
    // kind sends null, as the rankings do.
    Json docs = nullptr;
    for (const auto& d : m.porDocumento) {
      if (docs.is_null()) docs = Json::array();
      docs.push_back(Json{{"documento", d.documento},
                          {"nome", d.nome},
                          {"faturado", TotaisJson(d.faturado)},
                          {"pendente", TotaisJson(d.pendente)},
                          {"cancelado", TotaisJson(d.cancelado)}});
    }
    Json idades = nullptr;
    if (m.pendentesPorIdade && !m.pendentesPorIdade->empty()) {
      idades = Json::array();
      for (const auto& i : *m.pendentesPorIdade)
        idades.push_back(
            Json{{"faixa", i.faixa}, {"qtde", i.qtde}, {"total", report::Numero(i.total)}});
    }
    Json j{{"pendente", TotaisJson(m.pendente)},
           {"faturado", TotaisJson(m.faturado)},
           {"cancelado", TotaisJson(m.cancelado)},
           {"orcamentos", {{"total", m.orcamentos.total}, {"aprovados", m.orcamentos.aprovados}}},
           {"vendedores", ListaJson(m.vendedores)},
           {"clientes", ListaJson(m.clientes)},
           {"produtos", ListaJson(m.produtos)},
           {"servicos", ListaJson(m.servicos)},
           {"formaPagamento", ListaJson(m.formaPagamento)},
           {"faturadoDesconto", report::Numero(m.faturadoDesconto)},
           {"faturadoBruto", report::Numero(m.faturadoBruto)}};
    // Unlike the lists, which are sent as null, this key is missing altogether when the month has
    // no best day.
    if (m.melhorDia)
      j["melhorDia"] = Json{{"dia", m.melhorDia->dia},
                            {"qtde", m.melhorDia->qtde},
                            {"total", report::Numero(m.melhorDia->total)}};
    j["lucroBruto"] = report::Numero(m.lucroBruto);
    j["custoTotal"] = report::Numero(m.custoTotal);
    j["itensSemCusto"] = m.itensSemCusto;
    j["itensComCusto"] = m.itensComCusto;
    j["porDocumento"] = std::move(docs);
    j["pendentesPorIdade"] = std::move(idades);
    j["carrinhos"] = TotaisJson(m.carrinhos);
    j["anoMes"] = m.anoMes;
    j["mes"] = m.mes;
    out.push_back(std::move(j));
  }
  return out;
}

Json JsonDaCurvaAbc(const std::vector<ResumoAbcClasse>& curva) {
  // An empty curve is sent as an empty array, not as null.
  Json out = Json::array();
  for (const auto& c : curva)
    out.push_back(Json{{"classe", c.classe},
                       {"clientes", c.clientes},
                       {"total", report::Numero(c.total)},
                       {"participacao", report::Numero(c.participacao)}});
  return out;
}

// ---- Group of companies ------------------------------------------------------------------------

std::string PermissaoDoGrupo(int tipoDoServico) {
  // A group user needs the query permission for the kind of document this service handles. Other
  // service types give an empty name.
  switch (tipoDoServico) {
    case kTipoPedido:
      return "vendas.pedido.consulta";
    case kTipoOrcamento:
      return "vendas.orcamento.consulta";
    case kTipoOs:
      return "vendas.os.consulta";
    default:
      return "";
  }
}

::pedido::ResumoVendasEmpresa ResumoDaEmpresa(const ::org::Org& org,
                                              const std::vector<AnoMes>& meses,
                                              absl::string_view mes) {
  ::pedido::ResumoVendasEmpresa r;
  r.set_org_id(org.id());
  r.set_org_nome(org.name());
  // Takes the figures of the one month; if it isn't among them, the message keeps its zeros and
  // the company is still listed.
  for (const auto& m : meses) {
    if (m.mes != mes) continue;
    r.set_faturado(R2(m.faturado.total));
    r.set_pedidos_faturados(static_cast<int32_t>(m.faturado.qtde));
    r.set_pendente(R2(m.pendente.total));
    r.set_pedidos_pendentes(static_cast<int32_t>(m.pendente.qtde));
    r.set_cancelado(R2(m.cancelado.total));
    break;
  }
  // The average sale, with a guard against dividing by zero when nothing was invoiced.
  r.set_ticket_medio(r.pedidos_faturados() > 0 ? R2(r.faturado() / r.pedidos_faturados()) : 0);
  return r;
}

// Adds sums and counts only. The average can't be added up and is left to FinalizaTotal, which has
// to run after the last company.
void SomaNoTotal(::pedido::ResumoVendasEmpresa& total, const ::pedido::ResumoVendasEmpresa& e) {
  total.set_faturado(total.faturado() + e.faturado());
  total.set_pedidos_faturados(total.pedidos_faturados() + e.pedidos_faturados());
  total.set_pendente(total.pendente() + e.pendente());
  total.set_pedidos_pendentes(total.pedidos_pendentes() + e.pedidos_pendentes());
  total.set_cancelado(total.cancelado() + e.cancelado());
}

// The average is recomputed from the totals: 1000 in 10 sales and 300 in 1 give 1300 / 11 =
// 118.18, whereas the mean of the two averages would be 200.
void FinalizaTotal(::pedido::ResumoVendasEmpresa& total) {
  total.set_faturado(R2(total.faturado()));
  total.set_pendente(R2(total.pendente()));
  total.set_cancelado(R2(total.cancelado()));
  total.set_ticket_medio(
      total.pedidos_faturados() > 0 ? R2(total.faturado() / total.pedidos_faturados()) : 0);
}

// ---- Quotes ---------------------------------------------------------------------------

::pedido::DashboardOrcamentosResponse MontaDashboardOrcamentos(
    const std::vector<LinhaOrcamentos>& linhas) {
  // Fixes both the labels and the order in which the age bands are shown.
  static const std::vector<std::pair<std::string, std::string>> kIdades = {
      {"ate7", "Até 7 dias"},
      {"de8a15", "8 a 15 dias"},
      {"de16a30", "16 a 30 dias"},
      {"mais30", "Mais de 30 dias"}};
  static const std::map<std::string, std::string> kRespostas = {
      {"RESPOSTA_CLIENTE_APROVADO", "Aprovou"},
      {"RESPOSTA_CLIENTE_AJUSTE", "Pediu ajuste"},
      {"RESPOSTA_CLIENTE_CONVERSA", "Quer conversar"},
      {"RESPOSTA_CLIENTE_MAIS_PRAZO", "Pediu mais prazo"},
      {"RESPOSTA_CLIENTE_RECUSADO", "Não vai seguir"}};
  ::pedido::DashboardOrcamentosResponse out;
  // Creates the totals even without rows, so the client finds them present and zeroed.
  out.mutable_totais();
  std::map<std::string, ::pedido::DashboardOrcamentosGrupo> idades;
  // The rows come mixed, and bloco says which part of the answer a row belongs to. The group is
  // filled first because most blocks share its fields; a block with another name is ignored.
  for (const auto& l : linhas) {
    ::pedido::DashboardOrcamentosGrupo g;
    g.set_key(l.chave);
    g.set_orcamentos(l.orcamentos);
    g.set_valor(R2(l.valor));
    g.set_convertidos(l.convertidos);
    g.set_valor_convertido(R2(l.valorConvertido));
    g.set_abertos(l.abertos);
    g.set_valor_aberto(R2(l.valorAberto));
    g.set_vencidos(l.vencidos);
    g.set_valor_vencido(R2(l.valorVencido));
    g.set_perdidos(l.perdidos);
    g.set_valor_perdido(R2(l.valorPerdido));
    // In percent: 3 converted of 8 quotes is 37.5. Without quotes the rate is 0.
    g.set_taxa_conversao(l.orcamentos > 0 ? R2(100.0 * l.convertidos / l.orcamentos) : 0);
    if (l.bloco == "total") {
      auto& t = *out.mutable_totais();
      // Clears first, so that a second total row would replace the former instead of mixing with
      // it.
      t.Clear();
      t.set_orcamentos(g.orcamentos());
      t.set_valor(g.valor());
      t.set_convertidos(g.convertidos());
      t.set_valor_convertido(g.valor_convertido());
      t.set_abertos(g.abertos());
      t.set_valor_aberto(g.valor_aberto());
      t.set_vencidos(g.vencidos());
      t.set_valor_vencido(g.valor_vencido());
      t.set_perdidos(g.perdidos());
      t.set_valor_perdido(g.valor_perdido());
      t.set_taxa_conversao(g.taxa_conversao());
      t.set_taxa_conversao_valor(l.valor > 0 ? R2(l.valorConvertido / l.valor * 100) : 0);
      t.set_dias_ate_converter(number::RoundFloat(l.diasConverter, 1));
      t.set_vencendo(l.vencendo);
      t.set_valor_vencendo(R2(l.valorVencendo));
      t.set_aguardando_retorno(l.aguardando);
      t.set_enviados(l.enviados);
      t.set_visualizados(l.visualizados);
      t.set_respondidos(l.respondidos);
      t.set_desconto(R2(l.desconto));
      // The averages are set only when there is something to divide by, and otherwise stay at 0.
      if (l.orcamentos > 0) t.set_ticket_medio(R2(l.valor / l.orcamentos));
      if (l.convertidos > 0) t.set_ticket_medio_convertido(R2(l.valorConvertido / l.convertidos));
    } else if (l.bloco == "vendedor") {
      g.set_label(l.rotulo.empty() ? "Sem vendedor" : l.rotulo);
      *out.add_vendedores() = std::move(g);
    } else if (l.bloco == "motivo") {
      g.set_label(l.rotulo);
      *out.add_motivos_perda() = std::move(g);
    } else if (l.bloco == "resposta") {
      // An answer without a label of its own is still shown, under a general one.
      auto it = kRespostas.find(l.chave);
      g.set_label(it != kRespostas.end() ? it->second : "Outra resposta");
      *out.add_respostas() = std::move(g);
    } else if (l.bloco == "idade") {
      // Held back until all rows are read, since the bands must come out in the order of kIdades
      // and not in that of the rows.
      idades[l.chave] = std::move(g);
    } else if (l.bloco == "cliente") {
      g.set_label(l.rotulo.empty() ? "Sem nome" : l.rotulo);
      *out.add_clientes() = std::move(g);
    } else if (l.bloco == "periodo") {
      auto* p = out.add_periodos();
      p->set_periodo(l.chave);
      p->set_orcamentos(l.orcamentos);
      p->set_valor(g.valor());
      p->set_convertidos(l.convertidos);
      p->set_valor_convertido(g.valor_convertido());
    }
  }
  for (const auto& [chave, rotulo] : kIdades) {
    auto it = idades.find(chave);
    // Bands without quotes are skipped, not shown as zero.
    if (it == idades.end()) continue;
    it->second.set_label(rotulo);
    *out.add_idades() = std::move(it->second);
  }
  using G = ::pedido::DashboardOrcamentosGrupo;
  // Best sellers first by converted value, then by quoted value, then by name, which keeps the
  // order the same from one call to the next.
  std::stable_sort(out.mutable_vendedores()->begin(), out.mutable_vendedores()->end(),
                   [](const G& a, const G& b) {
                     if (a.valor_convertido() != b.valor_convertido())
                       return a.valor_convertido() > b.valor_convertido();
                     if (a.valor() != b.valor()) return a.valor() > b.valor();
                     return a.label() < b.label();
                   });
  auto porValor = [](google::protobuf::RepeatedPtrField<G>* l) {
    std::stable_sort(l->begin(), l->end(), [](const G& a, const G& b) {
      if (a.valor() != b.valor()) return a.valor() > b.valor();
      return a.label() < b.label();
    });
  };
  porValor(out.mutable_motivos_perda());
  porValor(out.mutable_respostas());
  porValor(out.mutable_clientes());
  // Sorts the period keys as text, which gives time order for keys written from year down to day.
  std::stable_sort(out.mutable_periodos()->begin(), out.mutable_periodos()->end(),
                   [](const auto& a, const auto& b) { return a.periodo() < b.periodo(); });
  return out;
}

// Checks the request, settles whose quotes may be seen, has the hook aggregate them and shapes the
// rows. The checks come first so that a wrong period is reported without reading anything.
absl::StatusOr<::pedido::DashboardOrcamentosResponse> DashboardOrcamentos(
    const Service& s, const AgregadorDeOrcamentos& agregador, const PessoaDoUsuario& pessoa,
    const Context& ctx, const ::pedido::DashboardOrcamentosRequest& req, absl::Time agora) {
  if (!req.has_from() || !req.has_to())
    return grpcutil::ErrorInvalidArgument("Informe o período do dashboard");
  const absl::Time de =
      absl::FromUnixSeconds(req.from().seconds()) + absl::Nanoseconds(req.from().nanos());
  const absl::Time ate =
      absl::FromUnixSeconds(req.to().seconds()) + absl::Nanoseconds(req.to().nanos());
  if (ate < de) return grpcutil::ErrorInvalidArgument("O fim do período é anterior ao início");
  const std::string org = models::GetCtxValue(ctx, "org");
  if (org.empty()) return grpcutil::ErrorInternal("org não encontrada no contexto");
  if (!agregador) return grpcutil::ErrorInternal("o banco dos orçamentos não resume o dashboard");
  std::string vendedor = req.vendedor_id();
  // With the permission the requested seller stands, and an empty one means no restriction.
  // Without it the user's own person replaces the request's seller. A user with no linked person
  // gets an empty dashboard, because passing an empty seller on would lift the restriction.
  if (!TemPermissao(s, ctx, "vendas.orcamento.todos_usuarios")) {
    absl::StatusOr<std::string> dele = pessoa ? pessoa(ctx) : absl::StatusOr<std::string>("");
    if (!dele.ok()) return dele.status();
    // Only his own quotes; any other seller gets nothing.
    if (dele->empty() || (!vendedor.empty() && vendedor != *dele))
      return MontaDashboardOrcamentos({});
    vendedor = *dele;
  }
  // The last value tells whether the range is longer than 2208 hours, that is 92 days; exactly 92
  // days is not longer.
  auto linhas = agregador(ctx, {org, de, ate, agora, vendedor, ate - de > absl::Hours(2208)});
  if (!linhas.ok())
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao resumir os orçamentos do dashboard: ", linhas.status().message()));
  return MontaDashboardOrcamentos(*linhas);
}

::pedido::SalesAttributionResponse MontaSalesAttribution(const ResultadoAtribuicao& r) {
  ::pedido::SalesAttributionResponse out;
  out.set_cost(R2(r.custoFechadas));
  for (const auto& f : r.fontes) out.add_traffic_sources(f);
  double receita = 0, pendente = 0;
  int64_t pedidos = 0, pendentes = 0;
  // Closed sales give both the daily series and the revenue; pending ones add to their own totals
  // but to no day. Other states are ignored. The sums run unrounded and are rounded once after the
  // loop, so the revenue can differ by a cent from the rounded days added up.
  for (const auto& l : r.porSituacaoDia) {
    if (l.situacao == "FECHADO") {
      receita += l.total;
      pedidos += l.qtde;
      auto* d = out.add_by_day();
      d->set_date(l.dia);
      d->set_revenue(R2(l.total));
      d->set_orders(static_cast<int32_t>(l.qtde));
    } else if (l.situacao == "PENDENTE") {
      pendente += l.total;
      pendentes += l.qtde;
    }
  }
  out.set_revenue(R2(receita));
  out.set_orders(static_cast<int32_t>(pedidos));
  out.set_pending_value(R2(pendente));
  out.set_pending_orders(static_cast<int32_t>(pendentes));
  for (const auto& p : r.porPagamento) {
    auto* t = out.add_by_payment_type();
    t->set_payment_type(p.tipo);
    t->set_orders(static_cast<int32_t>(p.qtde));
    t->set_value(R2(p.total));
  }
  return out;
}

// ---- Seller summary -------------------------------------------------------------------

Campos CamposDasColunas(absl::string_view t) {
  // The order must be that of the fields of Campos, the same as in CamposDoDocumento. t is the
  // table prefix, "p." or empty.
  return {absl::StrCat(t, "vendedor_id"), absl::StrCat(t, "situacao"), absl::StrCat(t, "tipo"),
          absl::StrCat(t, "valor_total"), absl::StrCat(t, "data_venda")};
}

// The same five values read from the JSON document, for a table without the aggregation columns.
// Empty numbers become 0, and a missing createdAt falls back to the row's created_at.
Campos CamposDoDocumento(absl::string_view t) {
  return {absl::StrCat("COALESCE(", t, "doc->'vendedor'->>'id', '')"),
          absl::StrCat("COALESCE(", t, "doc->>'situacao', '')"),
          absl::StrCat("COALESCE(", t, "doc->>'tipo', '')"),
          absl::StrCat("COALESCE(NULLIF(", t, "doc->>'valorTotal', '')::numeric, 0)"),
          absl::StrCat("COALESCE(NULLIF(", t, "doc->>'createdAt', '')::timestamptz, ", t,
                       "created_at)")};
}

namespace {

// Fractions of a second are dropped. A missing limit becomes the start of 1970.
std::string Rfc3339(const google::protobuf::Timestamp& ts, bool presente) {
  const absl::Time t = presente ? absl::FromUnixSeconds(ts.seconds()) : absl::UnixEpoch();
  return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, absl::UTCTimeZone());
}

// A timestamp of zero counts as not filled in.
bool Valido(bool presente, const google::protobuf::Timestamp& ts) {
  return presente && date::IsValidTimestamp(&ts) && (ts.seconds() != 0 || ts.nanos() != 0);
}

}  // namespace

// Sums per seller and per requested range in a single statement: a shared base query reads the
// candidates once, and one SELECT per range filters it. With colunas the base reads table columns,
// otherwise the JSON document. The caller must give at least one seller and one range, as both
// lists end up in the SQL.
Consulta SqlResumoVendedores(const ::pedido::ResumoVendasPorVendedorRequest& req,
                             const std::string& org, bool colunas) {
  const bool porDocumento = req.base() == ::pedido::BASE_APURACAO_DOCUMENTO;
  // By payment the expressions read the document row, aliased p.
  const absl::string_view alias = porDocumento ? "" : "p.";
  const Campos c = colunas ? CamposDasColunas(alias) : CamposDoDocumento(alias);
  std::vector<std::string> tipos(req.types().begin(), req.types().end());
  // No kinds requested means sales and service orders.
  if (tipos.empty()) tipos = {"ped", "os"};
  const std::vector<std::string> vendedores(req.seller_ids().begin(), req.seller_ids().end());
  // The earliest valid start and the latest valid end of the ranges.
  std::optional<absl::Time> menor, maior;
  // The base covers the span from the earliest start to the latest end; the exact limits of each
  // range are applied later. Ranges far apart thus read what lies between them too.
  for (const auto& f : req.faixas()) {
    if (Valido(f.has_inicio(), f.inicio())) {
      const absl::Time t = absl::FromUnixSeconds(f.inicio().seconds());
      if (!menor || t < *menor) menor = t;
    }
    if (Valido(f.has_fim(), f.fim())) {
      const absl::Time t = absl::FromUnixSeconds(f.fim().seconds());
      if (!maior || t > *maior) maior = t;
    }
  }
  auto utc = [](absl::Time t) {
    return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, absl::UTCTimeZone());
  };
  // When no range has a valid limit, the start of 1970 is used for it.
  const absl::Time inicio = menor.value_or(absl::UnixEpoch());
  const absl::Time fim = maior.value_or(absl::UnixEpoch());

  Binds b;
  std::string base;
  if (porDocumento) {
    // One mark used twice in the text: Numera gives both places the same number, and the value is
    // sent once.
    const std::string contrato = b(std::string("TIPO_CONTRACT"));
    // By document, a contract counts on its start date and the rest on the sale date. Contracts
    // therefore skip the window on the sale date in the WHERE; the filter of each range decides on
    // their ref.
    base = absl::StrCat("SELECT ", c.vendedor, " AS vendedor, ", c.valor,
                        " AS valor, id AS documento, CASE WHEN ", c.tipo, " = ", contrato,
                        " THEN COALESCE(NULLIF(doc->'contract'->>'startDate', '')::"
                        "timestamptz, ",
                        c.dataVenda, ") ELSE ", c.dataVenda,
                        " END AS ref FROM venda_pedido WHERE tenant_id = ", b(org),
                        " AND deleted_at IS NULL AND ", c.situacao, " = ",
                        b(std::string("FECHADO")), " AND ", c.tipo, " IN (", b.Lista(tipos),
                        ") AND ", c.vendedor, " IN (", b.Lista(vendedores), ") AND (", c.tipo,
                        " = ", contrato, " OR ", c.dataVenda, " BETWEEN ", b(utc(inicio)),
                        "::timestamptz AND ", b(utc(fim)), "::timestamptz)");
  } else {
    const Campos& p = c;
    // By payment, an amount counts on the day of the payment, or on the sale date if the payment
    // has none. Since a payment may come long after its sale, sales from up to 730 days before the
    // first start are read: for a start on 2025-03-01, those since 2023-03-02. Cancelled sales and
    // payments not carried out are left out.
    base = absl::StrCat(
        "SELECT ", p.vendedor,
        " AS vendedor, p.id AS documento, COALESCE(NULLIF(pg->>'valorPago', "
        "'')::numeric, 0) AS valor, COALESCE(NULLIF(pg->>'createdAt', '')::timestamptz, ",
        p.dataVenda,
        ") AS ref FROM venda_pedido p, jsonb_array_elements(COALESCE(p.doc->'pagamentos', "
        "'[]'::jsonb)) AS pg WHERE p.tenant_id = ",
        b(org), " AND p.deleted_at IS NULL AND ", p.situacao, " <> ", b(std::string("CANCELADO")),
        " AND ", p.tipo, " IN (", b.Lista(tipos), ") AND ", p.vendedor, " IN (",
        b.Lista(vendedores), ") AND ", p.dataVenda, " >= ", b(utc(inicio - absl::Hours(24 * 730))),
        "::timestamptz AND ", p.dataVenda, " <= ", b(utc(fim)),
        "::timestamptz AND pg->>'situacao' = ", b(std::string("EFETIVADO")));
  }
  std::vector<std::string> faixas;
  // Joins the base with a one-row table holding the limits and the key. A document in two
  // overlapping ranges counts in both. A seller with rows in the base but none in the range gets a
  // zero row; one with no rows in the base gets none.
  for (const auto& f : req.faixas()) {
    const std::string dentro = "ref BETWEEN f.de AND f.ate";
    // By payment the base has a row per payment, so documents are counted distinct: a sale paid in
    // three parts counts once.
    faixas.push_back(absl::StrCat(
        "SELECT vendedor AS seller_id, f.chave, COALESCE(sum(valor) FILTER (WHERE ", dentro,
        "), 0) AS valor, ", porDocumento ? "count(*)" : "count(DISTINCT documento)",
        " FILTER (WHERE ", dentro, ") AS qtde FROM (SELECT ",
        b(Rfc3339(f.inicio(), f.has_inicio())), "::timestamptz AS de, ",
        b(Rfc3339(f.fim(), f.has_fim())), "::timestamptz AS ate, ", b(f.chave()),
        "::text AS chave) f, base GROUP BY vendedor, f.chave"));
  }
  // Numbering comes last, once base and ranges are in one text; numbering them apart would start
  // both at $1.
  return b.Numera(absl::StrCat("WITH base AS (", base, ") ", absl::StrJoin(faixas, " UNION ALL ")));
}

// Asks for one column, data_venda, as the sign that the aggregation columns are there. The answer
// is a row or nothing.
Consulta SqlColunasDeAgregacao() {
  return {
      "SELECT column_name FROM information_schema.columns WHERE table_name = $1 AND "
      "column_name = $2",
      {std::string("venda_pedido"), std::string("data_venda")}};
}

::pedido::ResumoVendasPorVendedorResponse DobraResumoVendedores(const dao::RawRows& linhas) {
  ::pedido::ResumoVendasPorVendedorResponse out;
  // One entry per row, in the order of the rows. The value is passed on without rounding, unlike
  // the other dashboards.
  for (const auto& l : linhas) {
    auto* t = out.add_totais();
    t->set_seller_id(Texto(l, "seller_id"));
    t->set_chave(Texto(l, "chave"));
    t->set_valor(Real(l, "valor"));
    t->set_quantidade(static_cast<int32_t>(Inteiro(l, "qtde")));
  }
  return out;
}

// ---- The operations -------------------------------------------------------------------

namespace {

// A clock from the options makes the periods and ages reproducible; without one the system's is
// used.
absl::Time Agora(const OpcoesDosPaineis& o) { return o.agora ? o.agora() : absl::Now(); }

absl::Status SoNaNuvem() { return grpcutil::ErrorFailedPrecondition(relatorio::kPainelSoNaNuvem); }

// Runs the statement through the hook, which must be set: the operations test o.vendas before
// coming here. On failure *linhas is left untouched.
absl::Status Agrega(const OpcoesDosPaineis& o, const Context& ctx, const Consulta& c,
                    dao::RawRows* linhas) {
  auto lidas = o.vendas(ctx, c);
  if (!lidas.ok()) return lidas.status();
  *linhas = std::move(*lidas);
  return absl::OkStatus();
}

// The months of a dashboard over the cloud's table, its queries one after
// the other on a context free of the caller's cancellation.
absl::StatusOr<std::vector<AnoMes>> DashboardMeses(const OpcoesDosPaineis& o, const Context& ctx,
                                                   const Intervalo& padrao,
                                                   const Intervalo& detalhe,
                                                   absl::string_view documento,
                                                   const std::string& condicao) {
  Context solto = ctx.WithoutCancel();
  auto span = observability::Span(solto, "dashboard/vendas/Dashboard");
  const std::string org = models::GetCtxValue(ctx, "org");
  if (org.empty()) return absl::InternalError(kSemOrgNoContexto);
  span.SetAttribute("org", org);
  span.SetAttribute("start_date", padrao.inicio);
  span.SetAttribute("end_date", padrao.fim);
  Meses meses;
  // Carts are shown only in the view without a chosen kind, where the wider condition of
  // SqlSituacao applies.
  const bool carrinhos = documento.empty();
  // Read once, so all aggregations count from the same moment.
  const absl::Time agora = Agora(o);
  // The aggregations start in table order, a few at a time; the first failure
  // cancels the group, so the queries still running see a cancelled context
  // and no further one starts.
  auto [grupo, cancela] = solto.WithCancel();
  const auto& tabela = AgregacoesDoPainel();
  // Shared by the workers: fetch_add hands each index to exactly one of them, and a worker stops
  // when the table is used up.
  std::atomic<size_t> proxima{0};
  std::mutex mu;
  absl::Status primeira;
  // The two names from the structured binding are copied in by name; the rest is taken by
  // reference. The locals must therefore outlive the threads, which the joins below see to.
  auto trabalha = [&, grupo = grupo, cancela = cancela] {
    for (size_t i = proxima.fetch_add(1); i < tabela.size(); i = proxima.fetch_add(1)) {
      // Checked after taking an index, so once the group is cancelled no new query begins.
      if (grupo.cancelled()) return;
      const EntradaDoPainel& e = tabela[i];
      const Parametros p{org, e.detalhe ? detalhe : padrao, condicao};
      dao::RawRows linhas;
      // A copy of its own for each query, as the span is opened on it and workers must not share
      // that.
      Context daConsulta = grupo;
      auto consulta =
          observability::Span(daConsulta, absl::StrCat("dashboard/vendas/query/", e.consulta));
      consulta.SetAttribute("org", org);
      consulta.SetAttribute("query", std::string(e.consulta));
      absl::Status st =
          Agrega(o, daConsulta, SqlDaAgregacao(e.agregacao, p, carrinhos, agora), &linhas);
      // The fold runs in the worker too; Meses locks the creation of months.
      if (st.ok()) st = DobraAgregacao(e.agregacao, linhas, carrinhos, meses);
      consulta.RecordError(st);
      if (!st.ok()) {
        std::lock_guard<std::mutex> l(mu);
        // Only the first failure is kept. It is stored before the group is cancelled, so the
        // errors that the cancelling causes in other workers can't take its place.
        if (primeira.ok())
          primeira =
              absl::Status(st.code(), absl::StrCat("erro ao agregar ", e.nome, ": ", st.message()));
        cancela->Cancel();
        return;
      }
    }
  };
  // At least one worker and no more than there are aggregations; a concurrency of 0 or less counts
  // as 1.
  const size_t n = std::min(tabela.size(), static_cast<size_t>(std::max(1, o.concorrencia)));
  // A single worker runs on the caller's thread, which makes the order of the queries the table's
  // order.
  if (n == 1) {
    trabalha();
  } else {
    std::vector<std::thread> tarefas;
    for (size_t k = 0; k < n; ++k) tarefas.emplace_back(trabalha);
    // All threads are joined before primeira and the months are read, so neither read needs the
    // workers' locks.
    for (auto& t : tarefas) t.join();
  }
  if (!primeira.ok()) return primeira;
  std::vector<AnoMes> out = meses.Ordenados();
  span.SetAttribute("months", static_cast<int64_t>(out.size()));
  return out;
}

absl::StatusOr<std::string> CondicaoDoPainel(absl::string_view documento) {
  auto tipo = CondicaoTipo(documento);
  if (!tipo.ok()) return tipo.status();
  // The parentheses keep the kind's condition whole when the contract condition is added to it.
  return absl::StrCat("(", *tipo, ") AND ", CondicaoContrato());
}

}  // namespace

// Runs the monthly aggregations, then the ABC curve over the default period, and joins both in one
// JSON object. Month and kind are checked before the table's presence, so a wrong request gets the
// same answer on both editions.
absl::StatusOr<google::protobuf::Struct> Dashboard(Service&, const OpcoesDosPaineis& o,
                                                   const Context& ctx,
                                                   const ::pedido::DashboardVendasRequest& req) {
  const absl::Time agora = Agora(o);
  auto detalhe = MesDetalhe(req.mes(), agora);
  if (!detalhe.ok()) return detalhe.status();
  auto condicao = CondicaoDoPainel(req.documento());
  if (!condicao.ok()) return condicao.status();
  if (!o.vendas) return SoNaNuvem();
  const Intervalo padrao = PeriodoPadrao(agora);
  auto meses = DashboardMeses(o, ctx, padrao, *detalhe, req.documento(), *condicao);
  if (!meses.ok()) return meses.status();
  dao::RawRows linhas;
  // Known not to be empty here: DashboardMeses has already failed without an organization.
  const std::string org = models::GetCtxValue(ctx, "org");
  Context daCurva = ctx.WithoutCancel();
  auto span = observability::Span(daCurva, "dashboard/vendas/CurvaAbcClientes");
  // Runs after the months, with the same condition but over the default period, so a chosen month
  // doesn't change the curve.
  if (auto st = Agrega(o, daCurva, SqlCurvaAbc({org, padrao, *condicao}), &linhas); !st.ok())
    return absl::Status(st.code(), absl::StrCat("erro ao agregar curva ABC: ", st.message()));
  const std::vector<ResumoAbcClasse> curva = DobraCurvaAbc(linhas);
  span.SetAttribute("classes", static_cast<int64_t>(curva.size()));
  span.End();
  // Written out and parsed again to pass from the ordered JSON type of the builders to the plain
  // one.
  nlohmann::json j = nlohmann::json::parse(
      Json{{"meses", JsonDosMeses(*meses)}, {"curvaAbc", JsonDaCurvaAbc(curva)}}.dump());
  return obj::ToStruct(j);
}

absl::StatusOr<::pedido::WarrantyDashboardResponse> WarrantyDashboard(
    Service&, const OpcoesDosPaineis& o, const Context& ctx,
    const ::pedido::WarrantyDashboardRequest&) {
  if (!o.vendas) return SoNaNuvem();
  const std::string org = models::GetCtxValue(ctx, "org");
  if (org.empty()) return absl::InternalError(kSemOrgNoContexto);
  // Cut to whole seconds, the precision of the text it is compared with.
  const absl::Time agora = absl::FromUnixSeconds(absl::ToUnixSeconds(Agora(o)));
  const absl::CivilSecond cs = absl::ToCivilSecond(agora, absl::UTCTimeZone());
  // The constructor corrects overflowing fields: month 14 becomes February of the next year, and
  // six months from August 31, 2025 is March 3, 2026, as February has no 31st.
  const absl::CivilSecond horizonte(cs.year(), cs.month() + 6, cs.day(), cs.hour(), cs.minute(),
                                    cs.second());
  // The queries compare activeUntil as text, without a cast. That works because UTC times in this
  // fixed-width form sort like the times themselves, so the format here must match the stored one.
  auto texto = [](absl::Time t) {
    return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, absl::UTCTimeZone());
  };
  const std::string agoraTexto = texto(agora);
  const std::string horizonteTexto = texto(absl::FromCivil(horizonte, absl::UTCTimeZone()));
  Context solto = ctx.WithoutCancel();
  auto span = observability::Span(solto, "dashboard/vendas/warrantyResumo");
  span.SetAttribute("org", org);
  dao::RawRows resumo;
  // Covers the warranties in force with no upper limit. The monthly breakdown below ends at the
  // horizon, so its months can add up to less than these totals.
  if (auto st = Agrega(
          o, solto,
          {"SELECT count(*) AS pedidos, COALESCE(sum(NULLIF(doc->'warranty'->>'itemsCount', "
           "'')::bigint), 0) AS itens, COALESCE(sum(NULLIF(doc->'warranty'->>'value', "
           "'')::numeric), 0) AS valor FROM venda_pedido WHERE tenant_id = $1 AND deleted_at IS "
           "NULL AND doc->'warranty'->>'activeUntil' >= $2",
           {org, agoraTexto}},
          &resumo);
      !st.ok())
    return absl::Status(st.code(), absl::StrCat("agregando garantia: ", st.message()));
  ::pedido::WarrantyDashboardResponse out;
  if (!resumo.empty()) {
    out.set_totalpedidos(static_cast<int32_t>(Inteiro(resumo[0], "pedidos")));
    out.set_totalitens(static_cast<int32_t>(Inteiro(resumo[0], "itens")));
    out.set_valortotal(R2(Real(resumo[0], "valor")));
  }
  dao::RawRows meses;
  if (auto st = Agrega(
          o, solto,
          {"SELECT substr(doc->'warranty'->>'activeUntil', 1, 7) AS mes, "
           "COALESCE(sum(NULLIF(doc->'warranty'->>'itemsCount', '')::bigint), 0) AS itens, "
           "COALESCE(sum(NULLIF(doc->'warranty'->>'value', '')::numeric), 0) AS valor FROM "
           "venda_pedido WHERE tenant_id = $1 AND deleted_at IS NULL AND "
           "doc->'warranty'->>'activeUntil' >= $2 AND doc->'warranty'->>'activeUntil' < $3 GROUP "
           "BY 1 ORDER BY 1",
           {org, agoraTexto, horizonteTexto}},
          &meses);
      !st.ok())
    return absl::Status(st.code(), absl::StrCat("breakdown mensal de garantia: ", st.message()));
  for (const auto& l : meses) {
    const std::string mes = Texto(l, "mes");
    auto* m = out.add_breakdownmensal();
    // Turns "2025-08" into "08/2025". A key of another length leaves the label empty, and the
    // amounts are still sent.
    if (mes.size() == 7) m->set_anomes(absl::StrCat(mes.substr(5, 2), "/", mes.substr(0, 4)));
    m->set_itens(static_cast<int32_t>(Inteiro(l, "itens")));
    m->set_valor(R2(Real(l, "valor")));
  }
  return out;
}

absl::StatusOr<::pedido::ResumoVendasPorVendedorResponse> ResumoVendasPorVendedor(
    Service&, const OpcoesDosPaineis& o, const Context& ctx,
    const ::pedido::ResumoVendasPorVendedorRequest& req) {
  // Nothing to sum means an empty answer, with no error. It also protects SqlResumoVendedores,
  // which can't build a valid statement without sellers or ranges.
  if (req.seller_ids().empty() || req.faixas().empty())
    return ::pedido::ResumoVendasPorVendedorResponse();
  const std::string org = models::GetCtxValue(ctx, "org");
  if (org.empty()) return grpcutil::ErrorInternal(kOrgNaoEncontrada);
  if (!o.vendas) return SoNaNuvem();
  // The aggregation columns come with a migration of the cloud's table:
  // until then the sums read the document.
  auto colunas = o.colunas ? o.colunas : std::make_shared<OpcoesDosPaineis::Colunas>();
  // Checked once per shared Colunas, and calls arriving meanwhile wait for the result. A failed
  // check counts as done: the sums keep reading the document, which is slower to read but needs no
  // columns. WithoutCancel keeps a caller who gives up from deciding the outcome for everyone.
  std::call_once(colunas->conferida, [&] {
    dao::RawRows achadas;
    if (auto st = Agrega(o, ctx.WithoutCancel(), SqlColunasDeAgregacao(), &achadas); !st.ok()) {
      log::Warn(
          "não foi possível conferir as colunas de agregação de venda_pedido; a soma das metas "
          "vai ler o documento",
          {log::Err(st)});
    } else if (achadas.empty()) {
      log::Info(
          "venda_pedido sem as colunas de agregação (migração pedido_013): a soma das metas vai "
          "ler o documento");
    } else {
      colunas->temColunas = true;
    }
  });
  // temColunas is written inside call_once alone, and returning from it makes the value visible to
  // this thread.
  const Consulta c = SqlResumoVendedores(req, org, colunas->temColunas);
  dao::RawRows linhas;
  if (auto st = Agrega(o, ctx, c, &linhas); !st.ok())
    return grpcutil::ErrorInternal(absl::StrCat(kFalhaResumoVendedor, st.message()));
  return DobraResumoVendedores(linhas);
}

absl::StatusOr<::pedido::SalesAttributionResponse> SalesAttribution(
    Service&, const OpcoesDosPaineis& o, const Context& ctx,
    const ::pedido::SalesAttributionRequest& req) {
  if (models::GetCtxValue(ctx, "org").empty()) return grpcutil::ErrorInternal(kOrgNaoEncontrada);
  const std::string de(absl::StripAsciiWhitespace(req.date_from()));
  const std::string ate(absl::StripAsciiWhitespace(req.date_to()));
  if (de.empty() || ate.empty())
    return grpcutil::ErrorInvalidArgument(
        "informe o período (date_from e date_to no formato AAAA-MM-DD)");
  // Civil days carry no zone; the zone comes in below, when they become instants. Equal dates are
  // accepted and mean that single day.
  absl::CivilDay inicio, fim;
  if (!absl::ParseCivilTime(de, &inicio))
    return grpcutil::ErrorInvalidArgument(absl::StrCat("data inicial inválida: ", de));
  if (!absl::ParseCivilTime(ate, &fim))
    return grpcutil::ErrorInvalidArgument(absl::StrCat("data final inválida: ", ate));
  if (fim < inicio) return grpcutil::ErrorInvalidArgument("data final anterior à data inicial");
  if (!o.atribuicao) {
    // The terminal keeps no sales table; the cloud's store has no such aggregation.
    if (!o.vendas) return SoNaNuvem();
    return grpcutil::ErrorInternal("o armazenamento de pedidos não agrega vendas por período");
  }
  const absl::TimeZone& z = SaoPaulo();
  // The end passed on is midnight after the last day: 2025-03-01 to 2025-03-31 becomes March 1
  // 00:00 to April 1 00:00 in São Paulo, so the last day is covered in full.
  auto r = o.atribuicao(
      ctx,
      {models::GetCtxValue(ctx, "org"), absl::FromCivil(inicio, z), absl::FromCivil(fim + 1, z),
       std::string(absl::StripAsciiWhitespace(req.utm_source())), "America/Sao_Paulo"});
  if (!r.ok())
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao agregar as vendas do período: ", r.status().message()));
  return MontaSalesAttribution(*r);
}

absl::StatusOr<::pedido::DashboardGrupoResponse> DashboardGrupo(
    Service& s, const OpcoesDosPaineis& o, const Context& ctx,
    const ::pedido::DashboardGrupoRequest& req) {
  const absl::Time agora = Agora(o);
  // The month is checked before any company is asked for.
  auto detalhe = MesDetalhe(req.mes(), agora);
  if (!detalhe.ok()) return detalhe.status();
  std::vector<::org::Org> orgs;
  // Asks for the companies of the group with the permission for this service's kind of document.
  // Without the hook there is no group to speak of, and an empty list is answered as a lack of
  // access.
  if (o.grupo) {
    auto lidas = o.grupo->OrgsDoGrupo(ctx, PermissaoDoGrupo(s.Type));
    if (!lidas.ok()) return lidas.status();
    orgs = std::move(*lidas);
  } else {
    return grpcutil::ErrorFailedPrecondition(grupoempresas::kForaDeGrupo);
  }
  if (orgs.empty()) return absl::PermissionDeniedError(kSemAcessoAoGrupo);
  ::pedido::DashboardGrupoResponse out;
  // Must have the YYYY-MM form of the month records, as ResumoDaEmpresa finds its month by
  // comparing the texts.
  const std::string mes =
      req.mes().empty() ? absl::FormatTime("%Y-%m", agora, timezone::BusinessZone()) : req.mes();
  out.set_mes(mes);
  out.mutable_total()->set_org_nome(kTotalDoGrupo);
  if (!o.vendas) return SoNaNuvem();
  auto condicao = CondicaoDoPainel("");
  if (!condicao.ok()) return condicao.status();
  for (const auto& org : orgs) {
    // DashboardMeses takes the organization from the context, so this is what points its queries
    // at the company in turn.
    const Context daEmpresa = models::SetOrgInContext(ctx, &org);
    // Companies are read one after the other. A failure in one ends the whole answer, so a total
    // that lacks a company isn't returned.
    auto meses = DashboardMeses(o, daEmpresa, PeriodoPadrao(agora), *detalhe, "", *condicao);
    if (!meses.ok())
      return grpcutil::ErrorInternal(
          absl::StrCat("resumo de ", org.name(), ": ", grpcutil::ErrorMessage(meses.status())));
    *out.add_empresas() = ResumoDaEmpresa(org, *meses, mes);
    SomaNoTotal(*out.mutable_total(), out.empresas(out.empresas_size() - 1));
  }
  // After the last company, because it rounds the sums and derives the average from them.
  FinalizaTotal(*out.mutable_total());
  return out;
}

MontaParte ParteDosPaineis(OpcoesDosPaineis o) {
  // Created before the options are copied into the handlers, so the copies share one check of the
  // columns instead of repeating it.
  if (!o.colunas) o.colunas = std::make_shared<OpcoesDosPaineis::Colunas>();
  return [o = std::move(o)](std::weak_ptr<Service> servico) {
    Parte p;
    p.operacoes = [o, servico](api::MethodTable& table, const std::string& svc) -> absl::Status {
      // The pair carries nothing but the request and response types. The handler keeps a copy of
      // the options and gets the service through RegistraOperacao, to which the weak pointer is
      // passed.
      auto liga = [&](auto tipos, const std::string& nome, auto fn) -> absl::Status {
        using Req = typename decltype(tipos)::first_type;
        using Resp = typename decltype(tipos)::second_type;
        return RegistraOperacao<Req, Resp>(
            table, svc + nome, servico,
            [o, fn](Service& s, const Context& ctx, const Req& r) { return fn(s, o, ctx, r); });
      };
      using namespace ::pedido;
      // Registration stops at the first failure, and the operations after it are not attempted.
      if (auto st = liga(std::pair<DashboardVendasRequest, google::protobuf::Struct>{}, "Dashboard",
                         Dashboard);
          !st.ok())
        return st;
      if (auto st = liga(std::pair<WarrantyDashboardRequest, WarrantyDashboardResponse>{},
                         "WarrantyDashboard", WarrantyDashboard);
          !st.ok())
        return st;
      if (auto st =
              liga(std::pair<ResumoVendasPorVendedorRequest, ResumoVendasPorVendedorResponse>{},
                   "ResumoVendasPorVendedor", ResumoVendasPorVendedor);
          !st.ok())
        return st;
      if (auto st = liga(std::pair<SalesAttributionRequest, SalesAttributionResponse>{},
                         "SalesAttribution", SalesAttribution);
          !st.ok())
        return st;
      return liga(std::pair<DashboardGrupoRequest, DashboardGrupoResponse>{}, "DashboardGrupo",
                  DashboardGrupo);
    };
    return p;
  };
}

}  // namespace dv::pedido::painel
