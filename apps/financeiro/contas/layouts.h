// The titles' built-in report definitions for the report service: the ten
// title reports, the duplicata and receipt prints, and the financial
// dashboard. Each layout is built here, in the subset of the report
// designer's format the prints use, over the document `Report` answers
// ({dadosRelatorio, org, data} with each title's `pagamentos`). Both kinds
// register the same definitions (their ids derive from their names).
#pragma once

#include <string>
#include <vector>

#include "apps/report/report.h"
#include "apps/report/report.pb.h"

namespace dv::contas {

// One registration call: a group key and its definitions.
struct GrupoDeRelatorios {
  std::string modulo;
  std::vector<::report::Report> relatorios;
};

inline constexpr char kModuloRelatorios[] = "contas_relatorio";
inline constexpr char kModuloDuplicata[] = "contas_impressao_duplicata";
inline constexpr char kModuloRecibo[] = "contas_recibo";
inline constexpr char kModuloPainel[] = "contas_dashboard";
// The route the dashboard reads its titles from (both kinds together).
inline constexpr char kRotaRelatorioContas[] = "/api/contas/report";

// The receipt layout ("contasRecibo"), over {recibos: [one item]}.
extern const char kLayoutRecibo[];

// "contas_relatorio" (the ten reports), "contas_impressao_duplicata" and
// "contas_recibo", in that order.
std::vector<GrupoDeRelatorios> RelatoriosDasContas();
// "contas_dashboard": "resumoFinanceiro".
std::vector<GrupoDeRelatorios> PaineisDasContas();

// One AddDefaultReports per group; without a service each only logs.
void AddReports(report::ServicoDeLayouts* servico);
void AddDashboards(report::ServicoDeLayouts* servico);

}  // namespace dv::contas
