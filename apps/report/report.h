// The shared steps of the business services' report operations: the data a
// layout receives and its JSON, the criteria line printed on a report, the
// period a report must have, HTML reports from text templates, the outside
// report generator and the registration of a module's built-in layouts.
// The library dv_report also holds the small shared services of
// apps/customfields, apps/scheduler, apps/trash, apps/review and
// apps/healthcheck (the last one used by the cloud only).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/org/org.pb.h"
#include "apps/report/campos.h"
#include "apps/report/report.pb.h"
#include "base/context.h"
#include "filter/filter.pb.h"
#include "google/protobuf/timestamp.pb.h"
#include "nlohmann/json.hpp"
#include "tpl/value.h"

namespace dv::report {

inline constexpr char kPeriodoObrigatorio[] =
    "Informe o período (data inicial e final) para gerar o relatório.";

struct DadosRelatorio {
  std::string criterio;
  std::string titulo;
};

// What a layout receives: the header, the company and the report's data.
struct RelatorioModel {
  DadosRelatorio dados_relatorio;
  org::Org org;
  nlohmann::ordered_json data;  // null when absent
};

// {"dadosRelatorio":…,"org":…,"data":…}, compact, its UTC timestamps moved
// into the shop's zone; empty when it cannot be written. The company is
// written by its schema field names with empty fields left out and without
// its members (`users`: e-mails, sessions, codes are no report's business).
std::string GetJson(const RelatorioModel& model);

// The company written field by field (schema names, empty fields left out,
// timestamps as seconds and nanos, enums as numbers), `users` left out.
nlohmann::ordered_json OrgPorCampos(const org::Org& org);
// "Critérios: …" from the filter's conditions; empty for an absent filter or
// one without conditions.
std::string BuildCriterioFromFilter(const ::Filter* filter);

// A copy of the filter with `value` set on every condition of the field.
::Filter ComPeriodo(const ::Filter& filter, std::string_view campo, std::string_view valor);

// Whether the filter closes a period on the field: an EQUALS condition with a
// readable date, or a lower (GT/GTE) and an upper (LT/LTE) bound with
// readable dates. Conditions marked `not` count for nothing.
bool PeriodoFechado(const ::Filter& filter, std::string_view campo);

// Passes with ids, with a valid pair of timestamps (read in pairs), or with a
// closed period on a date field of the module's filter; otherwise
// InvalidArgument kPeriodoObrigatorio.
absl::Status ValidaPeriodo(const std::vector<std::string>& ids, const ::Filter& pedido,
                           const ::Filter& modulo,
                           const std::vector<const google::protobuf::Timestamp*>& periodos);

// Renders the layout (a template named "report" with the shared template
// functions) over the data and minifies it. Nothing is escaped for the
// layout: it wraps every value in escapeHtml. Should the minifier fail, the
// page comes back as rendered (and a warning is logged).
absl::StatusOr<std::string> HtmlReportRender(std::string_view layout, const tpl::Value& data);

// The result page of a file import (sales, products, titles): the refusal
// groups in name order, each error as it came with its item under
// `chaveDoItem` ("Conta", "Produto"), its reason and details, then the
// counts and the time of the page; a title only when one is given.
struct ErroDaPaginaDeImportacao {
  std::string item;
  std::string motivo;
  std::vector<std::string> detalhes;
};
struct PaginaDeImportacao {
  std::string chaveDoItem;
  std::map<std::string, std::vector<ErroDaPaginaDeImportacao>> grupos;
  int64_t sucesso = 0;
  int64_t falhas = 0;
  int64_t total = 0;
  std::optional<std::string> titulo;
};
absl::StatusOr<std::string> RenderizaPaginaDeImportacao(std::string_view layout,
                                                        const PaginaDeImportacao& pagina);

// Fills the page from an import answer of any of the services: they share
// the shape (`erros_by_category` of groups of errors with reason and
// details); `item` reads the error's item.
template <typename Resposta, typename Item>
PaginaDeImportacao PaginaDaResposta(const Resposta& r, std::string chaveDoItem, Item item) {
  PaginaDeImportacao p;
  p.chaveDoItem = std::move(chaveDoItem);
  for (const auto& [nome, g] : r.erros_by_category()) {
    auto& erros = p.grupos[nome];
    for (const auto& e : g.errors()) {
      erros.push_back({item(e), e.reason(), {e.details().begin(), e.details().end()}});
    }
  }
  p.sucesso = r.success();
  p.falhas = r.failed();
  p.total = r.total();
  return p;
}

// The report service's layout store, where one runs (never on the terminal).
class ServicoDeLayouts {
 public:
  virtual ~ServicoDeLayouts() = default;
  virtual absl::StatusOr<::report::CreateReportResponse> Create(
      const Context& ctx, const ::report::CreateReportRequest& req) = 0;
};

// Registers a module's built-in layouts: module, system flag, the id derived
// from "module/nome" when missing, REPORT when the kind is unspecified,
// autoFilter for dashboards. Failures are logged per layout; without a
// service it only logs.
void AddDefaultReports(ServicoDeLayouts* servico, const std::string& modulo,
                       std::vector<::report::Report>& layouts);

// The outside report generator ("/report.ReportService/GenerateReport").
using GeradorDeRelatorios = std::function<absl::StatusOr<::report::GenerateReportResponse>(
    const Context&, const ::report::GenerateReportRequest&)>;

// Sends the data (a message in its JSON form) to the generator.
absl::StatusOr<::report::GenerateReportResponse> GenerateReport(
    const Context& ctx, const GeradorDeRelatorios& gerador, const std::string& nome,
    const google::protobuf::Message* dados, const std::string& saida);

struct RelatorioPdf {
  std::string caminho;  // where the generator was told to write
  std::string pdf;
};

// Has the generator write "<temporary folder>/<nome>.pdf" and answers its
// bytes. The temporary folder is removed on every way out.
absl::StatusOr<RelatorioPdf> GenerateReportPdf(const Context& ctx,
                                               const GeradorDeRelatorios& gerador,
                                               const std::string& nome, const std::string& json);

}  // namespace dv::report
