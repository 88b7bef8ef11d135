// The count of the cloud emission's attempts, per note model, environment
// and outcome, on the process's meter. The terminal's offline emission does
// not count.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "apps/dfe/nfe/nfe.pb.h"

namespace dv::nfe {

inline constexpr char kMetricaEmissoes[] = "dfe_emissao_total";

// "invalida" for a business-rule refusal, "erro" for any other failure or no
// note, else the note's situation in lower case.
std::string ResultadoDaEmissao(const ::nfe::Nfe* nota, const absl::Status& erro);

// Adds one attempt: modelo = tipo, ambiente "producao" only for exactly "p".
void RegistraEmissao(std::string_view modelo, std::string_view ambiente, const ::nfe::Nfe* nota,
                     const absl::Status& erro);

}  // namespace dv::nfe
