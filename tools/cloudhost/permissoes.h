// What the host's permission guard is told beyond the catalogues the lines
// publish: the code families read on another service, the lines whose
// catalogue names neither list nor update, the methods other lines' writers
// call, what only the platform does and what only the administrator or the
// platform writes (the user groups), each with its reason. Every other
// method of a guarded line takes its line's codes by what it does.
#pragma once

#include "apps/grupousuario/guarda_do_catalogo.h"

namespace dv::cloudhost {

// Everything but the open methods, which the host reads off its public
// routes.
grupousuario::OpcoesDaGuarda OpcoesDaGuardaDoHost();

// The record the sales documents' catalogue lacks: the service orders'
// list, under its consultation code.
grupousuario::Catalogo ConsultaDasOrdensDeServico();

}  // namespace dv::cloudhost
