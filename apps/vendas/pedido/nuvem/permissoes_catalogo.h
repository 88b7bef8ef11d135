// The catalogue of the sales documents' permissions that the cloud
// registration publishes: the codes a user group can be granted, each with
// its name and description for the group editor, its heading, and the RPC
// it guards. A record with a code and an RPC only adds one more guarded RPC
// to a code described earlier.
#pragma once

#include <vector>

#include "apps/usergroup/grupo_usuario.pb.h"

namespace dv::pedido {

// The 103 records in catalogue order; a new list on each call.
std::vector<::user_group::Permission> CatalogoDePermissoes();

}  // namespace dv::pedido
