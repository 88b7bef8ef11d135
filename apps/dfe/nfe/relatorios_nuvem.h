// The note service's reports in the cloud: the note lists of the kinds asked
// for (one list over the named collections), the numbering-hole report and
// the annual chart, each answered as JSON in `response.data`, and mailed when
// the request names an address. The terminal answers none of them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/nfe/importacao.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/dfe/nfe/saltos.h"
#include "apps/org/org.pb.h"
#include "base/context.h"

namespace dv::nfe {

inline constexpr char kSemNotasNoRelatorio[] = "Nenhuma nota fiscal encontrada";
inline constexpr char kTituloSaltos[] = "Saltos de numeração (últimos 60 dias)";

// One month of the annual chart.
struct MesData {
  std::string Mes;  // "Jan/26"
  int NfeAutorizada = 0, NfePendente = 0, NfeCancelada = 0;
  double NfeAutorizadaValor = 0, NfePendenteValor = 0, NfeCanceladaValor = 0;
  int NfceAutorizada = 0, NfcePendente = 0, NfceCancelada = 0;
  double NfceAutorizadaValor = 0, NfcePendenteValor = 0, NfceCanceladaValor = 0;
  std::string Order;  // "2026-01", not written
};

// What a report mail carries to the report service's mailer.
struct EmailDoRelatorio {
  std::string fromEmail, fromName;
  std::vector<std::string> to;
  std::string subject, reportName, reportModule, reportData;
};

struct DependenciasRelatorios {
  InstanciasDeNotas instancias;
  // The incoming notes read as a note list ("dfe_entrada"); none: that kind
  // is not read.
  std::shared_ptr<Service> entrada;
  std::function<absl::StatusOr<::config::Config>(const Context&)> config;
  // The hole check of the report "NfeSaltosNumeracao"; none: code 9.
  std::shared_ptr<const Verificacoes> verificacoes;
  // The company header of the reports.
  std::function<::org::Org(const Context&, const ::config::Config&)> org;
  // The report service's mailer; unset: the mail is not sent (logged).
  std::function<absl::Status(const Context&, const EmailDoRelatorio&)> enviaPorEmail;
  std::function<absl::Time()> agora = [] { return absl::Now(); };
};

class RelatoriosDeNotas {
 public:
  explicit RelatoriosDeNotas(DependenciasRelatorios d);

  // entrada: the call reached the incoming-note service.
  absl::StatusOr<::nfe::ReportResponse> Report(const Context& ctx, ::nfe::ReportRequest req,
                                               bool entrada = false) const;
  // The months from the first of the month a year ago to now, in order.
  std::vector<MesData> GetAnnualChartData(const Context& ctx) const;
  // The criteria line of a list request ("" when nothing is asked for).
  static std::string Criterio(const ::nfe::ListNfeRequest& req);

 private:
  absl::StatusOr<std::string> Lista(const Context& ctx, const ::nfe::ListNfeRequest& req,
                                    const ::org::Org& org) const;

  DependenciasRelatorios d_;
};

}  // namespace dv::nfe
