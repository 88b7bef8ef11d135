// Customers who stopped buying, in the cloud edition. Every day the run
// takes each active inactivity rule of each active company, finds the
// customers whose last closed sale has just passed the rule's days, records
// one notice per case (rule, customer, sale: a case is noticed once, the
// notice store refusing the repeat), tells the company's staff and, when the
// rule asks for it and the send window is open, invites the customer back.
// The rule editor's simulation lists who a rule would catch today.
//
//   auto inativos = std::make_shared<inativos::ClientesSemComprar>(deps);
//   d.partes.push_back(inativos::ParteDosClientesSemComprar(inativos));
//   absl::Status st = inativos->AvisaClientesSemComprar(ctx);  // the daily job
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/message/modelos.h"
#include "apps/org/org.pb.h"
#include "apps/person/person.pb.h"
#include "apps/vendas/inactivityrule/inactivityrule.pb.h"
#include "apps/vendas/inactivityrule/regras.h"
#include "apps/vendas/pedido/envio.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/relacionamento/nuvem/documento_publico.h"
#include "apps/vendas/pedido/relacionamento/nuvem/mensagens.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"
#include "dao/crud.h"
#include "filter/filter.pb.h"

namespace dv::pedido::lembretes {
class ModelosDoLembrete;
}

namespace dv::pedido::inativos {

inline constexpr char kSemDaos[] =
    "aviso de cliente sem comprar sem os DAOs de regra e de aviso configurados";
inline constexpr char kRegrasSemMetadata[] =
    "DAO de regra de cliente sem comprar sem suporte a metadata";
inline constexpr char kSemRegraASimular[] = "Informe a regra a simular";
inline constexpr char kSimulacaoSemOrg[] =
    "simulação de cliente sem comprar sem organização no contexto";
inline constexpr char kSemContato[] = "Cliente sem celular e sem e-mail na última venda";
inline constexpr char kFalhaInternaNoEnvio[] = "Falha interna no envio";
inline constexpr char kModulo[] = "vendas.inactivityrule";

// Days before the rule's cutoff that a run looks back (bridging missed
// runs), and that the simulation does.
inline constexpr int kJanelaDaRodada = 3;
inline constexpr int kJanelaDaSimulacao = 30;

// A customer and their last purchase.
struct ClienteSemComprar {
  ::person::Person pessoa;
  ::pedido::Pedido venda;
};

// The staff notice of one case, in its company. usuarioId: the one user
// told (the customer's seller); empty: the event type's default audience.
struct AvisoDaEquipe : AvisoAoVendedor {
  std::string orgId;
  std::string usuarioId;
};

// ---- the texts and keys, pure ----

// The notice of a case: the same rule, customer and sale give the same id,
// run after run (a name-derived UUID of "rule|customer|sale").
std::string IdDoAviso(std::string_view regra, std::string_view pessoa, std::string_view pedido);
// A sale's createdAt as dd/mm/yyyy in the business zone.
std::string DataDeCriacao(const ::pedido::Pedido& venda);
// The people filter of a rule: its AND and OR conditions, limit 500, and the
// active status unless an AND condition already names "status".
::Filter FiltroDoCliente(const ::inactivityrule::InactivityRule& regra);
// The staff notice of a case recorded under aviso_id.
AvisoDaEquipe AvisoDoCaso(const ::inactivityrule::InactivityRule& regra, const std::string& org,
                          const ClienteSemComprar& caso, const std::string& aviso_id,
                          const std::string& usuario);
// The notice record of a case.
::inactivityrule::InactivityNotice NoticiaDoCaso(const ::inactivityrule::InactivityRule& regra,
                                                 const ClienteSemComprar& caso, absl::Time agora);
// Whole 24-hour days from the sale's createdAt to agora.
int32_t DiasSemComprar(const ::pedido::Pedido& venda, absl::Time agora);

// What a message to the customer gave: the channel used ("email",
// "whatsapp"), empty when the customer has no valid phone or e-mail.
struct EnvioAoCliente {
  std::string canal;
  std::string destino;
  std::string mensagemId;
};

struct DependenciasDosClientesSemComprar {
  // The inactivity rules, listed across every company with their owner
  // (a store with metadata), and the notices; either absent: every run fails
  // with kSemDaos.
  std::shared_ptr<dao::Crud> regras = nullptr;
  std::shared_ptr<dao::Crud> avisos = nullptr;
  // The active companies among the ids asked for; none: a run that has a
  // rule fails with kSemServicoDeOrganizacoes.
  std::function<absl::StatusOr<std::vector<::org::Org>>(const Context&,
                                                        const ::org::ListOrgRequest&)>
      orgs = nullptr;
  // Publishes a staff notice; none: the notice is logged and dropped.
  std::function<void(const Context&, const AvisoDaEquipe&)> avisa = nullptr;
  // The customer message: the sender's identity, the company's templates
  // and the messaging service (none: the message fails and is noted on the
  // notice).
  mensagens::Remetente remetente = {};
  std::shared_ptr<const msgtemplate::Service> modelos = nullptr;
  std::shared_ptr<MensagensClient> mensagens = nullptr;
  // The criteria the people and sales catalogues offer (the simulation's
  // check of the rule); none: a rule with criteria is refused.
  inactivityrule::Catalogo catalogo = nullptr;
  // Whether customers may be messaged now; none: the shop's send window.
  std::function<bool()> envioPermitidoAgora = nullptr;
  // The clock; none: the system's.
  std::function<absl::Time()> agora = nullptr;
};

class ClientesSemComprar {
 public:
  explicit ClientesSemComprar(DependenciasDosClientesSemComprar d);
  ClientesSemComprar(const ClientesSemComprar&) = delete;
  ClientesSemComprar& operator=(const ClientesSemComprar&) = delete;

  // Binds the service whose sales are read (its part does it).
  void Liga(std::weak_ptr<Service> servico);

  // The daily run over every active rule of every active company, whatever
  // company the caller's context names. A rule's or a case's failure is
  // logged and the run goes on.
  absl::Status AvisaClientesSemComprar(const Context& ctx);

  // POST /api/pedidos/simula-cliente-sem-comprar.
  absl::StatusOr<::pedido::SimulaClienteSemComprarResponse> SimulaClienteSemComprar(
      const Context& ctx, const ::pedido::SimulaClienteSemComprarRequest& req);

  // The customers of the context's company whose last closed sale (of those
  // the rule's sales filter keeps) was made in the janela days before the
  // rule's cutoff and who bought nothing since, oldest sale first.
  absl::StatusOr<std::vector<ClienteSemComprar>> Candidatos(
      const Context& ctx, const ::inactivityrule::InactivityRule& regra, absl::Time agora,
      int janela);

  // One rule in its company's context: the new notices.
  absl::StatusOr<int> AvisaPelaRegra(const Context& ctx, const std::string& org,
                                     const ::inactivityrule::InactivityRule& regra,
                                     absl::Time agora, lembretes::ModelosDoLembrete& cache);

  // The templated message of key to the sale's customer, by WhatsApp to a
  // phone of 10 digits or more, else by e-mail to a well-formed address,
  // with the company's default templates and accounts.
  absl::StatusOr<EnvioAoCliente> MandaAoCliente(const Context& ctx, const std::string& org,
                                                const ::pedido::Pedido& venda,
                                                const std::string& chave,
                                                lembretes::ModelosDoLembrete& cache,
                                                const tpl::Value& dados);

 private:
  absl::Time Agora() const { return d_.agora ? d_.agora() : absl::Now(); }
  void AvisaOCliente(const Context& ctx, const std::string& org,
                     const ::inactivityrule::InactivityRule& regra, const ClienteSemComprar& caso,
                     ::inactivityrule::InactivityNotice& aviso,
                     lembretes::ModelosDoLembrete& cache);
  absl::StatusOr<std::map<std::string, std::string>> UsuariosDosVendedores(
      const Context& ctx, Service& s, const std::vector<ClienteSemComprar>& casos);

  DependenciasDosClientesSemComprar d_;
  std::weak_ptr<Service> servico_;
};

// The part that binds the run to the service and serves the simulation.
MontaParte ParteDosClientesSemComprar(std::shared_ptr<ClientesSemComprar> inativos);

}  // namespace dv::pedido::inativos
