// The in-memory share of recording payments on a sale, in two steps the
// recording operation calls around its checks and postings:
//   1. `ValoresDosPagamentos` over the whole request (late charges, what is
//      left, net values, unknown methods and, without a store-credit
//      service, store-credit letters refused, discounts);
//   2. `CompletaPagamento` for each payment (id, user, state, instalments,
//      acquirer amounts, foreign currency, input parsing, amount paid).
// Nothing is read or written here; the methods come in by id.
#pragma once

#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_valores.h"
#include "types/time.h"

namespace dv::pedido {

struct ValoresDoRegistro {
  double restante = 0;  // R: what the sale still had to receive
  double desconto = 0;  // D: the payment methods' discounts
  double troco = 0;
};

// Steps before the checks. Refusals (nothing changed on the document when
// they come): FailedPrecondition for kinds without change beyond the rest,
// InvalidArgument "Forma de pagamento %s não encontrada" for a method that is
// not in `formas`, FailedPrecondition for a store-credit letter where no
// store-credit service is reached (`comCartaCredito` false: the terminal).
absl::StatusOr<ValoresDoRegistro> ValoresDosPagamentos(::pedido::Pedido* doc,
                                                       Pagamentos* pagamentos,
                                                       const FormasPorId& formas,
                                                       bool comCartaCredito = false);

struct AutorDoRegistro {
  std::string usuarioId;
  std::string usuarioNome;
  bool semLancamentos = false;  // skip_financial_postings: "LANCADO", nothing paid yet
};

// Readies one payment to join the document and counts it as paid (unless it
// is only recorded). The caller appends it after posting it.
absl::Status CompletaPagamento(::pedido::Pedido* doc, ::pedido::Pagamento* pagamento,
                               const ::PaymentMethod::PaymentMethod& forma,
                               const AutorDoRegistro& autor, const dv::types::Time& agora);

}  // namespace dv::pedido
