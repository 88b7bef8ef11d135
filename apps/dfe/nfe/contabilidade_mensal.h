// The monthly delivery to the accountants: the previous month's files of
// every active company whose accountant has an e-mail (the period delivery
// of envio_periodo.h, one background send per company), then each reseller
// e-mailed an HTML report of what its client companies sent. Cloud only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/nfe/envio_periodo.h"
#include "apps/dfe/nfe/revendas.h"
#include "apps/org/org.pb.h"
#include "base/context.h"

namespace dv::nfe {

inline constexpr int kMaximoDeOrganizacoesDaContabilidade = 100000;
inline constexpr std::string_view kRevendaNaoPassada =
    "Revenda não passada por parametro para gerar relatório de XMLs enviados para contabilidade";

enum class StatusEnvio { kEnviado = 0, kSemArquivos = 1, kFalha = 2 };

// One client company's outcome of the run.
struct LinhaDaContabilidade {
  std::string orgNamespace, orgName, cpfCnpj, revendaName, revendaNamespace, emailContador,
      dataHoraEnvio;
  int32_t qtdeNfe = 0, qtdeNfce = 0, qtdeNfeEntrada = 0, qtdeInutilizacao = 0, qtdeNfse = 0;
  std::string erro;
  StatusEnvio status = StatusEnvio::kEnviado;
};

struct DependenciasDaContabilidade {
  // Every organisation; unset: the run answers 400 code 9.
  ListaDeOrganizacoes organizacoes;
  // The company configuration of the context's organisation.
  std::function<absl::StatusOr<::config::Config>(const Context&)> config;
  // The period delivery each company's send goes through.
  DependenciasDoPeriodo periodo;
  // The reseller reports' e-mail (the platform's own account); unset: no
  // report is sent (logged).
  std::function<absl::Status(const Context&, const ::apps::message::SendMailRequest&)> email;
  std::string sharedTenantId;   // "apps.app.shared_tenant_id"
  std::string nomeDaAplicacao;  // "applicationName"
  models::TokenInterno tokenInterno;
  std::function<absl::Time()> agora = [] { return absl::Now(); };
};

// The calendar month before the one of agora in São Paulo time (the day
// carried as calendar arithmetic does: 31 March gives March): its first
// second and its last.
struct MesDeCompetencia {
  absl::Time inicio, fim;
};
MesDeCompetencia MesAnterior(absl::Time agora);

// The reseller report's HTML page.
std::string HtmlDoRelatorioXmlsContabilidade(const std::vector<LinhaDaContabilidade>& linhas,
                                             bool consolidado, absl::Time geradoEm,
                                             absl::Time inicio, absl::Time fim);

// The run; it fails only when an organisation listing does.
absl::Status EnviaXmlsContabilidadeTodasEmpresas(const DependenciasDaContabilidade& d);

// The report e-mailed to the reseller (null: not found); a failed e-mail is
// logged only.
absl::Status GerarRelatorioXmlsContabilidade(const DependenciasDaContabilidade& d,
                                             const ::org::Org* revenda,
                                             const std::vector<LinhaDaContabilidade>& linhas,
                                             absl::Time inicio, absl::Time fim);

}  // namespace dv::nfe
