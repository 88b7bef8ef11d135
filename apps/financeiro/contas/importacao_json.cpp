// The JSON importer's reading of a JSON array of titles.
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "apps/financeiro/contas/importacao.h"

namespace dv::contas {

absl::StatusOr<std::vector<::contas::Contas>> ContasDoJson(std::string_view) {
  return absl::UnimplementedError("importação de contas em JSON ainda não disponível");
}

}  // namespace dv::contas
