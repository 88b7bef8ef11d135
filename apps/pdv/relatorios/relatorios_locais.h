// The terminal's print layouts: a fixed set built into the program (the
// sales-document prints and the two fiscal ones), served as the report
// service the front end and the local NFC-e print ask for layouts.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/report/report.pb.h"
#include "base/context.h"

namespace dv::pdv {

using LayoutsPorModulo = std::map<std::string, std::vector<::report::Report>>;

// The sales-document print layouts by module key: "pedido_impressao" (4),
// "pedido_impressao_medidas" (13) and "pedido_impressao_bobina" (2); the
// variants of a layout share its text, their names set the print's content.
LayoutsPorModulo PrintReports();

// The fiscal layouts' report definitions, each reading the note as JSON
// under the data source "Nfe": the A4 DANFE of an NF-e and the DANFCE
// receipt roll.
std::string TemplateDanfeNfe();
std::string TemplateDanfeNfce();

// PrintReports plus "nfe_impressao_danfe" and "nfce_impressao_danfe"; built
// anew on every call.
LayoutsPorModulo LayoutsDoDispositivo();

// A template that prints `numero` made to print `numeroImpressao`, the
// number a document made offline carries on the terminal. Unchanged unless
// both the printed field and the data-source column are found.
std::string PrintsTerminalNumbering(std::string_view tpl);

// A copy of the layout as served: module, terminal numbering, system flag,
// a stable id from module and name, type REPORT when unspecified.
::report::Report LayoutDoSistema(const std::string& modulo, const ::report::Report& layout);

// The served layouts are built once, on the first call: they come from the
// program itself and never change while it runs.
class RelatoriosLocais {
 public:
  // `modulo` and `nome` filter; sorted by module, then priority.
  ::report::ListReportResponse List(const Context& ctx,
                                    const ::report::ListReportRequest& req) const;
  // By id, or by `report_name` when given; NotFound
  // "Layout de impressão não encontrado neste dispositivo".
  absl::StatusOr<::report::GetReportResponse> Get(const Context& ctx,
                                                  const ::report::GetReportRequest& req) const;

 private:
  // Every layout as served, sorted by module, then priority.
  const std::vector<::report::Report>& Todos() const;

  mutable std::once_flag montados_;
  mutable std::vector<::report::Report> todos_;
};

}  // namespace dv::pdv
