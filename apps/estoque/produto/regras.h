// Stock rules the counter borrows from the product service: pure checks that
// read no store, so the sales documents and incoming notes call them directly.
#pragma once

#include <string_view>
#include <type_traits>

#include "absl/status/status.h"
#include "apps/estoque/produto/produto.pb.h"
#include "validation/validation.h"

namespace dv::produto {

// Units that always move in fractions, compared exactly (case and blanks count).
bool UnidadeFracionavel(std::string_view un);

absl::Status ValidaQuantidadeFracionavel(dv::validation::Validation& v,
                                         const ::produto::Produto* produto, double quantidade);

// A product that is not fractionable, outside the fraction units, moves only
// whole quantities; otherwise one message goes to the collector. The result
// is always OK: the caller reads the collector.
template <typename Number>
requires std::is_arithmetic_v<Number> absl::Status ValidateMovimentoQuantidadeFracionavel(
    dv::validation::Validation& v, const ::produto::Produto* produto, Number quantidade) {
  return ValidaQuantidadeFracionavel(v, produto, static_cast<double>(quantidade));
}

// A movement is "e" (entry) or "s" (exit); anything else adds one message.
void ValidateMovimentoTipo(dv::validation::Validation& v, std::string_view tipo);

}  // namespace dv::produto
