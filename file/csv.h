// CSV text read into rows: the one reader of the tree, in memory, with the
// separator and quote rules a caller asks for. Pure (no archive or XML
// library), so the terminal links it too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace dv::file {

using LinhaCsv = std::vector<std::string>;

struct OpcoesCsv {
  char separador = ',';
  // A quote may stand inside an unquoted field, and one inside a quoted
  // field need not be doubled.
  bool aspasLenientes = true;
  bool dropBrancosIniciais = false;
};

// Every record of the text; empty lines are no records, rows may have any
// number of fields.
absl::StatusOr<std::vector<LinhaCsv>> LeCsv(std::string_view texto, const OpcoesCsv& opcoes);

}  // namespace dv::file
