// The filter panels of the note lists: the search box, the catalogue of
// conditions and the ready-made filters of the modules "nfe", "nfce" and
// "nfe_entrada", registered with the saved-filter service when the cloud's
// note service starts. The terminal registers none.
#pragma once

#include <string_view>
#include <vector>

#include "apps/filter/filter.h"
#include "filter/filter.pb.h"

namespace dv::nfe {

inline constexpr char kModuloNfe[] = "nfe";
inline constexpr char kModuloNfce[] = "nfce";
inline constexpr char kModuloEntrada[] = "nfe_entrada";

// The catalogue of the issued notes (modules "nfe" and "nfce"), built once;
// each call answers a copy.
::Filter CatalogoDeNotas();

// The incoming notes' catalogue derived from a note catalogue: the emitter's
// conditions left out, the recipient's relabelled as the supplier's, and the
// acceptance date and price-change flag appended. The source is unchanged.
::Filter CatalogoEntrada(const ::Filter& notas);

// The module's presets, in order (none for another module).
std::vector<filterdata::DefaultPreset> PresetsDasNotas(std::string_view modulo);

// Saves the three catalogues over the stored ones, then adds the presets not
// stored yet. Without a saved-filter service it only logs.
void AddFiltersDasNotas();

}  // namespace dv::nfe
