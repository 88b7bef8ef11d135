// The list request's keys as conditions of the store's filter: the search
// text (CPF/CNPJ, number or name), people, description, origins, situations,
// due, issue and settlement days (00:00 to 23:59:59 at the shop), the
// automatic-settlement flag, currency, chart of accounts, cost centre and
// value bounds.
#pragma once

#include "apps/financeiro/contas/contas.pb.h"
#include "filter/filter.pb.h"

namespace dv::contas {

void SetFilter(const ::contas::ListContasRequest& r, ::Filter& f);

}  // namespace dv::contas
