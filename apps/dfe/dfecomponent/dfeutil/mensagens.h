// Small rules applied to tax-authority data: the user message of a refusal,
// the UFs that refuse an exempt recipient and the guard that keeps a process
// that is not production away from the tax authority's production services.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"

namespace dv::dfeutil {

// Status code (cStat) of a tax-authority answer.
using CStat = int;
// Document model: "55", "65", "57", "58", "67".
using Mod = std::string;
// Environment code: "1" production, "2" homologation.
using TipoAmbiente = std::string;

using TabelaDeMensagens = std::map<CStat, std::string>;

// The NF-e and NFC-e table, and the MDF-e one (which nothing reads yet).
const TabelaDeMensagens& MensagensNFe();
const TabelaDeMensagens& MensagensMDFe();

// "Rejeitado pela SEFAZ: <message> (cStat <code>)": the table's text for the
// code in place of the reason, the complements after it.
std::string MensagemSefaz(const TabelaDeMensagens& tabela, CStat cstat, std::string_view motivo,
                          const std::vector<std::string>& complementos = {});
std::string MensagemSefazNFe(CStat cstat, std::string_view motivo,
                             const std::vector<std::string>& complementos = {});

// Whether a recipient of that UF may be marked as an exempt contributor.
bool UfPermiteContribuinteIsento(std::string_view uf);

// Failed precondition when `producao` is asked for and the program's
// environment `env` is not "prod" (a program without settings has none).
absl::Status ValidaAmbienteProducao(bool producao, std::string_view env);

}  // namespace dv::dfeutil
