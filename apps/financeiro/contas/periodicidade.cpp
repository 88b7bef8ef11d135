/*
 * Works out the due dates of recurring titles and makes the blank copy that stands for the next
 * one. ProximoVencimentoNaoVencido steps through AddPeriodicidade until a date is no longer past.
 * Calendar arithmetic is done in UTC, while being past is judged by the day in the business time
 * zone.
 */
#include "apps/financeiro/contas/periodicidade.h"

#include "apps/financeiro/contas/valores.h"
#include "str/ids.h"
#include "timezone/timezone.h"

namespace dv::contas {
namespace {

int MesesDoPeriodo(::contas::Periodicidade p) {
  switch (p) {
    case ::contas::PERIODICIDADE_BIMESTRAL:
      return 2;
    case ::contas::PERIODICIDADE_TRIMESTRAL:
      return 3;
    case ::contas::PERIODICIDADE_SEMESTRAL:
      return 6;
    case ::contas::PERIODICIDADE_ANUAL:
      return 12;
    // Weekly and fortnightly periods are handled in AddPeriodicidade before this is called;
    // whatever else is not listed counts as monthly.
    default:
      return 1;
  }
}

absl::Duration HoraDoDia(const absl::CivilSecond& c) {
  return absl::Hours(c.hour()) + absl::Minutes(c.minute()) + absl::Seconds(c.second());
}

}  // namespace

absl::Time AddPeriodicidade(absl::Time t, ::contas::Periodicidade p, int n, int diaBase) {
  const absl::TimeZone utc = absl::UTCTimeZone();
  if (p == ::contas::PERIODICIDADE_SEMANAL) return t + absl::Hours(24) * (7 * n);
  if (p == ::contas::PERIODICIDADE_QUINZENAL) return t + absl::Hours(24) * (15 * n);
  const absl::CivilSecond c = absl::ToCivilSecond(t, utc);
  const absl::Duration resto = t - absl::FromCivil(c, utc);  // below the second
  // diaBase keeps the intended day through short months. From 28 February, one month on, diaBase
  // 31 gives 31 March; with 0 it would stay on the 28th.
  const int alvo = diaBase > 0 ? diaBase : c.day();
  const absl::CivilMonth mes = absl::CivilMonth(c) + n * MesesDoPeriodo(p);
  // The day before the first of the following month, which takes care of leap years.
  const int ultimo = (absl::CivilDay(mes + 1) - 1).day();
  const absl::CivilDay dia(mes.year(), mes.month(), alvo < ultimo ? alvo : ultimo);
  return absl::FromCivil(absl::CivilSecond(dia), utc) + HoraDoDia(c) + resto;
}

// Unlike AddPeriodicidade it does not clamp: 31 January plus one month is 3 March in a common
// year.
absl::Time AddMeses(absl::Time t, int n) {
  const absl::TimeZone utc = absl::UTCTimeZone();
  const absl::CivilSecond c = absl::ToCivilSecond(t, utc);
  const absl::Duration resto = t - absl::FromCivil(c, utc);
  // CivilSecond normalises a day past the month's end into the next month.
  const absl::CivilSecond alvo(c.year(), c.month() + n, c.day(), c.hour(), c.minute(), c.second());
  return absl::FromCivil(alvo, utc) + resto;
}

std::pair<absl::Time, int> ProximoVencimentoNaoVencido(absl::Time vencimento,
                                                       ::contas::Periodicidade p, int diaBase,
                                                       absl::Time referencia) {
  const absl::TimeZone& zona = timezone::BusinessZone();
  const absl::CivilDay dia_ref = absl::ToCivilDay(referencia, zona);
  for (int k = 1;; ++k) {
    // Each try starts from the original due date, so clamped days do not add up. Monthly from 10
    // January with reference 15 March gives 10 April and k = 3.
    const absl::Time proximo = AddPeriodicidade(vencimento, p, k, diaBase);
    if (absl::ToCivilDay(proximo, zona) >= dia_ref) return {proximo, k};
  }
}

::contas::Contas CloneContaParaPeriodicidade(const ::contas::Contas& t, const std::string& userId,
                                             const std::string& userName, absl::Time agora) {
  ::contas::Contas c = t;
  c.set_id(str::Uuid());
  c.set_numero(0);
  *c.mutable_created_at() = ParaTimestamp(agora);
  *c.mutable_updated_at() = ParaTimestamp(agora);
  c.set_user_id(userId);
  c.set_user_name(userName);
  c.set_situacao(kPendente);
  // Totals, charges and settlement are reset together with the payment list below, so the copy
  // starts out unpaid and consistent.
  c.set_total_pago(0);
  c.set_divida(0);
  c.set_dias_atraso(0);
  c.set_valor_juros(0);
  c.set_valor_multa(0);
  c.clear_data_hora_quitacao();
  c.set_baixado_sistema(false);
  c.clear_pagamentos();
  c.clear_motivo_cancelamento();
  c.clear_cancelamento_pessoa_id();
  c.clear_cancelamento_pessoa();
  c.clear_cancelamento_data_hora();
  c.clear_importado_em();
  c.clear_origem();
  c.clear_origem_id();
  c.set_periodicidade_proxima_gerada(false);
  return c;
}

}  // namespace dv::contas
