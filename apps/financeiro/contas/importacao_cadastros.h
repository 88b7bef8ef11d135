// The reference data that imported titles name: charts of accounts, cost
// centres and the payment methods of their payments. A name no record has
// becomes a new record, a record named differently by a title is renamed,
// and the titles are linked to the records' ids. None of it fails an
// import: errors are logged and the titles keep what they had. Every call
// reaches the registries of the request's organisation.
#pragma once

#include <vector>

#include "apps/financeiro/contas/contas.pb.h"
#include "apps/financeiro/contas/service.h"
#include "base/context.h"

namespace dv::contas {

// `planoContaId` of the titles from their `planoContaNome`; a new item is
// typed by the title's kind and placed under its dotted parent when a title
// also names that parent and it is stored.
void SincronizaPlanoContas(const Context& ctx, PlanoContaClient& planos,
                           std::vector<::contas::Contas>& titulos);

// `centroCustoId` of the titles from their `centroCustoNome`.
void SincronizaCentroCusto(const Context& ctx, CentroCustoClient& centros,
                           std::vector<::contas::Contas>& titulos);

// `formaPagamentoId` and `tipoPagamento` of every payment that names its
// method by `formaPagamentoNome`.
void SincronizaFormaPagamento(const Context& ctx, FormaPagamentoClient& formas,
                              std::vector<::contas::Contas>& titulos);

}  // namespace dv::contas
