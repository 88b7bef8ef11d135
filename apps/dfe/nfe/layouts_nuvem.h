// The note service's built-in report definitions for the cloud's report
// service: the two print layouts, the NFC-e inconsistency report and the 13
// note lists, each module key one registration. The list layouts are the
// report designer's JSON (files under layouts/, built into the program);
// the two print layouts are the terminal's, handed in by whoever registers.
#pragma once

#include <string>
#include <vector>

#include "apps/datasource/datasource.pb.h"
#include "apps/report/report.h"
#include "apps/report/report.pb.h"

namespace dv::nfe {

inline constexpr char kModuloRelatoriosDeNotas[] = "nfe_relatorio";
inline constexpr char kModuloInconsistencias[] = "nfe_inconsistencia";
inline constexpr char kModuloDanfeNfe[] = "nfe_impressao_danfe";
inline constexpr char kModuloDanfeNfce[] = "nfce_impressao_danfe";

// The DANFE (A4) and DANFCE (receipt roll) layouts.
struct LayoutsDeImpressao {
  std::string danfeNfe, danfeNfce;
};

struct RelatoriosDoModulo {
  std::string modulo;
  std::vector<::report::Report> relatorios;
};

// The data source the note lists share: POST "/api/nfe/report" with the
// report's current filter, the data read from "response.data".
::datasource::DataSource FonteDasNotas();

// The designer layout of a built-in report by its name ("NfeListaSimples",
// "nfceInconsistencias"…); empty when there is none.
std::string LayoutDasNotas(const std::string& nome);

// The lists' default filter: the notes' catalogue with the emission preset
// to this month.
const ::Filter& FiltroDosRelatoriosDeNotas();

// In registration order: the two DANFE keys, "nfe_inconsistencia", then
// "nfe_relatorio" with its 13 lists by priority.
std::vector<RelatoriosDoModulo> RelatoriosDasNotas(const LayoutsDeImpressao& impressao);

// One AddDefaultReports per module key; without a service each key only
// logs. Registered again, the records keep their ids, modules and names.
void AddReports(report::ServicoDeLayouts* servico, const LayoutsDeImpressao& impressao);

}  // namespace dv::nfe
