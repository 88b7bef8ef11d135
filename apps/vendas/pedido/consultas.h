// Look-ups in the registries of other services through the sales service's
// clients: products, people, services, payment methods, receivables and
// payables.
#pragma once

#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido {

// Each is the other service's list operation: its failure unchanged, an empty
// list for an empty answer. A client the service was built without fails
// internal with our text.
absl::StatusOr<std::vector<::produto::Produto>> GetProducts(
    Service& s, const Context& ctx, const ::produto::ListProdutoRequest& req);
absl::StatusOr<std::vector<::person::Person>> GetPeople(Service& s, const Context& ctx,
                                                        const ::person::ListRequest& req);
absl::StatusOr<std::vector<::servico::Servico>> GetServices(
    Service& s, const Context& ctx, const ::servico::ListServicoRequest& req);
absl::StatusOr<std::vector<::PaymentMethod::PaymentMethod>> GetPaymentMethods(
    Service& s, const Context& ctx, const ::PaymentMethod::ListPaymentMethodRequest& req);
absl::StatusOr<std::vector<::contas::Contas>> GetContasReceber(
    Service& s, const Context& ctx, const ::contas::ListContasRequest& req);
absl::StatusOr<std::vector<::contas::Contas>> GetContasPagar(
    Service& s, const Context& ctx, const ::contas::ListContasRequest& req);

}  // namespace dv::pedido
