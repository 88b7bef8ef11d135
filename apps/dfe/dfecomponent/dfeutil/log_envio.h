// Diagnostics of every exchange with the tax authority: log entries whose
// text fields never pass 64 KiB, and the meter's count and response time of
// each exchange (uf, document, service, environment, result).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "apps/dfe/dfecomponent/dfeutil/mensagens.h"
#include "base/context.h"
#include "base/log.h"

namespace dv::dfeutil {

// Bytes of a text field kept in a log entry.
inline constexpr size_t kLimiteCampoDeLog = 65536;

// At most 65,536 bytes cut at a character boundary, then "...<truncated>"
// when the text was longer; shorter texts unchanged.
std::string TruncateForLog(std::string_view texto);

// 215, 225 and 580: the authority refused a document that fails its schema.
bool IsFalhaSchema(CStat cstat);

// One entry at error / warning level, every field cut by TruncateForLog.
void LogErroEnvioSefaz(const Context& ctx, std::string_view mensagem, const log::Fields& campos);
void LogWarnEnvioSefaz(const Context& ctx, std::string_view mensagem, const log::Fields& campos);

// Instrument names and the labels of their attributes.
inline constexpr char kMetricaEnvios[] = "sefaz_envio_total";
inline constexpr char kMetricaTempoDeResposta[] = "sefaz_resposta_seconds";

// "Nacional" for the national services (distribution, recipient manifest),
// else the issuer's UF.
std::string UfDoEnvio(std::string_view servico, std::string_view uf);
// "NF-e", "NFC-e", "CT-e", "CT-e OS", "MDF-e"; other models unchanged.
std::string NomeDoDocumento(std::string_view mod);
// "Autorização", "Eventos"...; keys without a label unchanged.
std::string NomeDoServico(std::string_view servico);

// Counts one exchange: "respondeu" (and its time in the histogram) without
// error, "sem_resposta" for an error the authority never answered
// (IsSefazOfflineErr), "falha" for any other.
void RegistraEnvio(std::string_view uf, std::string_view tp_amb, std::string_view servico,
                   std::string_view mod, const absl::Status& erro, absl::Duration tempo);

}  // namespace dv::dfeutil
