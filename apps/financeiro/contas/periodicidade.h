// Recurring titles and instalments: the period arithmetic on UTC dates, the
// first coming due date of an open-ended recurrence and the fresh copy of a
// title for a new period.
#pragma once

#include <string>
#include <utility>

#include "absl/time/time.h"
#include "apps/financeiro/contas/contas.pb.h"

namespace dv::contas {

// t plus n periods. Weeks and fortnights add days; month-based periods aim
// at `diaBase` (t's own day when 0 or less) and stop at a shorter month's
// last day, never rolling into the next month.
absl::Time AddPeriodicidade(absl::Time t, ::contas::Periodicidade p, int n, int diaBase);
// t plus n calendar months; a day the target month lacks rolls over into the
// next month (31 January + 1 month = 2 or 3 March), as instalments count.
absl::Time AddMeses(absl::Time t, int n);
// The first due date one or more periods after `vencimento` whose day (in
// the business zone) is not before the reference's day, and its count.
std::pair<absl::Time, int> ProximoVencimentoNaoVencido(absl::Time vencimento,
                                                       ::contas::Periodicidade p, int diaBase,
                                                       absl::Time referencia);
// A deep copy for a new period: new id, number 0, born now by the user
// given, open with nothing paid, no cancellation, import or origin; the
// recurrence settings stay.
::contas::Contas CloneContaParaPeriodicidade(const ::contas::Contas& t, const std::string& userId,
                                             const std::string& userName, absl::Time agora);

}  // namespace dv::contas
