// The titles' handlers on the in-process bus: a person's new name reaches
// their titles, an online payment settles its receivable, and an export
// asked for becomes a file.
#include <utility>

#include "apps/eventbus/eventbus.h"
#include "apps/financeiro/contas/exportacao.h"
#include "apps/financeiro/contas/service.h"
#include "base/log.h"
#include "google/protobuf/util/json_util.h"
#include "str/strings.h"

namespace dv::contas {
namespace {

// Parses the event's text into the caller's message and turns a parser failure into
// InvalidArgument that carries the parser's own text.
template <typename M>
absl::Status DeJson(const std::string& dados, M& m) {
  google::protobuf::util::JsonParseOptions opts;
  // Publishers may add fields to an event without breaking these handlers.
  opts.ignore_unknown_fields = true;
  auto st = google::protobuf::util::JsonStringToMessage(dados, &m, opts);
  return st.ok() ? absl::OkStatus() : absl::InvalidArgumentError(st.ToString());
}

}  // namespace

absl::Status SubscribeEvents(eventbus::Service& bus, std::shared_ptr<const ServicoContas> receber,
                             std::shared_ptr<const ServicoContas> pagar) {
  return SubscribeEvents(bus, std::move(receber), std::move(pagar), OpcoesDaExportacao{});
}

// Registers three subscriptions in order and returns the first error, so the ones after a failure
// are not attempted.
absl::Status SubscribeEvents(eventbus::Service& bus, std::shared_ptr<const ServicoContas> receber,
                             std::shared_ptr<const ServicoContas> pagar,
                             OpcoesDaExportacao exportacao) {
  // Captures the services by shared_ptr, which keeps them alive as long as the bus holds the
  // handler.
  auto pessoa = [receber, pagar](const Context& ctx, const eventbus::Message& m) -> absl::Status {
    ::person::Person p;
    if (auto st = DeJson(m.Data, p); !st.ok()) return st;
    // Titles carry their people's names as they store every name.
    const std::string nome = str::UpperNoSpaceNoAccent(p.name());
    // The raw pointers are borrowed from those captures; each service is paired with its own log
    // text, and either may be null.
    const std::pair<const ServicoContas*, const char*> servicos[] = {
        {receber.get(), "subscribeEvents: erro ao atualizar pessoa nas contas receber"},
        {pagar.get(), "subscribeEvents: erro ao atualizar pessoa nas contas pagar"}};
    for (const auto& [servico, mensagem] : servicos) {
      if (servico == nullptr) continue;
      // A failure in one service is only logged, so the other still gets the new name and the
      // message is acknowledged either way.
      if (auto st = servico->UpdatePessoa(ctx, p.id(), nome); !st.ok()) {
        log::Error(mensagem, {{"error", st.ToString()}});
      }
    }
    m.Ack();
    return absl::OkStatus();
  };
  if (auto st = bus.Subscribe({"EVENT_PERSON_UPDATE"}, "financeiroUpdatePerson", true, pessoa);
      !st.ok()) {
    return st;
  }
  auto transacao = [receber](const Context& ctx, const eventbus::Message& m) -> absl::Status {
    ::checkout::Transaction t;
    // The same text would fail to parse again, so it is logged, acknowledged and reported as
    // handled.
    if (auto st = DeJson(m.Data, t); !st.ok()) {
      log::Error("subscribeEvents: erro ao deserializar transação online",
                 {{"error", st.ToString()}});
      m.Ack();
      return absl::OkStatus();
    }
    // With no receivables service there is nothing to settle, and the event is simply
    // acknowledged.
    if (receber) {
      if (auto st = receber->BaixaPorTransacao(ctx, &t); !st.ok()) {
        log::Error("subscribeEvents: erro ao dar baixa na conta pelo pagamento online",
                   {{"error", st.ToString()}});
        // Returns before the Ack, unlike the parse failure above, so a payment that was not
        // settled is not marked as handled.
        return st;
      }
    }
    m.Ack();
    return absl::OkStatus();
  };
  if (auto st = bus.Subscribe({"EVENT_TRANSACTION_SYNC", "EVENT_TRANSACTION_CREATE",
                               "EVENT_TRANSACTION_APPROVEMANUALREVIEW"},
                              "financeiroBaixaTransacao", true, transacao);
      !st.ok()) {
    return st;
  }
  // The payables service goes first here, the reverse of this function's parameters. Both have the
  // same type, so a swap would still compile.
  return bus.Subscribe({"EVENT_CONTAS_EXPORT"}, "financeiroExport", true,
                       ManipuladorDaExportacao(pagar, receber, std::move(exportacao)));
}

}  // namespace dv::contas
