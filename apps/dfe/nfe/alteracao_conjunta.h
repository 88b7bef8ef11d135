// The steps of a bulk change of item taxation, shared with return notes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "validation/validation.h"

namespace dv::nfe {

// Blank CFOP and CST and no rate.
bool TributacaoItensVazia(const ::nfe::TributacaoItens& t);
void ValidaTributacaoItens(validation::Validation& v, const ::config::Config& cfg,
                           std::string_view tipoOperacao, const ::nfe::TributacaoItens& t);
// t may be null (nothing to apply).
void AplicaTributacaoNoItem(::nfe::ItemModel& item, const ::nfe::TributacaoItens* t);
// The number of items changed (every item when itemIds is empty), the note
// recomputed; a foreign item id changes nothing.
absl::StatusOr<int> AplicaTributacaoNosItens(::nfe::Nfe& nota,
                                             const std::vector<std::string>& itemIds,
                                             const ::nfe::TributacaoItens& t);

}  // namespace dv::nfe
