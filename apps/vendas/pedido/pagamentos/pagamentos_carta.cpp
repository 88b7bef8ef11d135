#include "apps/vendas/pedido/pagamentos/pagamentos_carta.h"

#include <string>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "apps/vendas/pedido/clientes_financeiros.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_valores.h"
#include "base/strings.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"

namespace dv::pedido {

std::optional<::cartacredito::RegistraUtilizacaoRequest> UtilizacaoPorReferencia(
    std::string_view referencia) {
  const std::string texto(absl::StripAsciiWhitespace(ToAbsl(referencia)));
  if (texto.empty()) return std::nullopt;
  const std::string digitos = absl::StrReplaceAll(texto, {{"-", ""}});
  ::cartacredito::RegistraUtilizacaoRequest req;
  bool soDigitos = !digitos.empty();
  for (char c : digitos) soDigitos = soDigitos && c >= '0' && c <= '9';
  if (!soDigitos) {
    req.set_id(texto);
    return req;
  }
  if (digitos.size() == 6) {
    req.set_codigo(absl::StrCat(digitos.substr(0, 3), "-", digitos.substr(3)));
    return req;
  }
  int32_t numero = 0;
  if (absl::SimpleAtoi(digitos, &numero) && numero > 0) {
    req.set_numero(numero);
    return req;
  }
  return std::nullopt;
}

absl::StatusOr<::cartacredito::RegistraUtilizacaoRequest> RegistraUtilizacaoFromPagamento(
    const ::pedido::Pagamento& p) {
  auto req = UtilizacaoPorReferencia(p.cartacreditoid());
  if (!req) return absl::InvalidArgumentError(kInformeACarta);
  if (p.valorliquido() == 0) return absl::InvalidArgumentError(kCartaSemValor);
  req->set_valor(p.valorliquido());
  return *req;
}

absl::Status UsaCartaCredito(Service& s, const Context& ctx, const ::pedido::Pagamento& p,
                             bool estorno) {
  if (p.tipopagamento() != kTipoCartaCredito) return absl::OkStatus();
  auto req = RegistraUtilizacaoFromPagamento(p);
  if (!req.ok()) return req.status();
  if (estorno) req->set_valor(-req->valor());
  // Balance goes back only by the system's own hand.
  const Context chamada = estorno ? models::SetInternalRequest(ctx, s.tokenInterno) : ctx;
  auto r = s.cartasDeCredito->RegistraUtilizacao(chamada, *req);
  if (r.ok()) return absl::OkStatus();
  if (absl::IsNotFound(r.status()) || grpcutil::ErrorIs(r.status(), absl::StatusCode::kNotFound))
    return absl::InvalidArgumentError(kCartaNaoEncontrada);
  return r.status();
}

}  // namespace dv::pedido
