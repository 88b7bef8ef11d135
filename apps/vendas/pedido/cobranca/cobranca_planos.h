// Automatic billing by the companies' billing plans: every hour a run takes
// the plans due in that hour, gives each open document to the most specific
// plan of its company that lists it, and sends the payment links of the
// documents due under that plan's agenda (days from the due date, chosen send
// days, or a monthly cycle that merges a seller's documents) through each of
// its channels, in the sender's waiting mode. Also the plan simulation of
// the plan editor, which replays the same rules in memory.
//
//   auto automatica = std::make_shared<cobranca::CobrancaAutomatica>(deps);
//   d.partes.push_back(cobranca::ParteDaCobrancaAutomatica(automatica));
//   auto r = automatica->SendAutomaticBilling();  // {"orgs": [...], "total": n}
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/financeiro/contas/contas.pb.h"
#include "apps/org/org.pb.h"
#include "apps/vendas/billingplan/billingplan.pb.h"
#include "apps/vendas/pedido/cobranca/cobranca.h"
#include "apps/vendas/pedido/nuvem/empresas.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"
#include "dao/crud.h"

namespace dv::pedido::cobranca {

inline constexpr char kSemDaoDePlanos[] =
    "envio automático de cobrança sem o DAO de plano de cobrança configurado";
inline constexpr char kDaoDePlanosSemMetadata[] = "DAO de plano de cobrança sem suporte a metadata";
inline constexpr char kSemFimDeSemana[] =
    "O plano não envia no sábado nem no domingo: a cobrança sai no próximo dia útil.";
inline constexpr char kFeriadoNacional[] = "Feriado nacional: a cobrança sai no próximo dia útil.";
inline constexpr char kContasIndisponiveis[] = "serviço de contas a receber não iniciado";
inline constexpr char kSemPlanoASimular[] = "Informe o plano de cobrança a simular";
inline constexpr char kSimulacaoSemOrg[] = "simulação de cobrança sem organização no contexto";
inline constexpr char kPlanoSimulado[] = "plano-simulado";

// A plan with its company.
struct PlanoCobranca {
  ::billingplan::BillingPlan plano;
  std::string OrgId;
};

// ---- the plan rules, pure ----

// 4 for one person, 2 for a group, 0 otherwise; +1 with a saved filter.
int Especificidade(const ::billingplan::BillingPlan& p);
// Company, specificity (highest first), age (oldest first), id; stable.
void OrdenaPlanos(std::vector<PlanoCobranca>& planos);
// The plan's hour of sending (10 when unset).
int HoraDoPlano(const ::billingplan::BillingPlan& p);
// Why the plan sends nothing on t's day (weekend, national holiday); "".
std::string SemEnvio(const ::billingplan::BillingPlan& p, absl::Time t);
// The oldest base date still billed at t: `diasLimite` days back, else 3 months.
absl::Time LimiteDaCobranca(const ::billingplan::BillingPlan& p, absl::Time t);
// The due test of the relative agenda (the send-day test when the plan has
// send days).
bool ShouldSendAutomaticBilling(const ::pedido::Pedido& doc, const ::billingplan::BillingPlan& p,
                                absl::Time agora);
bool CobraNoDiaDeEnvio(const ::pedido::Pedido& doc, const std::vector<int>& dias, absl::Time agora);
bool PlanoDeVendedor(const ::billingplan::BillingPlan& p);

// The documents of a monthly plan's cycle grouped by payer (the seller for
// seller plans, else the customer; by id, else by e-mail), in order of first
// document.
struct GrupoDoPagador {
  std::string chave;
  std::vector<::pedido::Pedido> docs;
};
std::vector<GrupoDoPagador> AgrupaPorPagador(const ::billingplan::BillingPlan& p,
                                             const std::vector<::pedido::Pedido>& docs,
                                             absl::Time agora);
// The documents the plan bills on that day.
std::vector<::pedido::Pedido> ACobrar(const ::billingplan::BillingPlan& p,
                                      const std::vector<::pedido::Pedido>& docs, absl::Time dia);

// ---- the run ----

struct ResultadoDaOrg {
  std::string accountId;
  int count = 0;
};
struct SendBillingResult {
  std::vector<ResultadoDaOrg> orgs;
  int total = 0;
};
// {"orgs":[{"accountId","count"}],"total"}; "orgs" never absent.
std::string JsonDoResultado(const SendBillingResult& r);

struct DependenciasDaCobrancaAutomatica {
  // The sender of the payment links (its clients refuse when unset).
  DependenciasDaCobranca envio = {};
  // The billing-plan store, listed across every company with its owner;
  // none: every run fails with kSemDaoDePlanos.
  std::shared_ptr<dao::Crud> planos = nullptr;
  // The active companies among the ids asked for; none: a run that has a
  // plan due fails.
  std::function<absl::StatusOr<std::vector<::org::Org>>(const Context&,
                                                        const ::org::ListOrgRequest&)>
      orgs = nullptr;
  // The billing clock (`relogioCobranca`); none: the system clock.
  std::function<absl::Time()> relogio = nullptr;
  // A receivable as the charge document the payment links send (the
  // receivables service's); none: plans of receivables find nothing to bill.
  std::function<std::optional<::pedido::Pedido>(const Context&, const ::contas::Contas&)>
      documentoDaConta = nullptr;
  // The charge records asked for (the billing-record service's List); none:
  // plans of receivables fail.
  std::function<absl::StatusOr<std::vector<::billing::Billing>>(const Context&,
                                                                const ::billing::ListRequest&)>
      cobrancas = nullptr;
};

class CobrancaAutomatica {
 public:
  explicit CobrancaAutomatica(DependenciasDaCobrancaAutomatica d);
  CobrancaAutomatica(const CobrancaAutomatica&) = delete;
  CobrancaAutomatica& operator=(const CobrancaAutomatica&) = delete;

  // Binds the service whose documents are billed (its part does it).
  void Liga(std::weak_ptr<Service> servico);

  // One run over every company with a plan due in this hour.
  absl::StatusOr<SendBillingResult> SendAutomaticBilling();
  // POST /api/pedidos/simula-cobranca.
  absl::StatusOr<::pedido::SimulaCobrancaResponse> SimulaCobranca(
      const Context& ctx, const ::pedido::SimulaCobrancaRequest& req);

  // The plan's open documents, in store order.
  absl::StatusOr<std::vector<::pedido::Pedido>> CandidatosDoPlano(
      const Context& ctx, const ::billingplan::BillingPlan& p);

 private:
  absl::Time Agora() const { return d_.relogio ? d_.relogio() : absl::Now(); }
  // The company put in and the call marked internal.
  Context ContextoDaOrg(const Context& ctx, const ::org::Org& org) const;
  absl::StatusOr<std::vector<PlanoCobranca>> ListaPlanos(const Context& ctx);
  std::map<std::string, int> CobraPlanos(const Context& ctx,
                                         const std::map<std::string, ::org::Org>& orgs,
                                         const std::vector<PlanoCobranca>& planos,
                                         const std::function<bool(const PlanoCobranca&)>& devido,
                                         absl::Time agora);
  // The plan's pending receivables as charge documents with the counters of
  // their charge history; those paid by card or cheque stay out.
  absl::StatusOr<std::vector<::pedido::Pedido>> ContasDoPlano(
      const Context& ctx, Service& s, const std::vector<std::string>& pessoas,
      const ::billingplan::BillingPlan& p);
  int ProcessaPlano(const Context& ctx, Service& s, const PlanoCobranca& p,
                    const std::vector<::pedido::Pedido>& docs, absl::Time agora);
  std::vector<::pedido::Pedido> EnviaCobranca(const Context& ctx, const PlanoCobranca& p,
                                              const std::vector<std::string>& ids,
                                              const std::vector<::pedido::Pedido>& docs);

  DependenciasDaCobrancaAutomatica d_;
  std::weak_ptr<Service> servico_;
  std::shared_ptr<Cobranca> cobranca_;
};

// The part that binds the run to the service and serves SimulaCobranca.
MontaParte ParteDaCobrancaAutomatica(std::shared_ptr<CobrancaAutomatica> automatica);

}  // namespace dv::pedido::cobranca
