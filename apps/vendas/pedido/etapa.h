// The follow-up stage a sales document stands at, as the document's own rules
// read and change it: the pipeline of a kind, the look-ups in the company's
// stage catalogue, the stage change with its history entry, the lock of a
// locking stage (change control, service lines) and a quote moved on by a
// stage code (a sent quote). The follow-up operations built on it (setting a
// stage, the public tracking) are the relationship room's
// (relacionamento/acompanhamento.h).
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

// The lock of the stage doc stands at: leaving or changing a document at a
// locking stage needs the pipeline's permission (internal calls pass; a
// stage gone from the catalogue locks nothing). acao: "trocar a etapa", …
absl::Status ExigeEtapaLivre(const Service& s, const Context& ctx, const ::pedido::Pedido& doc,
                             std::string_view acao);

// The quote stage of a code, near the current stage (see EtapaPorCodigo); a
// code the company lacks or an inactive stage is no stage (a warning is
// logged), any other failure is returned.
absl::StatusOr<std::optional<::pedido::OrderAcompanhamento>> EtapaDoOrcamento(
    const Service& s, const Context& ctx, std::string_view codigo, std::string_view atual);
// Moves doc to nova (entered now) with its history entry; false when there
// is no new stage or it is the current one. The caller stores and publishes.
bool MudaEtapa(const Context& ctx, ::pedido::Pedido& doc,
               const std::optional<::pedido::OrderAcompanhamento>& nova);

}  // namespace dv::pedido
