// The automation rules a follow-up stage carries, in the cloud edition: when
// a document enters the stage, and later at scheduled times, each rule whose
// time has come notifies the staff or the seller, messages the customer
// (inside the send window) and moves the document on. Every run leaves an
// AUTOMATION entry (type 14) in the document's history, and those entries
// are also the rule's run counter within one stay at the stage (the stage id
// with the entry seconds). A document moved automatically more than
// kMovimentosPorMinuto times in a minute stops moving: stages whose rules
// move to each other would otherwise loop for ever.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/eventbus/eventbus.h"
#include "apps/org/org.pb.h"
#include "apps/vendas/acompanhamento/acompanhamento.pb.h"
#include "apps/vendas/pedido/envio.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/relacionamento/nuvem/mensagens.h"
#include "base/context.h"
#include "nlohmann/json.hpp"

namespace dv::pedido {
class Service;
struct OperacoesDeEventos;
namespace lembretes {
class Lembretes;
}
}  // namespace dv::pedido

namespace dv::pedido::regras {

inline constexpr char kGatilhoParado[] = "STUCK_DAYS";
inline constexpr int kMaximoDeRepeticoes = 30;
// A task is never scheduled further ahead: it re-evaluates and schedules
// the rest.
inline constexpr absl::Duration kHorizonteDaTarefa = absl::Hours(25 * 24);
// A due time this close runs at once.
inline constexpr absl::Duration kFolgaDoVencimento = absl::Seconds(60);
inline constexpr int kMovimentosPorMinuto = 10;

// The rule clock's zone (a fixed UTC-3 zone when the zone data does not load).
absl::TimeZone ZonaDasRegras();

// The runs of a rule in the document's current stay: AUTOMATION entries whose
// details carry the rule's id and the stay's entry seconds (unreadable
// details skipped), and the time of the last one.
struct Execucoes {
  int total = 0;
  std::optional<absl::Time> ultima;
};
Execucoes ExecucoesDaRegra(const ::pedido::Pedido& doc, const std::string& regraId);

// When a STUCK_DAYS rule is due: `days` calendar days after the entry, or a
// calendar day after the last run (from that day's midnight with a fixed
// time), at `sendAtTime` ("HH:MM") when it reads, the next day when that
// time lies before the start. Calendar days in zona.
absl::Time VencimentoDaRegra(const ::acompanhamento::StageRule& regra, absl::Time entrada,
                             std::optional<absl::Time> ultima, absl::TimeZone zona);

// The staff notice's text: "entrou em <etapa>" on entry; for a STUCK_DAYS
// rule "está há 1 dia em <etapa>" or "está há <n> dias em <etapa>".
std::string TextoDoAviso(const ::acompanhamento::StageRule& regra, const std::string& etapa,
                         int dias);
// "Automação da etapa <etapa>[: feitos, …][. Não foi feito: a; b]".
std::string ResumoDaExecucao(const std::string& etapa, const std::vector<std::string>& feitos,
                             const std::vector<std::string>& naoFeitos);
// {"regraId","entrada","falhas"?}, in this order; "falhas" only when any.
std::string DetalhesDaExecucao(const std::string& regraId, int64_t entrada,
                               const std::vector<std::string>& falhas);
// "pedido-regra-<doc>-<rule>-<entry seconds>-<due seconds>".
std::string IdDaTarefa(const std::string& pedidoId, const std::string& regraId, int64_t entrada,
                       absl::Time quando);
// "Pedido nº 57 entrou em Em separação".
std::string TituloDoAviso(const ::pedido::Pedido& doc, const std::string& texto);

// The customer's destination for a channel ("EMAIL", "WHATSAPP", exactly as
// written); none for any other channel or an unusable contact.
std::optional<DetalheEnvio> DestinoDoCliente(const ::pedido::Pedido& doc, const std::string& canal);

// Counts the automatic moves of each document over the last minute.
class LimiteDeMovimentos {
 public:
  // Whether one more move of the document may be made at agora; a yes
  // counts it.
  bool Permite(const std::string& chave, absl::Time agora);

 private:
  std::mutex mu_;
  std::map<std::string, std::deque<absl::Time>> movimentos_;
};

// A staff notice of a stage rule; usuarioId set: only that user.
struct AvisoDaEtapa {
  std::string tipoDeEvento, titulo, corpo, modulo, origemId, acaoUrl, acaoRotulo;
  std::optional<std::string> usuarioId;
};

// The scheduler of the shared services: a task identifier given twice is one
// task.
using AgendaTarefa =
    std::function<void(const Context&, const std::string& id, const std::string& nome,
                       const nlohmann::json& dados, absl::Time quando)>;

struct DependenciasDasRegras {
  // The sales documents; the rules act while it lives.
  std::weak_ptr<Service> servico;
  // The company of an id; none: no rule runs (logged).
  std::function<absl::StatusOr<::org::Org>(const Context&, const std::string& id)> empresa =
      nullptr;
  // Publishes a staff notice; none: the notice is logged and dropped.
  std::function<void(const Context&, const AvisoDaEtapa&)> avisa = nullptr;
  // The quote reminder and the templated sends; none: every customer
  // message fails with kMensagensNaoIniciadas.
  std::shared_ptr<lembretes::Lembretes> lembretes = nullptr;
  mensagens::Remetente remetente = {};
  // The tracking link's shortener; none: the full link is sent.
  std::function<absl::StatusOr<std::string>(const Context&, const std::string&)> encurta = nullptr;
  // The public front-end address of the tracking link; none or empty: no
  // link.
  std::function<std::string()> endereco = nullptr;
  // none: a rule due later is logged and dropped.
  AgendaTarefa agenda = nullptr;
  // The rule clock; none: the system's.
  std::function<absl::Time()> agora = nullptr;
};

class RegrasDaEtapa {
 public:
  explicit RegrasDaEtapa(DependenciasDasRegras d) : d_(std::move(d)) {}

  // The subscriber "pedido-acoes-da-etapa" (its wrapper acknowledges first):
  // evaluates the rules of the stage the event's document entered. Only
  // unreadable event data is an error.
  absl::Status AoEntrarNaEtapa(const Context& ctx, const eventbus::Message& m);
  // The scheduler's handler "pedido-regra-da-etapa": always succeeds.
  absl::Status RegraAgendada(const Context& ctx, std::string_view payload);

  // Runs, schedules or skips one rule for doc (the company's context).
  void AvaliaRegra(Service& s, const Context& ctx, const std::string& orgId, ::pedido::Pedido& doc,
                   const ::acompanhamento::Acompanhamento& etapa,
                   const ::acompanhamento::StageRule& regra);

 private:
  absl::Time Agora() const;
  absl::StatusOr<Context> ContextoDaEmpresa(const Context& ctx, const std::string& orgId,
                                            const Service& s) const;
  std::optional<::acompanhamento::Acompanhamento> EtapaDoCatalogo(Service& s, const Context& ctx,
                                                                  const std::string& id) const;
  bool ExecutaRegra(Service& s, const Context& ctx, const std::string& orgId, ::pedido::Pedido& doc,
                    const ::acompanhamento::Acompanhamento& etapa,
                    const ::acompanhamento::StageRule& regra, absl::Time agora);
  void AnotaAutomacao(Service& s, const Context& ctx, ::pedido::Pedido& doc,
                      const std::string& descricao, const std::string& regraId, int64_t entrada,
                      const std::vector<std::string>& falhas, absl::Time agora);
  std::string AvisaEquipe(Service& s, const Context& ctx, const ::pedido::Pedido& doc,
                          const std::string& texto, bool soVendedor);
  std::pair<std::string, std::vector<std::string>> EnviaMensagem(
      Service& s, const Context& ctx, const std::string& orgId, const ::pedido::Pedido& doc,
      const ::acompanhamento::StageAction& acao, absl::Time agora);

  DependenciasDasRegras d_;
  LimiteDeMovimentos limite_;
};

// The two slots of ops, over regras while its owner keeps it (the rules
// reach the service, which holds ops: the owner breaks that cycle).
void LigaRegrasDaEtapa(OperacoesDeEventos& ops, std::weak_ptr<RegrasDaEtapa> regras);

}  // namespace dv::pedido::regras
