// The titles' neighbours on the test host: the online transactions with
// their payment stand-in, the due-date notice over the host's companies,
// messages and notices, the export worker's realtime answers, the payment
// links through the sales documents' sender, the combined line's layouts
// and jobs, and the record of the bus events the tests watch.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "absl/status/statusor.h"
#include "api/method_table.h"
#include "apps/app/app.h"
#include "apps/financeiro/contas/exportacao.h"
#include "apps/financeiro/contas/registro.h"
#include "apps/financeiro/contas/service.h"
#include "base/context.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

// The transactions' CRUD and "SimulatePayment": the transaction stored
// authorised (confirmed now) and "EVENT_TRANSACTION_SYNC" published on the
// finance bus, as the payment gateway's confirmation would.
absl::StatusOr<std::unique_ptr<app::Services>> TransacoesOnline(Ambiente& a);

// The due-date notice over the host's active organisations, with the
// titles' services of both kinds already built.
std::function<absl::Status(const Context&)> AvisoDeVencimentoDoHost(const Ambiente& a);

// The export worker's settings: its answers on the host's realtime feeds.
contas::OpcoesDaExportacao ExportacaoDoHost(const Ambiente& a);

// The host's method table, once a line that notes it registers: the calls
// one service makes of another in process go through it.
class MetodosDoHost {
 public:
  void Define(const api::MethodTable* t) { tabela_.store(t); }
  const api::MethodTable* Get() const { return tabela_.load(); }

 private:
  std::atomic<const api::MethodTable*> tabela_{nullptr};
};

// The line's registration, noting the table first.
app::App NotaATabela(app::App a, std::shared_ptr<MetodosDoHost> t);

// Receivables' payment links through the sales documents' sender (its
// SendPaymentLink in the host's table, in the caller's context): the
// WhatsApp Web texts it answers.
decltype(contas::Dependencias::enviaCobranca) EnvioDeCobrancaDoHost(
    std::shared_ptr<const MetodosDoHost> t);

// The combined line's share of the titles' work in the host: the reports
// and prints in the host's layout store, the three jobs offered to its job
// runner, the due-date notice and the export worker.
absl::Status RotinasDasContasNoHost(Ambiente& a, contas::RegistroDasContas& r);

// The host's record of the events its tests watch (the payment methods'
// and the store credits'): each with its record's id and organisation, the
// latest ones, read at GET /cloudhost/eventos by the platform's calls.
absl::StatusOr<std::unique_ptr<app::Services>> EventosObservados(Ambiente& a);

}  // namespace dv::cloudhost
