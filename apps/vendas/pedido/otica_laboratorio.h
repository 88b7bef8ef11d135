// The optical lab pipeline of glasses orders: the four lab stages in the
// company's stage catalogue, the automatic entry of a new glasses order into
// the first, the readiness check before the lab or assembly, and the effects
// of delivery. Nothing here stores the document; the caller saves it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/vendas/acompanhamento/acompanhamento.pb.h"
#include "apps/vendas/pedido/catalogos.h"
#include "apps/vendas/pedido/etapas_escrita.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido {

// The optical lab stages, in pipeline order (only name, code, color and
// order set).
const std::vector<::acompanhamento::Acompanhamento>& EtapasLaboratorioOtica();

// The company's stages of type "ORDER".
absl::StatusOr<std::vector<::acompanhamento::Acompanhamento>> EtapasDoPedido(EtapasClient& etapas,
                                                                             const Context& ctx);
// The company's stage of each catalogue code, adopting a same-named stage or
// creating the missing one.
absl::StatusOr<std::map<std::string, ::acompanhamento::Acompanhamento>> GaranteEtapas(
    EtapasClient& etapas, const Context& ctx,
    const std::vector<::acompanhamento::Acompanhamento>& catalogo);
// The first stage named nome (trimmed, any case) whose code is not one of the
// optical lab codes; null when none.
const ::acompanhamento::Acompanhamento* EtapaHomonima(
    const std::vector<::acompanhamento::Acompanhamento>& etapas, std::string_view nome);
// Business-rule failures unchanged; any other internal "falha ao <passo>: …".
absl::Status ErroDoCatalogoDeEtapas(std::string_view passo, const absl::Status& falha);

bool ParComLente(const ::pedido::OticaPar& par);

// Moves doc into etapa (enteredAt now, a stage-change event); false, nothing
// changed, when etapa has no id or is the current one.
bool MudaEtapa(const Context& ctx, ::pedido::Pedido& doc, ::pedido::OrderAcompanhamento etapa);

// A new glasses order with a lens enters "AGUARDANDO_LABORATORIO"; a catalogue
// that cannot provide the stage (a business-rule failure) leaves it without
// stage. Only other failures stop the save.
absl::Status AplicaEtapaAutomaticaOtica(EtapasClient& etapas, const Context& ctx,
                                        ::pedido::Pedido& doc);

// What a glasses order still lacks for the lab (paraLaboratorio) or assembly.
std::vector<std::string> PendenciasProducaoOtica(const ::pedido::Otica& otica,
                                                 bool exameLojaPermitido, bool paraLaboratorio);
// Failed precondition listing every missing item ("|"-joined) when doc may
// not enter the stage codigo.
absl::Status ValidaProntidaoOtica(const Context& ctx, const LeitorDeConfiguracao& configuracao,
                                  const ::pedido::Pedido& doc, std::string_view codigo);

// Stamps the delivery, closes the open occurrences and re-applies the
// warranty on entering "ENTREGUE"; clears the delivery when a delivered order
// goes back to "NO_LABORATORIO". The paths of the fields changed, in order.
std::vector<std::string> AplicaEntregaDaEtapa(::pedido::Pedido& doc, std::string_view anterior,
                                              std::string_view nova, absl::Time agora);
bool ResolveOcorrenciasOtica(::pedido::Otica& otica, absl::Time quando);

// The write hooks' optical steps (checks, change log, automatic stage) in
// front of base's other steps.
std::shared_ptr<EtapasDaEscrita> EtapasComOtica(LeitorDeConfiguracao configuracao,
                                                std::shared_ptr<EtapasClient> etapas,
                                                std::shared_ptr<EtapasDaEscrita> base);

}  // namespace dv::pedido
