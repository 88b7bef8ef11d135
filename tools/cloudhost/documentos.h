// The host's lines of the sales documents of the other kinds: quotes and
// service orders are sales documents of their own kind ("orc", "os") in the
// sales store, listed through the sales documents' list hook of that kind;
// of the quotes, the reminder of the sales line is served too.
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "apps/vendas/pedido/lista/gancho.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

inline constexpr char kOrdemServicoService[] = "ordemservico.OrdemServicoService";

// The list hook's parts of one kind of document over the host: the user
// groups' grants, the people registry (the user's person, the person types)
// and the products of categories, every part given (ConfereLigacao); the
// cloud's dialect on PostgreSQL.
absl::StatusOr<pedido::lista::Lista> ListaDaNuvem(const Ambiente& a,
                                                  ::pedido::TipoMovimentacao tipo);

// The quotes' API: List, and the reminder of `a.lembretes` (built by the
// sales line); every other method answers as the schema's default.
absl::StatusOr<std::unique_ptr<app::Services>> Orcamentos(Ambiente& a);

// The service orders' API: List; every other method answers as the
// schema's default.
absl::StatusOr<std::unique_ptr<app::Services>> OrdensDeServico(Ambiente& a);

}  // namespace dv::cloudhost
