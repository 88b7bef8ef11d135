/*
 * Works out how much of a sale each payment really covers, how much goes back as change, and how
 * discounts and charges tied to payments move the sale's totals. Net amounts come first: the
 * discount step reads valorliquido, so it has to be filled in before that step runs. Adjustments
 * are kept twice, on the payment and summed into the document, and cancelling a payment takes its
 * share back out of the document. Functions that alter the document's discount or surcharge then
 * call CalculaTotalPedido so the total follows. The remaining functions just read the document and
 * add up payments, differing in which situacao they accept.
 */
#include "apps/vendas/pedido/pagamentos/pagamentos_valores.h"

#include <algorithm>

#include "absl/strings/str_format.h"
#include "apps/vendas/pedido/calculos.h"
#include "number/number.h"

namespace dv::pedido {
namespace {

using number::R2;

bool Cancelado(const ::pedido::Pagamento& p) { return p.situacao() == kPagamentoCancelado; }
bool Dinheiro(const ::pedido::Pagamento& p) { return p.tipopagamento() == kTipoDinheiro; }
bool Online(const ::pedido::Pagamento& p) {
  return p.origin() == ::pedido::Pagamento::PAYMENT_ORIGIN_ONLINE;
}

}  // namespace

// Two passes: the first separates cash from the rest, since only cash may exceed the bill; the
// second assigns the nets. With restante 100, a card of 70 and cash of 50, troco is 20 and the
// nets are 70 and 30.
absl::StatusOr<ValoresLiquidos> ResolvePaymentNetAmounts(const Pagamentos& pagamentos,
                                                         double restante) {
  double semTroco = 0;
  double emDinheiro = 0;
  for (const auto& p : pagamentos) {
    if (Cancelado(p)) continue;
    if (Dinheiro(p)) {
      emDinheiro = R2(emDinheiro + p.valorpago());
    } else {
      semTroco = R2(semTroco + p.valorpago());
    }
  }
  if (restante < semTroco) {
    return absl::FailedPreconditionError(absl::StrFormat(
        "As formas de pagamento que não geram troco (R$ %.2f) excedem o valor restante do "
        "pedido (R$ %.2f)",
        semTroco, restante));
  }
  ValoresLiquidos out;
  out.troco = std::max(0.0, R2(R2(emDinheiro + semTroco) - restante));
  double paraDinheiro = R2(restante - semTroco);
  out.liquidos.reserve(pagamentos.size());
  for (const auto& p : pagamentos) {
    if (Cancelado(p)) {
      // The zero keeps liquidos aligned by index with pagamentos.
      out.liquidos.push_back(0);
    } else if (Dinheiro(p)) {
      const double liquido = std::max(0.0, std::min(p.valorpago(), paraDinheiro));
      paraDinheiro = R2(paraDinheiro - liquido);
      out.liquidos.push_back(liquido);
    } else {
      out.liquidos.push_back(p.valorpago());
    }
  }
  return out;
}

// x is the part of the bill still uncovered as the loop advances, so the order of payments
// matters. The total is added to whatever discount doc already has, so a second run on the same
// doc would add it again. A null doc still gets the payments adjusted and the total returned.
double AplicaDescontosFormaPagamento(::pedido::Pedido* doc, Pagamentos* pagamentos,
                                     const FormasPorId& formas, double restante) {
  double x = restante;
  double total = 0;
  for (auto& p : *pagamentos) {
    const auto forma = formas.find(p.formapagamentoid());
    if (forma == formas.end()) continue;
    if (Online(p)) {
      // An online payment keeps the discount it arrived with; the rate in formas is not applied to
      // it.
      if (p.descontovalor() < 0) p.set_descontovalor(0);
      total = R2(total + p.descontovalor());
      x = R2(x - p.valorliquido() - p.descontovalor());
      continue;
    }
    p.set_descontovalor(0);
    const double taxa = forma->second.desconto_percentual();
    const double v = p.valorliquido();
    if (taxa <= 0 || v <= 0) {
      x = R2(x - v);
      continue;
    }
    double coberto = 0;
    double desconto = 0;
    // Handled apart because the division below would have a zero divisor at 100.
    if (taxa >= 100) {
      coberto = x;
      desconto = number::Percentage(number::Value(x), number::Value(taxa), 2);
    } else {
      // v is what is paid after the discount, so the gross is worked backwards: 90 at 10% covers
      // 100 of the bill, with 10 as discount.
      const double bruto = R2(v * 100 / (100 - taxa));
      const double descontoDoBruto = R2(bruto - v);
      const double descontoDoResto = number::Percentage(number::Value(x), number::Value(taxa), 2);
      // With x 100 and a rate of 10%, 95 reaches the 90 needed, so the discount is 10 rather than
      // the 10.56 its own gross would give, and the net drops to 90.
      if (v >= R2(x - descontoDoResto)) {  // the payment settles the rest of the bill
        coberto = x;
        desconto = descontoDoResto;
      } else {
        coberto = bruto;
        desconto = descontoDoBruto;
      }
    }
    // A tiny payment can round to no discount: 0.01 at 10% grosses up to 0.01 again.
    if (desconto <= 0) {
      x = R2(x - v);
      continue;
    }
    p.set_descontovalor(desconto);
    p.set_valorliquido(R2(coberto - desconto));
    // Cash keeps what was handed over: the difference becomes change.
    if (!Dinheiro(p)) p.set_valorpago(p.valorliquido());
    total = R2(total + desconto);
    x = R2(x - coberto);
  }
  if (total > 0 && doc != nullptr) {
    doc->set_descontovalor(R2(doc->descontovalor() + total));
    CalculaTotalPedido(doc);
  }
  return total;
}

// Charges survive only on online payments; their sum raises the document's surcharge, again on top
// of what is there.
void AplicaEncargosDoAtraso(::pedido::Pedido* doc, Pagamentos* pagamentos) {
  double soma = 0;
  for (auto& p : *pagamentos) {
    if (!Online(p)) {
      p.set_encargos_valor(0);
      continue;
    }
    if (p.encargos_valor() < 0) {
      p.set_encargos_valor(0);
    } else {
      soma = R2(soma + p.encargos_valor());
    }
  }
  if (soma > 0 && doc != nullptr) {
    doc->set_acrescimovalor(R2(doc->acrescimovalor() + soma));
    CalculaTotalPedido(doc);
  }
}

// Takes out exactly what the payment carries, so its discount and charge fields must still be
// intact when this is called. The floors at zero keep the document from going negative.
void ReverteAjustesDoPagamento(::pedido::Pedido* doc, const ::pedido::Pagamento& pagamento) {
  if (doc == nullptr) return;
  if (pagamento.descontovalor() <= 0 && pagamento.encargos_valor() <= 0) return;
  doc->set_descontovalor(std::max(0.0, R2(doc->descontovalor() - pagamento.descontovalor())));
  doc->set_acrescimovalor(std::max(0.0, R2(doc->acrescimovalor() - pagamento.encargos_valor())));
  CalculaTotalPedido(doc);
}

double SomaEncargosPagos(const ::pedido::Pedido& doc) {
  double soma = 0;
  for (const auto& p : doc.pagamentos()) {
    if (!Cancelado(p)) soma = R2(soma + p.encargos_valor());
  }
  return soma;
}

double SomaDescontoFormaPagamento(const ::pedido::Pedido& doc) {
  double soma = 0;
  for (const auto& p : doc.pagamentos()) {
    if (!Cancelado(p)) soma = R2(soma + p.descontovalor());
  }
  return soma;
}

// Acts only when the sale is overpaid, trimming cash nets until the payments fit the total. With a
// total of 100, a card of 70 and cash of 20 and 40, the cash nets become 20 and 10.
absl::Status CalculaValorLiquidoPagamento(::pedido::Pedido* doc) {
  if (doc == nullptr || !(doc->valortotalpago() > doc->valortotal())) return absl::OkStatus();
  double semTroco = 0;
  for (const auto& p : doc->pagamentos()) {
    if (!Cancelado(p) && !Dinheiro(p)) semTroco = R2(semTroco + p.valorpago());
  }
  if (semTroco > doc->valortotal()) {
    return absl::InvalidArgumentError("Somente a forma de pagamento dinheiro pode gerar troco");
  }
  // Every cash payment takes its share of what the other kinds leave, in the
  // order given; giving the whole rest to the last one would count the
  // earlier cash twice. A payment never keeps more than it was recorded with:
  // on a sale reopened by a payment's cancellation, what a cash payment gave
  // back as change at the first closing is gone, and the register holds only
  // its net value.
  double paraDinheiro = R2(doc->valortotal() - semTroco);
  for (auto& p : *doc->mutable_pagamentos()) {
    if (Cancelado(p) || !Dinheiro(p)) continue;
    const double guardado = std::min(p.valorpago(), p.valorliquido());
    const double liquido = std::max(0.0, std::min(guardado, paraDinheiro));
    p.set_valorliquido(liquido);
    paraDinheiro = R2(paraDinheiro - liquido);
  }
  return absl::OkStatus();
}

double ValorPagoEfetivo(const ::pedido::Pedido& doc) {
  double pago = 0;
  for (const auto& p : doc.pagamentos()) {
    if (p.situacao() != kPagamentoEfetivado) continue;
    pago += p.valorliquido();
  }
  return R2(pago);
}

// Launched payments are counted on top of valortotalpago; one with a zero net counts at its paid
// value. The result is negative when the sale is overpaid.
double ValorRestante(const ::pedido::Pedido& doc) {
  double pago = doc.valortotalpago();
  for (const auto& p : doc.pagamentos()) {
    if (p.situacao() != kPagamentoLancado) continue;
    pago = R2(pago + (p.valorliquido() == 0 ? p.valorpago() : p.valorliquido()));
  }
  return R2(doc.valortotal() - pago);
}

}  // namespace dv::pedido
