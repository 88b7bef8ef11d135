// Secrets kept out of the logs: a JSON text with the values of sensitive
// fields masked, for log lines that would otherwise carry a whole document.
#pragma once

#include <string>
#include <string_view>

namespace dv::dao::sqlitejson {

inline constexpr std::string_view kMascara = "***MASKED***";

// Whether a field name (any case) names a secret: password, senha, token,
// secret, csc, certificate content, access and confirmation codes ….
bool CampoSensivel(std::string_view name);

// The JSON text with every sensitive member's value (nested objects and
// lists included) replaced by kMascara; text that is not JSON gives only its
// length ("<N bytes>").
std::string MascaraSegredos(std::string_view json);

// What a failed read logs of the text it was given, next to its length: the
// first kTrechoParaLog bytes (cut on a character boundary) of the text with
// secrets, card objects and personal data (CPF/CNPJ, cheque accounts, payer
// documents, card codes) masked; text that is not JSON gives "<N bytes>".
inline constexpr size_t kTrechoParaLog = 200;
std::string TrechoParaLog(std::string_view json);

}  // namespace dv::dao::sqlitejson
