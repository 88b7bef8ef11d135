// The rules of the automatic billing on a fixed clock: the plan order, the
// skip days, the agendas (relative, send days, monthly), the cycle dates and
// the receivables' counters from their charge history.
#include "apps/vendas/pedido/cobranca/cobranca_planos.h"

#include <gtest/gtest.h>

#include "apps/vendas/pedido/cobranca/cobranca_ciclo.h"
#include "apps/vendas/pedido/testing/banco.h"
#include "timezone/timezone.h"
#include "types/timestamp.h"

namespace dv::pedido::cobranca {
namespace {

// Times are built in the business zone, so the day boundaries in the cases are the shop's whatever
// zone the machine runs in. The default of noon keeps a case that names only a date well away from
// midnight.
absl::Time Em(int ano, int mes, int dia, int hora = 12, int minuto = 0) {
  return absl::FromCivil(absl::CivilSecond(ano, mes, dia, hora, minuto, 0),
                         timezone::BusinessZone());
}

::billingplan::BillingPlan Plano(const std::string& id) {
  ::billingplan::BillingPlan p;
  // Agenda, limits and skip flags stay unset, so a test that adds nothing exercises the defaults:
  // sending at hour 10, a first charge 35 days after creation, then one every 7 days.
  p.set_id(id);
  p.set_name("Plano " + id);
  p.set_tipo_documento("ped");
  return p;
}

::pedido::Pedido Documento(const std::string& id, absl::Time criado) {
  ::pedido::Pedido d;
  d.set_id(id);
  d.set_tipo("ped");
  d.set_valortotal(100);
  // Creation is the only date set here; a case that needs a due date or a billing history adds it
  // to the contract or billing part itself.
  types::SetTimestamp(criado, d.mutable_createdat());
  return d;
}

// The expected order fixes the precedence of the keys: the person plan scores 4, the highest, yet
// comes last because orgB sorts after orgA, and within orgA the scores run 3, 2, then 0.
TEST(OrdenaPlanos, CompanyThenSpecificityThenAgeThenId) {
  auto pessoa = Plano("pessoa");
  pessoa.set_pessoa_id("c1");
  auto grupo = Plano("grupo");
  grupo.set_grupo_id("g1");
  auto grupo_com_filtro = Plano("grupo-filtro");
  grupo_com_filtro.set_grupo_id("g1");
  // One condition makes the filter count as saved and adds 1 to the group's 2; the 3 puts this
  // plan ahead of the plain group plan.
  grupo_com_filtro.mutable_filtro()->add_conditions()->set_field_name("obs");
  auto velho = Plano("b-velho");
  types::SetTimestamp(Em(2025, 1, 1), velho.mutable_created_at());
  auto novo = Plano("a-novo");
  // The ids run against the dates: a-novo would precede b-velho by id, so finding b-velho first
  // proves that age is compared before id.
  types::SetTimestamp(Em(2026, 1, 1), novo.mutable_created_at());
  // A plan without a creation date ranks as older than the dated ones, which is why both undated
  // plans are expected before b-velho.
  auto sem_data = Plano("z-sem-data");
  auto empate = Plano("a-empate");  // no date either: the id decides

  EXPECT_EQ(Especificidade(pessoa), 4);
  EXPECT_EQ(Especificidade(grupo_com_filtro), 3);
  EXPECT_EQ(Especificidade(grupo), 2);
  EXPECT_EQ(Especificidade(velho), 0);

  std::vector<PlanoCobranca> planos = {
      {novo, "orgA"},   {velho, "orgA"},  {grupo, "orgA"},           {sem_data, "orgA"},
      {pessoa, "orgB"}, {empate, "orgA"}, {grupo_com_filtro, "orgA"}};
  OrdenaPlanos(planos);
  std::vector<std::string> ordem;
  for (const auto& p : planos) ordem.push_back(p.OrgId + "/" + p.plano.id());
  EXPECT_EQ(ordem, (std::vector<std::string>{"orgA/grupo-filtro", "orgA/grupo", "orgA/a-empate",
                                             "orgA/z-sem-data", "orgA/b-velho", "orgA/a-novo",
                                             "orgB/pessoa"}));
}

TEST(SemEnvio, WeekendsAndNationalHolidaysWhenThePlanSkipsThem) {
  auto fim_de_semana = Plano("fds");
  fim_de_semana.set_pular_fim_de_semana(true);
  auto feriados = Plano("feriados");
  feriados.set_pular_feriados(true);
  struct Caso {
    const char* nome;
    // The rows hold references to the plans declared above, which must live until the loop has
    // run; one plan serves several rows without being copied.
    const ::billingplan::BillingPlan& plano;
    absl::Time dia;
    std::string esperado;
  };
  // 25 December 2026 is a Friday, so holiday and weekend can be told apart: the 25th stops only
  // the plan that skips holidays, the 26th only the one that skips weekends.
  const Caso casos[] = {
      {"sábado", fim_de_semana, Em(2026, 12, 26), kSemFimDeSemana},
      {"domingo, já tarde", fim_de_semana, Em(2026, 12, 27, 23, 59), kSemFimDeSemana},
      {"segunda", fim_de_semana, Em(2026, 12, 28), ""},
      {"Natal numa sexta", feriados, Em(2026, 12, 25), kFeriadoNacional},
      {"sábado sem pular fim de semana", feriados, Em(2026, 12, 26), ""},
      {"Natal sem pular feriados", fim_de_semana, Em(2026, 12, 25), ""},
  };
  for (const auto& c : casos) EXPECT_EQ(SemEnvio(c.plano, c.dia), c.esperado) << c.nome;
  // An unset hour reads as 10, the value that also decides in the simulation whether today can
  // still send.
  EXPECT_EQ(HoraDoPlano(Plano("x")), 10);
}

// The base date depends on the document: with an active contract's due date the start days count
// back from it, without one they count forward from creation.
TEST(ShouldSendAutomaticBilling, RelativeAgenda) {
  // Seen from 28 December, 23 November is exactly 35 days back and 28 September exactly 3 months
  // back, so the rows on 23 and 24 November and on 27 and 29 September sit on either side of each
  // limit.
  const absl::Time agora = Em(2026, 12, 28, 10);
  auto padrao = Plano("p");  // 35 days after creation, then every 7
  auto limitado = Plano("max");
  // The document of this case was last charged 27 days earlier, far beyond the 7-day interval, so
  // only the cap of 2 can hold it back.
  limitado.set_max_billings(2);
  auto vencimento_35 = Plano("v");
  // For a due date of 7 January, 35 days before is 3 December. That has passed by the 28th, so the
  // document is billed although it falls due only in 10 days.
  vencimento_35.set_start_days(35);
  struct Caso {
    const char* nome;
    const ::billingplan::BillingPlan& plano;
    absl::Time criado;
    std::optional<absl::Time> vencimento;
    std::optional<absl::Time> ultima;
    int contagem;
    bool devido;
  };
  const Caso casos[] = {
      {"35 dias depois da criação, nunca cobrado", padrao, Em(2026, 11, 23, 9), {}, {}, 0, true},
      {"34 dias depois da criação", padrao, Em(2026, 11, 24, 9), {}, {}, 0, false},
      {"cobrado há 7 dias", padrao, Em(2026, 11, 1), {}, Em(2026, 12, 21, 9), 1, true},
      {"cobrado há 3 dias", padrao, Em(2026, 11, 1), {}, Em(2026, 12, 25), 1, false},
      {"criado há mais de 3 meses", padrao, Em(2026, 9, 27), {}, {}, 0, false},
      {"criado há pouco menos de 3 meses", padrao, Em(2026, 9, 29), {}, {}, 0, true},
      {"limite de cobranças atingido", limitado, Em(2026, 11, 1), {}, Em(2026, 12, 1), 2, false},
      {"vence em 10 dias, 35 antes", vencimento_35, Em(2026, 12, 1), Em(2027, 1, 7), {}, 0, true},
      {"vence em 10 dias, cobrado há 3", vencimento_35, Em(2026, 12, 1), Em(2027, 1, 7),
       Em(2026, 12, 25), 1, false},
      {"venceu há mais de 3 meses", vencimento_35, Em(2026, 1, 1), Em(2026, 9, 1), {}, 0, false},
  };
  for (const auto& c : casos) {
    auto doc = Documento("d", c.criado);
    // The due date is read from an active contract, so both the status and the date are set; rows
    // without a due date leave the contract out and fall back to creation.
    if (c.vencimento) {
      doc.mutable_contract()->set_status(::pedido::CONTRACT_STATUS_ACTIVE);
      types::SetTimestamp(*c.vencimento, doc.mutable_contract()->mutable_recurrence_due_date());
    }
    if (c.ultima)
      types::SetTimestamp(*c.ultima, doc.mutable_billing()->mutable_last_billing_date());
    // Touching the billing part creates it even for a count of 0, so the never-charged rows have
    // the part present but no last billing date in it.
    doc.mutable_billing()->set_billings_count(c.contagem);
    EXPECT_EQ(ShouldSendAutomaticBilling(doc, c.plano, agora), c.devido) << c.nome;
  }
}

TEST(CobraNoDiaDeEnvio, TheLatestChosenDayNotAfterToday) {
  const absl::Time agora = Em(2026, 12, 28, 10);
  auto plano = Plano("dias");
  // The offsets are days from the due date: for one of 26 December they give 23, 26 and 31
  // December, and on the 28th the 26th is the day that counts.
  for (int d : {-3, 0, 5}) plano.add_dias_de_envio(d);
  struct Caso {
    const char* nome;
    absl::Time vencimento;
    std::optional<absl::Time> ultima;
    bool devido;
  };
  // A chosen day stays open for a short while only: 24 December, 4 days back, still sends, while
  // 23 December, reached as the 18th plus 5, is 5 days back and is lost.
  const Caso casos[] = {
      {"venceu há 2 dias, nunca cobrado: o próprio vencimento", Em(2026, 12, 26), {}, true},
      {"cobrado antes do vencimento", Em(2026, 12, 26), Em(2026, 12, 23, 10), true},
      {"já cobrado no vencimento", Em(2026, 12, 26), Em(2026, 12, 26, 10), false},
      {"dia escolhido há 4 dias ainda vale", Em(2026, 12, 24), {}, true},
      {"vencimento + 5 há 5 dias: perdido", Em(2026, 12, 18), {}, false},
      {"vence daqui a 3 dias: -3 é hoje", Em(2026, 12, 31), {}, true},
      {"vence daqui a 4 dias: nenhum dia chegou", Em(2027, 1, 1), {}, false},
  };
  for (const auto& c : casos) {
    // Creation lies almost a year back, beyond the 3-month limit, and documents still come due:
    // with a due date present, the age of the document itself does not exclude it.
    auto doc = Documento("d", Em(2026, 1, 1));
    doc.mutable_contract()->set_status(::pedido::CONTRACT_STATUS_ACTIVE);
    types::SetTimestamp(c.vencimento, doc.mutable_contract()->mutable_recurrence_due_date());
    if (c.ultima)
      types::SetTimestamp(*c.ultima, doc.mutable_billing()->mutable_last_billing_date());
    // The call goes through the general due test, so the hand-over to the send-day rule for a plan
    // with send days is covered too.
    EXPECT_EQ(ShouldSendAutomaticBilling(doc, plano, agora), c.devido) << c.nome;
  }
}

// The result is the start of the scheduled day, hour 0, and never lies after t; with no usable day
// in the list there is no result.
TEST(UltimoDiaAgendado, ThePreviousOrCurrentMonthWithTheDayClamped) {
  struct Caso {
    const char* nome;
    std::vector<int> dias;
    absl::Time t;
    std::optional<absl::Time> esperado;
  };
  // Day 31 is clamped to the length of the month: seen from 15 March it is 28 February, or the
  // 29th in 2028. On 31 March at 08:00 the same day already counts, because its midnight has
  // passed.
  const Caso casos[] = {
      {"31 em 15 de março: fim de fevereiro", {31}, Em(2026, 3, 15), Em(2026, 2, 28, 0)},
      {"31 em 15 de março bissexto", {31}, Em(2028, 3, 15), Em(2028, 2, 29, 0)},
      {"31 em 31 de março", {31}, Em(2026, 3, 31, 8), Em(2026, 3, 31, 0)},
      {"10 no dia 5: o do mês anterior", {10}, Em(2026, 5, 5), Em(2026, 4, 10, 0)},
      {"1 e 15 no dia 20", {1, 15}, Em(2026, 5, 20), Em(2026, 5, 15, 0)},
      {"10 em janeiro: dezembro do ano anterior", {10}, Em(2027, 1, 5), Em(2026, 12, 10, 0)},
      {"sem dias", {}, Em(2026, 5, 20), std::nullopt},
      {"só dias zero ou negativos", {0, -1}, Em(2026, 5, 20), std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(UltimoDiaAgendado(c.dias, c.t), c.esperado) << c.nome;
}

TEST(AgrupaPorPagador, MonthlyCycleOfNeverBilledDocumentsByPayer) {
  auto plano = Plano("mensal");
  plano.set_agenda(::billingplan::AGENDA_DIA_DO_MES);
  plano.add_dias_do_mes(1);
  plano.add_dias_do_mes(15);
  // With days 1 and 15, the cycle seen from 20 May closes at the midnight that begins 15 May: a
  // document of 14 May 23:59 is in, one of 15 May 09:00 is not.
  const absl::Time agora = Em(2026, 5, 20, 10);
  auto de = [](const std::string& id, absl::Time criado, const std::string& pessoa,
               const std::string& email = "") {
    auto d = Documento(id, criado);
    // The person part is set even with an empty id, so the payer is then found by e-mail; with
    // both empty there is no payer and the document joins no group.
    d.mutable_pessoa()->set_id(pessoa);
    d.mutable_pessoa()->set_email(email);
    return d;
  };
  // The monthly cycle takes only documents never charged, so a count of 1 keeps this one out; the
  // next one is kept out by its merge id.
  auto cobrado = de("cobrado", Em(2026, 5, 2), "c1");
  cobrado.mutable_billing()->set_billings_count(1);
  auto mesclado = de("mesclado", Em(2026, 5, 2), "c1");
  mesclado.set_mesclagemid("m1");
  const std::vector<::pedido::Pedido> docs = {
      de("a1", Em(2026, 5, 3), "c1"),
      de("b1", Em(2026, 5, 4), "", "bia@cliente.com.br"),
      de("no-dia", Em(2026, 5, 15, 9), "c1"),  // waits for the next scheduled day
      de("a2", Em(2026, 5, 14, 23, 59), "c1"),
      de("sem-pagador", Em(2026, 5, 3), ""),
      cobrado,
      mesclado,
      de("antigo", Em(2026, 1, 3), "c1"),  // more than 3 months back
  };
  // Three of the eight documents remain, a1 and a2 for c1 and b1 for the e-mail payer. The groups
  // follow their first documents, so c1 leads through a1.
  const auto grupos = AgrupaPorPagador(plano, docs, agora);
  ASSERT_EQ(grupos.size(), 2u);
  EXPECT_EQ(grupos[0].chave, "c1");
  ASSERT_EQ(grupos[0].docs.size(), 2u);
  EXPECT_EQ(grupos[0].docs[0].id(), "a1");
  EXPECT_EQ(grupos[0].docs[1].id(), "a2");
  // The prefix keeps keys made from an e-mail apart from keys that are person ids.
  EXPECT_EQ(grupos[1].chave, "email:bia@cliente.com.br");
  // ACobrar answers with the documents of all groups in one list: 2 of c1 plus 1 of the e-mail
  // payer.
  EXPECT_EQ(ACobrar(plano, docs, agora).size(), 3u);

  // From `cobrarAPartirDe` on only; a seller plan groups by seller.
  types::SetTimestamp(Em(2026, 5, 4), plano.mutable_cobrar_a_partir_de());
  // The start drops a1, of 3 May, and keeps b1, created exactly at the start. With b1 now the
  // first document left, its payer's group moves to the front.
  EXPECT_EQ(AgrupaPorPagador(plano, docs, agora)[0].docs[0].id(), "b1");
  plano.clear_cobrar_a_partir_de();
  plano.set_tipo_grupo(::billingplan::TIPO_GRUPO_VENDEDOR);
  auto do_vendedor = de("v1", Em(2026, 5, 3), "c9");
  do_vendedor.mutable_vendedor()->set_id("s1");
  const auto por_vendedor =
      AgrupaPorPagador(plano, {do_vendedor, de("x", Em(2026, 5, 3), "c1")}, agora);
  // The second document has a customer but no seller, so a seller plan gives it no group instead
  // of falling back to the customer.
  ASSERT_EQ(por_vendedor.size(), 1u);
  EXPECT_EQ(por_vendedor[0].chave, "s1");
}

TEST(DataDoDocumento, DueDateOfReceivablesThenRegistryThenCreation) {
  auto doc = Documento("d", Em(2026, 5, 1));
  EXPECT_EQ(DataDoDocumento(doc), Em(2026, 5, 1));
  types::SetTimestamp(Em(2026, 5, 2), doc.mutable_datahoraregistro());
  EXPECT_EQ(DataDoDocumento(doc), Em(2026, 5, 2));
  types::SetTimestamp(Em(2026, 5, 9), doc.mutable_previsaoentrega());
  EXPECT_EQ(DataDoDocumento(doc), Em(2026, 5, 2)) << "an order's delivery is not its date";
  // Only the type changes, and the date that was ignored a line earlier now wins over registry and
  // creation.
  doc.set_tipo("contareceber");
  EXPECT_EQ(DataDoDocumento(doc), Em(2026, 5, 9));
  EXPECT_EQ(DataDoDocumento(::pedido::Pedido()), std::nullopt);
}

TEST(ContadoresDoHistorico, DistinctDaysOfRecordsThatDidNotFail) {
  // The status defaults to sent, so only the rows about failures name one; an absent time leaves
  // the creation date unset.
  auto registro = [](const std::string& origem, std::optional<absl::Time> quando,
                     ::billing::BillingStatus status = ::billing::BILLING_STATUS_SENT) {
    ::billing::Billing b;
    b.set_origin_id(origem);
    b.set_status(status);
    if (quando) types::SetTimestamp(*quando, b.mutable_created_at());
    return b;
  };
  ::billing::Billing torto = registro("c3", Em(2026, 5, 1));
  // Nanos must stay below 1000000000, so this timestamp is malformed although its seconds are
  // good.
  torto.mutable_created_at()->set_nanos(1000000000);
  const auto contadores = ContadoresDoHistorico({
      // e-mail and WhatsApp on one day count once
      registro("c1", Em(2026, 5, 1, 9)),
      registro("c1", Em(2026, 5, 1, 18)),
      registro("c1", Em(2026, 5, 8, 9)),
      // a failure on another day does not count
      registro("c2", Em(2026, 5, 1, 9), ::billing::BILLING_STATUS_FAILED),
      registro("c2", Em(2026, 5, 3, 9)),
      // 23:30 in the shop is the next day in UTC, still one shop day
      registro("c4", Em(2026, 5, 1, 0, 30)),
      registro("c4", Em(2026, 5, 1, 23, 30)),
      registro("c3", std::nullopt),
      torto,
  });
  // Neither record of c3 has a usable date, so c3 gets no entry at all, not an entry with a count
  // of 0.
  ASSERT_EQ(contadores.size(), 3u);
  EXPECT_EQ(contadores.at("c1").billings_count(), 2);
  // The counter works by day, but the last date keeps the time of the latest record.
  EXPECT_EQ(types::Instante(contadores.at("c1").last_billing_date()), Em(2026, 5, 8, 9));
  EXPECT_EQ(contadores.at("c2").billings_count(), 1);
  EXPECT_EQ(contadores.at("c4").billings_count(), 1);
  EXPECT_EQ(contadores.count("c3"), 0u);
}

// The run's window on the billing clock: without the plan store it fails at
// any hour; from 23:00 to 05:59 it answers empty before reading anything;
// from 06:00 to 22:59 it goes on to the plans (here a store that cannot list
// every company's, which says so).
TEST(SendAutomaticBilling, WorksFrom0600To2259AndNeedsThePlanStore) {
  testing::BancoDePedidos banco("cobranca_janela");
  // Liga takes a weak pointer, so the test itself must keep the service alive; declared outside
  // the loop, it outlives each run.
  auto servico = std::make_shared<Service>();
  struct Caso {
    const char* nome;
    bool com_store;
    absl::Time agora;
    std::string erro;  // empty: an empty result
  };
  const Caso casos[] = {
      {"sem store ao meio-dia", false, Em(2026, 12, 28, 12), kSemDaoDePlanos},
      {"sem store de madrugada", false, Em(2026, 12, 28, 3), kSemDaoDePlanos},
      {"05:59", true, Em(2026, 12, 28, 5, 59), ""},
      {"23:00", true, Em(2026, 12, 28, 23, 0), ""},
      {"06:00", true, Em(2026, 12, 28, 6, 0), kDaoDePlanosSemMetadata},
      {"22:59", true, Em(2026, 12, 28, 22, 59), kDaoDePlanosSemMetadata},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    DependenciasDaCobrancaAutomatica d;
    if (c.com_store) d.planos = banco.store;
    // The clock captures the time by value and returns it on each call, so the whole run sees one
    // fixed instant.
    d.relogio = [t = c.agora] { return t; };
    CobrancaAutomatica automatica(std::move(d));
    automatica.Liga(servico);
    auto r = automatica.SendAutomaticBilling();
    if (c.erro.empty()) {
      ASSERT_TRUE(r.ok()) << r.status();
      // An empty run still writes the orgs list, so a reader of the JSON need not handle a missing
      // key.
      EXPECT_EQ(JsonDoResultado(*r), R"({"orgs":[],"total":0})");
    } else {
      EXPECT_EQ(r.status().message(), c.erro);
    }
  }
  SendBillingResult com_envios;
  com_envios.orgs.push_back({"orgA", 2});
  com_envios.total = 2;
  EXPECT_EQ(JsonDoResultado(com_envios), R"({"orgs":[{"accountId":"orgA","count":2}],"total":2})");
}

// Answers with one method, cartao, whatever is asked, and keeps the request so the test can check
// the filter afterwards.
class FormasDeTeste final : public PaymentMethodClient {
 public:
  absl::StatusOr<::PaymentMethod::ListPaymentMethodResponse> List(
      const Context&, const ::PaymentMethod::ListPaymentMethodRequest& req) override {
    pedido = req;
    ::PaymentMethod::ListPaymentMethodResponse r;
    r.add_payment_method_list()->set_id("cartao");
    return r;
  }
  ::PaymentMethod::ListPaymentMethodRequest pedido;
};

class ContasDeTeste final : public contas::ContasReceberServiceClient {
 public:
  absl::StatusOr<::contas::ListContasResponse> List(
      const Context&, const ::contas::ListContasRequest& req) override {
    pedido = req;
    ::contas::ListContasResponse r;
    // Each receivable varies only in default method and amounts: one on the listed card method,
    // one on another method, one fully paid, and one with no method.
    auto conta = [&](const std::string& id, const std::string& forma, double valor, double pago) {
      auto* t = r.add_contas_list();
      t->set_id(id);
      t->set_valor(valor);
      t->set_total_pago(pago);
      t->set_pessoa_id("c1");
      t->mutable_forma_pagamento_padrao()->set_forma_pagamento_id(forma);
    };
    conta("no-cartao", "cartao", 100, 0);
    conta("no-boleto", "boleto", 100, 0);
    conta("paga", "", 50, 50);
    conta("sem-forma", "", 80, 0);
    return r;
  }
  absl::StatusOr<::contas::CreateContasResponse> Create(
      const Context&, const ::contas::CreateContasRequest&) override {
    // The listing of candidates only reads; a call to any of the writing methods would come back
    // as an error.
    return absl::UnimplementedError("");
  }
  absl::StatusOr<::contas::UpdateContasResponse> Update(
      const Context&, const ::contas::UpdateContasRequest&) override {
    return absl::UnimplementedError("");
  }
  absl::StatusOr<::contas::CancelarResponse> Cancelar(const Context&,
                                                      const ::contas::CancelarRequest&) override {
    return absl::UnimplementedError("");
  }
  absl::StatusOr<::contas::GeraBoletoResponse> GeraBoleto(
      const Context&, const ::contas::GeraBoletoRequest&) override {
    return absl::UnimplementedError("");
  }
  ::contas::ListContasRequest pedido;
};

// A plan of receivables bills the pending ones not paid by card or cheque,
// as charge documents whose counters come from their charge history.
TEST(CandidatosDoPlano, ReceivablesWithTheirDefaultMethodAndHistoryCounters) {
  auto formas = std::make_shared<FormasDeTeste>();
  auto contas = std::make_shared<ContasDeTeste>();
  Dependencias deps;
  deps.paymentMethodClient = formas;
  deps.contasReceberClient = contas;
  // The service receives the dependencies, while the test keeps its own shared pointers to the
  // fakes and reads the recorded requests from them.
  auto servico = std::make_shared<Service>(std::move(deps));
  ::billing::ListRequest historico_pedido;
  DependenciasDaCobrancaAutomatica d;
  d.documentoDaConta = [](const Context&, const ::contas::Contas& t) {
    ::pedido::Pedido doc;
    doc.set_id(t.id());
    doc.set_tipo("contareceber");
    doc.set_valortotal(t.valor());
    doc.set_valortotalpago(t.total_pago());
    // Each document starts with a method of its own, which shows later whether the receivable's
    // default replaced it or left it alone.
    doc.mutable_transactions_online()->add_payment_methods()->set_payment_method_id("qualquer");
    return std::optional<::pedido::Pedido>(doc);
  };
  // The lambda captures by reference, so the recorded request must be declared before the object
  // that holds the lambda and outlive it.
  d.cobrancas = [&](const Context&, const ::billing::ListRequest& req) {
    historico_pedido = req;
    auto registro = [](absl::Time t, ::billing::BillingStatus st) {
      ::billing::Billing b;
      b.set_origin_id("no-boleto");
      b.set_origin_type(::billing::BILLING_ORIGIN_TYPE_CONTA_RECEBER);
      b.set_status(st);
      types::SetTimestamp(t, b.mutable_created_at());
      return b;
    };
    return absl::StatusOr<std::vector<::billing::Billing>>(std::vector<::billing::Billing>{
        registro(Em(2026, 5, 1, 9), ::billing::BILLING_STATUS_SENT),
        registro(Em(2026, 5, 1, 18), ::billing::BILLING_STATUS_SENT),
        registro(Em(2026, 5, 2, 9), ::billing::BILLING_STATUS_FAILED)});
  };
  CobrancaAutomatica automatica(std::move(d));
  automatica.Liga(servico);
  auto plano = Plano("contas");
  plano.set_tipo_documento("contareceber");
  plano.set_pessoa_id("c1");
  plano.mutable_filtro()->add_conditions()->set_field_name("descricao");

  auto r = automatica.CandidatosDoPlano(Context(), plano);
  ASSERT_TRUE(r.ok()) << r.status();
  // Two of the four remain: no-cartao uses a method from the excluded list and paga has 50 of 50
  // paid.
  ASSERT_EQ(r->size(), 2u);
  const auto& boleto = (*r)[0];
  EXPECT_EQ(boleto.id(), "no-boleto");
  ASSERT_EQ(boleto.transactions_online().payment_methods_size(), 1);
  // The default method replaces the one the document came with and is not added to it, hence the
  // size of 1.
  EXPECT_EQ(boleto.transactions_online().payment_methods(0).payment_method_id(), "boleto");
  // Two sendings on 1 May make one day and the failure of 2 May adds none, so the count is 1 and
  // the last date stays at 18:00 on the 1st.
  EXPECT_EQ(boleto.billing().billings_count(), 1);
  EXPECT_EQ(types::Instante(boleto.billing().last_billing_date()), Em(2026, 5, 1, 18));
  EXPECT_EQ((*r)[1].id(), "sem-forma");
  // No record names this receivable, so the billing part is absent altogether; with no default
  // method either, the document keeps its own.
  EXPECT_FALSE((*r)[1].has_billing());
  EXPECT_EQ((*r)[1].transactions_online().payment_methods(0).payment_method_id(), "qualquer");

  // What was asked: the card and cheque methods, the person's pending
  // receivables with the saved condition, their charge history.
  EXPECT_EQ(formas->pedido.filter().limit(), 1000);
  ASSERT_EQ(formas->pedido.filter().conditions_size(), 1);
  // The names travel as a single value, each quoted and separated by commas.
  EXPECT_EQ(formas->pedido.filter().conditions(0).value(),
            "'CARTAO CREDITO','CARTAO DEBITO','CHEQUE'");
  std::vector<std::string> campos;
  for (const auto& c : contas->pedido.filter().conditions()) campos.push_back(c.field_name());
  // The plan's saved condition is appended after the fixed ones, so it narrows the person's
  // pending receivables and does not replace them.
  EXPECT_EQ(campos, (std::vector<std::string>{"situacao", "pessoaId", "descricao"}));
  EXPECT_EQ(contas->pedido.filter().limit(), 10000);
  EXPECT_EQ(historico_pedido.origin_type(), ::billing::BILLING_ORIGIN_TYPE_CONTA_RECEBER);
  EXPECT_EQ(historico_pedido.filter().limit(), 100000);

  // Without the receivables' documents the plan fails, never a null call.
  CobrancaAutomatica sem_contas({});
  sem_contas.Liga(servico);
  EXPECT_EQ(sem_contas.CandidatosDoPlano(Context(), plano).status().message(),
            kContasIndisponiveis);
}

}  // namespace
}  // namespace dv::pedido::cobranca
