// The sales service's notes on the terminal: its fiscal integration over the
// counter's NFC-e client (NFC-e only, documents named by their local number).
#pragma once

#include <memory>

#include "apps/pdv/nfce_local.h"
#include "apps/vendas/pedido/notas/nfe_integracao.h"
#include "apps/vendas/pedido/service.h"

namespace dv::pdv {

// The NFC-e client as the fiscal integration calls it.
class NotasDoCaixa : public pedido::ClienteDeNotas {
 public:
  explicit NotasDoCaixa(std::shared_ptr<NfceLocal> nfce) : nfce_(std::move(nfce)) {}
  absl::StatusOr<::nfe::EmitirNfeResponse> EmitirNfe(const Context& ctx,
                                                     const ::nfe::EmitirNfeRequest& r) override {
    return nfce_->EmitirNfe(ctx, r);
  }
  absl::StatusOr<::nfe::CreateNfeResponse> Create(const Context& ctx,
                                                  const ::nfe::CreateNfeRequest& r) override {
    return nfce_->Create(ctx, r);
  }
  absl::StatusOr<::nfe::GetNfeResponse> Get(const Context& ctx,
                                            const ::nfe::GetNfeRequest& r) override {
    return nfce_->Get(ctx, r);
  }
  absl::StatusOr<::nfe::DanfeResponse> Danfe(const Context& ctx,
                                             const ::nfe::DanfeRequest& r) override {
    return nfce_->Danfe(ctx, r);
  }

 private:
  std::shared_ptr<NfceLocal> nfce_;
};

// The sales service's fiscal integration through the counter's NFC-e (the
// notes' XML links on the public addresses), which the service's notes part
// serves EnviaNFe, SincronizaNFe, VinculaNFManual, DfeDanfe and SetCarrier
// with.
std::shared_ptr<pedido::IntegracaoNFe> NotasDasVendas(
    std::shared_ptr<NfceLocal> nfce, std::shared_ptr<const app::EnderecosPublicos> enderecos);

}  // namespace dv::pdv
