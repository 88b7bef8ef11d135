/*
 * Decides whether a note crosses a state border and which ICMS rates follow from that. Origin and
 * destination are resolved first, a filled-in pickup or delivery state taking precedence over the
 * issuer's and the person's; the other public functions build on those answers.
 * SetAliquotasInterestaduais writes the rates into the item, so it has to run before the item's
 * ICMS is calculated.
 */
#include <string>

#include "apps/dfe/nfe/calculo/calculo.h"

namespace dv::nfe {
namespace {

bool SulSudeste(std::string_view uf) {
  return uf == "MG" || uf == "PR" || uf == "RJ" || uf == "RS" || uf == "SC" || uf == "SP";
}

}  // namespace

std::string UfDestino(const Nota& nota) {
  if (nota.has_local_entrega() && !nota.local_entrega().uf().empty()) {
    return nota.local_entrega().uf();
  }
  return nota.pessoa().enduf();
}

std::string UfOrigem(const Nota& nota, std::string_view ufEmitente) {
  if (nota.has_local_retirada() && !nota.local_retirada().uf().empty()) {
    return nota.local_retirada().uf();
  }
  return std::string(ufEmitente);
}

bool OperacaoInterestadual(const Nota& nota, std::string_view ufEmitente) {
  std::string destino = UfDestino(nota);
  // An unknown destination counts as the same state.
  if (destino.empty()) return false;
  return destino != UfOrigem(nota, ufEmitente);
}

double GetAliquotaInterestadual(std::string_view ufEmitente, const Nota& nota) {
  std::string origem = UfOrigem(nota, ufEmitente);
  std::string destino = UfDestino(nota);
  // SP to BA gives 7, SP to RJ 12, BA to SP 12. ES is not in the list, so SP to ES gives 7.
  if (origem.size() != 2 || !SulSudeste(origem)) return 12;
  if (destino.size() != 2 || !SulSudeste(destino)) return 7;
  return 12;
}

double AliquotaInternaDoDestino(std::string_view uf) {
  if (uf == "ES" || uf == "GO" || uf == "MS" || uf == "MT" || uf == "PA" || uf == "SC" ||
      uf == "RR") {
    return 17;
  }
  if (uf == "RO") return 17.5;
  return 18;
}

void SetAliquotasInterestaduais(const Nota& nota, Item& item, const ::config::Config& config,
                                bool destinatarioContribuinteIcms) {
  auto* icms = item.mutable_impostos()->mutable_icms();
  // Cleared first, so an item that no longer meets the conditions keeps no old rates.
  icms->set_ufdestinterestadualaliquota(0);
  icms->set_ufdestaliquota(0);
  icms->set_ufdestinterestadualpartilha(0);
  icms->set_ufdestfcpaliquota(0);
  const std::string& regime = config.dfe().regime_tributario();
  if (nota.tipo() != "nfe" || !OperacaoInterestadual(nota, config.end_uf()) ||
      nota.pessoa().revenda() || destinatarioContribuinteIcms ||
      (regime != "NORMAL" && regime != "REAL")) {
    return;
  }
  icms->set_ufdestinterestadualaliquota(GetAliquotaInterestadual(config.end_uf(), nota));
  icms->set_ufdestaliquota(AliquotaInternaDoDestino(UfDestino(nota)));
  icms->set_ufdestinterestadualpartilha(100.0);
  icms->set_ufdestfcpaliquota(2.0);
}

}  // namespace dv::nfe
