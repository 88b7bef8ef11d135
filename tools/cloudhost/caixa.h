// The cash register in the cloud: registers, movements and closings built
// through their one wiring (apps/financeiro/ligacao.h) over the host's
// stores and bus, with the cloud's neighbours: the people and receivables a
// closing's shortage posts into, the notifier its notices go through (its
// two kinds in the host's catalogue), the report service its layouts go to,
// and the organisation's sequence that numbers the movements. Each service
// is mounted by the cloud's own registration (apps/financeiro/registro.h).
#pragma once

#include <functional>
#include <memory>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

// The three lines: the registers' builds all three services (and leaves the
// movements in a.movimentos for the titles' payments, the registers in the
// trash under "financeiro.caixa"); the movements' and the closings' lines,
// after it, mount theirs.
absl::StatusOr<std::unique_ptr<app::Services>> Caixas(Ambiente& a);

// The company's "one register per operator" sales setting, from the host's
// company configuration (off for an organisation that has none): where the
// movements route a posting on "VENDAS" and where the titles' payments take
// their default register from.
std::function<absl::StatusOr<bool>(const Context&)> CaixaPorUsuarioDoHost(const Ambiente& a);
absl::StatusOr<std::unique_ptr<app::Services>> MovimentosDeCaixa(Ambiente& a);
absl::StatusOr<std::unique_ptr<app::Services>> FechamentosDeCaixa(Ambiente& a);

}  // namespace dv::cloudhost
