// The titles' neighbours on the test host: the online transactions with
// their payment stand-in, the due-date notice over the host's companies,
// messages and notices, and the export worker's realtime answers.
#pragma once

#include <functional>
#include <memory>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "apps/financeiro/contas/exportacao.h"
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

}  // namespace dv::cloudhost
