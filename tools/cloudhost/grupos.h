// The company groups on the test host: the groups' store of the
// organisation service (one copy, under a tenant no organisation has), the
// group package's organisation service over it and the host's
// organisations, and the organisation service's group routes: the request's
// company reads its own group, and only the platform (the internal token)
// saves one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "api/method_table.h"
#include "apps/grupousuario/grupo_empresas.h"
#include "base/context.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

// The tenant under which the groups are kept.
inline constexpr char kTenantDosGrupos[] = "grupos-de-empresas";

// The group package's organisation service of the host.
std::shared_ptr<const grupoempresas::ServicoDeOrgs> GruposDoHost(Ambiente& a);

// The ids of the companies that share the request's credit limit, its
// company read from the host's organisations (its group with it).
std::function<absl::StatusOr<std::vector<std::string>>(const Context&)> OrgsLimiteCreditoDoHost(
    Ambiente& a);

// GetOrgGroup and SaveOrgGroup of the organisation service.
absl::Status RegistraGrupos(Ambiente& a, api::MethodTable& t);

}  // namespace dv::cloudhost
