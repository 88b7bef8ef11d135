/*
 * Turns a store-credit payment into a request on the note's balance. The reference and the net
 * value are checked before anything is sent, and the sign of the value tells spending from giving
 * back.
 */
#include "apps/vendas/pedido/pagamentos/pagamentos_carta.h"

#include <string>

#include "apps/vendas/pedido/clientes_financeiros.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_valores.h"
#include "base/strings.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "pb/apps/financeiro/cartacredito/cartacredito_server.h"

namespace dv::pedido {

absl::StatusOr<::cartacredito::RegistraUtilizacaoRequest> RegistraUtilizacaoFromPagamento(
    const ::pedido::Pagamento& p) {
  auto req = cartacredito::ReferenciaDaCarta(p.cartacreditoid());
  if (!req) return absl::InvalidArgumentError(kInformeACarta);
  // Only an exact zero is refused; a negative net value keeps its sign in the request.
  if (p.valorliquido() == 0) return absl::InvalidArgumentError(kCartaSemValor);
  req->set_valor(p.valorliquido());
  return *req;
}

absl::Status UsaCartaCredito(Service& s, const Context& ctx, const ::pedido::Pagamento& p,
                             bool estorno) {
  if (p.tipopagamento() != kTipoCartaCredito) return absl::OkStatus();
  auto req = RegistraUtilizacaoFromPagamento(p);
  if (!req.ok()) return req.status();
  // A payment of 30 is sent as 30 when used and as -30 when taken back.
  if (estorno) req->set_valor(-req->valor());
  // Balance goes back only by the system's own hand.
  const Context chamada = estorno ? models::SetInternalRequest(ctx, s.tokenInterno) : ctx;
  auto r = s.cartasDeCredito->RegistraUtilizacao(chamada, *req);
  if (r.ok()) return absl::OkStatus();
  // Not found is looked for both in the plain status code and through grpcutil::ErrorIs; either
  // one gives the same message.
  if (absl::IsNotFound(r.status()) || grpcutil::ErrorIs(r.status(), absl::StatusCode::kNotFound))
    return absl::InvalidArgumentError(kCartaNaoEncontrada);
  return r.status();
}

}  // namespace dv::pedido
