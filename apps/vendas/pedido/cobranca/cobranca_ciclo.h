// The dates billing reasons with, all in the business zone and in calendar
// days: the monthly cycle's last scheduled day, whether a document belongs
// to the cycle, a document's reference date; and the billing counters of
// receivables, which keep none of their own, from their charge records.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "apps/vendas/billing/billing.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"

namespace dv::pedido::cobranca {

// Day arithmetic of billing (America/Fortaleza).
absl::Time InicioDoDia(absl::Time t);
absl::Time FimDoDia(absl::Time t);  // 23:59:59, no fraction
absl::Time SomaDias(absl::Time t, int dias);
absl::Time SomaMeses(absl::Time t, int meses);

// A well-formed timestamp as an instant; nullopt for none or a bad one.
std::optional<absl::Time> Instante(const google::protobuf::Timestamp* ts);

// The latest scheduled day of the previous or the current month that is not
// after t's day (a day past the month's end falls on its last day; days of 0
// or less are ignored); nullopt when there is none.
std::optional<absl::Time> UltimoDiaAgendado(const std::vector<int>& dias, absl::Time t);

// A receivable's due date, else `dataHoraRegistro`, else `createdAt`.
std::optional<absl::Time> DataDoDocumento(const ::pedido::Pedido& doc);
// The contract's due date, else DataDoDocumento.
std::optional<absl::Time> ReferenciaDoDocumento(const ::pedido::Pedido& doc);

// A document never billed, neither merged nor a merge, dated from `inicio`
// (when given) to before the last scheduled day: one dated on a scheduled
// day waits for the next one.
bool DocumentoNoCiclo(const ::pedido::Pedido* doc, std::optional<absl::Time> inicio,
                      absl::Time ultimo);

// The counters of each origin from its charge records: the distinct days
// with a record that did not fail, and the latest such record's time.
std::map<std::string, ::pedido::Billing> ContadoresDoHistorico(
    const std::vector<::billing::Billing>& registros);

}  // namespace dv::pedido::cobranca
