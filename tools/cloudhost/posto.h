// The forecourt on the test host: its four services as applications of their
// own (forecourt state and pairing, fuellings, pump commands, tank
// readings), built by the forecourt's one wiring over the host's stores,
// with the host's permission check, bus, realtime feeds and product service;
// the nozzle and tank registries they read; and the paired agent's
// credential, issued at the public pairing and recognised on the agent's
// five routes.
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "apps/grupousuario/regra_da_linha.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

// The lines of the table (the four services build together, at the first).
absl::StatusOr<std::unique_ptr<app::Services>> PistaDoPosto(Ambiente& a);
absl::StatusOr<std::unique_ptr<app::Services>> AbastecimentosDoPosto(Ambiente& a);
absl::StatusOr<std::unique_ptr<app::Services>> ComandosDoPosto(Ambiente& a);
absl::StatusOr<std::unique_ptr<app::Services>> MedicoesDoPosto(Ambiente& a);
// The registries the cloud keeps and the forecourt reads: nozzles
// (/api/bicos) and tanks, each the schema's CRUD server over its collection.
absl::StatusOr<std::unique_ptr<app::Services>> BicosDoPosto(Ambiente& a);
absl::StatusOr<std::unique_ptr<app::Services>> TanquesDoPosto(Ambiente& a);

// Whether anonymous requests reach the route: the pairing, whose code is the
// proof, and the agent's five routes, whose credential the forecourt's own
// middleware reads.
bool RotaPublicaDoPosto(std::string_view caminho);

// What the permission guard is told of the forecourt's lines: the pairing
// and pump-command lines' read and write codes (their catalogues name no
// List or Update), and the methods the agent's credential or the sync's
// mark decides.
void GuardaDoPosto(grupousuario::OpcoesDaGuarda& o);

}  // namespace dv::cloudhost
