// The filter panels of the note lists: the search box, the catalogue of
// conditions and the ready-made filters of the modules "nfe", "nfce" and
// "nfe_entrada", which the cloud registers with its saved-filter service
// when the note service starts. The terminal registers none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "filter/filter.pb.h"

namespace dv::nfe {

inline constexpr char kModuloNfe[] = "nfe";
inline constexpr char kModuloNfce[] = "nfce";
inline constexpr char kModuloEntrada[] = "nfe_entrada";
inline constexpr const char* kModulosDeNotas[] = {kModuloNfe, kModuloNfce, kModuloEntrada};

// A ready-made filter: its name and its conditions with their values.
struct PresetDeNotas {
  std::string nome;
  std::vector<::condition> condicoes;
};

// The catalogue of the issued notes (modules "nfe" and "nfce"), built once;
// each call answers a copy.
::Filter CatalogoDeNotas();

// The incoming notes' catalogue derived from a note catalogue: the emitter's
// conditions left out, the recipient's relabelled as the supplier's, and the
// acceptance date and price-change flag appended. The source is unchanged.
::Filter CatalogoEntrada(const ::Filter& notas);

// The module's catalogue: the notes' for "nfe" and "nfce", the incoming
// notes' for "nfe_entrada" (derived once); empty for another module.
::Filter CatalogoDoModulo(std::string_view modulo);

// The module's presets, in order (none for another module).
std::vector<PresetDeNotas> PresetsDasNotas(std::string_view modulo);

}  // namespace dv::nfe
