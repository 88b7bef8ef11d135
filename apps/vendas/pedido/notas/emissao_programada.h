// The scheduled emission of contract notes: the pending instalments of
// active contracts that ask for their notes some days before the due date
// or on a day of its month, in every organisation, issued from that day on,
// each in its own organisation and kind after kind as the automatic
// emission issues them (a failure is logged there and the run goes on). A
// kind stops being issued once its note is linked.
//
// It lists across organisations, which only the cloud's store does; over
// any other store it answers FailedPrecondition `kSemMetadata`. The cloud
// starts it from a daily job.
#pragma once

#include <functional>
#include <memory>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "apps/app/app.h"
#include "apps/vendas/pedido/notas/nfe_automatica.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido {

// The contracts one run reads at most.
inline constexpr int kContratosDaEmissaoProgramada = 5000;
inline constexpr char kJobDaEmissaoProgramada[] = "vendas_emite_notas_programadas";

// The run as of agora (its day in the business zone decides). ctx is not
// passed on: every emission gets a context of its own, which the run's
// cancellation does not reach.
absl::Status EmiteNotasProgramadas(Service& s, EmissaoAutomatica& emissao, const Context& ctx,
                                   absl::Time agora);

// The daily job of the run, on the given clock; once the service is gone it
// answers that it is closed.
app::Job JobDaEmissaoProgramada(std::weak_ptr<Service> servico, std::function<absl::Time()> agora);

}  // namespace dv::pedido
