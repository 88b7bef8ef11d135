// Taxes and totals of an NF-e/NFC-e, computed in place over the stored note
// (`nfe::Nfe`) and its items (`nfe::ItemModel`): item values and discount,
// ICMS (with ST, monophasic fuel ICMS, interstate share and FCP), IPI, PIS,
// COFINS, IBS/CBS and IS, the apportionment of the note's discount, freight,
// insurance and other expenses, the running note totals, the yearly IBS/CBS
// transition, the rules of debit and credit notes and the operation's states.
//
// Money is a double rounded with number::RoundFloat after each step, in the
// order and grouping of each formula; nothing here fails except the
// transition's missing rates and an invalid CFOP for a return. What depends
// on the day takes it as `agora` (the system clock when left out).
//
// Changing one item keeps the running totals right when it is bracketed:
//   CalculaNfTotais(nota, &item, false); /* change */ CalculaItem(nota, item);
//   CalculaNfTotais(nota, &item, true); RateiaValoresNosItens(nota); CalculaTotal(nota);
// A whole note is recomputed from zero with RecalculaNota.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/nfe/nfe.pb.h"

namespace dv::nfe {

using Nota = ::nfe::Nfe;
using Item = ::nfe::ItemModel;

// --- Item calculation -------------------------------------------------------

// Subtotal, own discount, total, taxes and taxable unit of one item.
void CalculaItem(const Nota& nota, Item& item, absl::Time agora = absl::Now());
void CalculaItemSubtotal(Item& item);
// Own discount and the item's total.
void CalculaItemDesconto(Item& item);
void CalculaItemImposto(const Nota& nota, Item& item, absl::Time agora = absl::Now());
void CalculaUnidadeTributavel(Item& item);

void CalculaItemIcms(Item& item);
void CalculaItemIpi(std::string_view tipoNota, Item& item);
void CalculaItemPis(Item& item);
void CalculaItemCofins(Item& item);
// Zeroes every value outside IBS/CBS (credit and debit notes); rates and codes stay.
void ZeraImpostosForaIbsCbs(Item& item);

// IBS/CBS of one item by its CST and classification.
void CalculaItemIbsCbs(Item& item, absl::Time agora = absl::Now());
// The selective tax of one item.
void CalculaItemIs(Item& item);

// --- Apportionment and totals ------------------------------------------------

// Spreads the note's discount, freight, insurance and other expenses over its items.
void RateiaValoresNosItens(Nota& nota);
// Adds the item to the running totals (soma) or takes it out; then CalculaTotal.
void CalculaNfTotais(Nota& nota, Item* item, bool soma);
void CalculaTotal(Nota& nota);
// Zeroes the note totals and recomputes and re-adds every item in order.
void RecalculaNota(Nota& nota, absl::Time agora = absl::Now());
// The emission's order: transition of the whole note, apportionment, and a
// full recomputation when the total is 0 or the transition changed an item.
// A transition error comes back as an internal error with its message.
absl::Status CalculaNotaNaEmissao(Nota& nota, absl::Time agora = absl::Now());

// --- Yearly IBS/CBS transition ----------------------------------------------

struct ResultadoTransicao {
  bool alterado = false;
  absl::Status erro;
};
// Year of the note's emission date (valid timestamp), else of agora.
int AnoDaNota(const Nota& nota, absl::Time agora = absl::Now());
ResultadoTransicao AplicaTransicaoNoItem(Item& item, int ano);
// Normal notes only; stops at the first item error (alterado false).
ResultadoTransicao AplicaTransicaoNaNota(Nota& nota, absl::Time agora = absl::Now());

// --- Operation states and interstate rates ----------------------------------

// Delivery place's UF when set, else the recipient's.
std::string UfDestino(const Nota& nota);
// Pickup place's UF when set, else the issuer's.
std::string UfOrigem(const Nota& nota, std::string_view ufEmitente);
bool OperacaoInterestadual(const Nota& nota, std::string_view ufEmitente);
// Interstate ICMS rate: 7 from the south/south-east to elsewhere, else 12.
double GetAliquotaInterestadual(std::string_view ufEmitente, const Nota& nota);
// Internal ICMS rate of the destination UF for the interstate sharing.
double AliquotaInternaDoDestino(std::string_view ufDestino);
// Interstate sharing rates of an NF-e item sold to a non-contributor in
// another state by a normal-regime issuer; zero otherwise. The caller tells
// whether the recipient is an ICMS contributor.
void SetAliquotasInterestaduais(const Nota& nota, Item& item, const ::config::Config& config,
                                bool destinatarioContribuinteIcms);

// --- Rules by note purpose ---------------------------------------------------

std::string CfopNotaDebito(const Nota& nota, std::string_view ufEmpresa);
std::string CfopRetornoMercadoria(const Nota& nota, const Item& item, std::string_view ufEmpresa);
// Return CFOP of a source item's CFOP; FailedPrecondition for an invalid CFOP.
absl::StatusOr<std::string> GetCfopDevolucao(std::string_view cfop, std::string_view ufEmpresa,
                                             const Nota& notaOrigem);
void AplicaRegrasDaNormaNoItem(const Nota& nota, Item& item, std::string_view ufEmpresa);
// IBS/CBS classification of a debit-note or credit-note type, or "".
std::string ClassificacaoNotaDebito(std::string_view tipo);
std::string ClassificacaoNotaCredito(std::string_view tipo);
std::string ChaveReferenciadaDoItem(const Nota& nota, const Item& item);
void LimpaReferenciaInexistenteDosItens(Nota& nota);
std::string NormalizaCompetenciaApuracao(std::string_view competencia);
std::string CompetenciaApuracaoBr(std::string_view competencia);
// Whether the period is after the current month in São Paulo.
bool CompetenciaApuracaoFutura(std::string_view competencia, absl::Time agora = absl::Now());

}  // namespace dv::nfe
