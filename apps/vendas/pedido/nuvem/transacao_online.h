// An online checkout transaction applied to its sales document: the payer's
// contact onto the customer, an authorised payment recorded once, the payment
// of a cancelled or refunded transaction cancelled, and the card kept for the
// automatic charging of a contract. Only the cloud subscribes to the
// transaction events; the terminal never runs this.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "absl/status/status.h"
#include "apps/vendas/pedido/eventos.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_servico.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/transaction/transaction.pb.h"
#include "base/context.h"

namespace dv::pedido {

class Service;

absl::Status AtualizaDadosTransacaoOnline(Service& s, const RecebimentoDoCaixa& r,
                                          const Context& ctx, const ::checkout::Transaction& t);

// The reason a cancelled transaction's payment is cancelled with: the
// gateway's, trimmed, when it has 15 to 60 characters; cut to 60 when longer;
// a fixed text when shorter.
std::string MotivoCancelamentoOnline(const ::checkout::Transaction& t);

// The card kept for a contract's automatic charging: only for a card
// transaction of a gateway that keeps tokens, on a document with a contract,
// with a token the payer let be saved. Never the card's number or code.
std::optional<::pedido::BillingAutoCharge> AutoChargeFromTransaction(
    const ::pedido::Pedido& doc, const ::checkout::Transaction& t);

// The events' operation: the transaction read from the event's data (its
// card number and code dropped at once) and applied with r's postings.
std::function<absl::Status(Service&, const Context&, const TransacaoOnline&)>
OperacaoDeTransacaoOnline(RecebimentoDoCaixa r);

}  // namespace dv::pedido
