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

// The sales service's notes through the counter's NFC-e, as a part of the
// service: EnviaNFe, SincronizaNFe, VinculaNFManual, DfeDanfe and SetCarrier;
// the notes' XML links on the public addresses; the receivables brought to
// a note's duplicatas through `receber`.
pedido::MontaParte NotasDasVendas(std::shared_ptr<NfceLocal> nfce,
                                  std::shared_ptr<const app::EnderecosPublicos> enderecos,
                                  std::shared_ptr<contas::ContasReceberServiceClient> receber);

}  // namespace dv::pdv
