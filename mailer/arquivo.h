// The file mailer: outside production every e-mail can be captured as one
// JSON file in a folder instead of being sent.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"

namespace dv::config {
class ConfigModel;
}

namespace dv::mailer {

// Writes {de, para, cc (only when not empty), assunto, conteudo, data} to a
// new file "<UTC yyyymmddThhmmss>.<nanoseconds>-<random>.json" in the folder
// (made 0700 with its parents) and returns its path. Without a date, now.
absl::StatusOr<std::string> GravaEmArquivo(const std::string& pasta, const std::string& de,
                                           const std::vector<std::string>& para,
                                           const std::vector<std::string>& cc,
                                           const std::string& assunto, const std::string& conteudo,
                                           std::optional<absl::Time> data = std::nullopt,
                                           absl::TimeZone zona = absl::LocalTimeZone());

// The capture folder: empty without configuration or in production, else
// the trimmed `mailer.arquivo`.
std::string PastaDeArquivo(const config::ConfigModel* cfg);

}  // namespace dv::mailer
