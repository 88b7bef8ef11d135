// The titles' filter panel: the search box's hint, the 37 fields a user can
// filter the titles of both kinds by, and the five ready-made filters, which
// the service registers for the module "contas" with the saved-filter
// service after start.
#pragma once

#include <vector>

#include "apps/filter/filter.h"
#include "filter/filter.pb.h"

namespace dv::contas {

inline constexpr char kModuloDoFiltro[] = "contas";

// A copy of the module's default filter (built once; the copy keeps it
// unchanged whatever the caller does with it).
::Filter FiltroPadrao();

// The five presets, in order, each with conditions of its own.
std::vector<filterdata::DefaultPreset> PresetsDasContas();

// Stores the default filter (overwriting the stored one) and the presets
// (leaving those already stored alone). Without a saved-filter service it
// only logs.
void AddFilters();

}  // namespace dv::contas
