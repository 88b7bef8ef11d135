// Automatic discounts of an open document: the best promotion the discount
// service finds for the sale as it now stands, given on the whole sale or on
// its lines at every write, taken off and given again so that an unchanged
// sale keeps the same discounts. Also the mechanics promotions share with
// coupons: the sale's criteria, the first purchase, the spread over lines.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/vendas/desconto/desconto.pb.h"
#include "apps/vendas/pedido/etapas_escrita.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/context.h"
#include "dao/crud.h"
#include "models/token_interno.h"

namespace dv::pedido {

// The discount service as the sales documents reach it.
class DescontoClient {
 public:
  virtual ~DescontoClient() = default;
  virtual absl::StatusOr<::desconto::GetDescontoResponse> GetDesconto(
      const Context& ctx, const ::desconto::GetDescontoRequest& req) const = 0;
  virtual absl::StatusOr<::desconto::ValidateCouponResponse> ValidateCoupon(
      const Context& ctx, const ::desconto::ValidateCouponRequest& req) const = 0;
  virtual absl::StatusOr<::desconto::UseCouponResponse> UseCoupon(
      const Context& ctx, const ::desconto::UseCouponRequest& req) const = 0;
  virtual absl::StatusOr<::desconto::ReleaseCouponResponse> ReleaseCoupon(
      const Context& ctx, const ::desconto::ReleaseCouponRequest& req) const = 0;
};

struct DependenciasDosDescontos {
  // None: no promotion is ever found.
  std::shared_ptr<const DescontoClient> descontos;
  // The documents' store: a customer's closed documents tell the first purchase.
  std::shared_ptr<dao::Crud> pedidos;
  // A sync request keeps the discounts computed where the document was made.
  models::TokenInterno tokenInterno;
  // The coupon's steps: taken off first, validated and given again last.
  // Unset: the coupon steps below, over the discount client.
  std::function<void(::pedido::Pedido&)> removeCupomDaVenda;
  std::function<absl::Status(const Context&, ::pedido::Pedido&, ::desconto::Criterio&)> aplicaCupom;
};

// The write steps with the automatic discounts in front of base's.
std::shared_ptr<EtapasDaEscrita> EtapasComDescontos(
    DependenciasDosDescontos d, std::shared_ptr<EtapasDaEscrita> base = nullptr);

// ---- coupons -------------------------------------------------------------------

// Takes the coupon's discount off the document; its code stays for the next
// validation.
void RemoveCupomDaVenda(::pedido::Pedido& doc);
// Validates the typed code against the sale as it now stands and gives its
// discount; a refused coupon leaves the sale and the write goes on.
absl::Status AplicaCupom(const Context& ctx, const DescontoClient* descontos, dao::Crud* pedidos,
                         ::pedido::Pedido& doc, ::desconto::Criterio& criterio);
// Gives the discount the service accepted, on the whole sale or its lines.
void ConcedeCupom(::pedido::Pedido& doc, const ::desconto::ValidateCouponResponse& r);
// The coupon's use at closing and its release at cancelling: failures are
// logged, never returned.
void ConsomeCupom(const Context& ctx, const DescontoClient* descontos, const ::pedido::Pedido& doc);
void LiberaCupomNoCancelamento(const Context& ctx, const DescontoClient* descontos,
                               const ::pedido::Pedido& doc);

// ---- shared with coupons ---------------------------------------------------

// One document line an eligible item reaches.
struct LinhaVenda {
  std::string id;
  bool servico = false;
  double valor = 0;  // the line's discount base
  double quantity = 0;
};

// The sale as the discount service reads it; primeira_compra stays unknown.
::desconto::Criterio CriterioDaVenda(const ::pedido::Pedido& doc, double valorVenda);
// Sets primeira_compra from the customer's closed documents.
absl::Status InformaPrimeiraCompra(const Context& ctx, dao::Crud& pedidos, ::desconto::Criterio& c);
// The discount of one base: a percent of it, or its share of a fixed value
// (capped at the total base).
double DescontoDe(double base, double totalBase, double percentual, double fixo);
// Every product (or service) line of the item, with its total (after its
// discount) or its subtotal as the base.
std::vector<LinhaVenda> LinhasDoItem(const ::pedido::Pedido& doc, std::string_view itemId,
                                     bool servico, bool baseTotal);
// Spreads the eligible items over their lines; the parts given and their sum.
std::vector<::pedido::DescontoItemAplicado> ConcedeNasLinhas(
    ::pedido::Pedido& doc,
    const google::protobuf::RepeatedPtrField<::desconto::DescontoElegivelItem>& itens, bool cupom,
    double fixo, double* soma);
// Adds delta (negative to take off) to the discount of the lines with id.
void AjustaDescontoDaLinha(::pedido::Pedido& doc, std::string_view id, bool servico, double delta);
// The document's subtotal without the lines at a promotional price.
double BaseSemPrecoPromocional(const ::pedido::Pedido& doc);

}  // namespace dv::pedido
