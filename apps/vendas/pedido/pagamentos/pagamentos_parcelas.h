// Instalments of a payment after its payment method's rules (value, due date,
// administration, fixed and anticipation fees), the amounts the acquirer pays
// out, and the document's online checkout address.
#pragma once

#include <string_view>

#include "absl/status/status.h"
#include "apps/vendas/formapagamento/formas_pagamento.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "types/time.h"

namespace dv::pedido {

inline constexpr char kErrParcelasAlemDoCadastro[] =
    "número de parcelas escolhidas é maior do que cadastrado para a forma de pagamento";

// Replaces the payment's instalments with a fresh split dated from `base`.
// Due dates the caller sent are kept, one per instalment. Refusals are
// InvalidArgument: more instalments than the method has rules (the message
// ends with the method's name) or due dates sent for another count.
absl::Status GeraParcelamentoEm(::pedido::Pagamento* pagamento,
                                const ::PaymentMethod::PaymentMethod& forma,
                                const dv::types::Time& base);
// GeraParcelamentoEm from now.
absl::Status GeraParcelamento(::pedido::Pagamento* pagamento,
                              const ::PaymentMethod::PaymentMethod& forma);

// The acquirer's fees and payout of each instalment, summed on the payment.
void CalculaReceberAdquirente(::pedido::Pagamento* pagamento,
                              const ::PaymentMethod::PaymentMethod& forma);

// Anticipation amount on what was paid, after the administration fee at
// `taxaAdm` percent and the fixed fee.
double GetValorAntecipacao(const ::pedido::Pagamento& pagamento,
                           const ::PaymentMethod::PaymentMethod& forma, double taxaAdm);

// "<front end>/<company>/checkout/<document id>" in the document's online block.
void GeraLinkPagamentoEm(std::string_view frontendBase, std::string_view orgId,
                         ::pedido::Pedido* doc);

}  // namespace dv::pedido
