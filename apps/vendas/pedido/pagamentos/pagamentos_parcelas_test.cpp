/*
 * Checks the instalment split, the fees, the acquirer's payout and the checkout address on
 * payments built in memory. Due dates are computed from a fixed base, so the expected days do not
 * depend on the clock. FormaParcelada and Pagamento give the starting data, and each test then
 * sets only the rates, quotation or dates it is about. The payout tests generate the instalments
 * first, because the payout is computed from what the split leaves on them.
 */
#include "apps/vendas/pedido/pagamentos/pagamentos_parcelas.h"

#include <gtest/gtest.h>

#include <vector>

#include "absl/time/civil_time.h"
#include "timezone/timezone.h"

namespace dv::pedido {
namespace {

using dv::types::Time;

const Time kBase =
    Time::FromCivil(absl::CivilSecond(2025, 3, 10, 10, 0, 0), dv::timezone::BusinessZone());

::PaymentMethod::PaymentMethod FormaParcelada(std::vector<std::pair<int, double>> regras = {}) {
  ::PaymentMethod::PaymentMethod f;
  // The name is part of what is tested: the refusal for too many instalments ends with it.
  f.set_nome("Crédito Loja");
  f.set_adquirente_nome("Rede X");
  f.set_adquirente_cnpj("11222333000181");
  f.set_bandeira("VISA");
  f.set_tipo_moeda_baixa("BRL");
  // Each pair is days until due and fee rate. A rate of 0 means that the rule has none and the
  // method's own rate applies.
  for (auto [dias, taxa] : regras) {
    auto* r = f.add_parcelas();
    r->set_dias(dias);
    r->set_taxa(taxa);
  }
  return f;
}

::pedido::Pagamento Pagamento(double liquido, int parcelas) {
  ::pedido::Pagamento p;
  // The net value is what gets split, while the paid value is the basis of the anticipation. They
  // start equal, and the anticipation test separates them.
  p.set_valorliquido(liquido);
  p.set_valorpago(liquido);
  p.set_numeroparcelas(parcelas);
  return p;
}

int64_t DiasDepois(const google::protobuf::Timestamp& ts) {
  // Integer division keeps whole 24-hour days and drops any fraction.
  return (ts.seconds() - absl::ToUnixSeconds(kBase.instant())) / 86400;
}

TEST(GeraParcelamento, SplitsValueAndFeesWithTheRemainderOnTheFirst) {
  ::PaymentMethod::PaymentMethod f = FormaParcelada({{30, 0}, {60, 0}, {90, 0}});
  f.set_taxa_adm(2);
  f.set_taxa_valor_fixo(1);
  ::pedido::Pagamento p = Pagamento(100, 3);
  ASSERT_TRUE(GeraParcelamentoEm(&p, f, kBase).ok());
  ASSERT_EQ(p.parcelas_size(), 3);
  // 3 times 33.33 is 99.99, so the missing cent goes to the first instalment. The fixed fee of 1
  // splits the same way, 3 times 0.33 plus 0.01.
  const double valores[] = {33.34, 33.33, 33.33};
  const double fixos[] = {0.34, 0.33, 0.33};
  const char* textos[] = {"1/3", "2/3", "3/3"};
  const int64_t dias[] = {30, 60, 90};
  for (int i = 0; i < 3; ++i) {
    const auto& pa = p.parcelas(i);
    EXPECT_EQ(pa.parcela(), textos[i]);
    EXPECT_DOUBLE_EQ(pa.valor(), valores[i]) << i;
    EXPECT_DOUBLE_EQ(pa.taxavalorfixo(), fixos[i]) << i;
    EXPECT_DOUBLE_EQ(pa.taxaadm(), 2);
    // 2% of 33.34 is 0.6668 and 2% of 33.33 is 0.6666; both round to 0.67, so the extra cent does
    // not show in this fee.
    EXPECT_DOUBLE_EQ(pa.taxaadmvalor(), i == 0 ? 0.67 : 0.67) << i;
    EXPECT_EQ(DiasDepois(pa.vencimento()), dias[i]) << i;
    EXPECT_FALSE(pa.id().empty());
  }
  EXPECT_NE(p.parcelas(0).id(), p.parcelas(1).id());
  EXPECT_EQ(p.cartaoredeadquirente(), "Rede X");
  EXPECT_EQ(p.cartaoredeadquirentecnpj(), "11222333000181");
  EXPECT_EQ(p.cartaonomecartaoadministradora(), "VISA");
  EXPECT_EQ(p.moedatiporecebimento(), "BRL");
}

TEST(GeraParcelamento, FeeRateOfTheChosenRuleAndDefaults) {
  struct Row {
    const char* nome;
    std::vector<std::pair<int, double>> regras;
    int parcelas;
    double quer_taxa;
    std::vector<int64_t> quer_dias;
  };
  // With two instalments chosen, the second rule decides the rate of both, so 1.5 from the first
  // rule never appears. Where that rule has no rate, or there are no rules, the method's 2 set
  // below is expected.
  const Row rows[] = {
      {"second rule's rate", {{30, 1.5}, {60, 3.5}, {90, 4}}, 2, 3.5, {30, 60}},
      {"rule without rate: the method's", {{30, 1.5}, {60, 0}, {90, 4}}, 2, 2.0, {30, 60}},
      {"no rules: one in 30 days", {}, 1, 2.0, {30}},
      {"zero instalments count as one", {{15, 0}}, 0, 2.0, {15}},
  };
  for (const Row& r : rows) {
    ::PaymentMethod::PaymentMethod f = FormaParcelada(r.regras);
    f.set_taxa_adm(2);
    ::pedido::Pagamento p = Pagamento(200, r.parcelas);
    ASSERT_TRUE(GeraParcelamentoEm(&p, f, kBase).ok()) << r.nome;
    ASSERT_EQ(p.parcelas_size(), static_cast<int>(r.quer_dias.size())) << r.nome;
    // The count on the payment must be corrected as well: the row that sends 0 ends with 1.
    EXPECT_EQ(p.numeroparcelas(), static_cast<int>(r.quer_dias.size())) << r.nome;
    for (int i = 0; i < p.parcelas_size(); ++i) {
      EXPECT_DOUBLE_EQ(p.parcelas(i).taxaadm(), r.quer_taxa) << r.nome;
      EXPECT_EQ(DiasDepois(p.parcelas(i).vencimento()), r.quer_dias[i]) << r.nome;
    }
  }
}

TEST(GeraParcelamento, Refusals) {
  ::pedido::Pagamento p = Pagamento(100, 4);
  // Four instalments against three rules.
  absl::Status s = GeraParcelamentoEm(&p, FormaParcelada({{30, 0}, {60, 0}, {90, 0}}), kBase);
  EXPECT_EQ(s.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(s.message(),
            "número de parcelas escolhidas é maior do que cadastrado para a forma de pagamento "
            "Crédito Loja");

  ::pedido::Pagamento dois = Pagamento(100, 3);
  // Three rules are enough for three instalments here, so the only cause of refusal is that two
  // due dates were sent.
  dois.add_parcelas()->mutable_vencimento()->set_seconds(1);
  dois.add_parcelas()->mutable_vencimento()->set_seconds(2);
  s = GeraParcelamentoEm(&dois, FormaParcelada({{30, 0}, {60, 0}, {90, 0}}), kBase);
  EXPECT_EQ(s.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(s.message(), "foram informados 2 vencimentos para 3 parcelas");
}

TEST(GeraParcelamento, DueDatesSentByTheCallerAreKept) {
  ::pedido::Pagamento p = Pagamento(100, 2);
  // These instants lie in 1970, so they cannot be confused with dates computed from the 2025 base.
  p.add_parcelas()->mutable_vencimento()->set_seconds(1000);
  p.add_parcelas()->mutable_vencimento()->set_seconds(2000);
  // The method's brand is VISA, which would fill this field if it were empty.
  p.set_cartaonomecartaoadministradora("MASTER");
  ASSERT_TRUE(GeraParcelamentoEm(&p, FormaParcelada({{30, 0}, {60, 0}}), kBase).ok());
  ASSERT_EQ(p.parcelas_size(), 2);
  EXPECT_EQ(p.parcelas(0).vencimento().seconds(), 1000);
  EXPECT_EQ(p.parcelas(1).vencimento().seconds(), 2000);
  EXPECT_DOUBLE_EQ(p.parcelas(0).valor(), 50);
  EXPECT_EQ(p.cartaonomecartaoadministradora(), "MASTER");  // kept when sent
}

TEST(CalculaReceberAdquirente, ForeignCurrencyAndFees) {
  ::PaymentMethod::PaymentMethod f = FormaParcelada({{30, 0}});
  f.set_tipo_moeda_baixa("USD");
  f.set_taxa_adm(2);
  f.set_taxa_valor_fixo(0.5);
  ::pedido::Pagamento p = Pagamento(100, 1);
  // At a quotation of 5 the 100 becomes 20 in the currency received. The payout is then 20 - 0.4 -
  // 0.5 = 19.1, with both fees taken in that currency.
  p.set_moedacotacao(5.0);
  ASSERT_TRUE(GeraParcelamentoEm(&p, f, kBase).ok());
  CalculaReceberAdquirente(&p, f);
  const auto& pa = p.parcelas(0);
  EXPECT_DOUBLE_EQ(pa.valortipomoeda(), 20);
  EXPECT_DOUBLE_EQ(pa.taxaadmvalor(), 0.4);  // 2 % of 20, not of 100
  EXPECT_DOUBLE_EQ(pa.adquirentevalorreceber(), 19.1);
  EXPECT_DOUBLE_EQ(p.adquirentevalorreceber(), 19.1);
  EXPECT_DOUBLE_EQ(p.adquirentetaxavalor(), 0.4);
  EXPECT_DOUBLE_EQ(p.adquirentetaxafixavalor(), 0.5);
  EXPECT_DOUBLE_EQ(p.adquirentetaxapercentual(), 2);
}

TEST(CalculaReceberAdquirente, RuleRateWhenTheMethodHasNone) {
  ::PaymentMethod::PaymentMethod f = FormaParcelada({{30, 0}, {60, 4}});
  ::pedido::Pagamento p = Pagamento(100, 2);
  // The method has no rate, so the second rule's 4% applies to both instalments: 50 - 2 = 48 each,
  // 96 in total, with 4 in fees.
  ASSERT_TRUE(GeraParcelamentoEm(&p, f, kBase).ok());
  CalculaReceberAdquirente(&p, f);
  EXPECT_DOUBLE_EQ(p.adquirentetaxapercentual(), 4);
  EXPECT_DOUBLE_EQ(p.parcelas(0).adquirentevalorreceber(), 48);
  EXPECT_DOUBLE_EQ(p.adquirentevalorreceber(), 96);
  EXPECT_DOUBLE_EQ(p.adquirentetaxavalor(), 4);
}

TEST(GetValorAntecipacao, OnWhatWasPaidAfterFees) {
  ::PaymentMethod::PaymentMethod f = FormaParcelada();
  f.set_taxa_valor_fixo(1);
  f.set_taxa_antecipacao(2);
  ::pedido::Pagamento p = Pagamento(90, 1);
  // Paid and net now differ, so a calculation based on the net 90 would not give the expected
  // 1.92.
  p.set_valorpago(100);
  // (100 - (3 % of 100 + 1)) = 96; 2 % of 96 = 1.92
  EXPECT_DOUBLE_EQ(GetValorAntecipacao(p, f, 3), 1.92);
  ASSERT_TRUE(GeraParcelamentoEm(&p, f, kBase).ok());
  // The instalment stores the anticipation rate itself, next to the amount derived from it.
  EXPECT_DOUBLE_EQ(p.parcelas(0).taxaantecipacao(), 2);
}

TEST(GeraLinkPagamento, CheckoutAddress) {
  ::pedido::Pedido doc;
  doc.set_id("ped1");
  // The base is given without a trailing slash, because the format adds the separators.
  GeraLinkPagamentoEm("https://app.exemplo", "org9", &doc);
  EXPECT_EQ(doc.transactions_online().checkout_url(), "https://app.exemplo/org9/checkout/ped1");
}

}  // namespace
}  // namespace dv::pedido
