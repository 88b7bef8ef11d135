// Late charges of an overdue title: days overdue, interest for those days and
// the one-off fine, and the service line that puts them on a charge document.
// Pure functions: the caller reads the clock and owns the records.
#pragma once

#include <cstdint>

#include "apps/financeiro/contas/contas.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "types/time.h"

namespace dv::encargos {

struct Encargos {
  int64_t dias = 0;
  double juros = 0;
  double multa = 0;

  friend bool operator==(const Encargos&, const Encargos&) = default;
};

// Charges of `titulo` at `agora` on `base` (the amount the rates apply to).
// A due date on a weekend or holiday carries nothing until the day after its
// first business day; `fromFirstBusinessDay` then counts the days from that
// business day instead of the due date. Absent or unusable input gives zeros.
Encargos Calculate(const ::contas::Contas* titulo, const dv::types::Time& agora,
                   bool fromFirstBusinessDay, double base);

// Appends the "encargos-atraso" service line and raises the document's service,
// subtotal and total values; nothing when the charges round to zero.
void NaCobranca(::pedido::Pedido* doc, int64_t dias, double juros, double multa);

}  // namespace dv::encargos
