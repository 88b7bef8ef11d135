// The financial dashboard's shaping: the rows of its four queries turned
// into the answer, as plain functions of the rows and of today's date in
// the business zone. The service runs the queries (ServicoContas::Dashboard).
#pragma once

#include <string>
#include <vector>

#include "absl/time/civil_time.h"
#include "apps/financeiro/contas/consultas.h"
#include "apps/financeiro/contas/contas.pb.h"

namespace dv::contas {

// The persons listed in a summary, at most, largest totals first.
inline constexpr int kPessoasDoResumo = 5;
// The oldest overdue titles listed of each kind.
inline constexpr int kAtrasosPorTipo = 5;
// The days of the next-days list, today included.
inline constexpr int kProximosDias = 30;

inline constexpr char kSemOrgNoDashboard[] = "org nao encontrada no contexto";

// The answer before any query: the six summaries present and empty, no
// lists.
::contas::DashboardResponse NovoResumoResponse();

// Whether the first person comes before the second in a summary's list:
// the larger total first (equal totals by id, so the list is the same on
// every reading).
bool PessoaVemAntes(const ::contas::ResumoPessoa& a, const ::contas::ResumoPessoa& b);
// The summary's list: its persons ranked, cut to kPessoasDoResumo.
void PessoasMapToSlice(::contas::ResumoDados& r);

// "jan/2026" for 202601: the month's short Portuguese name and the year;
// the number itself when it names no month.
std::string FormatMesAno(int32_t mes_int);

// The six summaries of `r` (person lists included) from the today/overdue
// rows: "pag" feeds pagar and pago, "rec" receber and recebido.
void BuildResumoHojeAtrasada(const std::vector<LinhaHojeAtrasada>& linhas,
                             ::contas::DashboardResponse& r);
// One entry per month of the rows, in ascending order.
std::vector<::contas::ResumoMesAno> BuildPagarReceberMesAno(const std::vector<LinhaMesAno>& linhas);
// `dias` entries from `hoje`, each with the rows of its day (cents).
std::vector<::contas::ResumoDia> BuildProximosDias(const std::vector<LinhaDia>& linhas,
                                                   absl::CivilDay hoje, int dias);
// The overdue titles as listed: due day in the business zone and the whole
// days from it to `hoje`, amount in cents.
std::vector<::contas::ContaAtrasada> BuildMaioresAtrasos(const std::vector<LinhaAtraso>& linhas,
                                                         absl::CivilDay hoje);

}  // namespace dv::contas
