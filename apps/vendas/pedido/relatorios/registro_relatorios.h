// The sales documents' report definitions for the cloud's report service:
// the print layouts, the service-order and optical prints, the receipts, the
// 39 sales reports and the dashboards, each key one registration. The
// terminal registers none of them (its report list is the device's prints).
//
// The designer layouts are built here from one list layout (page header with
// the company, title and criteria; column titles; optional group; a line per
// document; sums; footer) and one form layout, in the subset of the designer
// format the print layouts use; the HTML reports carry their page template.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "apps/report/report.h"
#include "apps/report/report.pb.h"

namespace dv::pedido::registro {

struct ModuloDeRelatorios {
  std::string modulo;
  std::vector<::report::Report> relatorios;
};

// The data source every definition with data shares: POST
// "/api/pedidos/report" with the definition's name and the user's filter.
::datasource::DataSource FonteDosPedidos();

// A designer list: column titles and the document's field each prints,
// optionally grouped, with sums of the money columns.
struct ColunaDaLista {
  std::string titulo, campo;
  double largura = 20;
  bool soma = false;
};
struct Lista {
  std::string nome, titulo;
  std::vector<ColunaDaLista> colunas;
  std::string grupoRotulo, grupoCampo;  // none: no group
  bool paisagem = false;
  std::string nota;
};
std::string LayoutDeLista(const Lista& l);

// In registration order: the given print layouts by key, the five service
// order, warranty and optical prints, "pedido_comprovantes" and
// "pedido_relatorios".
std::vector<ModuloDeRelatorios> RelatoriosDosPedidos(
    const std::map<std::string, std::vector<::report::Report>>& impressoes);
// "pedido_dashboard".
std::vector<ModuloDeRelatorios> PaineisDosPedidos();

// One AddDefaultReports per key; without a service each key only logs.
void AddReports(report::ServicoDeLayouts* servico,
                const std::map<std::string, std::vector<::report::Report>>& impressoes);
void AddDashboards(report::ServicoDeLayouts* servico);

}  // namespace dv::pedido::registro
