/*
 * Works out what an overdue title owes and puts the result on a document. Calculate settles first
 * whether the title is overdue at all and only then reads its rates, returning days, interest and
 * fine as plain numbers. NaCobranca takes such numbers from its caller and turns them into one
 * service line plus higher totals. Neither calls the other or keeps state between calls.
 */
#include "apps/financeiro/contas/encargos/encargos.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "date/date.h"
#include "number/number.h"
#include "timezone/timezone.h"

namespace dv::encargos {
namespace {

constexpr int64_t kMinSeconds = -62135596800;  // 0001-01-01T00:00:00Z
constexpr int64_t kMaxSeconds = 253402300800;  // 10000-01-01T00:00:00Z (excluded)

// Seconds are half-open, so the first instant of year 10000 is already refused, and nanos must
// stay below one full second.
bool VencimentoValido(const ::contas::Contas& t) {
  if (!t.has_vencimento()) return false;
  const auto& ts = t.vencimento();
  return ts.seconds() >= kMinSeconds && ts.seconds() < kMaxSeconds && ts.nanos() >= 0 &&
         ts.nanos() < 1000000000;
}

using number::R2;

}  // namespace

Encargos Calculate(const ::contas::Contas* titulo, const dv::types::Time& agora,
                   bool fromFirstBusinessDay, double base) {
  if (titulo == nullptr || base <= 0) return {};
  if (!VencimentoValido(*titulo)) return {};

  const auto& ts = titulo->vencimento();
  const dv::types::Time vencimento(
      absl::FromUnixSeconds(ts.seconds()) + absl::Nanoseconds(ts.nanos()),
      dv::timezone::BusinessZone());
  const dv::types::Time primeiroDiaUtil = date::FirstBusinessDay(vencimento);

  int64_t dias = date::GetDaysBetweenDates(vencimento, agora);
  if (dias <= 0) return {};
  // A due date on a weekend or holiday may still be paid on its first business day.
  const int64_t diasDoDiaUtil = date::GetDaysBetweenDates(primeiroDiaUtil, agora);
  // Both counts must be positive. Due Saturday 10 May 2025 and read on Monday, dias is 2 but this
  // count is 0, so nothing is owed; on Tuesday they are 3 and 1.
  if (diasDoDiaUtil <= 0) return {};
  if (fromFirstBusinessDay) dias = diasDoDiaUtil;

  double mensal = titulo->juros_mes_percentual();
  if (mensal == 0) mensal = titulo->juros_dia_percentual() * 30;

  Encargos out;
  out.dias = dias;
  const int64_t diasDeJuros = dias - titulo->juros_dias_apos_vencimento();
  if (diasDeJuros > 0) {
    // Rounding comes after the multiplication: 333.33 at 1 % a month is 0.1111 a day, and ten days
    // give 1.11, where rounding each day first would give 1.10.
    out.juros = R2(((mensal * base) / 100 / 30 + titulo->juros_dia_valor()) *
                   static_cast<double>(diasDeJuros));
  }

  double taxaMulta = titulo->multa_percentual();
  // Despite the field's name, this rate is applied once and not per day.
  if (taxaMulta == 0) taxaMulta = titulo->multa_dia_percentual();
  if (dias > titulo->multa_dias_apos_vencimento()) {
    out.multa = R2((base * taxaMulta) / 100 + titulo->multa_dia_valor());
  }
  return out;
}

void NaCobranca(::pedido::Pedido* doc, int64_t dias, double juros, double multa) {
  // Rounded before the test, so a sum of 0.003 adds no line.
  const double total = R2(juros + multa);
  if (doc == nullptr || total <= 0) return;

  const std::string textoDias = dias == 1 ? std::string("1 DIA") : absl::StrFormat("%d DIAS", dias);
  ::pedido::Servico* linha = doc->add_servicos();
  linha->set_id("encargos-atraso");
  linha->set_serviconome(absl::StrCat("JUROS E MULTA POR ", textoDias, " DE ATRASO"));
  linha->set_quantidade(1);
  linha->set_valorunitario(total);
  linha->set_subtotal(total);
  linha->set_total(total);

  doc->set_valortotalservico(R2(total + doc->valortotalservico()));
  doc->set_valorsubtotal(R2(doc->valorsubtotal() + total));
  doc->set_valortotal(R2(doc->valortotal() + total));
}

}  // namespace dv::encargos
