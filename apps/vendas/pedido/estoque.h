// Stock movements of a sales document's product lines: whether and when a
// document moves stock, the movement's origin and note, and the one request
// that moves all lines at once. Plus the product lookup.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"
#include "types/time.h"

namespace dv::pedido {

// linhas: pointers into doc's product lines (their flags are updated).
absl::Status AddMovimentoEstoque(Service& s, const Context& ctx, const ::pedido::Pedido& doc,
                                 const std::vector<::pedido::Produto*>& linhas, bool saida,
                                 std::string_view obs);
// True when the company's stock leaves at closing.
absl::StatusOr<bool> BaixaEstoqueNoFechamentoCfg(const Context& ctx);
bool BaixaEstoque(const ::pedido::Pedido& doc);
bool SaiDoEstoqueNaCriacao(const Context& ctx, const ::pedido::Pedido& doc);
std::string OrigemMovimentoEstoque(const ::pedido::Pedido* doc);
std::string ObsMovimentoEstoque(const ::pedido::Pedido& doc, std::string_view texto);
// When a sale happened: its closing (else creation) moment for a sync upload;
// now otherwise.
types::Time MomentoDaVenda(const Context& ctx, const ::pedido::Pedido& doc);

// Outside lookups: the other service's list operation, its failure
// unchanged, an empty list for an empty answer. A slot the service was built
// without fails internal with our text.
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

// Outside a sync upload, for a document whose stock leaves at creation in a
// company that moves stock per item: the negative-stock rule's messages go
// into v. Only the configuration check fails.
absl::Status ValidaEstoqueDoPedidoDoCarrinho(Service& s, const Context& ctx,
                                             validation::Validation& v,
                                             const ::pedido::Pedido& doc);

}  // namespace dv::pedido
