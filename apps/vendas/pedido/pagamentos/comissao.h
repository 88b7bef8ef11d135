// Commission payables of a closed sale: the seller's over the product lines,
// one per technician over the service lines, the contract seller's, and the
// partner's pass-through and the seller's share of an authorization; their
// due dates; and their cancellation when a payment or the sale is taken
// back. Everything before the payables' Create (people look-ups, the
// exemption by payment method, the due-date rule) runs wherever the sale
// closes, so a bad rule refuses the closing.
#pragma once

#include <memory>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/config/config.pb.h"
#include "apps/vendas/pedido/etapas_escrita.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_valores.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"
#include "pb/apps/financeiro/contas/contas_client.h"

namespace dv::pedido {

// 23:59:59 (business zone) of the due day: rule "d" is a day of the month
// (1 to 31, the month's last day when shorter, next month when already past);
// any other rule adds `valor` days to the sale's day.
absl::StatusOr<absl::Time> VencimentoComissao(absl::Time venda, std::string_view tipo, int valor);

// The seller's share of base at the document seller's percentage; 0 without
// a seller or percentage.
double ComissaoDoVendedor(const ::pedido::Pedido& doc, double base);

// The commission payables of a closed document (nothing for any other).
// `formas`: the methods of the document's payments already read by the
// request, by id; null to read them here.
absl::Status LancaContasPagarComissoes(Service& s, const Context& ctx, const ::config::Config& cfg,
                                       const ::pedido::Pedido& doc, const FormasPorId* formas);

// Asks for the cancellation of the document's commission payables; the
// answer is not awaited for anything (a payable never made is no failure).
void EstornaContasPagarComissoes(contas::ContasPagarServiceClient& pagar, const Context& ctx,
                                 const ::pedido::Pedido& doc, std::string_view motivo);

inline constexpr char kPermissaoVeComissao[] = "vendas.pedido.ve_comissao";

// Open documents' commissions recomputed from the registry's current
// percentages and saved; closed ones are passed over here, where their old
// payables cannot be listed to be replaced.
absl::StatusOr<::pedido::RecalcularComissaoResponse> RecalcularComissao(
    Service& s, const Context& ctx, const ::pedido::RecalcularComissaoRequest& req);

// The write hooks' steps with the commission payables' cancellation plugged
// in over `pagar`; every other step is base's (the defaults when null).
std::shared_ptr<EtapasDaEscrita> EtapasComComissoes(
    std::shared_ptr<contas::ContasPagarServiceClient> pagar,
    std::shared_ptr<EtapasDaEscrita> base = nullptr);

}  // namespace dv::pedido
