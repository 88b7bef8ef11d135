// Payments with a store-credit note ("CARTA CREDITO"): the note the
// operator named, read from what was typed, and its balance spent when the
// payment is posted or given back when it is taken back. The note's
// service keeps the balance under its own lock; here only the request is
// made, inside the caller's transaction, so a sale whose write fails leaves
// the note's balance as it was.
#pragma once

#include <optional>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/financeiro/cartacredito/carta_credito.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido {

inline constexpr char kInformeACarta[] =
    "é obrigatório informar o código da carta de crédito para utilizar";
inline constexpr char kCartaSemValor[] = "o valor a ser descontado deve ser diferente de zero";
inline constexpr char kCartaNaoEncontrada[] = "carta de Crédito não encontrada";

// The use request of a payment with a note: its reference (`cartaCreditoId`,
// read as the operator typed it by `cartacredito::ReferenciaDaCarta`) and its
// net value.
absl::StatusOr<::cartacredito::RegistraUtilizacaoRequest> RegistraUtilizacaoFromPagamento(
    const ::pedido::Pagamento& p);

// An effective payment's note: its net value spent, or with `estorno` given
// back (an internal call of the process). Nothing for a payment of another
// kind. The note's not found becomes invalid argument "carta de Crédito não
// encontrada"; its other refusals come as the note's service sent them.
absl::Status UsaCartaCredito(Service& s, const Context& ctx, const ::pedido::Pagamento& p,
                             bool estorno);

}  // namespace dv::pedido
