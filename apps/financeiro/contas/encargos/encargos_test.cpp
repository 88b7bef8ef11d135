/*
 * Pins down both functions with fixed dates and small round amounts. Calculate is driven mostly by
 * tables whose rows give a title, a reading time or an adjustment, and the exact charges expected;
 * NaCobranca is checked on documents built in place. Dia and Titulo supply the dates and a default
 * title, and nearly every case uses a base of 1000 so that the expected figures can be worked out
 * by hand.
 */
#include "apps/financeiro/contas/encargos/encargos.h"

#include <gtest/gtest.h>

#include "absl/time/civil_time.h"
#include "timezone/timezone.h"

namespace dv::encargos {
namespace {

using dv::types::Time;

// Midday of a business-zone date.
Time Dia(int y, int m, int d, int hora = 12) {
  // The zone is the one Calculate converts the due date to, so both sides of a day count fall on
  // the same calendar.
  return Time::FromCivil(absl::CivilSecond(y, m, d, hora, 0, 0), dv::timezone::BusinessZone());
}

::contas::Contas Titulo(int y, int m, int d) {
  ::contas::Contas t;
  // Due at local midnight while readings default to midday: "due today" is twelve hours past its
  // due instant and must still count as 0 days.
  const Time v = Dia(y, m, d, 0);
  t.mutable_vencimento()->set_seconds(absl::ToUnixSeconds(v.instant()));
  t.set_juros_mes_percentual(3);  // 1.00 a day on 1000
  t.set_multa_percentual(2);      // 20.00 on 1000
  return t;
}

// Covers which days count. 10 May 2025 is a Saturday, so its first business day is Monday the
// 12th; 1 January is a holiday, so its first business day is the 2nd. The flag changes the days
// and the interest, while the fine stays 20.00.
TEST(Calculate, DaysOverdueFromDueDateOrFirstBusinessDay) {
  struct Row {
    const char* nome;
    ::contas::Contas titulo;
    Time agora;
    bool doDiaUtil;
    Encargos quer;
  };
  const Row rows[] = {
      {"due today", Titulo(2025, 5, 13), Dia(2025, 5, 13), false, {}},
      {"due in the future", Titulo(2025, 5, 20), Dia(2025, 5, 13), false, {}},
      {"Saturday due, Monday read", Titulo(2025, 5, 10), Dia(2025, 5, 12), false, {}},
      {"Saturday due, Tuesday read",
       Titulo(2025, 5, 10),
       Dia(2025, 5, 13),
       false,
       {3, 3.00, 20.00}},
      {"Saturday due, Tuesday read, from business day",
       Titulo(2025, 5, 10),
       Dia(2025, 5, 13),
       true,
       {1, 1.00, 20.00}},
      {"1 January, read on the 2nd", Titulo(2025, 1, 1), Dia(2025, 1, 2), false, {}},
      {"1 January, read on the 3rd", Titulo(2025, 1, 1), Dia(2025, 1, 3), false, {2, 2.00, 20.00}},
      {"1 January, read on the 3rd, from business day",
       Titulo(2025, 1, 1),
       Dia(2025, 1, 3),
       true,
       {1, 1.00, 20.00}},
      {"Wednesday due, Friday read",
       Titulo(2025, 5, 14),
       Dia(2025, 5, 16),
       false,
       {2, 2.00, 20.00}},
      {"business-zone date, not UTC: 23:00 local is still the same day",
       Titulo(2025, 5, 14),
       Dia(2025, 5, 14, 23),
       false,
       {}},
  };
  for (const Row& r : rows) {
    // The defaulted operator== compares doubles exactly, so expected amounts have to be written
    // already rounded to cents.
    EXPECT_EQ(Calculate(&r.titulo, r.agora, r.doDiaUtil, 1000), r.quer) << r.nome;
  }
}

TEST(Calculate, RatesGraceDaysAndFixedAmounts) {
  const Time agora = Dia(2025, 5, 24);  // 10 days after 14 May
  struct Row {
    const char* nome;
    // A plain function pointer, so a row's lambda cannot capture anything; its values are written
    // inside it.
    void (*ajusta)(::contas::Contas&);
    Encargos quer;
  };
  const Row rows[] = {
      {"monthly rate and fine", [](::contas::Contas&) {}, {10, 10.00, 20.00}},
      {"daily rate stands for a monthly rate of 30 times it",
       [](::contas::Contas& t) {
         // The monthly rate must be 0 here, because the daily one is read only as its fallback.
         t.set_juros_mes_percentual(0);
         t.set_juros_dia_percentual(0.2);  // 6 % a month: 2.00 a day
       },
       {10, 20.00, 20.00}},
      {"fixed daily interest adds to the rate",
       [](::contas::Contas& t) { t.set_juros_dia_valor(0.5); },
       {10, 15.00, 20.00}},
      {"grace days shorten the interest only",
       [](::contas::Contas& t) { t.set_juros_dias_apos_vencimento(4); },
       {10, 6.00, 20.00}},
      {"grace days covering the whole delay",
       [](::contas::Contas& t) { t.set_juros_dias_apos_vencimento(10); },
       {10, 0, 20.00}},
      {"fine only beyond its days",
       [](::contas::Contas& t) { t.set_multa_dias_apos_vencimento(10); },
       {10, 10.00, 0}},
      {"fine one day past its days",
       [](::contas::Contas& t) { t.set_multa_dias_apos_vencimento(9); },
       {10, 10.00, 20.00}},
      {"fine daily rate used unchanged when the fine rate is 0",
       [](::contas::Contas& t) {
         t.set_multa_percentual(0);
         t.set_multa_dia_percentual(1);
         // 1 % of 1000 is 10.00, plus the fixed 2.50 makes 12.50, charged once although ten days
         // have passed.
         t.set_multa_dia_valor(2.5);
       },
       {10, 10.00, 12.50}},
      {"no rates: days still returned",
       [](::contas::Contas& t) {
         // The daily rates are unset in the default title, so the fallbacks are 0 as well.
         t.set_juros_mes_percentual(0);
         t.set_multa_percentual(0);
       },
       {10, 0, 0}},
  };
  for (const Row& r : rows) {
    ::contas::Contas t = Titulo(2025, 5, 14);
    // Each row adjusts its own new title, so no change leaks into the next row.
    r.ajusta(t);
    EXPECT_EQ(Calculate(&t, agora, false, 1000), r.quer) << r.nome;
  }
}

TEST(Calculate, UnusableInputGivesZeros) {
  // The title is ten days overdue and would be charged, so the zeros below come from the one input
  // each check spoils.
  const Time agora = Dia(2025, 5, 24);
  ::contas::Contas t = Titulo(2025, 5, 14);
  EXPECT_EQ(Calculate(nullptr, agora, false, 1000), Encargos{});
  EXPECT_EQ(Calculate(&t, agora, false, 0), Encargos{});
  EXPECT_EQ(Calculate(&t, agora, false, -5), Encargos{});

  ::contas::Contas semVencimento = t;
  semVencimento.clear_vencimento();
  EXPECT_EQ(Calculate(&semVencimento, agora, false, 1000), Encargos{});

  ::contas::Contas invalido = t;
  // One past the largest valid value, 999999999.
  invalido.mutable_vencimento()->set_nanos(1000000000);
  EXPECT_EQ(Calculate(&invalido, agora, false, 1000), Encargos{});
  // Nanos are made valid again so that the seconds limit alone causes the next refusal.
  invalido.mutable_vencimento()->set_nanos(0);
  invalido.mutable_vencimento()->set_seconds(253402300800);  // year 10000
  EXPECT_EQ(Calculate(&invalido, agora, false, 1000), Encargos{});
}

TEST(Calculate, RoundsInterestToCents) {
  ::contas::Contas t = Titulo(2025, 5, 14);
  t.set_juros_mes_percentual(1);
  t.set_multa_percentual(2);
  // 1 % a month on 333.33 for 10 days = 1.1111 -> 1.11; fine 6.6666 -> 6.67
  EXPECT_EQ(Calculate(&t, Dia(2025, 5, 24), false, 333.33), (Encargos{10, 1.11, 6.67}));
}

TEST(NaCobranca, AppendsTheChargeLineAndRaisesTotals) {
  ::pedido::Pedido doc;
  // Three different starting totals, so a sum written to the wrong field would show.
  doc.set_valortotalservico(50);
  doc.set_valorsubtotal(150);
  doc.set_valortotal(140);
  NaCobranca(&doc, 3, 1.25, 2.0);
  ASSERT_EQ(doc.servicos_size(), 1);
  const auto& l = doc.servicos(0);
  EXPECT_EQ(l.id(), "encargos-atraso");
  EXPECT_EQ(l.serviconome(), "JUROS E MULTA POR 3 DIAS DE ATRASO");
  EXPECT_EQ(l.quantidade(), 1);
  EXPECT_DOUBLE_EQ(l.total(), 3.25);
  EXPECT_DOUBLE_EQ(l.valorunitario(), 3.25);
  EXPECT_DOUBLE_EQ(l.subtotal(), l.total());
  EXPECT_DOUBLE_EQ(doc.valortotalservico(), 50 + l.total());
  EXPECT_DOUBLE_EQ(doc.valorsubtotal(), 150 + l.total());
  EXPECT_DOUBLE_EQ(doc.valortotal(), 140 + l.total());

  ::pedido::Pedido umDia;
  // A zero fine does not suppress the line, and a single day takes the singular wording.
  NaCobranca(&umDia, 1, 1, 0);
  ASSERT_EQ(umDia.servicos_size(), 1);
  EXPECT_EQ(umDia.servicos(0).serviconome(), "JUROS E MULTA POR 1 DIA DE ATRASO");
  EXPECT_DOUBLE_EQ(umDia.valortotal(), 1);
}

TEST(NaCobranca, NothingForZeroChargesOrAbsentDocument) {
  ::pedido::Pedido doc;
  doc.set_valortotal(10);
  NaCobranca(&doc, 5, 0, 0);
  NaCobranca(&doc, 5, 0.002, 0.001);  // rounds to 0.00
  // Must return without touching the document pointer.
  NaCobranca(nullptr, 5, 1, 1);
  EXPECT_EQ(doc.servicos_size(), 0);
  EXPECT_DOUBLE_EQ(doc.valortotal(), 10);
}

}  // namespace
}  // namespace dv::encargos
