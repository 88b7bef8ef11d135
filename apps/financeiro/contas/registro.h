// How one instance of the titles' service presents itself to the API
// server: its name, the 21 permissions of both kinds, the gRPC methods and
// HTTP routes of its kind, the three jobs with their manual routes, which
// only the process itself or the platform's administrator may start, and
// the start hooks: the event handlers before the server starts, the
// reports, dashboard and filter panel after every application started.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/app/app.h"
#include "apps/financeiro/contas/exportacao.h"
#include "apps/financeiro/contas/service.h"
#include "apps/usergroup/grupo_usuario.pb.h"
#include "base/context.h"
#include "models/token_interno.h"

namespace dv::report {
class ServicoDeLayouts;
}  // namespace dv::report

namespace dv::contas {

inline constexpr char kNomeDoApp[] = "Financeiro/ContasPagarReceberGrpc";
inline constexpr char kServicosNaoIniciados[] =
    "ServiceContaPagar ou ServiceContaReceber nao estao inicializados";
inline constexpr char kPagarNaoIniciado[] = "ServiceContaPagar nao esta inicializado";
// The permission refusal's own words, as the user-group check says them.
inline constexpr char kSemPermissaoDaRotina[] = "usuário não tem permissão para essa operação";
// The job routes, and the paths of the administrative-route list (the same:
// an entry without "/api" would match no request and leave them open).
inline constexpr char kRotaBaixaAutomatica[] = "/api/financeiro/contas/auto_baixa_contas";
inline constexpr char kRotaAvisoVencimento[] = "/api/financeiro/contas/aviso_vencimento";
inline constexpr char kRotaGeraPeriodicidade[] = "/api/financeiro/contas/gera_periodicidade";

// The permissions of both kinds and the dashboard, in catalogue order; a
// new list on each call.
std::vector<::user_group::Permission> PermissoesDasContas();

struct RegistroDasContas {
  // This instance (its kind chooses its methods and routes).
  std::shared_ptr<ServicoContas> servico;
  // The process's services of each kind, once built (null until then).
  std::function<std::shared_ptr<const ServicoContas>()> pagar, receber;
  // Whether the request is the platform administrator's. Unset: only the
  // process's internal calls start the jobs by their routes.
  std::function<bool(const Context&)> administrador;
  models::TokenInterno tokenInterno;
  // The process's shared work goes with one instance only: the three job
  // routes (a route is mounted once), the event handlers (a handler
  // subscribed twice runs twice) and the after-start registrations.
  bool rotasDasRotinas = false;
  // The due-date notice. Unset: its job and route answer that it is not
  // available.
  std::function<absl::Status(const Context&)> avisoVencimento;
  // The bus the titles' handlers listen on, subscribed before the server
  // starts. Null: none.
  std::shared_ptr<eventbus::Service> barramento;
  // How the export handler makes and announces its file.
  OpcoesDaExportacao exportacao;
  // Where the after-start hook registers the reports and the dashboard.
  // Null: they are only logged as missing (the filter panel is registered
  // with the saved-filter service either way).
  std::shared_ptr<report::ServicoDeLayouts> layouts;
};

app::App GetApp(const RegistroDasContas& r);

// The scheduled jobs; none when either kind's service is missing.
std::vector<app::Job> GetJobs(
    std::shared_ptr<const ServicoContas> pagar, std::shared_ptr<const ServicoContas> receber,
    std::function<absl::Status(const Context&)> avisoVencimento = nullptr);

}  // namespace dv::contas
