// The permission catalogues of the cash registers, their movements and
// closings, as the cloud's registrations publish them
// (App::CustomData["permissions"]): each record a code the user groups are
// granted and the RPC it guards.
#pragma once

#include <vector>

#include "apps/usergroup/grupo_usuario.pb.h"

namespace dv::financeiro {

// The registers' four records ("financeiro.caixa.cria"…), group
// "Financeiro/Caixa".
std::vector<::user_group::Permission> PermissoesDosCaixas();

// The movements' six records (group "Financeiro/MovimentoCaixa") and the
// four of the personal finance control (group "Financeiro/Controle
// Financeiro"), which guard no RPC.
std::vector<::user_group::Permission> PermissoesDosMovimentos();

// The closings' ten records (group "Financeiro/FechamentoCaixa"), each on
// the full name of the RPC it guards; "consulta" and "geral" guard two RPCs
// each, and Update takes "altera" or "altera_aceito".
std::vector<::user_group::Permission> PermissoesDosFechamentos();

}  // namespace dv::financeiro
