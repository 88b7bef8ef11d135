/*
 * Packs a titles service into what the API server mounts: permissions, gRPC methods, job routes
 * and start hooks. GetApp fills the application and leaves the work in closures: the gRPC one
 * calls Registra, which picks the methods by the instance's kind. The instance flagged with
 * `rotasDasRotinas` also brings the job routes, the event handlers and the report registrations.
 * The job routes and the scheduled jobs of GetJobs end in the same two helpers, NasDuas and
 * AvisoVencimento, so a manual start and a scheduled one run the same routine.
 */
#include "apps/financeiro/contas/registro.h"

#include <array>
#include <string_view>
#include <utility>

#include "absl/strings/str_cat.h"
#include "api/gateway.h"
#include "api/member_handler.h"
#include "api/method_table.h"
#include "apps/app/service.h"
#include "apps/eventbus/eventbus.h"
#include "apps/financeiro/contas/filtro_padrao.h"
#include "apps/financeiro/contas/layouts.h"
#include "base/log.h"
#include "models/context_helpers.h"
#include "router/router.h"

namespace dv::contas {
namespace {

// One row of the catalogue. The views point at string literals, which live as long as the process;
// PermissoesDasContas copies them into messages.
struct Permissao {
  std::string_view code, name, description, group, resource;
};

constexpr char kGrupoReceber[] = "Financeiro/ContasReceber";
constexpr char kGrupoPagar[] = "Financeiro/ContasPagar";

// The size is written by hand and must follow the rows. One row too many does not compile, but one
// too few compiles and leaves an empty permission at the end. The two "admin" rows have no
// resource because they name no single method.
constexpr std::array<Permissao, 21> kPermissoes{{
    {"financeiro.contas_receber.cria", "Criar", "Cria as contas a receber", kGrupoReceber,
     "/contas.ContasReceberService/Create"},
    {"financeiro.contas_receber.altera", "Alterar", "Altera as contas a receber", kGrupoReceber,
     "/contas.ContasReceberService/Update"},
    {"financeiro.contas_receber.exclui", "Excluir", "Exclui as contas a receber", kGrupoReceber,
     "/contas.ContasReceberService/Delete"},
    {"financeiro.contas_receber.consulta", "Consultar", "Consulta as contas a receber",
     kGrupoReceber, "/contas.ContasReceberService/List"},
    {"financeiro.contas_receber.relatorio", "Relatório", "Relatório de contas a receber",
     kGrupoReceber, "/contas.ContasReceberService/Report"},
    {"financeiro.contas_receber.admin", "Admin", "Admin de contas a receber", kGrupoReceber, ""},
    {"financeiro.contas_receber.importacao", "Importação", "Importação de contas a receber",
     kGrupoReceber, "/contas.ContasReceberService/Import"},
    {"financeiro.contas_receber.exportacao", "Exportação", "Exportação de contas a receber",
     kGrupoReceber, "/contas.ContasReceberService/Export"},
    {"financeiro.contas_receber.ai.plano_conta", "Classificar com IA",
     "Sugere com IA o plano de contas das contas a receber", kGrupoReceber,
     "/contas.ContasReceberService/SugerePlanoContaIa"},
    {"financeiro.contas_receber.ai.le_documento", "Importar com IA",
     "Lê com IA a foto, o PDF, o texto ou a planilha de cobranças para importar as contas a "
     "receber",
     kGrupoReceber, "/contas.ContasReceberService/LeDocumentoIa"},
    {"financeiro.dashboard.consulta", "Dashboard", "Dashboard de contas financeiras",
     "Financeiro/Dashboard", "ContasService/Dashboard"},
    {"financeiro.contas_pagar.cria", "Criar", "Cria as contas a pagar", kGrupoPagar,
     "/contas.ContasPagarService/Create"},
    {"financeiro.contas_pagar.altera", "Alterar", "Altera as contas a pagar", kGrupoPagar,
     "/contas.ContasPagarService/Update"},
    {"financeiro.contas_pagar.exclui", "Excluir", "Exclui as contas a pagar", kGrupoPagar,
     "/contas.ContasPagarService/Delete"},
    {"financeiro.contas_pagar.consulta", "Consultar", "Consulta as contas a pagar", kGrupoPagar,
     "/contas.ContasPagarService/List"},
    {"financeiro.contas_pagar.relatorio", "Relatório", "Relatório de contas a pagar", kGrupoPagar,
     "/contas.ContasPagarService/Report"},
    {"financeiro.contas_pagar.admin", "Admin", "Admin de contas a pagar", kGrupoPagar, ""},
    {"financeiro.contas_pagar.importacao", "Importação", "Importação de contas a pagar",
     kGrupoPagar, "/contas.ContasPagarService/Import"},
    {"financeiro.contas_pagar.exportacao", "Exportação", "Exportação de contas a pagar",
     kGrupoPagar, "/contas.ContasPagarService/Export"},
    {"financeiro.contas_pagar.ai.plano_conta", "Classificar com IA",
     "Sugere com IA o plano de contas das contas a pagar", kGrupoPagar,
     "/contas.ContasPagarService/SugerePlanoContaIa"},
    {"financeiro.contas_pagar.ai.le_documento", "Importar com IA",
     "Lê com IA a foto, o PDF, o texto ou a planilha de boletos e contas para importar as "
     "contas a pagar",
     kGrupoPagar, "/contas.ContasPagarService/LeDocumentoIa"},
}};

// Ends a registration and must come after the instance's own handlers: it gives the remaining
// methods their default answer and then mounts the service's routes.
absl::Status FechaServico(api::MethodTable& t, api::Mux& mux, std::string_view servico) {
  if (auto st = api::RegisterUnimplemented(t, servico); !st.ok()) return st;
  return mux.RegisterService(t, std::string(servico));
}

::contas::Tipo TipoDe(const ServicoContas& s) {
  // The combined instance has an empty kind text, so it falls through to the unspecified kind,
  // from which its service name is then taken.
  if (s.TipoTexto() == kTipoPagar) return ::contas::TIPO_PAGAR;
  if (s.TipoTexto() == kTipoReceber) return ::contas::TIPO_RECEBER;
  return ::contas::TIPO_UNSPECIFIED;
}

// The methods of the instance's kind, then the schema's default answer for
// the rest and the routes. The combined instance only reports (the
// dashboard's source): every title operation is its kind's.
absl::Status Registra(const std::shared_ptr<ServicoContas>& servico, api::MethodTable& t,
                      api::Mux& mux) {
  // Must precede the next line, which dereferences the service to find its name.
  if (servico == nullptr) return absl::FailedPreconditionError(kServicosNaoIniciados);
  const std::string nome(ServicoDaConta(TipoDe(*servico)));
  // Prefix of the full gRPC method path: for a service named X, Clone is registered as "/X/Clone".
  const std::string base = absl::StrCat("/", nome, "/");
  using S = ServicoContas;
  // The dashboard and the balance: every instance's.
  for (auto st :
       {api::HandleMember(t, base + "Dashboard", servico, &S::Dashboard),
        api::HandleMember(t, base + "GetOutstandingBalance", servico, &S::GetOutstandingBalance)}) {
    // The braced list is built before the loop starts, so both registrations have already run when
    // the first status is looked at. What is returned is the first error in list order.
    if (!st.ok()) return st;
  }
  // An empty kind text marks the combined instance. It gets Report and closes here; its other
  // methods are left to the default answer.
  if (servico->TipoTexto().empty()) {
    if (auto st = api::HandleMember(t, base + "Report", servico, &S::Report); !st.ok()) return st;
    return FechaServico(t, mux, nome);
  }
  // The generic server puts in its own methods first; the list below adds the operations
  // particular to titles.
  if (auto st = servico->server().generic().Register(t); !st.ok()) return st;
  for (auto st :
       {api::HandleMember(t, base + "AddPagamento", servico, &S::AddPagamento),
        api::HandleMember(t, base + "UpdatePagamento", servico, &S::UpdatePagamento),
        api::HandleMember(t, base + "DeletePagamento", servico, &S::DeletePagamento),
        api::HandleMember(t, base + "AtualizaComprovante", servico, &S::AtualizaComprovante),
        api::HandleMember(t, base + "ImprimirRecibo", servico, &S::ImprimirRecibo),
        api::HandleMember(t, base + "Report", servico, &S::Report),
        api::HandleMember(t, base + "Duplicata", servico, &S::Duplicata),
        api::HandleMember(t, base + "Cancelar", servico, &S::Cancelar),
        api::HandleMember(t, base + "FaturamentoConjunto", servico, &S::FaturamentoConjunto),
        api::HandleMember(t, base + "MesclaContas", servico, &S::MesclaContas),
        api::HandleMember(t, base + "Clone", servico, &S::Clone),
        api::HandleMember(t, base + "Export", servico, &S::Export),
        api::HandleMember(t, base + "AlteracaoConjunta", servico, &S::AlteracaoConjunta),
        api::HandleMember(t, base + "Import", servico, &S::Import),
        api::HandleMember(t, base + "SugerePlanoContaIa", servico, &S::SugerePlanoContaIa),
        api::HandleMember(t, base + "LeDocumentoIa", servico, &S::LeDocumentoIa)}) {
    // As above, the whole list has been registered by the time an error is returned, so a failed
    // Registra leaves the table partly filled.
    if (!st.ok()) return st;
  }
  // Bank slips, payment links and invoices are receivables' only.
  if (servico->TipoTexto() == kTipoReceber) {
    for (auto st : {api::HandleMember(t, base + "GeraBoleto", servico, &S::GeraBoleto),
                    api::HandleMember(t, base + "SendPaymentLink", servico, &S::SendPaymentLink),
                    api::HandleMember(t, base + "Fatura", servico, &S::Fatura)}) {
      if (!st.ok()) return st;
    }
  }
  // Both kinds end here, after the last handler of their own.
  return FechaServico(t, mux, nome);
}

// Payables first, then receivables; the first error stops the run.
absl::Status NasDuas(const std::shared_ptr<const ServicoContas>& pagar,
                     const std::shared_ptr<const ServicoContas>& receber, const Context& ctx,
                     absl::Status (ServicoContas::*rotina)(const Context&) const) {
  // Both services are checked before either runs, so a missing receivables service does not leave
  // the payables processed alone.
  if (pagar == nullptr || receber == nullptr) {
    return absl::FailedPreconditionError(kServicosNaoIniciados);
  }
  // The service is dereferenced first because shared_ptr has no operator for member pointers. An
  // error here means the receivables are not touched in this run.
  if (auto st = ((*pagar).*rotina)(ctx); !st.ok()) return st;
  return ((*receber).*rotina)(ctx);
}

// The payables service is checked for presence but not called: the notice itself is the work of
// the callback.
absl::Status AvisoVencimento(const std::shared_ptr<const ServicoContas>& pagar,
                             const std::function<absl::Status(const Context&)>& aviso,
                             const Context& ctx) {
  if (pagar == nullptr) return absl::FailedPreconditionError(kPagarNaoIniciado);
  // Calling an empty std::function throws, so an unset notice is answered as a status instead.
  if (!aviso) return absl::UnimplementedError("aviso de vencimento de contas indisponível");
  return aviso(ctx);
}

}  // namespace

// Builds the messages anew from the constant table, so a caller may change its list without
// affecting another.
std::vector<::user_group::Permission> PermissoesDasContas() {
  std::vector<::user_group::Permission> out;
  out.reserve(kPermissoes.size());
  for (const Permissao& p : kPermissoes) {
    ::user_group::Permission e;
    e.set_code(std::string(p.code));
    e.set_name(std::string(p.name));
    e.set_description(std::string(p.description));
    e.set_groupname(std::string(p.group));
    e.set_resource(std::string(p.resource));
    e.set_check(false);
    out.push_back(std::move(e));
  }
  return out;
}

// Assembles the application without starting anything. The closures hold copies of `r` or of its
// members, so they stay valid after the caller's registration object is gone.
app::App GetApp(const RegistroDasContas& r) {
  app::App a;
  a.Name = kNomeDoApp;
  a.CustomData["permissions"] = PermissoesDasContas();
  // Holding the shared pointer keeps the service alive as long as the application can still
  // register it.
  a.Grpc.Server = [s = r.servico](api::MethodTable& t, api::Mux& mux) {
    return Registra(s, t, mux);
  };
  // Other instances stop here, with name, permissions and gRPC methods. Going further with a
  // second instance would mount the same routes and subscribe the same handlers twice.
  if (!r.rotasDasRotinas) return a;
  // The reports, the dashboard and the filter panel are the same for every
  // kind: registered once, after every application started.
  a.AfterStart = [layouts = r.layouts](const std::vector<app::App>&) {
    AddReports(layouts.get());
    AddDashboards(layouts.get());
    AddFilters();
  };
  // One manual job route: its path, the text answered on success and the work. The character
  // pointers refer to constants, so copies of a route remain valid.
  struct Rota {
    const char* caminho;
    const char* sucesso;
    std::function<absl::Status(const Context&)> executa;
  };
  const std::vector<Rota> rotas = {
      {kRotaBaixaAutomatica,
       "Processo de baixa de contas concluido. Confira o log para mais informacoes!",
       [r](const Context& ctx) {
         // The getters are asked on each request and not when the application is assembled, as the
         // services may not be built by then. An unset getter counts as a missing service.
         return NasDuas(r.pagar ? r.pagar() : nullptr, r.receber ? r.receber() : nullptr, ctx,
                        &ServicoContas::BaixaAutomatica);
       }},
      {kRotaAvisoVencimento,
       "Processo de aviso de vencimento iniciado. Confira o log para mais informacoes!",
       [r](const Context& ctx) {
         auto pagar = r.pagar ? r.pagar() : nullptr;
         auto receber = r.receber ? r.receber() : nullptr;
         // The route asks for both services, while the scheduled notice in GetJobs checks the
         // payables again at run time and relies on GetJobs for the receivables.
         if (pagar == nullptr || receber == nullptr) {
           return absl::FailedPreconditionError(kServicosNaoIniciados);
         }
         return AvisoVencimento(pagar, r.avisoVencimento, ctx);
       }},
      {kRotaGeraPeriodicidade,
       "Processo de geração de contas periódicas concluído. Confira o log para mais informações!",
       [r](const Context& ctx) {
         // Same order and stop rule as the settlement route: payables first, and an error there
         // keeps the receivables from running.
         return NasDuas(r.pagar ? r.pagar() : nullptr, r.receber ? r.receber() : nullptr, ctx,
                        &ServicoContas::GeraProximasContasIndeterminadas);
       }},
  };
  for (const Rota& rota : rotas) {
    // The handler copies `rota` because the vector it comes from ends with this function, while
    // the handler lives on in the application.
    a.Routers.push_back(
        {.Method = "POST",
         .Path = rota.caminho,
         .Handler =
             [rota, administrador = r.administrador, token = r.tokenInterno](
                 api::ResponseWriter& w, api::HttpRequest& req, const api::PathParams&) {
               // Each walks every organisation: the process itself or the
               // platform's administrator only.
               if (!models::IsInternalRequest(req.ctx, token) &&
                   !(administrador && administrador(req.ctx))) {
                 // The refusal is written and the handler returns before the routine is reached,
                 // so a denied request changes no title.
                 api::WriteError(w, absl::PermissionDeniedError(kSemPermissaoDaRotina));
                 return;
               }
               // The routine runs inside the request, so the caller gets its answer after the work
               // has ended, with the routine's own status.
               const absl::Status st = rota.executa(req.ctx);
               // On success the body is the route's text; on failure it is a JSON null beside the
               // error status.
               app::Response(w, st.ok() ? nlohmann::json(rota.sucesso) : nlohmann::json(), st);
             },
         .Public = false});
  }
  // Runs before the server starts and returns nothing, so what fails in here cannot stop the
  // start.
  a.BeforeStart = [r] {
    if (r.barramento) {
      // The worker builds its files from the process's own titles unless
      // the registration brought its own generator.
      OpcoesDaExportacao exportacao = r.exportacao;
      // The generator receives the getters, not the services, whereas the subscription below is
      // given the services as they are at this moment.
      if (!exportacao.gera) exportacao.gera = GeradorDaExportacao(r.pagar, r.receber);
      if (auto st = SubscribeEvents(*r.barramento, r.receber ? r.receber() : nullptr,
                                    r.pagar ? r.pagar() : nullptr, std::move(exportacao));
          !st.ok()) {
        // A failed subscription is logged and the start goes on: the API answers, but handlers
        // that were not subscribed will not react to events.
        log::Error("subscribeEvents: erro ao inscrever os eventos das contas", {log::Err(st)});
      }
    }
    // Outside the bus check on purpose of access: the job routes exist with or without a bus, so
    // they must be listed as administrative in both cases.
    for (const char* caminho :
         {kRotaBaixaAutomatica, kRotaAvisoVencimento, kRotaGeraPeriodicidade}) {
      router::AddAdminRouter("POST", caminho);
    }
  };
  return a;
}

// Takes services already built, unlike GetApp with its getters, so it must be called after both
// exist; otherwise the list comes back empty and nothing is scheduled.
std::vector<app::Job> GetJobs(std::shared_ptr<const ServicoContas> pagar,
                              std::shared_ptr<const ServicoContas> receber,
                              std::function<absl::Status(const Context&)> avisoVencimento) {
  if (pagar == nullptr || receber == nullptr) return {};
  // The jobs are filled in by index, so a new one needs this count raised as well.
  std::vector<app::Job> jobs(3);
  jobs[0].Name = "financeiro_auto_baixa_contas";
  jobs[0].Description = "Processa baixa automática de contas a pagar e receber";
  // Each job keeps its own shared pointers, so the services live at least as long as the schedule
  // that uses them.
  jobs[0].Execute = [pagar, receber](const Context& ctx) {
    return NasDuas(pagar, receber, ctx, &ServicoContas::BaixaAutomatica);
  };
  jobs[1].Name = "financeiro_aviso_vencimento";
  jobs[1].Description = "Envia avisos de contas vencendo";
  // With the default null notice the job is still listed, and running it returns the
  // "unimplemented" status of AvisoVencimento.
  jobs[1].Execute = [pagar, aviso = std::move(avisoVencimento)](const Context& ctx) {
    return AvisoVencimento(pagar, aviso, ctx);
  };
  jobs[2].Name = "financeiro_contas_periodicidade";
  jobs[2].Description = "Gera próxima conta fixa com prazo indeterminado após o vencimento";
  jobs[2].Execute = [pagar, receber](const Context& ctx) {
    return NasDuas(pagar, receber, ctx, &ServicoContas::GeraProximasContasIndeterminadas);
  };
  return jobs;
}

}  // namespace dv::contas
