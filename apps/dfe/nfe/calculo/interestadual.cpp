#include <string>

#include "apps/dfe/nfe/calculo/calculo.h"

namespace dv::nfe {
namespace {

bool SulSudeste(std::string_view uf) {
  return uf == "MG" || uf == "PR" || uf == "RJ" || uf == "RS" || uf == "SC" || uf == "SP";
}

}  // namespace

std::string ufDestino(const Nota& nota) {
  if (nota.has_local_entrega() && !nota.local_entrega().uf().empty()) {
    return nota.local_entrega().uf();
  }
  return nota.pessoa().enduf();
}

std::string ufOrigem(const Nota& nota, std::string_view ufEmitente) {
  if (nota.has_local_retirada() && !nota.local_retirada().uf().empty()) {
    return nota.local_retirada().uf();
  }
  return std::string(ufEmitente);
}

bool operacaoInterestadual(const Nota& nota, std::string_view ufEmitente) {
  std::string destino = ufDestino(nota);
  if (destino.empty()) return false;
  return destino != ufOrigem(nota, ufEmitente);
}

double getAliquotaInterestadual(std::string_view ufEmitente, const Nota& nota) {
  std::string origem = ufOrigem(nota, ufEmitente);
  std::string destino = ufDestino(nota);
  if (origem.size() != 2 || !SulSudeste(origem)) return 12;
  if (destino.size() != 2 || !SulSudeste(destino)) return 7;
  return 12;
}

double aliquotaInternaDoDestino(std::string_view uf) {
  if (uf == "ES" || uf == "GO" || uf == "MS" || uf == "MT" || uf == "PA" || uf == "SC" ||
      uf == "RR") {
    return 17;
  }
  if (uf == "RO") return 17.5;
  return 18;
}

void setAliquotasInterestaduais(const Nota& nota, Item& item, const ::config::Config& config,
                                bool destinatarioContribuinteIcms) {
  auto* icms = item.mutable_impostos()->mutable_icms();
  icms->set_ufdestinterestadualaliquota(0);
  icms->set_ufdestaliquota(0);
  icms->set_ufdestinterestadualpartilha(0);
  icms->set_ufdestfcpaliquota(0);
  const std::string& regime = config.dfe().regime_tributario();
  if (nota.tipo() != "nfe" || !operacaoInterestadual(nota, config.end_uf()) ||
      nota.pessoa().revenda() || destinatarioContribuinteIcms ||
      (regime != "NORMAL" && regime != "REAL")) {
    return;
  }
  icms->set_ufdestinterestadualaliquota(getAliquotaInterestadual(config.end_uf(), nota));
  icms->set_ufdestaliquota(aliquotaInternaDoDestino(ufDestino(nota)));
  icms->set_ufdestinterestadualpartilha(100.0);
  icms->set_ufdestfcpaliquota(2.0);
}

}  // namespace dv::nfe
