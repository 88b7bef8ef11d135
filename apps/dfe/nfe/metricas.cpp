/*
 * Counts emission attempts on a single process-wide counter, obtained once and reused by later
 * calls. RegistraEmissao adds one per call and leaves the outcome label to ResultadoDaEmissao, so
 * the rules for that label stay in one place.
 */
#include "apps/dfe/nfe/metricas.h"

#include "absl/strings/ascii.h"
#include "base/metrics.h"
#include "grpc/status_errors.h"

namespace dv::nfe {
namespace {

metrics::Counter& Emissoes() {
  static metrics::Counter& c = metrics::GlobalMeter().Int64Counter(
      kMetricaEmissoes, "1",
      "Tentativas de emissão de documento fiscal por modelo, ambiente e resultado");
  return c;
}

// Created with the library, so a reader finds the counter at zero.
[[maybe_unused]] const bool kContadorCriado = (Emissoes(), true);

}  // namespace

std::string ResultadoDaEmissao(const ::nfe::Nfe* nota, const absl::Status& erro) {
  // This test has to come first: a business-rule refusal is also a failed status and would
  // otherwise be counted as "erro".
  if (grpcutil::ErrorIsBusinessRule(erro) && !erro.ok()) return "invalida";
  if (!erro.ok() || nota == nullptr) return "erro";
  return absl::AsciiStrToLower(nota->situacao());
}

void RegistraEmissao(std::string_view modelo, std::string_view ambiente, const ::nfe::Nfe* nota,
                     const absl::Status& erro) {
  Emissoes().Add(1, {{"modelo", std::string(modelo)},
                     {"ambiente", ambiente == "p" ? "producao" : "homologacao"},
                     {"resultado", ResultadoDaEmissao(nota, erro)}});
}

}  // namespace dv::nfe
