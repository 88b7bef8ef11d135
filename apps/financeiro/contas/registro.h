// How one instance of the titles' service presents itself to the API
// server: its name, the 21 permissions of both kinds, the gRPC methods and
// HTTP routes of its kind, and the three jobs with their manual routes,
// which only the process itself or the platform's administrator may start.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/app/app.h"
#include "apps/financeiro/contas/service.h"
#include "apps/usergroup/grupo_usuario.pb.h"
#include "base/context.h"
#include "models/token_interno.h"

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
  // The three job routes go with one instance only (a route is mounted once).
  bool rotasDasRotinas = false;
  // The due-date notice. Unset: its job and route answer that it is not
  // available.
  std::function<absl::Status(const Context&)> avisoVencimento;
};

app::App GetApp(const RegistroDasContas& r);

// The scheduled jobs; none when either kind's service is missing.
std::vector<app::Job> GetJobs(
    std::shared_ptr<const ServicoContas> pagar, std::shared_ptr<const ServicoContas> receber,
    std::function<absl::Status(const Context&)> avisoVencimento = nullptr);

}  // namespace dv::contas
