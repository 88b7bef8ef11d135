// Taking a sale's payments back in memory, so a cancel writes the document
// once, with its cash debits, in one transaction.
#pragma once

#include <string>
#include <vector>

#include "absl/time/time.h"
#include "apps/vendas/pedido/pedido.pb.h"

namespace dv::pedido {

struct EstornoDePagamento {
  std::string motivo;
  std::string usuarioId;
  std::string usuarioNome;
  absl::Time agora;
};

// Cancels one payment on the document: cancel data on the payment, the
// document back to "PENDENTE", its discount and charges taken back. What was
// paid is recounted from the effective payments left, for an effective
// payment only (a recorded one never counted).
// Answers whether the payment was effective, i.e. whether the register must
// be debited. An already cancelled payment is left alone (false).
bool CancelaPagamentoEmMemoria(::pedido::Pedido* doc, ::pedido::Pagamento* pagamento,
                               const EstornoDePagamento& e);

// Every payment of the document, in order; answers copies of the effective
// ones as they stand after cancelling (with their reason), for the cash debits.
std::vector<::pedido::Pagamento> CancelaPagamentosDoPedido(::pedido::Pedido* doc,
                                                           const EstornoDePagamento& e);

}  // namespace dv::pedido
