// The rules an NF-e or NFC-e must meet before it is saved, changed or sent:
// note fields and purposes, issuer, recipient, places, carrier and volumes,
// items, references, payments, instalments, credit and debit notes, and the
// situation. Every rule adds its message to the collector and goes on, so a
// faulty note is refused once with all of its reasons.
#pragma once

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
std::vector<std::string> ValidateEnvioNota(const Context& ctx, Validation& v,
                                           const ::config::Config* cfg, const ::nfe::Nfe& nota);

void ValidateCampos(Validation& v, const ::nfe::Nfe& nota);
void ValidateNfeFinalidade(Validation& v, const ::nfe::Nfe& nota);
void ValidateRegrasDeNegocio(Validation& v, const ::nfe::Nfe& nota);
// ref may be null (an empty key).
void ValidateReferencia(Validation& v, const ::nfe::Nfe& nota, const ::nfe::ReferenciaModel* ref);
void ValidateNfAlteracaoNaoPermitida(Validation& v, const ::nfe::Nfe& nota);
void ValidateNfce(Validation& v, const ::config::Config* cfg, const ::nfe::Nfe& nota);
void ValidateNfceBloqueiaVendaInterEstadual(Validation& v, const ::config::Config* cfg,
                                            const ::nfe::Nfe& nota);
std::vector<std::string> ValidateDelete(Validation& v, const ::nfe::Nfe& nota);
std::string ValidaMotivoCancelamento(Validation& v, std::string_view motivo);
double MaxBaseCalculoIbsCbsNfe(const ::nfe::Nfe& nota);

// ---- parties and transport ----------------------------------------------------

void ValidateEmitente(Validation& v, const ::config::Config* cfg);
void ValidateDestinatario(Validation& v, const ::nfe::Nfe& nota);
void ValidateLocal(Validation& v, const ::nfe::Nfe& nota, const ::nfe::Local* local,
                   std::string_view nome);
void ValidaTransporte(Validation& v, const ::nfe::Nfe& nota);
void ValidateVolume(Validation& v, const ::nfe::VolumesModel* volume);

// ---- payments, instalments, credit and debit notes ----------------------------

void ValidatePagamentos(Validation& v, const ::nfe::Nfe& nota);
bool RequerPagamentoGrpc(const ::nfe::Nfe& nota);
void ValidatePagamento(Validation& v, const ::nfe::PagamentoModel& pagamento);
void ValidateDuplicatas(Validation& v, const ::nfe::Nfe& nota);
void ValidateDuplicata(Validation& v, const ::nfe::DuplicataModel& duplicata,
                       std::string_view tipo);
void ValidateDuplicatasBeforeEmission(Validation& v, const ::nfe::Nfe& nota);
void ValidateNotaCreditoDebito(Validation& v, const ::nfe::Nfe& nota);
void ValidateNotaCreditoDebitoImpostos(Validation& v, const ::nfe::Nfe& nota);
void ValidatePagAntecipado(Validation& v, const ::nfe::Nfe& nota);
void ValidateNotaCreditoDebitoReferencias(Validation& v, const ::nfe::Nfe& nota);
void ValidateItemReferenciado(Validation& v, const ::nfe::Nfe& nota);
void ValidateAjusteCompetencia(Validation& v, const ::nfe::Nfe& nota);
std::string MensagemCompetenciaAjuste(const ::nfe::ItemModel& item);
std::string MensagemCompetenciaAjusteInformada(const ::nfe::ItemModel& item);

// ---- items ------------------------------------------------------------------------

// One item; gives it empty ICMS, IPI, PIS and COFINS groups where it has none.
void ValidateProduto(Validation& v, const ::config::Config* cfg, const ::nfe::Nfe& nota,
                     ::nfe::ItemModel& item);
// item may be null (nothing to check).
void ValidateMedicamentoItem(Validation& v, const ::nfe::ItemModel* item);
double MaxBaseCalculoIbsCbsItem(const ::nfe::ItemModel* item);
// The single-phase rule of a "620" item, by its code in the built-in
// tax-classification table.
void ValidaClassificacaoMonofasica(Validation& v, const ::nfe::Nfe& nota,
                                   const ::nfe::ItemModel& item);
bool LeiauteMonoV150(const ::nfe::Nfe& nota);
absl::Time EmissaoMono(const ::nfe::Nfe& nota);

// ---- company certificate --------------------------------------------------------

// From the configuration alone (no file): configuration read, certificate
// uploaded, not expired.
void ValidateCertificadoByContext(const Context& ctx, Validation& v, const ::config::Config& cfg);

}  // namespace dv::nfe
