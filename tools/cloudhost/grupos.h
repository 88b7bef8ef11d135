// The company groups on the test host: the groups' store of the
// organisation service (one copy, under a tenant no organisation has), the
// group package's organisation service over it and the host's
// organisations, the organisation service's group routes (the request's
// company reads its own group, and only the platform, the internal token,
// saves one), and the signed-in company's record as its requests carry it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "api/method_table.h"
#include "apps/grupousuario/grupo_empresas.h"
#include "base/context.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

// The tenant under which the groups are kept.
inline constexpr char kTenantDosGrupos[] = "grupos-de-empresas";

// The company of a signed-in request as the host keeps it: its id and the
// group that lists it. The company's record names its group, but a company's
// user may write his own record; a group is taken only when the group, which
// only the platform writes, lists the company. Kept a few seconds per
// company, at most kMaximo of them; a group saved through the host shows at
// once (Esquece).
class EmpresasDaSessao {
 public:
  static constexpr absl::Duration kValidade = absl::Seconds(5);
  static constexpr size_t kMaximo = 4096;

  EmpresasDaSessao(std::shared_ptr<dao::Crud> grupos, std::shared_ptr<orgservice::OrgServer> orgs,
                   models::TokenInterno token);

  // The company org_id: with its group, or with its id alone when it has no
  // record or no group lists it.
  absl::StatusOr<::org::Org> Le(const std::string& org_id);
  // Forgets what is kept of these companies.
  void Esquece(const std::vector<std::string>& ids);

 private:
  struct Guardada {
    ::org::Org empresa;
    absl::Time ate;
  };
  absl::StatusOr<::org::Org> LeDoBanco(const std::string& org_id) const;

  const std::shared_ptr<dao::Crud> grupos_;
  const std::shared_ptr<orgservice::OrgServer> orgs_;
  const models::TokenInterno token_;
  absl::Mutex mu_;
  absl::flat_hash_map<std::string, Guardada> guardadas_ ABSL_GUARDED_BY(mu_);
  uint64_t geracao_ ABSL_GUARDED_BY(mu_) = 0;  // one more at each Esquece
};

// The host's one, over its organisations and the groups' store.
std::shared_ptr<EmpresasDaSessao> NovasEmpresasDaSessao(Ambiente& a);

// The group package's organisation service of the host.
std::shared_ptr<const grupoempresas::ServicoDeOrgs> GruposDoHost(Ambiente& a);

// The group package of the host, over GruposDoHost.
std::shared_ptr<const grupoempresas::GrupoDeEmpresas> GrupoDeEmpresasDoHost(Ambiente& a);

// The ids of the companies that share the request's credit limit, its
// company and group as EmpresasDaSessao keeps them.
std::function<absl::StatusOr<std::vector<std::string>>(const Context&)> OrgsLimiteCreditoDoHost(
    Ambiente& a);

// GetOrgGroup and SaveOrgGroup of the organisation service.
absl::Status RegistraGrupos(Ambiente& a, api::MethodTable& t);

}  // namespace dv::cloudhost
