// The JSON importer's reading of a JSON array of titles in the plain record
// form the export writes.
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "apps/financeiro/contas/importacao.h"
#include "apps/report/campos.h"
#include "nlohmann/json.hpp"

namespace dv::contas {

absl::StatusOr<std::vector<::contas::Contas>> ContasDoJson(std::string_view texto) {
  const auto falha = [](const std::string& erro) {
    return absl::InvalidArgumentError(absl::StrCat("erro ao fazer parse do JSON: ", erro));
  };
  const nlohmann::json lido = nlohmann::json::parse(texto, nullptr, false);
  if (lido.is_discarded()) return falha("o texto não é um JSON válido");
  if (!lido.is_array()) return falha("o JSON não é uma lista de contas");
  std::vector<::contas::Contas> contas;
  contas.reserve(lido.size());
  for (const nlohmann::json& item : lido) {
    ::contas::Contas t;
    if (auto st = report::RegistroDosCampos(item, &t); !st.ok())
      return falha(std::string(st.message()));
    contas.push_back(std::move(t));
  }
  return contas;
}

}  // namespace dv::contas
