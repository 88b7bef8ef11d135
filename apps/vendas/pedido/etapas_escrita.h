// Steps of the write hooks that other parts of the sales service provide:
// each is plugged in by the code that owns its rule. Until then a step
// leaves the document as it is.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "absl/status/status.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/context.h"
#include "validation/validation.h"

namespace dv::pedido {

class EtapasDaEscrita {
 public:
  virtual ~EtapasDaEscrita() = default;
  // A quote without validity gets the company's default validity.
  virtual absl::Status AplicaValidadePadraoDoOrcamento(const Context&, ::pedido::Pedido&) {
    return absl::OkStatus();
  }
  // Optical checks of the new block against the stored one (null at create),
  // into v.
  virtual absl::Status ValidaOtica(const Context&, validation::Validation&, const ::pedido::Pedido&,
                                   const ::pedido::Otica*) {
    return absl::OkStatus();
  }
  // The prescription change log of an optical order after an update.
  virtual absl::Status RegistraReceitaAlterada(const Context&, ::pedido::Pedido&,
                                               const ::pedido::Otica*) {
    return absl::OkStatus();
  }
  // An optical sale enters or moves along the lab's stages.
  virtual absl::Status AplicaEtapaAutomaticaOtica(const Context&, ::pedido::Pedido&) {
    return absl::OkStatus();
  }
  // Automatic discounts and promotions of an open document.
  virtual absl::Status AplicaDescontoAutomatico(const Context&, ::pedido::Pedido&) {
    return absl::OkStatus();
  }
  // Repurchase dates of the lines of a closed document.
  virtual absl::Status AplicaRecompra(const Context&, ::pedido::Pedido&) {
    return absl::OkStatus();
  }
  // The merged documents of doc go back to their own lives before it is deleted.
  virtual absl::Status DesvinculaPedidosMesclados(const Context&, const ::pedido::Pedido&) {
    return absl::OkStatus();
  }
  // The commission payables of a deleted document are cancelled with motivo.
  virtual absl::Status EstornaContasPagarComissoes(const Context&, const ::pedido::Pedido&,
                                                   std::string_view) {
    return absl::OkStatus();
  }
  // The coupon's use once the document closed, and its release once a
  // cancelled document is saved: failures are the step's to log.
  virtual void ConsomeCupom(const Context&, const ::pedido::Pedido&) {}
  virtual void LiberaCupomNoCancelamento(const Context&, const ::pedido::Pedido&) {}
};

// Steps that pass every call to the steps they wrap: a part derives from it
// and overrides only the steps it owns.
class EtapasRepassadas : public EtapasDaEscrita {
 public:
  explicit EtapasRepassadas(std::shared_ptr<EtapasDaEscrita> base) : base_(std::move(base)) {}
  absl::Status AplicaValidadePadraoDoOrcamento(const Context& ctx, ::pedido::Pedido& doc) override {
    return base_->AplicaValidadePadraoDoOrcamento(ctx, doc);
  }
  absl::Status ValidaOtica(const Context& ctx, validation::Validation& v,
                           const ::pedido::Pedido& doc, const ::pedido::Otica* antes) override {
    return base_->ValidaOtica(ctx, v, doc, antes);
  }
  absl::Status RegistraReceitaAlterada(const Context& ctx, ::pedido::Pedido& doc,
                                       const ::pedido::Otica* antes) override {
    return base_->RegistraReceitaAlterada(ctx, doc, antes);
  }
  absl::Status AplicaEtapaAutomaticaOtica(const Context& ctx, ::pedido::Pedido& doc) override {
    return base_->AplicaEtapaAutomaticaOtica(ctx, doc);
  }
  absl::Status AplicaDescontoAutomatico(const Context& ctx, ::pedido::Pedido& doc) override {
    return base_->AplicaDescontoAutomatico(ctx, doc);
  }
  absl::Status AplicaRecompra(const Context& ctx, ::pedido::Pedido& doc) override {
    return base_->AplicaRecompra(ctx, doc);
  }
  absl::Status DesvinculaPedidosMesclados(const Context& ctx,
                                          const ::pedido::Pedido& doc) override {
    return base_->DesvinculaPedidosMesclados(ctx, doc);
  }
  absl::Status EstornaContasPagarComissoes(const Context& ctx, const ::pedido::Pedido& doc,
                                           std::string_view motivo) override {
    return base_->EstornaContasPagarComissoes(ctx, doc, motivo);
  }
  void ConsomeCupom(const Context& ctx, const ::pedido::Pedido& doc) override {
    base_->ConsomeCupom(ctx, doc);
  }
  void LiberaCupomNoCancelamento(const Context& ctx, const ::pedido::Pedido& doc) override {
    base_->LiberaCupomNoCancelamento(ctx, doc);
  }

 protected:
  EtapasDaEscrita& base() { return *base_; }

 private:
  std::shared_ptr<EtapasDaEscrita> base_;
};

}  // namespace dv::pedido
