// Payment amounts of a sales document: what each payment counts toward the
// document, change, payment-method discounts, late charges of online payments
// and taking those adjustments back. Pure operations on records in memory.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/vendas/formapagamento/formas_pagamento.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "google/protobuf/repeated_ptr_field.h"

namespace dv::pedido {

using Pagamentos = google::protobuf::RepeatedPtrField<::pedido::Pagamento>;
using FormasPorId = std::map<std::string, ::PaymentMethod::PaymentMethod>;

inline constexpr char kTipoDinheiro[] = "DINHEIRO";
inline constexpr char kTipoCartaCredito[] = "CARTA CREDITO";
inline constexpr char kPagamentoCancelado[] = "CANCELADO";
inline constexpr char kPagamentoLancado[] = "LANCADO";
inline constexpr char kPagamentoEfetivado[] = "EFETIVADO";

struct ValoresLiquidos {
  std::vector<double> liquidos;  // one per payment, same positions
  double troco = 0;
};

// Net value of each payment against the amount still to pay and the change.
// Only cash may exceed what is left; several cash payments fill the rest in
// the order given. FailedPrecondition when the payments that give no change
// exceed the rest.
absl::StatusOr<ValoresLiquidos> ResolvePaymentNetAmounts(const Pagamentos& pagamentos,
                                                         double restante);

// Discounts the payment methods grant, payment by payment; raises the
// document's discount by their total and recomputes it. Answers the total.
double AplicaDescontosFormaPagamento(::pedido::Pedido* doc, Pagamentos* pagamentos,
                                     const FormasPorId& formas, double restante);

// Online payments keep their late charges, which raise the document's
// surcharge; every other payment carries none.
void AplicaEncargosDoAtraso(::pedido::Pedido* doc, Pagamentos* pagamentos);

// Takes a payment's discount and charges back off the document (floored at 0).
void ReverteAjustesDoPagamento(::pedido::Pedido* doc, const ::pedido::Pagamento& pagamento);

double SomaEncargosPagos(const ::pedido::Pedido& doc);
double SomaDescontoFormaPagamento(const ::pedido::Pedido& doc);

// At closing, when more was paid than the total: the cash payments count, in
// order, what the other kinds leave of the total; the rest is change.
// InvalidArgument when the other kinds alone exceed the total.
absl::Status CalculaValorLiquidoPagamento(::pedido::Pedido* doc);

// What the effective payments paid: each one's net value, rounded once at
// the end. Never what was handed over: a payment whose net value is 0 (cash
// after the rest was filled) kept nothing, as the register knows.
double ValorPagoEfetivo(const ::pedido::Pedido& doc);

// What the document still has to receive: the total less the effective
// payments and the recorded ones not yet made effective.
double ValorRestante(const ::pedido::Pedido& doc);

}  // namespace dv::pedido
