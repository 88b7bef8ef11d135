// The rules an NF-e or NFC-e must meet before it is saved, changed or sent:
// note fields and purposes, issuer, recipient, places, carrier and volumes,
// items, references, payments, instalments, credit and debit notes, and the
// situation. Every rule adds its message to the collector and goes on, so a
// faulty note is refused once with all of its reasons.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "base/context.h"
#include "validation/validation.h"

namespace dv::nfe {

using dv::validation::Validation;

// ---- the note (entry points) ------------------------------------------------

// Whole note; with `itens` also items, references, payments and instalments.
// cfg may be null (issuer rules and the sale-outside-the-state rule skipped).
// The item rules give an item without tax groups empty ones, so the note is
// taken by reference.
std::vector<std::string> Validate(Validation& v, const ::config::Config* cfg, ::nfe::Nfe& nota,
                                  bool itens);
// What only matters right before emission. cfg may be null (no configuration).
std::vector<std::string> validateEnvioNota(const Context& ctx, Validation& v,
                                           const ::config::Config* cfg, const ::nfe::Nfe& nota);

void validateCampos(Validation& v, const ::nfe::Nfe& nota);
void validateNfeFinalidade(Validation& v, const ::nfe::Nfe& nota);
void validateRegrasDeNegocio(Validation& v, const ::nfe::Nfe& nota);
// ref may be null (an empty key).
void validateReferencia(Validation& v, const ::nfe::Nfe& nota, const ::nfe::ReferenciaModel* ref);
void validateNfAlteracaoNaoPermitida(Validation& v, const ::nfe::Nfe& nota);
void validateNfce(Validation& v, const ::config::Config* cfg, const ::nfe::Nfe& nota);
void validateNfceBloqueiaVendaInterEstadual(Validation& v, const ::config::Config* cfg,
                                            const ::nfe::Nfe& nota);
std::vector<std::string> validateDelete(Validation& v, const ::nfe::Nfe& nota);
std::string validaMotivoCancelamento(Validation& v, std::string_view motivo);
double maxBaseCalculoIbsCbsNfe(const ::nfe::Nfe& nota);

// ---- parties and transport ----------------------------------------------------

void ValidateEmitente(Validation& v, const ::config::Config* cfg);
void ValidateDestinatario(Validation& v, const ::nfe::Nfe& nota);
void validateLocal(Validation& v, const ::nfe::Nfe& nota, const ::nfe::Local* local,
                   std::string_view nome);
void validaTransporte(Validation& v, const ::nfe::Nfe& nota);
void validateVolume(Validation& v, const ::nfe::VolumesModel* volume);

// ---- payments, instalments, credit and debit notes ----------------------------

void ValidatePagamentos(Validation& v, const ::nfe::Nfe& nota);
bool requerPagamentoGrpc(const ::nfe::Nfe& nota);
void validatePagamento(Validation& v, const ::nfe::PagamentoModel& pagamento);
void ValidateDuplicatas(Validation& v, const ::nfe::Nfe& nota);
void validateDuplicata(Validation& v, const ::nfe::DuplicataModel& duplicata,
                       std::string_view tipo);
void ValidateDuplicatasBeforeEmission(Validation& v, const ::nfe::Nfe& nota);
void validateNotaCreditoDebito(Validation& v, const ::nfe::Nfe& nota);
void validateNotaCreditoDebitoImpostos(Validation& v, const ::nfe::Nfe& nota);
void validatePagAntecipado(Validation& v, const ::nfe::Nfe& nota);
void validateNotaCreditoDebitoReferencias(Validation& v, const ::nfe::Nfe& nota);
void validateItemReferenciado(Validation& v, const ::nfe::Nfe& nota);
void validateAjusteCompetencia(Validation& v, const ::nfe::Nfe& nota);
std::string mensagemCompetenciaAjuste(const ::nfe::ItemModel& item);
std::string mensagemCompetenciaAjusteInformada(const ::nfe::ItemModel& item);

// ---- items ------------------------------------------------------------------------

// One item; gives it empty ICMS, IPI, PIS and COFINS groups where it has none.
void validateProduto(Validation& v, const ::config::Config* cfg, const ::nfe::Nfe& nota,
                     ::nfe::ItemModel& item);
// item may be null (nothing to check).
void validateMedicamentoItem(Validation& v, const ::nfe::ItemModel* item);
double maxBaseCalculoIbsCbsItem(const ::nfe::ItemModel* item);
void validaClassificacaoMonofasica(Validation& v, const ::nfe::Nfe& nota,
                                   const ::nfe::ItemModel& item);
bool leiauteMonoV150(const ::nfe::Nfe& nota);
absl::Time emissaoMono(const ::nfe::Nfe& nota);

// What the tax-classification table says of a code, for the single-phase rule.
struct ClassificacaoMonofasica {
  bool monofasicaPadrao = false;
  bool monofasicaRetencao = false;
};
// The look-up of a classification code in the tax-classification table; the
// tax engine installs it. Unset, or answering nullopt: no record.
using BuscaClassificacao =
    std::function<std::optional<ClassificacaoMonofasica>(std::string_view cClassTrib)>;
void DefineBuscaClassificacao(BuscaClassificacao busca);

// ---- company certificate --------------------------------------------------------

// From the configuration alone (no file): configuration read, certificate
// uploaded, not expired.
void ValidateCertificadoByContext(const Context& ctx, Validation& v, const ::config::Config& cfg);

}  // namespace dv::nfe
