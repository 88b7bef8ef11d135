/*
 * Works out the dates of the billing cycle and which documents belong to it, with days and months
 * counted in the business time zone. Conversions go from an instant to civil time and back, so a
 * day step keeps the clock time. A missing or invalid date travels as an empty optional, which
 * lets the document functions fall back from one field to the next. The functions keep no state;
 * ContadoresDoHistorico rebuilds a document's counters from its billing records alone.
 */
#include "apps/vendas/pedido/cobranca/cobranca_ciclo.h"

#include <algorithm>
#include <set>

#include "apps/vendas/pedido/pagamentos/contrato.h"
#include "date/date.h"
#include "timezone/timezone.h"
#include "types/timestamp.h"

namespace dv::pedido::cobranca {
namespace {

const absl::TimeZone& ZonaDoCiclo() { return timezone::BusinessZone(); }

}  // namespace

absl::Time InicioDoDia(absl::Time t) {
  return absl::FromCivil(absl::ToCivilDay(t, ZonaDoCiclo()), ZonaDoCiclo());
}

absl::Time FimDoDia(absl::Time t) { return InicioDoDia(t) + absl::Hours(24) - absl::Seconds(1); }

absl::Time SomaDias(absl::Time t, int dias) {
  const absl::CivilSecond c = absl::ToCivilSecond(t, ZonaDoCiclo());
  // Civil seconds drop the fraction of a second, so it is set aside here and added back at the
  // end.
  const absl::Duration fracao = t - absl::FromCivil(c, ZonaDoCiclo());
  // The civil type normalises a day outside the month: 28 June plus 5 is day 33, which becomes 3
  // July.
  const absl::CivilSecond somado(c.year(), c.month(), c.day() + dias, c.hour(), c.minute(),
                                 c.second());
  return absl::FromCivil(somado, ZonaDoCiclo()) + fracao;
}

absl::Time SomaMeses(absl::Time t, int meses) {
  const absl::CivilSecond c = absl::ToCivilSecond(t, ZonaDoCiclo());
  const absl::Duration fracao = t - absl::FromCivil(c, ZonaDoCiclo());
  // A day past the target month's end runs into the next month, as the
  // calendar arithmetic of the plans always did.
  const absl::CivilSecond somado(c.year(), c.month() + meses, c.day(), c.hour(), c.minute(),
                                 c.second());
  return absl::FromCivil(somado, ZonaDoCiclo()) + fracao;
}

std::optional<absl::Time> Instante(const google::protobuf::Timestamp* ts) {
  if (!date::IsValidTimestamp(ts)) return std::nullopt;
  return types::Instante(*ts);
}

std::optional<absl::Time> UltimoDiaAgendado(const std::vector<int>& dias, absl::Time t) {
  const absl::Time hoje = InicioDoDia(t);
  const absl::CivilMonth atual(absl::ToCivilDay(t, ZonaDoCiclo()));
  std::optional<absl::Time> melhor;
  // The previous month is needed when no scheduled day has arrived yet in this one: with day 20
  // and t on 5 May, the answer is 20 April.
  for (const absl::CivilMonth mes : {atual - 1, atual}) {
    const int ultimo_do_mes = (absl::CivilDay(mes + 1) - 1).day();
    for (const int d : dias) {
      if (d <= 0) continue;
      // A day the month lacks moves to its last day, so 31 means 30 in April.
      const absl::CivilDay dia(mes.year(), mes.month(), std::min(d, ultimo_do_mes));
      const absl::Time candidato = absl::FromCivil(dia, ZonaDoCiclo());
      // Today itself counts as scheduled. With no positive day in the list the result stays empty.
      if (candidato <= hoje && (!melhor || candidato > *melhor)) melhor = candidato;
    }
  }
  return melhor;
}

std::optional<absl::Time> DataDoDocumento(const ::pedido::Pedido& doc) {
  // An invalid forecast date does not end the search; the registration date is tried next.
  if (doc.tipo() == "contareceber" && doc.has_previsaoentrega()) {
    if (auto t = Instante(&doc.previsaoentrega())) return t;
  }
  if (doc.has_datahoraregistro()) {
    if (auto t = Instante(&doc.datahoraregistro())) return t;
  }
  if (doc.has_createdat()) return Instante(&doc.createdat());
  return std::nullopt;
}

std::optional<absl::Time> ReferenciaDoDocumento(const ::pedido::Pedido& doc) {
  if (auto v = VencimentoDoContrato(doc)) {
    if (auto t = Instante(&*v)) return t;
  }
  return DataDoDocumento(doc);
}

// The window includes inicio and excludes ultimo, and without inicio it has no lower bound. Merged
// or linked documents, those already billed and those without a date stay out.
bool DocumentoNoCiclo(const ::pedido::Pedido* doc, std::optional<absl::Time> inicio,
                      absl::Time ultimo) {
  if (doc == nullptr) return false;
  if (!doc->mesclagemid().empty() || !doc->pedidosvinculados().empty()) return false;
  if (doc->billing().billings_count() != 0) return false;
  if (doc->billing().has_last_billing_date() &&
      date::IsValidTimestamp(&doc->billing().last_billing_date())) {
    return false;
  }
  const auto data = DataDoDocumento(*doc);
  if (!data) return false;
  if (inicio && *data < *inicio) return false;
  return *data < ultimo;
}

std::map<std::string, ::pedido::Billing> ContadoresDoHistorico(
    const std::vector<::billing::Billing>& registros) {
  struct Dias {
    std::set<absl::CivilDay> dias;
    absl::Time ultimo = absl::InfinitePast();
  };
  std::map<std::string, Dias> por_origem;
  for (const auto& r : registros) {
    // Failures do not count as billing, so an origin with nothing but failures is absent from the
    // result.
    if (r.status() == ::billing::BILLING_STATUS_FAILED) continue;
    if (!r.has_created_at() || !types::TimestampValido(r.created_at())) continue;
    const absl::Time quando = types::Instante(r.created_at());
    Dias& d = por_origem[r.origin_id()];
    d.dias.insert(absl::ToCivilDay(quando, ZonaDoCiclo()));
    d.ultimo = std::max(d.ultimo, quando);
  }
  std::map<std::string, ::pedido::Billing> out;
  for (const auto& [origem, d] : por_origem) {
    ::pedido::Billing& b = out[origem];
    // Counts distinct days, not records: charges at 9:00 and 15:00 of one day give 1, with 15:00
    // as the last billing.
    b.set_billings_count(static_cast<int32_t>(d.dias.size()));
    types::SetTimestamp(d.ultimo, b.mutable_last_billing_date());
  }
  return out;
}

}  // namespace dv::pedido::cobranca
