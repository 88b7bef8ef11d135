/*
 * Checks the warranty rules on sales built in memory, with fixed instants so that no result
 * depends on the clock. Fechado builds a closed sale and Ts a timestamp; each test changes a few
 * fields, runs one of the public functions and reads the document or the text back. The cases
 * cover document days against line days, sales without a usable start, the print texts and the
 * technical opinion.
 */
#include "apps/vendas/pedido/garantia.h"

#include <gtest/gtest.h>

namespace dv::pedido {
namespace {

constexpr int64_t kDia = 86400;
// 2026-03-10 15:20:30.250 UTC.
constexpr int64_t kFechamento = 1773156030;

// Nanos default to zero, so just the tests that care about fractions of a second have to give
// them.
google::protobuf::Timestamp Ts(int64_t s, int32_t nanos = 0) {
  google::protobuf::Timestamp t;
  t.set_seconds(s);
  t.set_nanos(nanos);
  return t;
}

::pedido::Pedido Fechado(double dias) {
  ::pedido::Pedido d;
  d.set_situacao("FECHADO");
  d.set_valortotal(70);
  d.set_diasgarantia(dias);
  *d.mutable_datahorafechamento() = Ts(kFechamento, 250000000);
  return d;
}

// The line has its own 30 days and an old date, yet only the document's 90 days count: the line's
// date is cleared and the summary shows one item worth the sale's total of 70.
TEST(Garantia, DocumentDaysWinAndCountAsOneItem) {
  auto d = Fechado(90);
  d.add_produtos()->set_diasgarantia(30);
  *d.mutable_produtos(0)->mutable_datafimgarantia() = Ts(1);  // a stale date goes
  AplicaGarantia(d);
  ASSERT_TRUE(d.has_datafimgarantia());
  EXPECT_EQ(d.datafimgarantia().seconds(), kFechamento + 90 * kDia);
  EXPECT_FALSE(d.produtos(0).has_datafimgarantia());
  ASSERT_TRUE(d.has_warranty());
  EXPECT_EQ(d.warranty().items_count(), 1);
  EXPECT_EQ(d.warranty().value(), 70);
  EXPECT_EQ(d.warranty().active_until().seconds(), kFechamento + 90 * kDia);
  // The closing carries 250000000 nanos, which the document's end date keeps, so this zero comes
  // from WarrantyTimestamp.
  EXPECT_EQ(d.warranty().active_until().nanos(), 0) << "the summary has no fraction of a second";
}

// Two lines have days: 50 + 20 gives 70, and the service's 90 days beat the product's 30. The 999
// of the line without days must stay out of both the sum and the count.
TEST(Garantia, LineDaysSumTheirTotalsAndTakeTheLatestDate) {
  auto d = Fechado(0);
  auto* p = d.add_produtos();
  p->set_diasgarantia(30);
  p->set_valortotal(50);
  d.add_produtos()->set_valortotal(999);  // no warranty
  auto* s = d.add_servicos();
  s->set_diasgarantia(90);
  s->set_total(20);
  AplicaGarantia(d);
  EXPECT_FALSE(d.has_datafimgarantia());
  EXPECT_EQ(d.produtos(0).datafimgarantia().seconds(), kFechamento + 30 * kDia);
  EXPECT_FALSE(d.produtos(1).has_datafimgarantia());
  EXPECT_EQ(d.servicos(0).datafimgarantia().seconds(), kFechamento + 90 * kDia);
  ASSERT_TRUE(d.has_warranty());
  EXPECT_EQ(d.warranty().items_count(), 2);
  EXPECT_EQ(d.warranty().value(), 70);
  EXPECT_EQ(d.warranty().active_until().seconds(), kFechamento + 90 * kDia);
}

TEST(Garantia, WithoutStartNothingIsUnderWarranty) {
  struct Caso {
    const char* nome;
    ::pedido::Pedido doc;
  };
  auto aberto = Fechado(90);
  aberto.clear_datahorafechamento();
  // The status is set for realism of the case; it is the missing closing date that leaves the sale
  // without a start.
  aberto.set_situacao("PENDENTE");
  *aberto.mutable_datafimgarantia() = Ts(kFechamento);
  auto otica = Fechado(90);
  otica.mutable_otica()->mutable_receita()->set_tipo("OCULOS");  // waits for the delivery
  auto zero = Fechado(90);
  *zero.mutable_datahorafechamento() = Ts(-62135596800);  // 0001-01-01
  for (auto& c : std::vector<Caso>{
           {"open sale", aberto}, {"optical without delivery", otica}, {"zero instant", zero}}) {
    // Every case gets a line with days and a stale date, so the loop also proves that line dates
    // are cleared when there is no start.
    c.doc.add_produtos()->set_diasgarantia(10);
    *c.doc.mutable_produtos(0)->mutable_datafimgarantia() = Ts(5);
    AplicaGarantia(c.doc);
    EXPECT_FALSE(c.doc.has_datafimgarantia()) << c.nome;
    EXPECT_FALSE(c.doc.produtos(0).has_datafimgarantia()) << c.nome;
    EXPECT_FALSE(c.doc.has_warranty()) << c.nome;
  }
  // Delivered: the warranty runs from the delivery; 7.9 days are 7.
  otica.set_diasgarantia(7.9);
  *otica.mutable_datahoraentrega() = Ts(kFechamento + 3 * kDia);
  AplicaGarantia(otica);
  // Delivery is 3 days after the closing and 7.9 days truncate to 7, hence 3 + 7 = 10 days after
  // the closing.
  EXPECT_EQ(otica.datafimgarantia().seconds(), kFechamento + 10 * kDia);
}

TEST(Garantia, PrintTexts) {
  const absl::Time agora = absl::FromUnixSeconds(kFechamento);
  const auto ontem = Ts(kFechamento - kDia);
  // One hour after agora on the same day: the end is still ahead, so the text must not say
  // expired.
  const auto hojeMaisTarde = Ts(kFechamento + 3600);
  EXPECT_EQ(GarantiaTextoImpressao(&ontem, agora, 30), "Garantia expirada em 09/03/2026");
  EXPECT_EQ(GarantiaTextoImpressao(&hojeMaisTarde, agora, 30), "Garantia até 10/03/2026");
  // The 1.5 is truncated before singular or plural is chosen.
  EXPECT_EQ(GarantiaTextoImpressao(nullptr, agora, 1.5), "Garantia de 1 dia");
  EXPECT_EQ(GarantiaTextoImpressao(nullptr, agora, 12), "Garantia de 12 dias");
  EXPECT_EQ(GarantiaTextoImpressao(nullptr, agora, 0), "");

  auto d = Fechado(1);
  // Without an end date the summary falls back to the days and names the awaited event.
  d.clear_datahorafechamento();
  EXPECT_EQ(GarantiaResumoImpressao(&d, agora), "Garantia de 1 dia (a partir do fechamento)");
  d.set_diasgarantia(30);
  d.mutable_otica()->mutable_receita()->set_tipo("OCULOS");
  EXPECT_EQ(GarantiaResumoImpressao(&d, agora), "Garantia de 30 dias (a partir da entrega)");
  *d.mutable_datafimgarantia() = hojeMaisTarde;
  EXPECT_EQ(GarantiaResumoImpressao(&d, agora), "Garantia até 10/03/2026");
  // Zero days silence the summary even though the document still carries an end date.
  d.set_diasgarantia(0);
  EXPECT_EQ(GarantiaResumoImpressao(&d, agora), "");
  EXPECT_EQ(GarantiaResumoImpressao(nullptr, agora), "");
}

TEST(Garantia, PrintLinesCarryTheirTextOnlyWhenTheWarrantyIsPerLine) {
  const absl::Time agora = absl::FromUnixSeconds(kFechamento);
  ::pedido::Pedido d;
  auto* p = d.add_produtos();
  p->set_nome("CANETA");
  p->set_descricao("AZUL");
  p->set_diasgarantia(2);
  d.add_produtos()->set_nome("LAPIS");
  auto* s = d.add_servicos();
  s->set_serviconome("MONTAGEM");
  *s->mutable_datafimgarantia() = Ts(kFechamento + kDia);
  // Copied before the lines are changed, so both runs start from the same names.
  auto porDocumento = d;
  porDocumento.set_diasgarantia(5);
  AnexaGarantiaItensImpressao(&porDocumento, agora);
  EXPECT_EQ(porDocumento.produtos(0).nome(), "CANETA");

  AnexaGarantiaItensImpressao(&d, agora);
  EXPECT_EQ(d.produtos(0).nome(), "CANETA \xE2\x80\xA2 Garantia de 2 dias");
  EXPECT_EQ(d.produtos(0).descricao(), "AZUL \xE2\x80\xA2 Garantia de 2 dias");
  // Neither days nor a date, so the name gets no separator either.
  EXPECT_EQ(d.produtos(1).nome(), "LAPIS");
  EXPECT_EQ(d.servicos(0).serviconome(), "MONTAGEM \xE2\x80\xA2 Garantia até 11/03/2026");
}

TEST(Garantia, OpinionWithOnlyEmptyParagraphsShowsNothing) {
  EXPECT_FALSE(ParecerTemConteudo(""));
  // Both forms of the non-breaking space, the entity and its UTF-8 bytes, count as blank.
  EXPECT_FALSE(ParecerTemConteudo("<p>&nbsp;</p><p> \xC2\xA0</p>\n"));
  EXPECT_TRUE(ParecerTemConteudo("<p>Troca da tela</p>"));
}

}  // namespace
}  // namespace dv::pedido
