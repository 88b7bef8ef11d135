// The follow-up stages of a sales document: the pipeline a document kind
// belongs to, the lookups in the company's stage catalogue, the stage change
// with its history entry and the lock of the stage being left, and the
// public tracking view with its link.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/vendas/acompanhamento/acompanhamento.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido {

// The public document page needs the organisation service, which only the
// cloud edition runs (the terminal answers its routes with this).
inline constexpr char kSemOrganizacoes[] = "serviço de organizações não iniciado neste dispositivo";

// "SERVICE_ORDER" for "os", "QUOTE" for "orc", "ORDER" for every other tipo.
std::string_view TipoDoPipeline(std::string_view tipo);
// The permission that leaves a locking stage of the document's pipeline.
std::string_view PermissaoDeEtapaTravada(std::string_view tipo);
// Pipeline names compared trimmed, case ignored.
bool MesmoPipeline(std::string_view a, std::string_view b);

// A code (case ignored) in the current stage's pipeline first, then the first
// default stage with it, then the first stage with it; null when none.
const ::acompanhamento::Acompanhamento* EtapaPorCodigo(
    const std::vector<::acompanhamento::Acompanhamento>& etapas, std::string_view codigo,
    std::string_view atual);

// The stage asked by id, else by code among the pipeline's; refused when
// missing, of another pipeline type (checked first) or inactive.
absl::StatusOr<::acompanhamento::Acompanhamento> ResolveAcompanhamento(
    EtapasClient& etapas, const Context& ctx, std::string_view tipoPipeline, const std::string& id,
    std::string_view codigo, std::string_view atual);

// The document's snapshot of a catalogue stage: the entry time kept when it
// is the stage the document stands at.
::pedido::OrderAcompanhamento RetratoEtapa(const ::acompanhamento::Acompanhamento& etapa,
                                           const ::pedido::OrderAcompanhamento& atual,
                                           absl::Time agora);

// The stage-change history entry (type 7) for a change from antiga to nova;
// nothing when both ids are equal.
void RegistraTrocaAcompanhamento(const Context& ctx, ::pedido::Pedido& doc,
                                 const ::pedido::OrderAcompanhamento& antiga,
                                 const ::pedido::OrderAcompanhamento& nova);

// A quote entering "RECUSADO" is refused, leaving it is pending again; the
// paths changed (["situacao"] or none).
std::vector<std::string> AplicaSituacaoDaEtapa(::pedido::Pedido& doc);

// The lock of the stage doc stands at: leaving or changing a document at a
// locking stage needs the pipeline's permission (internal calls pass; a
// stage gone from the catalogue locks nothing). acao: "trocar a etapa", …
absl::Status ExigeEtapaLivre(const Service& s, const Context& ctx, const ::pedido::Pedido& doc,
                             std::string_view acao);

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

// The quote stage of a code, near the current stage (see EtapaPorCodigo); a
// code the company lacks or an inactive stage is no stage (a warning is
// logged), any other failure is returned.
absl::StatusOr<std::optional<::pedido::OrderAcompanhamento>> EtapaDoOrcamento(
    const Service& s, const Context& ctx, std::string_view codigo, std::string_view atual);
// Moves doc to nova (entered now) with its history entry; false when there
// is no new stage or it is the current one. The caller stores and publishes.
bool MudaEtapa(const Context& ctx, ::pedido::Pedido& doc,
               const std::optional<::pedido::OrderAcompanhamento>& nova);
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
