// The follow-up stages of a sales document as the customer and the shop
// follow them: setting a document's stage, the stages of its pipeline, the
// public tracking view with its link, and a quote's follow-up (the
// customer's answer). The stage itself, as the document's own rules keep it
// (catalogue look-ups, the change and its history entry, the stage lock), is
// the core's (etapa.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/vendas/acompanhamento/acompanhamento.pb.h"
#include "apps/vendas/pedido/etapa.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido {

// The public document page needs the organisation service, which only the
// cloud edition runs (the terminal answers its routes with this).
inline constexpr char kSemOrganizacoes[] = "serviço de organizações não iniciado neste dispositivo";

// A quote entering "RECUSADO" is refused, leaving it is pending again; the
// paths changed (["situacao"] or none).
std::vector<std::string> AplicaSituacaoDaEtapa(::pedido::Pedido& doc);

// The stages of the current stage's pipeline, active ones and the current
// one, by order; empty when the current stage is not among them.
std::vector<::pedido::OrderAcompanhamento> EtapasDoMesmoPipeline(
    const std::vector<::acompanhamento::Acompanhamento>& etapas, std::string_view atual);
absl::StatusOr<std::vector<::pedido::OrderAcompanhamento>> EtapasDoPipeline(
    const Service& s, const Context& ctx, const ::pedido::Pedido& doc);

// The public view of a document: nothing but its stage and stage history
// (without details), `orgName` and `etapas` left to the caller.
::pedido::GetPublicOsTrackingResponse AcompanhamentoPublico(const ::pedido::Pedido& doc);

// "<address>/<pedidos|ordem-servico>/acompanhamento/<org>-<id>"; empty
// without an address, an org or an id.
std::string LinkAcompanhamento(std::string_view endereco, std::string_view org,
                               const ::pedido::Pedido& doc);

// ---- the quote's follow-up ----

// The customer's name trimmed, else "Cliente".
std::string NomeDoCliente(const ::pedido::Pedido& doc);
// The customer's last answer in the history (the last type-11 entry); none
// without one or when its details do not read (logged).
std::optional<::pedido::RespostaClienteInfo> UltimaResposta(const ::pedido::Pedido& doc);
// "RESPOSTA_CLIENTE_APROVADO" → 1; 0 for any other name.
::pedido::RespostaCliente RespostaPeloNome(std::string_view nome);

// The operations served on the method table.
absl::StatusOr<::pedido::SetAcompanhamentoResponse> SetAcompanhamento(
    Service& s, const Context& ctx, const ::pedido::SetAcompanhamentoRequest& req);
// os: the service-order route (only "os"), else the order route (all but "os").
absl::StatusOr<::pedido::GetPublicOsTrackingResponse> AcompanhamentoPublicoDoPedido(
    Service& s, const Context& ctx, const ::pedido::GetPublicOsTrackingRequest& req, bool os);

}  // namespace dv::pedido
