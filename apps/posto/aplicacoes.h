// What each forecourt service declares as an application of its own: its
// permission records (in their order, Check off) and the default list
// filters of the entities "abastecimento" and "medicao". A host that serves
// the services apart (the cloud's) mounts their GetApp records; the
// terminal's forecourt registers the services itself and uses none of them.
#pragma once

#include <vector>

#include "apps/usergroup/grupo_usuario.pb.h"
#include "filter/filter.pb.h"

namespace dv::posto {

inline constexpr char kModuloDosAbastecimentos[] = "abastecimento";
inline constexpr char kModuloDasMedicoes[] = "medicao";

std::vector<::user_group::Permission> PermissoesDaPista();
std::vector<::user_group::Permission> PermissoesDosAbastecimentos();
std::vector<::user_group::Permission> PermissoesDosComandos();
std::vector<::user_group::Permission> PermissoesDasMedicoes();

// The default list filters, with the enum fields' values named from their
// enums.
::Filter FiltroDosAbastecimentos();
::Filter FiltroDasMedicoes();

}  // namespace dv::posto
