// Operations other packages serve on the sales service's method table.
#ifndef DV_APPS_VENDAS_PEDIDO_OPERACOES_EXTRAS_H_
#define DV_APPS_VENDAS_PEDIDO_OPERACOES_EXTRAS_H_

#include <memory>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "api/method_table.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido {

// Registers `operacao(service, ctx, request)` as `nome`. The table outlives no
// service on purpose: a call that arrives once the service is gone (the
// terminal stopping) is answered Unavailable.
template <class Request, class Response, class Operacao>
absl::Status RegistraOperacao(api::MethodTable& table, const std::string& nome,
                              std::weak_ptr<Service> servico, Operacao operacao) {
  return table.Handle<Request, Response>(
      nome,
      [servico = std::move(servico), operacao](Context& ctx,
                                               const Request& r) -> absl::StatusOr<Response> {
        auto sv = servico.lock();
        if (!sv) return absl::UnavailableError("serviço de pedido encerrado");
        return operacao(*sv, ctx, r);
      });
}

}  // namespace dv::pedido

#endif  // DV_APPS_VENDAS_PEDIDO_OPERACOES_EXTRAS_H_
