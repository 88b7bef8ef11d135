/*
 * Turns the rows of four account queries into one dashboard answer, and separately works out an
 * outstanding balance. ServicoContas::Dashboard reads the clock once, derives day bounds in the
 * business zone, and runs the queries on four threads that each pass their rows to a Build
 * function. Those functions depend only on their arguments, so the same rows and date give the
 * same result. The threads share the query object, a mutex and the first error, but write to
 * separate results, which are joined into the response after the last thread ends.
 * GetOutstandingBalance runs one query on the caller's thread and rounds its result.
 */
#include "apps/financeiro/contas/dashboard.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/financeiro/contas/service.h"
#include "apps/observability/observability.h"
#include "base/errors.h"
#include "base/log.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "timezone/timezone.h"

namespace dv::contas {
namespace {

using ::contas::DashboardResponse;
using ::contas::ResumoDados;
using number::R2;

constexpr char kOrgDoSaldo[] = "Organizacao nao encontrada a partir do contexto em GetSaldoDevedor";

// Count and total grow on every call, but a person enters the map only with a positive amount. A
// row with quantity 2 and total 0 therefore raises the count by 2 and adds nobody to the ranking.
void Soma(ResumoDados& r, int64_t qtde, double total, const LinhaHojeAtrasada& l) {
  r.set_qtde(r.qtde() + static_cast<int32_t>(qtde));
  r.set_total(r.total() + total);
  if (total <= 0) return;
  auto& p = (*r.mutable_pessoasmap())[l.pessoa_id];
  // A person seen for the first time is a default entry with both texts empty, so id and name come
  // from the first row and later rows only add to the total.
  if (p.pessoa_id().empty() && p.pessoa_nome().empty()) {
    p.set_pessoa_id(l.pessoa_id);
    p.set_pessoa_nome(l.pessoa_nome);
  }
  p.set_total(p.total() + total);
}

}  // namespace

// Calling a mutable_ accessor marks a protobuf submessage as present even if nothing is set in it,
// so a reader finds zeroed summaries instead of absent ones. The paid and received sides have no
// overdue summary.
DashboardResponse NovoResumoResponse() {
  DashboardResponse r;
  r.mutable_pagar()->mutable_hoje();
  r.mutable_pagar()->mutable_atrasada();
  r.mutable_pago()->mutable_hoje();
  r.mutable_receber()->mutable_hoje();
  r.mutable_receber()->mutable_atrasada();
  r.mutable_recebido()->mutable_hoje();
  return r;
}

// This is the comparator given to std::sort, so it must stay a strict ordering: two equal entries
// compare false both ways.
bool PessoaVemAntes(const ::contas::ResumoPessoa& a, const ::contas::ResumoPessoa& b) {
  if (a.total() != b.total()) return a.total() > b.total();
  return a.pessoa_id() < b.pessoa_id();
}

// Protobuf map iteration order is unspecified, so the entries are copied out and sorted before the
// cut. The map keeps every person, and the old list is cleared first, so a second call gives the
// same list without duplicates.
void PessoasMapToSlice(ResumoDados& r) {
  std::vector<::contas::ResumoPessoa> pessoas;
  pessoas.reserve(r.pessoasmap_size());
  for (const auto& [id, p] : r.pessoasmap()) pessoas.push_back(p);
  std::sort(pessoas.begin(), pessoas.end(), PessoaVemAntes);
  if (pessoas.size() > static_cast<size_t>(kPessoasDoResumo)) pessoas.resize(kPessoasDoResumo);
  r.clear_pessoas();
  for (auto& p : pessoas) *r.add_pessoas() = std::move(p);
}

std::string FormatMesAno(int32_t mes_int) {
  static constexpr std::array<const char*, 12> kMeses = {"jan", "fev", "mar", "abr", "mai", "jun",
                                                         "jul", "ago", "set", "out", "nov", "dez"};
  // The number is year times 100 plus month: 202612 leaves month 12 and year 2026, giving
  // "dez/2026". With 202613 the month is out of range, so the text is "202613"; the check also
  // guards the array index.
  const int32_t mes = mes_int % 100;
  if (mes_int <= 0 || mes < 1 || mes > 12) return absl::StrCat(mes_int);
  return absl::StrFormat("%s/%04d", kMeses[mes - 1], mes_int / 100);
}

void BuildResumoHojeAtrasada(const std::vector<LinhaHojeAtrasada>& linhas, DashboardResponse& r) {
  for (const auto& l : linhas) {
    ::contas::ResumoPagarReceber* aberto = nullptr;
    ::contas::ResumoPagoRecebido* pago = nullptr;
    if (l.tipo == kTipoPagar) {
      aberto = r.mutable_pagar();
      pago = r.mutable_pago();
    } else if (l.tipo == kTipoReceber) {
      aberto = r.mutable_receber();
      pago = r.mutable_recebido();
    } else {
      // A row of any other kind counts in no summary.
      continue;
    }
    if (l.hoje_qtd > 0) Soma(*aberto->mutable_hoje(), l.hoje_qtd, l.hoje_total, l);
    if (l.atrasada_qtd > 0) Soma(*aberto->mutable_atrasada(), l.atrasada_qtd, l.atrasada_total, l);
    if (l.pago_hoje_qtd > 0) Soma(*pago->mutable_hoje(), l.pago_hoje_qtd, l.pago_hoje_total, l);
  }
  // Ranking waits until all rows are added, because a person's total may still grow with a later
  // row. It runs over all six summaries, even those without rows.
  for (ResumoDados* d :
       {r.mutable_pagar()->mutable_hoje(), r.mutable_pagar()->mutable_atrasada(),
        r.mutable_pago()->mutable_hoje(), r.mutable_receber()->mutable_hoje(),
        r.mutable_receber()->mutable_atrasada(), r.mutable_recebido()->mutable_hoje()}) {
    PessoasMapToSlice(*d);
  }
}

std::vector<::contas::ResumoMesAno> BuildPagarReceberMesAno(
    const std::vector<LinhaMesAno>& linhas) {
  // The ordered map both merges rows of one month and sorts the output, since 202512 is less than
  // 202601. A receivable of 100 and a payable of 40 in 202601 become a single entry. A month
  // without rows gets no entry.
  std::map<int32_t, ::contas::ResumoMesAno> meses;
  for (const auto& l : linhas) {
    auto& m = meses[l.mes_int];
    if (m.mes_ano().empty()) m.set_mes_ano(FormatMesAno(l.mes_int));
    if (l.tipo == kTipoReceber) m.set_receber(m.receber() + l.total);
    if (l.tipo == kTipoPagar) m.set_pagar(m.pagar() + l.total);
  }
  std::vector<::contas::ResumoMesAno> out;
  out.reserve(meses.size());
  for (auto& [mes, m] : meses) out.push_back(std::move(m));
  return out;
}

std::vector<::contas::ResumoDia> BuildProximosDias(const std::vector<LinhaDia>& linhas,
                                                   absl::CivilDay hoje, int dias) {
  // Every day gets an entry up front, so days without rows appear with zero amounts. A negative
  // count gives an empty list instead of a huge size.
  std::vector<::contas::ResumoDia> out(static_cast<size_t>(std::max(dias, 0)));
  std::map<std::string, size_t> posicao;
  for (int i = 0; i < dias; ++i) {
    // Civil day arithmetic crosses month ends: from 2026-01-30, i = 2 gives 2026-02-01. The same
    // text is the lookup key, so a row matches only if its day is written as YYYY-MM-DD.
    out[i].set_dia(absl::FormatCivilTime(hoje + i));
    posicao[out[i].dia()] = static_cast<size_t>(i);
  }
  for (const auto& l : linhas) {
    auto it = posicao.find(l.dia);
    if (it == posicao.end()) continue;
    auto& d = out[it->second];
    // Rounding after each addition keeps the running sum at cents when several rows fall on one
    // day.
    if (l.tipo == kTipoReceber) d.set_receber(R2(d.receber() + l.total));
    if (l.tipo == kTipoPagar) d.set_pagar(R2(d.pagar() + l.total));
  }
  return out;
}

std::vector<::contas::ContaAtrasada> BuildMaioresAtrasos(const std::vector<LinhaAtraso>& linhas,
                                                         absl::CivilDay hoje) {
  std::vector<::contas::ContaAtrasada> out;
  out.reserve(linhas.size());
  for (const auto& l : linhas) {
    ::contas::ContaAtrasada c;
    c.set_id(l.id);
    c.set_tipo(l.tipo);
    c.set_pessoa_nome(l.pessoa_nome);
    c.set_descricao(l.descricao);
    c.set_plano_conta_nome(l.plano_conta_nome);
    c.set_valor(R2(l.divida));
    // The stored instant's day where the shop is; a text that is no
    // instant by its first ten characters.
    std::optional<absl::CivilDay> dia;
    absl::Time instante;
    std::string erro;
    // An instant is moved to the business zone before its day is taken: 2026-03-10T02:00:00Z is
    // 2026-03-09 in a zone three hours behind UTC. A bare date such as 2026-03-10 fails this parse
    // and is read below as a calendar day, with no zone shift.
    if (absl::ParseTime(absl::RFC3339_full, l.vencimento, &instante, &erro)) {
      dia = absl::ToCivilDay(instante, timezone::BusinessZone());
    } else if (l.vencimento.size() >= 10) {
      absl::CivilDay lido;
      if (absl::ParseCivilTime(l.vencimento.substr(0, 10), &lido)) dia = lido;
    }
    if (dia) {
      c.set_vencimento(absl::FormatCivilTime(*dia));
      // Subtracting civil days gives whole calendar days whatever the time of day: due 2026-03-10
      // and today 2026-03-15 gives 5. Without a readable date the field stays at its default of 0.
      c.set_dias_atraso(static_cast<int32_t>(hoje - *dia));
    } else if (l.vencimento.size() >= 10) {
      c.set_vencimento(l.vencimento.substr(0, 10));
    }
    out.push_back(std::move(c));
  }
  return out;
}

absl::StatusOr<DashboardResponse> ServicoContas::Dashboard(
    const Context& ctx, const ::contas::DashboardRequest&) const {
  const std::string org = ctx.Text("org");
  if (org.empty()) return Error(kSemOrgNoDashboard);
  if (consultas_ == nullptr) return absl::FailedPreconditionError(kConsultasIndisponiveis);
  // Today where the shop is; every bound an instant.
  const absl::TimeZone& zona = timezone::BusinessZone();
  // One reading of the clock feeds all the bounds, so the four queries agree on what today is even
  // if midnight passes while they run.
  const absl::Time agora = Agora();
  const absl::CivilDay hoje = absl::ToCivilDay(agora, zona);
  const absl::Time inicio = absl::FromCivil(hoje, zona);
  const absl::Time amanha = absl::FromCivil(hoje + 1, zona);
  const absl::CivilSecond s = absl::ToCivilSecond(agora, zona);
  // This bound keeps the current time of day, unlike the others, which fall at the start of a day.
  // CivilSecond normalises a missing date, so a year after 29 February becomes 1 March.
  const absl::Time daquiAUmAno = absl::FromCivil(
      absl::CivilSecond(s.year() + 1, s.month(), s.day(), s.hour(), s.minute(), s.second()), zona);
  // With 30 days listed, the last is today plus 29, so this is the instant right after it ends.
  const absl::Time fimDosDias = absl::FromCivil(hoje + kProximosDias, zona);

  // Each task shapes its own part, apart from the others; the answer is put
  // together once all have finished. The first failure cancels the
  // others' context, and its error is the answer.
  DashboardResponse resumo = NovoResumoResponse();
  std::vector<::contas::ResumoMesAno> meses;
  std::vector<::contas::ResumoDia> dias;
  std::vector<::contas::ContaAtrasada> atrasos;
  auto [grupo, cancela] = ctx.WithCancel();
  ConsultasDasContas& q = *consultas_;
  struct Tarefa {
    const char* prefixo;
    std::function<absl::Status(const Context&)> roda;
  };
  // Each task assigns to a different local, so these writes need no lock. A new task must have its
  // own target too, and the array size must grow with it.
  const std::array<Tarefa, 4> tarefas = {{
      {"resumo hoje/atrasada",
       [&](const Context& c) {
         auto linhas = q.ResumoHojeAtrasada(c, org, inicio, amanha);
         if (!linhas.ok()) return linhas.status();
         BuildResumoHojeAtrasada(*linhas, resumo);
         return absl::OkStatus();
       }},
      {"pagar receber mes/ano",
       [&](const Context& c) {
         auto linhas = q.PagarReceberMesAno(c, org, inicio, daquiAUmAno);
         if (!linhas.ok()) return linhas.status();
         meses = BuildPagarReceberMesAno(*linhas);
         return absl::OkStatus();
       }},
      {"proximos dias",
       [&](const Context& c) {
         auto linhas = q.ProximosDias(c, org, inicio, fimDosDias);
         if (!linhas.ok()) return linhas.status();
         dias = BuildProximosDias(*linhas, hoje, kProximosDias);
         return absl::OkStatus();
       }},
      {"maiores atrasos",
       [&](const Context& c) {
         auto linhas = q.MaioresAtrasos(c, org, inicio, kAtrasosPorTipo);
         if (!linhas.ok()) return linhas.status();
         atrasos = BuildMaioresAtrasos(*linhas, hoje);
         return absl::OkStatus();
       }},
  }};
  std::mutex mu;
  absl::Status primeira;
  std::vector<std::thread> threads;
  threads.reserve(tarefas.size());
  for (const Tarefa& t : tarefas) {
    // The lambda refers to locals of this method, which must outlive the threads; the context and
    // its canceller are copied into each one.
    threads.emplace_back([&, grupo = grupo, cancela = cancela] {
      if (grupo.cancelled()) return;
      absl::Status st = t.roda(grupo);
      if (st.ok()) return;
      std::lock_guard<std::mutex> l(mu);
      // The error is stored before the cancel, under the same lock, so failures caused by that
      // cancel arrive later and cannot replace it.
      if (primeira.ok()) primeira = Wrap(st, t.prefixo);
      cancela->Cancel();
    });
  }
  // Joining comes before the error and the results are read without the lock. A std::thread
  // destroyed while still joinable would end the process.
  for (auto& t : threads) t.join();
  if (!primeira.ok()) return primeira;
  for (auto& m : meses) *resumo.add_pagar_receber_por_mes() = std::move(m);
  for (auto& d : dias) *resumo.add_proximos_dias() = std::move(d);
  for (auto& a : atrasos) *resumo.add_maiores_atrasos() = std::move(a);
  return resumo;
}

absl::StatusOr<::contas::GetOutstandingBalanceResponse> ServicoContas::GetOutstandingBalance(
    const Context& ctx, const ::contas::GetOutstandingBalanceRequest& req) const {
  Context rastreado = ctx;
  auto span = observability::Span(rastreado, "financeiro/contas/GetOutstandingBalance");
  span.SetAttribute("pessoaId", req.pessoa_id());
  // Anything other than the payable kind is treated as receivable.
  const std::string tipo = tipo_ == kTipoPagar ? kTipoPagar : kTipoReceber;
  const std::string org = models::GetOrgFromContext(ctx).id();
  if (org.empty()) {
    log::Error(kOrgDoSaldo, {{"tipo", tipo}, {"pessoaId", req.pessoa_id()}});
    return Error(absl::StrCat(kOrgDoSaldo, " "));
  }
  if (consultas_ == nullptr) return absl::FailedPreconditionError(kConsultasIndisponiveis);
  std::vector<std::string> orgs = {org};
  // When this hook is set, its list replaces the context's organisation, which then counts only if
  // the list includes it. A failed lookup ends the call instead of giving a partial balance.
  if (d_.orgsLimiteCredito) {
    auto lidas = d_.orgsLimiteCredito(ctx);
    if (!lidas.ok()) return lidas.status();
    orgs = *std::move(lidas);
  }
  // The store reaches the organisations the context names: all of them.
  const Context daConsulta = rastreado.WithValue<std::string>("org", absl::StrJoin(orgs, ","));
  auto saldo = consultas_->SaldoDevedor(daConsulta, orgs, tipo, req.pessoa_id());
  if (!saldo.ok()) return saldo.status();
  ::contas::GetOutstandingBalanceResponse out;
  out.set_saldo(R2(*saldo));
  return out;
}

}  // namespace dv::contas
