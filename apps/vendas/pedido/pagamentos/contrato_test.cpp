/*
 * Pins the date and money rules of contract instalments with fixed instants: stepping by period,
 * due date and coverage, the renewal gate, late charges, rate fallback, pro rata and emission
 * dates. Instants are built in UTC or in the shop's zone, stored as protobuf timestamps of whole
 * seconds and compared as absl::Time. Several tests change one document field by field between
 * expectations, so a line's expected value depends on the lines above it. Table cases carry a name
 * that is printed when they fail.
 */
#include "apps/vendas/pedido/pagamentos/contrato.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/time/civil_time.h"
#include "absl/time/clock.h"
#include "timezone/timezone.h"

namespace dv::pedido {
namespace {

using ::pedido::Contract;
using ::pedido::Pedido;

// Noon by default, so the instant falls on the same calendar day in any zone less than twelve
// hours away from UTC.
absl::Time Utc(int a, int m, int d, int h = 12) {
  return absl::FromCivil(absl::CivilSecond(a, m, d, h, 0, 0), absl::UTCTimeZone());
}
// Midnight by default, the start of a day at the shop, which is the form the expected emission
// dates take.
absl::Time Loja(int a, int m, int d, int h = 0) {
  return absl::FromCivil(absl::CivilSecond(a, m, d, h, 0, 0), timezone::BusinessZone());
}

// Keeps whole seconds only, which is enough for instants built on the hour to survive the round
// trip.
google::protobuf::Timestamp Ts(absl::Time t) {
  google::protobuf::Timestamp ts;
  ts.set_seconds(absl::ToUnixSeconds(t));
  return ts;
}

// An absent date becomes InfinitePast, so a missing due date fails the comparison with a real one
// instead of reading an empty optional.
absl::Time De(const std::optional<google::protobuf::Timestamp>& ts) {
  return ts.has_value() ? absl::FromUnixSeconds(ts->seconds()) : absl::InfinitePast();
}

// A day the target month lacks runs on into the next month instead of being cut to the last day:
// 31 January plus a month is "31 February", three days past the 28th, so 3 March 2025, or 2 March
// in the leap year 2024. Going back obeys the same rule, so 31 March less a month stays in March.
// Steps are the increment times n: DAILY by 3, twice, moves six days.
TEST(Contrato, AvancaPeriodoRollsMissingMonthDaysOver) {
  struct Caso {
    const char* nome;
    absl::Time de;
    ::pedido::RecurrenceType tipo;
    int incremento;
    int n;
    absl::Time para;
  };
  const std::vector<Caso> casos = {
      {"31 jan + 1 mês", Utc(2025, 1, 31), ::pedido::MONTHLY, 1, 1, Utc(2025, 3, 3)},
      {"31 jan + 1 mês, bissexto", Utc(2024, 1, 31), ::pedido::MONTHLY, 1, 1, Utc(2024, 3, 2)},
      {"31 mar - 1 mês", Utc(2025, 3, 31), ::pedido::MONTHLY, 1, -1, Utc(2025, 3, 3)},
      {"29 fev + 1 ano", Utc(2024, 2, 29), ::pedido::YEARLY, 1, 1, Utc(2025, 3, 1)},
      {"semanal de 2, para trás", Utc(2025, 3, 20), ::pedido::WEEKLY, 2, -1, Utc(2025, 3, 6)},
      {"incremento 0 conta 1", Utc(2025, 3, 20), ::pedido::WEEKLY, 0, 1, Utc(2025, 3, 27)},
      {"diário de 3, duas vezes", Utc(2025, 3, 20), ::pedido::DAILY, 3, 2, Utc(2025, 3, 26)},
      {"sem tipo anda por meses", Utc(2025, 3, 20), ::pedido::RECURRENCE_TYPE_UNSPECIFIED, 1, 1,
       Utc(2025, 4, 20)},
      {"dezembro vira o ano", Utc(2025, 12, 15), ::pedido::MONTHLY, 1, 1, Utc(2026, 1, 15)},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(AvancaPeriodo(c.de, c.tipo, c.incremento, c.n), c.para) << c.nome;
  }
}

// For a monthly contract due on 10 April, the default type covers forward from the due date, 10
// April to 10 May, while post-paid covers the month that ends on it, 10 March to 10 April.
TEST(Contrato, DueDatesAndCoverage) {
  Contract pre;
  pre.set_recurrence_type(::pedido::MONTHLY);
  *pre.mutable_due_date() = Ts(Utc(2025, 4, 10));
  AplicaCoberturaDoVencimento(&pre);
  EXPECT_EQ(absl::FromUnixSeconds(pre.previous_due_date().seconds()), Utc(2025, 4, 10));
  EXPECT_EQ(absl::FromUnixSeconds(pre.recurrence_due_date().seconds()), Utc(2025, 5, 10));
  // The copy already holds the first contract's coverage, so this call must overwrite both ends
  // and not merely fill empty ones.
  Contract pos = pre;
  pos.set_type(::pedido::CONTRACT_TYPE_POST_PAID);
  AplicaCoberturaDoVencimento(&pos);
  EXPECT_EQ(absl::FromUnixSeconds(pos.previous_due_date().seconds()), Utc(2025, 3, 10));
  EXPECT_EQ(absl::FromUnixSeconds(pos.recurrence_due_date().seconds()), Utc(2025, 4, 10));

  // Without a due date: the start of the period, else one period before its end.
  Contract semVencimento = pre;
  semVencimento.clear_due_date();
  EXPECT_EQ(De(VencimentoDaParcela(&semVencimento)), Utc(2025, 4, 10));
  semVencimento.clear_previous_due_date();
  // With the start gone too, the answer comes from the end of the coverage: 10 May less one month.
  EXPECT_EQ(De(VencimentoDaParcela(&semVencimento)), Utc(2025, 4, 10));
  semVencimento.clear_recurrence_due_date();
  EXPECT_FALSE(VencimentoDaParcela(&semVencimento).has_value());
  Contract posSem = pos;
  posSem.clear_due_date();
  // Post-paid without a due date answers with the end of its coverage, 10 April, and not with its
  // start, 10 March.
  EXPECT_EQ(De(VencimentoDaParcela(&posSem)), Utc(2025, 4, 10));
  EXPECT_FALSE(VencimentoDaParcela(nullptr).has_value());

  Pedido contrato;
  contrato.set_tipo("TIPO_CONTRACT");
  *contrato.mutable_contract() = semVencimento;
  *contrato.mutable_contract()->mutable_previous_due_date() = Ts(Utc(2025, 6, 1));
  EXPECT_EQ(De(VencimentoDoContrato(contrato)), Utc(2025, 6, 1));
  Pedido venda;
  venda.set_tipo("ped");
  *venda.mutable_contract()->mutable_recurrence_due_date() = Ts(Utc(2025, 7, 1));
  // A plain sale takes recurrence_due_date as it is, without stepping a period back; an explicit
  // due date then takes precedence over it.
  EXPECT_EQ(De(VencimentoDoContrato(venda)), Utc(2025, 7, 1));
  *venda.mutable_contract()->mutable_due_date() = Ts(Utc(2025, 7, 5));
  EXPECT_EQ(De(VencimentoDoContrato(venda)), Utc(2025, 7, 5));
  venda.clear_contract();
  EXPECT_FALSE(VencimentoDoContrato(venda).has_value());
}

// Coverage starts on 12 March at 09:00. Thirteen hours before, on the evening of the 11th, renewal
// is accepted; on the evening of the 10th, 37 hours before, it is refused.
TEST(Contrato, RenewalWaitsUntilTheCoverageIsAboutToStart) {
  Pedido doc;
  doc.set_numero(7);
  doc.mutable_contract()->set_recurrence_type(::pedido::MONTHLY);
  *doc.mutable_contract()->mutable_previous_due_date() = Ts(Loja(2025, 3, 12, 9));
  *doc.mutable_contract()->mutable_recurrence_due_date() = Ts(Loja(2025, 4, 12, 9));
  EXPECT_TRUE(RenovaUmCicloAFrente(doc, Loja(2025, 3, 11, 20)).ok());
  // Status equality compares code and message, so the exact text is pinned, including the
  // instalment number and the date as day/month/year.
  EXPECT_EQ(RenovaUmCicloAFrente(doc, Loja(2025, 3, 10, 20)),
            absl::FailedPreconditionError(
                "A parcela #7 cobre a partir de 12/03/2025 e ainda não começou: a renovação dela "
                "fica para depois dessa data. Para trocar o plano, use Opções > Alterar serviços "
                "na parcela paga."));
  // Without an end of coverage the wait does not apply, even more than two months ahead.
  doc.mutable_contract()->clear_recurrence_due_date();
  EXPECT_TRUE(RenovaUmCicloAFrente(doc, Loja(2025, 1, 1)).ok());
}

// An open monthly contract whose value is all services, with total and subtotal equal. It has no
// due date and no rates, so a test that needs them sets its own.
Pedido Parcela(double total, double pago) {
  Pedido doc;
  doc.set_tipo("TIPO_CONTRACT");
  doc.set_situacao("PENDENTE");
  doc.set_valortotal(total);
  doc.set_valortotalservico(total);
  doc.set_valorsubtotal(total);
  doc.set_valortotalpago(pago);
  doc.mutable_contract()->set_recurrence_type(::pedido::MONTHLY);
  return doc;
}

// On 1000, interest of 3% a month is 1 a day over thirty days, so ten days cost 10, and the 2%
// fine adds 20. 8 March 2025 is a Saturday: paying on Monday costs nothing. On Tuesday the delay
// counts three days from Saturday, or one from Monday when the payment method counts from the
// business day.
TEST(Contrato, LateChargesOfAnOpenInstalment) {
  ::config::Config cfg;
  ::PaymentMethod::PaymentMethod diaUtil;
  diaUtil.mutable_integration()->set_delay_from_business_day(true);
  struct Caso {
    const char* nome;
    absl::Time vence;
    absl::Time agora;
    const ::PaymentMethod::PaymentMethod* forma;
    encargos::Encargos esperado;
  };
  const std::vector<Caso> casos = {
      {"10 dias", Loja(2025, 3, 10, 12), Loja(2025, 3, 20, 12), nullptr, {10, 10, 20}},
      {"sábado, segunda seguinte", Loja(2025, 3, 8, 12), Loja(2025, 3, 10, 12), nullptr, {}},
      {"sábado, segunda seguinte, dia útil",
       Loja(2025, 3, 8, 12),
       Loja(2025, 3, 10, 12),
       &diaUtil,
       {}},
      {"sábado, terça", Loja(2025, 3, 8, 12), Loja(2025, 3, 11, 12), nullptr, {3, 3, 20}},
      {"sábado, terça, dia útil",
       Loja(2025, 3, 8, 12),
       Loja(2025, 3, 11, 12),
       &diaUtil,
       {1, 1, 20}},
  };
  for (const auto& c : casos) {
    // A fresh document for each case, so no case sees what another one set.
    Pedido doc = Parcela(1000, 0);
    doc.mutable_contract()->set_juros_mes_percentual(3);
    doc.mutable_contract()->set_multa_percentual(2);
    *doc.mutable_contract()->mutable_due_date() = Ts(c.vence);
    EXPECT_EQ(EncargosDoAtraso(cfg, doc, c.forma, c.agora), c.esperado) << c.nome;
  }
  Pedido fechado = Parcela(1000, 0);
  *fechado.mutable_contract()->mutable_due_date() = Ts(Loja(2025, 3, 10, 12));
  fechado.mutable_contract()->set_juros_mes_percentual(3);
  fechado.set_situacao("FECHADO");
  EXPECT_EQ(EncargosDoAtraso(cfg, fechado, nullptr, Loja(2025, 3, 20)), encargos::Encargos{});
  // The status goes back to open before the type changes, so the type alone explains the second
  // empty result.
  fechado.set_situacao("PENDENTE");
  fechado.set_tipo("ped");
  EXPECT_EQ(EncargosDoAtraso(cfg, fechado, nullptr, Loja(2025, 3, 20)), encargos::Encargos{});
}

// Interest and fine fall back independently: contract first, then settings, then payment method.
// Starting from the method's 5 and 4, a settings interest of 2 gives 2 and 4, and a contract fine
// of 1 gives 2 and 1.
TEST(Contrato, RatesFallBackFromContractToSettingsToMethod) {
  ::config::Config cfg;
  ::PaymentMethod::PaymentMethod boleto;
  boleto.set_tipo_pagamento("BOLETO");
  boleto.mutable_integration()->set_juros_mes_percentual(5);
  boleto.mutable_integration()->set_multa_percentual(4);
  Pedido doc = Parcela(100, 0);
  EXPECT_EQ(PercentuaisDoContrato(cfg, doc, &boleto), (PercentuaisDeEncargos{5, 4}));
  cfg.mutable_vendas()->mutable_contract_settings()->set_juros_mes_percentual(2);
  EXPECT_EQ(PercentuaisDoContrato(cfg, doc, &boleto), (PercentuaisDeEncargos{2, 4}));
  doc.mutable_contract()->set_multa_percentual(1);
  EXPECT_EQ(PercentuaisDoContrato(cfg, doc, &boleto), (PercentuaisDeEncargos{2, 1}));

  // A receivable carries rates only for a bank slip with an integration.
  EXPECT_EQ(EncargosDaConta(cfg, doc, boleto), PercentuaisDeEncargos{});
  boleto.mutable_integration()->set_id("banco");
  EXPECT_EQ(EncargosDaConta(cfg, doc, boleto), (PercentuaisDeEncargos{2, 1}));
  doc.set_tipo("ped");
  // Once the document is no contract, the slip's own rates apply, and those of the settings and
  // the contract are ignored.
  EXPECT_EQ(EncargosDaConta(cfg, doc, boleto), (PercentuaisDeEncargos{5, 4}));
  boleto.set_tipo_pagamento("CREDIARIO");
  EXPECT_EQ(EncargosDaConta(cfg, doc, boleto), PercentuaisDeEncargos{});
}

TEST(Contrato, ChargingPutsTheLateFeesOnContractInstalmentsOnly) {
  Pedido atrasada = Parcela(1000, 0);
  atrasada.mutable_contract()->set_juros_mes_percentual(3);
  atrasada.mutable_contract()->set_multa_percentual(2);
  *atrasada.mutable_contract()->mutable_due_date() = Ts(Loja(2025, 3, 10, 12));
  // Identical to the late instalment except for its type, so the type must be what keeps it free
  // of charges.
  Pedido venda = atrasada;
  venda.set_tipo("ped");
  std::vector<Pedido> docs = {atrasada, venda};
  int leituras = 0;
  // The configuration is passed as a function, and the counter shows it is read once for these two
  // documents.
  auto cfg = [&](const Context&) -> absl::StatusOr<::config::Config> {
    ++leituras;
    return ::config::Config();
  };
  ASSERT_TRUE(CobraEncargosDoAtraso(Context(), cfg, docs, Loja(2025, 3, 20, 12)).ok());
  EXPECT_EQ(leituras, 1);
  // Stops the test here if the line is missing, since the expectations below index it. Interest of
  // 10 and a fine of 20 arrive as one service line of 30.
  ASSERT_EQ(docs[0].servicos_size(), 1);
  EXPECT_EQ(docs[0].servicos(0).serviconome(), "JUROS E MULTA POR 10 DIAS DE ATRASO");
  EXPECT_DOUBLE_EQ(docs[0].servicos(0).total(), 30);
  EXPECT_DOUBLE_EQ(docs[0].valortotal(), 1030);
  EXPECT_EQ(docs[1].servicos_size(), 0);

  // A failed read is returned as an internal error with the cause appended to its message.
  auto falha = [](const Context&) -> absl::StatusOr<::config::Config> {
    return absl::UnavailableError("sem banco");
  };
  EXPECT_EQ(
      CobraEncargosDoAtraso(Context(), falha, docs, Loja(2025, 3, 20)),
      absl::InternalError("falha ao buscar a configuração dos encargos do contrato: sem banco"));
}

// A negative pro rata becomes a discount and a positive one a surcharge, while full_period_total
// stays at the 100 of the services. The final 94.5 is 100 - 15.5 + 10.
TEST(Contrato, ServicesChangeProRataAndCycleTotal) {
  Pedido doc;
  doc.set_valortotalservico(100);
  doc.set_descontovalor(0);
  // Called for its effect: it makes the contract present, though empty.
  doc.mutable_contract();
  CobraProporcionalDaAlteracao(&doc, -15.5);
  EXPECT_DOUBLE_EQ(doc.descontovalor(), 15.5);
  EXPECT_DOUBLE_EQ(doc.contract().full_period_total(), 100);
  EXPECT_DOUBLE_EQ(doc.valortotal(), 84.5);
  CobraProporcionalDaAlteracao(&doc, 10);
  EXPECT_DOUBLE_EQ(doc.acrescimovalor(), 10);
  EXPECT_DOUBLE_EQ(doc.contract().full_period_total(), 100);
  EXPECT_DOUBLE_EQ(TotalDoCiclo(doc), 94.5);
}

// The result is a midnight at the shop, whatever hour the due date has. A day of the month beyond
// its end is cut to the last day, 31 in February giving the 28th, and day 0 counts as the 1st.
TEST(Contrato, ScheduledEmissionDates) {
  auto doc = [](::pedido::MomentoEmissao momento, int diasAntes, int diaDoMes, absl::Time vence) {
    Pedido d;
    d.set_tipo("TIPO_CONTRACT");
    *d.mutable_contract()->mutable_due_date() = Ts(vence);
    auto* e = d.mutable_dfe()->mutable_emissao_automatica();
    e->set_momento(momento);
    e->set_dias_antes(diasAntes);
    e->set_dia_do_mes(diaDoMes);
    return d;
  };
  using ::pedido::MOMENTO_EMISSAO_DIA_DO_MES;
  using ::pedido::MOMENTO_EMISSAO_DIAS_ANTES_VENCIMENTO;
  EXPECT_EQ(DataDaEmissao(doc(MOMENTO_EMISSAO_DIAS_ANTES_VENCIMENTO, 5, 0, Loja(2025, 3, 10, 9))),
            Loja(2025, 3, 5));
  EXPECT_EQ(DataDaEmissao(doc(MOMENTO_EMISSAO_DIA_DO_MES, 0, 31, Loja(2025, 2, 10, 9))),
            Loja(2025, 2, 28));
  EXPECT_EQ(DataDaEmissao(doc(MOMENTO_EMISSAO_DIA_DO_MES, 0, 0, Loja(2025, 2, 10, 9))),
            Loja(2025, 2, 1));
  // 01:00 UTC of the 10th is the 9th at the shop.
  EXPECT_EQ(DataDaEmissao(doc(MOMENTO_EMISSAO_DIAS_ANTES_VENCIMENTO, 0, 0, Utc(2025, 3, 10, 1))),
            Loja(2025, 3, 9));
  // Emission at charging has no calendar date of its own, yet it still counts as coming before
  // payment.
  EXPECT_FALSE(
      DataDaEmissao(doc(::pedido::MOMENTO_EMISSAO_COBRANCA, 0, 0, Loja(2025, 3, 10))).has_value());

  EXPECT_TRUE(
      EmiteAntesDoPagamento(doc(::pedido::MOMENTO_EMISSAO_COBRANCA, 0, 0, Loja(2025, 3, 10))));
  EXPECT_FALSE(
      EmiteAntesDoPagamento(doc(::pedido::MOMENTO_EMISSAO_PAGAMENTO, 0, 0, Loja(2025, 3, 10))));
  Pedido semDfe;
  semDfe.set_tipo("TIPO_CONTRACT");
  EXPECT_FALSE(EmiteAntesDoPagamento(semDfe));
}

// With an empty second argument the run must answer with a failed precondition, not with an empty
// success.
TEST(Contrato, StoreWideRunsAreTheCloudsOnly) {
  EXPECT_EQ(
      AjustaStatusDosContratos(Context(), {}).status(),
      absl::FailedPreconditionError("DAO do pedido sem suporte ao ajuste de status dos contratos"));
}

}  // namespace
}  // namespace dv::pedido
