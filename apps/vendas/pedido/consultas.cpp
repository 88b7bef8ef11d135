#include "apps/vendas/pedido/consultas.h"

namespace dv::pedido {

namespace {

template <typename Lista>
auto ComoVetor(const Lista& l) {
  return std::vector<typename Lista::value_type>(l.begin(), l.end());
}

}  // namespace

absl::StatusOr<std::vector<::produto::Produto>> GetProducts(
    Service& s, const Context& ctx, const ::produto::ListProdutoRequest& req) {
  auto r = s.productClient->List(ctx, req);
  if (!r.ok()) return r.status();
  return ComoVetor(r->produtolist());
}

absl::StatusOr<std::vector<::person::Person>> GetPeople(Service& s, const Context& ctx,
                                                        const ::person::ListRequest& req) {
  auto r = s.personClient->List(ctx, req);
  if (!r.ok()) return r.status();
  return ComoVetor(r->person_list());
}

absl::StatusOr<std::vector<::servico::Servico>> GetServices(
    Service& s, const Context& ctx, const ::servico::ListServicoRequest& req) {
  auto r = s.servicoClient->List(ctx, req);
  if (!r.ok()) return r.status();
  return ComoVetor(r->servico_list());
}

absl::StatusOr<std::vector<::PaymentMethod::PaymentMethod>> GetPaymentMethods(
    Service& s, const Context& ctx, const ::PaymentMethod::ListPaymentMethodRequest& req) {
  auto r = s.paymentMethodClient->List(ctx, req);
  if (!r.ok()) return r.status();
  return ComoVetor(r->payment_method_list());
}

absl::StatusOr<std::vector<::contas::Contas>> GetContasReceber(
    Service& s, const Context& ctx, const ::contas::ListContasRequest& req) {
  auto r = s.contasReceberClient->List(ctx, req);
  if (!r.ok()) return r.status();
  return ComoVetor(r->contas_list());
}

absl::StatusOr<std::vector<::contas::Contas>> GetContasPagar(
    Service& s, const Context& ctx, const ::contas::ListContasRequest& req) {
  auto r = s.contasPagarClient->List(ctx, req);
  if (!r.ok()) return r.status();
  return ComoVetor(r->contas_list());
}

}  // namespace dv::pedido
